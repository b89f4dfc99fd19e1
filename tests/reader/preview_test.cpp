// Pictures of a moment for the seek bar's preview and the start page: the fast play-time lookup
// against the reader's own, the marks made from member lists, and the composer: whose screen it
// shows, its cache, what it leaves out of a stream, and the first screen saved as a picture.
#include "reader/member_marks.h"
#include "reader/preview_composer.h"
#include "support/reader_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace readertest;
using testsupport::TempFolder;

namespace {

// The reader's walk: the last screen item before the first item at or after the time.
int LinearFrameOfPlayTime(const TFrameList &AList, quint32 ATime) {
  int result = -1;
  for (size_t i = 0; i < AList.size() && AList[i]->Tick() < ATime; ++i)
    if (dynamic_cast<const TScreenItem *>(AList[i].get())) result = int(i);
  return result;
}

TEST(PlayTimeIndex, AnswersAsTheReaderDoesAlsoForTicksOutOfOrderAndAGrowingList) {
  QRandomGenerator rng(5);
  TFrameList list;
  TPlayTimeIndex index;
  quint32 tick = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 300; ++i) {
      // Mostly forward, now and then back (a recorder's clock that jumped) or the same tick.
      const int step = int(rng.bounded(100));
      tick = step < 5 ? tick - std::min<quint32>(tick, rng.bounded(2000)) : tick + quint32(step);
      if (rng.bounded(3) == 0)
        list.push_back(TControlItem::MakeControlFrame(0, 0, 0, tick, "anna"));
      else
        list.push_back(TScreenItem::MakeScreenItem("S", 0, 0, 8, 8, 8, 8, tick, 0, "anna"));
    }
    if (round == 2) {
      // A streamed index re-reads its last record: the item is replaced by another one.
      list.pop_back();
      list.push_back(TControlItem::MakeControlFrame(0, 0, 0, tick + 7, "anna"));
    }
    index.Update(list);
    for (quint32 t = 0; t <= tick + 200; t += 7)
      ASSERT_EQ(index.FrameOfPlayTime(t), LinearFrameOfPlayTime(list, t))
          << "round " << round << " at " << t;
  }
  index.Clear();
  EXPECT_EQ(index.FrameOfPlayTime(1000), -1);
}

std::map<quint32, TMemberItem *> Lists(std::vector<std::unique_ptr<TMemberItem>> &AItems,
                                       std::initializer_list<std::pair<quint32, const char *>> A) {
  std::map<quint32, TMemberItem *> lists;
  for (const auto &[tick, members] : A) {
    AItems.push_back(
        TMemberItem::MakeMemberFrame(tick, QString(members).replace(',', kMemberSeparator)));
    lists[tick] = AItems.back().get();
  }
  return lists;
}

TEST(MemberMarks, EachChangedListSaysWhoJoinedAndWhoLeft) {
  std::vector<std::unique_ptr<TMemberItem>> items;
  const auto lists = Lists(items, {{0, "anna,bob"},
                                   {5000, "anna,bob,chen"},
                                   {9000, "anna,chen"},
                                   {9500, "chen,anna"},  // the same people: no mark
                                   {12000, "ANNA,dana,dana"}});
  const std::vector<TMemberMark> expected{
      {5000, {"chen"}, {}},
      {9000, {}, {"bob"}},
      {12000, {"dana"}, {"chen"}},  // nicks compare without case: ANNA stayed
  };
  EXPECT_EQ(MemberMarks(lists), expected);
  EXPECT_EQ(EveryMember(lists), (QStringList{"anna", "bob", "chen", "dana"}));
  // Whoever is there when the recording starts did not join then.
  EXPECT_TRUE(MemberMarks(Lists(items, {{3000, "anna"}})).empty());
  EXPECT_TRUE(MemberMarks({}).empty());
}

// ---- the composer ----

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) FApp = std::make_unique<QCoreApplication>(FArgc, FArgv);
    FComposer.SetOnPreview([this](TPreviewComposer *, const TPreviewComposer::TPreview &APreview) {
      FDelivered.push_back(APreview);
    });
  }

  // anna and bob, each a full image at the start and a tile later, in their own colours:
  //   anna: red full at 0, a white 32 x 24 tile at the top left at 20 s
  //   bob:  green full at 500 (bob joins at 400, leaves at 40 s)
  // and a voice-less end at 60 s.
  QString Save(const QString &AName = "meeting") {
    TRecordingWriter rec;
    // Index records in tick order: the index takes a record earlier than the one before it for
    // a rewrite of that one.
    rec.Index().Members(0, QList<QByteArray>{"anna"});
    rec.FullScreen(0, "anna", 64, 48, Jpeg(64, 48, Qt::red));
    rec.Index().Members(400, QList<QByteArray>{"anna", "bob"});
    rec.FullScreen(500, "bob", 64, 48, Jpeg(64, 48, Qt::green));
    rec.Tile(20000, "anna", 64, 48, 0, 0, 32, 24, Jpeg(32, 24, Qt::white));
    rec.Index().Members(40000, QList<QByteArray>{"anna"});
    rec.Index().Cursor(60000, 0, 0, 0, "anna");
    rec.Index().End(60000);
    const QString base = FDir.file(AName);
    EXPECT_TRUE(rec.Save(base));
    FRecording = rec.IndexBytes();
    FScreen = rec.ScreenBytes();
    return base + ".icm";
  }

  // Requests and waits for the picture when it is composed.
  TPreviewComposer::TPreview Preview(quint32 ATime, const QString &AMain,
                                     TPreviewComposer::TPreviewState *AState = nullptr) {
    TPreviewComposer::TPreview preview;
    const size_t before = FDelivered.size();
    const auto state = FComposer.Request(FReader, ATime, AMain, QSize(32, 24), preview);
    if (AState) *AState = state;
    if (state != TPreviewComposer::pvComposing) return preview;
    QElapsedTimer clock;
    clock.start();
    while (FDelivered.size() == before && clock.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GT(FDelivered.size(), before) << "no picture came";
    return FDelivered.empty() ? preview : FDelivered.back();
  }

  static QColor Centre(const QImage &AImage) {
    return AImage.pixelColor(AImage.width() * 3 / 4, AImage.height() * 3 / 4);
  }
  static QColor TopLeft(const QImage &AImage) { return AImage.pixelColor(2, 2); }
  static bool Near(QColor A, QColor B) {
    return std::abs(A.red() - B.red()) < 40 && std::abs(A.green() - B.green()) < 40 &&
           std::abs(A.blue() - B.blue()) < 40;
  }

  int FArgc = 1;
  char FName[8] = "reader";
  char *FArgv[2] = {FName, nullptr};
  std::unique_ptr<QCoreApplication> FApp;
  TempFolder FDir;
  TCVReader FReader;
  TPreviewComposer FComposer;
  std::vector<TPreviewComposer::TPreview> FDelivered;
  QByteArray FRecording, FScreen;
};

TEST_F(PreviewTest, ShowsTheMainParticipantWhenPresentElseTheFirstMember) {
  ASSERT_TRUE(FReader.OpenLocal(Save()));
  struct TCase {
    quint32 Time;
    const char *Main;
    const char *Nick;
    QColor Centre, TopLeft;
  } cases[] = {
      {10000, "bob", "bob", Qt::green, Qt::green}, {10000, "anna", "anna", Qt::red, Qt::red},
      {30000, "anna", "anna", Qt::red, Qt::white},  // the tile is part of the picture
      {45000, "bob", "anna", Qt::red, Qt::white},   // bob has left: anna's screen
      {10000, "", "anna", Qt::red, Qt::red},        // no main view: the first member
  };
  for (const TCase &c : cases) {
    const auto preview = Preview(c.Time, c.Main);
    SCOPED_TRACE(testing::Message() << c.Time << " " << c.Main);
    EXPECT_EQ(preview.Nick, c.Nick);
    ASSERT_FALSE(preview.Picture.isNull());
    EXPECT_EQ(preview.Picture.size(), QSize(32, 24));
    EXPECT_EQ(preview.Time, FComposer.BucketTime(FReader, c.Time));
    EXPECT_TRUE(Near(Centre(preview.Picture), c.Centre))
        << Centre(preview.Picture).name().toStdString();
    EXPECT_TRUE(Near(TopLeft(preview.Picture), c.TopLeft))
        << TopLeft(preview.Picture).name().toStdString();
  }
}

TEST_F(PreviewTest, ABucketIsComposedOnceAndThenComesFromTheCache) {
  ASSERT_TRUE(FReader.OpenLocal(Save()));
  EXPECT_EQ(FComposer.BucketMs(FReader), 1000u);  // a one-minute recording: every second
  TPreviewComposer::TPreviewState state;
  const auto first = Preview(30200, "anna", &state);
  EXPECT_EQ(state, TPreviewComposer::pvComposing);
  EXPECT_EQ(FComposer.ComposedCount(), 1u);
  EXPECT_EQ(FComposer.CachedCount(), 1);
  // Anywhere in the same bucket: at once, composed no more.
  TPreviewComposer::TPreview again;
  EXPECT_EQ(FComposer.Request(FReader, 30999, "anna", QSize(32, 24), again),
            TPreviewComposer::pvReady);
  EXPECT_EQ(again.Time, 30000u);
  EXPECT_EQ(again.Picture, first.Picture);
  EXPECT_EQ(FComposer.ComposedCount(), 1u);
  // The next bucket is another picture.
  Preview(31000, "anna", &state);
  EXPECT_EQ(state, TPreviewComposer::pvComposing);
  EXPECT_EQ(FComposer.ComposedCount(), 2u);
  // Another recording forgets them all, and a picture still on its way is not reported.
  FComposer.Request(FReader, 50000, "anna", QSize(32, 24), again);
  const size_t delivered = FDelivered.size();
  FComposer.Reset();
  EXPECT_EQ(FComposer.CachedCount(), 0);
  QElapsedTimer clock;
  clock.start();
  while (FComposer.ComposedCount() < 3 && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(FDelivered.size(), delivered);
}

TEST_F(PreviewTest, AStreamPreviewsOnlyWhatHasDownloaded) {
  Save();
  FReader.SetDownloadPath(FDir.file("download"));
  ASSERT_TRUE(FReader.OpenStream("meeting"));
  const auto write = [this](const char *AKind, const QByteArray &AData, qint64 APos) {
    FReader.WriteFile(AKind, AData.constData(), APos, int(AData.size()));
  };
  write("I", FRecording, 0);
  FReader.ReadFrameContinue();
  TPreviewComposer::TPreview preview;
  // No screen data yet: nothing is there to compose.
  EXPECT_EQ(FComposer.Request(FReader, 10000, "anna", QSize(32, 24), preview),
            TPreviewComposer::pvNotDownloaded);
  write("S", FScreen, 0);
  write("V", Voice(60000), 0);
  FReader.ReadFrameContinue();
  ASSERT_GT(FReader.ReadTime(), 30000u);
  preview = Preview(30000, "anna");
  EXPECT_TRUE(Near(TopLeft(preview.Picture), Qt::white));
  // After a restart of the screen download further on, the early images are gone again:
  // while the restart waits for its data, and once the copy holds only the part after it.
  const qint64 restart = FScreen.size() - 10;
  FReader.WriteClear(restart);
  EXPECT_EQ(FComposer.Request(FReader, 2000, "anna", QSize(32, 24), preview),
            TPreviewComposer::pvNotDownloaded);
  write("S", FScreen.mid(restart), restart);
  qint64 start = 0, end = 0;
  ASSERT_TRUE(FReader.ScreenHeld(start, end));
  EXPECT_EQ(start, restart);
  EXPECT_EQ(FComposer.Request(FReader, 2000, "anna", QSize(32, 24), preview),
            TPreviewComposer::pvNotDownloaded);
}

// A screen file cut off before anna's tile at 20 s: before it the picture is there; from it
// on the composer says the pictures cannot be read (no black box).
TEST_F(PreviewTest, AScreenFileCutOffIsSaidSoPastTheCut) {
  const QString index = Save();
  QFile screen(QString(index).replace(".icm", ".screen"));
  ASSERT_TRUE(screen.resize(screen.size() - 10));
  ASSERT_TRUE(FReader.OpenLocal(index));
  ASSERT_EQ(FReader.ScreenDamageTime(), 20000u);
  TPreviewComposer::TPreviewState state;
  const auto before = Preview(10000, "anna", &state);
  ASSERT_FALSE(before.Picture.isNull());
  EXPECT_TRUE(Near(Centre(before.Picture), Qt::red));
  TPreviewComposer::TPreview preview;
  EXPECT_EQ(FComposer.Request(FReader, 30000, "anna", QSize(32, 24), preview),
            TPreviewComposer::pvDamaged);
  // bob's screen holds no image after the cut: still there.
  EXPECT_FALSE(Preview(30000, "bob").Picture.isNull());
}

TEST_F(PreviewTest, TheFirstSharedScreenIsSavedAsAPicture) {
  ASSERT_TRUE(FReader.OpenLocal(Save()));
  QString saved;
  FComposer.SetOnThumbnail([&](TPreviewComposer *, const QString &AFile, bool ASaved) {
    if (ASaved) saved = AFile;
  });
  const QString file = FDir.file("thumbs/first.png");
  ASSERT_TRUE(FComposer.RequestFirstScreen(FReader, QSize(40, 40), file));
  QElapsedTimer clock;
  clock.start();
  while (saved.isEmpty() && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(saved, file);
  const QImage picture(file);
  EXPECT_EQ(picture.size(), QSize(40, 30));  // 64 x 48 fitted into 40 x 40
  EXPECT_TRUE(Near(Centre(picture), Qt::red));
}

}  // namespace
