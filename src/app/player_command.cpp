#include "app/player_command.h"

#include "voice/time_stretcher.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace {

const char *const kDescription =
    "Plays meetings recorded by the Corvella conference system: every participant's shared\n"
    "screen in a view of its own with the remote mouse pointer, and the meeting's sound.\n"
    "\n"
    "FILE is any of a recording's three files (NAME.icm, NAME.screen or NAME.voice). A stream\n"
    "on a recording server is played with --stream, --host and --port, or by its link\n"
    "corvella://HOST:PORT/NAME?domain=DOMAIN; over TLS with --tls, or by a corvellas:// link.\n"
    "The server's certificate must then be signed by an authority the system trusts (or by\n"
    "the one of --ca-file) and name the host.\n"
    "\n"
    "Keys: Space play/pause, Left/Right 5 s back/ahead, Home start, PgDown/PgUp next/previous\n"
    "join or leave, Up/Down volume, M sound on/off, ] faster, [ slower, Backspace normal\n"
    "speed, F or F11 full screen (Esc leaves it), Ctrl+O open, Ctrl+S save the picture, Ctrl+E\n"
    "export, F1 the list of keys, Ctrl+Q quit.";

struct TOptions {
  QCommandLineOption Help{{"h", "help"}, "Show this help and exit."};
  QCommandLineOption Version{{"v", "version"}, "Show the version and exit."};
  QCommandLineOption Stream{"stream", "Play the stream NAME from a recording server.", "NAME"};
  QCommandLineOption Host{"host", "The recording server of --stream.", "HOST"};
  QCommandLineOption Port{"port", "The server's port (1 to 65535).", "PORT"};
  QCommandLineOption Domain{"domain", "The domain the server expects (default none).", "DOMAIN"};
  QCommandLineOption Speed{"speed",
                           "Play at X times the recorded speed, the voice's pitch kept: 0.5, 0.75, "
                           "1, 1.25, 1.5, 1.75, 2, 2.5 or 3 (default: the speed chosen last).",
                           "X"};
  QCommandLineOption Tls{"tls", "Connect to the server of --stream over TLS (wss://)."};
  QCommandLineOption CaFile{
      "ca-file", "Trust this certificate authority (PEM) too, besides the system's.", "FILE"};
  QCommandLineOption Insecure{
      "insecure", "Accept any certificate of a TLS server (for a test server only)."};

  void AddTo(QCommandLineParser &AParser) const {
    AParser.setApplicationDescription(kDescription);
    AParser.addOptions({Help, Version, Stream, Host, Port, Domain, Speed, Tls, CaFile, Insecure});
    AParser.addPositionalArgument(
        "FILE", "A recording to open and play, or a corvella:// or corvellas:// link.",
        "[FILE | corvella[s]://HOST:PORT/NAME?domain=DOMAIN]");
  }
};

bool ParsePort(const QString &AText, int &APort) {
  bool ok = false;
  APort = AText.toInt(&ok);
  return ok && APort >= 1 && APort <= 65535;
}

bool IsLink(const QString &AText) {
  return AText.startsWith("corvella:", Qt::CaseInsensitive) ||
         AText.startsWith("corvellas:", Qt::CaseInsensitive);
}

// A corvella:// or corvellas:// link into a stream; the reason on failure.
QString ParseLink(const QString &AText, TStreamChoice &AStream) {
  const QUrl url(AText, QUrl::StrictMode);
  if (!url.isValid()) return QString("%1: not a valid link").arg(AText);
  AStream.Tls = url.scheme() == "corvellas";
  AStream.Host = url.host();
  AStream.Port = url.port(-1);
  AStream.StreamName = url.path(QUrl::FullyDecoded);
  while (AStream.StreamName.startsWith('/')) AStream.StreamName.remove(0, 1);
  AStream.Domain = QUrlQuery(url).queryItemValue("domain", QUrl::FullyDecoded);
  if (AStream.Host.isEmpty()) return QString("%1: the link names no server").arg(AText);
  if (AStream.Port < 1) return QString("%1: the link names no port").arg(AText);
  if (AStream.StreamName.isEmpty()) return QString("%1: the link names no stream").arg(AText);
  return {};
}

// One of the speeds offered, written "1.5" or "1.5x"; 0 when it is none of them.
double ParseSpeed(QString AText) {
  AText = AText.trimmed();
  if (AText.endsWith('x', Qt::CaseInsensitive) || AText.endsWith(QChar(0x00D7))) AText.chop(1);
  bool ok = false;
  const double value = AText.toDouble(&ok);
  if (!ok) return 0;
  for (double speed : TTimeStretcher::kSpeeds)
    if (std::abs(speed - value) < 1e-9) return speed;
  return 0;
}

}  // namespace

QString PlayerHelpText() {
  QCommandLineParser parser;
  TOptions().AddTo(parser);
  // Named as installed, whatever path started it (the man page is made from this text).
  QString text = parser.helpText();
  text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
               QStringLiteral("Usage: corvella-player"));
  return text;
}

TPlayerCommand ParsePlayerCommand(const QStringList &AArguments) {
  TPlayerCommand command;
  QCommandLineParser parser;
  const TOptions options;
  options.AddTo(parser);
  if (!parser.parse(AArguments)) {
    command.Error = parser.errorText();
    return command;
  }
  command.Help = parser.isSet(options.Help);
  command.Version = parser.isSet(options.Version);
  if (command.Help || command.Version) return command;
  if (parser.isSet(options.Speed)) {
    command.Speed = ParseSpeed(parser.value(options.Speed));
    if (command.Speed == 0) {
      command.Error = QString("--speed: expected 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5 or 3, got '%1'")
                          .arg(parser.value(options.Speed));
      return command;
    }
  }

  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1) {
    command.Error = "expected at most one recording or link (see --help)";
    return command;
  }
  const bool streamOptions = parser.isSet(options.Stream) || parser.isSet(options.Host) ||
                             parser.isSet(options.Port) || parser.isSet(options.Domain) ||
                             parser.isSet(options.Tls);
  command.Insecure = parser.isSet(options.Insecure);
  command.CaFile = parser.value(options.CaFile);
  if (parser.isSet(options.CaFile)) {
    const QFileInfo ca(command.CaFile);
    if (!ca.isFile() || !ca.isReadable()) {
      command.Error = QString("--ca-file: %1 cannot be read").arg(command.CaFile);
      return command;
    }
  }
  // Certificate options on a stream that has no certificate would be a mistake worth hearing.
  const auto tlsOptionsFit = [&] {
    if (!command.IsStream || command.Stream.Tls ||
        (!parser.isSet(options.CaFile) && !command.Insecure))
      return;
    command.Error = "--ca-file and --insecure are for TLS streams (--tls, corvellas://)";
    command.IsStream = false;
  };
  const QString argument = positional.value(0);
  if (IsLink(argument)) {
    if (streamOptions) {
      command.Error = "a corvella:// link and stream options exclude each other";
      return command;
    }
    command.Error = ParseLink(argument, command.Stream);
    command.IsStream = command.Error.isEmpty();
    tlsOptionsFit();
    return command;
  }
  if (streamOptions) {
    if (!argument.isEmpty()) {
      command.Error = "a recording file and --stream exclude each other";
      return command;
    }
    command.Stream.StreamName = parser.value(options.Stream);
    command.Stream.Host = parser.value(options.Host);
    command.Stream.Domain = parser.value(options.Domain);
    command.Stream.Tls = parser.isSet(options.Tls);
    if (command.Stream.StreamName.isEmpty() || command.Stream.Host.isEmpty() ||
        !parser.isSet(options.Port)) {
      command.Error = "--stream needs --host and --port (see --help)";
      return command;
    }
    if (!ParsePort(parser.value(options.Port), command.Stream.Port)) {
      command.Error =
          QString("--port: expected 1 to 65535, got '%1'").arg(parser.value(options.Port));
      return command;
    }
    command.IsStream = true;
    tlsOptionsFit();
    return command;
  }
  command.File = argument;
  return command;
}
