// A view's paint thread decodes screen records itself and hands the window thread a picture to
// place; the composed screen must come out exactly as when the frame decodes the bytes itself.
#include "recording/screen_frame.h"

#include "view_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using viewtest::Halves;
using viewtest::Jpeg;
using viewtest::Solid;

// The application exists first, so that the decoding thread is not the first to touch Qt.
using ScreenDecode = viewtest::ViewTest;

std::unique_ptr<TScreenItem> Item(const QString &AKind, QRect APlace, QSize AScreen) {
  return TScreenItem::MakeScreenItem(AKind, APlace.left(), APlace.top(), APlace.width(),
                                     APlace.height(), AScreen.width(), AScreen.height(), 0, 0,
                                     "ann");
}

TEST_F(ScreenDecode, DecodedElsewhereComposesTheSameScreen) {
  struct {
    const char *Name;
    std::unique_ptr<TScreenItem> Item;
    QByteArray Bytes;
    bool Assigned;
  } steps[] = {
      {"full", Item("S", {0, 0, 320, 240}, {320, 240}), Jpeg(Halves(320, 240, Qt::red, Qt::blue)),
       true},
      {"tile", Item("s", {40, 30, 64, 48}, {320, 240}), Jpeg(Solid(64, 48, Qt::green)), true},
      {"stretched tile", Item("s", {100, 100, 120, 60}, {320, 240}),
       Jpeg(Halves(60, 30, Qt::yellow, Qt::cyan)), true},
      {"stretched full", Item("S", {0, 0, 320, 240}, {320, 240}),
       Jpeg(Halves(160, 120, Qt::magenta, Qt::white)), true},
      {"tile off the edge", Item("s", {300, 220, 64, 48}, {320, 240}),
       Jpeg(Solid(64, 48, Qt::darkRed)), true},
      {"not a JPEG", Item("s", {0, 0, 64, 48}, {320, 240}), QByteArray("no image"), false},
      {"huge place", Item("s", {0, 0, 60000, 60000}, {320, 240}), Jpeg(Solid(8, 8, Qt::red)),
       false},
      {"mobile", Item("#", {-1, -1, -1, -1}, {-1, -1}), Jpeg(Solid(90, 160, Qt::darkGreen)), true},
  };
  TScreenFrame direct, handedOver;
  for (auto &step : steps) {
    SCOPED_TRACE(step.Name);
    // Decoded on another thread, as the paint thread does.
    std::unique_ptr<QImage> image;
    std::thread([&] { image = TScreenFrame::DecodeScreen(step.Item.get(), step.Bytes); }).join();
    EXPECT_EQ(direct.AssignScreen(step.Item.get(), step.Bytes, true), step.Assigned);
    EXPECT_EQ(handedOver.AssignScreen(step.Item.get(), std::move(image)), step.Assigned);
    EXPECT_EQ(handedOver.Screen(), direct.Screen());
    EXPECT_EQ(handedOver.ScreenWidth(), direct.ScreenWidth());
    EXPECT_EQ(handedOver.ScreenHeight(), direct.ScreenHeight());
    EXPECT_EQ(handedOver.IsFull(), direct.IsFull());
    EXPECT_EQ(handedOver.IsMobile(), direct.IsMobile());
    EXPECT_EQ(
        QRect(handedOver.FrameLeft(), handedOver.FrameTop(), handedOver.FrameWidth(),
              handedOver.FrameHeight()),
        QRect(direct.FrameLeft(), direct.FrameTop(), direct.FrameWidth(), direct.FrameHeight()));
  }
  EXPECT_FALSE(handedOver.AssignScreen(nullptr, std::unique_ptr<QImage>()));
  EXPECT_EQ(TScreenFrame::DecodeScreen(nullptr, Jpeg(Solid(8, 8, Qt::red))), nullptr);
}

TEST_F(ScreenDecode, FullScreenFromElsewhereKeepsSizesAndPlace) {
  TScreenFrame frame;
  auto item = Item("S", {0, 0, 64, 48}, {64, 48});
  ASSERT_TRUE(frame.AssignScreen(item.get(), Jpeg(Solid(64, 48, Qt::red)), true));
  frame.SetScreen(Solid(64, 48, Qt::blue));
  EXPECT_EQ(frame.Screen().pixel(10, 10), QColor(Qt::blue).rgb());
  EXPECT_EQ(frame.ScreenWidth(), 64);
  EXPECT_EQ(frame.FrameWidth(), 64);
  EXPECT_TRUE(frame.ReadScreen());
  // A tile lands on the picture set from elsewhere.
  auto tile = Item("s", {0, 0, 8, 8}, {64, 48});
  ASSERT_TRUE(frame.AssignScreen(tile.get(), Jpeg(Solid(8, 8, Qt::green)), true));
  EXPECT_TRUE(viewtest::Near(frame.Screen().pixel(40, 40), Qt::blue, 0));
  EXPECT_TRUE(viewtest::Near(frame.Screen().pixel(4, 4), Qt::green));
}

}  // namespace
