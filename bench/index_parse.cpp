// Index parsing speed and memory.
//
// Builds a synthetic index of 1,000,000 records (full screens, tiles, cursor and member records
// of three participants, in the proportions of a real meeting) and measures, in one run:
//   - BM_ParseIndex: the reader's parser building the frame list;
//   - BM_ReferencePass: reading the same bytes and decoding every UInt without building items,
//     the floor any parser of this format sits on;
// then prints both rates, their ratio, and the resident memory the parsed frame list costs per
// record. Targets: at least 3 million records/s, at most 200 bytes per record.
#include "reader/index_parser.h"

#include "recwriter/recording_writer.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

constexpr int kRecords = 1'000'000;

class BenchReader {
 public:
  explicit BenchReader(const QString &AFileName) { FFile.Open(AFileName, sftRead); }
  int Parse() { return FIndex.ReadIndexFrames(false); }
  const TFrameList &FrameList() const { return FIndex.FrameList(); }

 private:
  TStreamFiles FFile;
  TIndexParser FIndex{FFile};
};

QString IndexFileName() {
  static const QString name = QDir::tempPath() + "/corvella-bench-index.icm";
  return name;
}

// Per 100 records: 2 full screens, 45 tiles, 52 cursor positions, 1 member list.
void WriteIndex() {
  TIndexWriter w;
  w.Header(TIndexHeader());
  const QByteArray nicks[] = {"anna", "bob", "chris.kim"};
  quint32 tick = 0;
  quint64 pos = 0;
  for (int i = 0; i < kRecords; ++i) {
    const QByteArray &nick = nicks[(i / 7) % 3];
    tick += 17;
    switch (i % 100) {
      case 0:
      case 50:
        w.FullScreen(tick, pos, 1920, 1080, nick);
        pos += 180000;
        break;
      case 99:
        w.Members(tick, QList<QByteArray>{nicks[0], nicks[1], nicks[2]});
        break;
      default:
        if (i % 2) {
          w.Tile(tick, pos, 1920, 1080, (i * 64) % 1856, (i * 32) % 1016, 64, 64, nick);
          pos += 3000;
        } else {
          w.Cursor(tick, (i * 7) % 1920, (i * 3) % 1080, i % 23, nick);
        }
    }
  }
  w.End(tick + 1);
  if (!w.SaveTo(IndexFileName())) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(IndexFileName()));
    std::exit(1);
  }
}

// Decodes one UInt from p; the reference pass's only work per field.
inline quint64 DecodeUInt(const uchar *&p) {
  const uchar b = *p++;
  if (b < 0xFD) return b;
  const int n = b == 0xFD ? 2 : b == 0xFE ? 4 : 8;
  quint64 v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  p += n;
  return v;
}

inline void SkipStr(const uchar *&p) { p += DecodeUInt(p); }

// Reads the file and walks every record, decoding its UInts; returns the record count.
int ReferencePass() {
  QFile f(IndexFileName());
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray bytes = f.readAll();
  const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
  const uchar *end = p + bytes.size();
  for (int i = 0; i < 4; ++i) SkipStr(p);
  for (int i = 0; i < 2; ++i) {
    ++p;
    benchmark::DoNotOptimize(DecodeUInt(p));
    SkipStr(p);
  }
  int records = 0;
  quint64 sum = 0;
  while (p < end) {
    const uchar kind = *p++;
    int fields = 0;
    switch (kind) {
      case 'S':
      case '$':
        fields = 4;
        break;
      case 's':
        fields = 8;
        break;
      case '#':
        fields = 2;
        break;
      case 'C':
        fields = 4;
        break;
      case 'M':
        fields = 1;
        break;
      case 'Z':
        sum += DecodeUInt(p);
        p = end;
        continue;
      default:
        continue;
    }
    for (int k = 0; k < fields; ++k) sum += DecodeUInt(p);
    SkipStr(p);
    ++records;
  }
  benchmark::DoNotOptimize(sum);
  return records;
}

struct TRate {
  double records = 0;
  double seconds = 0;
  double PerSecond() const { return seconds > 0 ? records / seconds : 0; }
};
TRate gParse, gReference;

void BM_ParseIndex(benchmark::State &state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto reader = std::make_unique<BenchReader>(IndexFileName());
    const int n = reader->Parse();
    const auto t1 = std::chrono::steady_clock::now();
    if (n != kRecords) state.SkipWithError("wrong record count");
    gParse.records += n;
    gParse.seconds += std::chrono::duration<double>(t1 - t0).count();
    state.PauseTiming();  // freeing the list is not parsing
    reader.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ReferencePass(benchmark::State &state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int n = ReferencePass();
    const auto t1 = std::chrono::steady_clock::now();
    if (n != kRecords) state.SkipWithError("wrong record count");
    gReference.records += n;
    gReference.seconds += std::chrono::duration<double>(t1 - t0).count();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_ParseIndex)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReferencePass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

qint64 ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

// Resident memory of one parsed frame list, measured before any benchmark has run so that no
// freed memory is waiting to be reused.
double BytesPerRecord() {
  malloc_trim(0);
  BenchReader reader(IndexFileName());
  const qint64 before = ResidentBytes();
  const int n = reader.Parse();
  const qint64 after = ResidentBytes();
  return n > 0 ? double(after - before) / n : 0;
}

}  // namespace

int main(int argc, char **argv) {
  WriteIndex();
  const double bytesPerRecord = BytesPerRecord();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QFile::remove(IndexFileName());

  std::printf("\nindex parse: %.2f million records/s (target >= 3)\n", gParse.PerSecond() / 1e6);
  std::printf("reference pass: %.2f million records/s\n", gReference.PerSecond() / 1e6);
  if (gParse.PerSecond() > 0)
    std::printf("ratio reference/parse: %.2f\n", gReference.PerSecond() / gParse.PerSecond());
  std::printf("frame list: %.1f bytes per record (target <= 200)\n", bytesPerRecord);
  return 0;
}
