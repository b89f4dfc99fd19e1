// The play tick as the target thread sees it, against a plain sleep loop on a thread, in one run.
// For each: the error of every period against the nominal 1 ms (median, 99th percentile, maximum,
// in microseconds) and the time the whole run of ticks took against its nominal length (drift).
// 10,000 ticks by default (10 s each); CORVELLA_BENCH_TICKS sets another count.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "threading/cv_mtimer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::milliseconds(1);

int TickCount() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("CORVELLA_BENCH_TICKS", &ok);
  return ok && n > 1 ? n : 10000;
}

// Fills the counters from the times of n + 1 ticks (n periods).
void Report(benchmark::State &AState, const std::vector<Clock::time_point> &ATimes) {
  std::vector<double> errors;
  errors.reserve(ATimes.size());
  int late = 0;
  for (size_t i = 1; i < ATimes.size(); ++i) {
    const std::chrono::duration<double, std::micro> period = ATimes[i] - ATimes[i - 1];
    errors.push_back(std::abs(period.count() - 1000.0));
    late += period.count() > 1500.0;
  }
  std::sort(errors.begin(), errors.end());
  const auto at = [&](double AQuantile) {
    return errors[std::min(errors.size() - 1, size_t(AQuantile * double(errors.size())))];
  };
  const std::chrono::duration<double> total = ATimes.back() - ATimes.front();
  const double nominal = double(errors.size()) * 0.001;
  AState.counters["periods"] = double(errors.size());
  AState.counters["median_err_us"] = at(0.5);
  AState.counters["p99_err_us"] = at(0.99);
  AState.counters["max_err_us"] = errors.back();
  AState.counters["total_s"] = total.count();
  AState.counters["drift_ms"] = (total.count() - nominal) * 1000.0;
  // Periods over 1.5 ms: a tick that came late (the sleep loop) or was skipped (the timer).
  AState.counters["long_periods"] = late;
}

class TTarget : public QObject {
 public:
  bool event(QEvent *AEvent) override {
    if (AEvent->type() != QEvent::Type(kCVMTimerMessage)) return QObject::event(AEvent);
    Times.push_back(Clock::now());
    if (Times.size() == Times.capacity()) Loop.quit();
    return true;
  }
  std::vector<Clock::time_point> Times;
  QEventLoop Loop;
};

void BM_CVMTimerTicks(benchmark::State &AState) {
  for (auto _ : AState) {
    TTarget target;
    target.Times.reserve(size_t(TickCount()) + 1);
    TCVMTimer timer;
    timer.SetForm(&target);
    if (!timer.StartTimer(1, true)) {
      AState.SkipWithError("the timer did not start");
      return;
    }
    target.Loop.exec();
    timer.StopTimer();
    Report(AState, target.Times);
  }
}

void BM_PlainSleepLoop(benchmark::State &AState) {
  for (auto _ : AState) {
    std::vector<Clock::time_point> times;
    times.reserve(size_t(TickCount()) + 1);
    std::thread sleeper([&] {
      for (int i = 0; i <= TickCount(); ++i) {
        std::this_thread::sleep_for(kPeriod);
        times.push_back(Clock::now());
      }
    });
    sleeper.join();
    Report(AState, times);
  }
}

BENCHMARK(BM_CVMTimerTicks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSleepLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
