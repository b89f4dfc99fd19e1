#include "app/player_command.h"

#include "voice/time_stretcher.h"

#include <QCommandLineParser>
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
    "corvella://HOST:PORT/NAME?domain=DOMAIN.\n"
    "\n"
    "Keys: Space play/pause, Left/Right 5 s back/ahead, Home start, Up/Down volume, M sound\n"
    "on/off, ] faster, [ slower, Backspace normal speed, Ctrl+O open, F11 full screen, Ctrl+Q\n"
    "quit.";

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

  void AddTo(QCommandLineParser &AParser) const {
    AParser.setApplicationDescription(kDescription);
    AParser.addOptions({Help, Version, Stream, Host, Port, Domain, Speed});
    AParser.addPositionalArgument("FILE", "A recording to open and play, or a corvella:// link.",
                                  "[FILE | corvella://HOST:PORT/NAME?domain=DOMAIN]");
  }
};

bool ParsePort(const QString &AText, int &APort) {
  bool ok = false;
  APort = AText.toInt(&ok);
  return ok && APort >= 1 && APort <= 65535;
}

// A corvella:// link into a stream; the reason on failure.
QString ParseLink(const QString &AText, TStreamChoice &AStream) {
  const QUrl url(AText, QUrl::StrictMode);
  if (!url.isValid()) return QString("%1: not a valid link").arg(AText);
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
                             parser.isSet(options.Port) || parser.isSet(options.Domain);
  const QString argument = positional.value(0);
  if (argument.startsWith("corvella:", Qt::CaseInsensitive)) {
    if (streamOptions) {
      command.Error = "a corvella:// link and stream options exclude each other";
      return command;
    }
    command.Error = ParseLink(argument, command.Stream);
    command.IsStream = command.Error.isEmpty();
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
    return command;
  }
  command.File = argument;
  return command;
}
