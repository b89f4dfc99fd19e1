// A view's paint: a 1920 x 1080 composed screen fitted into a 960 x 540 screen area (a main
// view) and into a 300 x 168 one (a thumbnail) with the remote cursor on top, drawn through the
// paint box's own paint event, against the same work done bare in the same run:
// - a new picture each paint: the view shrinks it (by area averaging below about half its size,
//   by bilinear filtering above) and paints the result,
//   against a bare QImage::scaled(..., Qt::SmoothTransformation) and drawImage;
// - the same picture painted again (an expose, a cursor move): the view paints what it shrank
//   before, against a bare smooth QPainter::drawImage (what a view without that copy would do).
// After the run it prints the ratios (target: at most 1.10). Times are the process's CPU time:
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
// Screen areas by the benchmarks' argument: a main view's, a thumbnail's.
constexpr QSize kAreas[] = {{960, 540}, {300, 168}};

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
  // The same desktop as a picture of its own: handing the two over in turn makes every paint
  // one of a new picture (a view may keep what it scaled for a picture it has seen).
  QImage OtherScreen;

  explicit TSetup(QSize AArea) {
    View = std::make_unique<TFR_Player>(nullptr, "anna");
    View->SetIsSizeNS(false);
    View->resize(AArea.width(), AArea.height() + View->TitlePanel()->height());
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
    OtherScreen = Screen.copy();
  }
};

std::unique_ptr<TSetup> &Setup(size_t AArea) {
  static std::unique_ptr<TSetup> setups[std::size(kAreas)];
  if (!setups[AArea]) setups[AArea] = std::make_unique<TSetup>(kAreas[AArea]);
  return setups[AArea];
}

// What a backing store looks like.
QImage Target(QSize AArea) {
  QImage target(AArea, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  return target;
}

// Paints the view of screen area AArea into a backing store, with a new picture before each
// paint when ANewPicture.
void BM_ViewPaint(benchmark::State &AState, size_t AArea, bool ANewPicture) {
  const size_t area = AArea;
  TSetup &setup = *Setup(area);
  if (setup.View->CanvasRect() != QRect(QPoint(), kAreas[area])) {
    AState.SkipWithError("the view did not lay the screen out");
    return;
  }
  QImage target = Target(kAreas[area]);
  QWidget *canvas = setup.View->ScreenCanvas();
  const quint64 paints = setup.View->PaintCount();
  bool other = false;
  for (auto _ : AState) {
    // As a seek hands it over: the picture is shared, not copied, so only the view's own work
    // is measured.
    if (ANewPicture) {
      setup.View->AssignFullScreen(other ? &setup.OtherScreen : &setup.Screen);
      other = !other;
    }
    canvas->render(&target, QPoint(), QRegion(), QWidget::RenderFlags());
  }
  if (setup.View->PaintCount() - paints != quint64(AState.iterations()))
    AState.SkipWithError("the view did not paint its screen");
}

void BM_BareSmoothScaled(benchmark::State &AState, size_t AArea) {
  const QSize area = kAreas[AArea];
  TSetup &setup = *Setup(AArea);
  QImage target = Target(area);
  for (auto _ : AState) {
    const QImage shrunk =
        setup.Screen.scaled(area, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&target);
    p.drawImage(QPoint(0, 0), shrunk);
  }
}

void BM_BareDrawImage(benchmark::State &AState, size_t AArea) {
  const QSize area = kAreas[AArea];
  TSetup &setup = *Setup(AArea);
  QImage target = Target(area);
  for (auto _ : AState) {
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(), area), setup.Screen, QRect(0, 0, kScreenWidth, kScreenHeight));
  }
}

#define VIEW_BENCHMARK(...) \
  BENCHMARK_CAPTURE(__VA_ARGS__)->Unit(benchmark::kMillisecond)->MinTime(1)->MeasureProcessCPUTime()
VIEW_BENCHMARK(BM_BareSmoothScaled, main, 0);
VIEW_BENCHMARK(BM_ViewPaint, main_new, 0, true);
VIEW_BENCHMARK(BM_BareSmoothScaled, thumbnail, 1);
VIEW_BENCHMARK(BM_ViewPaint, thumbnail_new, 1, true);
VIEW_BENCHMARK(BM_BareDrawImage, main, 0);
VIEW_BENCHMARK(BM_ViewPaint, main_same, 0, false);
VIEW_BENCHMARK(BM_BareDrawImage, thumbnail, 1);
VIEW_BENCHMARK(BM_ViewPaint, thumbnail_same, 1, false);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int result = benchsupport::RunWithRatios(
      argc, argv,
      {{"main view, new picture / bare smooth scaled (target <= 1.10)", "BM_ViewPaint/main_new",
        "BM_BareSmoothScaled/main"},
       {"thumbnail, new picture / bare smooth scaled (target <= 1.10)",
        "BM_ViewPaint/thumbnail_new", "BM_BareSmoothScaled/thumbnail"},
       {"main view, same picture / bare smooth drawImage (target <= 1.10)",
        "BM_ViewPaint/main_same", "BM_BareDrawImage/main"},
       {"thumbnail, same picture / bare smooth drawImage (target <= 1.10)",
        "BM_ViewPaint/thumbnail_same", "BM_BareDrawImage/thumbnail"}});
  for (size_t area = 0; area < std::size(kAreas); ++area) Setup(area).reset();
  return result;
}
