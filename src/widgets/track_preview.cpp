#include "widgets/track_preview.h"

#include "widgets/time_text.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QColor kWindowColor(0x1E, 0x1E, 0x1E);
const QColor kEdgeColor(0x80, 0x80, 0x80);
const QColor kEmptyColor(0x10, 0x10, 0x10);
const QColor kNoteColor(0xC0, 0xC0, 0xC0);
// Between the window's edge, its picture and its lines of text.
constexpr int kPad = 4;
// Between the window and the bar.
constexpr int kGap = 6;

}  // namespace

// Draws the marks over the bar; the mouse goes through it to the bar.
class TTrackPreview::TMarkLayer : public QWidget {
 public:
  explicit TMarkLayer(TTrackPreview *AOwner) : QWidget(AOwner->Bar()), FOwner(AOwner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    if (FOwner->Bar()->MaxValue() <= 0) return;
    QPainter p(this);
    for (const TTrackMark &mark : FOwner->Marks()) {
      const int x = FOwner->ValueToX(mark.Value);
      // Dark edges keep a mark visible on every strip colour.
      p.fillRect(QRect(x - 2, 0, 4, height()), QColor(0, 0, 0, 150));
      p.fillRect(QRect(x - 1, 0, 2, height()), mark.Color);
    }
  }

 private:
  TTrackPreview *FOwner;
};

// The small window above the pointer: the picture, the time under it, then the marks' texts
// and the note.
class TTrackPreview::TPreviewWindow : public QWidget {
 public:
  explicit TPreviewWindow(QWidget *AOwner)
      : QWidget(AOwner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  QImage Picture;
  QStringList Lines;
  // Without a picture, the last line (a note saying why) is written in the empty frame.
  bool NoteInFrame = false;

  // The picture's place: its own size, or an empty frame of the largest size when none.
  QSize PictureBox() const {
    return Picture.isNull() ? QSize(kPictureSize.width(), kPictureSize.width() * 9 / 16)
                            : Picture.deviceIndependentSize().toSize();
  }
  QSize Fit() const {
    const QFontMetrics metrics(font());
    int width = PictureBox().width();
    for (const QString &line : Lines) width = std::max(width, metrics.horizontalAdvance(line));
    const int below = int(Lines.size()) - (NoteInFrame ? 1 : 0);
    const int height = PictureBox().height() + kPad + below * metrics.height();
    return QSize(width + 2 * kPad, height + 2 * kPad);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), kWindowColor);
    p.setPen(kEdgeColor);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QSize box = PictureBox();
    const QRect place((width() - box.width()) / 2, kPad, box.width(), box.height());
    if (Picture.isNull())
      p.fillRect(place, kEmptyColor);
    else
      p.drawImage(place, Picture);
    const QFontMetrics metrics(font());
    const qsizetype below = Lines.size() - (NoteInFrame ? 1 : 0);
    if (NoteInFrame) {
      p.setPen(kNoteColor);
      p.drawText(place.adjusted(kPad, kPad, -kPad, -kPad),
                 Qt::AlignCenter | Qt::TextWordWrap, Lines.last());
    }
    int y = place.bottom() + 1 + kPad;
    for (qsizetype i = 0; i < below; ++i) {
      // The time stands out; the lines after it are remarks.
      p.setPen(i == 0 ? Qt::white : kNoteColor);
      p.drawText(QRect(kPad, y, width() - 2 * kPad, metrics.height()),
                 Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, Lines[i]);
      y += metrics.height();
    }
  }
};

TTrackPreview::TTrackPreview(TFRM_TrackBar *ABar) : QObject(ABar), FBar(ABar) {
  FLayer = new TMarkLayer(this);
  FLayer->setGeometry(FBar->rect());
  FLayer->raise();
  FLayer->show();
  FWindow = new TPreviewWindow(FBar);
  FWindow->setFont(FBar->font());
  // Moves without a button pressed reach the bar and its strips only with tracking on.
  FBar->setMouseTracking(true);
  FBar->installEventFilter(this);
  for (QWidget *strip :
       {FBar->TrackBack(), FBar->TrackRead(), FBar->TrackPlay(), FBar->TrackGrap()}) {
    strip->setMouseTracking(true);
    strip->installEventFilter(this);
  }
}

TTrackPreview::~TTrackPreview() = default;

QWidget *TTrackPreview::PreviewWindow() const { return FWindow; }

QStringList TTrackPreview::Lines() const { return FWindow->Lines; }

void TTrackPreview::SetMarks(const QList<TTrackMark> &AMarks) {
  if (AMarks == FMarks) return;
  FMarks = AMarks;
  FLayer->update();
  if (FHovering) UpdateWindow();
}

void TTrackPreview::UpdateMarks() { FLayer->update(); }

int TTrackPreview::ValueToX(int32_t AValue) const {
  const int track = FBar->TrackWidth();
  const int left = FBar->TrackBack()->x() + FBar->BoaderWidth();
  if (FBar->MaxValue() <= 0 || track <= 0) return left;
  // The first pixel whose click reaches the value (a click's value is truncated).
  return left + int(std::ceil(double(AValue) * track / FBar->MaxValue()));
}

int32_t TTrackPreview::XToValue(int AX) const {
  const int32_t value = FBar->PosToValue(AX - FBar->TrackBack()->x());
  return std::clamp(value, 0, std::max(0, FBar->MaxValue()));
}

QStringList TTrackPreview::MarksNear(int AX) const {
  QList<TTrackMark> near;
  for (const TTrackMark &mark : FMarks)
    if (std::abs(ValueToX(mark.Value) - AX) <= kMarkReach) near << mark;
  std::stable_sort(near.begin(), near.end(),
                   [](const TTrackMark &A, const TTrackMark &B) { return A.Value < B.Value; });
  QStringList texts;
  for (const TTrackMark &mark : near) texts << mark.Text;
  return texts;
}

void TTrackPreview::ShowPicture(const QImage &APicture) {
  FPicture = APicture;
  if (!FPicture.isNull()) FPicture.setDevicePixelRatio(FBar->devicePixelRatioF());
  if (FHovering) UpdateWindow();
}

void TTrackPreview::SetNote(const QString &ANote) {
  if (ANote == FNote) return;
  FNote = ANote;
  if (FHovering) UpdateWindow();
}

QSize TTrackPreview::PictureSize() const {
  const double ratio = FBar->devicePixelRatioF();
  return QSize(int(kPictureSize.width() * ratio), int(kPictureSize.height() * ratio));
}

void TTrackPreview::HidePreview() {
  FWindow->hide();
  FHovering = false;
}

bool TTrackPreview::eventFilter(QObject *AWatched, QEvent *AEvent) {
  switch (AEvent->type()) {
    case QEvent::Resize:
      if (AWatched == FBar) FLayer->setGeometry(FBar->rect());
      break;
    case QEvent::MouseMove: {
      if (!FBar->EnableAll() || FBar->MaxValue() <= 0) {
        EndHover();
        break;
      }
      const QPoint global = static_cast<QMouseEvent *>(AEvent)->globalPosition().toPoint();
      if (FBar->Graped()) {
        // The bar moves its grip after this filter; what a release would seek to is known once
        // it has.
        QTimer::singleShot(0, this, [this, global] {
          if (FBar->Graped())
            Hover(global, XToValue(FBar->TrackGrap()->x() + FBar->TrackBack()->x()));
        });
      } else {
        Hover(global, XToValue(FBar->mapFromGlobal(global).x()));
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      // A drag may end anywhere; off the bar the hover ends with it.
      const QPoint global = static_cast<QMouseEvent *>(AEvent)->globalPosition().toPoint();
      if (!FBar->rect().contains(FBar->mapFromGlobal(global))) EndHover();
      break;
    }
    case QEvent::Leave:
      if (AWatched == FBar && !FBar->Graped()) EndHover();
      break;
    case QEvent::Hide:
    case QEvent::EnabledChange:
      if (AWatched == FBar) EndHover();
      break;
    default:
      break;
  }
  return QObject::eventFilter(AWatched, AEvent);
}

void TTrackPreview::Hover(const QPoint &AGlobal, int32_t AValue) {
  // On a mark, the moment shown is the mark's own: the pixel under the pointer may stand for a
  // time just before it ("chen joined" at 30.000 s must not read 00:00:29). A grip being
  // dragged shows where its release seeks instead.
  if (!FBar->Graped()) {
    const int x = FBar->mapFromGlobal(AGlobal).x();
    const TTrackMark *nearest = nullptr;
    for (const TTrackMark &mark : FMarks) {
      const int distance = std::abs(ValueToX(mark.Value) - x);
      if (distance <= kMarkReach &&
          (!nearest || distance < std::abs(ValueToX(nearest->Value) - x)))
        nearest = &mark;
    }
    if (nearest) AValue = nearest->Value;
  }
  FHovering = true;
  FHoverGlobal = AGlobal;
  FHoverValue = AValue;
  UpdateWindow();
  if (FOnHoverTrack) FOnHoverTrack(this, AValue);
}

void TTrackPreview::EndHover() {
  if (!FHovering) return;
  HidePreview();
  if (FOnHoverEnd) FOnHoverEnd(this);
}

void TTrackPreview::UpdateWindow() {
  QStringList lines{TimeText(FHoverValue)};
  lines << MarksNear(FBar->mapFromGlobal(FHoverGlobal).x());
  if (!FNote.isEmpty()) lines << FNote;
  FWindow->NoteInFrame = FPicture.isNull() && !FNote.isEmpty();
  FWindow->Picture = FPicture;
  FWindow->Lines = lines;
  const QSize size = FWindow->Fit();
  const QRect bar(FBar->mapToGlobal(QPoint(0, 0)), FBar->size());
  QRect place(QPoint(FHoverGlobal.x() - size.width() / 2, bar.top() - kGap - size.height()), size);
  const QScreen *screen = FBar->screen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    if (place.right() > area.right()) place.moveRight(area.right());
    if (place.left() < area.left()) place.moveLeft(area.left());
    // No room above the bar: below it.
    if (place.top() < area.top()) place.moveTop(bar.bottom() + 1 + kGap);
  }
  FWindow->setGeometry(place);
  FWindow->show();
  FWindow->raise();
  FWindow->update();
}
