// The seek bar's hover preview on the 4-participant 1080p demo (written by corvella-mkrec): the
// time from a hover at a point not yet seen to its picture on the window's thread, and from a
// hover in a bucket already composed. The pictures are of the size the bar shows (256 x 160).
// After the run it prints both medians with their targets.
#include "reader/cv_reader.h"
#include "reader/preview_composer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Long enough for the join-and-leave marks and many full images; each hover costs the same at any
// length.
constexpr int kSeconds = 180;
const QSize kPictureSize(256, 160);

std::unique_ptr<QTemporaryDir> gDir;
QString gIndex;
std::vector<double> gFreshMs, gCachedMs;

bool WriteDemo() {
  gDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/corvella-bench-preview-XXXXXX");
  const QString base = gDir->filePath("demo");
  const int code =
      QProcess::execute(CORVELLA_BIN_DIR "/corvella-mkrec",
                        {"--output", base, "--participants", "4", "--duration",
                         QString::number(kSeconds), "--size", "1920x1080", "--join-leave", "-q"});
  gIndex = base + ".icm";
  return code == 0 && QFile::exists(gIndex);
}

// One hover: the request and, when it composes, the wait on the window's thread for its picture.
double HoverMs(TPreviewComposer &AComposer, TCVReader &AReader, quint32 ATime, bool &AGot) {
  bool delivered = false;
  AComposer.SetOnPreview([&](TPreviewComposer *, const TPreviewComposer::TPreview &APreview) {
    delivered = !APreview.Picture.isNull();
  });
  QElapsedTimer clock;
  clock.start();
  TPreviewComposer::TPreview preview;
  const auto state = AComposer.Request(AReader, ATime, "anna", kPictureSize, preview);
  if (state == TPreviewComposer::pvReady) {
    AGot = !preview.Picture.isNull();
  } else if (state == TPreviewComposer::pvComposing) {
    while (!delivered && clock.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    AGot = delivered;
  } else {
    AGot = false;
  }
  return double(clock.nsecsElapsed()) / 1e6;
}

void BM_HoverPreview(benchmark::State &state) {
  TCVReader reader;
  if (!reader.OpenLocal(gIndex)) {
    state.SkipWithError("cannot open the demo");
    return;
  }
  QRandomGenerator rng(25);
  for (auto _ : state) {
    // A fresh composer each round: every hover is a point not yet composed.
    TPreviewComposer composer;
    const quint32 time = quint32(rng.bounded(reader.PlayLength()));
    bool got = false;
    const double fresh = HoverMs(composer, reader, time, got);
    if (!got) {
      state.SkipWithError("no picture");
      return;
    }
    const double cached = HoverMs(composer, reader, time, got);
    gFreshMs.push_back(fresh);
    gCachedMs.push_back(cached);
    state.SetIterationTime(fresh / 1000);
  }
}
BENCHMARK(BM_HoverPreview)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!WriteDemo()) {
    std::fprintf(stderr, "cannot write the demo with corvella-mkrec\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nhover to picture, median of %zu points not seen before: %.1f ms (target <= 150)\n",
              gFreshMs.size(), Median(gFreshMs));
  std::printf("hover to picture, median from the cache: %.3f ms (target <= 5)\n",
              Median(gCachedMs));
  benchmark::Shutdown();
  return 0;
}
