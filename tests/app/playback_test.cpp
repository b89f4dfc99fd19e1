// The play tick and the controls: when records fall due, which clock runs, pause, seek, the
// end of a recording, routing by screen version and member list, and the time label.
#include "app_test_support.h"
#include "widgets/fading_notice.h"
#include "widgets/time_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QToolButton>

#include <thread>

using namespace apptest;

namespace {

using Playback = WindowTest;

// anna's full image at AT; a member list first so that every screen version shows it.
void AnnaAt(TRecordingWriter &ARec, quint32 AT, QColor AColor = Qt::blue) {
  ARec.FullScreen(AT, "anna", 64, 48, Image(AColor));
}

TEST_F(Playback, ARecordIsDueFiveMillisecondsAheadButNotSix) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  AnnaAt(rec, 0);
  AnnaAt(rec, 1005);
  AnnaAt(rec, 1011);
  EndAt(rec, 2000);
  OpenAndPlay(Save(rec));
  TickUntilIdle(0);
  EXPECT_EQ(FWindow->Reader()->FrameIndex(), 2);
  TickUntilIdle(1000);
  EXPECT_EQ(FWindow->Reader()->FrameIndex(), 3);  // 1005 was due, 1011 is not
  TickUntilIdle(1005);
  EXPECT_EQ(FWindow->Reader()->FrameIndex(), 3);  // 1011 is 6 ms ahead
  TickUntilIdle(1006);
  EXPECT_EQ(FWindow->Reader()->FrameIndex(), 4);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 1006u);
}

TEST_F(Playback, PausedTimeIsNotPlayTime) {
  TRecordingWriter rec;
  AnnaAt(rec, 0);
  EndAt(rec, 60000);
  OpenAndPlay(Save(rec));
  TickAt(1000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 1000u);
  FWindow->C_PauseClick();
  EXPECT_EQ(FWindow->PlayState(), psPause);
  PlayAt(6000);
  TickAt(6000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 1000u);
  TickAt(6250);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 1250u);
}

TEST_F(Playback, ASeekContinuesFromItsTarget) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  for (quint32 t = 0; t < 20000; t += 1000) AnnaAt(rec, t, t < 5000 ? Qt::blue : Qt::red);
  EndAt(rec, 20000);
  OpenAndPlay(Save(rec));
  TickUntilIdle(100);
  FWindow->SeekTo(7000);
  EXPECT_EQ(FWindow->TrackPosition(), 7000);
  TickAt(200);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 7000u);
  EXPECT_EQ(FWindow->TrackPosition(), -1);
  // The view was rebuilt from the images before the target: red, as at 7 s.
  TFR_Player *anna = FWindow->ScreenList().at("anna");
  EXPECT_EQ(anna->ComposedScreen().pixelColor(10, 10).red() > 200, true);
  TickAt(210);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 7010u);
}

// Paused, a seek (keys, the seek bar) goes there at once: the views are rebuilt at the target,
// the handle and the time label show it, play stays paused and Play goes on from there.
TEST_F(Playback, ASeekWhilePausedShowsTheTargetAndPlayGoesOnFromThere) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  for (quint32 t = 0; t < 20000; t += 1000) AnnaAt(rec, t, t < 12000 ? Qt::blue : Qt::red);
  EndAt(rec, 20000);
  OpenAndPlay(Save(rec));
  TickUntilIdle(1000);
  FWindow->C_PauseClick();
  FNow = kT0 + 3000;
  FWindow->SeekTo(15000);
  EXPECT_EQ(FWindow->PlayState(), psPause);
  EXPECT_EQ(FWindow->TrackPosition(), -1);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 15000u);
  EXPECT_EQ(FWindow->Track()->PlayValue(), 15000);
  EXPECT_EQ(FWindow->PlayTimeLabel()->text(), "00:00:15/00:00:20");
  EXPECT_GT(FWindow->ScreenList().at("anna")->ComposedScreen().pixelColor(10, 10).red(), 200);
  // Keys while paused count from there.
  FWindow->SeekBy(-5000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 10000u);
  EXPECT_LT(FWindow->ScreenList().at("anna")->ComposedScreen().pixelColor(10, 10).red(), 100);

  PlayAt(8000);
  TickAt(8000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 10000u);
  TickAt(8250);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 10250u);
}

// Home, or a seek to before the first picture: no view has anything to show yet, the voice goes
// there too, and play goes on from the start of the records.
TEST_F(Playback, ASeekBeforeTheFirstPictureEmptiesTheViewsAndMovesTheVoice) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  for (quint32 t = 1000; t < 6000; t += 1000) AnnaAt(rec, t);
  EndAt(rec, 6000);
  rec.SetVoice(Voice(6000));
  OpenAndPlay(Save(rec));
  FWindow->SeekTo(3500);
  TickAt(10);
  ASSERT_EQ(FWindow->ScreenList().count("anna"), 1u);
  EXPECT_GE(FWindow->Reader()->VoiceTime(), 3500);

  FWindow->SeekTo(0);
  TickAt(20);
  EXPECT_TRUE(FWindow->ScreenList().empty());
  EXPECT_EQ(FWindow->CurrentPlayTime(), 0u);
  EXPECT_LT(FWindow->Reader()->VoiceTime(), 1000);
  EXPECT_EQ(FWindow->PlayState(), psPlay);
  // The records from the start are handed out again: the member list at once.
  TickAt(30);
  EXPECT_EQ(FWindow->Reader()->FrameIndex(), 1);
  ASSERT_NE(FWindow->CurrentMember(), nullptr);
  EXPECT_EQ(FWindow->TitleLabel()->text(), "anna");
}

// Without a sound output a recording with sound plays on the wall clock, says so once in the log
// and on the speaker button, and does not try the output on every tick.
TEST_F(Playback, WithoutSoundOutputPlayGoesOnQuietly) {
  qputenv("SDL_AUDIODRIVER", "no-such-driver");
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  for (quint32 t = 0; t < 10000; t += 1000) AnnaAt(rec, t);
  EndAt(rec, 10000);
  rec.SetVoice(Voice(10000));
  OpenAndPlay(Save(rec));
  for (quint32 t = 1; t <= 2500; ++t) TickAt(t);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 2500u);
  EXPECT_EQ(FWindow->ScreenList().count("anna"), 1u);
  EXPECT_FALSE(FWindow->SoundAvailable());
  EXPECT_TRUE(FWindow->VolumeOnImage()->toolTip().contains("No sound output"));
  int lines = 0;
  for (const QFileInfo &f : QDir(FHome.file("data/Corvella/Log")).entryInfoList(QDir::Files))
    lines += QString::fromUtf8(testsupport::ReadAll(f.filePath())).count("No sound output");
  EXPECT_EQ(lines, 1);
  TickAt(10000);
  EXPECT_EQ(FWindow->PlayState(), psStop);
}

TEST_F(Playback, TheEndClosesTheViewsAndPlayStartsOver) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna", "bob"});
  AnnaAt(rec, 0);
  rec.FullScreen(10, "bob", 64, 48, Image(Qt::green));
  AnnaAt(rec, 1500);
  EndAt(rec, 2000);
  OpenAndPlay(Save(rec));
  TickUntilIdle(100);
  EXPECT_EQ(FWindow->ScreenList().size(), 2u);
  TickAt(2000);
  EXPECT_EQ(FWindow->PlayState(), psStop);
  EXPECT_TRUE(FWindow->ScreenList().empty());
  EXPECT_TRUE(FWindow->PlayButton()->isEnabled());
  EXPECT_FALSE(FWindow->PauseButton()->isEnabled());
  EXPECT_FALSE(FWindow->StopButton()->isEnabled());
  EXPECT_EQ(FWindow->Track()->PlayValue(), 0);
  EXPECT_FALSE(FWindow->Track()->EnableAll());
  EXPECT_EQ(FWindow->Reader()->FrameIndex(), 0);

  PlayAt(5000);
  TickAt(5000);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 0u);
  TickUntilIdle(5100);
  EXPECT_EQ(FWindow->ScreenList().size(), 2u);
}

// Up to screen version 3 a screen shows without any member list; from version 4 only a
// member's screen shows. A member list that drops someone closes their view at once.
TEST_F(Playback, ScreensAreRoutedByVersionAndMembership) {
  for (const char *version : {"s3", "s4"}) {
    SCOPED_TRACE(version);
    TRecordingWriter rec;
    rec.Header().screenVersion = version;
    AnnaAt(rec, 0);
    rec.Index().Members(100, QList<QByteArray>{"anna", "bob"});
    AnnaAt(rec, 200);
    rec.FullScreen(300, "bob", 64, 48, Image(Qt::green));
    rec.Index().Members(400, QList<QByteArray>{"bob"});
    AnnaAt(rec, 500);
    EndAt(rec, 1000);
    OpenAndPlay(Save(rec, version));
    const bool v3 = QByteArray(version) == "s3";
    TickUntilIdle(50);
    EXPECT_EQ(FWindow->ScreenList().count("anna"), v3 ? 1u : 0u);
    TickUntilIdle(350);
    EXPECT_EQ(FWindow->ScreenList().size(), 2u);
    TickUntilIdle(450);
    EXPECT_EQ(FWindow->ScreenList().count("anna"), 0u);
    EXPECT_EQ(FWindow->TitleLabel()->text(), "bob");
    TickUntilIdle(550);
    // A screen from someone who left comes back only where no member list is needed.
    EXPECT_EQ(FWindow->ScreenList().count("anna"), v3 ? 1u : 0u);
    FWindow->C_StopClick();
  }
}

TEST_F(Playback, OpeningAnotherRecordingAfterASeekForgetsTheOldMemberList) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  for (quint32 t = 0; t < 5000; t += 500) AnnaAt(rec, t);
  EndAt(rec, 5000);
  const QString first = Save(rec, "first");
  const QString second = Save(rec, "second");
  OpenAndPlay(first);
  TickUntilIdle(10);
  FWindow->SeekTo(3000);
  TickAt(20);
  ASSERT_NE(FWindow->CurrentMember(), nullptr);
  ASSERT_TRUE(FWindow->OpenLocalFile(second));
  EXPECT_EQ(FWindow->CurrentMember(), nullptr);
  FWindow->C_PlayClick();
  FWindow->ScreenTimer()->StopTimer();
  TickUntilIdle(5000 + 30);  // nothing may touch the first recording's list
  EXPECT_NE(FWindow->CurrentMember(), nullptr);
}

TEST_F(Playback, TheTimeLabelNeverWrapsItsHours) {
  TRecordingWriter rec;
  AnnaAt(rec, 0);
  EndAt(rec, 1'440'000'000u);  // 400 hours
  OpenAndPlay(Save(rec));
  TickAt(360'001'000u);
  EXPECT_EQ(FWindow->PlayTimeLabel()->text(), "100:00:01/400:00:00");
}

// A record whose image the local file does not hold would otherwise hold play up for ever.
TEST_F(Playback, AnUnreadableLocalImageIsPassedOver) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  rec.Index().FullScreen(100, 1u << 30, 64, 48, "anna");  // beyond the screen file
  AnnaAt(rec, 200);
  EndAt(rec, 1000);
  OpenAndPlay(Save(rec));
  TickUntilIdle(300);
  EXPECT_EQ(FWindow->Reader()->FrameIndex(), 3);
  EXPECT_EQ(FWindow->ScreenList().count("anna"), 1u);
}

// A recording made without a sound file opens, says so, and plays to its end on the wall clock.
TEST_F(Playback, ARecordingWithoutASoundFilePlaysOnTheWallClock) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  AnnaAt(rec, 0);
  EndAt(rec, 3000);
  const QString index = Save(rec);
  QFile::remove(QString(index).replace(".icm", ".voice"));
  OpenAndPlay(index);
  EXPECT_TRUE(FWindow->Notice()->Showing());
  EXPECT_EQ(FWindow->Notice()->text(), "No sound file");
  TickAt(1500);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 1500u);
  EXPECT_EQ(FWindow->ScreenList().count("anna"), 1u);
  TickAt(3000);
  EXPECT_EQ(FWindow->PlayState(), psStop);
}

// A screen file cut off: play goes on with the pictures standing still, a notice says from when
// they cannot be read once play gets there (again after a seek), and the log gets a line for
// the cut and one for the failure, not one per image.
TEST_F(Playback, ADamagedScreenFileIsShownAndLoggedOnce) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  for (quint32 t = 0; t < 40000; t += 1000) AnnaAt(rec, t);
  EndAt(rec, 40000);
  const QString index = Save(rec);
  QFile screen(QString(index).replace(".icm", ".screen"));
  ASSERT_TRUE(screen.resize(screen.size() / 2));
  OpenAndPlay(index);
  const quint32 from = FWindow->Reader()->ScreenDamageTime();
  ASSERT_GT(from, 10000u);
  ASSERT_LT(from, 30000u);
  for (quint32 t = 0; t < from; t += 500) TickUntilIdle(t);
  EXPECT_FALSE(FWindow->Notice()->Showing());
  for (quint32 t = from; t < 40000; t += 500) TickUntilIdle(t);
  EXPECT_EQ(FWindow->PlayState(), psPlay);
  EXPECT_TRUE(FWindow->Notice()->Showing());
  EXPECT_EQ(FWindow->Notice()->text(),
            QString("Pictures from %1 on cannot be read: the screen file is damaged or incomplete")
                .arg(TimeText(from)));
  FWindow->Notice()->HideNotice();
  FWindow->SeekTo(from + 2000);
  TickAt(39000);
  TickAt(39001);
  EXPECT_TRUE(FWindow->Notice()->Showing());
  QString log;
  for (const QFileInfo &f : QDir(FHome.file("data/Corvella/Log")).entryInfoList(QDir::Files))
    log += QString::fromUtf8(testsupport::ReadAll(f.filePath()));
  EXPECT_EQ(log.count("damaged or incomplete"), 1) << log.toStdString();
  EXPECT_EQ(log.count("cannot be read"), 1) << log.toStdString();
}

// With sound the play time is where the sound being heard is, from the voice's start on; before
// it the wall clock runs and the voice is silent.
TEST_F(Playback, TheVoiceIsTheClockFromItsStart) {
  TRecordingWriter rec;
  rec.Header().screenStart = 10'000;
  rec.Header().voiceStart = 10'300;  // the voice starts 300 ms into the recording
  AnnaAt(rec, 0);
  EndAt(rec, 3000);
  rec.SetVoice(Voice(3000));
  OpenAndPlay(Save(rec));
  TCVReader *reader = FWindow->Reader();
  ASSERT_EQ(reader->VoiceStartTime(), 300);
  TickAt(100);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 100u);
  EXPECT_NE(reader->VoiceState(), psPlay);
  TickAt(400);  // past the voice's start: the voice starts
  ASSERT_EQ(reader->VoiceState(), psPlay);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const int before = reader->VoiceAudibleTime();
    TickAt(400 + quint32(i));
    const int after = reader->VoiceAudibleTime();
    EXPECT_GE(FWindow->CurrentPlayTime(), quint32(before + 300));
    EXPECT_LE(FWindow->CurrentPlayTime(), quint32(after + 300));
  }
  // A seek before the voice's start silences it; the wall clock takes over again.
  FWindow->SeekTo(100);
  TickAt(500);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 100u);
  EXPECT_NE(reader->VoiceState(), psPlay);
  TickAt(550);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 150u);
  // A seek into the voice moves it there.
  FWindow->SeekTo(2000);
  TickAt(600);
  EXPECT_EQ(FWindow->CurrentPlayTime(), 2000u);
  EXPECT_EQ(reader->VoiceState(), psPlay);
  EXPECT_GE(reader->VoiceTime(), 1700);
}

}  // namespace
