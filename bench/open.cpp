// Opening a one-hour recording (2 participants, 1920 x 1080, 10 screen records and 10 cursor
// records per second each, a member change every 5 minutes) with TCVReader::OpenLocal, against
// reading its index file into memory, in the same run. Opening parses every index record and
// reads only the voice file's header, so the screen and voice files are sparse files of the
// right size. After the run it prints the cost of opening relative to the plain read.
#include "reader/cv_reader.h"

#include "recwriter/recording_writer.h"

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kSeconds = 3600;
constexpr int kRate = 10;  // screen and cursor records per second and participant

QString Base() { return QDir::tempPath() + "/corvella-bench-open"; }

// Writes the recording once per run.
struct TRecording {
  qint64 IndexBytes = 0;
  int Records = 0;
  TRecording() {
    TIndexWriter index;
    TIndexHeader header;
    header.screenStart = 1000;
    header.voiceStart = 1200;
    index.Header(header);
    const QByteArray nicks[] = {"anna.kowalski", "bob"};
    QRandomGenerator rng(7);
    quint64 pos = 0;
    for (int s = 0; s < kSeconds; ++s) {
      if (s % 300 == 0) {
        index.Members(quint32(s * 1000), s % 600 ? QList<QByteArray>{nicks[0]}
                                                 : QList<QByteArray>{nicks[0], nicks[1]});
        ++Records;
      }
      for (int k = 0; k < kRate; ++k) {
        const quint32 tick = quint32(s * 1000 + k * 100);
        for (int n = 0; n < 2; ++n) {
          if (k == 0 && s % 60 == 0) {
            index.FullScreen(tick + n, pos, 1920, 1080, nicks[n]);
            pos += 250000;
          } else {
            const int w = 128 + 64 * int(rng.bounded(7)), h = 128 + 64 * int(rng.bounded(7));
            index.Tile(tick + n, pos, 1920, 1080, int(rng.bounded(1920 - w)),
                       int(rng.bounded(1080 - h)), w, h, nicks[n]);
            pos += 8000 + rng.bounded(20000);
          }
          index.Cursor(tick + 50 + n, int(rng.bounded(1920)), int(rng.bounded(1080)),
                       int(rng.bounded(5)), nicks[n]);
          Records += 2;
        }
      }
    }
    index.End(quint32(kSeconds * 1000));
    index.SaveTo(Base() + ".icm");
    IndexBytes = index.Size();

    QFile screen(Base() + ".screen");
    screen.open(QIODevice::WriteOnly | QIODevice::Truncate);
    screen.resize(qint64(pos));
    TWaveLayout layout;
    layout.samplesPerSec = 8000;
    const qint64 pcm = qint64(kSeconds) * 16000;
    layout.dataSize = quint32(pcm);
    layout.riffSize = quint32(pcm + 36);
    QFile voice(Base() + ".voice");
    voice.open(QIODevice::WriteOnly | QIODevice::Truncate);
    voice.write(MakeWave(layout, QByteArray()));
    voice.resize(44 + pcm);
  }
  ~TRecording() {
    for (const char *ext : {".icm", ".screen", ".voice"}) QFile::remove(Base() + ext);
  }
};

TRecording &Recording() {
  static TRecording recording;
  return recording;
}

void BM_ReadIndexIntoMemory(benchmark::State &AState) {
  Recording();
  for (auto _ : AState) {
    QFile f(Base() + ".icm");
    f.open(QIODevice::ReadOnly);
    QByteArray bytes = f.readAll();
    benchmark::DoNotOptimize(bytes.data());
  }
  AState.SetBytesProcessed(AState.iterations() * Recording().IndexBytes);
}

void BM_OpenLocal(benchmark::State &AState) {
  Recording();
  TCVReader reader;
  for (auto _ : AState) {
    if (!reader.OpenLocal(Base() + ".icm")) AState.SkipWithError("the recording did not open");
    benchmark::DoNotOptimize(reader.FrameList().size());
    AState.PauseTiming();
    reader.Close();
    AState.ResumeTiming();
  }
  AState.counters["records"] = double(Recording().Records);
  AState.counters["index_MB"] = double(Recording().IndexBytes) / 1e6;
  AState.SetBytesProcessed(AState.iterations() * Recording().IndexBytes);
}

BENCHMARK(BM_ReadIndexIntoMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLocal)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return benchsupport::RunWithRatios(argc, argv, {
      {"open / read index into memory", "BM_OpenLocal", "BM_ReadIndexIntoMemory"},
  });
}
