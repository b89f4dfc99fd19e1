// The window around playback: where the views go and what they are called, opening by the
// dialog's route, by dropping and from a second recording, the sound switch and the keys.
#include "app_test_support.h"

#include "common/cv_log.h"
#include "widgets/fading_notice.h"

#include <QAbstractButton>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QWheelEvent>

#include <tuple>

using namespace apptest;

namespace {

using MainWindow = WindowTest;

// anna at 0 and bob at 10 ms, each a full image of their own colour; then the end.
QString TwoParticipants(
    const std::function<QString(const TRecordingWriter &, const QString &)> &ASave,
    const QString &AName) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna", "bob"});
  rec.FullScreen(0, "anna", 64, 48, Image(Qt::blue));
  rec.FullScreen(10, "bob", 64, 48, Image(Qt::green));
  EndAt(rec, 60000);
  return ASave(rec, AName);
}

TEST_F(MainWindow, TheFirstParticipantTakesTheMainAreaAndTheButtonsSwapViews) {
  const auto save = [this](const TRecordingWriter &r, const QString &n) { return Save(r, n); };
  OpenAndPlay(TwoParticipants(save, "m"));
  TickUntilIdle(20);
  TFR_Player *anna = FWindow->ScreenList().at("anna");
  TFR_Player *bob = FWindow->ScreenList().at("bob");
  EXPECT_EQ(anna->objectName(), "FR_Player1");
  EXPECT_EQ(bob->objectName(), "FR_Player2");
  EXPECT_EQ(FWindow->MainPlayer(), anna);
  EXPECT_EQ(FWindow->ThumbPlayers(), QList<TFR_Player *>{bob});
  EXPECT_TRUE(anna->IsMax());
  EXPECT_FALSE(bob->IsMax());
  EXPECT_TRUE(bob->IsSizeNS());

  bob->ParentMaxButton()->click();  // bob's plus: bob becomes the main view
  EXPECT_EQ(FWindow->MainPlayer(), bob);
  EXPECT_EQ(FWindow->ThumbPlayers(), QList<TFR_Player *>{anna});
  EXPECT_TRUE(bob->IsMax());
  EXPECT_FALSE(anna->IsMax());
  bob->ParentMinButton()->click();  // bob's minus: back to the column, the main area empty
  EXPECT_EQ(FWindow->MainPlayer(), nullptr);
  EXPECT_EQ(FWindow->ThumbPlayers(), (QList<TFR_Player *>{anna, bob}));
}

// A swap is laid out when the button is clicked, not after the views' resize delay, and the
// column's scroll range follows at once, also when a thumbnail leaves for an empty main area.
TEST_F(MainWindow, ASwapIsLaidOutAtOnce) {
  const auto save = [this](const TRecordingWriter &r, const QString &n) { return Save(r, n); };
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  OpenAndPlay(TwoParticipants(save, "m"));
  TickUntilIdle(20);
  TFR_Player *anna = FWindow->ScreenList().at("anna");
  TFR_Player *bob = FWindow->ScreenList().at("bob");
  ASSERT_TRUE(PumpUntil([&] { return anna->PaintCount() > 0 && bob->PaintCount() > 0; }));
  QWidget *content = static_cast<QScrollArea *>(FWindow->ThumbView())->widget();
  // Laid out for the view's present size: fitted into its screen area, edge to edge one way.
  const auto laidOut = [](TFR_Player *AView) {
    const QRect canvas = AView->CanvasRect();
    const QSize box = AView->ScreenBox()->size();
    return QRect(QPoint(), box).contains(canvas) &&
           (canvas.width() == box.width() || canvas.height() == box.height());
  };
  const auto columnHeight = [&] {
    int sum = 0;
    for (TFR_Player *view : FWindow->ThumbPlayers()) sum += view->height();
    return sum;
  };
  bob->ParentMaxButton()->click();
  EXPECT_EQ(bob->parentWidget(), FWindow->MainView());
  EXPECT_EQ(bob->size(), FWindow->MainView()->size());
  EXPECT_TRUE(laidOut(bob));
  EXPECT_TRUE(laidOut(anna));
  EXPECT_EQ(content->height(), columnHeight());
  bob->ParentMinButton()->click();
  EXPECT_EQ(FWindow->MainPlayer(), nullptr);
  EXPECT_TRUE(laidOut(bob));
  EXPECT_EQ(content->height(), columnHeight());
  anna->ParentMaxButton()->click();  // into the empty main area: the column shrinks
  EXPECT_EQ(FWindow->ThumbPlayers(), QList<TFR_Player *>{bob});
  EXPECT_EQ(content->height(), bob->height());
  EXPECT_TRUE(laidOut(anna));
}

// Showing the column's scroll bar narrows the thumbnails and so shortens them. At no column
// height may that make the bar unneeded again: the column would flicker without end (it did
// with two thumbnails at 296-315 px and three at 444-473 px). At every height the column
// settles at once: the bar shows exactly when the thumbnails do not fit beside it, every
// thumbnail is seen whole without it, and the scroll range is the thumbnails' height.
TEST_F(MainWindow, TheThumbnailColumnSettlesAtEveryHeight) {
  // A recording open: the views' area shows, not the start page.
  ASSERT_TRUE(FWindow->OpenLocalFile(
      TwoParticipants([this](const auto &R, const auto &N) { return Save(R, N); }, "meeting")));
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  auto *column = static_cast<QScrollArea *>(FWindow->ThumbView());
  auto *timer = FWindow->findChild<QTimer *>("C_ScrollTimer");
  ASSERT_TRUE(timer);
  FWindow->PlayerOfNick("main");
  // Layout alone is under test: nothing needs painting at each of the many sizes.
  FWindow->setUpdatesEnabled(false);
  for (const char *nick : {"two", "three", "four"}) {
    FWindow->PlayerOfNick(nick);
    if (FWindow->ThumbPlayers().size() < 2) continue;
    const int chrome = FWindow->height() - column->height();
    // Up and down again: a column that grows and one that shrinks pass the same heights.
    QList<int> heights;
    for (int height = 200; height <= 900; ++height) heights << height;
    for (int height = 899; height >= 200; --height) heights << height;
    for (const int height : heights) {
      FWindow->resize(FWindow->width(), height + chrome);
      ASSERT_TRUE(PumpUntil([&] { return column->height() == height; }, 2000)) << height;
      // A re-armed scroll timer must find nothing left to change.
      ASSERT_TRUE(PumpUntil([&] { return !timer->isActive(); }, 2000))
          << "still laying out at " << height;
      QCoreApplication::processEvents();
      ASSERT_EQ(column->height(), height);
      const QWidget *content = column->widget();
      const bool bar = column->verticalScrollBar()->isVisible();
      int sum = 0;
      for (TFR_Player *view : FWindow->ThumbPlayers()) {
        sum += view->height();
        EXPECT_EQ(view->width(), content->width());
        EXPECT_EQ(view->height(), view->width() * 3 / 4 + view->TitlePanel()->height());
      }
      const QString at =
          QString("%1 thumbnails, %2 px").arg(FWindow->ThumbPlayers().size()).arg(height);
      EXPECT_EQ(content->height(), sum) << at.toStdString();
      // As wide as the column, or, where they would just not fit so, as narrow as beside the
      // bar (and then without it).
      const int barWidth = column->verticalScrollBar()->sizeHint().width();
      EXPECT_TRUE(content->width() == column->viewport()->width() ||
                  (!bar && content->width() == column->viewport()->width() - barWidth))
          << at.toStdString();
      EXPECT_EQ(bar, sum > column->viewport()->height()) << at.toStdString();
      if (!bar) {
        EXPECT_LE(sum, height) << at.toStdString();
      }
      if (HasFailure()) return;
    }
  }
  // A thumbnail the user sized by its grip keeps its height; the scroll range follows it.
  TFR_Player *second = FWindow->ThumbPlayers().at(1);
  QWidget *grip = second->ResizeGrip();
  const int dragged = second->height() + 60;
  const QPointF start = grip->mapToGlobal(QPointF(10, 1));
  for (const auto &[type, dy, buttons] :
       {std::tuple{QEvent::MouseButtonPress, 0, Qt::LeftButton},
        std::tuple{QEvent::MouseMove, 60, Qt::LeftButton},
        std::tuple{QEvent::MouseButtonRelease, 60, Qt::NoButton}}) {
    const QPointF global = start + QPointF(0, dy);
    QMouseEvent event(type, grip->mapFromGlobal(global), global, Qt::LeftButton,
                      Qt::MouseButtons(buttons), Qt::NoModifier);
    QCoreApplication::sendEvent(grip, &event);
  }
  ASSERT_TRUE(PumpUntil([&] { return !timer->isActive(); }, 2000));
  QCoreApplication::processEvents();
  int sum = 0;
  for (TFR_Player *view : FWindow->ThumbPlayers()) sum += view->height();
  EXPECT_EQ(second->height(), dragged);
  EXPECT_EQ(column->widget()->height(), sum);
}

TEST_F(MainWindow, ViewNamesCountOnAcrossRecordingsAndASecondRecordingStartsOver) {
  const auto save = [this](const TRecordingWriter &r, const QString &n) { return Save(r, n); };
  const QString first = TwoParticipants(save, "first");
  const QString second = TwoParticipants(save, "second");
  OpenAndPlay(first);
  TickUntilIdle(5000);
  EXPECT_EQ(FWindow->ScreenList().size(), 2u);
  // Opened while the first plays: its views close and the second starts from 0.
  ASSERT_TRUE(FWindow->OpenLocalFile(second));
  EXPECT_TRUE(FWindow->ScreenList().empty());
  EXPECT_EQ(FWindow->PlayState(), psOpen);
  FNow = kT0 + 9000;
  FWindow->C_PlayClick();
  FWindow->ScreenTimer()->StopTimer();
  TickAt(9000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 0u);
  TickUntilIdle(9100);
  EXPECT_EQ(FWindow->ScreenList().at("anna")->objectName(), "FR_Player3");
  EXPECT_EQ(FWindow->ScreenList().at("bob")->objectName(), "FR_Player4");
}

TEST_F(MainWindow, ADropOpensTheFirstExistingIndexFile) {
  const auto save = [this](const TRecordingWriter &r, const QString &n) { return Save(r, n); };
  const QString good = TwoParticipants(save, "upper");
  QFile::rename(good, FDir.file("upper.ICM"));
  testsupport::WriteAll(FDir.file("notes.txt"), "x");
  QDir().mkdir(FDir.file("folder.icm"));
  EXPECT_FALSE(FWindow->OpenDroppedFiles({FDir.file("notes.txt"), FDir.file("missing.icm")}));
  EXPECT_EQ(FWindow->PlayState(), psClose);
  EXPECT_TRUE(FWindow->OpenDroppedFiles({FDir.file("notes.txt"), FDir.file("folder.icm"),
                                         FDir.file("missing.icm"), FDir.file("upper.ICM"),
                                         FDir.file("other.icm")}));
  EXPECT_EQ(FWindow->PlayState(), psPlay);
  EXPECT_EQ(FWindow->Reader()->IndexFile(), FDir.file("upper.ICM"));
  FWindow->ScreenTimer()->StopTimer();
}

// Files that are no recording: the reason shows in the title bar and goes to the log. With
// nothing open the window stays closed (Play off); a meeting that plays goes on as it was.
TEST_F(MainWindow, AFileThatCannotBeOpenedIsReportedAndWhatPlaysGoesOn) {
  const auto set = [this](const QString &AName, const QByteArray &AIndex) {
    const QString base = FDir.file(AName);
    testsupport::WriteAll(base + ".icm", AIndex);
    testsupport::WriteAll(base + ".screen", "");
    testsupport::WriteAll(base + ".voice", "");
    return base + ".icm";
  };
  QByteArray junk(4096, '\0');
  QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
  testsupport::WriteAll(FDir.file("alone.icm"), "Notes for Tuesday\n");
  const struct {
    const char *Name;
    QString File;
    const char *Reason;
  } cases[] = {
      {"a text file named .icm", set("notes", "Notes for Tuesday, 10:00\n"), "notes.icm: "},
      {"a text file without its companions", FDir.file("alone.icm"), "alone.screen: "},
      {"junk", set("junk", junk), "junk.icm: "},
      {"an empty file", set("empty", ""), "empty.icm: "},
      {"a missing file", FDir.file("missing.icm"), "missing.icm: file is missing"},
  };
  const auto log = [] {
    QFile file(LogFileName(LogFolder(), QDate::currentDate()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  const auto save = [this](const TRecordingWriter &r, const QString &n) { return Save(r, n); };
  const QString good = TwoParticipants(save, "good");
  for (const bool playing : {false, true}) {
    if (playing) {
      OpenAndPlay(good);
      TickUntilIdle(20);
    }
    for (const auto &c : cases) {
      const std::string what = std::string(c.Name) + (playing ? ", while playing" : "");
      EXPECT_FALSE(FWindow->OpenLocalFile(c.File)) << what;
      EXPECT_TRUE(FWindow->OpenError().contains(c.Reason))
          << what << ": " << FWindow->OpenError().toStdString();
      EXPECT_EQ(
          FWindow->TitleLabel()->text(),
          QString("Cannot open %1 (%2)").arg(QFileInfo(c.File).fileName(), FWindow->OpenError()))
          << what;
      const QString logged = log().section("[OPEN] ", -1).section('\n', 0, 0);
      EXPECT_TRUE(logged.contains(c.File) && logged.contains(FWindow->OpenError())) << what;
      if (playing) {
        EXPECT_EQ(FWindow->PlayState(), psPlay) << what;
        EXPECT_EQ(FWindow->Reader()->IndexFile(), good) << what;
        EXPECT_EQ(FWindow->ScreenList().size(), 2u) << what;
        EXPECT_TRUE(FWindow->PauseButton()->isEnabled()) << what;
      } else {
        EXPECT_EQ(FWindow->PlayState(), psClose) << what;
        EXPECT_FALSE(FWindow->PlayButton()->isEnabled()) << what;
        EXPECT_FALSE(FWindow->Track()->EnableAll()) << what;
      }
    }
  }
  // Play goes on where it was.
  TickAt(40);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 40u);
  // A drop of a bad index while playing is refused the same way.
  EXPECT_TRUE(FWindow->OpenDroppedFiles({FDir.file("notes.icm")}));
  EXPECT_EQ(FWindow->PlayState(), psPlay);
  EXPECT_EQ(FWindow->Reader()->IndexFile(), good);
  FWindow->ScreenTimer()->StopTimer();
}

TEST_F(MainWindow, SoundSwitchesOffAndStaysOffUntilSwitchedOnOrAnotherRecordingOpens) {
  const auto save = [this](const TRecordingWriter &r, const QString &n) { return Save(r, n); };
  const QString file = TwoParticipants(save, "m");
  ASSERT_TRUE(FWindow->OpenLocalFile(file));
  TCVReader *reader = FWindow->Reader();
  EXPECT_EQ(FWindow->Volume()->PlayValue(), 60);
  FWindow->C_VolumeOnClick(FWindow->VolumeOnImage());
  EXPECT_TRUE(FWindow->VolumeOffImage()->isVisibleTo(FWindow.get()));
  EXPECT_FALSE(FWindow->VolumeOnImage()->isVisibleTo(FWindow.get()));
  EXPECT_FALSE(FWindow->Volume()->EnableAll());
  EXPECT_EQ(reader->VoiceVolume(), 0);
  FWindow->C_PlayClick();  // sound that is off stays off
  FWindow->ScreenTimer()->StopTimer();
  EXPECT_EQ(reader->VoiceVolume(), 0);
  FWindow->C_VolumeOnClick(FWindow->VolumeOffImage());
  EXPECT_TRUE(FWindow->Volume()->EnableAll());
  EXPECT_EQ(reader->VoiceVolume(), 60);
  FWindow->C_VolumeMoveTrack(FWindow->Volume(), 35);
  EXPECT_EQ(FWindow->Volume()->PlayValue(), 35);
  EXPECT_EQ(reader->VoiceVolume(), 35);
  // Off again, then a recording opens: sound is on again, at the volume of record.
  FWindow->C_VolumeOnClick(FWindow->VolumeOnImage());
  ASSERT_TRUE(FWindow->OpenLocalFile(file));
  EXPECT_TRUE(FWindow->VolumeOnImage()->isVisibleTo(FWindow.get()));
  EXPECT_EQ(reader->VoiceVolume(), 35);
}

// The recordings come from Korean desktops: with a Korean locale the window speaks Korean.
TEST_F(MainWindow, AKoreanLocaleGetsTheKoreanTexts) {
  QTranslator korean;
  ASSERT_TRUE(
      korean.load(QLocale(QLocale::Korean, QLocale::SouthKorea), "corvella", "_", ":/i18n"));
  QCoreApplication::installTranslator(&korean);
  TFM_PlayMain window;
  EXPECT_EQ(window.TitleLabel()->text(), QString::fromUtf8("재생"));
  EXPECT_EQ(window.PlayButton()->toolTip(), QString::fromUtf8("재생 (Space)"));
  TFR_Player view(nullptr, "anna");
  view.Start();
  EXPECT_EQ(view.Title()->text(), QString::fromUtf8("화면 공유자 : anna"));
  view.Stop();
  // The file dialog's type column, which Qt's own Korean catalogue leaves in English.
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder",
                                        "All other platforms"),
            QString::fromUtf8("폴더"));
  QCoreApplication::removeTranslator(&korean);
}

TEST_F(MainWindow, KeysAndTheWheelPlaySeekAndSetTheVolume) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  rec.FullScreen(0, "anna", 64, 48, Image(Qt::blue));
  EndAt(rec, 120000);
  ASSERT_TRUE(FWindow->OpenLocalFile(Save(rec)));
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  QTest::keyClick(FWindow.get(), Qt::Key_Space);
  EXPECT_EQ(FWindow->PlayState(), psPlay);
  FWindow->ScreenTimer()->StopTimer();
  TickAt(0);  // the play clock starts
  TickAt(1000);
  // Six quick presses add up from the pending target.
  for (int i = 0; i < 6; ++i) QTest::keyClick(FWindow.get(), Qt::Key_Right);
  EXPECT_EQ(FWindow->TrackPosition(), 31000);
  QTest::keyClick(FWindow.get(), Qt::Key_Left);
  EXPECT_EQ(FWindow->TrackPosition(), 26000);
  // A notch of the wheel over the seek bar is a press of Left or Right.
  const auto wheel = [&](int ADelta) {
    TFRM_TrackBar *track = FWindow->Track();
    const QPoint middle = track->rect().center();
    QWheelEvent event(middle, track->mapToGlobal(middle), QPoint(), QPoint(0, ADelta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(track, &event);
  };
  wheel(240);
  EXPECT_EQ(FWindow->TrackPosition(), 36000);
  wheel(-120);
  EXPECT_EQ(FWindow->TrackPosition(), 31000);
  QTest::keyClick(FWindow.get(), Qt::Key_Home);
  EXPECT_EQ(FWindow->TrackPosition(), 0);
  QTest::keyClick(FWindow.get(), Qt::Key_Up);
  EXPECT_EQ(FWindow->Volume()->PlayValue(), 65);
  QTest::keyClick(FWindow.get(), Qt::Key_Down);
  QTest::keyClick(FWindow.get(), Qt::Key_Down);
  EXPECT_EQ(FWindow->Volume()->PlayValue(), 55);
  QTest::keyClick(FWindow.get(), Qt::Key_M);
  EXPECT_FALSE(FWindow->Volume()->EnableAll());
  QTest::keyClick(FWindow.get(), Qt::Key_Space);
  EXPECT_EQ(FWindow->PlayState(), psPause);
}

// The speed: keys step through the speeds and stop at either end, Backspace is back to 1x, the
// button shows a speed other than 1x and its menu sets one; the wall clock runs at it; the speed
// chosen holds for the next recording and the next start, one given for the run only does not.
TEST_F(MainWindow, TheSpeedKeysButtonAndMenuSetTheSpeedThatIsKept) {
  EXPECT_EQ(FWindow->Speed(), 1.0);
  EXPECT_EQ(FWindow->SpeedButton()->text(), QString::fromUtf8("1×"));
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  rec.FullScreen(0, "anna", 64, 48, Image(Qt::blue));
  EndAt(rec, 120000);
  const QString file = Save(rec);
  OpenAndPlay(file);
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  TickAt(1000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 1000u);

  const auto press = [&](Qt::Key AKey, int ATimes = 1) {
    for (int i = 0; i < ATimes; ++i) QTest::keyClick(FWindow.get(), AKey);
  };
  EXPECT_FALSE(FWindow->Osd()->Showing());
  press(Qt::Key_BracketRight, 3);
  EXPECT_EQ(FWindow->Speed(), 1.75);
  EXPECT_EQ(FWindow->SpeedButton()->text(), QString::fromUtf8("1.75×"));
  // Said over the picture as well, as the button writes it.
  EXPECT_TRUE(FWindow->Osd()->Showing());
  EXPECT_EQ(FWindow->Osd()->text(), QString::fromUtf8("1.75×"));
  EXPECT_TRUE(FWindow->MainView()->isAncestorOf(FWindow->Osd()));
  EXPECT_EQ(FWindow->Reader()->Voice()->Speed(), 1.75);
  TickAt(2000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 2750u);
  press(Qt::Key_BracketRight, 9);
  EXPECT_EQ(FWindow->Speed(), 3.0);
  press(Qt::Key_Backspace);
  EXPECT_EQ(FWindow->Speed(), 1.0);
  press(Qt::Key_BracketLeft, 9);
  EXPECT_EQ(FWindow->Speed(), 0.5);
  TickAt(3000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 3250u);

  // The menu lists every speed, the current one checked.
  QMenu *menu = FWindow->SpeedButton()->menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 9);
  EXPECT_TRUE(menu->actions().front()->isChecked());
  menu->actions()[7]->trigger();
  EXPECT_EQ(FWindow->Speed(), 2.5);
  EXPECT_TRUE(menu->actions()[7]->isChecked());
  EXPECT_FALSE(menu->actions().front()->isChecked());

  // The next recording plays at it, and so does the next start of the program.
  OpenAndPlay(file);
  TickAt(1000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 2500u);
  FWindow = std::make_unique<TFM_PlayMain>();
  FWindow->SetTickCount([this] { return FNow; });
  EXPECT_EQ(FWindow->Speed(), 2.5);
  EXPECT_EQ(FWindow->SpeedButton()->text(), QString::fromUtf8("2.5×"));
  // A speed for this run only (the command line's) is not kept.
  FWindow->SetSpeed(2.0, false);
  EXPECT_EQ(FWindow->Speed(), 2.0);
  EXPECT_FALSE(FWindow->Osd()->Showing());
  FWindow = std::make_unique<TFM_PlayMain>();
  EXPECT_EQ(FWindow->Speed(), 2.5);
}

// Full screen as media players do it: F, a double-click on the picture and Esc; the bars and
// the pointer hide while the pointer rests and come back when it moves.
TEST_F(MainWindow, FullScreenByKeyAndDoubleClickHidesTheBarsWhileThePointerRests) {
  OpenAndPlay(TwoParticipants(
      [this](const TRecordingWriter &r, const QString &n) { return Save(r, n); }, "m"));
  TickUntilIdle(20);
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  QCursor::setPos(FWindow->mapToGlobal(QPoint(300, 200)));
  QTest::keyClick(FWindow.get(), Qt::Key_F);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->isFullScreen(); }, 3000));
  EXPECT_TRUE(FWindow->TitleBar()->isVisible());
  EXPECT_TRUE(FWindow->ControlBar()->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return FWindow->BarsHidden(); }, 5000));
  EXPECT_FALSE(FWindow->TitleBar()->isVisible());
  EXPECT_FALSE(FWindow->ThumbView()->isVisible());
  EXPECT_FALSE(FWindow->ControlBar()->isVisible());
  EXPECT_EQ(FWindow->MainView()->cursor().shape(), Qt::BlankCursor);
  QCursor::setPos(QCursor::pos() + QPoint(5, 5));
  ASSERT_TRUE(PumpUntil([&] { return !FWindow->BarsHidden(); }, 2000));
  EXPECT_TRUE(FWindow->ControlBar()->isVisible());
  EXPECT_NE(FWindow->MainView()->cursor().shape(), Qt::BlankCursor);
  QTest::keyClick(FWindow.get(), Qt::Key_Escape);
  ASSERT_TRUE(PumpUntil([&] { return !FWindow->isFullScreen(); }, 3000));
  EXPECT_TRUE(FWindow->TitleBar()->isVisible());
  // Esc out of full screen does nothing; a double-click on the picture goes in and out.
  QTest::keyClick(FWindow.get(), Qt::Key_Escape);
  EXPECT_FALSE(FWindow->isFullScreen());
  ASSERT_NE(FWindow->MainPlayer(), nullptr);
  QWidget *picture = FWindow->MainPlayer()->childAt(FWindow->MainPlayer()->rect().center());
  ASSERT_NE(picture, nullptr);
  QTest::mouseDClick(picture, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->isFullScreen(); }, 3000));
  QTest::mouseDClick(picture, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return !FWindow->isFullScreen(); }, 3000));
}

// The title bar's menu holds what the window does, and its list of keys names every key.
TEST_F(MainWindow, TheMenuOffersTheWindowsCommandsAndListsEveryKey) {
  QMenu *menu = FWindow->MenuButton()->menu();
  ASSERT_NE(menu, nullptr);
  QStringList items;
  for (QAction *action : menu->actions())
    if (!action->isSeparator()) items << action->text();
  EXPECT_EQ(items, (QStringList{"Open…", "Open a stream…", "Export to video…", "Save the picture",
                                "Keyboard shortcuts", "About CorvellaPlayer"}));
  QStringList keys, said;
  for (const auto &[key, what] : FWindow->KeyList()) {
    keys << key;
    said << what;
  }
  for (const char *key : {"Space", "Left", "Right", "Home", "[", "]", "Backspace", "Up", "Down",
                          "M", "F", "Esc", "Ctrl+O", "Ctrl+Q", "PgDown", "PgUp", "Ctrl+S",
                          "Ctrl+E", "F1"})
    EXPECT_TRUE(keys.contains(key)) << key << " in " << keys.join(' ').toStdString();
  EXPECT_FALSE(said.contains(QString())) << "every listed key says what it does";
  // Every key the window answers is listed (F11 with F).
  for (QAction *action : FWindow->actions()) {
    if (action->shortcut().isEmpty() || action->shortcut() == QKeySequence(Qt::Key_F11)) continue;
    EXPECT_TRUE(keys.contains(action->shortcut().toString(QKeySequence::NativeText)))
        << action->shortcut().toString().toStdString();
  }
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  QTest::keyClick(FWindow.get(), Qt::Key_F1);
  ASSERT_NE(FWindow->ShortcutsWindow(), nullptr);
  EXPECT_TRUE(FWindow->ShortcutsWindow()->isVisible());
  FWindow->ShortcutsWindow()->close();
}

}  // namespace
