// The voice player against SDL's disk audio driver: what reaches the "sound card" is read back
// from the driver's file and compared with the voice file's samples. Silence the device inserts
// (before the first chunk, during a pause, on an underrun) is stripped before comparing, and the
// test samples are never silent, so a lost, repeated or altered sample shows.
#include "voice/cv_voice.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <thread>

#include "recwriter/recording_writer.h"
#include "beep_measure.h"
#include "voice_test_support.h"

using namespace voicetest;
using testsupport::TempFolder;

namespace {

constexpr int kRate = 8000;  // 16 bytes per millisecond at 16 bits mono

TWaveLayout Mono8k() {
  TWaveLayout s;
  s.samplesPerSec = kRate;
  s.bitsPerSample = 16;
  s.channels = 1;
  return s;
}

class VoiceTest : public ::testing::Test {
 protected:
  // A local voice file of AMs milliseconds of counting samples (by default scaled so that a gain
  // of 6 would lift the larger ones beyond full scale).
  QString MakeVoice(int AMs, int AScale = 30) {
    FSamples = CountingSamples(kRate * AMs / 1000, AScale);
    const QString name = FDir.file("meeting.voice");
    EXPECT_TRUE(testsupport::WriteAll(name, MakeWave(Mono8k(), FromSamples(FSamples))));
    return name;
  }
  // Waits until everything was fed and has been heard, then stops (which closes the card's
  // file). The bytes the card took from the queue. The audible time counts a chunk that a pass
  // has read but not yet queued, so reaching the end means nothing is left anywhere.
  uint64_t PlayOut(TCVVoice &AVoice) {
    EXPECT_TRUE(WaitUntil([&] { return AVoice.AudibleTime() >= AVoice.PlayLength(); }));
    const uint64_t played = AVoice.VoiceOut()->playedBytes();
    AVoice.Stop();
    return played;
  }
  std::vector<int16_t> Captured() { return ToSamples(StripSilence(FCard.bytes(), 2)); }

  DiskCapture FCard;
  TempFolder FDir;
  std::vector<int16_t> FSamples;
};

std::vector<int16_t> Scaled(const std::vector<int16_t> &AIn, int AFactor) {
  std::vector<int16_t> out;
  for (int16_t s : AIn) out.push_back(int16_t(std::clamp(int(s) * AFactor, -32768, 32767)));
  return out;
}

}  // namespace

TEST_F(VoiceTest, OpenPlayStopLocalFile) {
  TCVVoice v;
  EXPECT_EQ(v.State(), psClose);
  EXPECT_EQ(v.Volume(), 0);
  ASSERT_TRUE(v.Open(MakeVoice(300), false));
  EXPECT_TRUE(v.IsOpen());
  EXPECT_EQ(v.State(), psClose);
  EXPECT_EQ(v.FormatInfo(), "PCM: 8000 Hz; 16 Bit; Mono");
  EXPECT_EQ(v.PlayLength(), 300);
  EXPECT_EQ(v.Size(), 44 + 2400 * 2);
  EXPECT_EQ(v.WriteLength(), 0);
  EXPECT_EQ(v.GetPlayPos(100), 44 + 1600);
  v.SetVolume(10);
  v.Play();
  EXPECT_EQ(v.State(), psPlay);
  EXPECT_TRUE(v.VoiceOut()->active());
  PlayOut(v);
  EXPECT_EQ(v.State(), psStop);
  EXPECT_EQ(v.PlayTime(), 0);
  EXPECT_FALSE(v.VoiceOut()->active());
  EXPECT_EQ(Captured(), FSamples);

  // After Stop the next Play starts again at the first sample.
  v.Play();
  PlayOut(v);
  EXPECT_EQ(Captured(), FSamples);
  v.Close();
  EXPECT_EQ(v.State(), psClose);
  EXPECT_FALSE(v.IsOpen());
  EXPECT_EQ(v.VoiceFile(), "");
}

// Volume 10 is unity gain, 60 is six times (samples small enough to stay under the output's
// limiter), mute is silence; unmuting restores the last volume.
TEST_F(VoiceTest, VolumeAndMuteReachTheSoundCard) {
  struct Case {
    const char *name;
    int volume;
    bool mute, unmute;
    int factor;
  } cases[] = {{"volume 10", 10, false, false, 1},
               {"volume 60", 60, false, false, 6},
               {"mute", 60, true, false, 0},
               {"mute then unmute", 60, true, true, 6}};
  const QString file = MakeVoice(200, 3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TCVVoice v;
    ASSERT_TRUE(v.Open(file, false));
    v.SetVolume(c.volume);
    if (c.mute) v.SetMute(true);
    if (c.unmute) v.SetMute(false);
    EXPECT_EQ(v.Volume(), c.volume);
    v.Play();
    EXPECT_EQ(PlayOut(v), FSamples.size() * 2);
    const auto got = Captured();
    if (c.factor == 0) {
      EXPECT_TRUE(got.empty()) << got.size() << " samples not silent";
    } else {
      EXPECT_EQ(got, Scaled(FSamples, c.factor));
    }
  }
}

// Pausing silences what was queued at once and moves the read position back to the first byte
// not heard, so Play continues with exactly the next sample.
TEST_F(VoiceTest, PauseThenPlayLosesAndRepeatsNothing) {
  TCVVoice v;
  ASSERT_TRUE(v.Open(MakeVoice(400), false));
  v.SetVolume(10);
  v.VoiceOut()->setOverNum(4);  // a short queue keeps the test audio short
  v.Play();
  ASSERT_TRUE(WaitUntil([&] { return v.PlayTime() >= 120; }));
  v.Pause();
  EXPECT_EQ(v.State(), psPause);
  EXPECT_EQ(v.VoiceOut()->inProgress(), 0u);
  const int pausedAt = v.PlayTime();
  EXPECT_LT(pausedAt, 400);
  EXPECT_EQ(v.AudibleTime(), pausedAt);  // nothing is held back any more
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(v.PlayTime(), pausedAt);    // nothing fed while paused
  EXPECT_TRUE(v.VoiceOut()->active());  // the output itself keeps running
  v.Play();
  EXPECT_EQ(v.State(), psPlay);
  PlayOut(v);
  EXPECT_EQ(Captured(), FSamples);
}

// A seek drops what was queued before it: right after the samples the card had already taken,
// the sound continues from the target.
TEST_F(VoiceTest, SeekDropsTheQueuedChunksAndContinuesFromTheTarget) {
  TCVVoice v;
  ASSERT_TRUE(v.Open(MakeVoice(600), false));
  v.SetVolume(10);
  v.VoiceOut()->setOverNum(4);
  v.Play();
  ASSERT_TRUE(WaitUntil([&] { return v.PlayTime() >= 100; }));
  const int before = v.PlayTime();
  v.SetPlayTime(450);
  EXPECT_GE(v.PlayTime(), 450);
  PlayOut(v);

  // The card got samples [0, k) and then samples [target, end).
  const auto got = Captured();
  const size_t target = 450 * kRate / 1000;
  ASSERT_GE(got.size() + target, FSamples.size());
  const size_t k = got.size() + target - FSamples.size();
  EXPECT_LT(k, size_t(before) * kRate / 1000);  // the queued chunks were not played
  EXPECT_EQ(k % 160, 0u);                       // a whole number of chunks
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(k), FSamples.begin()));
  EXPECT_TRUE(std::equal(got.begin() + long(k), got.end(), FSamples.begin() + long(target)));
}

// The audible time is the read position less what the output still holds: behind PlayTime
// while the queue is full, and never ahead of the samples the card has taken.
TEST_F(VoiceTest, AudibleTimeFollowsWhatTheCardTook) {
  TCVVoice v;
  ASSERT_TRUE(v.Open(MakeVoice(900), false));
  v.SetVolume(10);
  v.Play();
  ASSERT_TRUE(WaitUntil([&] { return v.PlayTime() >= 400; }));
  for (int i = 0; i < 20; ++i) {
    const uint64_t takenBefore = v.VoiceOut()->playedBytes();
    const int audible = v.AudibleTime();
    const uint64_t takenAfter = v.VoiceOut()->playedBytes();
    EXPECT_GE(audible, int(takenBefore * 1000 / (2 * kRate)));
    EXPECT_LE(audible, int(takenAfter * 1000 / (2 * kRate)));
    EXPECT_LE(audible, v.PlayTime());
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
  }
  v.Stop();
}

// The play clock is the position of the next byte handed to the output: never behind what the
// sound card has consumed, and ahead by at most the queue (32 chunks of 20 ms).
TEST_F(VoiceTest, PlayTimeRunsAheadOfTheSoundByAtMostTheQueue) {
  TCVVoice v;
  ASSERT_TRUE(v.Open(MakeVoice(900), false));
  v.SetVolume(10);
  v.Play();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  int samples = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Bracket the clock between two readings of what the card consumed.
    const double consumedBefore = double(v.VoiceOut()->playedBytes()) / 16.0;
    const int playTime = v.PlayTime();
    const double consumedAfter = double(v.VoiceOut()->playedBytes()) / 16.0;
    EXPECT_GE(playTime, consumedBefore);
    EXPECT_LE(playTime - consumedAfter, 640.0);
    ++samples;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(samples, 10);
  EXPECT_GT(v.VoiceOut()->playedBytes(), 0u);
  v.Stop();
}

// A streamed voice plays in the default format from an empty local copy, and starts sounding
// once the download (on the main thread) delivers the bytes; the server's header is not played.
TEST_F(VoiceTest, StreamedVoiceSoundsOnceDataArrives) {
  TCVVoice v;
  const QString copy = FDir.file("$meeting$.$v$");
  ASSERT_TRUE(v.Open(copy, true));
  EXPECT_TRUE(QFileInfo::exists(copy));
  EXPECT_EQ(QFileInfo(copy).size(), 0);
  EXPECT_TRUE(v.IsStream());
  EXPECT_EQ(v.FormatInfo(), "PCM: 8000 Hz; 16 Bit; Mono");
  EXPECT_LE(v.PlayLength(), 0);
  EXPECT_LE(v.WriteLength(), 0);
  v.SetVolume(10);
  v.Play();
  ASSERT_EQ(v.State(), psPlay);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(v.VoiceOut()->playedBytes(), 0u);

  const std::vector<int16_t> samples = CountingSamples(kRate * 300 / 1000, 7);
  const QByteArray server = MakeWave(Mono8k(), FromSamples(samples));
  // Odd piece sizes: chunks of the download never line up with samples or chunks.
  qint64 at = 0;
  for (int piece = 997; at < server.size(); at += piece) {
    const int n = int(std::min<qint64>(piece, server.size() - at));
    v.WriteEx(at, server.constData() + at, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  EXPECT_EQ(v.WriteLength(), 300);
  EXPECT_EQ(v.PlayLength(), 300);
  EXPECT_EQ(v.WriteSize(), server.size());
  PlayOut(v);
  EXPECT_EQ(Captured(), samples);
}

// After a streamed seek the copy restarts at the target: nothing plays until the chunk at the
// new start arrives, then the sound continues from there.
TEST_F(VoiceTest, StreamedVoiceRestartedAtASeekTarget) {
  TCVVoice v;
  ASSERT_TRUE(v.Open(FDir.file("$m$.$v$"), true));
  const std::vector<int16_t> samples = CountingSamples(kRate * 400 / 1000, 5);
  const QByteArray server = MakeWave(Mono8k(), FromSamples(samples));
  v.SetVolume(10);
  v.Play();
  const qint64 start = v.GetPlayPos(250);
  EXPECT_EQ(start, 44 + 250 * 16);
  v.WriteClear(start);
  EXPECT_FALSE(v.WriteStart());
  // Positions follow from the format alone: a second seek meanwhile must not restart at 0.
  EXPECT_EQ(v.GetPlayPos(250), start);
  v.WriteEx(0, server.constData(), 1000);  // a late chunk of the old download: dropped
  EXPECT_EQ(v.WriteSize(), start);
  v.WriteEx(start, server.constData() + start, int(server.size() - start));
  EXPECT_TRUE(v.WriteStart());
  EXPECT_EQ(v.WriteStartPos(), start);
  EXPECT_EQ(v.PlayLength(), 400);
  PlayOut(v);
  const std::vector<int16_t> tail(samples.begin() + 250 * 8, samples.end());
  EXPECT_EQ(Captured(), tail);
}

TEST_F(VoiceTest, MissingFileOrNoDeviceDoesNotPlay) {
  TCVVoice v;
  v.Play();
  EXPECT_EQ(v.State(), psClose);
  EXPECT_FALSE(v.Open(FDir.file("none.voice"), false));
  EXPECT_FALSE(v.IsOpen());
  EXPECT_EQ(v.PlayLength(), 0);
  EXPECT_EQ(v.Size(), 0);
  EXPECT_EQ(v.PlayTime(), 0);
  EXPECT_EQ(v.FormatInfo(), "");
  v.Play();
  v.Pause();
  v.Stop();
  EXPECT_EQ(v.State(), psClose);

  // Without an audio device the state stays where it was (the controller then runs on the
  // wall clock).
  ASSERT_TRUE(v.Open(MakeVoice(100), false));
  UseNoAudioDriver();
  v.Play();
  EXPECT_EQ(v.State(), psClose);
  EXPECT_FALSE(v.VoiceOut()->active());
  v.Pause();
  EXPECT_EQ(v.State(), psPause);
  v.Play();
  EXPECT_EQ(v.State(), psPause);
}

// Voice files that are not usable open without harm and play nothing.
TEST_F(VoiceTest, BadVoiceFilesPlayNothing) {
  const QByteArray pcm = FromSamples(CountingSamples(1600));
  auto wave = [&](auto AChange) {
    TWaveLayout s = Mono8k();
    AChange(s);
    return MakeWave(s, pcm);
  };
  QByteArray random(300, '\0');
  for (int i = 0; i < random.size(); ++i) random[i] = char((i * 7919 + 13) % 251);
  random.replace(16, 4, QByteArray("\x10\0\0\0", 4));  // a format size that fits the file
  QByteArray pastEnd = MakeWave(Mono8k(), QByteArray(4, '\0'));
  pastEnd[16] = char(0x40);  // format chunk of 64 bytes in a 48-byte file
  struct Case {
    const char *name;
    QByteArray bytes;
    bool opens;
  } cases[] = {
      {"random", random, true},
      {"truncated header", MakeWave(Mono8k(), pcm).left(30), true},
      {"format size past the end", pastEnd, false},
      {"zero channels", wave([](TWaveLayout &s) { s.channels = 0; }), true},
      {"zero rate", wave([](TWaveLayout &s) { s.samplesPerSec = 0; }), true},
      {"zero bits", wave([](TWaveLayout &s) { s.bitsPerSample = 0; }), true},
      {"24 bits", wave([](TWaveLayout &s) { s.bitsPerSample = 24; }), true},
      {"not RIFF but plausible fields", wave([](TWaveLayout &s) { s.riffId = "JUNK"; }), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = FDir.file("bad.voice");
    ASSERT_TRUE(testsupport::WriteAll(name, c.bytes));
    TCVVoice v;
    EXPECT_EQ(v.Open(name, false), c.opens);
    v.SetVolume(10);
    v.Play();
    EXPECT_NE(v.State(), psPlay);
    EXPECT_FALSE(v.VoiceOut()->active());
    if (std::string(c.name) != "24 bits") {
      EXPECT_EQ(v.PlayLength(), 0);
    }
  }
}

// Real WAV files from another writer (sox), played through and compared byte for byte.
struct SoxCase {
  const char *name;
  int rate, bits, channels;
  bool lowerCaseIds;
};

void PrintTo(const SoxCase &ACase, std::ostream *AOut) { *AOut << ACase.name; }

class SoxVoiceTest : public VoiceTest, public ::testing::WithParamInterface<SoxCase> {};

TEST_P(SoxVoiceTest, PlaysTheFileAsWritten) {
  const SoxCase c = GetParam();
  const QString sox = QStandardPaths::findExecutable("sox");
  if (sox.isEmpty()) GTEST_SKIP() << "sox is not installed";
  const QString name = FDir.file("sox.wav");
  // Two tones with a DC offset, so that hardly any sample is silent.
  const int rc =
      RunProgram(sox, {"-n", "-r", QString::number(c.rate), "-b", QString::number(c.bits), "-c",
                       QString::number(c.channels), name, "synth", "0.25", "sine", "300", "sine",
                       "520", "vol", "0.5", "dcshift", "0.3"});
  ASSERT_EQ(rc, 0);
  QByteArray bytes = testsupport::ReadAll(name);
  ASSERT_GT(bytes.size(), 44);
  if (c.lowerCaseIds) {
    bytes.replace(0, 4, "riff");
    bytes.replace(8, 4, "wave");
    bytes.replace(12, 4, "fmt ");
    bytes.replace(36, 4, "data");
    ASSERT_TRUE(testsupport::WriteAll(name, bytes));
  }
  TCVVoice v;
  ASSERT_TRUE(v.Open(name, false));
  EXPECT_EQ(v.FormatInfo(), QStringLiteral("PCM: %1 Hz; %2 Bit; %3")
                                .arg(c.rate)
                                .arg(c.bits)
                                .arg(c.channels == 1 ? "Mono" : "Stereo"));
  EXPECT_EQ(v.PlayLength(), 250);
  v.SetVolume(10);
  v.Play();
  ASSERT_EQ(v.State(), psPlay);
  PlayOut(v);
  const int frame = c.channels * c.bits / 8;
  const uint8_t silence = c.bits == 8 ? 0x80 : 0;
  EXPECT_EQ(StripSilence(FCard.bytes(), frame, silence),
            StripSilence(bytes.mid(44), frame, silence));
}

INSTANTIATE_TEST_SUITE_P(Sox, SoxVoiceTest,
                         ::testing::Values(SoxCase{"m8000", 8000, 16, 1, false},
                                           SoxCase{"s8000", 8000, 16, 2, false},
                                           SoxCase{"m16000", 16000, 16, 1, false},
                                           SoxCase{"s16000", 16000, 16, 2, false},
                                           SoxCase{"m44100", 44100, 16, 1, false},
                                           SoxCase{"s44100", 44100, 16, 2, false},
                                           SoxCase{"u8_8000", 8000, 8, 1, false},
                                           SoxCase{"lower_case_ids", 8000, 16, 1, true}),
                         [](const auto &AInfo) { return std::string(AInfo.param.name); });

// ---- playing at speed ----

namespace {

// What the clock said while the card played: the frames the card had taken, and the audible
// time then; and when.
struct TClockPoint {
  double Wall = 0;    // ms
  double Played = 0;  // frames the card had taken
  int Audible = 0;    // ms of the voice file
};

// Polls the voice's audible time every few ms until it has played out; AOnPoint may act on the
// voice (change its speed) as it goes.
std::vector<TClockPoint> WatchClock(TCVVoice &AVoice,
                                    const std::function<void(const TClockPoint &)> &AOnPoint = {}) {
  std::vector<TClockPoint> points;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    TClockPoint p;
    const double before = double(AVoice.VoiceOut()->playedBytes());
    p.Audible = AVoice.AudibleTime();
    p.Played = (before + double(AVoice.VoiceOut()->playedBytes())) / 2 / 2;
    p.Wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
    points.push_back(p);
    if (AOnPoint) AOnPoint(p);
    if (p.Audible >= AVoice.PlayLength()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return points;
}

// The audible time when the card had taken AFrame frames, interpolated; -1 when not watched.
double AudibleAt(const std::vector<TClockPoint> &APoints, double AFrame) {
  for (size_t i = 1; i < APoints.size(); ++i) {
    const TClockPoint &a = APoints[i - 1], &b = APoints[i];
    if (a.Played <= AFrame && AFrame <= b.Played)
      return b.Played == a.Played
                 ? b.Audible
                 : a.Audible + (b.Audible - a.Audible) * (AFrame - a.Played) / (b.Played - a.Played);
  }
  return -1;
}

// Audible milliseconds per millisecond of sound the card took, from AFrom to ATo (ms of sound
// the card took), by a least-squares line. (The disk driver's pace drifts from the wall clock on
// a busy machine, so the card's own count is the measure.)
double ClockRate(const std::vector<TClockPoint> &APoints, double AFrom, double ATo) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const TClockPoint &p : APoints) {
    const double x = p.Played * 1000 / kRate;
    if (x < AFrom || x > ATo) continue;
    n += 1;
    sx += x;
    sy += p.Audible;
    sxx += x * x;
    sxy += x * p.Audible;
  }
  return n < 4 ? 0 : (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

size_t FirstSound(const QByteArray &APcm) {
  const auto *s = reinterpret_cast<const int16_t *>(APcm.constData());
  for (qsizetype i = 0; i < APcm.size() / 2; ++i)
    if (s[i] != 0) return size_t(i);
  return 0;
}

class VoiceSpeedTest : public VoiceTest, public ::testing::WithParamInterface<double> {};

}  // namespace

// What the card gets at a speed: the demo's beeps every 1/speed seconds with their pitch kept;
// and the clock: at the moment the card takes each beep, the audible time is that beep's second
// in the file.
TEST_P(VoiceSpeedTest, BeepsKeepRhythmPitchAndClock) {
  const double speed = GetParam();
  const beepmeasure::TFormat fmt;  // the demo's 8000 Hz 16-bit mono
  const int seconds = speed > 1 ? 4 : 3;
  const QString name = FDir.file("beeps.voice");
  ASSERT_TRUE(testsupport::WriteAll(name, MakeWave(Mono8k(), beepmeasure::BeepVoice(fmt, seconds))));
  TCVVoice v;
  ASSERT_TRUE(v.Open(name, false));
  v.SetVolume(10);
  v.SetSpeed(speed);
  EXPECT_EQ(v.Speed(), speed);
  v.Play();
  ASSERT_EQ(v.State(), psPlay);
  const std::vector<TClockPoint> points = WatchClock(v);
  v.Stop();

  const QByteArray card = FCard.bytes();
  const std::vector<size_t> onsets = beepmeasure::BeepOnsets(card, fmt);
  ASSERT_EQ(onsets.size(), size_t(seconds)) << "every beep heard once";
  // The card played silence before the first chunk came; it took no frames then.
  const size_t lead = FirstSound(card);
  for (size_t i = 0; i < onsets.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "beep " << i);
    if (i > 0) {
      const double ms = double(onsets[i] - onsets[i - 1]) * 1000 / fmt.Rate;
      EXPECT_NEAR(ms, 1000 / speed, 0.02 * 1000 / speed);
    }
    const double hz = i % 10 == 0 ? 1500 : 1000;
    const size_t margin = fmt.Rate * 2 / 1000;
    const size_t length = size_t(beepmeasure::kBeepMs / 1000 * fmt.Rate / speed);
    EXPECT_NEAR(beepmeasure::PeakFrequency(card, fmt, onsets[i] + margin, onsets[i] + length - margin),
                hz, 0.02 * hz);
    const double audible = AudibleAt(points, double(onsets[i] - lead));
    if (i > 0 || audible >= 0) {
      EXPECT_NEAR(audible, 1000.0 * double(i), 15.0);
    }
  }
  // Between the beeps too, the file's time runs at the speed.
  const double heardMs = points.back().Played * 1000 / kRate;
  EXPECT_NEAR(ClockRate(points, 200, heardMs - 200), speed, 0.03 * speed);
}

INSTANTIATE_TEST_SUITE_P(Speeds, VoiceSpeedTest, ::testing::Values(2.0, 0.5),
                         [](const auto &AInfo) {
                           return "x" + std::to_string(int(std::lround(AInfo.param * 100)));
                         });

// Speed changes while playing are heard at once (the queue is made again at the new speed) and
// joined to what the card already took: no gap, no click, and the clock neither jumps nor goes
// back.
TEST_F(VoiceTest, ASpeedChangeWhilePlayingIsHeardAtOnceWithoutAGap) {
  const beepmeasure::TFormat fmt;
  const QString name = FDir.file("hum.voice");
  ASSERT_TRUE(testsupport::WriteAll(name, MakeWave(Mono8k(), beepmeasure::HumVoice(fmt, 2.4))));
  TCVVoice v;
  ASSERT_TRUE(v.Open(name, false));
  v.SetVolume(10);
  v.Play();
  ASSERT_EQ(v.State(), psPlay);
  struct TChange {
    int AtAudible;
    double Speed;
    double Heard = -1;  // ms of sound the card had taken
  };
  std::vector<TChange> changes{{300, 2.0}, {1300, 0.75}};
  size_t next = 0;
  const std::vector<TClockPoint> points = WatchClock(v, [&](const TClockPoint &APoint) {
    if (next < changes.size() && APoint.Audible >= changes[next].AtAudible) {
      v.SetSpeed(changes[next].Speed);
      changes[next++].Heard = APoint.Played * 1000 / kRate;
    }
  });
  v.Stop();
  ASSERT_EQ(next, changes.size());

  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "to " << changes[i].Speed << "x");
    const double until =
        i + 1 < changes.size() ? changes[i + 1].Heard : points.back().Played * 1000 / kRate;
    // The sound the card took from 200 ms after the change on is at the new speed.
    EXPECT_NEAR(ClockRate(points, changes[i].Heard + 200, until), changes[i].Speed,
                0.03 * changes[i].Speed);
  }
  for (size_t i = 1; i < points.size(); ++i) {
    const double step = points[i].Audible - points[i - 1].Audible;
    EXPECT_GE(step, 0) << "back at " << points[i].Wall << " ms";
    const double heard = (points[i].Played - points[i - 1].Played) * 1000 / kRate;
    EXPECT_LE(step, heard * 2.0 + 15)
        << "a jump at " << points[i].Wall << " ms";
  }
  // The sound from its first sample to its last.
  const QByteArray card = FCard.bytes();
  const auto *s = reinterpret_cast<const int16_t *>(card.constData());
  qsizetype last = card.size() / 2;
  while (last > 0 && s[last - 1] == 0) --last;
  const qsizetype first = qsizetype(FirstSound(card));
  const QByteArray heard = card.mid(first * 2, (last - first) * 2);
  const beepmeasure::TJoinCheck check =
      beepmeasure::CheckJoins(heard, fmt, beepmeasure::SteadyHum(fmt));
  EXPECT_GT(check.MinLevel, 0.8) << "a gap";
  EXPECT_LT(check.MaxStepRatio, 1.3) << "a click";
}
