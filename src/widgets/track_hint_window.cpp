#include "widgets/track_hint_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

TTrackHintWindow::TTrackHintWindow(QWidget *AOwner)
    : QWidget(AOwner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(false);
}

void TTrackHintWindow::SetText(const QString &AText) {
  if (AText == FText) return;
  FText = AText;
  update();
}

QRect TTrackHintWindow::CalcHintRect(int AMaxWidth, const QString &AHint, void *AData) const {
  Q_UNUSED(AMaxWidth);
  Q_UNUSED(AHint);
  Q_UNUSED(AData);
  const QFontMetrics metrics(font());
  return QRect(0, 0, metrics.horizontalAdvance(FText), metrics.height());
}

QSize TTrackHintWindow::HintSize(const QString &AText) const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(AText) + 16, metrics.height() + 4);
}

void TTrackHintWindow::ActivateHint(const QRect &ARect, const QString &AHint) {
  SetText(AHint);
  const QRect text = CalcHintRect(0, FText, nullptr);
  FTextWidth = text.width();
  FTextHeight = text.height();
  QRect place(ARect.topLeft(), QSize(FTextWidth + 16, FTextHeight + 4));
  const QScreen *screen = QGuiApplication::screenAt(ARect.topLeft());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect desktop = screen->geometry();
    // QRect's right and bottom are inclusive: right() + 1 is the edge.
    if (place.right() + 1 > desktop.right() + 1) place.moveRight(desktop.right() - 2);
    if (place.bottom() + 1 > desktop.bottom() + 1) place.moveBottom(desktop.bottom() - 2);
  }
  setGeometry(place);
  show();
  raise();
  update();
}

void TTrackHintWindow::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QPalette &colours = palette();
  p.fillRect(rect(), colours.color(QPalette::ToolTipBase));
  const int right = width() - 1, bottom = height() - 1;
  p.setPen(colours.color(QPalette::Light));
  p.drawLine(0, bottom - 2, 0, 0);
  p.drawLine(0, 0, right, 0);
  p.setPen(colours.color(QPalette::Shadow));
  p.drawLine(0, bottom, right, bottom);
  p.drawLine(right, bottom, right, 0);
  p.setPen(colours.color(QPalette::ToolTipText));
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, FText);
}
