// The window around playback: where the views go and what they are called, opening by the
// dialog's route, by dropping and from a second recording, the sound switch and the keys.
#include "app_test_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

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
  QCoreApplication::removeTranslator(&korean);
}

TEST_F(MainWindow, KeysPlaySeekAndSetTheVolume) {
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
  EXPECT_EQ(FWindow->TrackPositon(), 31000);
  QTest::keyClick(FWindow.get(), Qt::Key_Left);
  EXPECT_EQ(FWindow->TrackPositon(), 26000);
  QTest::keyClick(FWindow.get(), Qt::Key_Home);
  EXPECT_EQ(FWindow->TrackPositon(), 0);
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

}  // namespace
