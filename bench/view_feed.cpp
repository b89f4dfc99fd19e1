// Four views, laid out as the player window does (one 960 x 540 main view, three thumbnails
// 185 pixels wide), each fed 1920 x 1080 screen records at 20 a second for 10 seconds: full
// images and half-screen tiles in turn, every image a different picture. Prints the window
// thread's busy time per second of playback (target: at most 150 ms/s), the part of it spent
// painting, and per view the records applied per second while they were fed (target: 20, a
// record may still be on its way at the end) and the records never applied (target: none).
// CORVELLA_BENCH_SECONDS sets another length.
#include "jpegenc/jpeg_encode.h"
#include "render/fr_player.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kViews = 4;
constexpr int kRate = 20;  // records per second and view
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kPictures = 8;

int Seconds() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("CORVELLA_BENCH_SECONDS", &ok);
  return ok && n > 0 ? n : 10;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A picture that differs from its neighbours everywhere, so that every image is real work.
QImage Picture(int AIndex, int AWidth, int AHeight) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(AIndex * 40 % 360, 120, 200));
  QPainter p(&image);
  p.setPen(Qt::black);
  for (int y = 12 + AIndex; y < AHeight; y += 14)
    p.drawText(8 + AIndex * 3, y,
               QStringLiteral("%1 the quick brown fox jumps over the lazy dog %1")
                   .arg(AIndex)
                   .repeated(3));
  for (int x = 0; x < AWidth; x += 97)
    p.fillRect(x, (x * 7 + AIndex * 50) % AHeight, 60, 40, Qt::red);
  return image;
}

// Sums the thread time spent in one kind of event of the watched objects.
class TEventClock : public QObject {
 public:
  explicit TEventClock(QEvent::Type AType) : FType(AType) {}
  double Ms = 0;

 protected:
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
    if (AEvent->type() != FType || FInside) return false;
    FInside = true;
    const double start = ThreadCpuMs();
    AWatched->event(AEvent);
    Ms += ThreadCpuMs() - start;
    FInside = false;
    return true;
  }

 private:
  const QEvent::Type FType;
  bool FInside = false;
};

struct TResult {
  double BusyMsPerSecond = 0;
  double PaintMsPerSecond = 0;
  std::vector<double> AppliedPerSecond;
  std::vector<quint64> Dropped;
};

TResult gResult;

void BM_FourViewsAt20PerSecond(benchmark::State &AState) {
  struct TRecord {
    bool Full;
    QByteArray Jpeg;
  };
  std::vector<TRecord> records;
  for (int i = 0; i < kPictures; ++i) {
    const bool full = i % 2 == 0;
    records.push_back(
        {full, EncodeJpeg(Picture(i, full ? kWidth : kWidth / 2, full ? kHeight : kHeight / 2),
                          TJpegEncodeOptions{80})});
  }
  for (auto _ : AState) {
    QWidget window;
    window.resize(1200, 600);
    std::vector<std::unique_ptr<TFR_Player>> views;
    TEventClock paints(QEvent::Paint);
    for (int v = 0; v < kViews; ++v) {
      auto view = std::make_unique<TFR_Player>(&window, QString("p%1").arg(v));
      if (v == 0) {
        view->SetIsMax(true);
        view->SetIsSizeNS(false);
        view->setGeometry(0, 0, 960, 540 + view->TitlePanel()->height());
      } else {
        view->SetIsMax(false);
        view->setGeometry(1000, (v - 1) * 170, 185, 185 * 3 / 4 + view->TitlePanel()->height() + 2);
      }
      view->ScreenCanvas()->installEventFilter(&paints);
      view->show();
      view->DirectResize();
      view->Start();
      views.push_back(std::move(view));
    }
    window.show();
    QCoreApplication::processEvents();

    const int total = Seconds() * kRate;
    int sent = 0;
    QEventLoop playing;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, [&] {
      for (int v = 0; v < kViews; ++v) {
        const TRecord &r = records[size_t((sent + v) % kPictures)];
        // Tiles go to the four quarters in turn.
        const int left = r.Full ? 0 : (sent / 2 % 2) * kWidth / 2;
        const int top = r.Full ? 0 : (sent / 4 % 2) * kHeight / 2;
        auto item = TScreenItem::MakeScreenItem("S", left, top, r.Full ? kWidth : kWidth / 2,
                                                r.Full ? kHeight : kHeight / 2, kWidth, kHeight, 0,
                                                0, views[size_t(v)]->NickName());
        item->Stream() = r.Jpeg;
        views[size_t(v)]->FramePut(std::move(item));
      }
      if (++sent == total) {
        feed.stop();
        playing.quit();
      }
    });
    const double busyStart = ThreadCpuMs();
    QElapsedTimer clock;
    clock.start();
    feed.start(1000 / kRate);
    playing.exec();
    const double busy = ThreadCpuMs() - busyStart;
    const double seconds = double(clock.elapsed()) / 1000.0;
    std::vector<quint64> appliedInTime;
    for (const auto &view : views) appliedInTime.push_back(view->AppliedCount());
    // Let what is still queued or in flight through (a record the paint thread holds is not
    // in the queue any more), then count what never arrived.
    QElapsedTimer drain;
    drain.start();
    const auto settled = [&] {
      for (const auto &view : views)
        if (view->QueueGap() > 0) return false;
      return true;
    };
    while (!settled() && drain.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    drain.restart();
    while (drain.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    gResult.BusyMsPerSecond = busy / seconds;
    gResult.PaintMsPerSecond = paints.Ms / seconds;
    gResult.AppliedPerSecond.clear();
    gResult.Dropped.clear();
    for (size_t v = 0; v < views.size(); ++v) {
      gResult.AppliedPerSecond.push_back(double(appliedInTime[v]) / seconds);
      gResult.Dropped.push_back(quint64(total) - views[v]->AppliedCount());
    }
    AState.counters["busy_ms_per_s"] = gResult.BusyMsPerSecond;
    AState.counters["paint_ms_per_s"] = gResult.PaintMsPerSecond;
    for (auto &view : views) view->ScreenCanvas()->removeEventFilter(&paints);
    views.clear();
  }
}

BENCHMARK(BM_FourViewsAt20PerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nwindow thread busy: %.1f ms per second (target <= 150)\n",
              gResult.BusyMsPerSecond);
  std::printf("  of which painting: %.1f ms per second\n", gResult.PaintMsPerSecond);
  for (size_t v = 0; v < gResult.AppliedPerSecond.size(); ++v) {
    std::printf("view %zu: %.2f records applied per second of playback (target >= 19.5)\n", v,
                gResult.AppliedPerSecond[v]);
    std::printf("view %zu: %llu records dropped (target <= 0)\n", v,
                static_cast<unsigned long long>(gResult.Dropped[v]));
  }
  return 0;
}
