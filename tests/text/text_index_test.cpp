// The text index on a slide recording written by corvella-mkrec: read whole from its files,
// reopened from the cache, and fed piece by piece as a stream arrives.
#include "reader/cv_reader.h"
#include "text/text_index.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using testsupport::TempFolder;

class TextIndex : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FDir = new TempFolder;
    ASSERT_EQ(testsupport::RunTool("corvella-mkrec",
                                   {"-o", FDir->file("m"), "--slides", "-p", "2", "-d", "30",
                                    "--slide-seconds", "15", "--truth", FDir->file("m.json"), "-q"})
                  .ExitCode,
              0);
    const QJsonObject truth = QJsonDocument::fromJson(testsupport::ReadAll(FDir->file("m.json"))).object();
    // Each slide's title, with whose slide it is and when it came.
    for (const QJsonValue &v : truth.value("screens").toArray()) {
      const QJsonObject s = v.toObject();
      const QString title = s.value("lines").toArray()[0].toObject().value("text").toString();
      if (FTitles.isEmpty() || FTitles.last().Title != title)
        FTitles.append({title, s.value("nick").toString(), quint32(s.value("from_ms").toInteger())});
    }
  }
  static void TearDownTestSuite() {
    delete FDir;
    FDir = nullptr;
  }
  struct TTitle {
    QString Title, Nick;
    quint32 From;
  };
  // Every title found at its participant and time (within a second).
  static void ExpectTitlesFound(const TTextIndex &AIndex) {
    for (const TTitle &t : FTitles) {
      // The whole title: a word of it may stay on screen through the next slide's title.
      const QString word = t.Title;
      const auto hits = AIndex.Search(word);
      EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const TTextHit &h) {
        return h.Nick == t.Nick && std::abs(qint64(h.TimeMs) - qint64(t.From)) <= 1000;
      })) << word.toStdString() << " of " << t.Nick.toStdString() << " at " << t.From;
    }
  }
  static inline TempFolder *FDir = nullptr;
  static inline QList<TTitle> FTitles;
};

TEST_F(TextIndex, ReadWholeThenReopenedFromTheCache) {
  TempFolder cache;
  TTextOptions options;
  options.CacheDir = cache.path();
  options.Jobs = 2;
  std::vector<TChapter> chapters;
  {
    TTextIndex index(options);
    QString error;
    ASSERT_TRUE(index.OpenLocal(FDir->file("m.screen"), error)) << error.toStdString();
    EXPECT_FALSE(index.IsComplete());
    index.HintPlayTime(20000);
    index.Start();
    ASSERT_TRUE(index.WaitComplete(-1)) << index.Error().toStdString();
    EXPECT_EQ(index.ScreensRead(), index.ScreensFound());
    EXPECT_DOUBLE_EQ(index.Progress(), 1.0);
    ExpectTitlesFound(index);
    chapters = index.Chapters();
    EXPECT_EQ(chapters.size(), size_t(FTitles.size()));
  }
  TTextIndex again(options);
  QString error;
  ASSERT_TRUE(again.OpenLocal(FDir->file("m.icm"), error));
  EXPECT_TRUE(again.IsComplete());  // searchable at once, nothing to read
  EXPECT_EQ(again.Chapters().size(), chapters.size());
  ExpectTitlesFound(again);
}

TEST_F(TextIndex, StreamIsReadAsItArrives) {
  TempFolder download;
  TCVReader reader;
  reader.SetDownloadPath(download.path());
  ASSERT_TRUE(reader.OpenStream("m"));
  TTextIndex index;
  QString error;
  ASSERT_TRUE(index.OpenStream(error)) << error.toStdString();
  index.Start();

  const QByteArray icm = testsupport::ReadAll(FDir->file("m.icm"));
  const QByteArray screen = testsupport::ReadAll(FDir->file("m.screen"));
  // The index and the screen file arrive side by side in eight pieces each.
  for (int piece = 0; piece < 8; ++piece) {
    auto part = [piece](const QByteArray &AAll) {
      const qsizetype from = AAll.size() * piece / 8, to = AAll.size() * (piece + 1) / 8;
      return std::make_pair(from, AAll.mid(from, to - from));
    };
    const auto [screenPos, screenBytes] = part(screen);
    reader.WriteFile("S", screenBytes.constData(), screenPos, int(screenBytes.size()));
    const auto [indexPos, indexBytes] = part(icm);
    reader.WriteFile("I", indexBytes.constData(), indexPos, int(indexBytes.size()));
    reader.ReadFrameContinue();
    index.FeedStream(reader);
    if (piece == 3) {
      // Half of it is there: what has arrived is read while the rest comes.
      for (int i = 0; i < 200 && index.ScreensRead() == 0; ++i) index.WaitComplete(50);
      EXPECT_GT(index.ScreensRead(), 0);
      EXPECT_FALSE(index.IsComplete());
    }
  }
  index.FinishStream(reader.PlayLength());
  ASSERT_TRUE(index.WaitComplete(-1)) << index.Error().toStdString();
  ExpectTitlesFound(index);
}

}  // namespace
