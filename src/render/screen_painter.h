#pragma once
// TScreenPainter: draws one participant's composed screen scaled into a rectangle with the remote
// mouse cursor over it, the way a view shows it. The window's views and the video export both
// draw screens through here, so what a user sees and what an exported video shows are the same
// pixels.
//
// A screen drawn smaller is scaled by area averaging (every source pixel counts, so thin text
// and lines stay legible), which costs far more than the copy that follows; the scaled picture
// is therefore kept until the composed screen or the target size changes. A screen that fits
// one to one is copied without resampling.
//
// Threads: a painter belongs to the thread that owns the composed screen it draws (the frame's
// picture is not locked); the mouse fields it reads are atomics. Each view has its own painter,
// as it has its own cursor set.

#include "recording/screen_frame.h"
#include "render/cv_cursor.h"

#include <QImage>
#include <QPainter>
#include <QRect>

class TScreenPainter {
 public:
  TScreenPainter();
  TScreenPainter(const TScreenPainter &) = delete;
  TScreenPainter &operator=(const TScreenPainter &) = delete;

  // Draws AFrame's screen fitted into ACell (aspect kept, centred) with the cursor over it, and
  // fills the rest of the cell black; a frame without a picture leaves the whole cell black.
  void PaintFitted(QPainter &APainter, const QRect &ACell, const TScreenFrame &AFrame);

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

  // The screen part of AFrame's picture scaled to ASize with area averaging (a cached copy while
  // neither changes).
  const QImage &Scaled(const TScreenFrame &AFrame, const QSize &ASize);

 private:
  TCVCursor FCursor;
  QImage FScaled;
  qint64 FScaledKey = 0;
};
