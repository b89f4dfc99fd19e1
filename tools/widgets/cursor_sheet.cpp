#include "cursor_sheet.h"

#include <QPainter>

namespace {

constexpr int kCell = 40;
constexpr int kLabel = 14;
constexpr int kBand = 34;   // a row at 100 %
constexpr int kSmall = 22;  // a row at 50 %

}  // namespace

TCursorSheet::TCursorSheet(QWidget *AParent) : QWidget(AParent) {
  setFixedSize(8 + TCVCursor::kCursorCount * kCell, kLabel + 3 * kBand + 2 * kSmall);
}

void TCursorSheet::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QColor light(0xF0, 0xF0, 0xF0), dark(13, 69, 125);
  struct TRow {
    int Height;
    QColor Ground;
    double Ratio;
    bool Hotspot;
  };
  const TRow rows[] = {{kBand, light, 1.0, false},
                       {kSmall, light, 0.5, false},
                       {kBand, dark, 1.0, false},
                       {kSmall, dark, 0.5, false},
                       {kBand, light, 1.0, true}};
  p.setPen(Qt::white);
  for (int i = 0; i < TCVCursor::kCursorCount; ++i)
    p.drawText(QRect(8 + i * kCell, 0, kCell, kLabel), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(i));
  int top = kLabel;
  for (const TRow &row : rows) {
    p.fillRect(QRect(0, top, width(), row.Height), row.Ground);
    for (int i = 0; i < TCVCursor::kCursorCount; ++i) {
      // Mouse positions in "remote" pixels, so that the scaled picture lands in its cell.
      const int x = int((8 + i * kCell + 3) / row.Ratio + FCursor.Hotspot(i).X);
      const int y = int((top + 3) / row.Ratio + FCursor.Hotspot(i).Y);
      FCursor.DrawCursor(p, x, y, i, row.Ratio, row.Ratio);
      if (row.Hotspot) p.fillRect(QRect(int(x * row.Ratio), int(y * row.Ratio), 1, 1), Qt::red);
    }
    top += row.Height;
  }
}
