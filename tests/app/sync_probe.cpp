// sync_probe: watches a running corvella-player on an X display and hears its sound, to measure
// how far the pictures are from their sound.
//
// It takes screenshots of the whole display as fast as it can and notes, for each, whether the
// BEEP lamp of a corvella-mkrec recording is lit (it is lit in the first 50 ms of every second of
// play time) and where the recording's progress bar stands. Meanwhile it hears the sound, either
// from the file SDL's disk audio driver writes in real time (--audio), or from a PulseAudio
// monitor source that it records with parec (--monitor): once the capture ends, the beeps (one at
// every whole second of play time) give the moments the sound of each second was heard. Each
// lamp lighting up is paired with the nearest beep; the offset is picture time minus sound time
// (negative: the picture comes first).
//
// Prints one line per lamp/beep pair, the median offset of every stretch between key presses,
// and a summary against the target. Exit 1 when the lamp never lit up with a beep, when the views
// did not show the meeting at one time, when the keys did not move the picture as expected, when
// a pause did not hold picture and sound, when the median offset is beyond --fail-beyond, or when
// the recording did not end within a second of its last sound; 2 on bad arguments.
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <QRegularExpression>

namespace {

struct TShot {
  double Start = 0, End = 0;  // ms since the probe started, around the capture
  bool Lit = false;
  // A view shows a meeting's screen (they are mostly light; the player without views is dark).
  bool Views = false;
  // Fraction of the progress bar of the main view and of the column's; -1 when not found.
  double Progress = -1, Progress2 = -1;
  // The bars' lengths in pixels as found (shorter where the cursor covers a part).
  int Length = 0, Length2 = 0;
};

struct TSize {
  double At = 0;  // ms
  qint64 Bytes = 0;
};

// What was heard: 16-bit mono PCM, and when each byte of it was heard (ms since the probe
// started): HeardAt(i) = Origin + MsPerByte * i.
struct TSound {
  QByteArray Pcm;
  double Origin = 0, MsPerByte = 0;
  double HeardAt(qint64 AByte) const { return Origin + MsPerByte * double(AByte); }
};

// Least-squares line through (x, y) points: y = AOrigin + ASlope * x.
bool FitLine(const std::vector<std::pair<double, double>> &APoints, double &AOrigin,
             double &ASlope) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto &[x, y] : APoints) {
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  if (n < 4 || n * sxx - sx * sx == 0) return false;
  ASlope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  AOrigin = (sy - ASlope * sx) / n;
  return true;
}

bool Near(QRgb APixel, int AR, int AG, int AB, int ATolerance) {
  return std::abs(qRed(APixel) - AR) <= ATolerance && std::abs(qGreen(APixel) - AG) <= ATolerance &&
         std::abs(qBlue(APixel) - AB) <= ATolerance;
}

// The lit lamp is (255, 40, 40) give or take the JPEG's rounding; the seek bar's pure red
// (255, 0, 0) is not it, and nothing else the player or the recording shows is that red.
bool LampLit(const QImage &AImage) {
  int count = 0;
  for (int y = 0; y < AImage.height(); y += 2) {
    const QRgb *row = reinterpret_cast<const QRgb *>(AImage.constScanLine(y));
    for (int x = 0; x < AImage.width(); x += 2)
      if (qRed(row[x]) > 225 && qGreen(row[x]) >= 15 && qGreen(row[x]) < 90 &&
          qBlue(row[x]) >= 15 && qBlue(row[x]) < 90 && ++count > 20)
        return true;
  }
  return false;
}

bool ViewsShown(const QImage &AImage) {
  qint64 light = 0, all = 0;
  for (int y = 0; y < AImage.height(); y += 4) {
    const QRgb *row = reinterpret_cast<const QRgb *>(AImage.constScanLine(y));
    for (int x = 0; x < AImage.width(); x += 4, ++all) light += qGray(row[x]) > 153;
  }
  return all > 0 && light * 20 > all;
}

struct TBar {
  int Left = 0, Length = 0;
  double Filled = -1;
};

// The progress bar of the largest view and of a thumbnail in the column on its left: a run of
// the bar's light grey (200, 200, 210) with the dark fill to its left. The longest such row is
// the main view's bar; the column's is the longest that lies wholly left of it (so a main bar
// cut in two by the cursor's ring is not taken for it).
std::pair<TBar, TBar> ProgressBars(const QImage &AImage) {
  std::vector<TBar> rows;
  for (int y = 0; y < AImage.height(); ++y) {
    const QRgb *row = reinterpret_cast<const QRgb *>(AImage.constScanLine(y));
    int x = 0;
    while (x < AImage.width()) {
      if (!Near(row[x], 200, 200, 210, 14)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < AImage.width() && Near(row[x], 200, 200, 210, 14)) ++x;
      const int grey = x - start;
      if (grey < 20) continue;
      // The fill is one dark colour (antialiasing may blur a pixel or two at its edge).
      int fill = 0;
      const int edge = std::max(0, start - 3);
      if (edge > 0 && qGray(row[edge]) < 110) {
        const QRgb dark = row[edge];
        fill = start - edge;
        while (start - fill - 1 >= 0 &&
               Near(row[start - fill - 1], qRed(dark), qGreen(dark), qBlue(dark), 30))
          ++fill;
      }
      if (fill > 0 && grey + fill >= 60)
        rows.push_back({start - fill, grey + fill, double(fill) / (grey + fill)});
    }
  }
  TBar main, column;
  for (const TBar &bar : rows)
    if (bar.Length > main.Length) main = bar;
  for (const TBar &bar : rows)
    if (bar.Left + bar.Length < main.Left && bar.Length > column.Length) column = bar;
  return {main, column};
}

// Where each beep of the audio file begins, in samples: the first loud sample after at least
// 200 ms of quiet.
std::vector<qint64> BeepStarts(const QByteArray &APcm, int ARate) {
  std::vector<qint64> starts;
  const auto *s = reinterpret_cast<const qint16 *>(APcm.constData());
  const qint64 n = APcm.size() / 2;
  qint64 quiet = ARate;  // the file starts after quiet
  for (qint64 i = 0; i < n; ++i) {
    if (std::abs(int(s[i])) > 1500) {
      if (quiet >= ARate / 5) starts.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return starts;
}

// Power of AHz in the samples [AFrom, ATo) under a Hann window (Goertzel).
double PowerAt(const qint16 *ASamples, qint64 AFrom, qint64 ATo, double AHz, int ARate) {
  const double k = 2 * std::cos(2 * M_PI * AHz / ARate);
  double s1 = 0, s2 = 0;
  for (qint64 i = AFrom; i < ATo; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i - AFrom) / double(ATo - AFrom));
    const double s0 = ASamples[i] * hann + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest frequency from 500 to 2000 Hz in the samples [AFrom, ATo), to 1 Hz: a scan in
// steps of 10 Hz refined around its peak.
double PeakFrequency(const QByteArray &APcm, qint64 AFrom, qint64 ATo, int ARate) {
  const auto *s = reinterpret_cast<const qint16 *>(APcm.constData());
  ATo = std::min<qint64>(ATo, APcm.size() / 2);
  if (ATo - AFrom < 16) return 0;
  double best = 0, bestHz = 0;
  for (double hz = 500; hz <= 2000; hz += 10) {
    const double power = PowerAt(s, AFrom, ATo, hz, ARate);
    if (power > best) best = power, bestHz = hz;
  }
  const double coarse = bestHz;
  for (double hz = coarse - 9; hz <= coarse + 9; hz += 1) {
    const double power = PowerAt(s, AFrom, ATo, hz, ARate);
    if (power > best) best = power, bestHz = hz;
  }
  return bestHz;
}

// Where ACopy lies in AServed: the position at which every byte of the copy is the served
// file's, found from a stretch of the copy that is not silence; -1 when there is none.
qint64 PlaceOf(const QByteArray &ACopy, const QByteArray &AServed) {
  if (ACopy.isEmpty()) return -1;
  qsizetype anchor = 0;
  while (anchor < ACopy.size() && ACopy[anchor] == 0) ++anchor;
  if (anchor == ACopy.size()) anchor = 0;
  const QByteArray key = ACopy.mid(anchor, 64);
  for (qsizetype at = AServed.indexOf(key); at >= 0; at = AServed.indexOf(key, at + 1)) {
    const qint64 from = at - anchor;
    if (from >= 0 && AServed.mid(from, ACopy.size()) == ACopy) return from;
  }
  return -1;
}

// Checks a streamed recording's local copies against the files the server served.
int CompareCopies(const QString &ACopies, const QString &AServed) {
  const char *copies[3] = {".$i$", ".$s$", ".$v$"};
  const char *served[3] = {".icm", ".screen", ".voice"};
  int bad = 0;
  for (int i = 0; i < 3; ++i) {
    QFile c(ACopies + copies[i]), s(AServed + served[i]);
    if (!c.open(QIODevice::ReadOnly) || !s.open(QIODevice::ReadOnly)) {
      std::printf("copy %s: cannot be read\n", served[i]);
      ++bad;
      continue;
    }
    const QByteArray copy = c.readAll(), all = s.readAll();
    const qint64 from = i == 0 ? (all.startsWith(copy) ? 0 : -1) : PlaceOf(copy, all);
    std::printf("copy %s: %lld bytes, %s\n", served[i], static_cast<long long>(copy.size()),
                from >= 0 ? qPrintable(QString("the served file's bytes from %1").arg(from))
                          : "NOT the served file's bytes");
    if (copy.isEmpty() || from < 0) ++bad;
  }
  return bad == 0 ? 0 : 1;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// The configured latency of the sink whose monitor is AMonitor, in ms, from `pactl list sinks`;
// -1 when it cannot be read. A null sink renders sound this far ahead of its own clock, and its
// monitor hears it when it is rendered.
double SinkLatencyMs(const QString &AMonitor) {
  QProcess pactl;
  pactl.start("pactl", {"list", "sinks"});
  if (!pactl.waitForFinished(5000)) return -1;
  const QString out = QString::fromLocal8Bit(pactl.readAllStandardOutput());
  double latency = -1;
  bool ours = false;
  for (const QString &line : out.split('\n')) {
    const QString t = line.trimmed();
    if (t.startsWith("Sink #")) ours = false;
    if (t.startsWith("Monitor Source:")) ours = t.section(':', 1).trimmed() == AMonitor;
    static const QRegularExpression configured("configured (\\d+) usec");
    const auto m = configured.match(t);
    if (t.startsWith("Latency:") && m.hasMatch()) {
      if (ours || latency < 0) latency = m.captured(1).toDouble() / 1000;
    }
  }
  return latency;
}

// The player's window on the display: the largest window of its class; empty when none.
QRect PlayerWindow() {
  QProcess xdotool;
  xdotool.start("xdotool", {"search", "--class", "corvella-player", "getwindowgeometry", "--shell"});
  if (!xdotool.waitForFinished(5000)) return {};
  QRect best, current;
  for (const QString &line : QString::fromLocal8Bit(xdotool.readAllStandardOutput()).split('\n')) {
    const QString key = line.section('=', 0, 0), value = line.section('=', 1);
    if (key == "WINDOW") current = QRect();
    if (key == "X") current.moveLeft(value.toInt());
    if (key == "Y") current.moveTop(value.toInt());
    if (key == "WIDTH") current.setWidth(value.toInt());
    if (key == "HEIGHT") {
      current.setHeight(value.toInt());
      if (current.width() * current.height() > best.width() * best.height()) best = current;
    }
  }
  return best;
}

// The Play button is drawn white when enabled and grey when not; it is the first button of the
// bar along the window's bottom edge.
bool PlayEnabled(const QImage &AImage, const QRect &AWindow) {
  int white = 0;
  for (int y = AWindow.bottom() - 32; y <= AWindow.bottom() - 4; ++y)
    for (int x = AWindow.left() + 4; x <= AWindow.left() + 32; ++x)
      if (AImage.rect().contains(x, y) && qRed(AImage.pixel(x, y)) > 220 &&
          qGreen(AImage.pixel(x, y)) > 220 && qBlue(AImage.pixel(x, y)) > 220)
        ++white;
  return white >= 10;
}

// A key press: when its keys began to go out and when xdotool, which first looks for the window
// and focuses it, was done sending them. On a busy machine the two can be a second apart; what
// the player did in between may be before or after the keys.
struct TPress {
  double At = 0;  // ms; until the keys go out, when they are to
  QString Keys;
  double Sent = -1;  // ms; -1 while not sent
  double Done() const { return Sent >= 0 ? Sent : At; }
};

}  // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Measures how far a playing corvella-player's pictures are "
      "from its sound.");
  parser.addHelpOption();
  parser.addOptions({
      {"seconds", "How long to watch.", "S"},
      {"audio", "The SDL disk audio file the player writes.", "FILE"},
      {"monitor", "A PulseAudio source to record the player's sound from (with parec).", "SOURCE"},
      {"rate", "Samples per second of the audio (16-bit mono).", "HZ", "8000"},
      {"save-audio", "Where to keep the sound heard (16-bit mono raw PCM at --rate).", "FILE"},
      {"shots", "Folder for the screenshots asked for with --shot-at.", "DIR"},
      {"shot-at", "Seconds (comma-separated) at which to keep a screenshot.", "LIST"},
      {"keys-at", "Second at which to press --keys in the player's window.", "S"},
      {"keys", "Keys for xdotool, e.g. 'Right Right Right'.", "KEYS"},
      {"press", "Presses KEYS at second S as well (repeatable), e.g. '12=space'.", "S=KEYS"},
      {"target", "The offset's target, for the report, in ms.", "MS", "40"},
      {"fail-beyond", "Fail when the median offset, overall or after a key, is beyond this (ms).",
       "MS"},
      {"speeds",
       "The playback speed of each stretch: before the first key press, then after each "
       "(comma-separated; - for one not to measure). The beeps (one a second of play time, 50 ms long, 1000 or 1500 Hz) "
       "must come every 1/speed seconds and keep their pitch, within 2 %.",
       "LIST"},
      {"duration", "The recording's length in seconds (reads play times off its progress bar).",
       "S"},
      {"jump", "Seconds the keys are expected to move the picture ahead.", "S"},
      {"end-past", "Seconds of play time the picture must have passed at the end.", "S"},
      {"sound-within", "The first beep must be heard within S seconds of the start.", "S"},
      {"expect-end",
       "The recording plays to its end while watched: its views must be gone and Play enabled "
       "within a second of its last sound."},
      {"copies",
       "With --served and no --seconds: the local copies of a streamed recording to check "
       "($NAME$ in the download folder).",
       "BASE"},
      {"served", "The served recording the copies came from.", "BASE"},
  });
  parser.process(app);
  if (parser.isSet("copies") && !parser.isSet("seconds"))
    return CompareCopies(parser.value("copies"), parser.value("served"));
  const double seconds = parser.value("seconds").toDouble();
  const QString audio = parser.value("audio");
  const QString monitor = parser.value("monitor");
  const int rate = parser.value("rate").toInt();
  if (seconds <= 0 || audio.isEmpty() == monitor.isEmpty() || rate <= 0) {
    std::fprintf(stderr,
                 "sync_probe: --seconds and one of --audio and --monitor are required (see "
                 "--help)\n");
    return 2;
  }
  QList<double> shotAt;
  for (const QString &s : parser.value("shot-at").split(',', Qt::SkipEmptyParts))
    shotAt << s.toDouble();
  const double keysAt = parser.isSet("keys-at") ? parser.value("keys-at").toDouble() : -1;
  std::vector<TPress> presses;
  if (keysAt >= 0) presses.push_back({keysAt * 1000, parser.value("keys")});
  for (const QString &press : parser.values("press")) {
    bool ok = false;
    const double at = press.section('=', 0, 0).toDouble(&ok);
    if (!ok || press.section('=', 1).trimmed().isEmpty()) {
      std::fprintf(stderr, "sync_probe: --press wants S=KEYS, not %s\n", qPrintable(press));
      return 2;
    }
    presses.push_back({at * 1000, press.section('=', 1)});
  }
  std::sort(presses.begin(), presses.end(),
            [](const TPress &a, const TPress &b) { return a.At < b.At; });
  QScreen *screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "sync_probe: no screen\n");
    return 2;
  }

  QElapsedTimer clock;
  clock.start();
  std::vector<TShot> shots;
  // The sound, heard on a thread of its own. From the disk driver's file: every change of its
  // size with the moment it was seen. From the monitor: every piece parec hands over, with the
  // moment it arrived (parec starts recording some time after it is started, and hands sound
  // over in pieces: only the arrival times say when what it recorded was played).
  std::vector<TSize> sizes;
  QByteArray recorded;
  QString recordError;
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    if (!monitor.isEmpty()) {
      QProcess parec;
      parec.start("parec", {"-d", monitor, "--raw", "--format=s16le", QString("--rate=%1").arg(rate),
                            "--channels=1", "--latency-msec=10"});
      if (!parec.waitForStarted(5000)) {
        recordError = "parec did not start: " + parec.errorString();
        return;
      }
      while (watching.load()) {
        if (!parec.waitForReadyRead(50)) {
          if (parec.state() != QProcess::Running) {
            recordError = "parec ended: " + QString::fromLocal8Bit(parec.readAllStandardError());
            return;
          }
          continue;
        }
        const double at = double(clock.nsecsElapsed()) / 1e6;
        recorded += parec.readAllStandardOutput();
        sizes.push_back({at, recorded.size()});
      }
      parec.terminate();
      if (!parec.waitForFinished(3000)) parec.kill();
      parec.waitForFinished(1000);
      return;
    }
    const QByteArray name = QFile::encodeName(audio);
    qint64 last = -1;
    while (watching.load()) {
      struct stat st;
      const qint64 size = ::stat(name.constData(), &st) == 0 ? qint64(st.st_size) : -1;
      if (size != last) sizes.push_back({double(clock.nsecsElapsed()) / 1e6, size});
      last = size;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  size_t pressed = 0;
  // The sink's latency is read while the player plays (a sink sets it for its streams).
  double sinkLatency = -1;
  bool latencyRead = false;
  while (clock.elapsed() < seconds * 1000) {
    TShot shot;
    shot.Start = double(clock.nsecsElapsed()) / 1e6;
    const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    shot.End = double(clock.nsecsElapsed()) / 1e6;
    shot.Lit = LampLit(image);
    shot.Views = ViewsShown(image);
    const auto [main, column] = ProgressBars(image);
    shot.Progress = main.Filled;
    shot.Progress2 = column.Filled;
    shot.Length = main.Length;
    shot.Length2 = column.Length;
    shots.push_back(shot);
    for (qsizetype i = 0; i < shotAt.size(); ++i) {
      if (shot.End >= shotAt[i] * 1000) {
        const QString name = QString("%1/shot-%2.png").arg(parser.value("shots")).arg(shotAt[i]);
        image.save(name);
        std::printf("screenshot %s at %.0f ms: progress of the views %.3f and %.3f\n",
                    qPrintable(name), shot.End, shot.Progress, shot.Progress2);
        shotAt.removeAt(i--);
      }
    }
    if (pressed < presses.size() && shot.End >= presses[pressed].At) {
      presses[pressed].At = double(clock.nsecsElapsed()) / 1e6;
      const QStringList args = QStringList{"search", "--class", "corvella-player", "windowfocus",
                                           "--sync", "key",     "--delay",         "40"} +
                               presses[pressed].Keys.split(' ', Qt::SkipEmptyParts);
      QProcess::execute("xdotool", args);
      presses[pressed].Sent = double(clock.nsecsElapsed()) / 1e6;
      std::printf("keys '%s' sent at %.0f ms\n", qPrintable(presses[pressed].Keys),
                  presses[pressed].Sent);
      ++pressed;
    }
    if (!monitor.isEmpty() && !latencyRead && shot.End >= 2000) {
      latencyRead = true;
      sinkLatency = SinkLatencyMs(monitor.section(".monitor", 0, 0) + ".monitor");
    }
  }
  const QRect window = PlayerWindow();
  const QImage last = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);

  watching.store(false);
  watcher.join();

  TSound sound;
  if (!monitor.isEmpty()) {
    // Each piece ends with the newest sound the monitor had: the sink renders sound ahead of its
    // clock by its latency and hands it to the monitor right then. The pieces arrive a little
    // late, now and then much later (parec, the pipe and this thread are scheduled too), so the
    // earliest arrivals mark when sound was rendered: a line through the pieces' ends gives the
    // rate, its lower edge (the 5th percentile) the moment, and the sink's latency is added.
    if (!recordError.isEmpty()) {
      std::fprintf(stderr, "sync_probe: %s\n", qPrintable(recordError));
      return 1;
    }
    std::vector<std::pair<double, double>> ends;
    for (const TSize &s : sizes) ends.push_back({double(s.Bytes), s.At});
    double origin = 0, slope = 0;
    if (!FitLine(ends, origin, slope)) {
      std::fprintf(stderr, "sync_probe: the monitor hardly recorded anything\n");
      return 1;
    }
    std::vector<double> late;
    for (const auto &[x, y] : ends) late.push_back(y - (origin + slope * x));
    std::sort(late.begin(), late.end());
    const double edge = late[late.size() / 20];
    const double latency = std::max(0.0, sinkLatency);
    sound.Pcm = recorded;
    sound.MsPerByte = slope;
    sound.Origin = origin + edge + latency;
    std::printf(
        "monitor: %zu pieces, %.4f ms per byte (%.4f nominal), arrivals %.1f ms apart at the "
        "median, sink latency %.1f ms\n",
        ends.size(), slope, 1000.0 / (rate * 2), Median(late) - edge, sinkLatency);
  } else {
    // When each byte of the audio file was heard. The driver plays a buffer (20 ms here) the
    // moment it writes it, but the file grows in steps of its stdio buffer: at each step the
    // file holds all but the part of the latest buffer that did not fit, so the step's moment is
    // when the byte half a buffer before its new size, at the start of that buffer, was heard. A
    // line through those moments also takes up the driver's drift from the wall clock.
    const double bufferBytes = rate * 2 * 0.020;
    std::vector<std::pair<double, double>> steps;  // (bytes heard, ms)
    for (size_t i = 1; i < sizes.size(); ++i)
      if (sizes[i].Bytes > sizes[i - 1].Bytes && sizes[i - 1].Bytes > 0)
        steps.push_back({double(sizes[i].Bytes) - bufferBytes / 2, sizes[i].At});
    if (steps.size() < 4 || !FitLine(steps, sound.Origin, sound.MsPerByte)) {
      std::fprintf(stderr, "sync_probe: the audio file hardly grew\n");
      return 1;
    }
    std::printf("audio: %zu file steps, %.4f ms per byte (%.4f nominal)\n", steps.size(),
                sound.MsPerByte, 1000.0 / (rate * 2));
    QFile file(audio);
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "sync_probe: cannot read %s\n", qPrintable(audio));
      return 1;
    }
    sound.Pcm = file.readAll();
  }
  if (parser.isSet("save-audio")) {
    QFile save(parser.value("save-audio"));
    if (save.open(QIODevice::WriteOnly)) save.write(sound.Pcm);
  }
  std::vector<double> beeps;
  const std::vector<qint64> beepStarts = BeepStarts(sound.Pcm, rate);
  for (qint64 i : beepStarts) beeps.push_back(sound.HeardAt(2 * i));
  bool speedOk = true;
  if (parser.isSet("speeds")) {
    // Each stretch between key presses (once a key has had 1.5 s to settle) at its speed: the
    // time between beeps counted in samples heard, and each beep's pitch from its spectrum.
    const QStringList speeds = parser.value("speeds").split(',');
    for (qsizetype k = 0; k < speeds.size() && size_t(k) <= presses.size(); ++k) {
      if (speeds[k].trimmed() == "-") continue;  // a stretch not to measure (a pause)
      const double speed = speeds[k].toDouble();
      const double from = k == 0 ? 0 : presses[size_t(k) - 1].Done() + 1500;
      const double to = size_t(k) == presses.size() ? 1e12 : presses[size_t(k)].At;
      const double expected = 1000 / speed;
      std::vector<double> intervals, pitches;
      int off = 0;
      for (size_t b = 0; b < beepStarts.size(); ++b) {
        if (beeps[b] < from || beeps[b] >= to) continue;
        if (b > 0 && beeps[b - 1] >= from) {
          const double ms = double(beepStarts[b] - beepStarts[b - 1]) * 1000 / rate;
          intervals.push_back(ms);
          off += std::abs(ms - expected) > 0.02 * expected;
        }
        const qint64 margin = rate * 2 / 1000;
        const double hz = PeakFrequency(sound.Pcm, beepStarts[b] + margin,
                                        beepStarts[b] + qint64(50.0 / speed * rate / 1000) - margin,
                                        rate);
        // Off by the nearer of the two tones.
        pitches.push_back(std::min(std::abs(hz - 1000) / 1000, std::abs(hz - 1500) / 1500));
        off += pitches.back() > 0.02;
      }
      if (intervals.size() < 3) {
        std::printf("speed %s: too few beeps (%zu)\n", qPrintable(speeds[k]), intervals.size() + 1);
        speedOk = false;
        continue;
      }
      std::printf(
          "speed %s: %zu beeps, every %.1f ms at the median (%.1f to %.1f; expected %.1f +-2 %%), "
          "pitch off by %.2f %% at the most; %d beyond 2 %%\n",
          qPrintable(speeds[k]), pitches.size(), Median(intervals),
          *std::min_element(intervals.begin(), intervals.end()),
          *std::max_element(intervals.begin(), intervals.end()), expected,
          100 * *std::max_element(pitches.begin(), pitches.end()), off);
      if (off > 0) speedOk = false;
    }
  }

  struct TPair {
    double At, Offset;
  };
  std::vector<TPair> pairs;
  for (size_t i = 1; i < shots.size(); ++i) {
    if (!shots[i].Lit || shots[i - 1].Lit) continue;
    // The lamp lit up between the two captures.
    const double at = (shots[i - 1].Start + shots[i - 1].End + shots[i].Start + shots[i].End) / 4;
    const double spread = (shots[i].End - shots[i - 1].Start) / 2;
    const auto nearest = std::min_element(beeps.begin(), beeps.end(), [&](double a, double b) {
      return std::abs(a - at) < std::abs(b - at);
    });
    if (nearest == beeps.end() || std::abs(*nearest - at) > 450) continue;
    pairs.push_back({at, at - *nearest});
    std::printf("lamp at %.0f ms (+-%.0f), beep at %.0f ms: offset %+.0f ms\n", at, spread,
                *nearest, at - *nearest);
  }
  double meanGap = 0;
  for (size_t i = 1; i < shots.size(); ++i) meanGap += shots[i].End - shots[i - 1].End;
  meanGap /= std::max<size_t>(1, shots.size() - 1);
  std::printf("screenshots: %zu, every %.1f ms on average; beeps heard: %zu\n", shots.size(),
              meanGap, beeps.size());
  bool ok = true;
  // The remote cursor's ring (and the pointer drawn over it, at least three quarters of its size
  // in a small thumbnail) now and then covers part of a bar: a bar found shorter than the length
  // it is found at most often in that view is not read at all. The most frequent length, not the
  // longest: one stray reading of a longer bar must not discard every good one.
  const auto usualLength = [&](int TShot::*ALength) {
    std::map<int, int> counts;
    for (const TShot &shot : shots)
      if (shot.*ALength > 0) ++counts[shot.*ALength];
    int best = 0, seen = 0;
    for (const auto &[length, count] : counts)
      if (count > seen) best = length, seen = count;
    return best;
  };
  const int usual = usualLength(&TShot::Length), usual2 = usualLength(&TShot::Length2);
  for (TShot &shot : shots) {
    if (shot.Length < usual - 2) shot.Progress = -1;
    if (shot.Length2 < usual2 - 2) shot.Progress2 = -1;
  }
  // Play times read off the progress bars are taken as the median over a second of screenshots:
  // what is left of a spoiled reading counts for little there.
  const double duration = parser.value("duration").toDouble() * 1000;
  const auto medianBetween = [&](double AFrom, double ATo, bool ASecond) {
    std::vector<double> values;
    for (const TShot &shot : shots) {
      const double p = ASecond ? shot.Progress2 : shot.Progress;
      if (shot.End >= AFrom && shot.End < ATo && p >= 0) values.push_back(p * duration);
    }
    return values.empty() ? -1.0 : Median(values);
  };
  // Seconds in which a key's effect settles: each view is recomposed in turn after a seek, and a
  // streamed seek waits for its download.
  const auto settling = [&](double AFrom) {
    for (const TPress &press : presses)
      if (AFrom >= press.At - 1000 && AFrom < press.Done() + 3000) return true;
    return false;
  };
  // The end, once its views are gone, is no longer the meeting.
  double viewsGone = -1;
  if (parser.isSet("expect-end")) {
    for (size_t i = shots.size(); i-- > 0 && !shots[i].Views;)
      viewsGone = shots[i].End;
  }
  if (duration > 0) {
    // Both views show the meeting at the same time, second by second.
    int together = 0, apart = 0;
    for (double from = 0; from + 1000 <= seconds * 1000; from += 1000) {
      if (viewsGone >= 0 && from + 1000 > viewsGone) break;
      const double a = medianBetween(from, from + 1000, false);
      const double b = medianBetween(from, from + 1000, true);
      if (a < 0 || b < 0) continue;
      if (std::abs(a - b) < 1000) {
        ++together;
      } else {
        std::printf("views apart at %.0f s: %.1f s and %.1f s%s\n", from / 1000, a / 1000, b / 1000,
                    settling(from) ? " (while a key settles)" : "");
        if (!settling(from)) ++apart;
      }
    }
    std::printf("seconds in which both views showed the same time: %d, apart: %d\n", together,
                apart);
    if (together == 0 || apart > 1) ok = false;
  }
  if (duration > 0 && keysAt >= 0 && parser.isSet("jump")) {
    const double before = medianBetween(keysAt * 1000 - 1000, keysAt * 1000, false);
    const double after = medianBetween(keysAt * 1000 + 3000, keysAt * 1000 + 4000, false);
    // The jump, plus the 4 s between the middles of the two readings, less what a stream
    // waited for its data: from the jump less a second to the jump plus 5 s (a picture shown
    // late before the keys reads up to a second more; a key too many would add 5 s).
    const double jump = parser.value("jump").toDouble() * 1000;
    const double least = jump - 1000, most = jump + 5000;
    std::printf(
        "picture in the second before the keys %.1f s, 3 s after them %.1f s: moved "
        "%.1f s (expected %.1f to %.1f s)\n",
        before / 1000, after / 1000, (after - before) / 1000, least / 1000, most / 1000);
    if (before < 0 || after < 0 || after - before < least || after - before > most) ok = false;
  }
  // A pause (Space) and the play after it (Space): neither picture nor sound moves between them.
  for (size_t i = 0; i + 1 < presses.size(); ++i) {
    if (presses[i].Keys.trimmed() != "space" || presses[i + 1].Keys.trimmed() != "space") continue;
    // Paused for sure once the pause's keys are out, until the play's keys start going out.
    const double from = presses[i].Done(), to = presses[i + 1].At;
    const double early = medianBetween(from + 700, from + 1200, false);
    const double late = medianBetween(to - 500, to, false);
    int heard = 0;
    for (double b : beeps) heard += b > from + 800 && b < to;
    std::printf("paused from %.1f s to %.1f s: picture at %.2f s and %.2f s, beeps heard %d\n",
                from / 1000, to / 1000, early / 1000, late / 1000, heard);
    if (heard > 0 || (duration > 0 && (early < 0 || late < 0 || std::abs(late - early) > 150)))
      ok = false;
    ++i;
  }
  if (duration > 0 && parser.isSet("end-past")) {
    const double end = medianBetween(seconds * 1000 - 1000, seconds * 1000, false);
    std::printf("picture in the last second %.1f s (to be past %s s)\n", end / 1000,
                qPrintable(parser.value("end-past")));
    if (end < parser.value("end-past").toDouble() * 1000) ok = false;
  }
  if (parser.isSet("expect-end")) {
    // The recording's last beep is its last whole second: its sound ends a second later.
    const double lastSound = beeps.empty() ? -1 : beeps.back() + 1000;
    const bool play = window.isValid() && PlayEnabled(last, window);
    std::printf(
        "end: the last sound heard until %.0f ms, the views gone at %.0f ms (%+.0f ms, to be "
        "within 0 to 1000), Play %s\n",
        lastSound, viewsGone, viewsGone - lastSound, play ? "enabled" : "NOT enabled");
    if (lastSound < 0 || viewsGone < 0 || viewsGone - lastSound > 1000 ||
        viewsGone - lastSound < -100 || !play)
      ok = false;
  }
  if (parser.isSet("sound-within")) {
    const double within = parser.value("sound-within").toDouble() * 1000;
    std::printf("first beep heard at %.0f ms (to be within %.0f ms)\n",
                beeps.empty() ? -1.0 : beeps.front(), within);
    if (beeps.empty() || beeps.front() > within) ok = false;
  }
  if (pairs.size() < 5) {
    std::printf("too few lamp/beep pairs: %zu\n", pairs.size());
    return 1;
  }
  // The offsets of each stretch between keys, once a key's effect has settled.
  const double failBeyond = parser.isSet("fail-beyond") ? parser.value("fail-beyond").toDouble() : -1;
  for (size_t k = 0; k <= presses.size(); ++k) {
    const double from = k == 0 ? 0 : presses[k - 1].Done() + 1500;
    const double to = k == presses.size() ? 1e12 : presses[k].At;
    std::vector<double> stretch;
    for (const TPair &p : pairs)
      if (p.At >= from && p.At < to) stretch.push_back(p.Offset);
    if (stretch.empty()) continue;
    const double median = Median(stretch);
    std::printf("offset %s: median %+.0f ms, min %+.0f, max %+.0f, %zu pairs\n",
                k == 0 ? "before the keys"
                       : qPrintable(QString("after '%1'").arg(presses[k - 1].Keys)),
                median, *std::min_element(stretch.begin(), stretch.end()),
                *std::max_element(stretch.begin(), stretch.end()), stretch.size());
    if (failBeyond >= 0 && stretch.size() >= 3 && std::abs(median) > failBeyond) ok = false;
  }
  std::vector<double> offsets;
  for (const TPair &p : pairs) offsets.push_back(p.Offset);
  const double median = Median(offsets);
  double mean = 0;
  for (double o : offsets) mean += o;
  mean /= double(offsets.size());
  std::printf(
      "picture-to-sound offset: median %+.0f ms, mean %+.0f ms, min %+.0f, max %+.0f, "
      "%zu pairs (target within +-%s ms)\n",
      median, mean, *std::min_element(offsets.begin(), offsets.end()),
      *std::max_element(offsets.begin(), offsets.end()), offsets.size(),
      qPrintable(parser.value("target")));
  // The offset is a measurement on a shared machine, reported against its target; it fails the
  // run only beyond --fail-beyond, which the callers set well outside what noise can do.
  if (failBeyond >= 0 && std::abs(median) > failBeyond) ok = false;
  return ok && speedOk ? 0 : 1;
}
