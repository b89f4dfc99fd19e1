// corvella-fetch: downloads the three files of a recording from a recording server, the way the
// player streams them, and writes them for offline use. See --help.
#include "stream/stream_client.h"

#include "common/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char *const kUsage =
    "Downloads the recording NAME (the server's name without extension, e.g. rooms/weekly) from\n"
    "a recording server over three connections, as the player streams it, and writes\n"
    "DIR/BASE.icm, DIR/BASE.screen and DIR/BASE.voice, BASE being NAME after its last '/'.\n"
    "Every block is placed at its position in its file. A progress line on standard error shows\n"
    "the bytes of each file and the rate.\n"
    "\n"
    "With --tls the connections are made over TLS (wss://): the server's certificate must be\n"
    "signed by an authority the system trusts, or by the one of --ca-file, and name the host;\n"
    "--insecure accepts any certificate (for a test server only).\n"
    "\n"
    "With --continue the download resumes from the sizes of the files already in DIR.\n"
    "Nothing is written outside DIR, and never through a symbolic link.\n"
    "\n"
    "Exit status: 0 all three files complete, 1 the server cannot be reached, refuses the\n"
    "handshake, reports an error or the connection drops (with a one-line reason), 2 usage.";

constexpr int kChunk = 65536;

[[noreturn]] void Fail(int ACode, const QString &AMessage) {
  std::fprintf(stderr, "\ncorvella-fetch: %s\n", qPrintable(AMessage));
  std::fflush(stderr);
  std::_Exit(ACode);  // the clients' connections end with the process
}

QString Bytes(qint64 AValue) {
  if (AValue < 10 * 1024) return QString("%1 B").arg(AValue);
  if (AValue < 1024 * 1024) return QString("%1 KiB").arg(double(AValue) / 1024, 0, 'f', 1);
  return QString("%1 MiB").arg(double(AValue) / (1024 * 1024), 0, 'f', 1);
}

// One file of the recording: its download client and its local file.
struct TPart {
  const char *Kind;  // "icm", "screen", "voice"
  QString Remote;    // NAME + extension
  QString Local;
  int Fd = -1;
  qint64 Start = 0;  // where this run's download began
  qint64 Next = 0;   // the position the next block must have
  bool Ended = false;
  std::unique_ptr<TStreamClient2> Client;
};

class TFetch {
 public:
  TFetch(const QString &AHost, int APort, const QString &ADomain, const TTlsOptions &ATls,
         const QString &AStream, const QString &ADir, bool AContinue, bool AQuiet)
      : FHost(AHost), FPort(APort), FQuiet(AQuiet), FTty(::isatty(2)) {
    QString base = AStream;
    base = base.mid(std::max(base.lastIndexOf('/'), base.lastIndexOf('\\')) + 1);
    if (base.isEmpty() || base == "." || base == ".." || base.contains(QChar(0)))
      Fail(2, "--stream: '" + AStream + "' names no recording");
    if (!QDir().mkpath(ADir)) Fail(1, ADir + ": cannot be created");
    const std::array<const char *, 3> kinds{"icm", "screen", "voice"};
    for (size_t i = 0; i < kinds.size(); ++i) {
      TPart &p = FParts[i];
      p.Kind = kinds[i];
      p.Remote = AStream + "." + kinds[i];
      p.Local = QDir(ADir).filePath(base + "." + kinds[i]);
      OpenLocal(p, AContinue);
      p.Client = std::make_unique<TStreamClient2>();
      p.Client->SetDomain(ADomain);
      p.Client->SetTls(ATls);
      p.Client->SetOnStateChange([this, &p](TStreamClient2 *) { StateChange(p); });
      p.Client->SetOnStreamDownload(
          [this, &p](TStreamClient2 *, qint64 APosition, qint64 ASize, const char *AData) {
            Download(p, APosition, ASize, AData);
          });
      p.Client->SetOnStreamError([&p](TStreamClient2 *, TTransferError AError,
                                      const QString &AMessage) {
        Fail(1,
             QString("server error for %1: %2 (ERR %3)").arg(p.Remote, AMessage).arg(int(AError)));
      });
      p.Client->SetOnStreamEof([this, &p](TStreamClient2 *) { Eof(p); });
    }
  }

  void Start() {
    FClock.start();
    // As the player does: one connection after another, each once the one before is up, and
    // the downloads once all are; the first that fails ends the fetch.
    StartClient(FParts[0]);
    FCheck.setInterval(100);
    QObject::connect(&FCheck, &QTimer::timeout, [this] { Check(); });
    FCheck.start();
  }

 private:
  void StartClient(TPart &APart) {
    if (!APart.Client->Start(FHost, FPort)) CannotConnect(APart);
  }

  [[noreturn]] void CannotConnect(const TPart &APart) {
    Fail(1, QString("cannot connect to %1:%2: %3")
                .arg(FHost)
                .arg(FPort)
                .arg(APart.Client->LastError()));
  }

  void StateChange(TPart &APart) {
    switch (APart.Client->State()) {
      case scFailed:
        if (!FStarted) CannotConnect(APart);
        Fail(1, QString("%1: %2").arg(APart.Remote, APart.Client->LastError()));
      case scConnected:
        if (FStarted) return;
        if (&APart != &FParts.back()) {
          StartClient(*(&APart + 1));
          return;
        }
        FStarted = true;
        for (TPart &p : FParts) p.Client->StartStream(p.Remote, p.Start, kChunk);
        return;
      default:
        return;
    }
  }

  void OpenLocal(TPart &APart, bool AContinue) {
    const QByteArray path = QFile::encodeName(APart.Local);
    APart.Fd =
        ::open(path.constData(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (AContinue ? 0 : O_TRUNC), 0644);
    struct stat st {};
    if (APart.Fd < 0 || ::fstat(APart.Fd, &st) != 0 || !S_ISREG(st.st_mode))
      Fail(1, APart.Local + ": cannot be written" +
                  (errno == ELOOP ? QString(" (a symbolic link)")
                                  : ": " + QString::fromLocal8Bit(strerror(errno))));
    APart.Start = APart.Next = AContinue ? st.st_size : 0;
  }

  void Download(TPart &APart, qint64 APosition, qint64 ASize, const char *AData) {
    if (APart.Ended) return;
    if (APosition != APart.Next)
      Fail(1, QString("%1: the server sent bytes from %2 where %3 was due")
                  .arg(APart.Remote)
                  .arg(APosition)
                  .arg(APart.Next));
    for (qint64 done = 0; done < ASize;) {
      const ssize_t n = ::pwrite(APart.Fd, AData + done, size_t(ASize - done), APosition + done);
      if (n <= 0)
        Fail(1, APart.Local + ": write failed: " + QString::fromLocal8Bit(strerror(errno)));
      done += n;
    }
    APart.Next += ASize;
  }

  void Eof(TPart &APart) {
    APart.Ended = true;
    if (::fsync(APart.Fd) != 0 || ::close(APart.Fd) != 0)
      Fail(1, APart.Local + ": write failed: " + QString::fromLocal8Bit(strerror(errno)));
    APart.Fd = -1;
    APart.Client->Stop();
    for (const TPart &p : FParts)
      if (!p.Ended) return;
    Progress(true);
    QCoreApplication::exit(0);
  }

  void Check() {
    for (const TPart &p : FParts)
      if (FStarted && !p.Ended && !p.Client->Connected())
        Fail(1, QString("the connection to %1:%2 dropped during %3 (%4 bytes received)")
                    .arg(FHost)
                    .arg(FPort)
                    .arg(p.Remote)
                    .arg(p.Next));
    if (++FTicks % (FTty ? 5 : 20) == 0) Progress(false);
  }

  void Progress(bool AFinal) {
    if (FQuiet) return;
    qint64 received = 0;
    QStringList files;
    for (const TPart &p : FParts) {
      received += p.Next - p.Start;
      files << QString("%1 %2%3").arg(p.Kind, Bytes(p.Next), p.Ended ? " done" : "");
    }
    const double seconds = std::max<qint64>(FClock.elapsed(), 1) / 1000.0;
    const QString line =
        QString("%1, %2/s").arg(files.join(", "), Bytes(qint64(received / seconds)));
    std::fprintf(stderr, FTty && !AFinal ? "\r%s\033[K" : "%s\n", qPrintable(line));
    std::fflush(stderr);
  }

  const QString FHost;
  const int FPort;
  const bool FQuiet, FTty;
  std::array<TPart, 3> FParts;
  QTimer FCheck;
  QElapsedTimer FClock;
  int FTicks = 0;
  // All three connections are up and the downloads asked for.
  bool FStarted = false;
};

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("corvella-fetch");
  QCoreApplication::setApplicationVersion(kCorvellaVersion);

  QCommandLineParser parser;
  parser.setApplicationDescription(kUsage);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  parser.addOptions({
      {"host", "The recording server's host name or address (required).", "H"},
      {"port", "The recording server's port (required).", "N"},
      {"domain", "The domain sent with every request (default: empty).", "D"},
      {"stream", "The recording's name on the server, without extension (required).", "NAME"},
      {"out", "The folder the three files are written to (required; made when missing).", "DIR"},
      {"tls", "Connect over TLS (wss://)."},
      {"ca-file", "Trust this certificate authority (PEM) too, besides the system's.", "FILE"},
      {"insecure", "Accept any certificate of the TLS server (for a test server only)."},
      {"continue", "Resume from the sizes of the files already in DIR."},
      {{"q", "quiet"}, "No progress line."},
  });
  if (!parser.parse(QCoreApplication::arguments())) Fail(2, parser.errorText());
  if (parser.isSet(version)) parser.showVersion();
  if (parser.isSet(help)) {
    std::printf("%s", qPrintable(parser.helpText()));
    return 0;
  }
  if (!parser.positionalArguments().isEmpty())
    Fail(2, "unexpected argument '" + parser.positionalArguments().front() + "' (see --help)");
  for (const char *name : {"host", "port", "stream", "out"})
    if (!parser.isSet(name)) Fail(2, QString("--%1 is required (see --help)").arg(name));
  bool ok = false;
  const int port = parser.value("port").toInt(&ok, 10);
  if (!ok || port < 1 || port > 65535)
    Fail(2, "--port: expected a port from 1 to 65535, got '" + parser.value("port") + "'");

  const TTlsOptions tls{parser.isSet("tls"), parser.value("ca-file"), parser.isSet("insecure")};
  if (!tls.Enabled && (parser.isSet("ca-file") || tls.Insecure))
    Fail(2, "--ca-file and --insecure go with --tls (see --help)");
  if (parser.isSet("ca-file")) {
    const QFileInfo ca(tls.CaFile);
    if (!ca.isFile() || !ca.isReadable()) Fail(2, "--ca-file: " + tls.CaFile + " cannot be read");
  }
  if (tls.Insecure && !parser.isSet("quiet"))
    std::fprintf(stderr, "corvella-fetch: --insecure: the server's certificate is not checked\n");

  TFetch fetch(parser.value("host"), port, parser.value("domain"), tls, parser.value("stream"),
               parser.value("out"), parser.isSet("continue"), parser.isSet("quiet"));
  fetch.Start();
  return app.exec();
}
