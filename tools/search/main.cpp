// corvella-search: finds text that was shown on the shared screens of a recording, and lists
// the recording's chapters. See --help.
#include "common/version.h"
#include "text/text_index.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char *const kUsage =
    "Finds text that was shown on the shared screens of a Corvella recording (REC is its .icm,\n"
    ".screen or .voice file) and lists the recording's chapters.\n"
    "\n"
    "  corvella-search REC QUERY          one hit per line: time, participant, text around it\n"
    "  corvella-search REC --chapters     the chapters: where a new slide or sharer starts\n"
    "  corvella-search REC --text         every distinct screen's text with its times\n"
    "\n"
    "The first run reads the text of every distinct screen (Korean and English) and keeps it\n"
    "in $XDG_CACHE_HOME/CorvellaPlayer/text/; later runs answer at once. Search ignores the\n"
    "case of Latin letters and finds words inside longer words and phrases across spaces.\n"
    "\n"
    "Exit status: 0 when something was found (or listed), 1 when nothing was, 2 on an error\n"
    "(a missing or damaged recording, bad options).";

[[noreturn]] void Fail(const QString &AMessage) {
  std::fprintf(stderr, "corvella-search: %s\n", qPrintable(AMessage));
  std::exit(2);
}

QString Clock(quint32 AMs) {
  const quint32 s = AMs / 1000;
  return s >= 3600 ? QStringLiteral("%1:%2:%3")
                         .arg(s / 3600)
                         .arg(s / 60 % 60, 2, 10, QChar('0'))
                         .arg(s % 60, 2, 10, QChar('0'))
                   : QStringLiteral("%1:%2").arg(s / 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
}

void Print(const QString &AText) { std::fputs(AText.toUtf8().constData(), stdout); }

void PrintJson(const QJsonObject &AObject) {
  Print(QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact)) + '\n');
}

// "Reading text [#####     ] 48 % (77 of 160 screens)" on one line of a terminal.
void ShowProgress(const TTextIndex &AIndex) {
  const int percent = int(AIndex.Progress() * 100);
  const int filled = percent / 5;
  std::fprintf(stderr, "\rReading text [%s%s] %3d %% (%d of %d screens)",
               QByteArray(filled, '#').constData(), QByteArray(20 - filled, ' ').constData(),
               percent, AIndex.ScreensRead(), AIndex.ScreensFound());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char **argv) {
  TTextIndex::PrepareProcess(argv);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("corvella-search"));
  QCoreApplication::setApplicationVersion(kCorvellaVersion);

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kUsage));
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  parser.addOptions({
      {"json",
       "Print JSON: {\"hits\": [{\"time_ms\", \"end_ms\", \"nick\", \"text\", \"box\": [x, y, w, "
       "h]}]}, or {\"chapters\": [{\"time_ms\", \"nick\", \"title\"}]}, or {\"screens\": "
       "[{\"time_ms\", \"end_ms\", \"nick\", \"title\", \"text\"}]}."},
      {"chapters", "List the chapters instead of searching."},
      {"text", "Print every distinct screen's text with its times instead of searching."},
      {{"j", "jobs"}, "Screens read at once (default: one per processor).", "n"},
      {"no-cache", "Read every screen again and keep nothing in the cache."},
      {{"q", "quiet"}, "No progress bar while reading screens."},
  });
  parser.addPositionalArgument("REC", "The recording (its .icm, .screen or .voice file).");
  parser.addPositionalArgument("QUERY", "The text to find.", "[QUERY]");

  if (!parser.parse(QCoreApplication::arguments())) Fail(parser.errorText());
  if (parser.isSet(version)) parser.showVersion();
  if (parser.isSet(help)) {
    QString text = parser.helpText();
    text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Usage: corvella-search"));
    Print(text);
    return 0;
  }
  const QStringList args = parser.positionalArguments();
  const bool chapters = parser.isSet("chapters"), text = parser.isSet("text");
  if (chapters && text) Fail(QStringLiteral("--chapters and --text cannot be combined"));
  if (args.isEmpty()) Fail(QStringLiteral("no recording given (see --help)"));
  if ((chapters || text) && args.size() > 1)
    Fail(QStringLiteral("unexpected argument '%1' (see --help)").arg(args[1]));
  if (!chapters && !text && args.size() != 2)
    Fail(args.size() < 2 ? QStringLiteral("no query given (see --help)")
                         : QStringLiteral("unexpected argument '%1' (see --help)").arg(args[2]));

  TTextOptions options;
  options.UseCache = !parser.isSet("no-cache");
  if (parser.isSet("jobs")) {
    bool ok = false;
    options.Jobs = parser.value("jobs").toInt(&ok);
    if (!ok || options.Jobs < 1 || options.Jobs > 64)
      Fail(QStringLiteral("--jobs: expected a number from 1 to 64, got '%1'").arg(parser.value("jobs")));
  }
  const QString query = args.value(1);
  if (!chapters && !text && query.trimmed().isEmpty()) Fail(QStringLiteral("the query is empty"));

  TTextIndex index(options);
  QString error;
  if (!index.OpenLocal(args[0], error)) Fail(error);
  index.Start();
  const bool progress = !parser.isSet("quiet") && isatty(STDERR_FILENO);
  while (!index.WaitComplete(progress ? 200 : -1)) {
    if (!index.Error().isEmpty()) break;
    if (progress) ShowProgress(index);
  }
  if (progress) std::fputs("\r\033[K", stderr);
  if (!index.Error().isEmpty()) Fail(index.Error());

  const bool json = parser.isSet("json");
  if (chapters) {
    const std::vector<TChapter> list = index.Chapters();
    QJsonArray out;
    for (const TChapter &c : list) {
      if (json)
        out.append(QJsonObject{{"time_ms", qint64(c.TimeMs)}, {"nick", c.Nick}, {"title", c.Title}});
      else
        Print(QStringLiteral("%1  %2  %3\n").arg(Clock(c.TimeMs), c.Nick, c.Title));
    }
    if (json) PrintJson({{"chapters", out}});
    return list.empty() ? 1 : 0;
  }
  if (text) {
    const std::vector<TScreenText> screens = index.Screens();
    QJsonArray out;
    for (const TScreenText &s : screens) {
      if (json) {
        out.append(QJsonObject{{"time_ms", qint64(s.FromMs)}, {"end_ms", qint64(s.ToMs)},
                               {"nick", s.Nick}, {"title", s.Title}, {"text", s.Text}});
      } else {
        Print(QStringLiteral("%1-%2  %3\n").arg(Clock(s.FromMs), Clock(s.ToMs), s.Nick));
        for (const QString &line : s.Text.split('\n', Qt::SkipEmptyParts)) Print("  " + line + '\n');
      }
    }
    if (json) PrintJson({{"screens", out}});
    return screens.empty() ? 1 : 0;
  }

  const std::vector<TTextHit> hits = index.Search(query);
  QJsonArray out;
  for (const TTextHit &h : hits) {
    if (json)
      out.append(QJsonObject{{"time_ms", qint64(h.TimeMs)},
                             {"end_ms", qint64(h.EndMs)},
                             {"nick", h.Nick},
                             {"text", h.Text},
                             {"box", QJsonArray{h.Box.x(), h.Box.y(), h.Box.width(), h.Box.height()}}});
    else
      Print(QStringLiteral("%1  %2  %3\n").arg(Clock(h.TimeMs), h.Nick, h.Text));
  }
  if (json) PrintJson({{"hits", out}});
  return hits.empty() ? 1 : 0;
}
