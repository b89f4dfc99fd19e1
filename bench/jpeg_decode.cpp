// DecodeJpegToBitmap against the library's own decode into a plain buffer, in the same run, for a
// 1920 x 1080 4:2:0 screen and a 256 x 256 tile; and TScreenFrame::AssignScreen for a full image
// (taken over without a copy, so it should cost what the decode costs) and for a tile.
// After the run it prints each wrapper's cost relative to its reference (target: <= 1.10).
#include "jpeg/jpeg_decode.h"
#include "recording/screen_frame.h"
#include "jpegenc/jpeg_encode.h"

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <turbojpeg.h>

#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Screen-like content: a gradient desktop, windows with title bars, rows of "text" strokes and
// a photo-like noisy patch, so the entropy data resembles a real shared screen.
QImage ScreenContent(int AWidth, int AHeight) {
  QImage img(AWidth, AHeight, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, AWidth, AHeight);
  g.setColorAt(0, QColor(20, 60, 120));
  g.setColorAt(1, QColor(120, 170, 210));
  p.fillRect(img.rect(), g);
  QRandomGenerator rng(1234);
  for (int w = 0; w < 6; ++w) {
    const QRect win(rng.bounded(AWidth * 2 / 3), rng.bounded(AHeight * 2 / 3), AWidth / 3,
                    AHeight / 3);
    p.fillRect(win, Qt::white);
    p.fillRect(win.left(), win.top(), win.width(), 18, QColor(40, 40, 60));
    p.setPen(QPen(Qt::black, 1));
    for (int y = win.top() + 26; y < win.bottom() - 6; y += 12) {
      int x = win.left() + 6;
      while (x < win.right() - 30) {
        const int len = 8 + rng.bounded(40);
        p.drawLine(x, y, x + len, y + rng.bounded(3));
        x += len + 6;
      }
    }
  }
  const QRect photo(AWidth / 8, AHeight / 2, AWidth / 4, AHeight / 3);
  for (int y = photo.top(); y < photo.bottom(); ++y)
    for (int x = photo.left(); x < photo.right(); ++x)
      img.setPixel(x, y, qRgb(100 + rng.bounded(60), 80 + rng.bounded(80), 60 + rng.bounded(40)));
  return img;
}

const QByteArray &Screen1080() {
  static const QByteArray jpeg =
      EncodeJpeg(ScreenContent(1920, 1080), {85, TJpegSubsampling::js420});
  return jpeg;
}

const QByteArray &Tile256() {
  static const QByteArray jpeg = EncodeJpeg(ScreenContent(256, 256), {85, TJpegSubsampling::js420});
  return jpeg;
}

void Wrapper(benchmark::State &AState, const QByteArray &AJpeg) {
  for (auto _ : AState) {
    auto image = DecodeJpegToBitmap(AJpeg);
    if (!image) AState.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image->constBits());
  }
}

// The same decode while the previous picture stays alive until the next one exists, as in a
// composed screen that takes each full picture over: two picture buffers alternate in the cache.
void BM_Wrapper_Screen1080_KeepPrevious(benchmark::State &AState) {
  std::unique_ptr<QImage> previous;
  for (auto _ : AState) {
    auto image = DecodeJpegToBitmap(Screen1080());
    if (!image) AState.SkipWithError("decode failed");
    previous = std::move(image);
  }
}

// TurboJPEG into a fresh uninitialised buffer per picture, as a caller that keeps each picture
// would; the handle is reused, which is the library at its cheapest.
void Library(benchmark::State &AState, const QByteArray &AJpeg) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  tjDecompressHeader3(handle, reinterpret_cast<const unsigned char *>(AJpeg.constData()),
                      (unsigned long)AJpeg.size(), &width, &height, &subsamp, &colorspace);
  for (auto _ : AState) {
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[size_t(width) * height * 4]);
    if (tjDecompress2(handle, reinterpret_cast<const unsigned char *>(AJpeg.constData()),
                      (unsigned long)AJpeg.size(), pixels.get(), width, width * 4, height,
                      TJPF_BGRX, 0) != 0)
      AState.SkipWithError(tjGetErrorStr2(handle));
    benchmark::DoNotOptimize(pixels.get());
  }
  tjDestroy(handle);
}

void BM_Library_Screen1080(benchmark::State &s) { Library(s, Screen1080()); }
void BM_Wrapper_Screen1080(benchmark::State &s) { Wrapper(s, Screen1080()); }
void BM_Library_Tile256(benchmark::State &s) { Library(s, Tile256()); }
void BM_Wrapper_Tile256(benchmark::State &s) { Wrapper(s, Tile256()); }

// A full image of the screen's size becomes the screen: the cost should be the decode's alone.
void BM_AssignScreen_Full1080(benchmark::State &AState) {
  TScreenFrame frame;
  auto item = TScreenItem::MakeScreenItem("S", 0, 0, 1920, 1080, 1920, 1080, 0, 0, "bench");
  for (auto _ : AState) {
    if (!frame.AssignScreen(item.get(), Screen1080(), true)) AState.SkipWithError("assign failed");
  }
}

// A tile of its place's size is decoded and block-copied into the existing screen.
void BM_AssignScreen_Tile256(benchmark::State &AState) {
  TScreenFrame frame;
  auto full = TScreenItem::MakeScreenItem("S", 0, 0, 1920, 1080, 1920, 1080, 0, 0, "bench");
  frame.AssignScreen(full.get(), Screen1080(), true);
  auto tile = TScreenItem::MakeScreenItem("S", 512, 256, 256, 256, 1920, 1080, 0, 0, "bench");
  for (auto _ : AState) {
    if (!frame.AssignScreen(tile.get(), Tile256(), true)) AState.SkipWithError("assign failed");
  }
}

BENCHMARK(BM_Library_Screen1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wrapper_Screen1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wrapper_Screen1080_KeepPrevious)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignScreen_Full1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_Tile256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Wrapper_Tile256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssignScreen_Tile256)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  return benchsupport::RunWithRatios(argc, argv, {
      {"wrapper / library, 1920x1080 4:2:0 (target <= 1.1)", "BM_Wrapper_Screen1080",
       "BM_Library_Screen1080"},
      {"wrapper / library, 256x256 tile (target <= 1.1)", "BM_Wrapper_Tile256", "BM_Library_Tile256"},
      {"AssignScreen full / wrapper decode", "BM_AssignScreen_Full1080", "BM_Wrapper_Screen1080"},
      {"AssignScreen full / decode keeping previous", "BM_AssignScreen_Full1080",
       "BM_Wrapper_Screen1080_KeepPrevious"},
      {"AssignScreen tile / wrapper decode", "BM_AssignScreen_Tile256", "BM_Wrapper_Tile256"},
  });
}
