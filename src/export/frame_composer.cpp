#include "export/frame_composer.h"

#include "common/cv_log.h"

#include <QPainter>
#include <QRegion>
#include <QSet>

#include <algorithm>
#include <exception>

struct TFrameComposer::TView {
  explicit TView(const QString &ANick) : Nick(ANick) {}
  QString Nick;
  TScreenFrame Frame;
  TScreenPainter Painter;
};

TFrameComposer::TFrameComposer(TCVReader &AReader, TViewTiling ALayout, const QSize &ASize)
    : FReader(AReader), FLayout(ALayout), FSize(ASize) {}

TFrameComposer::~TFrameComposer() = default;

QStringList TFrameComposer::Participants() const {
  QStringList nicks;
  for (const auto &view : FViews) nicks << view->Nick;
  return nicks;
}

TFrameComposer::TView *TFrameComposer::ViewOf(const QString &ANick) {
  if (ANick.trimmed().isEmpty()) return nullptr;
  for (const auto &view : FViews)
    if (view->Nick == ANick) return view.get();
  FViews.push_back(std::make_unique<TView>(ANick));
  return FViews.back().get();
}

bool TFrameComposer::IsMember(const QString &ANick) const {
  return FMembers && FMembers->Contains(ANick);
}

void TFrameComposer::SetMembers(const TMemberItem *AMembers) {
  if (!AMembers) {
    FMembers.reset();
    FViews.clear();
    return;
  }
  auto members = std::make_unique<TMemberItem>();
  members->Assign(*AMembers);
  FMembers = std::move(members);
  std::erase_if(FViews, [this](const std::unique_ptr<TView> &AView) {
    return !FMembers->Contains(AView->Nick);
  });
}

void TFrameComposer::NoteDamage(quint32 ATick, bool AUnread) {
  if (FUnreadImages + FBadImages == 0 || ATick < FFirstDamageTime) FFirstDamageTime = ATick;
  ++(AUnread ? FUnreadImages : FBadImages);
}

void TFrameComposer::Start(quint32 APlayTime) {
  FViews.clear();
  FMembers.reset();
  FReader.FirstScreen();
  if (APlayTime == 0) return;
  // The last image due at the start; with none, playing the records before it costs nothing
  // worth saving (no image to decode), so they are simply played.
  const int seekIndex = FReader.FrameOfPlayTime(APlayTime + 1);
  if (seekIndex < 0) return;
  SetMembers(FReader.GetSSMembers(APlayTime));
  if (FMembers) {
    QStringList nicks;
    for (const QString &nick : FMembers->MemberList())
      if (!nick.isEmpty()) nicks << nick;
    try {
      const auto screens = FReader.MakeFullScreens(nicks, seekIndex, -1, kRebuildLimitMs);
      for (qsizetype i = 0; i < nicks.size(); ++i) {
        const auto &screen = screens[size_t(i)];
        if (!screen) {
          // A screen whose images cannot all be read; a mobile sender's nick has none.
          if (!nicks[i].endsWith('#')) NoteDamage(APlayTime, true);
          continue;
        }
        if (screen->isNull()) continue;  // nothing shared yet
        if (TView *view = ViewOf(nicks[i])) {
          view->Frame.SetScreen(*screen);
          view->Painter.Invalidate(screen->rect());
        }
      }
    } catch (const std::exception &e) {
      WriteLogFmt("[EXPORT] Compose at frame %d: %s", {seekIndex, e.what()}, 0);
    }
    // Each pointer where it was last seen, within the same span the screens were built from.
    const TFrameList &list = FReader.FrameList();
    QSet<QString> placed;
    for (int i = seekIndex; i >= 0 && placed.size() < qsizetype(FViews.size()); --i) {
      const TFrameItem &item = *list[size_t(i)];
      if (APlayTime - item.Tick() > quint32(kRebuildLimitMs)) break;
      const auto *mouse = dynamic_cast<const TControlItem *>(&item);
      if (!mouse || !IsMember(mouse->NickName()) || placed.contains(mouse->NickName())) continue;
      for (const auto &view : FViews) {
        if (view->Nick != mouse->NickName()) continue;
        view->Frame.AssignControl(mouse);
        placed.insert(mouse->NickName());
      }
    }
  }
  FReader.MoveFrame(seekIndex + 1);
  FLastTick = APlayTime;
}

void TFrameComposer::AdvanceTo(quint32 APlayTime) {
  while (FReader.Frame() && FReader.PlayTime() <= APlayTime) {
    const quint32 tick = FReader.PlayTime();
    std::unique_ptr<TFrameItem> frame = FReader.ReadFrame();
    if (!frame) {
      // The only record the reader cannot hand out is an image missing from the screen file.
      if (dynamic_cast<const TScreenItem *>(FReader.Frame())) NoteDamage(tick, true);
    } else {
      Route(std::move(frame));
    }
    FLastTick = tick;
    FReader.NextFrame();
  }
}

void TFrameComposer::Route(std::unique_ptr<TFrameItem> AFrame) {
  if (auto *mouse = dynamic_cast<TControlItem *>(AFrame.get())) {
    if (!IsMember(mouse->NickName())) return;
    if (TView *view = ViewOf(mouse->NickName())) view->Frame.AssignControl(mouse);
  } else if (auto *members = dynamic_cast<TMemberItem *>(AFrame.get())) {
    SetMembers(members);
  } else if (auto *screen = dynamic_cast<TScreenItem *>(AFrame.get())) {
    if (screen->IsFace()) return;
    if (FReader.ScreenVersion() > 3 && !IsMember(screen->NickName())) return;
    TView *view = ViewOf(screen->NickName());
    if (!view) return;
    TScreenFrame &frame = view->Frame;
    if (frame.AssignScreen(screen, screen->Stream(), true)) {
      // Only where the image went needs scaling again (a whole screen for a full image).
      view->Painter.Invalidate(
          QRect(frame.FrameLeft(), frame.FrameTop(), frame.FrameWidth(), frame.FrameHeight()));
    } else if (screen->IsAvailable() && !screen->Stream().isEmpty()) {
      NoteDamage(screen->Tick(), false);
    }
  }
}

const QImage &TFrameComposer::Compose() {
  if (FCanvas.size() != FSize || FCanvas.format() != QImage::Format_RGB32) {
    FCanvas = QImage(FSize, QImage::Format_RGB32);
    FCells.clear();
  }
  std::vector<TView *> shown;
  QStringList nicks;
  QList<QSize> screens;
  for (const auto &view : FViews) {
    const TScreenFrame &frame = view->Frame;
    if (!frame.ReadScreen() || frame.ScreenWidth() <= 0 || frame.ScreenHeight() <= 0) continue;
    shown.push_back(view.get());
    nicks << view->Nick;
    screens.append(QSize(frame.ScreenWidth(), frame.ScreenHeight()));
    // The main layout shows the oldest view that has a screen: the window's main view.
    if (FLayout == vtMain) break;
  }
  const QRect whole(QPoint(0, 0), FSize);
  // A thin black line between neighbouring screens, so two dark screens do not run together.
  const int gap = std::max(2, FSize.width() / 320);
  const QList<QRect> cells = TileViews(FLayout, whole, screens, gap);
  QPainter painter(&FCanvas);
  // The picture stays from one call to the next: while the same participants keep their
  // places, each view draws only what changed on its screen (and its cursor). Anything else
  // draws the whole picture again.
  const bool sameLayout = !FCells.isEmpty() && cells == FCells && nicks == FShown;
  if (!sameLayout) {
    QRegion rest(whole);
    for (const QRect &cell : cells) rest -= cell;
    for (const QRect &r : rest) painter.fillRect(r, Qt::black);
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    TView &view = *shown[i];
    if (sameLayout)
      view.Painter.PaintChanges(painter, cells[qsizetype(i)], view.Frame);
    else
      view.Painter.PaintFitted(painter, cells[qsizetype(i)], view.Frame);
  }
  // An empty picture is remembered as a layout too, so it is not filled again and again.
  FCells = cells.isEmpty() ? QList<QRect>{QRect()} : cells;
  FShown = nicks;
  return FCanvas;
}
