#pragma once
// TScreenPainter: draws one participant's composed screen scaled into a rectangle with the remote
// mouse cursor over it, the way a view shows it. The window's views and the video export both
// draw screens through here, so what a user sees and what an exported video shows are the same
// pixels.
//
// A screen drawn below about half its size is scaled by area averaging (every screen pixel
// counts, so thin text and lines stay legible); from there up, by bilinear filtering, which
// there takes in every screen pixel as well at a third of the cost. Scaling costs far
// more than the copy that follows, so the scaled picture is kept until the composed screen or
// the target size changes. A screen that fits one to one is copied without resampling.
//
// Threads: a painter belongs to the thread that owns the composed screen it draws (the frame's
// picture is not locked); the mouse fields it reads are atomics. Each view has its own painter,
// as it has its own cursor set.

#include "recording/screen_frame.h"
#include "render/cv_cursor.h"

#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>
#include <QSize>

class TScreenPainter {
 public:
  TScreenPainter();
  TScreenPainter(const TScreenPainter &) = delete;
  TScreenPainter &operator=(const TScreenPainter &) = delete;

  // Draws AFrame's screen fitted into ACell (aspect kept, centred) with the cursor over it, and
  // fills the rest of the cell black; a frame without a picture leaves the whole cell black.
  void PaintFitted(QPainter &APainter, const QRect &ACell, const TScreenFrame &AFrame);

  // The same for a canvas that still holds what this painter's last PaintFitted or PaintChanges
  // drew into ACell: only what changed since (the parts of the screen reported through
  // Invalidate, the cursor) is drawn again, to the same pixels (within a shade) as PaintFitted.
  // A cell or screen size that changed is painted whole.
  void PaintChanges(QPainter &APainter, const QRect &ACell, const TScreenFrame &AFrame);

  // Draws the screen (its ScreenWidth x ScreenHeight) stretched onto ATarget, which shows it at
  // AXRatio x AYRatio (1.0 each: copied one to one at ATarget's top-left), then the cursor at
  // the frame's mouse position, clipped to ATarget. Nothing is drawn for a frame without a
  // picture.
  void Paint(QPainter &APainter, const QRect &ATarget, const TScreenFrame &AFrame, double AXRatio,
             double AYRatio);

  // Draws only the cursor of AFrame for a screen shown at ATarget.
  void PaintCursor(QPainter &APainter, const QRect &ATarget, const TScreenFrame &AFrame,
                   double AXRatio, double AYRatio);

  TCVCursor &Cursor() { return FCursor; }

  // Frees the scaled picture kept between paints (a view that stopped showing a screen).
  void Release();

  // The composed screen changed inside AScreenRect (screen pixels) since the last paint: the
  // next paint scales and draws only the changed parts again. Either every change of the
  // picture is reported or none (a change not reported makes the whole picture be drawn again,
  // unless another was reported since the last paint).
  void Invalidate(const QRect &AScreenRect);

 private:
  // The picture shown at ASize: the screen itself when it is shown one to one, else its scaled
  // copy, brought up to date. AChanged receives the parts of it (in its own pixels) that
  // differ from the last time it was asked for: all of it after a change that was not
  // reported, a new size or a first time.
  const QImage &Picture(const TScreenFrame &AFrame, const QSize &ASize, bool AOneToOne,
                        QList<QRect> &AChanged);
  // Where the cursor lands on the canvas for a screen drawn at ADrawn; empty without a cursor.
  QRect CursorOnCanvas(const TScreenFrame &AFrame, const QRect &ADrawn, double ARatio) const;

  TCVCursor FCursor;
  QImage FScaled;
  // The screen picture's cache key and size when the picture was last brought up to date, and
  // the screen's parts changed since.
  qint64 FPictureKey = 0;
  QSize FPictureFrom;
  QSize FPictureSize;
  QList<QRect> FDirty;
  // What the last paint left on the canvas.
  struct TOnCanvas {
    bool Valid = false;
    QRect Cell;
    QSize Screen;
    QRect Drawn;
    QRect Cursor;
    int Kind = -1;
  } FOnCanvas;
};
