#pragma once
// A cheap look at a shared screen, enough to tell whether it changed and how: the screen kept
// in grey at 1/8 of its size (tiles are decoded at 1/8 straight into it), and from that a
// signature of 64 x 36 cells, each the mean grey of its part of the screen.

#include <QImage>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>

class TScreenSignature {
 public:
  static constexpr int kCols = 64;
  static constexpr int kRows = 36;
  // A cell counts as changed when its mean grey moved by more than this (of 255): re-encoding
  // moves means by a few levels, a glyph appearing or leaving by far more.
  static constexpr int kCellThreshold = 6;

  TScreenSignature() { FCells.fill(0); }
  // The signature of a grey picture (any size; Format_Grayscale8).
  static TScreenSignature Of(const QImage &AGrey);

  // Share of cells (0..1) whose mean differs by more than kCellThreshold.
  double ChangedShare(const TScreenSignature &AOther) const;
  // Mean absolute cell difference.
  double MeanDifference(const TScreenSignature &AOther) const;
  // Over the band of rows that differ: the vertical shift (in rows, within +-AMaxRows) that best
  // lines this signature up with AOther (this = AOther moved up by the shift, as a scroll down
  // does), and the mean difference of the band after it. A scroll shows as a small difference
  // after a shift where the plain difference of the band (ChangedBandDifference) is large.
  double MeanDifferenceAfterBestShift(const TScreenSignature &AOther, int AMaxRows,
                                      int *ABestShift = nullptr) const;

  double ChangedBandDifference(const TScreenSignature &AOther) const;
  // The first and last rows with a changed cell; false when none changed.
  bool ChangedRows(const TScreenSignature &AOther, int &AFirst, int &ALast) const;

  uint8_t Cell(int ACol, int ARow) const { return FCells[size_t(ARow * kCols + ACol)]; }
  bool operator==(const TScreenSignature &) const = default;

 private:
  std::array<uint8_t, kCols * kRows> FCells;
};

// One participant's screen in small grey, composed from full images and tiles as they come.
class TSmallScreen {
 public:
  static constexpr int kDenom = 8;
  // Draws a decoded 1/8 grey image at the place (in full-size screen pixels) of a screen of
  // AScreenSize; a new screen size starts the picture afresh. False for a null image.
  bool Assign(const QImage &AGreySmall, const QRect &APlace, QSize AScreenSize);
  const QImage &Picture() const { return FPicture; }
  QSize ScreenSize() const { return FScreenSize; }
  bool IsEmpty() const { return FPicture.isNull(); }

 private:
  QImage FPicture;
  QSize FScreenSize;
};
