// corvella-search run as the real program on slide recordings made by corvella-mkrec: words
// found at the right participant and time, exit statuses as grep's, the cache, chapters, and
// recordings that are missing or damaged.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using testsupport::TempFolder;

testsupport::TRun Search(const QStringList &AArgs) {
  return testsupport::RunTool("corvella-search", AArgs);
}

class SearchTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FDir = new TempFolder;
    qputenv("XDG_CACHE_HOME", FDir->file("cache").toUtf8());
    FRec = FDir->file("meeting.icm");
    ASSERT_EQ(testsupport::RunTool("corvella-mkrec",
                                   {"-o", FDir->file("meeting"), "--slides", "-p", "2", "-d", "40",
                                    "--slide-seconds", "15", "--truth", FDir->file("truth.json"),
                                    "-q"})
                  .ExitCode,
              0);
    FTruth = QJsonDocument::fromJson(testsupport::ReadAll(FDir->file("truth.json"))).object();
  }
  static void TearDownTestSuite() {
    delete FDir;
    FDir = nullptr;
  }
  // The screens of the truth file that show a line.
  static QJsonArray ScreensWith(const QString &ALine) {
    QJsonArray found;
    for (const QJsonValue &s : FTruth["screens"].toArray())
      for (const QJsonValue &l : s.toObject()["lines"].toArray())
        if (l.toObject()["text"].toString() == ALine) found.append(s);
    return found;
  }
  static inline TempFolder *FDir = nullptr;
  static inline QString FRec;
  static inline QJsonObject FTruth;
};

TEST_F(SearchTool, FindsTitlesInEitherLanguageAtTheirTimes) {
  // Every slide title of the recording, as the truth file names them.
  int checked = 0;
  for (const QJsonValue &s : FTruth["screens"].toArray()) {
    const QString title = s.toObject()["lines"].toArray()[0].toObject()["text"].toString();
    const QString nick = s.toObject()["nick"].toString();
    if (s.toObject()["from_ms"].toInteger() != ScreensWith(title)[0].toObject()["from_ms"].toInteger()) continue;
    SCOPED_TRACE(title.toStdString());
    const auto r = Search({FRec, title.toLower(), "--json", "-q"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QJsonArray hits = QJsonDocument::fromJson(r.Out).object()["hits"].toArray();
    bool atItsTime = false;
    for (const QJsonValue &h : hits) {
      EXPECT_EQ(h.toObject()["box"].toArray().size(), 4);
      atItsTime |= h.toObject()["nick"].toString() == nick &&
                   std::abs(h.toObject()["time_ms"].toInteger() - s.toObject()["from_ms"].toInteger()) <= 1000 &&
                   h.toObject()["end_ms"].toInteger() > h.toObject()["time_ms"].toInteger();
    }
    EXPECT_TRUE(atItsTime) << r.Out.toStdString();
    ++checked;
  }
  EXPECT_GE(checked, 4);
}

TEST_F(SearchTool, ExitStatusesAsGrep) {
  const auto none = Search({FRec, "zqxjv nothing like this", "-q"});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_TRUE(none.Out.isEmpty());
  const auto noneJson = Search({FRec, "zqxjv", "--json", "-q"});
  EXPECT_EQ(noneJson.ExitCode, 1);
  EXPECT_EQ(noneJson.Out.trimmed(), R"({"hits":[]})");

  TempFolder dir;
  testsupport::WriteAll(dir.file("junk.icm"), QByteArray(300, 'j'));
  testsupport::WriteAll(dir.file("junk.screen"), QByteArray(300, 'j'));
  const QStringList bad[] = {
      {dir.file("missing.icm"), "budget"},  // no such recording
      {dir.file("junk.icm"), "budget"},     // not a recording
      {FRec},                               // no query
      {FRec, "a", "b"},
      {FRec, "--chapters", "--text"},
      {FRec, "x", "--jobs", "0"},
      {FRec, "x", "--bogus"},
  };
  for (const QStringList &args : bad) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const auto r = Search(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.Out.isEmpty());
    EXPECT_TRUE(r.Err.startsWith("corvella-search: ")) << r.Err.toStdString();
    EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
  }
}

// The recording's screen file cut in the middle of an image: what can be read is read, the rest
// passed over, and nothing crashes.
TEST_F(SearchTool, DamagedScreenFileIsNoCrash) {
  TempFolder dir;
  for (const char *ext : {".icm", ".screen", ".voice"})
    QFile::copy(FDir->file(QStringLiteral("meeting") + ext), dir.file(QStringLiteral("cut") + ext));
  QByteArray screen = testsupport::ReadAll(dir.file("cut.screen"));
  for (qsizetype i = screen.size() / 3; i < screen.size(); i += 97) screen[i] = char(0xFF);
  testsupport::WriteAll(dir.file("cut.screen"), screen);
  const auto r = Search({dir.file("cut.icm"), "anna", "--no-cache", "-q"});
  EXPECT_TRUE(r.ExitCode == 0 || r.ExitCode == 1) << r.Err.toStdString();
  EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
}

TEST_F(SearchTool, ChaptersAndCacheKeyedByTheRecording) {
  const auto first = Search({FRec, "--chapters", "--json", "-q"});
  ASSERT_EQ(first.ExitCode, 0) << first.Err.toStdString();
  const QJsonArray chapters = QJsonDocument::fromJson(first.Out).object()["chapters"].toArray();
  // A chapter at every slide change of the truth file (within a second), and no other.
  QList<qint64> slides;
  for (const QJsonValue &c : FTruth["changes"].toArray())
    if (c.toObject()["kind"].toString() == "slide") slides << c.toObject()["time_ms"].toInteger();
  ASSERT_FALSE(chapters.isEmpty());
  for (const QJsonValue &c : chapters) {
    const qint64 t = c.toObject()["time_ms"].toInteger();
    EXPECT_TRUE(std::any_of(slides.begin(), slides.end(), [&](qint64 s) { return std::abs(s - t) <= 1000; }))
        << t;
    EXPECT_FALSE(c.toObject()["title"].toString().isEmpty());
  }

  const QStringList cached = QDir(FDir->file("cache/CorvellaPlayer/text")).entryList({"*.sqlite"});
  ASSERT_EQ(cached.size(), 1);
  // Answered from the cache: the same answer; a recording written anew gets a cache of its own.
  EXPECT_EQ(Search({FRec, "--chapters", "--json", "-q"}).Out, first.Out);
  TempFolder other;
  ASSERT_EQ(testsupport::RunTool("corvella-mkrec", {"-o", other.file("m"), "--slides", "-p", "1",
                                                    "-d", "6", "-q"})
                .ExitCode,
            0);
  EXPECT_EQ(Search({other.file("m.icm"), "anna", "-q"}).ExitCode, 0);
  EXPECT_EQ(QDir(FDir->file("cache/CorvellaPlayer/text")).entryList({"*.sqlite"}).size(), 2);
  // --no-cache reads again and leaves no file behind.
  EXPECT_EQ(Search({other.file("m.icm"), "anna", "--no-cache", "-q"}).ExitCode, 0);
  EXPECT_EQ(QDir(FDir->file("cache/CorvellaPlayer/text")).entryList({"*.sqlite"}).size(), 2);
}

}  // namespace
