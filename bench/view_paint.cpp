// A view's paint: a 1920 x 1080 composed screen fitted into a 960 x 540 screen area with the
// remote cursor on top, drawn through the paint box's own paint event, against a bare smooth
// QPainter::drawImage of the same picture into a target of the same size, in the same run.
// After the run it prints the ratio (target: at most 1.10). Times are the process's CPU time:
// Qt spreads a large smooth scaling over its thread pool, so the calling thread's time alone
// would leave most of the work out.
#include "jpegenc/jpeg_encode.h"
#include "render/fr_player.h"

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>

#include <memory>

namespace {

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kAreaWidth = 960, kAreaHeight = 540;

// A desktop: coloured background, windows with lines of text, a photograph-like patch.
QImage Desktop() {
  QImage image(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
  image.fill(QColor(30, 90, 150));
  QPainter p(&image);
  QRandomGenerator random(3);
  for (int w = 0; w < 5; ++w) {
    const QRect window(int(random.bounded(1400)), int(random.bounded(700)), 500, 360);
    p.fillRect(window, Qt::white);
    p.fillRect(window.adjusted(0, 0, 0, -336), QColor(60, 60, 80));
    p.setPen(Qt::black);
    for (int y = window.top() + 40; y < window.bottom() - 10; y += 16)
      p.drawText(window.left() + 10, y,
                 QStringLiteral("The quick brown fox jumps over the lazy dog"));
  }
  for (int y = 700; y < 1000; ++y)
    for (int x = 100; x < 500; ++x)
      image.setPixel(x, y, qRgb(int(random.bounded(256)), (x + y) % 256, 120));
  return image;
}

struct TSetup {
  std::unique_ptr<TFR_Player> View;
  QImage Screen;

  TSetup() {
    View = std::make_unique<TFR_Player>(nullptr, "anna");
    View->SetIsSizeNS(false);
    View->resize(kAreaWidth, kAreaHeight + View->TitlePanel()->height());
    View->show();
    View->DirectResize();
    View->Start();
    auto screen = TScreenItem::MakeScreenItem("S", 0, 0, kScreenWidth, kScreenHeight, kScreenWidth,
                                              kScreenHeight, 0, 0, "anna");
    screen->Stream() = EncodeJpeg(Desktop(), TJpegEncodeOptions{90});
    View->FramePut(std::move(screen));
    View->FramePut(TControlItem::MakeControlFrame(900, 500, 0, 0, "anna"));
    QElapsedTimer waited;
    waited.start();
    while (View->AppliedCount() < 2 && waited.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    Screen = View->ComposedScreen();
  }
};

TSetup &Setup() {
  static TSetup setup;
  return setup;
}

// What a backing store looks like.
QImage Target() {
  QImage target(kAreaWidth, kAreaHeight, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  return target;
}

void BM_ViewPaint(benchmark::State &AState) {
  TSetup &setup = Setup();
  if (setup.View->CanvasRect() != QRect(0, 0, kAreaWidth, kAreaHeight) ||
      setup.View->XRatio() != 0.5) {
    AState.SkipWithError("the view did not lay the screen out");
    return;
  }
  QImage target = Target();
  QWidget *canvas = setup.View->ScreenCanvas();
  const quint64 paints = setup.View->PaintCount();
  for (auto _ : AState) canvas->render(&target, QPoint(), QRegion(), QWidget::RenderFlags());
  if (setup.View->PaintCount() - paints != quint64(AState.iterations()))
    AState.SkipWithError("the view did not paint its screen");
}

void BM_BareDrawImage(benchmark::State &AState) {
  TSetup &setup = Setup();
  QImage target = Target();
  for (auto _ : AState) {
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, kAreaWidth, kAreaHeight), setup.Screen,
                QRect(0, 0, kScreenWidth, kScreenHeight));
  }
}

BENCHMARK(BM_BareDrawImage)->Unit(benchmark::kMillisecond)->MinTime(2)->MeasureProcessCPUTime();
BENCHMARK(BM_ViewPaint)->Unit(benchmark::kMillisecond)->MinTime(2)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int result =
      benchsupport::RunWithRatios(argc, argv,
                                  {{"view paint / bare smooth drawImage (target <= 1.10)",
                                    "BM_ViewPaint", "BM_BareDrawImage"}});
  Setup().View.reset();
  return result;
}
