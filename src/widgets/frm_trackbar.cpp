#include "widgets/frm_trackbar.h"

#include "widgets/time_text.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

const QColor TFRM_TrackBar::kBackColor(0x80, 0x80, 0x80);
const QColor TFRM_TrackBar::kReadColor(0xC0, 0xC0, 0xC0);
const QColor TFRM_TrackBar::kPlayColor(0xFF, 0x00, 0x00);
const QColor TFRM_TrackBar::kGrapColor(0xFF, 0xFF, 0x00);
const QColor TFRM_TrackBar::kDisabledGrap(0x80, 0x80, 0x80);

// One strip: a single colour stretched over the strip's size, so a value change only moves and
// resizes strips and no pixel is drawn one by one.
class TFRM_TrackBar::TTrackImage : public QWidget {
 public:
  explicit TTrackImage(QWidget *AParent) : QWidget(AParent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QColor Color() const { return FColor; }
  void SetColor(const QColor &AColor) {
    FColor = AColor;
    update();
  }

 protected:
  void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), FColor); }

 private:
  QColor FColor;
};

TFRM_TrackBar::TFRM_TrackBar(QWidget *AOwner) : QFrame(AOwner) {
  // Created from the bottom up, so each strip lies over the ones before.
  FBack = new TTrackImage(this);
  FRead = new TTrackImage(this);
  FPlay = new TTrackImage(this);
  FGrap = new TTrackImage(this);
  FBack->SetColor(kBackColor);
  FRead->SetColor(kReadColor);
  FPlay->SetColor(kPlayColor);
  FGrap->SetColor(kGrapColor);
  for (QWidget *strip : {static_cast<QWidget *>(FBack), static_cast<QWidget *>(FRead),
                         static_cast<QWidget *>(FPlay), static_cast<QWidget *>(FGrap)})
    strip->installEventFilter(this);
  FTrackHintWnd = new TTrackHintWindow(this);
  FTrackHintWnd->setPalette(QToolTip::palette());
  FTrackHintWnd->setFont(QToolTip::font());
}

TFRM_TrackBar::~TFRM_TrackBar() = default;

QWidget *TFRM_TrackBar::TrackBack() const { return FBack; }
QWidget *TFRM_TrackBar::TrackRead() const { return FRead; }
QWidget *TFRM_TrackBar::TrackPlay() const { return FPlay; }
QWidget *TFRM_TrackBar::TrackGrap() const { return FGrap; }

void TFRM_TrackBar::SetMaxValue(int32_t AValue) {
  if (AValue == FMaxValue) return;
  FMaxValue = AValue;
  DoLayout();
}

void TFRM_TrackBar::SetPlayValue(int32_t AValue) {
  const int32_t value = std::clamp(AValue, 0, std::max(FMaxValue, 0));
  if (value == FPlayValue) return;
  FPlayValue = value;
  DoLayout();
}

void TFRM_TrackBar::SetReadValue(int32_t AValue) {
  const int32_t value = std::clamp(AValue, 0, std::max(FMaxValue, 0));
  if (value == FReadValue) return;
  FReadValue = value;
  DoLayout();
}

void TFRM_TrackBar::SetGrapWidth(int32_t AValue) {
  if (AValue == FGrapWidth) return;
  FGrapWidth = AValue;
  DoLayout();
}

void TFRM_TrackBar::SetBoaderWidth(int32_t AValue) {
  if (AValue == FBoaderWidth) return;
  FBoaderWidth = AValue;
  DoLayout();
}

void TFRM_TrackBar::SetHitMargin(int AValue) {
  if (AValue == FHitMargin) return;
  FHitMargin = std::max(0, AValue);
  DoLayout();
}

QString TFRM_TrackBar::HintText(int32_t AValue) const {
  return FIsTimeHint ? TimeText(AValue) : FValueHintFormat.arg(AValue);
}

void TFRM_TrackBar::SetEnableAll(bool AValue) {
  FEnableAll = AValue;
  setEnabled(AValue);
  for (QWidget *strip : {static_cast<QWidget *>(FBack), static_cast<QWidget *>(FRead),
                         static_cast<QWidget *>(FPlay), static_cast<QWidget *>(FGrap)})
    strip->setEnabled(AValue);
  FGrap->SetColor(AValue ? kGrapColor : kDisabledGrap);
  DoLayout();
}

void TFRM_TrackBar::InitTrack(int32_t AMax) {
  FGraped = false;
  FGrapWidth = 16;
  FMaxValue = AMax;
  FReadValue = 0;
  FPlayValue = 0;
  DoLayout();
}

void TFRM_TrackBar::InitTrack(QColor ABack, QColor ARead, QColor APlay, QColor AGrap,
                              int32_t AMax) {
  FBack->SetColor(ABack);
  FRead->SetColor(ARead);
  FPlay->SetColor(APlay);
  FGrap->SetColor(AGrap);
  InitTrack(AMax);
}

int32_t TFRM_TrackBar::PosToValue(int APos) const {
  if (FMaxValue <= 0 || TrackWidth() <= 0) return 0;
  const int64_t product = (int64_t(APos) - FBoaderWidth) * FMaxValue;
  const double value = std::trunc(double(product) / TrackWidth());
  return int32_t(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
}

void TFRM_TrackBar::resizeEvent(QResizeEvent *AEvent) {
  QFrame::resizeEvent(AEvent);
  FrameResize();
}

void TFRM_TrackBar::FrameResize() { DoLayout(); }

void TFRM_TrackBar::DoLayout() {
  if (FMaxValue <= 0 || TrackWidth() <= 0) return;
  const double perValue = double(TrackWidth()) / FMaxValue;
  FBack->setGeometry(1, 1 + FHitMargin, width() - 2, height() - 2 - 2 * FHitMargin);
  const int readWidth = int(std::trunc(perValue * FReadValue)) + FGrapWidth;
  const int playWidth = int(std::trunc(perValue * FPlayValue)) + FGrapWidth;
  FRead->setGeometry(TrackLeft(), TrackTop(), readWidth, TrackHeight());
  FPlay->setGeometry(TrackLeft(), TrackTop(), playWidth, TrackHeight());
  // While dragged the grip stays where the mouse put it.
  const int grapLeft = FGraped ? FGrap->x() : TrackLeft() + playWidth - FGrapWidth;
  // Under the mouse the grip stands over the bar's whole height, a bigger target to take.
  if (GripHovered())
    FGrap->setGeometry(grapLeft, 0, FGrapWidth, height());
  else
    FGrap->setGeometry(grapLeft, TrackTop(), FGrapWidth, TrackHeight());
}

bool TFRM_TrackBar::eventFilter(QObject *AWatched, QEvent *AEvent) {
  switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
      break;
    default:
      return QFrame::eventFilter(AWatched, AEvent);
  }
  // A disabled bar takes no input at all.
  if (!FEnableAll) return true;
  if (AWatched == FGrap)
    GrapMouse(AEvent);
  else if (AWatched == FBack || AWatched == FRead || AWatched == FPlay)
    StripMouse(static_cast<QWidget *>(AWatched), AEvent);
  return true;
}

void TFRM_TrackBar::GrapMouse(QEvent *AEvent) {
  auto *mouse = static_cast<QMouseEvent *>(AEvent);
  switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      FGraped = true;
      FGrapPos = mouse->position().toPoint();
      break;
    case QEvent::MouseMove: {
      if (!FGraped) break;
      const int left = std::clamp(FGrap->x() + mouse->position().toPoint().x() - FGrapPos.x(),
                                  FBoaderWidth, TrackWidth() + FBoaderWidth);
      FGrap->move(left, FGrap->y());
      const QString text = HintText(PosToValue(left));
      FTrackHintWnd->ActivateHint(
          QRect(HintPlace(mouse->globalPosition().toPoint(), text), QSize()), text);
      FTrackHintShow = true;
      break;
    }
    case QEvent::MouseButtonRelease:
      if (FGraped) {
        FGraped = false;
        MoveTrack(PosToValue(FGrap->x()));
      }
      if (FTrackHintShow) {
        FTrackHintWnd->hide();
        FTrackHintShow = false;
      }
      break;
    default:
      break;
  }
}

void TFRM_TrackBar::StripMouse(QWidget *AStrip, QEvent *AEvent) {
  auto *mouse = static_cast<QMouseEvent *>(AEvent);
  if (AEvent->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    FPressed = AStrip;
  } else if (AEvent->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
    // A press on the bar seeks where the button comes up, wherever that is: a drag that began
    // beside the grip and ended past it, or below the bar, is still a seek. Beyond the bar's
    // ends the value is that of the bar's edge, as a click there gives.
    const bool pressed = FPressed != nullptr;
    FPressed = nullptr;
    if (pressed && !FGraped) {
      const int x = std::clamp(mapFromGlobal(mouse->globalPosition()).toPoint().x(), 0,
                               std::max(0, width() - 1));
      MoveTrack(PosToValue(FBack->mapFrom(this, QPoint(x, 0)).x()));
    }
  }
}

void TFRM_TrackBar::wheelEvent(QWheelEvent *AEvent) {
  if (!FEnableAll || FGraped || FMaxValue <= 0) {
    AEvent->ignore();
    return;
  }
  const QPoint delta = AEvent->angleDelta();
  FWheelRest += delta.y() != 0 ? delta.y() : delta.x();
  const int notches = FWheelRest / 120;
  FWheelRest %= 120;
  AEvent->accept();
  if (notches == 0) return;
  if (FOnWheelTrack) {
    FOnWheelTrack(this, notches);
    return;
  }
  const int64_t step = std::max<int64_t>(1, FMaxValue / 100);
  const int32_t value =
      int32_t(std::clamp<int64_t>(FPlayValue + notches * step, 0, int64_t(FMaxValue)));
  if (value != FPlayValue) MoveTrack(value);
}

void TFRM_TrackBar::MoveTrack(int32_t AValue) {
  if (FOnMoveTrack) FOnMoveTrack(this, AValue);
}

QPoint TFRM_TrackBar::HintPlace(const QPoint &AGlobalMouse, const QString &AText) const {
  // 10 px right of the mouse, and above the bar rather than at the mouse: a hint at the mouse
  // would cover what lies under the bar (the window's time label) while it is dragged.
  const int hintHeight = FTrackHintWnd->HintSize(AText).height();
  const QPoint barTop = mapToGlobal(QPoint(0, 0));
  const QScreen *screen = this->screen();
  const int screenTop = screen ? screen->geometry().top() : 0;
  int top = barTop.y() - hintHeight - 2;
  if (top < screenTop) top = barTop.y() + height() + 2;
  return QPoint(AGlobalMouse.x() + 10, top);
}

void TFRM_TrackBar::FrameMouse(QMouseEvent *AEvent) {
  if (!FEnableAll) return;
  // The strip or grip in the mouse's column, as if the track reached the bar's edges; a drag
  // in progress stays with the grip wherever the mouse goes.
  const QPoint at = AEvent->position().toPoint();
  const QPoint onTrack(
      std::clamp(at.x(), 1, std::max(1, width() - 2)),
      std::clamp(at.y(), TrackTop(), std::max(TrackTop(), TrackTop() + TrackHeight() - 1)));
  // A release ends whatever its press began, over whichever strip or grip it comes up.
  QWidget *target = FGraped ? FGrap
                    : FPressed && AEvent->type() == QEvent::MouseButtonRelease ? FPressed
                                                                                : childAt(onTrack);
  if (target != FGrap && target != FBack && target != FRead && target != FPlay) return;
  QMouseEvent mapped(AEvent->type(), QPointF(target->mapFrom(this, onTrack)),
                     AEvent->scenePosition(), AEvent->globalPosition(), AEvent->button(),
                     AEvent->buttons(), AEvent->modifiers());
  if (target == FGrap)
    GrapMouse(&mapped);
  else
    StripMouse(target, &mapped);
}

void TFRM_TrackBar::mousePressEvent(QMouseEvent *AEvent) { FrameMouse(AEvent); }
void TFRM_TrackBar::mouseDoubleClickEvent(QMouseEvent *AEvent) { FrameMouse(AEvent); }
void TFRM_TrackBar::mouseMoveEvent(QMouseEvent *AEvent) { FrameMouse(AEvent); }
void TFRM_TrackBar::mouseReleaseEvent(QMouseEvent *AEvent) { FrameMouse(AEvent); }

void TFRM_TrackBar::enterEvent(QEnterEvent *AEvent) {
  QFrame::enterEvent(AEvent);
  SetHover(true);
}

void TFRM_TrackBar::leaveEvent(QEvent *AEvent) {
  QFrame::leaveEvent(AEvent);
  SetHover(false);
}

void TFRM_TrackBar::SetHover(bool AValue) {
  if (AValue == FHover) return;
  FHover = AValue;
  DoLayout();
}
