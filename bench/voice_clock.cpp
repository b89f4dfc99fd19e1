// The voice player's play clock against the sound card, over a long playback in real time.
//
// Plays a 8000 Hz / 16-bit / mono voice file through TCVVoice (SDL's disk driver unless
// SDL_AUDIODRIVER names another) and samples every 10 ms:
//   ahead      = PlayTime - audio the card has taken from the queue (ms). Expected: never below
//                0, at most the queue (32 chunks of 20 ms = 640 ms), and no drift over time.
//   ahead_card = PlayTime - audio the disk driver has written to its file: a cross-check of the
//                consumption count, later by one device buffer plus the driver's 4 KiB stdio
//                buffer (256 ms at 16000 bytes per second).
// and measures the CPU time the feeding costs per second of audio (the feeding passes on the
// output's completion thread plus the one started by Play), and the whole process's CPU time.
//
// CORVELLA_VOICE_CLOCK_SECONDS sets the playback length (default 60).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <time.h>

#include "recwriter/recording_writer.h"
#include "voice/cv_voice.h"

namespace {

int64_t CpuNs(clockid_t AClock) {
  timespec ts{};
  clock_gettime(AClock, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Sample {
  double t;      // seconds since Play
  double ahead;  // ms
  double aheadCard;
  double behind;  // ms the clock is behind the queue's consumer (0 when not behind)
};

// Least-squares slope of ahead over time, in ms per minute.
double DriftPerMinute(const std::vector<Sample> &ASamples, double AFrom) {
  double n = 0, st = 0, sa = 0, stt = 0, sta = 0;
  for (const Sample &s : ASamples) {
    if (s.t < AFrom) continue;
    n += 1;
    st += s.t;
    sa += s.ahead;
    stt += s.t * s.t;
    sta += s.t * s.ahead;
  }
  const double d = n * stt - st * st;
  return d > 0 ? (n * sta - st * sa) / d * 60.0 : 0;
}

void BM_VoiceClock(benchmark::State &state) {
  const char *env = std::getenv("CORVELLA_VOICE_CLOCK_SECONDS");
  const int seconds = std::max(2, env ? std::atoi(env) : 60);
  QTemporaryDir dir(QDir::tempPath() + "/corvella-voice-clock-XXXXXX");
  const QString voiceFile = dir.filePath("clock.voice");
  const QString cardFile = dir.filePath("card.raw");
  TWaveLayout layout;
  layout.samplesPerSec = 8000;
  layout.bitsPerSample = 16;
  layout.channels = 1;
  {
    QFile f(voiceFile);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(MakeWave(layout, MakeTone(layout, (seconds + 2) * 1000))) <= 0) {
      state.SkipWithError("cannot write the voice file");
      return;
    }
  }
  setenv("SDL_AUDIODRIVER", "disk", 0);
  setenv("SDL_DISKAUDIOFILE", cardFile.toLocal8Bit().constData(), 1);
  const double bytesPerMs = 16.0;

  for (auto _ : state) {
    TCVVoice voice;
    if (!voice.Open(voiceFile, false)) {
      state.SkipWithError("cannot open the voice file");
      return;
    }
    voice.SetVolume(10);
    TWaveOutDevice *out = voice.VoiceOut();
    std::atomic<int64_t> feedNs{0};
    std::atomic<int64_t> passes{0};
    auto feed = out->onFeedDone;
    out->onFeedDone = [&](TWaveOutDevice *ASender) {
      const int64_t t0 = CpuNs(CLOCK_THREAD_CPUTIME_ID);
      feed(ASender);
      feedNs.fetch_add(CpuNs(CLOCK_THREAD_CPUTIME_ID) - t0, std::memory_order_relaxed);
      passes.fetch_add(1, std::memory_order_relaxed);
    };

    const int64_t process0 = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t main0 = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    voice.Play();
    const int64_t playNs = CpuNs(CLOCK_THREAD_CPUTIME_ID) - main0;
    if (voice.State() != psPlay) {
      state.SkipWithError("no audio output");
      return;
    }
    std::vector<Sample> samples;
    samples.reserve(size_t(seconds) * 100 + 10);
    for (;;) {
      const double t =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (t >= seconds) break;
      // The clock is bracketed by two readings of what the card consumed.
      const double consumedBefore = double(out->playedBytes()) / bytesPerMs;
      const double playTime = voice.PlayTime();
      const double consumedAfter = double(out->playedBytes()) / bytesPerMs;
      const double card = double(std::max<qint64>(0, QFileInfo(cardFile).size())) / bytesPerMs;
      samples.push_back(
          {t, playTime - consumedAfter, playTime - card, std::max(0.0, consumedBefore - playTime)});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double audioSeconds = double(out->playedBytes()) / bytesPerMs / 1000.0;
    const int64_t processNs = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - process0;
    const uint64_t underruns = out->underruns();
    voice.Stop();

    // The first second is start-up (the queue fills at once); steady state after it.
    double aheadMax = 0, aheadMin = 1e9, aheadSteadyMax = 0, aheadSum = 0, cardMax = 0,
           behindMax = 0;
    int n = 0;
    for (const Sample &s : samples) {
      behindMax = std::max(behindMax, s.behind);
      aheadMax = std::max(aheadMax, s.ahead);
      cardMax = std::max(cardMax, s.aheadCard);
      if (s.t < 1.0) continue;
      aheadMin = std::min(aheadMin, s.ahead);
      aheadSteadyMax = std::max(aheadSteadyMax, s.ahead);
      aheadSum += s.ahead;
      ++n;
    }
    state.counters["audio_s"] = audioSeconds;
    state.counters["samples"] = double(samples.size());
    state.counters["behind_max_ms"] = behindMax;
    state.counters["ahead_max_ms"] = aheadMax;
    state.counters["ahead_min_ms"] = n ? aheadMin : 0;
    state.counters["ahead_mean_ms"] = n ? aheadSum / n : 0;
    state.counters["ahead_card_max_ms"] = cardMax;
    state.counters["drift_ms_per_min"] = DriftPerMinute(samples, 1.0);
    state.counters["feed_cpu_us_per_audio_s"] =
        (double(feedNs.load()) + double(playNs)) / 1000.0 / audioSeconds;
    state.counters["process_cpu_us_per_audio_s"] = double(processNs) / 1000.0 / audioSeconds;
    state.counters["feed_passes"] = double(passes.load());
    state.counters["underruns"] = double(underruns);
    std::printf(
        "voice clock over %.1f s of audio: PlayTime ahead of the card's consumption by "
        "%.1f..%.1f ms (mean %.1f, max incl. start %.1f; queue bound 640), behind by at most "
        "%.1f ms, drift %.2f ms/min; ahead of the driver's file by at most %.1f ms\n"
        "feeding CPU %.1f us per second of audio (%lld passes), whole process %.1f us per "
        "second of audio, %llu underrun callbacks\n",
        audioSeconds, n ? aheadMin : 0, aheadSteadyMax, n ? aheadSum / n : 0, aheadMax, behindMax,
        DriftPerMinute(samples, 1.0), cardMax,
        (double(feedNs.load()) + double(playNs)) / 1000.0 / audioSeconds,
        static_cast<long long>(passes.load()), double(processNs) / 1000.0 / audioSeconds,
        static_cast<unsigned long long>(underruns));
  }
}

BENCHMARK(BM_VoiceClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
