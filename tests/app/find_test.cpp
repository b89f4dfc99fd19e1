// Finding one's way in a meeting: the store of recordings opened before (its limit, a recording
// that changed on disk, a damaged file), where playing goes on, the start page's list, and the
// window's side: resuming with its notice, the keys between member marks and saving the picture.
#include "app_test_support.h"

#include "app/recent_store.h"
#include "app/start_page.h"
#include "widgets/fading_notice.h"
#include "widgets/track_preview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QTest>

using namespace apptest;

namespace {

TRecentRecording Entry(const QString &AIndexFile, quint32 APosition = 0) {
  TRecentRecording r;
  r.IndexFile = AIndexFile;
  r.Size = 100;
  r.Modified = 1700000000000;
  r.Opened = QDateTime::currentDateTimeUtc();
  r.Position = APosition;
  r.Name = "Weekly";
  r.CreateTime = "2026-03-02 09:30:00";
  r.Length = 3600000;
  r.Participants = {"anna", "bob"};
  return r;
}

TEST(RecentStore, KeepsTheNewestFirstUpToItsLimitAndDropsTheirPicturesWithThem) {
  TempFolder dir;
  TRecentStore store(dir.file("state/recent.json"));
  EXPECT_TRUE(store.Load().isEmpty());  // no file yet
  for (int i = 0; i <= TRecentStore::kMaxRecent; ++i) {
    const TRecentRecording entry = Entry(QString("/rec/%1.icm").arg(i));
    ASSERT_TRUE(store.Remember(entry));
    if (i == 0) {
      // The oldest one's picture, to see it go when its entry does.
      QDir().mkpath(QFileInfo(store.ThumbnailFile(entry)).absolutePath());
      QFile picture(store.ThumbnailFile(entry));
      ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    }
  }
  QList<TRecentRecording> list = store.Load();
  ASSERT_EQ(list.size(), TRecentStore::kMaxRecent);
  EXPECT_EQ(list.first().IndexFile, QString("/rec/%1.icm").arg(TRecentStore::kMaxRecent));
  EXPECT_EQ(list.last().IndexFile, "/rec/1.icm");
  EXPECT_FALSE(QFileInfo::exists(store.ThumbnailFile(Entry("/rec/0.icm"))));
  // Opened again, it moves to the front once, with what it holds now.
  ASSERT_TRUE(store.Remember(Entry("/rec/50.icm", 7000)));
  list = store.Load();
  EXPECT_EQ(list.size(), TRecentStore::kMaxRecent);
  EXPECT_EQ(list.first().Position, 7000u);
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const auto &A) { return A.IndexFile == "/rec/50.icm"; }),
            1);
  // Every field comes back as it was written.
  TRecentRecording written = Entry("/rec/x.icm", 41000);
  written.Opened = QDateTime::fromMSecsSinceEpoch(1760000000123, Qt::UTC);
  ASSERT_TRUE(store.Remember(written));
  EXPECT_EQ(store.Find("/rec/x.icm"), written);
  EXPECT_TRUE(store.Remove("/rec/x.icm"));
  EXPECT_FALSE(store.Find("/rec/x.icm"));
  EXPECT_FALSE(store.Remove("/rec/x.icm"));
}

TEST(RecentStore, APositionIsKeptOnlyForTheSameFileAsItWas) {
  TempFolder dir;
  TRecentStore store(dir.file("recent.json"));
  ASSERT_TRUE(store.Remember(Entry("/rec/a.icm")));
  EXPECT_TRUE(store.SetPosition("/rec/a.icm", 100, 1700000000000, 41000));
  EXPECT_EQ(store.Find("/rec/a.icm")->Position, 41000u);
  // The same path with other content (size or time changed) is another recording.
  EXPECT_FALSE(store.SetPosition("/rec/a.icm", 101, 1700000000000, 5000));
  EXPECT_FALSE(store.SetPosition("/rec/a.icm", 100, 1700000000001, 5000));
  EXPECT_FALSE(store.SetPosition("/rec/none.icm", 100, 1700000000000, 5000));
  EXPECT_EQ(store.Find("/rec/a.icm")->Position, 41000u);
}

TEST(RecentStore, ADamagedFileIsIgnoredAndReplacedByTheNextChange) {
  TempFolder dir;
  const QString name = dir.file("recent.json");
  const QByteArray damaged[] = {
      "{\"format\":1,\"recordings\":[{\"index\":\"/a.icm\"",  // cut off
      "\x00\x01garbage",
      "[1,2,3]",
      "{\"recordings\":{\"index\":\"/a.icm\"}}",
  };
  for (const QByteArray &bytes : damaged) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    TRecentStore store(name);
    EXPECT_TRUE(store.Load().isEmpty()) << bytes.toStdString();
    ASSERT_TRUE(store.Remember(Entry("/rec/b.icm")));
    ASSERT_EQ(store.Load().size(), 1);
  }
  // Entries that make no sense are left out, numbers kept within their fields, the rest kept.
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"({"recordings":[{"name":"no index"},7,
      {"index":"/rec/c.icm","position":-5,"length":1e30,"participants":["anna",3]}]})");
  file.close();
  const QList<TRecentRecording> list = TRecentStore(name).Load();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].Position, 0u);
  EXPECT_EQ(list[0].Length, UINT32_MAX);
  EXPECT_EQ(list[0].Participants, QStringList{"anna"});
}

TEST(RecentStore, PlayGoesOnWhereItWasLeftUnlessBarelyBegunOrWatchedToTheEnd) {
  struct {
    quint32 Position, Length, Expected;
  } cases[] = {
      {2471000, 3600000, 2471000},                         // part-way: there
      {9999, 3600000, 0},                                  // barely begun
      {3570000, 3600000, 0},                               // the last 30 s: watched
      {3569000, 3600000, 3569000}, {3600000, 3600000, 0},  // at its end
      {3700000, 3600000, 0},                               // past it (the file got shorter)
      {50000, 60000, 50000},  // a short recording keeps a twentieth as its end
      {57500, 60000, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ResumePosition(c.Position, c.Length), c.Expected) << c.Position << " of " << c.Length;
}

// ---- the start page ----

using StartPage = WindowTest;

TEST_F(StartPage, ListsWhatWasOpenedNewestFirstMarksTheMissingAndRemovesThem) {
  TRecentStore store(FDir.file("recent.json"));
  TStartPage page(&store);
  // Nothing opened before: how to open something.
  EXPECT_TRUE(page.List()->isHidden());
  EXPECT_FALSE(page.EmptyText()->isHidden());
  EXPECT_TRUE(page.EmptyText()->text().contains("stream"));

  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 64, 48, Image(Qt::blue));
  EndAt(rec, 1000);
  const QString here = Save(rec, "here");
  store.Remember(Entry(FDir.file("gone.icm")));
  TRecentRecording entry = Entry(here);
  entry.Length = 4271000;
  store.Remember(entry);
  page.Refresh();
  TStartPageModel *model = page.Model();
  EXPECT_FALSE(page.List()->isHidden());
  ASSERT_EQ(model->rowCount(), 2);
  const QModelIndex first = model->index(0);
  EXPECT_EQ(first.data(TStartPageModel::rlIndexFile).toString(), here);
  EXPECT_EQ(first.data().toString(), "Weekly");
  EXPECT_EQ(first.data(TStartPageModel::rlDetails).toString(),
            QString::fromUtf8("2026-03-02 09:30  ·  01:11:11"));
  EXPECT_EQ(first.data(TStartPageModel::rlParticipants).toString(), "anna, bob");
  EXPECT_FALSE(first.data(TStartPageModel::rlMissing).toBool());
  EXPECT_TRUE(model->index(1).data(TStartPageModel::rlMissing).toBool());

  // Enter opens the one there; the missing one does not open, Delete takes it off the list.
  QStringList opened;
  page.SetOnOpen([&](TStartPage *, const QString &AFile) { opened << AFile; });
  page.List()->setCurrentIndex(model->index(0));
  QTest::keyClick(page.List(), Qt::Key_Return);
  page.List()->setCurrentIndex(model->index(1));
  QTest::keyClick(page.List(), Qt::Key_Return);
  EXPECT_EQ(opened, QStringList{here});
  QTest::keyClick(page.List(), Qt::Key_Delete);
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_EQ(store.Load().size(), 1);
  EXPECT_EQ(store.Load().first().IndexFile, here);
}

// ---- the window ----

class FindWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The data folder is the process's first test's: other tests' recordings start elsewhere.
    QFile::remove(FWindow->Recent()->FileName());
    FWindow->StartPage()->Refresh();
  }
  // anna throughout, bob from 20 s to 50 s, chen from 70 s; five minutes long.
  QString Meeting() {
    TRecordingWriter rec;
    rec.Index().Members(0, QList<QByteArray>{"anna"});
    rec.FullScreen(0, "anna", 320, 240, Image(Qt::blue, 320, 240));
    rec.Index().Members(20000, QList<QByteArray>{"anna", "bob"});
    rec.Index().Members(50000, QList<QByteArray>{"anna"});
    rec.Index().Members(70000, QList<QByteArray>{"anna", "chen"});
    EndAt(rec, 300000);
    return Save(rec);
  }
  // Quits the player and starts it again, as a user does.
  void Restart() {
    FWindow->close();
    FWindow = std::make_unique<TFM_PlayMain>();
    FWindow->SetTickCount([this] { return FNow; });
  }
};

TEST_F(FindWindow, PageKeysMoveBetweenTheMomentsSomeoneJoinedOrLeft) {
  const QString file = Meeting();
  ASSERT_TRUE(FWindow->OpenLocalFile(file));
  const QList<TTrackMark> marks = FWindow->TrackPreview()->Marks();
  ASSERT_EQ(marks.size(), 3);
  EXPECT_EQ(marks[0].Value, 20000);
  EXPECT_EQ(marks[0].Text, "bob joined");
  EXPECT_EQ(marks[1].Text, "bob left");
  EXPECT_EQ(marks[2].Text, "chen joined");
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  FWindow->C_PlayClick();
  FWindow->ScreenTimer()->StopTimer();
  TickAt(0);
  TickAt(1000);
  QTest::keyClick(FWindow.get(), Qt::Key_PageDown);
  EXPECT_EQ(FWindow->TrackPosition(), 20000);
  QTest::keyClick(FWindow.get(), Qt::Key_PageDown);
  QTest::keyClick(FWindow.get(), Qt::Key_PageDown);
  EXPECT_EQ(FWindow->TrackPosition(), 70000);
  QTest::keyClick(FWindow.get(), Qt::Key_PageDown);  // none after the last
  EXPECT_EQ(FWindow->TrackPosition(), 70000);
  QTest::keyClick(FWindow.get(), Qt::Key_PageUp);
  EXPECT_EQ(FWindow->TrackPosition(), 50000);
}

// The pixel just left of a mark stands for a time before it; the label names the mark's own.
TEST_F(FindWindow, HoveringAMarkNamesTheMarksOwnTime) {
  ASSERT_TRUE(FWindow->OpenLocalFile(Meeting()));
  FWindow->resize(700, 400);
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  TTrackPreview *preview = FWindow->TrackPreview();
  TFRM_TrackBar *bar = FWindow->Track();
  const auto hoverAt = [&](int AX) {
    const QPoint at(AX, bar->height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
  };
  const int mark = preview->ValueToX(70000);
  for (int dx : {-TTrackPreview::kMarkReach, -1, 0, TTrackPreview::kMarkReach}) {
    hoverAt(mark + dx);
    ASSERT_TRUE(preview->Hovering());
    EXPECT_EQ(preview->HoverValue(), 70000) << dx;
    EXPECT_EQ(preview->Lines().value(0), "00:01:10") << dx;
    EXPECT_EQ(preview->Lines().value(1), "chen joined") << dx;
  }
  // Away from the marks, the time under the pointer.
  hoverAt(mark - 3 * TTrackPreview::kMarkReach);
  EXPECT_LT(preview->HoverValue(), 70000);
  EXPECT_FALSE(preview->Lines().join('|').contains("joined"));
}

TEST_F(FindWindow, OpenedAgainItGoesOnWhereItWasLeftWithANotice) {
  const QString file = Meeting();
  OpenAndPlay(file);
  FWindow->SeekTo(123000);
  TickAt(2000);
  // Quitting part-way remembers where; the next start lists it on the start page.
  Restart();
  ASSERT_TRUE(FWindow->Recent()->Find(file));
  EXPECT_EQ(FWindow->Recent()->Find(file)->Position, 123000u);
  EXPECT_FALSE(FWindow->StartPage()->isHidden());
  EXPECT_EQ(FWindow->StartPage()->Model()->rowCount(), 1);

  OpenAndPlay(file);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 123000u);
  EXPECT_TRUE(FWindow->Notice()->Showing());
  EXPECT_EQ(FWindow->Notice()->text(), "Resumed at 00:02:03 - Home to start over");
  EXPECT_TRUE(FWindow->StartPage()->isHidden());

  // Played to its end, it starts from the start next time.
  TickAt(310000);
  TickUntilIdle(310000);
  EXPECT_EQ(FWindow->PlayState(), psStop);
  EXPECT_EQ(FWindow->Recent()->Find(file)->Position, 0u);
  Restart();
  OpenAndPlay(file);
  EXPECT_FALSE(FWindow->Notice()->Showing());
}

TEST_F(FindWindow, ControlSSavesTheMainScreenAtFullSizeBesideTheRecording) {
  const QString file = Meeting();
  QStringList asked;
  FWindow->SetAskSaveFile([&](const QString &ASuggested) {
    asked << ASuggested;
    return FDir.file("chosen");
  });
  OpenAndPlay(file);
  TickUntilIdle(0);
  ASSERT_TRUE(PumpUntil(
      [&] { return FWindow->MainPlayer() && !FWindow->MainPlayer()->ComposedScreen().isNull(); }));
  FWindow->SeekTo(61000);
  TickAt(1000);
  TickUntilIdle(1000);
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  QTest::keyClick(FWindow.get(), Qt::Key_S, Qt::ControlModifier);
  const QString expected = FDir.file("meeting-00h01m01s.png");
  ASSERT_TRUE(QFileInfo::exists(expected));
  const QImage saved(expected);
  EXPECT_EQ(saved.size(), QSize(320, 240));
  EXPECT_LT(std::abs(saved.pixelColor(160, 120).blue() - 255), 40);
  // Never over another picture; a folder that cannot be written asks where.
  EXPECT_EQ(FWindow->SavePicture(), FDir.file("meeting-00h01m01s-2.png"));
  EXPECT_TRUE(asked.isEmpty());
  QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const bool readOnly = !QFileInfo(FDir.path()).isWritable();  // root writes anyway
  const QString chosen = FWindow->SavePicture();
  QFile::setPermissions(FDir.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (readOnly) {
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(chosen.isEmpty());  // the chosen folder is the same read-only one
  }
}

}  // namespace
