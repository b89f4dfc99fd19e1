// The window on a desktop: its first place on screens of any size and scale, its title, the
// folder its Open dialog starts in, and the stream dialog's size and history.
#include "app_test_support.h"

#include "app/player_state.h"
#include "app/stream_dialog.h"
#include "config/config.h"

#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTimer>

using namespace apptest;

namespace {

using WindowDesktop = WindowTest;

TEST(WindowPlace, TheFirstPlaceIsCentredAndTheLastIsKeptInsideTheWorkArea) {
  const int m = TFM_PlayMain::kPlaceMargin;
  const QSize design(971, 491);
  struct {
    const char *Name;
    QRect Work;
    std::optional<QPoint> Last;
    QRect Expected;
  } cases[] = {
      {"room to spare", {0, 0, 1920, 1040}, {}, {474, 274, 971, 491}},
      // 1920 x 1080 at a scale of 2, less a 40 px panel.
      {"scale 2", {0, 0, 960, 520}, {}, {m, 14, 960 - 2 * m, 491}},
      {"small screen", {0, 0, 640, 400}, {}, {m, m, 640 - 2 * m, 400 - 2 * m}},
      {"second screen under a top panel", {1920, 32, 800, 568}, {}, {1920 + m, 70, 800 - 2 * m, 491}},
      {"last place kept", {0, 0, 1920, 1040}, QPoint(100, 300), {100, 300, 971, 491}},
      {"last place off the bottom right", {0, 0, 1920, 1040}, QPoint(1500, 900),
       {1920 - 971, 1040 - 491, 971, 491}},
      {"last place above and left", {0, 32, 1920, 1008}, QPoint(-300, 0), {0, 32, 971, 491}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QRect place = TFM_PlayMain::FitWindow(design, c.Work, c.Last);
    EXPECT_EQ(place, c.Expected);
    EXPECT_TRUE(c.Work.contains(place));
  }
}

// The real window on a scaled screen: its frame lies inside the screen's work area.
TEST(WindowPlace, TheWindowOpensInsideAScreenScaledByTwo) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "needs an application of its own";
  TempFolder home;
  qputenv("XDG_CONFIG_HOME", home.file("config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", home.file("data").toLocal8Bit());
  qputenv("SDL_AUDIODRIVER", "dummy");
  qputenv("QT_SCALE_FACTOR", "2");
  int argc = 1;
  char name[] = "app";
  char *argv[] = {name, nullptr};
  {
    QApplication app(argc, argv);
    ASSERT_DOUBLE_EQ(app.devicePixelRatio(), 2.0);
    TFM_PlayMain window;
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.isVisible(); }, 5000));
    const QRect work = window.screen()->availableGeometry();
    EXPECT_TRUE(work.contains(window.frameGeometry()))
        << "work " << work.width() << "x" << work.height() << ", window at "
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
  }
  qunsetenv("QT_SCALE_FACTOR");
}

// The first start centres the window; the next one opens it where it was left.
TEST_F(WindowDesktop, TheNextStartOpensWhereTheWindowWasLeft) {
  QSettings(PlayerStateFile(), QSettings::IniFormat).remove("Window/Place");
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  const QRect work = FWindow->screen()->availableGeometry();
  const QRect first = FWindow->frameGeometry();
  EXPECT_LE(std::abs(first.center().x() - work.center().x()), 1);
  EXPECT_LE(std::abs(first.center().y() - work.center().y()), 1);
  const QPoint left = work.topLeft() + QPoint(7, 5);
  FWindow->move(left);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->frameGeometry().topLeft() == left; }, 3000));
  FWindow->close();
  FWindow = std::make_unique<TFM_PlayMain>();
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  EXPECT_EQ(FWindow->frameGeometry().topLeft(), left);
  EXPECT_TRUE(work.contains(FWindow->frameGeometry()));
}

TEST_F(WindowDesktop, TheTitleNamesTheRecording) {
  EXPECT_EQ(FWindow->windowTitle(), "CorvellaPlayer");
  TRecordingWriter rec;
  rec.Header().roomName = "weekly";
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  rec.FullScreen(0, "anna", 64, 48, Image(Qt::blue));
  EndAt(rec, 5000);
  ASSERT_TRUE(FWindow->OpenLocalFile(Save(rec, "2026-01-31 standup")));
  EXPECT_EQ(FWindow->windowTitle(), "weekly - CorvellaPlayer");

  // A recording without a room name goes by its file's name.
  rec.Header().roomName = "";
  ASSERT_TRUE(FWindow->OpenLocalFile(Save(rec, "2026-01-31 standup")));
  EXPECT_EQ(FWindow->windowTitle(), "2026-01-31 standup - CorvellaPlayer");
}

// The Open dialog starts in a folder that exists, never with a missing folder's name typed in.
TEST_F(WindowDesktop, TheOpenDialogStartsInTheLastFolderElseRecordElseVideosElseHome) {
  qputenv("HOME", FHome.file("home").toLocal8Bit());
  QDir().mkpath(FHome.file("home"));
  const QString movies = FHome.file("home/Videos");
  const QString record = TConfig::RecordPath();
  TConfig::MovieSavePath.clear();
  ASSERT_FALSE(QFileInfo::exists(record));

  EXPECT_EQ(FWindow->OpenDialogFolder(), QDir(FHome.file("home")).absolutePath());
  QDir().mkpath(movies);
  EXPECT_EQ(FWindow->OpenDialogFolder(), movies);
  QDir().mkpath(record);
  EXPECT_EQ(FWindow->OpenDialogFolder(), QDir(record).absolutePath());

  // A recording opened from anywhere (dialog, drop, command line) moves the start there, also
  // for the next run; a folder since removed is passed over.
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 64, 48, Image(Qt::blue));
  EndAt(rec, 5000);
  QDir().mkpath(FDir.file("meetings"));
  const QString file = FDir.file("meetings/weekly.icm");
  ASSERT_TRUE(rec.Save(FDir.file("meetings/weekly")));
  ASSERT_TRUE(FWindow->OpenLocalFile(file));
  EXPECT_EQ(FWindow->OpenDialogFolder(), FDir.file("meetings"));
  FWindow.reset();
  FWindow = std::make_unique<TFM_PlayMain>();
  EXPECT_EQ(FWindow->OpenDialogFolder(), FDir.file("meetings"));
  EXPECT_EQ(LastOpenFolder(), FDir.file("meetings"));
  QDir(FDir.file("meetings")).removeRecursively();
  EXPECT_EQ(FWindow->OpenDialogFolder(), QDir(record).absolutePath());
  EXPECT_TRUE(PlayerStateFile().startsWith(TConfig::AppDataPath()));
}

// Runs AWhile on the stream dialog once it shows, then closes it.
void OnStreamDialog(const std::function<void(QDialog *)> &AWhile) {
  QTimer::singleShot(0, [AWhile] {
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    AWhile(dialog);
    dialog->reject();
  });
}

TEST_F(WindowDesktop, TheStreamDialogFitsItsTextsAndDeleteForgetsAnEntry) {
  const TStreamChoice a{"meetings.example.com", 8080, "corp", "rooms/2026-01-31 weekly planning"};
  const TStreamChoice b{"10.0.0.7", 9000, "", "standup"};
  ASSERT_TRUE(RememberStream(b));
  ASSERT_TRUE(RememberStream(a));

  int width = 0, entries = -1, left = -1;
  bool scrolls = true;
  TStreamChoice chosen;
  OnStreamDialog([&](QDialog *dialog) {
    width = dialog->width();
    auto *list = dialog->findChild<QListWidget *>("history");
    ASSERT_NE(list, nullptr);
    entries = list->count();
    scrolls = list->horizontalScrollBar()->isVisible();
    // Delete acts on the list that has the focus in the active dialog, as a user meets it.
    QApplication::setActiveWindow(dialog);
    list->setFocus();
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Delete);
    left = list->count();
  });
  EXPECT_FALSE(ChooseStream(FWindow.get(), chosen));
  EXPECT_GE(width, 420);
  EXPECT_LE(width, 640);
  EXPECT_EQ(entries, 2);
  EXPECT_FALSE(scrolls);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(LoadStreamHistory(), QList<TStreamChoice>{b});
}

}  // namespace
