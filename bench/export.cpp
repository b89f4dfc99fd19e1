// Exporting the 4-participant demo (1280 x 720 screens, all four tiled) to a 1280 x 720, 10 fps
// MP4, against a reference measured in the same run: encoding the same pictures, composed
// beforehand and held in memory, with the same sound and the same encoder settings. The ratio
// is what playing the recording off screen and composing its pictures adds to encoding
// (target: at most 1.3). Times are the process's CPU time (the encoders run threads of their
// own; CPU time also holds still on a machine others are using), the median of five runs of
// each, alternated; wall-clock figures are printed beside them, and the export's speed as a
// multiple of real time.
#include "export/exporter.h"
#include "export/frame_composer.h"
#include "export/media_writer.h"
#include "export/voice_source.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int kParticipants = 4;
constexpr int kSeconds = 12;
constexpr int kFps = 10;
constexpr int kRuns = 5;
const QSize kSize(1280, 720);

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QString Recording() {
  const QString base = QDir::tempPath() + "/corvella-bench-export";
  if (QFileInfo::exists(base + ".icm") && QFileInfo::exists(base + ".screen") &&
      QFileInfo::exists(base + ".voice"))
    return base + ".icm";
  std::printf("writing the demo recording (once)...\n");
  const int code =
      QProcess::execute(CORVELLA_BIN_DIR "/corvella-mkrec",
                        {"--output", base, "--participants", QString::number(kParticipants),
                         "--duration", QString::number(kSeconds), "--size", "1280x720", "-q"});
  if (code != 0) {
    std::fprintf(stderr, "corvella-mkrec failed\n");
    std::exit(1);
  }
  return base + ".icm";
}

struct TTimes {
  double Cpu = 0;
  double Wall = 0;
};

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// What the export hands the encoder, made once: every picture and each picture's sound.
struct TComposed {
  std::vector<QImage> Pictures;
  std::vector<QByteArray> Sound;
  TMediaFormat Format;
};

TComposed Compose(const QString &ARecording) {
  TComposed c;
  TCVReader reader;
  if (!reader.OpenLocal(ARecording)) {
    std::fprintf(stderr, "the recording does not open\n");
    std::exit(1);
  }
  TVoiceSource voice;
  voice.Open(reader.VoiceFile());
  c.Format.Width = kSize.width();
  c.Format.Height = kSize.height();
  c.Format.Fps = kFps;
  c.Format.InRate = voice.Rate();
  c.Format.InChannels = voice.Channels();
  c.Format.InFormat = voice.Format();
  TFrameComposer composer(reader, vtGrid, kSize);
  composer.Start(0);
  const qint64 frames = qint64(reader.PlayLength()) * kFps / 1000;
  for (qint64 k = 0; k < frames; ++k) {
    composer.AdvanceTo(quint32(k * 1000 / kFps));
    // A copy of its own: the composer draws the next picture into the same one.
    c.Pictures.push_back(composer.Compose().copy());
    QByteArray sound;
    const qint64 first = k * voice.Rate() / kFps, next = (k + 1) * voice.Rate() / kFps;
    voice.Read(first, int(next - first), sound);
    c.Sound.push_back(sound);
  }
  return c;
}

TTimes Measure(const std::function<void()> &AWork) {
  QElapsedTimer wall;
  const double cpu = CpuMs();
  wall.start();
  AWork();
  return {CpuMs() - cpu, double(wall.nsecsElapsed()) / 1e6};
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString recording = Recording();
  const QString out = QDir::tempPath() + "/corvella-bench-export.mp4";
  const QString bare = QDir::tempPath() + "/corvella-bench-export-bare.mp4";
  const TComposed composed = Compose(recording);
  const int bytesPerSample =
      composed.Format.InChannels * (composed.Format.InFormat == psfU8    ? 1
                                    : composed.Format.InFormat == psfS16 ? 2
                                                                         : 4);

  std::vector<double> exportCpu, exportWall, bareCpu, bareWall;
  double videoSeconds = 0;
  for (int run = 0; run < kRuns; ++run) {
    const TTimes e = Measure([&] {
      TExportOptions o;
      o.OutFile = out;
      o.Size = kSize;
      o.Fps = kFps;
      TExporter exporter(o);
      if (exporter.Run(recording) != esDone) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(exporter.Error()));
        std::exit(1);
      }
      videoSeconds = double(exporter.DurationMs()) / 1000;
    });
    const TTimes b = Measure([&] {
      TMediaWriter writer;
      bool ok = writer.Open(bare, composed.Format);
      for (size_t k = 0; ok && k < composed.Pictures.size(); ++k)
        ok = writer.WriteVideo(composed.Pictures[k]) &&
             writer.WriteAudio(composed.Sound[k].constData(),
                               int(composed.Sound[k].size() / bytesPerSample));
      if (!ok || !writer.Finish()) {
        std::fprintf(stderr, "bare encoding failed: %s\n", qPrintable(writer.Error()));
        std::exit(1);
      }
    });
    exportCpu.push_back(e.Cpu);
    exportWall.push_back(e.Wall);
    bareCpu.push_back(b.Cpu);
    bareWall.push_back(b.Wall);
    std::printf(
        "run %d: export %.0f ms CPU, %.0f ms wall; bare encoding %.0f ms CPU, %.0f ms wall\n",
        run + 1, e.Cpu, e.Wall, b.Cpu, b.Wall);
  }
  QFile::remove(out);
  QFile::remove(bare);
  const double cpuRatio = Median(exportCpu) / Median(bareCpu);
  const double wallRatio = Median(exportWall) / Median(bareWall);
  std::printf("exported %.1f s of %d participants at %dx%d, %d fps (median of %d runs)\n",
              videoSeconds, kParticipants, kSize.width(), kSize.height(), kFps, kRuns);
  std::printf("ratio export / bare encoding, CPU time    %6.2f (target <= 1.3)\n", cpuRatio);
  std::printf("ratio export / bare encoding, wall time   %6.2f\n", wallRatio);
  std::printf("export speed, multiple of real time       %6.1f x\n",
              videoSeconds * 1000 / Median(exportWall));
  std::printf("export speed per CPU core in use          %6.1f x\n",
              videoSeconds * 1000 / Median(exportCpu));
  return 0;
}
