#include "render/view_layout.h"

#include <algorithm>
#include <cmath>

double SnapRatio(double ARatio) { return ARatio >= 0.99999 && ARatio <= 1.0001 ? 1.0 : ARatio; }

TScreenFit FitScreen(const QSize &AScreen, const QSize &AArea) {
  const int areaWidth = AArea.width(), areaHeight = AArea.height();
  const int screenWidth = AScreen.width(), screenHeight = AScreen.height();
  int w = areaWidth, h = areaHeight;
  if (screenWidth > 0 && screenHeight > 0) {
    const double r = double(screenWidth) / double(screenHeight);
    // The longer side of the screen is tried against the area first; when the other side then
    // overflows, that side is the one that fills.
    if (screenWidth > screenHeight) {
      w = areaWidth;
      h = int(std::trunc(areaWidth / r));
      if (h > areaHeight) {
        h = areaHeight;
        w = int(std::trunc(areaHeight * r));
      }
    } else {
      h = areaHeight;
      w = int(std::trunc(areaHeight * r));
      if (w > areaWidth) {
        w = areaWidth;
        h = int(std::trunc(areaWidth / r));
      }
    }
  }
  TScreenFit fit;
  fit.Ratio = screenWidth > 0 ? SnapRatio(double(w) / double(screenWidth)) : 1.0;
  fit.Rect = QRect((areaWidth - w) / 2, (areaHeight - h) / 2, w, h);
  return fit;
}

namespace {

// The area a screen takes when fitted into a cell; a screen without a size counts as 16:9.
qint64 FittedArea(const QSize &AScreen, const QSize &ACell) {
  const QSize screen = AScreen.width() > 0 && AScreen.height() > 0 ? AScreen : QSize(16, 9);
  const QRect r = FitScreen(screen, ACell).Rect;
  return qint64(std::max(0, r.width())) * std::max(0, r.height());
}

}  // namespace

QList<QRect> TileViews(TViewTiling ATiling, const QRect &AArea, const QList<QSize> &AScreens,
                       int AGap) {
  QList<QRect> cells;
  const int count = int(AScreens.size());
  if (count == 0) return cells;
  if (ATiling == vtMain) {
    cells.append(AArea);
    for (int i = 1; i < count; ++i) cells.append(QRect());
    return cells;
  }

  const int gap = std::max(0, AGap);
  const auto cellSize = [&](int AColumns, int ARows) {
    return QSize(std::max(0, (AArea.width() - (AColumns - 1) * gap) / AColumns),
                 std::max(0, (AArea.height() - (ARows - 1) * gap) / ARows));
  };
  int bestColumns = 1;
  qint64 bestArea = -1;
  for (int columns = 1; columns <= count; ++columns) {
    const int rows = (count + columns - 1) / columns;
    // A grid with an empty row or column is never better than the smaller one.
    if ((rows - 1) * columns >= count) continue;
    const QSize cell = cellSize(columns, rows);
    qint64 area = 0;
    for (const QSize &screen : AScreens) area += FittedArea(screen, cell);
    if (area >= bestArea) {
      bestArea = area;
      bestColumns = columns;
    }
  }

  const int columns = bestColumns;
  const int rows = (count + columns - 1) / columns;
  const QSize cell = cellSize(columns, rows);
  const int gridHeight = rows * cell.height() + (rows - 1) * gap;
  const int top = AArea.top() + (AArea.height() - gridHeight) / 2;
  for (int row = 0; row < rows; ++row) {
    const int inRow = std::min(columns, count - row * columns);
    const int rowWidth = inRow * cell.width() + (inRow - 1) * gap;
    const int left = AArea.left() + (AArea.width() - rowWidth) / 2;
    for (int column = 0; column < inRow; ++column)
      cells.append(QRect(left + column * (cell.width() + gap), top + row * (cell.height() + gap),
                         cell.width(), cell.height()));
  }
  return cells;
}
