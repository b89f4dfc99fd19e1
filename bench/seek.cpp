// MakeFullScreen after a seek, at 20 random points of a 10-minute 1920 x 1080 recording (a full
// image every 60 s, 10 tiles per second of 128 to 512 px), against a lower bound measured in the
// same run: decoding, from memory, only the images that have at least one visible pixel in the
// composed result. After the run it prints the ratio (target: at most 1.5).
#include "reader/cv_reader.h"
#include "jpeg/jpeg_decode.h"
#include "jpegenc/jpeg_encode.h"

#include "recwriter/recording_writer.h"

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 600;
constexpr int kTilesPerSecond = 10;
constexpr int kSeekPoints = 20;
constexpr int kWidth = 1920, kHeight = 1080;

QString Base() { return QDir::tempPath() + "/corvella-bench-seek"; }

// Screen-like content: flat colour, windows with lines of "text" and a noisy photo patch.
QImage Content(int AWidth, int AHeight, quint32 ASeed) {
  QImage img(AWidth, AHeight, QImage::Format_RGB32);
  QRandomGenerator rng(ASeed);
  img.fill(QColor(30 + int(rng.bounded(60)), 80, 140));
  QPainter p(&img);
  for (int w = 0; w < 4; ++w) {
    const QRect win(int(rng.bounded(AWidth)) - AWidth / 4, int(rng.bounded(AHeight)) - AHeight / 4,
                    AWidth / 2, AHeight / 2);
    p.fillRect(win, Qt::white);
    p.setPen(Qt::black);
    for (int y = win.top() + 8; y < win.bottom(); y += 11)
      for (int x = win.left() + 4; x < win.right() - 40; x += 50)
        p.drawLine(x, y, x + 10 + int(rng.bounded(30)), y);
  }
  for (int y = AHeight / 2; y < AHeight * 2 / 3; ++y)
    for (int x = AWidth / 3; x < AWidth / 2; ++x)
      img.setPixel(x, y, qRgb(int(rng.bounded(256)), 100, int(rng.bounded(256))));
  return img;
}

struct TImage {
  quint32 Tick;
  QRect Place;
  int Jpeg;  // index into TRecording::Jpegs
};

struct TRecording {
  std::vector<QByteArray> Jpegs;  // full images first, then the tile pool
  std::vector<TImage> Images;     // in index order: frame i is image i
  std::vector<int> SeekFrames;
  // For each seek point, the images with at least one visible pixel in the result.
  std::vector<std::vector<int>> Visible;

  TRecording() {
    const TJpegEncodeOptions options{80, TJpegSubsampling::js420};
    for (int f = 0; f < kSeconds / 60; ++f)
      Jpegs.push_back(EncodeJpeg(Content(kWidth, kHeight, quint32(f)), options));
    // A pool of distinct tiles, reused: encoding 6000 tiles would only slow the setup.
    QRandomGenerator rng(42);
    const int pool = int(Jpegs.size());
    std::vector<QSize> sizes;
    for (int t = 0; t < 64; ++t) {
      sizes.emplace_back(128 + int(rng.bounded(385)), 128 + int(rng.bounded(385)));
      Jpegs.push_back(EncodeJpeg(
          Content(sizes.back().width(), sizes.back().height(), quint32(100 + t)), options));
    }
    TRecordingWriter rec;
    for (int s = 0; s < kSeconds; ++s) {
      for (int k = 0; k < kTilesPerSecond; ++k) {
        const quint32 tick = quint32(s * 1000 + k * 100);
        if (k == 0 && s % 60 == 0) {
          Images.push_back({tick, QRect(0, 0, kWidth, kHeight), s / 60});
          rec.FullScreen(tick, "anna", kWidth, kHeight, Jpegs[size_t(s / 60)]);
          continue;
        }
        const int j = pool + int(rng.bounded(64));
        const QSize size = sizes[size_t(j - pool)];
        const QRect place(int(rng.bounded(kWidth - size.width())),
                          int(rng.bounded(kHeight - size.height())), size.width(), size.height());
        Images.push_back({tick, place, j});
        rec.Tile(tick, "anna", kWidth, kHeight, place.left(), place.top(), place.width(),
                 place.height(), Jpegs[size_t(j)]);
      }
    }
    rec.SetVoice(QByteArray());
    rec.Save(Base());

    for (int i = 0; i < kSeekPoints; ++i)
      SeekFrames.push_back(int(rng.bounded(quint32(Images.size()))));
    for (int end : SeekFrames) Visible.push_back(VisibleImages(end));
  }
  ~TRecording() {
    for (const char *ext : {".icm", ".screen", ".voice"}) QFile::remove(Base() + ext);
  }

  // The images drawn at a seek (back to the newest full image, at most 60 s old), painted oldest
  // first into a map of which image owns each pixel; the owners left are the visible ones.
  std::vector<int> VisibleImages(int AEnd) const {
    std::vector<int> collected;
    for (int i = AEnd; i >= 0; --i) {
      collected.push_back(i);
      if (Images[size_t(i)].Place.size() == QSize(kWidth, kHeight) ||
          Images[size_t(AEnd)].Tick - Images[size_t(i)].Tick >= 60000)
        break;
    }
    std::vector<int> owner(size_t(kWidth) * kHeight, -1);
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
      const QRect r = Images[size_t(*it)].Place;
      for (int y = r.top(); y <= r.bottom(); ++y)
        std::fill_n(owner.begin() + qsizetype(y) * kWidth + r.left(), r.width(), *it);
    }
    std::set<int> seen(owner.begin(), owner.end());
    seen.erase(-1);
    return {seen.begin(), seen.end()};
  }
};

TRecording &Recording() {
  static TRecording recording;
  return recording;
}

void BM_DecodeVisibleImages(benchmark::State &AState) {
  const TRecording &rec = Recording();
  size_t decoded = 0;
  for (auto _ : AState) {
    for (const auto &visible : rec.Visible) {
      for (int i : visible) {
        auto image = DecodeJpegToBitmap(rec.Jpegs[size_t(rec.Images[size_t(i)].Jpeg)]);
        benchmark::DoNotOptimize(image.get());
        ++decoded;
      }
    }
  }
  AState.counters["images_per_seek"] = double(decoded) / double(AState.iterations()) / kSeekPoints;
}

void BM_MakeFullScreen(benchmark::State &AState) {
  const TRecording &rec = Recording();
  TCVReader reader;
  if (!reader.OpenLocal(Base() + ".icm")) {
    AState.SkipWithError("the recording did not open");
    return;
  }
  for (auto _ : AState) {
    for (int end : rec.SeekFrames) {
      auto picture = reader.MakeFullScreen("anna", end, -1, 60000);
      if (!picture || picture->isNull()) AState.SkipWithError("no picture");
      benchmark::DoNotOptimize(picture.get());
    }
  }
}

BENCHMARK(BM_DecodeVisibleImages)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_MakeFullScreen)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char **argv) {
  return benchsupport::RunWithRatios(argc, argv, {
      {"seek / decoding the visible images (target <= 1.5)", "BM_MakeFullScreen",
       "BM_DecodeVisibleImages"},
  });
}
