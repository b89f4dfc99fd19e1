#include "text/screen_signature.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

TScreenSignature TScreenSignature::Of(const QImage &AGrey) {
  TScreenSignature s;
  if (AGrey.isNull()) return s;
  const QImage grey =
      AGrey.format() == QImage::Format_Grayscale8 ? AGrey : AGrey.convertToFormat(QImage::Format_Grayscale8);
  const int w = grey.width(), h = grey.height();
  for (int r = 0; r < kRows; ++r) {
    const int y0 = r * h / kRows, y1 = std::max(y0 + 1, (r + 1) * h / kRows);
    for (int c = 0; c < kCols; ++c) {
      const int x0 = c * w / kCols, x1 = std::max(x0 + 1, (c + 1) * w / kCols);
      unsigned sum = 0, n = 0;
      for (int y = y0; y < std::min(y1, h); ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = x0; x < std::min(x1, w); ++x) sum += line[x];
        n += unsigned(std::max(0, std::min(x1, w) - x0));
      }
      s.FCells[size_t(r * kCols + c)] = uint8_t(n ? (sum + n / 2) / n : 0);
    }
  }
  return s;
}

double TScreenSignature::ChangedShare(const TScreenSignature &AOther) const {
  int changed = 0;
  for (size_t i = 0; i < FCells.size(); ++i)
    changed += std::abs(int(FCells[i]) - int(AOther.FCells[i])) > kCellThreshold;
  return double(changed) / double(FCells.size());
}

double TScreenSignature::MeanDifference(const TScreenSignature &AOther) const {
  long sum = 0;
  for (size_t i = 0; i < FCells.size(); ++i) sum += std::abs(int(FCells[i]) - int(AOther.FCells[i]));
  return double(sum) / double(FCells.size());
}

double TScreenSignature::MeanDifferenceAfterBestShift(const TScreenSignature &AOther,
                                                      int AMaxRows, int *ABestShift) const {
  // Only the band of rows that changed takes part: a document scrolls inside a window whose
  // title, toolbars and slide template stay where they are.
  int first = 0, last = 0;
  if (ABestShift) *ABestShift = 0;
  if (!ChangedRows(AOther, first, last)) return 0;
  auto bandDifference = [&](int AShift) {
    long sum = 0;
    int rows = 0;
    for (int r = first; r <= last; ++r) {
      if (r + AShift < 0 || r + AShift >= kRows) continue;
      for (int c = 0; c < kCols; ++c) sum += std::abs(int(Cell(c, r)) - int(AOther.Cell(c, r + AShift)));
      ++rows;
    }
    // At least half the band must overlap, or a large shift would win by comparing a few rows
    // of plain background.
    return rows * 2 >= last - first + 1 ? double(sum) / double(rows * kCols) : -1.0;
  };
  const double plain = bandDifference(0);
  double best = plain;
  for (int shift = -AMaxRows; shift <= AMaxRows; ++shift) {
    const double d = bandDifference(shift);
    if (shift != 0 && d >= 0 && d < best) {
      best = d;
      if (ABestShift) *ABestShift = shift;
    }
  }
  return best;
}

bool TScreenSignature::ChangedRows(const TScreenSignature &AOther, int &AFirst, int &ALast) const {
  AFirst = kRows;
  ALast = -1;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c)
      if (std::abs(int(Cell(c, r)) - int(AOther.Cell(c, r))) > kCellThreshold) {
        AFirst = std::min(AFirst, r);
        ALast = std::max(ALast, r);
      }
  return ALast >= 0;
}

double TScreenSignature::ChangedBandDifference(const TScreenSignature &AOther) const {
  int first = 0, last = 0;
  if (!ChangedRows(AOther, first, last)) return 0;
  long sum = 0;
  for (int r = first; r <= last; ++r)
    for (int c = 0; c < kCols; ++c) sum += std::abs(int(Cell(c, r)) - int(AOther.Cell(c, r)));
  return double(sum) / double((last - first + 1) * kCols);
}

bool TSmallScreen::Assign(const QImage &AGreySmall, const QRect &APlace, QSize AScreenSize) {
  if (AGreySmall.isNull() || AScreenSize.isEmpty()) return false;
  if (AScreenSize != FScreenSize || FPicture.isNull()) {
    FScreenSize = AScreenSize;
    FPicture = QImage((AScreenSize.width() + kDenom - 1) / kDenom,
                      (AScreenSize.height() + kDenom - 1) / kDenom, QImage::Format_Grayscale8);
    FPicture.fill(0);
  }
  const QRect place(APlace.left() / kDenom, APlace.top() / kDenom,
                    (APlace.width() + kDenom - 1) / kDenom, (APlace.height() + kDenom - 1) / kDenom);
  QPainter p(&FPicture);
  if (AGreySmall.size() == place.size())
    p.drawImage(place.topLeft(), AGreySmall);
  else
    p.drawImage(place, AGreySmall);  // an image that does not fit its place is stretched into it
  return true;
}
