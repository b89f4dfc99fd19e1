#include "widgets/fading_notice.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>

namespace {

// From the top of the parent: below a view's title bar.
constexpr int kTop = 36;

}  // namespace

TFadingNotice::TFadingNotice(QWidget *AParent, TPlace APlace) : QLabel(AParent), FPlace(APlace) {
  setObjectName("FadingNotice");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setAlignment(Qt::AlignCenter);
  setStyleSheet(
      "QLabel { color: white; background: rgba(20, 20, 20, 215); border: 1px solid #3A374D;"
      " border-radius: 4px; padding: 8px 16px; }");
  QFont f = font();
  f.setPixelSize(14);
  setFont(f);
  FOpacity = new QGraphicsOpacityEffect(this);
  FOpacity->setOpacity(1.0);
  setGraphicsEffect(FOpacity);
  FFade = new QPropertyAnimation(FOpacity, "opacity", this);
  FFade->setDuration(kFadeMs);
  FFade->setStartValue(1.0);
  FFade->setEndValue(0.0);
  connect(FFade, &QPropertyAnimation::finished, this, [this] { hide(); });
  FHold = new QTimer(this);
  FHold->setSingleShot(true);
  connect(FHold, &QTimer::timeout, this, [this] { FFade->start(); });
  if (AParent) AParent->installEventFilter(this);
  hide();
}

void TFadingNotice::ShowNotice(const QString &AText, int AShowMs) {
  FFade->stop();
  FOpacity->setOpacity(1.0);
  setText(AText);
  adjustSize();
  Place();
  show();
  raise();
  if (AShowMs == kUntilHidden)
    FHold->stop();
  else
    FHold->start(AShowMs);
}

void TFadingNotice::HideNotice() {
  FHold->stop();
  FFade->stop();
  hide();
}

bool TFadingNotice::eventFilter(QObject *AWatched, QEvent *AEvent) {
  if (AWatched == parent() && AEvent->type() == QEvent::Resize) Place();
  return QLabel::eventFilter(AWatched, AEvent);
}

void TFadingNotice::Place() {
  const QWidget *p = parentWidget();
  if (!p) return;
  move((p->width() - width()) / 2, FPlace == plTop ? kTop : (p->height() - height()) / 2);
}
