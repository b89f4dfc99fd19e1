// The player window playing a four-participant 1080p meeting (corvella-mkrec), offscreen, with
// its sound played by SDL's file driver into /dev/null:
//   - CPU: the whole process's CPU time per second of playback, against the work nobody can take
//     away, measured in the same run: decoding every image the views applied and painting each
//     applied record once at the views' sizes. Target: ratio <= 1.5.
//   - Seek latency: from a seek to every view showing its recomposed screen, at 20 random
//     points. Target: median <= 100 ms.
//
// CORVELLA_PLAYBACK_SECONDS sets the measured playback (default 20).
#include "app/fm_playmain.h"
#include "jpeg/jpeg_decode.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <vector>

namespace {

constexpr int kParticipants = 4;
constexpr int kRecordingSeconds = 45;
constexpr int kSeekPoints = 20;

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs the event loop for AMs of wall time (sleeping while there is nothing to do, as the
// program's own loop does).
void RunFor(int AMs) {
  QEventLoop loop;
  QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until APredicate holds (checked after every event), at most ATimeoutMs.
void RunUntil(const std::function<bool()> &APredicate, int ATimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!APredicate() && t.elapsed() < ATimeoutMs)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

QString Recording() {
  const QString base = QDir::tempPath() + "/corvella-bench-playback";
  if (QFileInfo::exists(base + ".icm") && QFileInfo::exists(base + ".screen")) return base;
  std::printf("writing the recording (once)...\n");
  const int code = QProcess::execute(
      CORVELLA_BIN_DIR "/corvella-mkrec",
      {"--output", base, "--participants", QString::number(kParticipants), "--duration",
       QString::number(kRecordingSeconds), "--size", "1920x1080", "-q"});
  if (code != 0) {
    std::fprintf(stderr, "corvella-mkrec failed\n");
    std::exit(1);
  }
  return base;
}

// Sees every play tick of the window and notes when a seek's rebuild has just happened.
class TTickWatch : public QObject {
 public:
  explicit TTickWatch(TFM_PlayMain *AWindow) : FWindow(AWindow) {
    AWindow->installEventFilter(this);
  }
  bool Rebuilt = false;

 protected:
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
    if (AWatched != FWindow || int(AEvent->type()) != kPlayTickMessage) return false;
    const bool pending = FWindow->TrackPosition() >= 0;
    FWindow->WMPlayTick();
    if (pending && FWindow->TrackPosition() < 0) Rebuilt = true;
    return true;
  }

 private:
  TFM_PlayMain *FWindow;
};

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // SDL's file driver plays in real time (its null driver runs slow); the sound goes nowhere.
  if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
  }
  const QString home = QDir::tempPath() + "/corvella-bench-playback-home";
  qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home + "/data").toLocal8Bit());
  QApplication app(argc, argv);
  const int seconds = std::max(1, qEnvironmentVariableIntValue("CORVELLA_PLAYBACK_SECONDS")
                                      ? qEnvironmentVariableIntValue("CORVELLA_PLAYBACK_SECONDS")
                                      : 20);
  const QString base = Recording();

  TFM_PlayMain window;
  window.resize(1600, 900);
  window.show();
  TTickWatch watch(&window);
  if (!window.OpenLocalFile(base + ".icm")) {
    std::fprintf(stderr, "the recording does not open: %s\n",
                 qPrintable(window.Reader()->OpenError()));
    return 1;
  }
  window.C_PlayClick();
  RunFor(3000);  // views created and laid out

  // ---- CPU per second of playback ----
  std::map<TFR_Player *, quint64> appliedBefore;
  for (const auto &[nick, player] : window.ScreenList())
    appliedBefore[player] = player->AppliedCount();
  const quint32 from = window.CurrentPlayTime();
  const double cpu0 = CpuMs();
  QElapsedTimer wall;
  wall.start();
  RunFor(seconds * 1000);
  const double cpuPlay = CpuMs() - cpu0;
  const double wallMs = double(wall.elapsed());
  const quint32 to = window.CurrentPlayTime();
  std::map<TFR_Player *, quint64> applied;
  std::map<QString, QSize> canvas;
  quint64 appliedTotal = 0;
  for (const auto &[nick, player] : window.ScreenList()) {
    applied[player] = player->AppliedCount() - appliedBefore[player];
    appliedTotal += applied[player];
    canvas[nick] = player->CanvasRect().size();
  }

  // The reference: every screen image between the two play times decoded once, and one smooth
  // paint of a full screen at its view's size per applied record.
  TCVReader reader;
  reader.OpenLocal(base + ".icm");
  std::vector<QByteArray> images;
  std::map<QString, int> imagesPerNick;
  for (int i = 0; i <= reader.MaxAvailableIndex(); ++i) {
    const TFrameItem *item = reader.FrameList()[size_t(i)].get();
    if (item->Tick() < from || item->Tick() > to) continue;
    if (!dynamic_cast<const TScreenItem *>(item)) continue;
    reader.MoveFrame(i);
    auto copy = reader.ReadFrame();
    if (copy) images.push_back(static_cast<TScreenItem &>(*copy).Stream());
  }
  const QImage screen(1920, 1080, QImage::Format_RGB32);
  const double ref0 = CpuMs();
  for (const QByteArray &jpeg : images) {
    auto picture = DecodeJpegToBitmap(jpeg);
    if (!picture) std::fprintf(stderr, "an image does not decode\n");
  }
  for (const auto &[nick, size] : canvas) {
    QImage target(size.isEmpty() ? QSize(320, 180) : size, QImage::Format_RGB32);
    const quint64 paints = applied[window.ScreenList().at(nick)];
    for (quint64 k = 0; k < paints; ++k) {
      QPainter p(&target);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target.rect(), screen);
    }
  }
  const double cpuRef = CpuMs() - ref0;
  const double playedS = double(quint32(to - from)) / 1000.0;
  std::printf(
      "played %.1f s in %.1f s; %zu images, %llu records applied by %zu views; %llu "
      "audio underruns\n",
      playedS, wallMs / 1000, images.size(), static_cast<unsigned long long>(appliedTotal),
      applied.size(),
      static_cast<unsigned long long>(window.Reader()->Voice()->VoiceOut()->underruns()));
  std::printf("playback CPU per second of play        %8.1f ms\n", cpuPlay / playedS);
  std::printf("irreducible CPU per second of play     %8.1f ms\n", cpuRef / playedS);
  std::printf("ratio playback / irreducible           %8.2f (target <= 1.5)\n", cpuPlay / cpuRef);

  // ---- seek latency ----
  QRandomGenerator rng(7);
  std::vector<double> latencies;
  for (int i = 0; i < kSeekPoints; ++i) {
    const int target = int(rng.bounded(quint32(window.Track()->MaxValue() - 5000)));
    watch.Rebuilt = false;
    QElapsedTimer t;
    t.start();
    window.SeekTo(target);
    RunUntil([&] { return watch.Rebuilt; }, 10000);
    std::map<TFR_Player *, quint64> painted;
    for (const auto &[nick, player] : window.ScreenList()) painted[player] = player->PaintCount();
    const auto shown = [&] {
      for (const auto &[player, count] : painted)
        if (player->PaintCount() <= count) return false;
      return true;
    };
    RunUntil(shown, 10000);
    latencies.push_back(double(t.nsecsElapsed()) / 1e6);
    RunFor(300);
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("seek to every view recomposed, median  %8.1f ms (target <= 100)\n",
              (latencies[kSeekPoints / 2 - 1] + latencies[kSeekPoints / 2]) / 2);
  std::printf("seek to every view recomposed, slowest %8.1f ms\n", latencies.back());
  window.close();
  return 0;
}
