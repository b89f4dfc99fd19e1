// Time-stretching the demo's voice: one minute of it (8000 Hz, 16-bit, mono, written by
// corvella-mkrec) fed to TTimeStretcher in 20 ms chunks as the voice player feeds the sound card,
// and everything it gives read back. Reported as a multiple of real time: minutes of voice
// stretched per minute of one core's CPU time (the median of the repetitions).

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <time.h>

#include "voice/time_stretcher.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kRate = 8000;
constexpr int kWaveHeader = 44;

QByteArray gVoice;                            // PCM of the demo's voice
std::map<int, std::vector<double>> gCpuSeconds;  // per speed in hundredths: CPU s per run

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool LoadDemoVoice() {
  QTemporaryDir dir(QDir::tempPath() + "/corvella-bench-stretch-XXXXXX");
  const QString base = dir.filePath("demo");
  // The voice does not depend on the screens: the smallest and fewest images keep this quick.
  const int code = QProcess::execute(
      CORVELLA_BIN_DIR "/corvella-mkrec",
      {"--output", base, "--participants", "1", "--duration", QString::number(kSeconds), "--size",
       "64x64", "--fps", "0.1", "-q"});
  QFile voice(base + ".voice");
  if (code != 0 || !voice.open(QIODevice::ReadOnly)) return false;
  gVoice = voice.readAll().mid(kWaveHeader);
  return gVoice.size() == qsizetype(kSeconds) * kRate * 2;
}

void BM_Stretch(benchmark::State &state) {
  const double speed = double(state.range(0)) / 100.0;
  std::vector<char> out(65536);
  const qsizetype chunk = kRate / 50 * 2;
  int64_t outBytes = 0;
  for (auto _ : state) {
    const double cpu0 = ThreadCpuSeconds();
    TTimeStretcher stretcher;
    stretcher.SetFormat(kRate, 16, 1);
    stretcher.SetSpeed(speed);
    outBytes = 0;
    for (qsizetype at = 0; at < gVoice.size(); at += chunk) {
      stretcher.Write(gVoice.constData() + at, size_t(std::min(chunk, gVoice.size() - at)));
      while (size_t n = stretcher.Read(out.data(), out.size())) outBytes += int64_t(n);
    }
    stretcher.Drain();
    while (size_t n = stretcher.Read(out.data(), out.size())) outBytes += int64_t(n);
    benchmark::DoNotOptimize(outBytes);
    gCpuSeconds[int(state.range(0))].push_back(ThreadCpuSeconds() - cpu0);
  }
  state.counters["output_s"] = double(outBytes) / 2 / kRate;
  state.SetBytesProcessed(int64_t(state.iterations()) * gVoice.size());
}

BENCHMARK(BM_Stretch)->Arg(50)->Arg(100)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!LoadDemoVoice()) {
    std::fprintf(stderr, "cannot write the demo's voice with corvella-mkrec\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n");
  for (const auto &[hundredths, runs] : gCpuSeconds) {
    const double cpu = Median(runs);
    if (cpu > 0 && hundredths != 200)
      std::printf("time-stretching at %.2fx: %.0f x real time\n", hundredths / 100.0, kSeconds / cpu);
  }
  const double cpu2x = Median(gCpuSeconds[200]);
  if (cpu2x > 0)
    std::printf("time-stretching a minute of the demo's voice at 2x: %.0f x real time on one core "
                "(target >= 50)\n",
                kSeconds / cpu2x);
  benchmark::Shutdown();
  return 0;
}
