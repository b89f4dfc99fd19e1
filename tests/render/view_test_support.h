#pragma once
// Helpers of the view tests: an application for widgets, records with real JPEG images, event
// pumping and the log lines the views write.

#include "jpegenc/jpeg_encode.h"
#include "recording/frame_items.h"
#include "render/fr_player.h"
#include "support/test_support.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace viewtest {

using namespace std::chrono_literals;

// A JPEG that decodes to nearly AImage (quality 98, no chroma subsampling).
inline QByteArray Jpeg(const QImage &AImage) {
  TJpegEncodeOptions o;
  o.Quality = 98;
  o.Subsampling = TJpegSubsampling::js444;
  return EncodeJpeg(AImage, o);
}

inline QImage Solid(int AWidth, int AHeight, QColor AColor) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  image.fill(AColor);
  return image;
}

// Left half ALeft, right half ARight: shows where a picture's middle lands.
inline QImage Halves(int AWidth, int AHeight, QColor ALeft, QColor ARight) {
  QImage image = Solid(AWidth, AHeight, ALeft);
  QPainter(&image).fillRect(QRect(AWidth / 2, 0, AWidth - AWidth / 2, AHeight), ARight);
  return image;
}

// A full-screen record of AImage for ANick, its bytes read.
inline std::unique_ptr<TScreenItem> FullRecord(const QImage &AImage, const QString &ANick = "ann",
                                               bool AMobile = false) {
  const int w = AMobile ? -1 : AImage.width(), h = AMobile ? -1 : AImage.height();
  auto item = TScreenItem::MakeScreenItem(AMobile ? "#" : "S", 0, 0, w, h, w, h, 0, 0, ANick);
  item->Stream() = Jpeg(AImage);
  return item;
}

inline std::unique_ptr<TControlItem> CursorRecord(int AX, int AY, int AKind,
                                                  const QString &ANick = "ann") {
  return TControlItem::MakeControlFrame(AX, AY, AKind, 0, ANick);
}

// Colour distance within ATolerance on every channel.
inline bool Near(QRgb AGot, QColor AWant, int ATolerance = 12) {
  return std::abs(qRed(AGot) - AWant.red()) <= ATolerance &&
         std::abs(qGreen(AGot) - AWant.green()) <= ATolerance &&
         std::abs(qBlue(AGot) - AWant.blue()) <= ATolerance;
}

// Runs the window thread's events until ADone holds; false after 30 s without.
inline bool PumpUntil(const std::function<bool()> &ADone) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(200us);
  }
  return true;
}

inline void Pump(std::chrono::milliseconds ATime) {
  const auto until = std::chrono::steady_clock::now() + ATime;
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(200us);
  }
}

// Collects the log lines that reach Qt logging.
class TLogCapture {
 public:
  TLogCapture() {
    Instance() = this;
    FOld = qInstallMessageHandler(&TLogCapture::Handler);
  }
  ~TLogCapture() {
    qInstallMessageHandler(FOld);
    Instance() = nullptr;
  }
  QStringList Lines() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLines;
  }
  int Count(const QString &AText) {
    int n = 0;
    for (const QString &line : Lines()) n += line.contains(AText);
    return n;
  }

 private:
  static TLogCapture *&Instance() {
    static TLogCapture *instance = nullptr;
    return instance;
  }
  static void Handler(QtMsgType, const QMessageLogContext &AContext, const QString &AMessage) {
    TLogCapture *self = Instance();
    if (!self || QByteArray(AContext.category) != "corvella.log") return;
    std::lock_guard<std::mutex> guard(self->FLock);
    self->FLines << AMessage;
  }
  testsupport::TLogChannelOn FChannelOn;
  std::mutex FLock;
  QStringList FLines;
  QtMessageHandler FOld = nullptr;
};

// Creates the application the widgets need (offscreen in the suite).
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) FApp = std::make_unique<QApplication>(FArgc, FArgv);
  }
  void TearDown() override { FApp.reset(); }

  int FArgc = 1;
  char FName[12] = "render";
  char *FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
};

}  // namespace viewtest
