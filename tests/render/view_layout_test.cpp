// The shared drawing of screens: fitting a screen into a rectangle, tiling several views, and
// painting a composed screen with its cursor.
#include "render/view_layout.h"
#include "render/screen_painter.h"

#include "view_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using viewtest::FullRecord;
using viewtest::Halves;
using viewtest::Near;
using viewtest::Solid;

const QColor kRed(220, 30, 30);
const QColor kBlue(30, 40, 220);
const QColor kGreen(30, 200, 60);

TEST(ViewLayout, FitScreenFollowsTheViewsFitRules) {
  struct {
    QSize Screen, Area;
    QRect Rect;
    double Ratio;
  } cases[] = {
      // Landscape and portrait screens in a landscape area: the view's worked examples.
      {{1920, 1080}, {960, 600}, {0, 30, 960, 540}, 0.5},
      {{1080, 1920}, {960, 600}, {311, 0, 337, 600}, 337.0 / 1080.0},
      // A screen of the area's size is copied one to one.
      {{960, 600}, {960, 600}, {0, 0, 960, 600}, 1.0},
      // Within the snap the ratio is exactly 1.0 (one pixel short of 100000 wide).
      {{100000, 10}, {99999, 10}, {0, 0, 99999, 9}, 1.0},
      // No screen yet: the whole area.
      {{0, 0}, {640, 360}, {0, 0, 640, 360}, 1.0},
      // A screen wider than the area's aspect fills its width, the odd pixel of the bars below.
      {{1280, 720}, {1000, 1001}, {0, 219, 1000, 562}, 1000.0 / 1280.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(QStringLiteral("%1x%2 in %3x%4")
                     .arg(c.Screen.width())
                     .arg(c.Screen.height())
                     .arg(c.Area.width())
                     .arg(c.Area.height())
                     .toStdString());
    const TScreenFit fit = FitScreen(c.Screen, c.Area);
    EXPECT_EQ(fit.Rect, c.Rect);
    EXPECT_DOUBLE_EQ(fit.Ratio, c.Ratio);
  }
}

// Cells never overlap, stay inside the area and keep the gap between them.
void ExpectApart(const QList<QRect> &ACells, const QRect &AArea, int AGap) {
  for (qsizetype i = 0; i < ACells.size(); ++i) {
    EXPECT_TRUE(AArea.contains(ACells[i])) << i;
    for (qsizetype j = i + 1; j < ACells.size(); ++j)
      EXPECT_FALSE(ACells[i].adjusted(0, 0, AGap, AGap).intersects(ACells[j])) << i << "," << j;
  }
}

TEST(ViewLayout, GridPicksTheTilingThatShowsTheScreensLargest) {
  const QRect area(0, 0, 1920, 1080);
  const QSize wide(1280, 720), tall(720, 1280);
  struct {
    QList<QSize> Screens;
    QList<QRect> Cells;
  } cases[] = {
      {{wide}, {area}},
      // Two wide screens in a wide picture: side by side and stacked show them equally large;
      // side by side wins.
      {{wide, wide}, {{0, 0, 958, 1080}, {962, 0, 958, 1080}}},
      // Three: two above, the third centred below.
      {{wide, wide, wide}, {{0, 0, 958, 538}, {962, 0, 958, 538}, {481, 542, 958, 538}}},
      {{wide, wide, wide, wide},
       {{0, 0, 958, 538}, {962, 0, 958, 538}, {0, 542, 958, 538}, {962, 542, 958, 538}}},
      // Phones stand side by side in a row.
      {{tall, tall, tall}, {{0, 0, 637, 1080}, {641, 0, 637, 1080}, {1282, 0, 637, 1080}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Screens.size());
    const QList<QRect> cells = TileViews(vtGrid, area, c.Screens, 4);
    EXPECT_EQ(cells, c.Cells);
    ExpectApart(cells, area, 4);
  }
}

TEST(ViewLayout, GridOfManyViewsStaysInsideAnOffsetArea) {
  const QRect area(10, 20, 1280, 720);
  for (int count = 1; count <= 16; ++count) {
    SCOPED_TRACE(count);
    const QList<QSize> screens(count, QSize(1024, 768));
    const QList<QRect> cells = TileViews(vtGrid, area, screens, 2);
    ASSERT_EQ(cells.size(), count);
    ExpectApart(cells, area, 2);
    // Every cell the same size, and no grid with a wholly empty row.
    for (const QRect &cell : cells) EXPECT_EQ(cell.size(), cells.front().size());
  }
}

TEST(ViewLayout, MainGivesTheFirstViewTheWholeArea) {
  const QRect area(0, 0, 1280, 720);
  const QList<QRect> cells = TileViews(vtMain, area, {QSize(800, 600), QSize(800, 600)}, 4);
  EXPECT_EQ(cells, (QList<QRect>{area, QRect()}));
  EXPECT_TRUE(TileViews(vtGrid, area, {}, 4).isEmpty());
}

class ScreenPainterTest : public viewtest::ViewTest {};

// A frame that has composed AImage as its whole screen.
void Compose(TScreenFrame &AFrame, const QImage &AImage) {
  auto record = FullRecord(AImage);
  ASSERT_TRUE(AFrame.AssignScreen(record.get(), record->Stream(), true));
}

TEST_F(ScreenPainterTest, PaintsTheScreenFittedWithBlackBarsAndTheCursorOnTop) {
  TScreenFrame frame;
  Compose(frame, Halves(400, 200, kRed, kBlue));
  TScreenPainter painter;
  const auto paint = [&] {
    QImage canvas = Solid(300, 300, kGreen);
    QPainter p(&canvas);
    painter.PaintFitted(p, QRect(50, 50, 200, 200), frame);
    return canvas;
  };
  const QImage plain = paint();
  // 400 x 200 at half size: 200 x 100, centred at (50, 100).
  EXPECT_TRUE(Near(plain.pixel(52, 102), kRed));
  EXPECT_TRUE(Near(plain.pixel(247, 197), kBlue));
  EXPECT_TRUE(Near(plain.pixel(150, 60), Qt::black, 0));   // bar above
  EXPECT_TRUE(Near(plain.pixel(150, 240), Qt::black, 0));  // bar below
  EXPECT_TRUE(Near(plain.pixel(20, 20), kGreen, 0));       // outside the cell: untouched

  auto mouse = viewtest::CursorRecord(200, 100, 0);
  ASSERT_TRUE(frame.AssignControl(mouse.get()));
  const QImage withCursor = paint();
  // The cursor, scaled like the screen, covers its rectangle with the tip on the mouse:
  // (200, 100) on the screen is (150, 150) on the canvas.
  const QRect cursor = painter.Cursor().CursorRect(200, 100, 0, 0.5, 0.5).translated(50, 100);
  EXPECT_TRUE(cursor.contains(150, 150));
  QRect changed;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x)
      if (plain.pixel(x, y) != withCursor.pixel(x, y)) changed |= QRect(x, y, 1, 1);
  EXPECT_FALSE(changed.isEmpty());
  EXPECT_TRUE(cursor.contains(changed));
}

TEST_F(ScreenPainterTest, CursorAtTheScreensEdgeStaysInsideItsView) {
  TScreenFrame frame;
  Compose(frame, Solid(200, 100, kRed));
  auto mouse = viewtest::CursorRecord(199, 99, 0);  // the arrow points into the bottom right
  ASSERT_TRUE(frame.AssignControl(mouse.get()));
  TScreenPainter painter;
  QImage canvas = Solid(400, 200, kGreen);
  {
    QPainter p(&canvas);
    painter.Paint(p, QRect(0, 0, 200, 100), frame, 1.0, 1.0);
  }
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x)
      if (x >= 200 || y >= 100) {
        ASSERT_TRUE(Near(canvas.pixel(x, y), kGreen, 0)) << x << "," << y;
      }
}

TEST_F(ScreenPainterTest, ScaledScreenFollowsEveryChangeOfTheComposedScreen) {
  TScreenFrame frame;
  Compose(frame, Solid(400, 200, kRed));
  TScreenPainter painter;
  const auto paint = [&] {
    QImage canvas = Solid(200, 100, kGreen);
    QPainter p(&canvas);
    painter.Paint(p, canvas.rect(), frame, 0.5, 0.5);
    return canvas;
  };
  EXPECT_TRUE(Near(paint().pixel(150, 50), kRed));
  // A tile over the right half: drawn into the same picture, which the painter has scaled before.
  auto tile = TScreenItem::MakeScreenItem("s", 200, 0, 200, 200, 400, 200, 0, 0, "ann");
  tile->Stream() = viewtest::Jpeg(Solid(200, 200, kBlue));
  ASSERT_TRUE(frame.AssignScreen(tile.get(), tile->Stream(), true));
  const QImage after = paint();
  EXPECT_TRUE(Near(after.pixel(150, 50), kBlue));
  EXPECT_TRUE(Near(after.pixel(50, 50), kRed));
  // A whole new picture of the same size.
  Compose(frame, Solid(400, 200, kGreen.darker()));
  EXPECT_TRUE(Near(paint().pixel(50, 50), kGreen.darker()));
}

TEST_F(ScreenPainterTest, PaintingOnlyTheChangesKeepsTheCanvasAsAWholePaintWould) {
  TScreenFrame frame;
  Compose(frame, Solid(400, 200, kRed));
  auto mouse = viewtest::CursorRecord(100, 100, 0);
  ASSERT_TRUE(frame.AssignControl(mouse.get()));
  TScreenPainter painter;
  const QRect cell(0, 0, 200, 100);
  QImage canvas = Solid(200, 100, kGreen);
  {
    QPainter p(&canvas);
    painter.PaintFitted(p, cell, frame);
  }
  // What a painter of its own paints whole, as the reference.
  const auto whole = [&] {
    TScreenPainter fresh;
    QImage reference = Solid(200, 100, kGreen);
    QPainter p(&reference);
    fresh.PaintFitted(p, cell, frame);
    return reference;
  };
  const auto tile = [&](QColor AColor, int ALeft, bool AReport) {
    auto item = TScreenItem::MakeScreenItem("s", ALeft, 0, 100, 100, 400, 200, 0, 0, "ann");
    item->Stream() = viewtest::Jpeg(Solid(100, 100, AColor));
    ASSERT_TRUE(frame.AssignScreen(item.get(), item->Stream(), true));
    if (AReport) painter.Invalidate(QRect(ALeft, 0, 100, 100));
  };
  struct {
    const char *What;
    std::function<void()> Change;
  } steps[] = {
      {"a reported tile", [&] { tile(kBlue, 0, true); }},
      {"a tile nobody reported", [&] { tile(kGreen.darker(), 300, false); }},
      {"the cursor moved",
       [&] {
         auto moved = viewtest::CursorRecord(300, 150, 4);
         frame.AssignControl(moved.get());
       }},
      {"a tile under the cursor", [&] { tile(kBlue.lighter(), 250, true); }},
      {"nothing", [] {}},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.What);
    step.Change();
    {
      QPainter p(&canvas);
      painter.PaintChanges(p, cell, frame);
    }
    const QImage reference = whole();
    int off = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        if (!Near(canvas.pixel(x, y), QColor(reference.pixel(x, y)), 16)) ++off;
    EXPECT_EQ(off, 0);
  }
}

TEST_F(ScreenPainterTest, FrameWithoutAPictureLeavesTheCellBlack) {
  TScreenFrame frame;
  TScreenPainter painter;
  QImage canvas = Solid(100, 100, kGreen);
  {
    QPainter p(&canvas);
    painter.PaintFitted(p, QRect(10, 10, 50, 50), frame);
  }
  EXPECT_TRUE(Near(canvas.pixel(30, 30), Qt::black, 0));
  EXPECT_TRUE(Near(canvas.pixel(5, 5), kGreen, 0));
}

}  // namespace
