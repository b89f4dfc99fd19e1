// corvella-serve: serves the recordings of a folder to players over WebSocket. See --help.
#include "recording_server.h"

#include "common/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

const char *const kUsage =
    "Serves the recordings below --root to players over WebSocket (versions 8 and 13): a player\n"
    "asks for a file (FILE, relative to the root), a position (POS) and a block size (CHUNK),\n"
    "and gets the file's bytes from that position in blocks, then an end notice. Names that leave\n"
    "the root (\"..\", absolute paths, symbolic links pointing outside) are refused.\n"
    "\n"
    "Every connection is logged on standard output, one line per request, e.g.\n"
    "  2026-01-02 03:04:05.678 127.0.0.1:40312 3101 FILE=rec/m.screen POS=0 CHUNK=65536\n"
    "The first line names the address and port listened on (useful with --port 0).\n"
    "SIGINT or SIGTERM closes every connection and ends the server.\n"
    "\n"
    "Exit status: 0 after a shutdown, 1 when the root or the address cannot be used, 2 usage.";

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
  parser.addOptions({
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
       QString("Connections served at once; more are refused (default %1).")
           .arg(options.MaxConnections),
       "N"},
  });
  if (!parser.parse(QCoreApplication::arguments())) Fail(2, parser.errorText());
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
  if (parser.isSet("port")) options.Port = int(NumberValue(parser, "port", 0, 65535));
  if (parser.isSet("rate")) options.Rate = NumberValue(parser, "rate", 0, qint64(1) << 40);
  options.Follow = parser.isSet("follow");
  if (parser.isSet("follow-idle"))
    options.FollowIdle = int(NumberValue(parser, "follow-idle", 0, 86400000));
  if (parser.isSet("max-connections"))
    options.MaxConnections = int(NumberValue(parser, "max-connections", 1, 100000));

  TRecordingServer server(options, [](const QString &ALine) {
    std::fprintf(stdout, "%s\n", qPrintable(ALine));
    std::fflush(stdout);
  });
  QString error;
  if (!server.Listen(error)) Fail(1, error);
  server.Run(true);
  return 0;
}
