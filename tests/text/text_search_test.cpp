// Searching the stored text of screens: the trigram index for three characters and more, the
// scan for one and two, case, phrases, screens that keep a text on, boxes, hostile queries, and
// the cache file named by the recording's identity.
#include "text/text_index.h"
#include "text/text_search.h"
#include "text/text_store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sqlite3.h>

namespace {

using testsupport::TempFolder;

// A screen's text as recognition would give it: lines, each word with a box on its line.
TRecognisedText Text(const QStringList &ALines, const QString &ATitle = {}) {
  TRecognisedText t;
  t.Title = ATitle.isEmpty() ? ALines.value(0) : ATitle;
  for (int l = 0; l < ALines.size(); ++l) {
    if (l) t.Text += '\n';
    int x = 10;
    for (const QString &word : ALines[l].split(' ')) {
      if (!t.Text.isEmpty() && !t.Text.endsWith('\n')) t.Text += ' ';
      t.Words.append({int(t.Text.size()), int(word.size()), QRect(x, 40 * l, 12 * int(word.size()), 30)});
      t.Text += word;
      x += 12 * int(word.size()) + 8;
    }
  }
  return t;
}

qint64 Add(TTextStore &AStore, const QString &ANick, quint32 AFrom, const TRecognisedText &AText,
           double AChanged = 1) {
  TStoredScreen s;
  s.Nick = ANick;
  s.FromMs = AFrom;
  s.Change.Changed = AChanged;
  s.Change.FirstOfSharer = AChanged >= 1;
  const qint64 id = AStore.AddScreen(s);
  AStore.SetText(id, AText);
  return id;
}

class TextSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    QString error;
    ASSERT_TRUE(FStore.Open({}, error)) << error.toStdString();
    Add(FStore, "anna", 1000, Text({"3분기 매출 검토", "예산 초과 budget overrun", "Revenue forecast"}));
    // A line typed below: the first lines stay on screen.
    Add(FStore, "anna", 20000,
        Text({"3분기 매출 검토", "예산 초과 budget overrun", "Revenue forecast", "새 줄 added"}), 0.02);
    Add(FStore, "anna", 40000, Text({"Hiring plan", "채용 일정"}), 0.5);
    Add(FStore, "bob", 5000, Text({"Quarterly BUDGET", "분기 보고서"}));
  }
  TTextStore FStore;
};

TEST_F(TextSearch, QueriesOfEveryLengthAndCase) {
  struct TCase {
    const char *Query;
    std::vector<std::pair<const char *, quint32>> Expected;  // nick and time of each hit
  } cases[] = {
      {"매출", {{"anna", 1000}}},                           // two characters: the scan
      {"분", {{"anna", 1000}, {"bob", 5000}}},              // one character
      {"분기", {{"anna", 1000}, {"bob", 5000}}},
      {"budget", {{"anna", 1000}, {"bob", 5000}}},          // any case
      {"BUDGET OVERRUN", {{"anna", 1000}}},                 // a phrase across a space
      {"dget ov", {{"anna", 1000}}},                        // inside words
      {"overrun revenue", {{"anna", 1000}}},                // across a line's end
      {"  budget   overrun ", {{"anna", 1000}}},            // white space as typed
      {"예산 초과", {{"anna", 1000}}},
      {"예산초과", {{"anna", 1000}}},                       // a Korean word read apart
      {"보 고서", {{"bob", 5000}}},
      {"added", {{"anna", 20000}}},
      {"채용", {{"anna", 40000}}},
      {"payroll", {}},
      {"\"; DROP TABLE screens; --", {}},                   // text, never SQL
      {"NEAR(a b)", {}},                                    // nor FTS5 syntax
      {"", {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Query);
    const auto hits = SearchStore(FStore, QString::fromUtf8(c.Query), 60000);
    ASSERT_EQ(hits.size(), c.Expected.size());
    for (size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].Nick.toStdString(), c.Expected[i].first);
      EXPECT_EQ(hits[i].TimeMs, c.Expected[i].second);
    }
  }
  EXPECT_EQ(ScreenTexts(FStore, 60000).size(), 4u);  // the store survived the hostile queries
}

TEST_F(TextSearch, HitLastsWhileTheTextStaysAndCarriesItsBox) {
  const auto hits = SearchStore(FStore, "Revenue", 60000);
  ASSERT_EQ(hits.size(), 1u);
  // On anna's screen from 1 s, still there after the line typed at 20 s, gone at 40 s.
  EXPECT_EQ(hits[0].TimeMs, 1000u);
  EXPECT_EQ(hits[0].EndMs, 40000u);
  EXPECT_EQ(hits[0].Box, QRect(10, 80, 12 * 7, 30));
  EXPECT_TRUE(hits[0].Text.contains("Revenue forecast"));

  // A phrase over two words: the box covers both.
  const auto phrase = SearchStore(FStore, "budget overrun", 60000);
  ASSERT_EQ(phrase.size(), 1u);
  EXPECT_EQ(phrase[0].Box.left(), Text({"예산 초과 budget overrun"}).Words[2].Box.left());
  EXPECT_EQ(phrase[0].Box.right(), Text({"예산 초과 budget overrun"}).Words[3].Box.right());

  // The last screen of a participant lasts until the recording ends.
  const auto last = SearchStore(FStore, "Hiring", 60000);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].EndMs, 60000u);
}

TEST_F(TextSearch, ChaptersFromSharersAndNewSlides) {
  const auto chapters = StoredChapters(FStore, 60000);
  // anna starts (1 s), bob starts sharing (5 s), the line typed at 20 s is no chapter, the new
  // slide at 40 s is.
  ASSERT_EQ(chapters.size(), 3u);
  EXPECT_EQ(chapters[0].TimeMs, 1000u);
  EXPECT_EQ(chapters[0].Title, "3분기 매출 검토");
  EXPECT_EQ(chapters[1].TimeMs, 5000u);
  EXPECT_EQ(chapters[1].Nick, "bob");
  EXPECT_EQ(chapters[2].TimeMs, 40000u);
  EXPECT_EQ(chapters[2].Title, "Hiring plan");
}

TEST(TextCache, NamedByPathSizeAndTimeOfChange) {
  TempFolder dir;
  const QString a = dir.file("a.icm"), b = dir.file("b.icm");
  ASSERT_TRUE(testsupport::WriteAll(a, "x"));
  ASSERT_TRUE(testsupport::WriteAll(b, "x"));
  const QString cacheA = TTextIndex::CacheFileOf(a, dir.path());
  EXPECT_TRUE(cacheA.startsWith(dir.path() + "/"));
  EXPECT_TRUE(cacheA.endsWith(".sqlite"));
  EXPECT_FALSE(cacheA.contains("a.icm"));
  EXPECT_EQ(TTextIndex::CacheFileOf(a, dir.path()), cacheA);
  EXPECT_NE(TTextIndex::CacheFileOf(b, dir.path()), cacheA);  // another path
  ASSERT_TRUE(testsupport::WriteAll(a, "xy"));                 // another size
  const QString grown = TTextIndex::CacheFileOf(a, dir.path());
  EXPECT_NE(grown, cacheA);
  QFile file(a);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  file.close();
  EXPECT_NE(TTextIndex::CacheFileOf(a, dir.path()), grown);  // another time of change
  EXPECT_TRUE(TTextIndex::CacheFileOf(dir.file("missing.icm"), dir.path()).isEmpty());
}

// A cache file that is damaged or of another version is started afresh, never trusted.
TEST(TextCache, DamagedOrForeignFileStartsAfresh) {
  TempFolder dir;
  const QString name = dir.file("c.sqlite");
  ASSERT_TRUE(testsupport::WriteAll(name, QByteArray(4096, 'z')));
  {
    TTextStore store;
    QString error;
    ASSERT_TRUE(store.Open(name, error)) << error.toStdString();
    Add(store, "anna", 0, Text({"kept text"}));
    store.SetFact("complete", "1");
  }
  {
    TTextStore store;
    QString error;
    ASSERT_TRUE(store.Open(name, error));
    EXPECT_EQ(store.Fact("complete"), "1");
    EXPECT_EQ(SearchStore(store, "kept", 1000).size(), 1u);
  }
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(name.toUtf8().constData(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  TTextStore store;
  QString error;
  ASSERT_TRUE(store.Open(name, error));
  EXPECT_TRUE(store.Fact("complete").isEmpty());
  EXPECT_TRUE(SearchStore(store, "kept", 1000).empty());
}

}  // namespace
