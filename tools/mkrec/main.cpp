// corvella-mkrec: writes a synthetic but realistic meeting recording (index, screen and voice
// files) for trying out and testing the player. See --help.
#include "meeting_generator.h"

#include "common/version.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QGuiApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

const char *const kUsage =
    "Writes a synthetic meeting recording: BASE.icm, BASE.screen and BASE.voice.\n"
    "\n"
    "Every participant shares a screen that shows their name, the play time of the image\n"
    "(mm:ss.mmm), a seconds wheel, a bouncing ball, a BEEP lamp lit during the first 50 ms of\n"
    "every second and a ring where their mouse pointer is. The voice is 8000 Hz 16-bit mono PCM,\n"
    "silent except for a 50 ms beep at every whole second of play time (1500 Hz at every tenth\n"
    "second, 1000 Hz otherwise), so picture, cursor and sound can be checked against each other.\n"
    "Full images alternate with tiles of the regions that changed. The same options always give\n"
    "the same files.\n"
    "\n"
    "With --slides every participant presents a deck of slides instead: titles, bullets, a\n"
    "table and code in Korean and English, a new slide every --slide-seconds, and within each\n"
    "slide the pointer moves, a line is typed and code slides scroll. --truth writes what\n"
    "each screen showed when, for checking text search and chapters.";

[[noreturn]] void Fail(const QString &AMessage, int ACode = 2) {
  std::fprintf(stderr, "corvella-mkrec: %s\n", qPrintable(AMessage));
  std::exit(ACode);
}

int IntOption(const QCommandLineParser &AParser, const QString &AName, int AMin, int AMax,
              int ADefault) {
  if (!AParser.isSet(AName)) return ADefault;
  bool ok = false;
  const int v = AParser.value(AName).toInt(&ok);
  if (!ok || v < AMin || v > AMax)
    Fail(QStringLiteral("--%1: expected a whole number from %2 to %3, got '%4'")
             .arg(AName)
             .arg(AMin)
             .arg(AMax)
             .arg(AParser.value(AName)));
  return v;
}

double NumberOption(const QCommandLineParser &AParser, const QString &AName, double AMin,
                    double AMax, double ADefault) {
  if (!AParser.isSet(AName)) return ADefault;
  bool ok = false;
  const double v = AParser.value(AName).toDouble(&ok);
  if (!ok || !(v >= AMin && v <= AMax))
    Fail(QStringLiteral("--%1: expected a number from %2 to %3, got '%4'")
             .arg(AName)
             .arg(AMin)
             .arg(AMax)
             .arg(AParser.value(AName)));
  return v;
}

QSize SizeOption(const QCommandLineParser &AParser, const QString &AName, QSize ADefault) {
  if (!AParser.isSet(AName)) return ADefault;
  const auto m =
      QRegularExpression(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})$")).match(AParser.value(AName));
  const int w = m.hasMatch() ? m.captured(1).toInt() : 0;
  const int h = m.hasMatch() ? m.captured(2).toInt() : 0;
  if (w < 16 || h < 16 || w > 8192 || h > 8192)
    Fail(QStringLiteral("--%1: expected WIDTHxHEIGHT, each from 16 to 8192, got '%2'")
             .arg(AName, AParser.value(AName)));
  return QSize(w, h);
}

}  // namespace

int main(int argc, char **argv) {
  // Images are drawn off screen; the tool never needs a display. The platform's start-up
  // remarks (a missing runtime folder and the like) would only clutter the tool's output.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType AType, const QMessageLogContext &, const QString &AMessage) {
        if (AType == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(AMessage));
      });
  QGuiApplication app(argc, argv);
  qInstallMessageHandler(previous);
  QGuiApplication::setApplicationName(QStringLiteral("corvella-mkrec"));
  QCoreApplication::setApplicationVersion(kCorvellaVersion);

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kUsage));
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  parser.addOptions({
      {{"o", "output"}, "Base name of the files to write (required).", "base"},
      {{"p", "participants"}, "Number of participants, 1 to 16 (default 2).", "n"},
      {"names", "Comma-separated nicks (default anna,bob,chen,dana,emil,fay,gus,hana).", "list"},
      {{"d", "duration"}, "Play time in seconds, up to 86400 (default 60).", "seconds"},
      {{"s", "size"}, "Screen size of the desktop senders (default 1280x720).", "WxH"},
      {{"f", "fps"}, "Screen images per second and participant, 0.1 to 60 (default 5).", "n"},
      {"full-every",
       "Every n-th image of a participant is a full image, the others are tiles of what "
       "changed; 1 sends only full images (default 10).",
       "n"},
      {"mobile",
       "Participant number (from 1) who sends from a phone: whole-screen '#' images of the "
       "mobile size and no cursor; 0 for none (default 0).",
       "n"},
      {"mobile-size", "Screen size of the phone (default 720x1280).", "WxH"},
      {"cursor-rate", "Cursor records per second and participant, 0 for none (default 10).", "n"},
      {"cursors",
       "Cursor shape numbers (0 to 22) the pointer cycles through, one every two seconds "
       "(default 0,4,21,3,11,5).",
       "list"},
      {"join-leave",
       "Participants after the first join late and leave early (participant i of n is present "
       "from D*i/2n to D-D*i/2n), with a member record at every change."},
      {"screen-version",
       "Screen format version written in the header; below 3 the screen blocks carry no "
       "leading value (default 3).",
       "n"},
      {"no-voice", "Write no voice file (an old BASE.voice is removed)."},
      {"voice-offset", "Play time in ms at which the voice track starts (default 0).", "ms"},
      {"quality", "JPEG quality, 1 to 100 (default 80).", "q"},
      {"subsampling", "JPEG chroma subsampling: 444, 422, 420 or grey (default 420).", "mode"},
      {"create-time", "Meeting start, YYYYMMDDhhmmss (default 20240102030405).", "time"},
      {"room", "Room name (default 'Synthetic meeting').", "text"},
      {"domain", "Domain name (default corvella.test).", "text"},
      {"code-page", "Code page of the index texts (default CP949).", "name"},
      {"slides",
       "Slide decks with real text instead of the clock screens (default then: --fps 2, "
       "--full-every 20)."},
      {"slide-seconds", "With --slides: seconds each slide stands, 4 to 3600 (default 20).",
       "seconds"},
      {"truth", "With --slides: write what each screen showed when as JSON to this file.",
       "file"},
      {{"q", "quiet"}, "Print nothing on success."},
  });

  if (!parser.parse(QCoreApplication::arguments())) Fail(parser.errorText());
  if (parser.isSet(version)) parser.showVersion();
  if (parser.isSet(help)) {
    // The usage line names the program, not the path it was started from.
    QString text = parser.helpText();
    text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                 QStringLiteral("Usage: corvella-mkrec"));
    std::fputs(qPrintable(text), stdout);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty())
    Fail(QStringLiteral("unexpected argument '%1' (see --help)")
             .arg(parser.positionalArguments().constFirst()));

  TMeetingOptions o;
  o.OutputBase = parser.value("output");
  if (o.OutputBase.isEmpty()) Fail(QStringLiteral("--output is required (see --help)"));

  if (parser.isSet("names")) {
    o.Names = parser.value("names").split(',');
    for (const QString &name : o.Names) {
      if (name.trimmed() != name || name.isEmpty() || name.contains(QChar(0x0006)))
        Fail(QStringLiteral("--names: '%1' is not a usable nick").arg(name));
      if (std::count_if(o.Names.begin(), o.Names.end(), [&](const QString &n) {
            return n.compare(name, Qt::CaseInsensitive) == 0;
          }) > 1)
        Fail(QStringLiteral("--names: '%1' appears twice (nicks compare without case)").arg(name));
    }
  }
  o.Participants =
      IntOption(parser, "participants", 1, 16,
                parser.isSet("names") ? int(std::min<qsizetype>(o.Names.size(), 16)) : 2);
  if (parser.isSet("names") && o.Names.size() < o.Participants)
    Fail(QStringLiteral("--names: %1 nicks for %2 participants")
             .arg(o.Names.size())
             .arg(o.Participants));
  o.DurationMs = int(std::llround(NumberOption(parser, "duration", 0.001, 86400, 60) * 1000));
  if (o.DurationMs < 1) Fail(QStringLiteral("--duration: must be at least 1 ms"));
  o.ScreenSize = SizeOption(parser, "size", o.ScreenSize);
  o.Slides = parser.isSet("slides");
  if (!o.Slides && (parser.isSet("slide-seconds") || parser.isSet("truth")))
    Fail(QStringLiteral("--slide-seconds and --truth need --slides"));
  o.SlideMs = int(std::llround(NumberOption(parser, "slide-seconds", 4, 3600, 20) * 1000));
  o.TruthFile = parser.value("truth");
  // A slide stands still for seconds: fewer images, and a full one now and then.
  o.Fps = NumberOption(parser, "fps", 0.1, 60, o.Slides ? 2 : o.Fps);
  o.FullEvery = IntOption(parser, "full-every", 1, 1000000, o.Slides ? 20 : o.FullEvery);
  o.MobileIndex = IntOption(parser, "mobile", 0, o.Participants, 0);
  o.MobileSize = SizeOption(parser, "mobile-size", o.MobileSize);
  o.CursorRate = NumberOption(parser, "cursor-rate", 0, 100, o.CursorRate);
  if (parser.isSet("cursors")) {
    o.Cursors.clear();
    for (const QString &c : parser.value("cursors").split(',')) {
      bool ok = false;
      const int shape = c.toInt(&ok);
      if (!ok || shape < 0 || shape > 22)
        Fail(QStringLiteral("--cursors: expected numbers from 0 to 22, got '%1'").arg(c));
      o.Cursors.append(shape);
    }
  }
  o.JoinLeave = parser.isSet("join-leave");
  o.ScreenVersion = IntOption(parser, "screen-version", 0, 99, o.ScreenVersion);
  o.Voice = !parser.isSet("no-voice");
  o.VoiceOffsetMs = IntOption(parser, "voice-offset", 0, o.DurationMs, 0);
  o.Quality = IntOption(parser, "quality", 1, 100, o.Quality);
  if (parser.isSet("subsampling")) {
    const QString s = parser.value("subsampling");
    const std::optional<TJpegSubsampling> sub =
        s == "444"    ? std::optional(TJpegSubsampling::js444)
        : s == "422"  ? std::optional(TJpegSubsampling::js422)
        : s == "420"  ? std::optional(TJpegSubsampling::js420)
        : s == "grey" ? std::optional(TJpegSubsampling::jsGrey)
                      : std::nullopt;
    if (!sub)
      Fail(QStringLiteral("--subsampling: expected 444, 422, 420 or grey, got '%1'").arg(s));
    o.Subsampling = *sub;
  }
  if (parser.isSet("create-time")) {
    o.CreateTime = parser.value("create-time").toLatin1();
    if (o.CreateTime.size() != 14 || ScreenStartOf(o.CreateTime) == 0)
      Fail(QStringLiteral("--create-time: expected YYYYMMDDhhmmss, got '%1'")
               .arg(parser.value("create-time")));
  }
  if (parser.isSet("room")) o.Room = parser.value("room");
  if (parser.isSet("domain")) o.Domain = parser.value("domain");
  if (parser.isSet("code-page")) o.CodePage = parser.value("code-page");

  TMeetingSummary s;
  QString error;
  if (!WriteMeeting(o, s, error)) Fail(error, 1);
  if (!parser.isSet("quiet")) {
    std::printf(
        "%s: %d screen records (%d full, %d tiles, %d mobile), %d cursor records, %d member "
        "records, %lld bytes of images, %s\n",
        qPrintable(o.OutputBase), s.ScreenRecords, s.FullImages, s.Tiles, s.MobileImages,
        s.CursorRecords, s.MemberRecords, static_cast<long long>(s.ScreenBytes),
        o.Voice
            ? qPrintable(
                  QStringLiteral("%1 ms of voice from %2 ms").arg(s.VoiceMs).arg(o.VoiceOffsetMs))
            : "no voice");
  }
  return 0;
}
