// corvella-export: turns a recording into an ordinary video file. See --help.
#include "export/exporter.h"
#include "text/text_index.h"
#include "export/stream_export_source.h"
#include "stream/recording_download.h"

#include "common/version.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

const char *const kUsage =
    "Exports the meeting recording REC (its .icm, .screen or .voice file) to the video FILE.\n"
    "FILE's extension picks the kind of video: .mp4 is H.264 (High profile, 4:2:0) with AAC\n"
    "sound, the moov index at the front, the file every browser, phone and video site plays;\n"
    ".webm is VP9 with Opus sound; .mkv is H.264 with Opus sound.\n"
    "\n"
    "The video shows what the player shows: every participant's shared screen composed from\n"
    "its images, with their mouse pointer, each screen fitted into its place with its aspect\n"
    "kept (black bars around it). The tiling changes when members join or leave. The voice is\n"
    "resampled to 48 kHz and runs in step with the pictures; a recording without sound makes\n"
    "a video without a sound track.\n"
    "\n"
    "Times (--from, --to) are play times as h:mm:ss, m:ss or seconds, e.g. 1:02:03, 90 or\n"
    "75.5. The file is written under a hidden temporary name next to FILE and renamed to FILE\n"
    "only when it is complete (replacing a FILE that exists); an export that is interrupted\n"
    "(Ctrl+C) or fails leaves nothing behind. A damaged recording is exported as far as it\n"
    "can be read, with a warning.\n"
    "\n"
    "With --stream the recording is downloaded from a recording server while it is exported\n"
    "(--host, --port and --domain say where, as for the player's streams; --tls, --ca-file and\n"
    "--insecure as for corvella-fetch). Each picture is exported once what it shows has\n"
    "arrived, so a recording still being made is exported as it goes on, until it ends. The\n"
    "downloaded files are kept in a temporary folder (TMPDIR) and removed at the end. A\n"
    "connection that drops is made again; one lost for longer than --give-up seconds ends\n"
    "the export with what has arrived, as for a damaged recording.\n"
    "\n"
    "Exit status: 0 exported, 1 the recording cannot be read, the server cannot be reached\n"
    "or the video cannot be written,\n"
    "2 bad options or a folder that cannot be written, 3 exported, but the recording is\n"
    "damaged (see the warnings), 130 interrupted by Ctrl+C (128 + the signal's number for\n"
    "another signal that ends it).\n"
    "\n"
    "The video is written under a hidden name next to FILE (.FILE.XXXXXX.part) and renamed to\n"
    "FILE when complete. A signal that stops the export (Ctrl+C, a second Ctrl+C, SIGTERM,\n"
    "SIGHUP, SIGQUIT, a crash) removes that partial file; one left by an export that was\n"
    "killed outright (SIGKILL, a power cut) is removed by the next export to FILE.";

const char *const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                "medium",    "slow",      "slower",   "veryslow"};

// The exporter of this run, for the signal handler: set before the handlers are installed.
TExporter *gExporter = nullptr;
volatile std::sig_atomic_t gSignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "Cancel must be safe in a signal handler");
// The partial file being written, for a handler that ends the program at once: the name is
// complete before gPartFileSet says so, and gPartFileSet is cleared before it changes.
char gPartFile[4096];
volatile std::sig_atomic_t gPartFileSet = 0;

void SetPartFile(const QString &AFileName) {
  gPartFileSet = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const QByteArray name = QFile::encodeName(AFileName);
  if (name.isEmpty() || name.size() >= qsizetype(sizeof gPartFile)) return;
  std::memcpy(gPartFile, name.constData(), size_t(name.size()) + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gPartFileSet = 1;
}

// Ends the program the default way for ASignal, without the partial file. Async-signal-safe.
void DieWithoutPart(int ASignal) {
  if (gPartFileSet) ::unlink(gPartFile);
  std::signal(ASignal, SIG_DFL);
  std::raise(ASignal);  // delivered as the handler returns, the signal being blocked in it
}

// Signals that ask the program to stop: the first one cancels the export, which then removes
// its partial file and exits with 128 + the signal; a second one, for an export that does not
// stop in time, ends it at once.
extern "C" void OnStopSignal(int ASignal) {
  // Only async-signal-safe work here: lock-free atomic stores, unlink, signal, raise.
  if (gSignal != 0) {
    DieWithoutPart(ASignal);
    return;
  }
  gSignal = ASignal;
  if (gExporter) gExporter->Cancel();
}

// Signals of a fault (a crash): nothing can go on, but the partial file still goes.
extern "C" void OnFaultSignal(int ASignal) { DieWithoutPart(ASignal); }

constexpr int kStopSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1,
                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void InstallSignalHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // One handler at a time: a stop signal never interrupts another one's handler.
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  action.sa_handler = OnStopSignal;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
  action.sa_handler = OnFaultSignal;
  for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
  // A closed pipe or a file-size limit makes a write fail with its reason (which names the
  // file) instead of killing the program with its partial file left.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

[[noreturn]] void Fail(int ACode, const QString &AMessage) {
  std::fprintf(stderr, "corvella-export: %s\n", qPrintable(AMessage));
  std::exit(ACode);
}

QString Clock(qint64 AMs) {
  const qint64 s = std::max<qint64>(AMs, 0) / 1000;
  return s >= 3600 ? QStringLiteral("%1:%2:%3")
                         .arg(s / 3600)
                         .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                         .arg(s % 60, 2, 10, QLatin1Char('0'))
                   : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The progress bar on standard error: redrawn in place on a terminal (at most ten times a
// second), one line per tenth of the way otherwise (a log keeps a record without a flood).
class TProgressBar {
 public:
  explicit TProgressBar(bool AQuiet) : FQuiet(AQuiet), FTty(::isatty(2) == 1) { FLast.start(); }

  void Show(const TExportProgress &AProgress) {
    if (FQuiet) return;
    if (AProgress.TotalMs < 0) {
      ShowUnknownTotal(AProgress);
      return;
    }
    const int percent = AProgress.TotalMs > 0
                            ? int(std::min<qint64>(100, AProgress.DoneMs * 100 / AProgress.TotalMs))
                            : 0;
    if (FTty) {
      if (FShown && FLast.elapsed() < 100 && AProgress.DoneMs < AProgress.TotalMs) return;
    } else {
      if (percent / 10 == FLastTenth) return;
      FLastTenth = percent / 10;
    }
    FLast.restart();
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    const QString bar =
        QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('-'));
    QString line = QStringLiteral("%1% [%2] %3/%4  %5x")
                       .arg(percent, 3)
                       .arg(bar, Clock(AProgress.DoneMs), Clock(AProgress.TotalMs))
                       .arg(AProgress.Speed, 0, 'f', 1);
    // The first second's and first picture's speed is mostly start-up: too early to tell how
    // long the rest takes.
    if (AProgress.LeftMs >= 0 && AProgress.ElapsedMs >= 1000 &&
        AProgress.DoneMs * 50 >= AProgress.TotalMs)
      line += QStringLiteral("  %1 left").arg(Clock(AProgress.LeftMs));
    std::fprintf(stderr, FTty ? "\r%s\033[K" : "%s\n", qPrintable(line));
    std::fflush(stderr);
    FShown = true;
  }

  // A recording that is still arriving has no end yet to measure against: the time exported
  // and the speed, on a terminal ten times a second, otherwise once a minute of video.
  void ShowUnknownTotal(const TExportProgress &AProgress) {
    if (FTty) {
      if (FShown && FLast.elapsed() < 100) return;
    } else {
      if (AProgress.DoneMs / 60000 == FLastMinute) return;
      FLastMinute = int(AProgress.DoneMs / 60000);
    }
    FLast.restart();
    const QString line = QStringLiteral("%1 exported, downloading  %2x")
                             .arg(Clock(AProgress.DoneMs))
                             .arg(AProgress.Speed, 0, 'f', 1);
    std::fprintf(stderr, FTty ? "\r%s\033[K" : "%s\n", qPrintable(line));
    std::fflush(stderr);
    FShown = true;
  }

  // Ends the bar's line, so what follows starts on a line of its own.
  void Break() {
    if (FQuiet || !FTty || !FShown) return;
    std::fputs("\n", stderr);
    FShown = false;
  }

 private:
  const bool FQuiet;
  const bool FTty;
  bool FShown = false;
  int FLastTenth = -1;
  int FLastMinute = -1;
  QElapsedTimer FLast;
};

static_assert(int(rpIndex) == int(TStreamExportSource::spIndex) &&
                  int(rpScreen) == int(TStreamExportSource::spScreen) &&
                  int(rpVoice) == int(TStreamExportSource::spVoice),
              "the download's parts are the source's parts");

// Exports the recording at AAddress while it downloads: the download runs on this thread's event
// loop, the export on a thread of its own that waits for what each picture needs.
TExportStatus RunStream(TExporter &AExporter, const TStreamAddress &AAddress, int AGiveUpMs) {
  TStreamExportSource source(AAddress.Name);
  TRecordingDownload download(AAddress);
  download.SetGiveUpMs(AGiveUpMs);
  source.FeedFrom(download);

  std::atomic<bool> done{false};
  TExportStatus status = esFailed;
  std::thread worker([&] {
    status = AExporter.Run(source);
    done.store(true);
  });
  // The loop ends once the export has; the worker is then joined before its results are read.
  QTimer finished;
  finished.setInterval(50);
  QObject::connect(&finished, &QTimer::timeout, [&] {
    if (done.load()) QCoreApplication::exit(0);
  });
  finished.start();
  download.Start();
  QCoreApplication::exec();
  worker.join();
  download.Stop();
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  // Reading the chapters' titles runs a pool of text recognisers.
  TTextIndex::PrepareProcess(argv);
  // Pictures are drawn off screen; the tool never needs a display, and the platform's start-up
  // remarks would only clutter the terminal.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType AType, const QMessageLogContext &, const QString &AMessage) {
        if (AType == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(AMessage));
      });
  QGuiApplication app(argc, argv);
  // The program log's important lines (category "corvella.log") would repeat on the terminal
  // what the tool says itself: its warnings and its errors.
  static const QtMessageHandler standard = previous;
  qInstallMessageHandler(
      [](QtMsgType AType, const QMessageLogContext &AContext, const QString &AMessage) {
        if (AContext.category && qstrcmp(AContext.category, "corvella.log") == 0) return;
        if (standard) standard(AType, AContext, AMessage);
      });
  QGuiApplication::setApplicationName(QStringLiteral("corvella-export"));
  QCoreApplication::setApplicationVersion(kCorvellaVersion);

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kUsage));
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument("REC",
                               "The recording: its .icm, .screen or .voice file (none with "
                               "--stream).");
  parser.addOptions({
      {{"o", "out"}, "The video file to write: .mp4, .webm or .mkv (required).", "FILE"},
      {"layout",
       "main: the main participant's screen only, as large as the size allows; grid: every "
       "participant who shares a screen, tiled (default).",
       "main|grid"},
      {"size", "Picture size, even numbers (default 1920x1080).", "WxH"},
      {"fps", "Pictures per second, 1 to 60 (default 10: shared screens change slowly).", "N"},
      {"from", "Start at this play time (default: the beginning).", "T"},
      {"to", "End at this play time (default: the end).", "T"},
      {"crf",
       "Quality: lower is better and larger (default: the codec's usual 23 for H.264, 31 for "
       "VP9; up to 51 for H.264, 63 for VP9).",
       "N"},
      {"preset",
       "Speed of the H.264 encoder, ultrafast to veryslow: slower makes smaller files of the "
       "same quality (default veryfast).",
       "NAME"},
      {{"q", "quiet"}, "No progress bar and no summary; warnings and errors are still shown."},
      {"no-chapters",
       "Write no chapters. By default the file gets a chapter wherever a new slide or another "
       "sharer appears, titled with the slide's heading, read from the shared screens (the "
       "first export of a recording reads them, later ones take them from the cache that "
       "corvella-search uses too). Local recordings only."},
      {"stream",
       "Export the recording NAME (its name on the server, without extension, e.g. "
       "rooms/weekly) while downloading it from a recording server.",
       "NAME"},
      {"host", "The recording server's host name or address (with --stream).", "H"},
      {"port", "The recording server's port (with --stream).", "P"},
      {"domain", "The domain sent with every request (with --stream; default: empty).", "D"},
      {"tls", "Connect over TLS (wss://)."},
      {"ca-file", "Trust this certificate authority (PEM) too, besides the system's.", "FILE"},
      {"insecure", "Accept any certificate of the TLS server (for a test server only)."},
      {"give-up",
       "Seconds a lost connection may stay lost before the export ends with what has arrived "
       "(default 60).",
       "S"},
  });

  if (!parser.parse(QCoreApplication::arguments())) Fail(2, parser.errorText() + " (see --help)");
  if (parser.isSet(version)) parser.showVersion();
  if (parser.isSet(help)) {
    // The usage line names the program, not the path it was started from.
    QString text = parser.helpText();
    text.replace(QRegularExpression(QStringLiteral("^Usage: .*")),
                 QStringLiteral("Usage: corvella-export REC --out FILE [options]\n"
                                "  or:  corvella-export --stream NAME --host H --port P --out FILE "
                                "[options]"));
    std::fputs(qPrintable(text), stdout);
    return 0;
  }
  const QStringList positional = parser.positionalArguments();
  const bool streamed = parser.isSet("stream");
  if (positional.isEmpty() && !streamed)
    Fail(2, QStringLiteral("no recording is given (see --help)"));
  if (positional.size() > (streamed ? 0 : 1))
    Fail(2, QStringLiteral("unexpected argument '%1' (see --help)")
                .arg(positional[streamed ? 0 : 1]));
  if (!parser.isSet("out")) Fail(2, QStringLiteral("--out is required (see --help)"));

  TStreamAddress address;
  int giveUpMs = TRecordingDownload::kDefaultGiveUpMs;
  if (streamed) {
    for (const char *name : {"host", "port"})
      if (!parser.isSet(name))
        Fail(2, QStringLiteral("--%1 is required with --stream (see --help)").arg(name));
    address.Name = parser.value("stream");
    address.Host = parser.value("host");
    address.Domain = parser.value("domain");
    bool ok = false;
    address.Port = parser.value("port").toInt(&ok, 10);
    if (!ok || address.Port < 1 || address.Port > 65535)
      Fail(2, QStringLiteral("--port: expected a port from 1 to 65535, got '%1'")
                  .arg(parser.value("port")));
    address.Tls = TTlsOptions{parser.isSet("tls"), parser.value("ca-file"),
                              parser.isSet("insecure")};
    if (!address.Tls.Enabled && (parser.isSet("ca-file") || address.Tls.Insecure))
      Fail(2, QStringLiteral("--ca-file and --insecure go with --tls (see --help)"));
    if (parser.isSet("ca-file")) {
      const QFileInfo ca(address.Tls.CaFile);
      if (!ca.isFile() || !ca.isReadable())
        Fail(2, QStringLiteral("--ca-file: %1 cannot be read").arg(address.Tls.CaFile));
    }
    if (parser.isSet("give-up")) {
      const int seconds = parser.value("give-up").toInt(&ok, 10);
      if (!ok || seconds < 1 || seconds > 86400)
        Fail(2, QStringLiteral("--give-up: expected seconds from 1 to 86400, got '%1'")
                    .arg(parser.value("give-up")));
      giveUpMs = seconds * 1000;
    }
  } else {
    for (const char *name : {"host", "port", "domain", "tls", "ca-file", "insecure", "give-up"})
      if (parser.isSet(name))
        Fail(2, QStringLiteral("--%1 goes with --stream (see --help)").arg(name));
  }

  TExportOptions options;
  options.OutFile = parser.value("out");
  if (parser.isSet("layout")) {
    const QString layout = parser.value("layout");
    if (layout == QLatin1String("main"))
      options.Layout = vtMain;
    else if (layout == QLatin1String("grid"))
      options.Layout = vtGrid;
    else
      Fail(2, QStringLiteral("--layout: expected main or grid, got '%1'").arg(layout));
  }
  if (parser.isSet("size")) {
    const auto size = ParseVideoSize(parser.value("size"));
    if (!size)
      Fail(2, QStringLiteral("--size: expected WIDTHxHEIGHT, even numbers from %1 to %2, got '%3'")
                  .arg(TExportOptions::kMinSide)
                  .arg(TExportOptions::kMaxSide)
                  .arg(parser.value("size")));
    options.Size = *size;
  }
  if (parser.isSet("fps")) {
    bool ok = false;
    options.Fps = parser.value("fps").toInt(&ok);
    if (!ok || options.Fps < TExportOptions::kMinFps || options.Fps > TExportOptions::kMaxFps)
      Fail(2, QStringLiteral("--fps: expected a whole number from %1 to %2, got '%3'")
                  .arg(TExportOptions::kMinFps)
                  .arg(TExportOptions::kMaxFps)
                  .arg(parser.value("fps")));
  }
  for (const char *name : {"from", "to"}) {
    if (!parser.isSet(name)) continue;
    const auto time = ParsePlayTime(parser.value(name));
    if (!time)
      Fail(2, QStringLiteral("--%1: expected a time as h:mm:ss, m:ss or seconds, got '%2'")
                  .arg(name, parser.value(name)));
    (QLatin1String(name) == QLatin1String("from") ? options.FromMs : options.ToMs) = *time;
  }
  if (parser.isSet("crf")) {
    bool ok = false;
    options.Crf = parser.value("crf").toInt(&ok);
    if (!ok || options.Crf < 0)
      Fail(2, QStringLiteral("--crf: expected a whole number from 0, got '%1'")
                  .arg(parser.value("crf")));
  }
  if (parser.isSet("preset")) {
    options.Preset = parser.value("preset");
    if (std::find(std::begin(kPresets), std::end(kPresets), options.Preset.toStdString()) ==
        std::end(kPresets))
      Fail(2, QStringLiteral("--preset: expected one of ultrafast, superfast, veryfast, faster, "
                             "fast, medium, slow, slower, veryslow, got '%1'")
                  .arg(options.Preset));
  }
  options.Chapters = !parser.isSet("no-chapters");
  QString badOption;
  if (const QString problem = CheckOptions(options, &badOption); !problem.isEmpty())
    Fail(2, badOption.isEmpty() || badOption == QLatin1String("out") || !parser.isSet(badOption)
                ? problem
                : QStringLiteral("--%1 %2: %3").arg(badOption, parser.value(badOption), problem));

  const bool quiet = parser.isSet("quiet");
  TExporter exporter(options);
  TProgressBar bar(quiet);
  exporter.SetOnProgress(
      [&bar](TExporter *, const TExportProgress &AProgress) { bar.Show(AProgress); });
  exporter.SetOnWarning([&bar](TExporter *, const QString &AWarning) {
    bar.Break();
    std::fprintf(stderr, "corvella-export: warning: %s\n", qPrintable(AWarning));
  });

  exporter.SetOnPartFile([](TExporter *, const QString &AFileName) { SetPartFile(AFileName); });
  gExporter = &exporter;
  InstallSignalHandlers();

  if (streamed && address.Tls.Insecure && !quiet)
    std::fprintf(stderr, "corvella-export: --insecure: the server's certificate is not checked\n");
  const TExportStatus status = streamed ? RunStream(exporter, address, giveUpMs)
                                        : exporter.Run(positional.front());
  bar.Break();
  switch (status) {
    case esDone:
    case esDamaged:
      if (!quiet)
        std::printf("%s: %s, %dx%d, %d fps, %s\n", qPrintable(options.OutFile),
                    qPrintable(Clock(exporter.DurationMs())), options.Size.width(),
                    options.Size.height(), options.Fps,
                    exporter.HasSound() ? "with sound" : "without sound");
      if (status == esDamaged)
        std::fprintf(stderr,
                     "corvella-export: the recording is damaged: exported as far as it "
                     "could be read\n");
      return status == esDone ? 0 : 3;
    case esCancelled:
      std::fprintf(stderr, "corvella-export: interrupted; %s was not written\n",
                   qPrintable(options.OutFile));
      return 128 + (gSignal != 0 ? int(gSignal) : SIGINT);
    case esBadOptions:
      if (const QString option = exporter.ErrorOption(); !option.isEmpty() && parser.isSet(option))
        Fail(2, QStringLiteral("--%1 %2: %3").arg(option, parser.value(option), exporter.Error()));
      Fail(2, exporter.Error());
    case esFailed:
      Fail(1, exporter.Error());
  }
  return 1;
}
