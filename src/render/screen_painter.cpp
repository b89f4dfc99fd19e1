#include "render/screen_painter.h"

#include "render/view_layout.h"

#include <QRegion>

#include <cmath>

TScreenPainter::TScreenPainter() = default;

void TScreenPainter::Release() {
  FScaled = QImage();
  FPictureKey = 0;
  FPictureFrom = FPictureSize = QSize();
  FDirty.clear();
  FOnCanvas = TOnCanvas();
}

void TScreenPainter::Invalidate(const QRect &AScreenRect) {
  if (AScreenRect.isEmpty()) return;
  FDirty.append(AScreenRect);
  // A screen changed in many places is drawn again whole in fewer steps.
  if (FDirty.size() > 32) {
    QRect all;
    for (const QRect &r : FDirty) all |= r;
    FDirty = {all};
  }
}

namespace {

// Down to about 45 % (a screen tiled two by two is drawn at just under half) every picture pixel
// is made of about two screen pixels each way, which bilinear filtering takes in: the same as
// averaging their areas to within a shade, at a third of the cost.
bool BilinearWillDo(const QSize &ATo, const QSize &AFrom) {
  return qint64(ATo.width()) * 20 >= qint64(AFrom.width()) * 9 &&
         qint64(ATo.height()) * 20 >= qint64(AFrom.height()) * 9;
}

}  // namespace

const QImage &TScreenPainter::Picture(const TScreenFrame &AFrame, const QSize &ASize,
                                      bool AOneToOne, QList<QRect> &AChanged) {
  const QImage &screen = AFrame.Screen();
  const QRect part = QRect(0, 0, AFrame.ScreenWidth(), AFrame.ScreenHeight()) & screen.rect();
  // QImage's cache key changes whenever its pixels are written (every tile drawn into the
  // composed screen detaches it) and with every new picture taken over whole.
  const bool sameSizes = FPictureSize == ASize && FPictureFrom == part.size() &&
                         (AOneToOne || FScaled.size() == ASize);
  const bool changed = !sameSizes || FPictureKey != screen.cacheKey();
  const bool known = sameSizes && !FDirty.isEmpty();
  AChanged.clear();
  if (AOneToOne) {
    if (changed) {
      if (known) {
        for (const QRect &r : FDirty)
          if (const QRect c = r & part; !c.isEmpty()) AChanged.append(c);
      } else {
        AChanged.append(part);
      }
    }
    FScaled = QImage();
  } else if (changed && BilinearWillDo(ASize, part.size())) {
    // Drawn into the kept picture, so no memory is allocated. Where only reported parts of the
    // screen changed, only their part of the picture is drawn again.
    if (FScaled.size() != ASize || FScaled.format() != QImage::Format_RGB32)
      FScaled = QImage(ASize, QImage::Format_RGB32);
    QPainter painter(&FScaled);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (known) {
      const double sx = double(ASize.width()) / part.width();
      const double sy = double(ASize.height()) / part.height();
      for (const QRect &r : FDirty) {
        // A picture pixel samples the two screen pixels around its centre: two pixels of
        // margin cover every one that a changed screen pixel reaches. Rectangles that overlap
        // are drawn twice, which costs less than cutting them apart: a plain rectangle clip
        // takes the painter's fast path.
        const int left = int(std::floor(r.left() * sx)) - 2;
        const int top = int(std::floor(r.top() * sy)) - 2;
        const int right = int(std::ceil((r.right() + 1) * sx)) + 2;
        const int bottom = int(std::ceil((r.bottom() + 1) * sy)) + 2;
        const QRect clip = QRect(QPoint(left, top), QPoint(right, bottom)) & FScaled.rect();
        if (clip.isEmpty()) continue;
        painter.setClipRect(clip);
        painter.drawImage(QRect(QPoint(0, 0), ASize), screen, part);
        AChanged.append(clip);
      }
    } else {
      painter.drawImage(QRect(QPoint(0, 0), ASize), screen, part);
      AChanged.append(FScaled.rect());
    }
  } else if (changed) {
    // Smaller, bilinear filtering would skip screen pixels (thin lines and text would break
    // up); every one of them counts in area averaging, which is done for the whole picture.
    FScaled = (part == screen.rect() ? screen : screen.copy(part))
                  .scaled(ASize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (FScaled.format() != QImage::Format_RGB32) FScaled.convertTo(QImage::Format_RGB32);
    AChanged.append(FScaled.rect());
  }
  FPictureKey = screen.cacheKey();
  FPictureFrom = part.size();
  FPictureSize = ASize;
  FDirty.clear();
  return AOneToOne ? screen : FScaled;
}

QRect TScreenPainter::CursorOnCanvas(const TScreenFrame &AFrame, const QRect &ADrawn,
                                     double ARatio) const {
  const int kind = AFrame.MouseCursor();
  if (!AFrame.ReadScreen() || kind < 0) return QRect();
  return FCursor.CursorRect(AFrame.MouseLeft(), AFrame.MouseTop(), kind, ARatio, ARatio)
             .translated(ADrawn.topLeft()) &
         ADrawn;
}

void TScreenPainter::Paint(QPainter &APainter, const QRect &ATarget, const TScreenFrame &AFrame,
                           double AXRatio, double AYRatio) {
  if (!AFrame.ReadScreen() || AFrame.Screen().isNull() || ATarget.isEmpty() ||
      AFrame.ScreenWidth() <= 0 || AFrame.ScreenHeight() <= 0)
    return;
  QList<QRect> changed;
  const bool oneToOne = AXRatio == 1.0 && AYRatio == 1.0;
  const QImage &picture = Picture(
      AFrame, oneToOne ? QSize(AFrame.ScreenWidth(), AFrame.ScreenHeight()) : ATarget.size(),
      oneToOne, changed);
  const QRect part = picture.rect() & QRect(QPoint(0, 0), ATarget.size());
  if (!part.isEmpty()) APainter.drawImage(ATarget.topLeft(), picture, part);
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
  FOnCanvas = TOnCanvas();
  if (ACell.isEmpty()) return;
  QRect drawn;
  QSize screen;
  if (AFrame.ReadScreen() && !AFrame.Screen().isNull() && AFrame.ScreenWidth() > 0 &&
      AFrame.ScreenHeight() > 0) {
    screen = QSize(AFrame.ScreenWidth(), AFrame.ScreenHeight());
    const TScreenFit fit = FitScreen(screen, ACell.size());
    drawn = fit.Rect.translated(ACell.topLeft());
    Paint(APainter, drawn, AFrame, fit.Ratio, fit.Ratio);
    FOnCanvas.Cursor = CursorOnCanvas(AFrame, drawn, fit.Ratio);
    FOnCanvas.Kind = FOnCanvas.Cursor.isEmpty() ? -1 : AFrame.MouseCursor();
  }
  for (const QRect &bar : QRegion(ACell).subtracted(drawn)) APainter.fillRect(bar, Qt::black);
  FOnCanvas.Valid = true;
  FOnCanvas.Cell = ACell;
  FOnCanvas.Screen = screen;
  FOnCanvas.Drawn = drawn;
}

void TScreenPainter::PaintChanges(QPainter &APainter, const QRect &ACell,
                                  const TScreenFrame &AFrame) {
  const bool hasScreen = AFrame.ReadScreen() && !AFrame.Screen().isNull() &&
                         AFrame.ScreenWidth() > 0 && AFrame.ScreenHeight() > 0;
  const QSize screen = hasScreen ? QSize(AFrame.ScreenWidth(), AFrame.ScreenHeight()) : QSize();
  if (!FOnCanvas.Valid || FOnCanvas.Cell != ACell || FOnCanvas.Screen != screen) {
    PaintFitted(APainter, ACell, AFrame);
    return;
  }
  if (!hasScreen) return;  // still black
  const TScreenFit fit = FitScreen(screen, ACell.size());
  const QRect drawn = FOnCanvas.Drawn;
  const bool oneToOne = fit.Ratio == 1.0;
  QList<QRect> changed;
  const QImage &picture = Picture(AFrame, oneToOne ? screen : drawn.size(), oneToOne, changed);
  const QRect cursor = CursorOnCanvas(AFrame, drawn, fit.Ratio);
  const int kind = cursor.isEmpty() ? -1 : AFrame.MouseCursor();
  // The cursor is blended over the picture, so it is never drawn over itself: whenever it has
  // to be drawn again, its old place is restored from the picture first.
  bool cursorAgain = cursor != FOnCanvas.Cursor || kind != FOnCanvas.Kind;
  for (const QRect &r : changed) {
    const QRect onCanvas = r.translated(drawn.topLeft());
    cursorAgain =
        cursorAgain || onCanvas.intersects(FOnCanvas.Cursor) || onCanvas.intersects(cursor);
  }
  if (cursorAgain && !FOnCanvas.Cursor.isEmpty())
    changed.append(FOnCanvas.Cursor.translated(-drawn.topLeft()));
  for (const QRect &r : changed) {
    const QRect source = r & picture.rect() & QRect(QPoint(0, 0), drawn.size());
    if (!source.isEmpty()) APainter.drawImage(drawn.topLeft() + source.topLeft(), picture, source);
  }
  if (cursorAgain) PaintCursor(APainter, drawn, AFrame, fit.Ratio, fit.Ratio);
  FOnCanvas.Cursor = cursor;
  FOnCanvas.Kind = kind;
}
