#include "recording/frame_items.h"

#include "common/text_utils.h"

#include <chrono>

namespace {

quint32 SystemTickCount() {
  using namespace std::chrono;
  return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Static literal data: every item shares them without allocating.
const QString &KindScreen() {
  static const QString s = QStringLiteral("S");
  return s;
}
const QString &KindControl() {
  static const QString s = QStringLiteral("C");
  return s;
}
const QString &KindMember() {
  static const QString s = QStringLiteral("M");
  return s;
}

}  // namespace

// ---- TFrameItem ----

TFrameItem::TFrameItem() : FTick(SystemTickCount()) {}

TFrameItem::~TFrameItem() = default;

void TFrameItem::Assign(const TFrameItem &AFrameItem) {
  if (&AFrameItem == this) return;
  FTick = AFrameItem.FTick;
  FWhoID = AFrameItem.FWhoID;
  FNickName = AFrameItem.FNickName;
  FKind = AFrameItem.FKind;
  FIsAvailable = AFrameItem.FIsAvailable;
}

// ---- TScreenItem ----

TScreenItem::TScreenItem() { FKind = KindScreen(); }

TScreenItem::~TScreenItem() = default;

std::unique_ptr<TScreenItem> TScreenItem::MakeScreenItem(const QString &AKind, int ALeft, int ATop,
                                                         int AWidth, int AHeight, int AScreenWidth,
                                                         int AScreenHeight, quint32 ATick,
                                                         qint64 APos, const QString &ANick) {
  auto item = std::unique_ptr<TScreenItem>(new TScreenItem(TNoClock{}));
  item->FKind = KindScreen();
  item->FIsMobile = AKind == QLatin1String("#");
  item->FLeft = ALeft;
  item->FTop = ATop;
  item->FWidth = AWidth;
  item->FHeight = AHeight;
  item->FScreenWidth = AScreenWidth;
  item->FScreenHeight = AScreenHeight;
  item->FTick = ATick;
  item->FPosition = APos;
  item->FNickName = ANick;
  item->FIsAvailable = true;
  return item;
}

void TScreenItem::Assign(const TFrameItem &AFrameItem) {
  TFrameItem::Assign(AFrameItem);
  const auto *src = dynamic_cast<const TScreenItem *>(&AFrameItem);
  if (!src || src == this) return;
  FWidth = src->FWidth;
  FFrameNum = src->FFrameNum;
  FScreenHeight = src->FScreenHeight;
  FTop = src->FTop;
  FHeight = src->FHeight;
  FLeft = src->FLeft;
  FScreenWidth = src->FScreenWidth;
  FIsMobile = src->FIsMobile;
  FPosition = src->FPosition;
  FSize = src->FSize;
  FImageSize = src->FImageSize;
  FIsFace = src->FIsFace;
  FHeader = src->FHeader;
}

QByteArray &TScreenItem::Stream() {
  if (!FStream) FStream = std::make_unique<QByteArray>();
  return *FStream;
}

const QByteArray &TScreenItem::Stream() const {
  static const QByteArray empty;
  return FStream ? *FStream : empty;
}

QString TScreenItem::WhoID() const { return QString::number(FWhoID); }

void TScreenItem::SetWhoID(const QString &AWhoID) {
  bool ok = false;
  const int v = AWhoID.toInt(&ok, 10);
  FWhoID = ok ? v : -1;
}

QRect TScreenItem::FrameRect() const {
  // QRect's right/bottom are inclusive; build it from the exclusive edges.
  return QRect(QPoint(FLeft, FTop), QPoint(FLeft + FWidth - 1, FTop + FHeight - 1));
}

// ---- TControlItem ----

TControlItem::TControlItem() { FKind = KindControl(); }

TControlItem::~TControlItem() = default;

std::unique_ptr<TControlItem> TControlItem::MakeControlFrame(int AX, int AY, int ACursor,
                                                             quint32 ATick, const QString &ANick) {
  auto item = std::unique_ptr<TControlItem>(new TControlItem(TNoClock{}));
  item->FKind = KindControl();
  item->FLeft = AX;
  item->FTop = AY;
  item->FCursor = ACursor;
  item->FTick = ATick;
  item->FNickName = ANick;
  item->FControlType = ctMouse;
  item->FIsAvailable = true;
  return item;
}

void TControlItem::Assign(const TFrameItem &AFrameItem) {
  TFrameItem::Assign(AFrameItem);
  const auto *src = dynamic_cast<const TControlItem *>(&AFrameItem);
  if (!src || src == this) return;
  FTop = src->FTop;
  FLeft = src->FLeft;
  FCursor = src->FCursor;
  FDelta = src->FDelta;
  FButton = src->FButton;
  FKey = src->FKey;
  FChar = src->FChar;
  const QString action = src->Action();
  if (!action.isEmpty() || FTexts) {
    if (!FTexts) FTexts = std::make_unique<TTexts>();
    FTexts->FAction = action;
  }
  FControlType = src->FControlType;
}

QString TControlItem::Action() const { return FTexts ? FTexts->FAction : QString(); }
QString TControlItem::LangChar() const { return FTexts ? FTexts->FLangChar : QString(); }
QString TControlItem::LangType() const { return FTexts ? FTexts->FLangType : QString(); }
QString TControlItem::Lang() const { return FTexts ? FTexts->FLang : QString(); }

bool TControlItem::KeyDown() const {
  if (FControlType != ctRemKeyboard) return false;
  const QString a = Action();
  return a.compare(QLatin1String("down"), Qt::CaseInsensitive) == 0 ||
         a.compare(QLatin1String("press"), Qt::CaseInsensitive) == 0;
}

// ---- TMemberItem ----

TMemberItem::TMemberItem() {
  FKind = KindMember();
  FIsAvailable = false;
}

TMemberItem::~TMemberItem() = default;

std::unique_ptr<TMemberItem> TMemberItem::MakeMemberFrame(quint32 ATick, const QString &AMember) {
  auto item = std::unique_ptr<TMemberItem>(new TMemberItem(TNoClock{}));
  item->FKind = KindMember();
  item->FTick = ATick;
  item->SetMembers(AMember);
  item->FIsAvailable = true;
  return item;
}

void TMemberItem::Assign(const TFrameItem &AFrameItem) {
  TFrameItem::Assign(AFrameItem);
  const auto *src = dynamic_cast<const TMemberItem *>(&AFrameItem);
  if (!src || src == this) return;
  FMemberList = src->FMemberList;
}

bool TMemberItem::Contains(const QString &ANick) const {
  return FMemberList.contains(ANick, Qt::CaseInsensitive);
}

QString TMemberItem::GetNicks(int Index) const {
  if (Index < 0 || Index >= FMemberList.size()) return QString();
  return FMemberList.at(Index);
}

QString TMemberItem::Members() const { return FMemberList.join(kMemberSeparator); }

void TMemberItem::SetMembers(const QString &AMember) {
  FMemberList.clear();
  Split(FMemberList, AMember, QString(kMemberSeparator));
  TrimList(FMemberList);
}
