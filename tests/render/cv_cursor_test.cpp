#include "render/cv_cursor.h"

#include "view_test_support.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

using viewtest::ViewTest;

const QColor kGround(40, 160, 90);

QImage Canvas(int AWidth = 300, int AHeight = 300) {
  QImage canvas(AWidth, AHeight, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(kGround);
  return canvas;
}

// The canvas with the picture of kind AIndex blended into ARect, as a reference.
QImage Expected(const TCVCursor &ACursor, int AIndex, const QRect &ARect, int AWidth = 300,
                int AHeight = 300) {
  QImage canvas = Canvas(AWidth, AHeight);
  QPainter p(&canvas);
  p.drawImage(ARect.topLeft(), ACursor.Cursor(AIndex).scaled(ARect.size()));
  return canvas;
}

// Smallest rectangle holding every pixel that differs between the two images.
QRect Changed(const QImage &ABefore, const QImage &AAfter) {
  QRect r;
  for (int y = 0; y < ABefore.height(); ++y)
    for (int x = 0; x < ABefore.width(); ++x)
      if (ABefore.pixel(x, y) != AAfter.pixel(x, y)) r |= QRect(x, y, 1, 1);
  return r;
}

using CursorTest = ViewTest;

TEST_F(CursorTest, WorkedExamplesPlaceTheHotSpotOnTheMouse) {
  TCVCursor cursor;
  ASSERT_EQ(cursor.RealSize(), 32);
  EXPECT_FLOAT_EQ(cursor.Hotspot(0).X, 1.75f);
  EXPECT_FLOAT_EQ(cursor.Hotspot(0).Y, 3.5f);
  struct {
    double Ratio;
    QRect Rect;
  } cases[] = {{1.0, QRect(98, 196, 28, 28)},
               {0.8, QRect(78, 157, 22, 22)},
               // Never below three quarters of its size, the hot spot still on the mouse.
               {0.5, QRect(48, 97, 21, 21)},
               {0.25, QRect(23, 47, 21, 21)}};
  for (const auto &c : cases) {
    EXPECT_EQ(cursor.CursorRect(100, 200, 0, c.Ratio, c.Ratio), c.Rect) << c.Ratio;
    // Drawn, the picture covers that rectangle and nothing outside it changes.
    QImage canvas = Canvas();
    {
      QPainter p(&canvas);
      cursor.DrawCursor(p, 100, 200, 0, c.Ratio, c.Ratio);
    }
    const QRect changed = Changed(Canvas(), canvas);
    EXPECT_FALSE(changed.isEmpty()) << c.Ratio;
    EXPECT_TRUE(c.Rect.contains(changed)) << c.Ratio;
    QImage reference = Canvas();
    {
      QPainter p(&reference);
      cursor.DrawCursor(p, c.Rect, 0);
    }
    EXPECT_EQ(canvas, reference) << c.Ratio;
  }
  // At full size the picture is blended unscaled.
  EXPECT_EQ(Expected(cursor, 0, QRect(98, 196, 28, 28)), [&] {
    QImage canvas = Canvas();
    QPainter p(&canvas);
    cursor.DrawCursor(p, 100, 200, 0, 1.0, 1.0);
    p.end();
    return canvas;
  }());
}

TEST_F(CursorTest, PositionsNearTheEdgeAreCutTowardZeroAndClipped) {
  TCVCursor cursor;
  // trunc(0 - 1.75) = -1 and trunc(0 - 3.5) = -3 (toward zero, not down).
  EXPECT_EQ(cursor.CursorRect(0, 0, 0, 1.0, 1.0), QRect(-1, -3, 28, 28));
  EXPECT_EQ(cursor.CursorRect(-10, 5, 4, 1.0, 1.0), QRect(-24, -9, 28, 28));
  QImage canvas = Canvas(40, 40);
  {
    QPainter p(&canvas);
    cursor.DrawCursor(p, 0, 0, 0, 1.0, 1.0);
  }
  EXPECT_EQ(canvas, Expected(cursor, 0, QRect(-1, -3, 28, 28), 40, 40));
  EXPECT_NE(canvas, Canvas(40, 40));
}

TEST_F(CursorTest, KindsOutsideTheTableDrawNothing) {
  TCVCursor cursor;
  for (int kind : {-1, 23, 1000}) {
    EXPECT_TRUE(cursor.CursorRect(100, 100, kind, 1.0, 1.0).isNull()) << kind;
    EXPECT_TRUE(cursor.Cursor(kind).isNull()) << kind;
    QImage canvas = Canvas();
    {
      QPainter p(&canvas);
      cursor.DrawCursor(p, 100, 100, kind, 1.0, 1.0);
      cursor.DrawCursor(p, QRect(10, 10, 28, 28), kind);
    }
    EXPECT_EQ(canvas, Canvas()) << kind;
  }
}

// Every kind has artwork, and its hot spot sits on the shape (or, for the busy ring, in the
// middle of the ring): misplaced artwork would point the cursor somewhere else.
TEST_F(CursorTest, HotSpotsSitOnTheArtwork) {
  TCVCursor cursor;
  const auto alphaNear = [](const QImage &AImage, int AX, int AY) {
    int most = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (AImage.rect().contains(AX + dx, AY + dy))
          most = std::max(most, qAlpha(AImage.pixel(AX + dx, AY + dy)));
    return most;
  };
  for (int kind = 0; kind < TCVCursor::kCursorCount; ++kind) {
    const QImage picture = cursor.Cursor(kind);
    ASSERT_EQ(picture.size(), QSize(28, 28)) << kind;
    const int x = int(std::ceil(cursor.Hotspot(kind).X)),
              y = int(std::ceil(cursor.Hotspot(kind).Y));
    const bool ring = kind == 11 || kind == 17;
    if (ring) {
      EXPECT_EQ(qAlpha(picture.pixel(x, y)), 0) << kind;
      EXPECT_GT(alphaNear(picture, x + 9, y), 128) << kind;
    } else {
      EXPECT_GT(alphaNear(picture, x, y), 128) << kind;
    }
  }
  // Kinds that share a shape share a picture.
  EXPECT_EQ(cursor.Cursor(0), cursor.Cursor(2));
  EXPECT_EQ(cursor.Cursor(7), cursor.Cursor(15));
  EXPECT_NE(cursor.Cursor(7), cursor.Cursor(9));
}

TEST_F(CursorTest, RingsAreBlendedWithTheirAlpha) {
  TCVCursor cursor;
  for (int kind : {11, 17, 19}) {
    const QImage picture = cursor.Cursor(kind);
    int partial = 0;
    for (int y = 0; y < 28; ++y)
      for (int x = 0; x < 28; ++x) partial += qAlpha(picture.pixel(x, y)) % 255 != 0;
    EXPECT_GT(partial, 20) << kind;
    QImage canvas = Canvas(28, 28);
    {
      QPainter p(&canvas);
      cursor.DrawCursor(p, QRect(0, 0, 28, 28), kind);
    }
    // The ground shows through the ring's hole and mixes into its soft edge.
    if (kind != 19) {
      EXPECT_EQ(canvas.pixel(14, 14), QColor(kGround).rgb()) << kind;
    }
    int mixed = 0;
    for (int y = 0; y < 28; ++y)
      for (int x = 0; x < 28; ++x) {
        const QRgb px = canvas.pixel(x, y);
        mixed += px != QColor(kGround).rgb() && qAlpha(picture.pixel(x, y)) < 255 &&
                 qAlpha(picture.pixel(x, y)) > 0;
      }
    EXPECT_GT(mixed, 10) << kind;
  }
}

// At half size the line art stays black and opaque instead of fading to grey.
TEST_F(CursorTest, LineArtStaysSolidAtHalfSize) {
  TCVCursor cursor;
  for (int kind : {3, 4, 7, 9}) {
    QImage canvas(14, 14, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
      QPainter p(&canvas);
      cursor.DrawCursor(p, QRect(0, 0, 14, 14), kind);
    }
    int black = 0;
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 14; ++x) black += qGray(canvas.pixel(x, y)) < 40;
    EXPECT_GE(black, 8) << kind;
  }
}

TEST_F(CursorTest, DesktopCursorSizeComesFromTheEnvironment) {
  const QByteArray old = qgetenv("XCURSOR_SIZE");
  struct {
    const char *Value;
    int Size;
  } cases[] = {{"48", 48}, {"24", 24}, {"", 32}, {"large", 32}, {"0", 32}, {"100000", 32}};
  for (const auto &c : cases) {
    qputenv("XCURSOR_SIZE", c.Value);
    TCVCursor cursor;
    EXPECT_EQ(cursor.RealSize(), c.Size) << c.Value;
    EXPECT_FLOAT_EQ(cursor.CursorRatio(), 28.0f / float(c.Size)) << c.Value;
    // Whatever the desktop's size, the hot spot stays on the picture's tip.
    EXPECT_EQ(cursor.CursorRect(100, 200, 0, 1.0, 1.0), QRect(98, 196, 28, 28)) << c.Value;
  }
  if (old.isNull())
    qunsetenv("XCURSOR_SIZE");
  else
    qputenv("XCURSOR_SIZE", old);
}

}  // namespace
