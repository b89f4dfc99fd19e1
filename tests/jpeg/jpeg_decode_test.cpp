#include "jpeg/jpeg_decode.h"
#include "jpegenc/jpeg_encode.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const QColor kTopLeft(200, 30, 40), kTopRight(30, 180, 60), kBottomLeft(40, 60, 210),
    kBottomRight(230, 220, 40);

// Four flat quadrants split at (16, 16), an MCU boundary for every sampling, so the colours at
// the corners survive compression; a decoder that writes rows with the wrong stride or drops the
// wrong columns shows up as a wrong colour at the right or bottom edge.
QImage Quadrants(int AWidth, int AHeight) {
  QImage img(AWidth, AHeight, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(0, 0, 16, 16, kTopLeft);
  p.fillRect(16, 0, AWidth, 16, kTopRight);
  p.fillRect(0, 16, 16, AHeight, kBottomLeft);
  p.fillRect(16, 16, AWidth, AHeight, kBottomRight);
  return img;
}

bool Near(QRgb AGot, const QColor &AWant, int ATolerance = 12) {
  return std::abs(qRed(AGot) - AWant.red()) <= ATolerance &&
         std::abs(qGreen(AGot) - AWant.green()) <= ATolerance &&
         std::abs(qBlue(AGot) - AWant.blue()) <= ATolerance;
}

QColor Grey(const QColor &AColour) {
  const int y = qRound(0.299 * AColour.red() + 0.587 * AColour.green() + 0.114 * AColour.blue());
  return QColor(y, y, y);
}

QByteArray Encode(const QImage &AImage, TJpegSubsampling ASub = TJpegSubsampling::js420,
                  int ARestart = 0) {
  TJpegEncodeOptions o;
  o.Quality = 95;
  o.Subsampling = ASub;
  o.RestartInterval = ARestart;
  QByteArray jpeg = EncodeJpeg(AImage, o);
  EXPECT_FALSE(jpeg.isEmpty());
  return jpeg;
}

// Offset of the SOF0 marker's frame header (precision byte), or -1.
qsizetype FindSof0(const QByteArray &AJpeg) {
  const qsizetype at = AJpeg.indexOf(QByteArray("\xFF\xC0", 2));
  return at < 0 ? -1 : at + 4;
}

QByteArray WithFrameSize(QByteArray AJpeg, int AWidth, int AHeight) {
  const qsizetype sof = FindSof0(AJpeg);
  EXPECT_GT(sof, 0);
  AJpeg[sof + 1] = char(AHeight >> 8);
  AJpeg[sof + 2] = char(AHeight & 0xFF);
  AJpeg[sof + 3] = char(AWidth >> 8);
  AJpeg[sof + 4] = char(AWidth & 0xFF);
  return AJpeg;
}

bool SamePixels(const QImage &A, const QImage &B) {
  if (A.size() != B.size()) return false;
  for (int y = 0; y < A.height(); ++y)
    for (int x = 0; x < A.width(); ++x)
      if ((A.pixel(x, y) & 0xFFFFFF) != (B.pixel(x, y) & 0xFFFFFF)) return false;
  return true;
}

struct TSamplingCase {
  const char *Name;
  TJpegSubsampling Sub;
};

const TSamplingCase kSamplings[] = {{"444", TJpegSubsampling::js444},
                                    {"422", TJpegSubsampling::js422},
                                    {"420", TJpegSubsampling::js420},
                                    {"grey", TJpegSubsampling::jsGrey}};

// Sizes on and off the MCU grid (8 or 16 pixels depending on the sampling); the right and bottom
// quadrants are at least 5 pixels wide so that probes two pixels from the split are clear of the
// chroma upsampling's blend.
const QSize kSizes[] = {{32, 32}, {37, 23}, {21, 21}, {35, 47}, {100, 21}};

TEST(JpegDecode, DecodesEverySamplingAtExactFrameSizeWithEdgeColours) {
  for (const auto &c : kSamplings) {
    for (const QSize &size : kSizes) {
      SCOPED_TRACE(testing::Message() << c.Name << " " << size.width() << "x" << size.height());
      const bool grey = c.Sub == TJpegSubsampling::jsGrey;
      auto img = DecodeJpegToBitmap(Encode(Quadrants(size.width(), size.height()), c.Sub));
      ASSERT_TRUE(img);
      EXPECT_EQ(img->format(), QImage::Format_RGB32);
      EXPECT_EQ(img->size(), size);
      const int r = size.width() - 1, b = size.height() - 1;
      struct {
        QPoint At;
        QColor Want;
      } probes[] = {{{0, 0}, kTopLeft},     {{r, 0}, kTopRight},     {{0, b}, kBottomLeft},
                    {{r, b}, kBottomRight}, {{r, 18}, kBottomRight}, {{r, 13}, kTopRight}};
      for (const auto &p : probes) {
        const QRgb got = img->pixel(p.At);
        EXPECT_TRUE(Near(got, grey ? Grey(p.Want) : p.Want))
            << "at " << p.At.x() << "," << p.At.y() << " got " << std::hex << got;
        if (grey) {
          EXPECT_TRUE(qRed(got) == qGreen(got) && qGreen(got) == qBlue(got));
        }
      }
    }
  }
}

TEST(JpegDecode, RestartIntervalsDecodeToTheSamePixels) {
  const QImage source = Quadrants(70, 45);
  for (const auto &c : kSamplings) {
    SCOPED_TRACE(c.Name);
    auto plain = DecodeJpegToBitmap(Encode(source, c.Sub));
    ASSERT_TRUE(plain);
    for (int interval : {1, 3}) {
      const QByteArray jpeg = Encode(source, c.Sub, interval);
      ASSERT_TRUE(jpeg.contains(QByteArray("\xFF\xDD", 2)));  // DRI present
      ASSERT_TRUE(jpeg.contains(QByteArray("\xFF\xD1", 2)));  // RST markers in the scan
      auto withRestarts = DecodeJpegToBitmap(jpeg);
      ASSERT_TRUE(withRestarts) << "interval " << interval;
      EXPECT_TRUE(SamePixels(*plain, *withRestarts)) << "interval " << interval;
    }
  }
}

TEST(JpegDecode, ProgressiveAndArithmeticDecodeLikeBaseline) {
  const QImage source = Quadrants(40, 24);
  auto baseline = DecodeJpegToBitmap(Encode(source));
  ASSERT_TRUE(baseline);
  for (int i = 0; i < 2; ++i) {
    TJpegEncodeOptions o;
    o.Quality = 95;
    (i == 0 ? o.Progressive : o.Arithmetic) = true;
    auto img = DecodeJpegToBitmap(EncodeJpeg(source, o));
    ASSERT_TRUE(img) << i;
    EXPECT_TRUE(SamePixels(*baseline, *img)) << i;
  }
}

TEST(JpegDecode, TruncatedStreamsYieldNothing) {
  for (const auto &c : kSamplings) {
    const QByteArray jpeg = Encode(Quadrants(64, 48), c.Sub, c.Sub == TJpegSubsampling::js444);
    const qsizetype n = jpeg.size();
    ASSERT_TRUE(jpeg.endsWith(QByteArray("\xFF\xD9", 2)));
    // Inside SOI, inside the headers, inside the scan, and cutting the EOI marker.
    for (qsizetype cut :
         {qsizetype(1), qsizetype(2), qsizetype(20), n / 3, n / 2, n - 10, n - 2, n - 1}) {
      EXPECT_FALSE(DecodeJpegToBitmap(jpeg.left(cut))) << c.Name << " cut at " << cut << "/" << n;
    }
    EXPECT_TRUE(DecodeJpegToBitmap(jpeg)) << c.Name;
  }
}

TEST(JpegDecode, BadInputYieldsNothing) {
  const QByteArray jpeg = Encode(Quadrants(48, 32));
  QByteArray random(4096, 0);
  QRandomGenerator rng(7);
  for (auto &ch : random) ch = char(rng.bounded(256));
  // EOI a few bytes into the entropy-coded data, long before the scan ends.
  const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
  ASSERT_GT(sos, 0);
  const qsizetype scan = sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
  ASSERT_LT(scan + 4, jpeg.size() - 2);
  QByteArray markerInScan = jpeg;
  markerInScan[scan + 2] = char(0xFF);
  markerInScan[scan + 3] = char(0xD9);
  QByteArray twelveBit = jpeg;
  twelveBit[FindSof0(jpeg)] = 12;

  struct {
    const char *Name;
    QByteArray Bytes;
  } cases[] = {
      {"no SOI", jpeg.mid(2)},
      {"random bytes", random},
      {"random bytes after SOI", QByteArray("\xFF\xD8", 2) + random},
      {"zeros", QByteArray(1000, 0)},
      {"another format", QByteArray("GIF89a\x01\x00\x01\x00", 10)},
      {"SOI and EOI only", QByteArray("\xFF\xD8\xFF\xD9", 4)},
      {"marker inside the scan", markerInScan},
      {"12-bit precision", twelveBit},
      {"65535 x 65535", WithFrameSize(jpeg, 65535, 65535)},
      {"over the allocation limit", WithFrameSize(jpeg, 20000, 20000)},
      {"zero width", WithFrameSize(jpeg, 0, 32)},
  };
  for (const auto &c : cases) EXPECT_FALSE(DecodeJpegToBitmap(c.Bytes)) << c.Name;

  EXPECT_FALSE(DecodeJpegToBitmap(nullptr, 100));
  EXPECT_FALSE(DecodeJpegToBitmap(jpeg.constData(), 0));
  EXPECT_FALSE(DecodeJpegToBitmap(jpeg.constData(), -5));
  // Bytes after EOI are not part of the stream and do not spoil it.
  EXPECT_TRUE(DecodeJpegToBitmap(jpeg + QByteArray(16, 'x')));
}

TEST(JpegDecode, ConcurrentDecodesAreIndependent) {
  const QByteArray a = Encode(Quadrants(64, 64)), b = Encode(Quadrants(37, 23));
  const QByteArray broken = a.left(a.size() / 2);
  std::vector<std::thread> threads;
  std::vector<int> good(2, 0);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto img = DecodeJpegToBitmap(t == 0 ? a : b);
        if (img && img->size() == (t == 0 ? QSize(64, 64) : QSize(37, 23))) ++good[t];
        if (DecodeJpegToBitmap(broken)) --good[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>({20, 20}));
}

}  // namespace
