// sync_probe: watches a running corvella-player on an X display and hears its sound through SDL's
// disk audio driver, to measure how far the pictures are from their sound.
//
// It takes screenshots of the whole display as fast as it can and notes, for each, whether the
// BEEP lamp of a corvella-mkrec recording is lit (it is lit in the first 50 ms of every second of
// play time) and where the recording's progress bar stands. Meanwhile it follows the audio file,
// which the driver writes in real time: once the capture ends, the beeps in the file (one at
// every whole second of play time) give the moments the sound of each second began. Each lamp
// lighting up is paired with the nearest beep; the offset is picture time minus sound time
// (negative: the picture comes first).
//
// Prints one line per lamp/beep pair and a summary with the median offset against its target.
// Exit 1 when the lamp never lit up with a beep, when the views did not show the meeting at one
// time, or when the keys did not move the picture as expected; 2 on bad arguments.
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
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

struct TShot {
  double Start = 0, End = 0;  // ms since the probe started, around the capture
  bool Lit = false;
  // Fraction of the progress bar of the main view and of the column's; -1 when not found.
  double Progress = -1, Progress2 = -1;
};

struct TSize {
  double At = 0;  // ms
  qint64 Bytes = 0;
};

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
      {"rate", "Samples per second of the audio (16-bit mono).", "HZ", "8000"},
      {"shots", "Folder for the screenshots asked for with --shot-at.", "DIR"},
      {"shot-at", "Seconds (comma-separated) at which to keep a screenshot.", "LIST"},
      {"keys-at", "Second at which to press --keys in the player's window.", "S"},
      {"keys", "Keys for xdotool, e.g. 'Right Right Right'.", "KEYS"},
      {"target", "The offset's target, for the report, in ms.", "MS", "40"},
      {"duration", "The recording's length in seconds (reads play times off its progress bar).",
       "S"},
      {"jump", "Seconds the keys are expected to move the picture ahead.", "S"},
      {"end-past", "Seconds of play time the picture must have passed at the end.", "S"},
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
  const int rate = parser.value("rate").toInt();
  if (seconds <= 0 || audio.isEmpty() || rate <= 0) {
    std::fprintf(stderr, "sync_probe: --seconds and --audio are required (see --help)\n");
    return 2;
  }
  QList<double> shotAt;
  for (const QString &s : parser.value("shot-at").split(',', Qt::SkipEmptyParts))
    shotAt << s.toDouble();
  const double keysAt = parser.isSet("keys-at") ? parser.value("keys-at").toDouble() : -1;
  QScreen *screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "sync_probe: no screen\n");
    return 2;
  }

  QElapsedTimer clock;
  clock.start();
  std::vector<TShot> shots;
  // The audio file's growth, watched closely on a thread of its own: every change of its size
  // with the moment it was seen.
  std::vector<TSize> sizes;
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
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
  bool keysSent = false;
  while (clock.elapsed() < seconds * 1000) {
    TShot shot;
    shot.Start = double(clock.nsecsElapsed()) / 1e6;
    const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    shot.End = double(clock.nsecsElapsed()) / 1e6;
    shot.Lit = LampLit(image);
    const auto [main, column] = ProgressBars(image);
    shot.Progress = main.Filled;
    shot.Progress2 = column.Filled;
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
    if (!keysSent && keysAt >= 0 && shot.End >= keysAt * 1000) {
      keysSent = true;
      const QStringList args = QStringList{"search", "--class", "corvella-player", "windowfocus",
                                           "--sync", "key",     "--delay",         "40"} +
                               parser.value("keys").split(' ', Qt::SkipEmptyParts);
      QProcess::execute("xdotool", args);
      std::printf("keys sent at %.0f ms\n", double(clock.nsecsElapsed()) / 1e6);
    }
  }

  watching.store(false);
  watcher.join();

  // When each byte of the audio file was heard. The driver plays a buffer (20 ms here) the
  // moment it writes it, but the file grows in steps of its stdio buffer: at each step the file
  // holds all but the part of the latest buffer that did not fit, so the step's moment is when
  // the byte half a buffer before its new size, at the start of that buffer, was heard. A line
  // through those moments also takes up the driver's drift from the wall clock.
  const double bufferBytes = rate * 2 * 0.020;
  std::vector<std::pair<double, double>> steps;  // (bytes heard, ms)
  for (size_t i = 1; i < sizes.size(); ++i)
    if (sizes[i].Bytes > sizes[i - 1].Bytes && sizes[i - 1].Bytes > 0)
      steps.push_back({double(sizes[i].Bytes) - bufferBytes / 2, sizes[i].At});
  if (steps.size() < 4) {
    std::fprintf(stderr, "sync_probe: the audio file hardly grew\n");
    return 1;
  }
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto &[x, y] : steps) {
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double msPerByte = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double origin = (sy - msPerByte * sx) / n;
  std::printf("audio: %zu file steps, %.4f ms per byte (%.4f nominal)\n", steps.size(), msPerByte,
              1000.0 / (rate * 2));
  QFile file(audio);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "sync_probe: cannot read %s\n", qPrintable(audio));
    return 1;
  }
  std::vector<double> beeps;
  for (qint64 i : BeepStarts(file.readAll(), rate)) beeps.push_back(origin + msPerByte * 2 * i);

  std::vector<double> offsets;
  for (size_t i = 1; i < shots.size(); ++i) {
    if (!shots[i].Lit || shots[i - 1].Lit) continue;
    // The lamp lit up between the two captures.
    const double at = (shots[i - 1].Start + shots[i - 1].End + shots[i].Start + shots[i].End) / 4;
    const double spread = (shots[i].End - shots[i - 1].Start) / 2;
    const auto nearest = std::min_element(beeps.begin(), beeps.end(), [&](double a, double b) {
      return std::abs(a - at) < std::abs(b - at);
    });
    if (nearest == beeps.end() || std::abs(*nearest - at) > 450) continue;
    offsets.push_back(at - *nearest);
    std::printf("lamp at %.0f ms (+-%.0f), beep at %.0f ms: offset %+.0f ms\n", at, spread,
                *nearest, at - *nearest);
  }
  double meanGap = 0;
  for (size_t i = 1; i < shots.size(); ++i) meanGap += shots[i].End - shots[i - 1].End;
  meanGap /= std::max<size_t>(1, shots.size() - 1);
  std::printf("screenshots: %zu, every %.1f ms on average; beeps heard: %zu\n", shots.size(),
              meanGap, beeps.size());
  bool ok = true;
  // Play times read off the progress bars are taken as the median over a second of screenshots:
  // the remote cursor's ring now and then crosses a bar and spoils a single reading.
  const double duration = parser.value("duration").toDouble() * 1000;
  const auto medianBetween = [&](double AFrom, double ATo, bool ASecond) {
    std::vector<double> values;
    for (const TShot &shot : shots) {
      const double p = ASecond ? shot.Progress2 : shot.Progress;
      if (shot.End >= AFrom && shot.End < ATo && p >= 0) values.push_back(p * duration);
    }
    return values.empty() ? -1.0 : Median(values);
  };
  if (duration > 0) {
    // Both views show the meeting at the same time, second by second. The seconds in which a
    // seek by the keys settles are left to the jump check below, which reads the picture once
    // they are over: each view is recomposed in turn, and a streamed seek waits for its download.
    int together = 0, apart = 0;
    for (double from = 0; from + 1000 <= seconds * 1000; from += 1000) {
      const double a = medianBetween(from, from + 1000, false);
      const double b = medianBetween(from, from + 1000, true);
      if (a < 0 || b < 0) continue;
      const bool settling = keysAt >= 0 && from >= keysAt * 1000 && from < keysAt * 1000 + 3000;
      if (std::abs(a - b) < 1000) {
        ++together;
      } else {
        std::printf("views apart at %.0f s: %.1f s and %.1f s%s\n", from / 1000, a / 1000, b / 1000,
                    settling ? " (while the seek settles)" : "");
        if (!settling) ++apart;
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
  if (duration > 0 && parser.isSet("end-past")) {
    const double end = medianBetween(seconds * 1000 - 1000, seconds * 1000, false);
    std::printf("picture in the last second %.1f s (to be past %s s)\n", end / 1000,
                qPrintable(parser.value("end-past")));
    if (end < parser.value("end-past").toDouble() * 1000) ok = false;
  }
  if (offsets.size() < 5) {
    std::printf("too few lamp/beep pairs: %zu\n", offsets.size());
    return 1;
  }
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
  // The offset is a measurement on a shared machine, reported against its target; what fails
  // the run is pictures or sound that did not come at all.
  return ok ? 0 : 1;
}
