#include "render/screen_painter.h"

#include "render/view_layout.h"

#include <QRegion>

TScreenPainter::TScreenPainter() = default;

const QImage &TScreenPainter::Scaled(const TScreenFrame &AFrame, const QSize &ASize) {
  const QImage &screen = AFrame.Screen();
  // QImage's cache key changes whenever its pixels are written (every tile drawn into the
  // composed screen detaches it) and with every new picture taken over whole.
  if (FScaledKey == screen.cacheKey() && FScaled.size() == ASize && !FScaled.isNull())
    return FScaled;
  const QRect part = QRect(0, 0, AFrame.ScreenWidth(), AFrame.ScreenHeight()) & screen.rect();
  const QImage source = part == screen.rect() ? screen : screen.copy(part);
  FScaled = source.scaled(ASize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (FScaled.format() != QImage::Format_RGB32)
    FScaled.convertTo(QImage::Format_RGB32);
  FScaledKey = screen.cacheKey();
  return FScaled;
}

void TScreenPainter::Paint(QPainter &APainter, const QRect &ATarget, const TScreenFrame &AFrame,
                           double AXRatio, double AYRatio) {
  if (!AFrame.ReadScreen() || AFrame.Screen().isNull() || ATarget.isEmpty()) return;
  const QImage &screen = AFrame.Screen();
  if (AXRatio == 1.0 && AYRatio == 1.0) {
    const QRect part =
        QRect(0, 0, AFrame.ScreenWidth(), AFrame.ScreenHeight()) & screen.rect() &
        QRect(QPoint(0, 0), ATarget.size());
    if (!part.isEmpty()) APainter.drawImage(ATarget.topLeft(), screen, part);
  } else if (AFrame.ScreenWidth() > 0 && AFrame.ScreenHeight() > 0) {
    APainter.drawImage(ATarget.topLeft(), Scaled(AFrame, ATarget.size()));
  }
  PaintCursor(APainter, ATarget, AFrame, AXRatio, AYRatio);
}

void TScreenPainter::PaintCursor(QPainter &APainter, const QRect &ATarget,
                                 const TScreenFrame &AFrame, double AXRatio, double AYRatio) {
  const int cursor = AFrame.MouseCursor();
  if (!AFrame.ReadScreen() || cursor < 0) return;
  // The cursor's place is relative to the drawn screen, and a pointer at the screen's edge
  // must not spill into the neighbouring view.
  APainter.save();
  APainter.setClipRect(ATarget, Qt::IntersectClip);
  APainter.translate(ATarget.topLeft());
  FCursor.DrawCursor(APainter, AFrame.MouseLeft(), AFrame.MouseTop(), cursor, AXRatio, AYRatio);
  APainter.restore();
}

void TScreenPainter::PaintFitted(QPainter &APainter, const QRect &ACell,
                                 const TScreenFrame &AFrame) {
  if (ACell.isEmpty()) return;
  QRect drawn;
  if (AFrame.ReadScreen() && !AFrame.Screen().isNull() && AFrame.ScreenWidth() > 0 &&
      AFrame.ScreenHeight() > 0) {
    const TScreenFit fit =
        FitScreen(QSize(AFrame.ScreenWidth(), AFrame.ScreenHeight()), ACell.size());
    drawn = fit.Rect.translated(ACell.topLeft());
    Paint(APainter, drawn, AFrame, fit.Ratio, fit.Ratio);
  }
  for (const QRect &bar : QRegion(ACell).subtracted(drawn)) APainter.fillRect(bar, Qt::black);
}
