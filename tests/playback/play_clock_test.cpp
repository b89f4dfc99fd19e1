// The play clock against a simulated voice whose output has a latency the voice itself cannot
// see (a sound server's buffer): where play time stands while the sound is heard, when the
// recording ends, where seeks land (also while paused), and what happens without sound output.
#include "playback/play_clock.h"

#include "common/cv_log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <QDir>

namespace {

// Tick count of the first tick; far from 0 and from the 32-bit wrap.
constexpr quint32 kT0 = 1'000'000;

// A voice track played by an output that holds QueueMs of sound the voice knows about plus
// LatencyMs in the sound server. Sound is the voice time being heard; it advances in real time
// while the output plays (also after the server went away: the sound then goes nowhere, but the
// output goes on taking it). The voice's own estimate of what is heard never sees the server's
// last LatencyMs played out, as a real one does not. At a speed, the output's milliseconds hold
// that many times more of the voice.
class FakeSource : public TPlayClockSource {
 public:
  quint32 Length = 3000;
  bool Voice = true;
  qint64 Start = 0;
  qint64 VoiceMs = 3000;
  int LatencyMs = 0;
  int QueueMs = 640;
  bool OutputOk = true;
  bool Lost = false;
  TCVPlayState State = psClose;
  double Sound = 0;
  int Plays = 0;
  double Speed = 1;

  void Advance(int AMs) {
    if (State == psPlay) Sound = std::min<double>(Sound + AMs * Speed, double(VoiceMs));
  }
  // The voice milliseconds the server's buffer and the queue hold.
  double Latency() const { return LatencyMs * Speed; }
  double Queue() const { return QueueMs * Speed; }
  // The recording time being heard; none while nothing is.
  std::optional<double> Heard() const {
    if (State != psPlay || Lost || Sound < 0 || Sound >= VoiceMs) return std::nullopt;
    return Start + Sound;
  }

  quint32 PlayLength() const override { return Length; }
  bool HasVoice() const override { return Voice; }
  qint64 VoiceStartTime() const override { return Start; }
  qint64 VoiceLength() const override { return VoiceMs; }
  TCVPlayState VoiceState() const override { return State; }
  void VoicePlay() override {
    ++Plays;
    if (!OutputOk) return;
    State = psPlay;
    Lost = false;
  }
  void VoicePause() override { State = psPause; }
  void VoiceStop() override {
    State = psStop;
    Sound = 0;
  }
  // What was queued is dropped; the new position is heard once the server's buffer has played.
  void VoiceMove(qint64 AVoiceTime) override { Sound = double(AVoiceTime) - Latency(); }
  // The queue is made again at the new speed; what the server holds plays at the old one, which
  // the model takes as the new one (the difference lasts LatencyMs).
  void VoiceSetSpeed(double ASpeed) override { Speed = ASpeed; }
  qint64 VoiceReadTime() const override {
    return std::min<qint64>(VoiceMs, qint64(std::floor(Sound + Latency() + Queue())));
  }
  qint64 VoiceHeardTime() const override {
    return std::max<qint64>(0, std::min<qint64>(qint64(std::floor(Sound)),
                                                qint64(std::ceil(VoiceMs - Latency()))));
  }
  bool VoiceOutputLost() const override { return State == psPlay && Lost; }
  QString VoiceOutputError() const override {
    return OutputOk ? QString() : QStringLiteral("Connection refused");
  }
};

class PlayClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogFolder(FLogs.file("Log"));
    FClock.SetOnSound([this](TPlayClock *, bool AAvailable) { FSoundEvents.push_back(AAvailable); });
  }
  void TearDown() override { SetLogFolder(QString()); }

  // Ticks every millisecond for AMs, the output playing alongside; checks that the time shown
  // is the sound heard whenever there is sound, or stands still waiting for it (where the voice
  // was just started or moved, its sound is still on its way). Returns the tick count of the
  // first tick at the end, if it came.
  std::optional<quint32> Play(int AMs) {
    std::optional<quint32> end;
    for (int i = 0; i < AMs; ++i) {
      FSource.Advance(1);
      ++FNow;
      const quint32 before = FClock.PlayTime();
      const bool sounding = FSource.Heard().has_value();
      const quint32 t = FClock.Tick(FNow);
      if (const auto heard = FSource.Heard(); sounding && heard && *heard >= 0) {
        if (t != before) {
          EXPECT_NEAR(double(t), *heard, 2.0) << "at tick " << FNow - kT0;
        } else {
          EXPECT_GE(double(t), *heard - 2.0) << "at tick " << FNow - kT0;
        }
      }
      if (FClock.AtEnd()) {
        end = FNow;
        break;
      }
    }
    return end;
  }
  int LogLines(const QString &AText) const {
    int n = 0;
    for (const QString &name : QDir(FLogs.file("Log")).entryList(QDir::Files))
      n += QString::fromUtf8(testsupport::ReadAll(FLogs.file("Log/" + name))).count(AText);
    return n;
  }

  testsupport::TempFolder FLogs;
  FakeSource FSource;
  TPlayClock FClock{&FSource};
  quint32 FNow = kT0;
  std::vector<bool> FSoundEvents;
};

// The recording ends at its length as the sound reaching it is heard, whatever the latency, with
// a voice as long as the index, shorter (the wall clock plays the rest), longer (the recording
// lasts as long as its voice), starting late, or with no voice at all.
TEST_F(PlayClockTest, TheEndComesWhenItIsHeardWithAnyLatency) {
  struct TCase {
    const char *Name;
    int LatencyMs;
    qint64 Start, VoiceMs;
    bool Voice;
    quint32 Length;
  };
  const TCase cases[] = {
      {"no latency", 0, 0, 3000, true, 3000},
      {"a sound server", 30, 0, 3000, true, 3000},
      {"a slow server", 200, 0, 3000, true, 3000},
      {"a very slow one", 700, 0, 3000, true, 3000},
      {"voice shorter", 150, 0, 2000, true, 3000},
      {"voice longer", 150, 0, 5000, true, 5000},
      {"voice starts late, longer", 150, 800, 2700, true, 3500},
      {"voice starts late", 150, 800, 2200, true, 3000},
      {"no voice", 150, 0, 0, false, 3000},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    FSource = FakeSource();
    FSource.Length = c.Length;
    FSource.LatencyMs = c.LatencyMs;
    FSource.Start = c.Start;
    FSource.VoiceMs = c.VoiceMs;
    FSource.Voice = c.Voice;
    FNow = kT0;
    FClock.Start(0);
    FClock.Tick(FNow);
    const std::optional<quint32> end = Play(10000);
    ASSERT_TRUE(end.has_value());
    // Sound reaches the ear LatencyMs after the voice starts: so does the end.
    const quint32 expected = kT0 + c.Length + quint32(c.Voice ? c.LatencyMs : 0);
    EXPECT_NEAR(double(*end), double(expected), 3.0);
    FClock.Stop();
    EXPECT_EQ(FClock.PlayTime(), 0u);
  }
  EXPECT_TRUE(FSoundEvents.empty());
}

// A voice started or moved so near its end that the output takes all the rest at once: the time
// waits where it was sent until that sound is heard and then goes with it to the end, never
// ahead of the sound (Play checks it on every tick), at any speed.
TEST_F(PlayClockTest, NearTheVoicesEndTheTimeWaitsForTheLastSound) {
  struct TCase {
    const char *Name;
    double Speed;
    bool Seek;  // a seek while playing, else a play started there
    quint32 At;
  };
  const TCase cases[] = {
      {"moved 300 ms before the end", 1, true, 2700},
      {"started 200 ms before the end", 1, false, 2800},
      {"moved 900 ms before the end at 3x", 3, true, 2100},
      {"started 600 ms before the end at 1.5x", 1.5, false, 2400},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    FSource = FakeSource();
    FSource.LatencyMs = 200;
    FNow = kT0;
    FClock.SetSpeed(c.Speed, FNow);
    FClock.Start(c.Seek ? 0 : c.At);
    FClock.Tick(FNow);
    if (c.Seek) {
      Play(500);
      FClock.Seek(c.At, FNow);
    }
    const quint32 from = FNow;
    const std::optional<quint32> end = Play(10000);
    ASSERT_TRUE(end.has_value());
    // The sound of At is heard after the latency; the rest of the voice then plays at the speed.
    EXPECT_NEAR(double(*end - from), 200 + (3000 - c.At) / c.Speed, 3.0);
    FClock.Stop();
    FClock.SetSpeed(1, FNow);
  }
}

TEST_F(PlayClockTest, ASeekMovesTimeAndVoiceTogether) {
  FSource.Length = 10000;
  FSource.Start = 1000;
  FSource.VoiceMs = 6000;  // the voice covers 1000..7000
  FSource.LatencyMs = 100;
  FClock.Start(0);
  FClock.Tick(FNow);
  Play(2000);
  ASSERT_EQ(FSource.State, psPlay);

  // Into the voice: it goes there, and the time goes on from the target with its sound.
  FClock.Seek(4000, FNow);
  EXPECT_EQ(FClock.PlayTime(), 4000u);
  EXPECT_EQ(FSource.Sound, 3000.0 - 100);
  Play(500);
  EXPECT_NEAR(double(FClock.PlayTime()), 4400, 3);

  // Before the voice starts: silent, the wall clock runs from the target and starts the voice
  // at its beginning when it gets there.
  FClock.Seek(300, FNow);
  EXPECT_EQ(FSource.State, psStop);
  Play(200);
  EXPECT_EQ(FClock.PlayTime(), 500u);
  Play(600);
  EXPECT_EQ(FSource.State, psPlay);
  EXPECT_NEAR(double(FClock.PlayTime()), 1000, 3);  // its first sound is not heard yet

  // Past the voice's end: silent, and the wall clock plays the rest of the index.
  FClock.Seek(8000, FNow);
  const quint32 seekAt = FNow;
  EXPECT_EQ(FSource.State, psStop);
  const std::optional<quint32> end = Play(3000);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end - seekAt, 2000u);
  EXPECT_EQ(FClock.PlayTime(), 10000u);
}

// Paused, a seek moves the time and the voice there at once and stays paused; play then goes
// on from the target, and the time paused is no play time.
TEST_F(PlayClockTest, ASeekWhilePausedIsWherePlayGoesOn) {
  FSource.Length = 10000;
  FSource.VoiceMs = 10000;
  FClock.Start(0);
  FClock.Tick(FNow);
  Play(1000);
  FClock.Pause();
  EXPECT_EQ(FSource.State, psPause);
  const quint32 pausedAt = FClock.PlayTime();
  FNow += 5000;
  EXPECT_EQ(FClock.Tick(FNow), pausedAt);
  FClock.Seek(6000, FNow);
  EXPECT_EQ(FClock.PlayTime(), 6000u);
  EXPECT_EQ(FSource.State, psPause);
  EXPECT_EQ(FSource.Sound, 6000.0);
  FNow += 5000;
  EXPECT_EQ(FClock.Tick(FNow), 6000u);
  FClock.Resume();
  Play(500);
  EXPECT_EQ(FSource.State, psPlay);
  EXPECT_NEAR(double(FClock.PlayTime()), 6500, 2);
}

// Without a sound output the recording plays on the wall clock, says so once, and tries the
// output again once per seek or ten seconds; once it is back, the sound comes back where play is.
TEST_F(PlayClockTest, WithoutSoundOutputPlayGoesOnAndRetriesNowAndThen) {
  FSource.Length = 60000;
  FSource.VoiceMs = 60000;
  FSource.OutputOk = false;
  FClock.Start(0);
  FClock.Tick(FNow);
  Play(25000);
  EXPECT_EQ(FClock.PlayTime(), 25000u);
  EXPECT_EQ(FSource.Plays, 3);  // at 0, 10 and 20 s
  EXPECT_FALSE(FClock.SoundAvailable());
  EXPECT_EQ(FSoundEvents, std::vector<bool>{false});
  EXPECT_EQ(LogLines("No sound output (Connection refused)"), 1);

  FClock.Seek(30000, FNow);
  Play(10);
  EXPECT_EQ(FSource.Plays, 4);

  FSource.OutputOk = true;
  Play(10000);
  EXPECT_EQ(FSource.Plays, 5);
  EXPECT_EQ(FSource.State, psPlay);
  EXPECT_TRUE(FClock.SoundAvailable());
  EXPECT_EQ(FSoundEvents, (std::vector<bool>{false, true}));
  EXPECT_EQ(LogLines("Sound output is back"), 1);
  // The voice plays where the time is (Play checks the two stay together from here on).
  EXPECT_NEAR(FSource.Sound, double(FClock.PlayTime()), 2.0);
}

// A sound server that goes away mid-play: time goes on without a jump on the wall clock, and the
// sound comes back within ten seconds of the server's return, where play is then.
TEST_F(PlayClockTest, ALostOutputHandsOverToTheWallClockAndComesBack) {
  FSource.Length = 60000;
  FSource.VoiceMs = 60000;
  FSource.LatencyMs = 50;
  FClock.Start(0);
  FClock.Tick(FNow);
  Play(5000);
  const quint32 before = FClock.PlayTime();
  FSource.Lost = true;
  FSource.OutputOk = false;
  Play(1);
  EXPECT_NEAR(double(FClock.PlayTime()), double(before), 2.0);
  EXPECT_EQ(FSource.State, psStop);
  EXPECT_FALSE(FClock.SoundAvailable());
  Play(3000);
  EXPECT_NEAR(double(FClock.PlayTime()), double(before) + 3000, 2.0);
  FSource.OutputOk = true;
  Play(10000);
  EXPECT_EQ(FSource.State, psPlay);
  EXPECT_TRUE(FClock.SoundAvailable());
  EXPECT_EQ(FSoundEvents, (std::vector<bool>{false, true}));
  EXPECT_EQ(FSource.Plays, 2);  // at the start, and once 10 s after the loss
}

// At a speed the time follows the stretched sound, and where there is none (before the voice,
// after it, without an output) the wall clock runs at the speed: the recording ends after its
// length divided by the speed, plus the sound server's latency.
TEST_F(PlayClockTest, AtASpeedTheTimeKeepsToTheSoundAndTheWallClockRunsAtIt) {
  struct TCase {
    const char *Name;
    double Speed;
    qint64 Start, VoiceMs;
    bool Voice, OutputOk;
  };
  const TCase cases[] = {
      {"2x", 2, 0, 3000, true, true},
      {"0.5x", 0.5, 0, 3000, true, true},
      {"3x, voice late", 3, 600, 2400, true, true},
      {"0.75x, voice late and short", 0.75, 600, 1800, true, true},
      {"2x without voice", 2, 0, 0, false, true},
      {"1.5x without output", 1.5, 0, 3000, true, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    FSource = FakeSource();
    FSource.LatencyMs = 100;
    FSource.Start = c.Start;
    FSource.VoiceMs = c.VoiceMs;
    FSource.Voice = c.Voice;
    FSource.OutputOk = c.OutputOk;
    FNow = kT0;
    FClock.SetSpeed(c.Speed, FNow);
    EXPECT_EQ(FSource.Speed, c.Speed);
    FClock.Start(0);
    FClock.Tick(FNow);
    // Half-way the time is where the speed has brought it, less the sound server's latency at
    // that speed (Play checks it against the sound).
    const double latency = c.Voice && c.OutputOk ? 100 * c.Speed : 0;
    Play(int(1500 / c.Speed));
    EXPECT_NEAR(double(FClock.PlayTime()), 1500 - latency, 2 * c.Speed + 1);
    const std::optional<quint32> end = Play(10000);
    ASSERT_TRUE(end.has_value());
    const double expected = kT0 + 3000 / c.Speed + (c.Voice && c.OutputOk ? 100 : 0);
    EXPECT_NEAR(double(*end), expected, 3.0);
    FClock.Stop();
    FClock.SetSpeed(1, FNow);
  }
}

// A change of speed mid-play: the wall clock goes on from where it was at the new pace, and
// with a voice the time stays with the sound, neither jumping nor going back.
TEST_F(PlayClockTest, ASpeedChangeMidPlayNeitherJumpsNorGoesBack) {
  for (const bool voice : {false, true}) {
    SCOPED_TRACE(voice ? "with a voice" : "on the wall clock");
    FSource = FakeSource();
    FSource.Length = 20000;
    FSource.VoiceMs = 20000;
    FSource.Voice = voice;
    FNow = kT0;
    FClock.Start(0);
    FClock.Tick(FNow);
    Play(1000);
    quint32 last = FClock.PlayTime();
    for (const double speed : {2.0, 0.5, 3.0, 1.0}) {
      FClock.SetSpeed(speed, FNow);
      for (int i = 0; i < 1000; ++i) {
        Play(1);
        const quint32 t = FClock.PlayTime();
        EXPECT_GE(t, last);
        EXPECT_LE(t - last, quint32(std::ceil(speed)) + 1);
        last = t;
      }
    }
    // 1 s at 1x, 2x, 0.5x, 3x and 1x.
    EXPECT_NEAR(double(FClock.PlayTime()), 1000 + 1000 * (2 + 0.5 + 3 + 1), 5);
    FClock.Stop();
  }
}

}  // namespace
