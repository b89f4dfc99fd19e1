#include "recording/screen_frame.h"
#include "jpegenc/jpeg_encode.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

const QColor kRed(220, 30, 30), kBlue(30, 40, 220), kGreen(40, 200, 60), kYellow(230, 220, 40);

QByteArray Jpeg(const QImage &AImage) {
  TJpegEncodeOptions o;
  o.Quality = 98;
  o.Subsampling = TJpegSubsampling::js444;
  return EncodeJpeg(AImage, o);
}

QByteArray Solid(int AWidth, int AHeight, const QColor &AColour) {
  QImage img(AWidth, AHeight, QImage::Format_RGB32);
  img.fill(AColour);
  return Jpeg(img);
}

bool Near(const QImage &AImage, int AX, int AY, const QColor &AWant, int ATolerance = 10) {
  if (!QRect(QPoint(0, 0), AImage.size()).contains(AX, AY)) return false;
  const QRgb got = AImage.pixel(AX, AY);
  return std::abs(qRed(got) - AWant.red()) <= ATolerance &&
         std::abs(qGreen(got) - AWant.green()) <= ATolerance &&
         std::abs(qBlue(got) - AWant.blue()) <= ATolerance;
}

std::unique_ptr<TScreenItem> Full(int AWidth, int AHeight) {
  return TScreenItem::MakeScreenItem("S", 0, 0, AWidth, AHeight, AWidth, AHeight, 0, 0, "ann");
}

std::unique_ptr<TScreenItem> Tile(int ALeft, int ATop, int AWidth, int AHeight, int AScreenWidth,
                                  int AScreenHeight) {
  return TScreenItem::MakeScreenItem("S", ALeft, ATop, AWidth, AHeight, AScreenWidth, AScreenHeight,
                                     0, 0, "ann");
}

std::unique_ptr<TScreenItem> Mobile() {
  return TScreenItem::MakeScreenItem("#", 0, 0, -1, -1, -1, -1, 0, 0, "ann");
}

// A frame that counts its size-change notifications and checks the flag is up while they run.
struct TCountingFrame {
  TScreenFrame Frame;
  int Changes = 0;
  TCountingFrame() {
    Frame.OnScreenChange = [this](TScreenFrame *ASender) {
      EXPECT_EQ(ASender, &Frame);
      EXPECT_TRUE(ASender->ScreenChanged());
      ++Changes;
    };
  }
};

TEST(ScreenFrame, TileChangesOnlyItsRectangle) {
  TCountingFrame f;
  ASSERT_TRUE(f.Frame.AssignScreen(Full(1024, 768).get(), Solid(1024, 768, kBlue), true));
  EXPECT_EQ(f.Changes, 1);  // from no screen to 1024 x 768
  EXPECT_TRUE(f.Frame.IsFull());

  ASSERT_TRUE(
      f.Frame.AssignScreen(Tile(100, 50, 200, 100, 1024, 768).get(), Solid(200, 100, kRed), true));
  EXPECT_EQ(f.Changes, 1);
  EXPECT_FALSE(f.Frame.ScreenChanged());
  EXPECT_FALSE(f.Frame.IsFull());
  const QImage &s = f.Frame.Screen();
  EXPECT_EQ(s.size(), QSize(1024, 768));
  EXPECT_EQ(s.format(), QImage::Format_RGB32);
  EXPECT_EQ(
      QRect(f.Frame.FrameLeft(), f.Frame.FrameTop(), f.Frame.FrameWidth(), f.Frame.FrameHeight()),
      QRect(100, 50, 200, 100));
  for (QPoint p : {QPoint(100, 50), QPoint(299, 149), QPoint(200, 100)})
    EXPECT_TRUE(Near(s, p.x(), p.y(), kRed)) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(99, 50), QPoint(300, 50), QPoint(100, 49), QPoint(299, 150), QPoint(0, 0),
                   QPoint(1023, 767)})
    EXPECT_TRUE(Near(s, p.x(), p.y(), kBlue)) << p.x() << "," << p.y();
}

TEST(ScreenFrame, LargerFullImageResizesAndReplacesOnce) {
  TCountingFrame f;
  ASSERT_TRUE(f.Frame.AssignScreen(Full(1024, 768).get(), Solid(1024, 768, kBlue), true));
  ASSERT_TRUE(f.Frame.AssignScreen(Full(1024, 768).get(), Solid(1024, 768, kGreen), true));
  EXPECT_EQ(f.Changes, 1);
  ASSERT_TRUE(f.Frame.AssignScreen(Full(1280, 1024).get(), Solid(1280, 1024, kYellow), true));
  EXPECT_EQ(f.Changes, 2);
  EXPECT_FALSE(f.Frame.ScreenChanged());
  EXPECT_EQ(f.Frame.ScreenWidth(), 1280);
  EXPECT_EQ(f.Frame.ScreenHeight(), 1024);
  EXPECT_EQ(f.Frame.Screen().size(), QSize(1280, 1024));
  EXPECT_TRUE(Near(f.Frame.Screen(), 10, 10, kYellow));
  EXPECT_TRUE(Near(f.Frame.Screen(), 1279, 1023, kYellow));
}

TEST(ScreenFrame, MobileImageSetsTheScreenSize) {
  TCountingFrame f;
  ASSERT_TRUE(f.Frame.AssignScreen(Full(1024, 768).get(), Solid(1024, 768, kBlue), true));
  ASSERT_TRUE(f.Frame.AssignScreen(Mobile().get(), Solid(720, 1280, kGreen), true));
  EXPECT_EQ(f.Changes, 2);
  EXPECT_TRUE(f.Frame.IsMobile());
  EXPECT_TRUE(f.Frame.IsFull());
  EXPECT_EQ(f.Frame.ScreenWidth(), 720);
  EXPECT_EQ(f.Frame.ScreenHeight(), 1280);
  EXPECT_EQ(
      QRect(f.Frame.FrameLeft(), f.Frame.FrameTop(), f.Frame.FrameWidth(), f.Frame.FrameHeight()),
      QRect(0, 0, 720, 1280));
  EXPECT_EQ(f.Frame.Screen().size(), QSize(720, 1280));
  EXPECT_TRUE(Near(f.Frame.Screen(), 719, 1279, kGreen));
}

TEST(ScreenFrame, OtherSizesAreStretchedIntoThePlace) {
  TScreenFrame f;
  ASSERT_TRUE(f.AssignScreen(Full(400, 300).get(), Solid(400, 300, kBlue), true));
  // 100 x 100 for a 200 x 200 place.
  ASSERT_TRUE(f.AssignScreen(Tile(50, 40, 200, 200, 400, 300).get(), Solid(100, 100, kRed), true));
  const QImage &s = f.Screen();
  for (QPoint p : {QPoint(50, 40), QPoint(249, 239), QPoint(150, 140)})
    EXPECT_TRUE(Near(s, p.x(), p.y(), kRed)) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(49, 40), QPoint(250, 140), QPoint(150, 240)})
    EXPECT_TRUE(Near(s, p.x(), p.y(), kBlue)) << p.x() << "," << p.y();

  // Shrinking averages: one-pixel black and white columns become grey, not black or white.
  QImage stripes(200, 100, QImage::Format_RGB32);
  for (int x = 0; x < 200; ++x)
    for (int y = 0; y < 100; ++y) stripes.setPixel(x, y, x % 2 ? 0xFFFFFFFF : 0xFF000000);
  TJpegEncodeOptions o;
  o.Quality = 100;
  o.Subsampling = TJpegSubsampling::js444;
  ASSERT_TRUE(f.AssignScreen(Tile(0, 0, 100, 50, 400, 300).get(), EncodeJpeg(stripes, o), true));
  EXPECT_TRUE(Near(s, 50, 25, QColor(128, 128, 128), 30)) << std::hex << s.pixel(50, 25);

  // A stretched full image fills the whole screen.
  ASSERT_TRUE(f.AssignScreen(Full(400, 300).get(), Solid(200, 150, kGreen), true));
  EXPECT_EQ(f.Screen().size(), QSize(400, 300));
  EXPECT_TRUE(Near(f.Screen(), 399, 299, kGreen));
  EXPECT_TRUE(Near(f.Screen(), 0, 0, kGreen));
}

TEST(ScreenFrame, TileSizesTheScreenAndIsClippedToIt) {
  TCountingFrame f;
  // A tile first: the rest of the new screen is black.
  ASSERT_TRUE(f.Frame.AssignScreen(Tile(10, 10, 40, 30, 100, 80).get(), Solid(40, 30, kRed), true));
  EXPECT_EQ(f.Changes, 1);
  EXPECT_TRUE(Near(f.Frame.Screen(), 20, 20, kRed));
  EXPECT_TRUE(Near(f.Frame.Screen(), 5, 5, Qt::black));
  // A tile hanging over the right and bottom edges (and one wholly outside) draws what fits.
  ASSERT_TRUE(
      f.Frame.AssignScreen(Tile(80, 60, 40, 30, 100, 80).get(), Solid(40, 30, kBlue), true));
  ASSERT_TRUE(
      f.Frame.AssignScreen(Tile(-500, 900, 40, 30, 100, 80).get(), Solid(40, 30, kBlue), true));
  EXPECT_TRUE(Near(f.Frame.Screen(), 99, 79, kBlue));
  EXPECT_TRUE(Near(f.Frame.Screen(), 20, 20, kRed));
  // A tile of a smaller screen crops the picture, keeping its top-left part.
  ASSERT_TRUE(f.Frame.AssignScreen(Tile(0, 0, 8, 8, 60, 50).get(), Solid(8, 8, kGreen), true));
  EXPECT_EQ(f.Changes, 2);
  EXPECT_EQ(f.Frame.Screen().size(), QSize(60, 50));
  EXPECT_TRUE(Near(f.Frame.Screen(), 20, 20, kRed));
}

TEST(ScreenFrame, FailuresLeaveThePictureAlone) {
  TCountingFrame f;
  const QByteArray blue = Solid(64, 48, kBlue);
  EXPECT_FALSE(f.Frame.AssignScreen(nullptr, blue, true));
  TScreenItem unavailable;
  EXPECT_FALSE(f.Frame.AssignScreen(&unavailable, blue, true));
  EXPECT_FALSE(f.Frame.ReadScreen());

  ASSERT_TRUE(f.Frame.AssignScreen(Full(64, 48).get(), blue, true));
  const QImage before = f.Frame.Screen();
  struct {
    const char *Name;
    std::unique_ptr<TScreenItem> Item;
    QByteArray Bytes;
  } cases[] = {
      {"empty buffer", Mobile(), QByteArray()},
      {"not a JPEG", Mobile(), QByteArray("definitely not a jpeg")},
      {"truncated", Full(64, 48), blue.left(blue.size() - 2)},
      {"zero screen", Tile(0, 0, 10, 10, 0, 0), Solid(10, 10, kRed)},
      {"negative screen", Tile(0, 0, 10, 10, -1, 48), Solid(10, 10, kRed)},
      {"huge screen", Tile(0, 0, 10, 10, 100000, 100000), Solid(10, 10, kRed)},
      {"huge stretch place", Tile(0, 0, 60000, 60000, 64, 48), Solid(10, 10, kRed)},
      // width x height x 4 beyond 64 bits: the size check itself must not overflow
      {"screen near 2^31", Tile(0, 0, 10, 10, 2147483647, 2147483647), Solid(10, 10, kRed)},
      {"stretch place near 2^31", Tile(0, 0, 2147483647, 2147483647, 64, 48), Solid(10, 10, kRed)},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(f.Frame.AssignScreen(c.Item.get(), c.Bytes, true)) << c.Name;
    EXPECT_EQ(f.Frame.ScreenWidth(), 64) << c.Name;
    EXPECT_EQ(f.Frame.ScreenHeight(), 48) << c.Name;
    EXPECT_EQ(f.Frame.FrameWidth(), 64) << c.Name;
    EXPECT_TRUE(f.Frame.IsFull()) << c.Name;
    EXPECT_EQ(f.Frame.Screen(), before) << c.Name;
    // The item's mobile flag is taken over even when its image is not.
    EXPECT_EQ(f.Frame.IsMobile(), c.Item->IsMobile()) << c.Name;
  }
  EXPECT_EQ(f.Changes, 1);
}

TEST(ScreenFrame, ControlNeedsAnImageFirst) {
  TScreenFrame f;
  auto mouse = TControlItem::MakeControlFrame(10, 20, 3, 1234, "ann");
  EXPECT_FALSE(f.AssignControl(mouse.get()));
  EXPECT_EQ(f.MouseLeft(), -1);
  EXPECT_EQ(f.MouseTop(), -1);
  EXPECT_EQ(f.MouseCursor(), -1);

  ASSERT_TRUE(f.AssignScreen(Full(32, 32).get(), Solid(32, 32, kBlue), true));
  EXPECT_FALSE(f.AssignControl(nullptr));
  EXPECT_TRUE(f.AssignControl(mouse.get()));
  EXPECT_EQ(f.MouseLeft(), 10);
  EXPECT_EQ(f.MouseTop(), 20);
  EXPECT_EQ(f.MouseCursor(), 3);
  EXPECT_EQ(f.MouseTick(), 1234u);
}

// A view's paint thread applies control items while the window thread assigns images and
// reads the mouse fields; run under ThreadSanitizer this checks those fields are shared safely.
TEST(ScreenFrame, ControlFromAnotherThreadWhileImagesArrive) {
  TScreenFrame f;
  const QByteArray a = Solid(64, 48, kBlue), b = Solid(32, 24, kRed);
  ASSERT_TRUE(f.AssignScreen(Full(64, 48).get(), a, true));
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    for (int i = 0; !stop; ++i) {
      auto mouse = TControlItem::MakeControlFrame(i % 64, i % 48, i % 5, quint32(i), "ann");
      f.AssignControl(mouse.get());
    }
  });
  while (f.MouseCursor() < 0) std::this_thread::yield();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(f.AssignScreen(Tile(i % 32, 0, 32, 24, 64, 48).get(), b, true));
    EXPECT_TRUE(f.MouseCursor() >= 0 && f.MouseCursor() < 5);
    EXPECT_TRUE(f.MouseLeft() >= 0 && f.MouseLeft() < 64);
  }
  stop = true;
  painter.join();
}

}  // namespace
