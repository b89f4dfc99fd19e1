#pragma once
// Where screens go: the fitting of one remote screen into a rectangle (aspect kept, centred,
// letterboxed) and the tiling of several views in one area. Everything that shows participants'
// screens side by side lays them out through here, so a picture in the window and the same
// picture in an exported video sit in the same place at the same size.
//
// Pure geometry: no Qt widgets, any thread.

#include <QList>
#include <QRect>
#include <QSize>

// A screen fitted into an area.
struct TScreenFit {
  // Where the screen is drawn, relative to the area's top-left corner.
  QRect Rect;
  // Drawn size / screen size; exactly 1.0 when the screen fits one to one (within 1e-5), so
  // such a screen is copied rather than resampled.
  double Ratio = 1.0;
};

// A ratio this close to 1 is drawn one to one.
double SnapRatio(double ARatio);

// Fits AScreen into AArea with its aspect ratio kept and centres it: the wider side fills the
// area, the other is cut toward zero, and the leftover is split evenly (the odd pixel to the
// right or bottom). A screen without a size fills the whole area at ratio 1.0.
TScreenFit FitScreen(const QSize &AScreen, const QSize &AArea);

// How several views share one area.
enum TViewTiling {
  vtMain,  // only the first view, as large as the area allows
  vtGrid,  // every view, in a grid
};

// The cells of AScreens.size() views in AArea for ATiling, one per screen in the same order
// (for vtMain: the first view gets the whole area, the others an empty rectangle).
//
// The grid takes the number of columns that shows the screens largest (the sum of their fitted
// areas; on a tie the one with more columns, as screens are mostly wider than tall); rows fill
// left to right, a last row that is not full is centred, and the whole grid is centred in the
// area. AGap pixels separate neighbouring cells. A screen without a size yet counts as 16:9.
QList<QRect> TileViews(TViewTiling ATiling, const QRect &AArea, const QList<QSize> &AScreens,
                       int AGap);
