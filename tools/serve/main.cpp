// corvella-serve: serves the recordings of a folder to players over WebSocket. See --help.
#include "log_pipe.h"
#include "recording_server.h"

#include "common/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

const char *const kUsage =
    "Serves the recordings below --root to players over WebSocket (versions 8 and 13): a player\n"
    "asks for a file (FILE, relative to the root), a position (POS) and a block size (CHUNK),\n"
    "and gets the file's bytes from that position in blocks, then an end notice. Names that leave\n"
    "the root (\"..\", absolute paths, symbolic links pointing outside) are refused. The root is\n"
    "looked up again at every request: a folder renamed and replaced by another is followed.\n"
    "\n"
    "With --tls-cert and --tls-key the server speaks TLS only (players connect with wss://);\n"
    "SIGHUP loads both files again for the connections that follow (renewed certificates).\n"
    "\n"
    "A player streams over three connections, so --max-connections 3000 serves 1000 players.\n"
    "Connections that do not finish their opening handshake in time, whose sends stall, or that\n"
    "have no request under way for the idle time are closed; one address (an IPv6 /64 counts as\n"
    "one) holds at most --max-per-address connections. The open-files limit is raised to what\n"
    "--max-connections needs, with a warning when the hard limit does not allow it.\n"
    "\n"
    "Every connection is logged on standard output, one line per request, e.g.\n"
    "  2026-01-02 03:04:05.678 127.0.0.1:40312 3101 FILE=rec/m.screen POS=0 CHUNK=65536\n"
    "The first line names the address and port listened on (useful with --port 0). A connection\n"
    "logs a burst of lines, then two a second; texts it sent are cut to 200 characters. A log\n"
    "output that does not keep up never holds up serving: lines are dropped and counted.\n"
    "One line per connection when it ends (its access line: client, duration, requests, bytes,\n"
    "how it ended); --log-format json writes JSON objects. A connection that closes without a\n"
    "byte (a TCP health check) is counted in the metrics, not logged.\n"
    "\n"
    "--metrics ADDR:PORT serves GET /metrics (Prometheus) and GET /healthz (200 ok, 503 while\n"
    "draining) on a listener of its own. --proxy-protocol takes the client's address from the\n"
    "PROXY protocol header (v1, v2) a load balancer puts first on every connection.\n"
    "\n"
    "SIGINT or SIGTERM closes every connection and ends the server. SIGUSR1 drains it: no new\n"
    "connections, downloads under way finish (at most --drain-timeout), then it ends with 0.\n"
    "Under systemd it takes a listening socket passed to it (socket activation) instead of\n"
    "--bind and --port, and notifies readiness, stopping and the watchdog.\n"
    "\n"
    "Exit status: 0 after a shutdown, 1 when the root, the address or the TLS files cannot be\n"
    "used, 2 usage.";

[[noreturn]] void Fail(int ACode, const QString &AMessage) {
  std::fprintf(stderr, "corvella-serve: %s\n", qPrintable(AMessage));
  std::exit(ACode);
}

qint64 NumberValue(const QCommandLineParser &AParser, const QString &AName, qint64 AMin,
                   qint64 AMax) {
  bool ok = false;
  const qint64 v = AParser.value(AName).toLongLong(&ok, 10);
  if (!ok || v < AMin || v > AMax)
    Fail(2, QString("--%1: expected a number from %2 to %3, got '%4'")
                .arg(AName)
                .arg(AMin)
                .arg(AMax)
                .arg(AParser.value(AName)));
  return v;
}

// The options of a configuration file as command-line arguments: "name = value" lines, where
// name is a long option's (not config itself), "#" begins a comment, and a switch takes true
// or false. Nothing on failure, with AError naming the file and line.
std::optional<QStringList> ConfigArguments(const QList<QCommandLineOption> &AOptions,
                                           const QString &APath, QString &AError) {
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    AError = APath + ": " + file.errorString();
    return std::nullopt;
  }
  QStringList known, switches;
  for (const QCommandLineOption &o : AOptions) {
    known << o.names();
    if (o.valueName().isEmpty()) switches << o.names();
  }
  QStringList out;
  int number = 0;
  while (!file.atEnd()) {
    ++number;
    QString line = QString::fromUtf8(file.readLine());
    if (const qsizetype hash = line.indexOf('#'); hash >= 0) line.truncate(hash);
    line = line.trimmed();
    if (line.isEmpty()) continue;
    const auto where = QString("%1:%2: ").arg(APath).arg(number);
    const qsizetype equals = line.indexOf('=');
    if (equals < 0) {
      AError = where + "expected name = value, got '" + line.left(80) + "'";
      return std::nullopt;
    }
    const QString name = line.left(equals).trimmed(), value = line.mid(equals + 1).trimmed();
    if (!known.contains(name) || name.size() < 2 || name == "config" || name == "help" ||
        name == "version") {
      AError = where + "unknown option '" + name.left(80) + "'";
      return std::nullopt;
    }
    if (switches.contains(name)) {
      if (value != "true" && value != "false") {
        AError = where + name + ": expected true or false, got '" + value.left(80) + "'";
        return std::nullopt;
      }
      if (value == "true") out << "--" + name;
    } else {
      out << "--" + name << value;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("corvella-serve");
  QCoreApplication::setApplicationVersion(kCorvellaVersion);

  TServeOptions options;
  QCommandLineParser parser;
  parser.setApplicationDescription(kUsage);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  const QList<QCommandLineOption> optionList = {
      {"root", "The folder whose recordings are served (required).", "DIR"},
      {"bind",
       QString("The address to listen on (default %1; 0.0.0.0 for every network).")
           .arg(options.Bind),
       "ADDR"},
      {"port",
       QString("The port to listen on (default %1; 0 for any free port).").arg(options.Port), "N"},
      {"rate", "Bandwidth limit of each connection in bytes per second (default 0: none).",
       "BYTES_PER_S"},
      {"follow", "Keep sending a file while its recording grows (a meeting being recorded)."},
      {"follow-idle",
       QString("With --follow: a file has ended when its recording has not grown for MS "
               "milliseconds (default %1).")
           .arg(options.FollowIdle),
       "MS"},
      {"max-connections",
       QString("Connections served at once, three per player; more are refused (default %1).")
           .arg(options.MaxConnections),
       "N"},
      {"max-per-address",
       QString("Connections from one address at once; more are refused (default %1; 0: no "
               "limit, for a server behind a proxy that limits instead).")
           .arg(options.MaxPerAddress),
       "N"},
      {"handshake-timeout",
       QString("A connection that has not finished its opening handshake (TLS included) after "
               "MS milliseconds is closed (default %1).")
           .arg(options.HandshakeTimeout),
       "MS"},
      {"idle-timeout",
       QString("A connection without a request under way for MS milliseconds is closed; pings "
               "do not count (default %1; 0: never).")
           .arg(options.IdleTimeout),
       "MS"},
      {"write-timeout",
       QString("A connection whose write (a reply, or a 16 KiB piece of a block) has not gone "
               "out after MS milliseconds (a player that stopped reading) is closed (default %1).")
           .arg(options.WriteTimeout),
       "MS"},
      {"threads",
       "Serving threads (default 0: one per processor core); one more thread accepts "
       "connections.",
       "N"},
      {"send-buffer",
       QString("The data the kernel may hold unsent for each connection, in bytes (default "
               "%1; 0: no bound, megabytes for a player that stopped reading).")
           .arg(options.SendBuffer),
       "BYTES"},
      {"tls-cert", "Serve TLS (wss://) with this certificate chain, a PEM file (with --tls-key).",
       "FILE"},
      {"tls-key", "The private key of --tls-cert, a PEM file.", "FILE"},
      {"metrics",
       "Serve /metrics (Prometheus) and /healthz on this address, e.g. 127.0.0.1:9464 "
       "(default: none). Keep it off the internet.",
       "ADDR:PORT"},
      {"drain-timeout",
       QString("After SIGUSR1 (drain): the longest wait for downloads under way before the "
               "server ends, in milliseconds (default %1).")
           .arg(options.DrainTimeout),
       "MS"},
      {"proxy-protocol",
       "Every connection begins with a PROXY protocol header (v1 or v2) from a load balancer; "
       "limits and logs go by the client's address it names. Only behind one."},
      {"log-format", "text (default) or json: one JSON object a line.", "FORMAT"},
      {"config",
       "Read options from FILE first, one \"name = value\" a line (a long option's name; "
       "\"true\" for a switch), # for comments; the command line wins.",
       "FILE"},
  };
  parser.addOptions(optionList);
  QStringList arguments = QCoreApplication::arguments();
  if (!parser.parse(arguments)) Fail(2, parser.errorText());
  if (parser.isSet("config")) {
    // The file's options go before the command line's, whose values then win.
    QString error;
    const auto fromFile = ConfigArguments(optionList, parser.value("config"), error);
    if (!fromFile) Fail(2, error);
    arguments = arguments.mid(0, 1) + *fromFile + arguments.mid(1);
    if (!parser.parse(arguments)) Fail(2, parser.value("config") + ": " + parser.errorText());
  }
  if (parser.isSet(version)) parser.showVersion();
  if (parser.isSet(help)) {
    std::printf("%s", qPrintable(parser.helpText()));
    return 0;
  }
  if (!parser.positionalArguments().isEmpty())
    Fail(2, "unexpected argument '" + parser.positionalArguments().front() + "' (see --help)");
  if (!parser.isSet("root")) Fail(2, "--root DIR is required (see --help)");
  options.Root = parser.value("root");
  if (parser.isSet("bind")) options.Bind = parser.value("bind");
  if (parser.isSet("rate")) options.Rate = NumberValue(parser, "rate", 0, qint64(1) << 40);
  options.Follow = parser.isSet("follow");
  options.ProxyProtocol = parser.isSet("proxy-protocol");
  options.Metrics = parser.value("metrics");
  if (parser.isSet("log-format")) {
    const QString format = parser.value("log-format");
    if (format != "text" && format != "json")
      Fail(2, "--log-format: expected text or json, got '" + format + "'");
    options.JsonLog = format == "json";
  }
  const struct {
    const char *Name;
    int *Value;
    int Min, Max;
  } numbers[] = {
      {"port", &options.Port, 0, 65535},
      {"follow-idle", &options.FollowIdle, 0, 86400000},
      {"max-connections", &options.MaxConnections, 1, 1000000},
      {"max-per-address", &options.MaxPerAddress, 0, 1000000},
      {"handshake-timeout", &options.HandshakeTimeout, 1, 3600000},
      {"idle-timeout", &options.IdleTimeout, 0, 86400000},
      {"write-timeout", &options.WriteTimeout, 1, 3600000},
      {"threads", &options.Threads, 0, 256},
      {"send-buffer", &options.SendBuffer, 0, 64 * 1024 * 1024},
      {"drain-timeout", &options.DrainTimeout, 0, 86400000},
  };
  for (const auto &n : numbers)
    if (parser.isSet(n.Name)) *n.Value = int(NumberValue(parser, n.Name, n.Min, n.Max));
  options.TlsCert = parser.value("tls-cert");
  options.TlsKey = parser.value("tls-key");
  if (options.TlsCert.isEmpty() != options.TlsKey.isEmpty())
    Fail(2, "--tls-cert and --tls-key go together");

  // A log reader that went away must not end the server; the write reports it instead.
  std::signal(SIGPIPE, SIG_IGN);
  TLogPipe log(STDOUT_FILENO);
  TRecordingServer server(options, [&log](const QString &ALine) { log.Write(ALine); });
  server.SetLogDropped([&log] { return log.Dropped(); });
  QString error;
  if (!server.Listen(error)) {
    std::fprintf(stderr, "corvella-serve: %s\n", qPrintable(error));
    return 1;  // after the log has written what came before
  }
  server.Run(true);
  return 0;
}
