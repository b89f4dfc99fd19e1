#pragma once
// The remote mouse cursor drawn over a participant's screen. Recordings carry a cursor kind
// (0 to 22) with every mouse position; TCVCursor prepares one 28 x 28 picture with a hot spot
// per kind once, and DrawCursor blends the picture of a kind onto a view at a remote-screen
// position, scaled like the screen, so that the scaled hot spot lands on the scaled position.
//
// The pictures are the program's own artwork (Qt resources ":/cursors/CorvellaCursorNN", vector
// sources drawn on the 28-pixel grid). Used on the window thread only; each view has its own.

#include <QImage>
#include <QPainter>
#include <QRect>

#include <array>

struct TCVPoint {
  float X = 0;
  float Y = 0;
};

class TCVCursor {
 public:
  static constexpr int kCursorCount = 23;

  TCVCursor();
  ~TCVCursor();
  TCVCursor(const TCVCursor &) = delete;
  TCVCursor &operator=(const TCVCursor &) = delete;

  // Draws kind AIndex for the mouse at (AX, AY) in remote-screen pixels, the view showing the
  // screen at AXRatio x AYRatio: into CursorRect. A kind outside 0..22 draws nothing.
  void DrawCursor(QPainter &ADest, int AX, int AY, int AIndex, double AXRatio, double AYRatio);
  // Blends the picture of kind AIndex, stretched to ARect, over what ADest holds.
  void DrawCursor(QPainter &ADest, const QRect &ARect, int AIndex);

  // Left = trunc((AX - hot spot X) x AXRatio), top likewise, width = trunc(28 x AXRatio),
  // height = trunc(28 x AYRatio). Below kMinCursorScale the cursor keeps that scale: width
  // trunc(28 x kMinCursorScale), left = trunc(AX x AXRatio - hot spot X x kMinCursorScale).
  // A null rectangle for a kind outside 0..22.
  static constexpr double kMinCursorScale = 0.75;
  QRect CursorRect(int AX, int AY, int AIndex, double AXRatio, double AYRatio) const;

  // The prepared 28 x 28 picture of a kind (ARGB32 premultiplied); a null image outside 0..22,
  // a transparent one for a kind whose artwork could not be loaded.
  QImage Cursor(int AIndex) const;
  // A kind's hot spot in pixels of its 28 x 28 picture.
  TCVPoint Hotspot(int AIndex) const;
  int CursorSize() const { return FCursorSize; }
  int RealSize() const { return FRealSize; }
  float CursorRatio() const { return FCursorRatio; }

  // The desktop's standard cursor width: XCURSOR_SIZE when it holds a usable size, else 32.
  static int StandardCursorSize();

 private:
  static bool ValidIndex(int AIndex) { return AIndex >= 0 && AIndex < kCursorCount; }

  std::array<QImage, kCursorCount> FCursors;
  std::array<TCVPoint, kCursorCount> FHotspots;
  // Per kind, the picture rendered at the last other size it was drawn at: a view keeps its
  // scale, so a cursor costs one blend of a ready picture per paint, and a small cursor is
  // rendered from its vectors rather than shrunk from 28 pixels.
  std::array<QImage, kCursorCount> FScaled;
  int FCursorSize = 28;
  int FRealSize = 32;
  float FCursorRatio = 1;
};
