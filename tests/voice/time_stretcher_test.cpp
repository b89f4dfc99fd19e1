// The time-stretcher judged by what comes out: a voice that beeps at every whole second (as the
// demo recording's does) is stretched, and the beeps are found in the output again: when they
// come, at what pitch, and which source time the stretcher says they came from.

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "voice/time_stretcher.h"
#include "beep_measure.h"

using namespace beepmeasure;

namespace {

// Feeds the source in 20 ms chunks (as the voice player does) and reads everything given.
QByteArray Feed(TTimeStretcher &AStretcher, const QByteArray &ASource, const TFormat &AFormat,
                bool ADrain = true) {
  const qsizetype chunk = qsizetype(AFormat.Rate / 50 * AFormat.FrameBytes());
  QByteArray out;
  std::vector<char> buffer(65536);
  auto take = [&] {
    size_t n;
    while ((n = AStretcher.Read(buffer.data(), buffer.size())) > 0) out.append(buffer.data(), qsizetype(n));
  };
  for (qsizetype at = 0; at < ASource.size(); at += chunk) {
    AStretcher.Write(ASource.constData() + at, size_t(std::min(chunk, ASource.size() - at)));
    take();
  }
  if (ADrain) AStretcher.Drain();
  take();
  return out;
}

struct TBeepCase {
  double Speed;
  TFormat Format;
};

void PrintTo(const TBeepCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Speed << "x, " << ACase.Format.Rate << " Hz, " << ACase.Format.Bits << " bit, "
        << ACase.Format.Channels << " channels";
}

class BeepsAtSpeed : public ::testing::TestWithParam<TBeepCase> {};

// The heard result at each speed: the beeps come every 1/speed seconds, keep their pitch, and
// the stretcher maps each beep back to the second it was recorded at.
TEST_P(BeepsAtSpeed, KeepTheirRhythmPitchAndSourceTime) {
  const TBeepCase c = GetParam();
  const TFormat &fmt = c.Format;
  constexpr int kSeconds = 8;  // 16 s of output at 0.5x: every anchor is still kept
  TTimeStretcher stretcher;
  ASSERT_TRUE(stretcher.SetFormat(fmt.Rate, fmt.Bits, fmt.Channels));
  stretcher.SetSpeed(c.Speed);
  const QByteArray out = Feed(stretcher, BeepVoice(fmt, kSeconds), fmt);

  // Drained at the end, the source Sonic still held (up to two periods of 65 Hz) comes at 1x.
  EXPECT_NEAR(double(Frames(out, fmt)) / fmt.Rate, kSeconds / c.Speed, 2.0 / 65)
      << "output length";
  const std::vector<size_t> onsets = BeepOnsets(out, fmt);
  ASSERT_EQ(onsets.size(), size_t(kSeconds)) << "every beep heard once, none doubled";
  const double expectedInterval = 1.0 / c.Speed;
  for (size_t i = 0; i < onsets.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "beep " << i);
    if (i > 0) {
      const double interval = double(onsets[i] - onsets[i - 1]) / fmt.Rate;
      EXPECT_NEAR(interval, expectedInterval, 0.02 * expectedInterval);
    }
    const double hz = i % 10 == 0 ? 1500 : 1000;
    const size_t margin = fmt.Rate * 2 / 1000;
    const size_t length = size_t(kBeepMs / 1000 * fmt.Rate / c.Speed);
    EXPECT_NEAR(PeakFrequency(out, fmt, onsets[i] + margin, onsets[i] + length - margin), hz,
                0.02 * hz);
    // The onset is found a fraction of a millisecond into the fade-in.
    const double sourceMs = double(stretcher.SourcePosAt(int64_t(onsets[i]))) * 1000 / fmt.Rate;
    EXPECT_NEAR(sourceMs, 1000.0 * double(i), 5.0);
  }
}

std::vector<TBeepCase> BeepCases() {
  std::vector<TBeepCase> cases;
  for (double speed : TTimeStretcher::kSpeeds) cases.push_back({speed, TFormat{}});
  // Other formats a voice file may have, at the speeds the issue names.
  for (double speed : {0.5, 2.0}) {
    cases.push_back({speed, TFormat{44100, 16, 2}});
    cases.push_back({speed, TFormat{16000, 8, 1}});
    cases.push_back({speed, TFormat{22050, 32, 3}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TimeStretcher, BeepsAtSpeed, ::testing::ValuesIn(BeepCases()),
                         [](const ::testing::TestParamInfo<TBeepCase> &AInfo) {
                           const TBeepCase &c = AInfo.param;
                           return "x" + std::to_string(int(std::lround(c.Speed * 100))) + "_" +
                                  std::to_string(c.Format.Rate) + "Hz_" +
                                  std::to_string(c.Format.Bits) + "bit_" +
                                  std::to_string(c.Format.Channels) + "ch";
                         });

// At 1x the stretcher must not be heard at all: the same bytes, at once, whatever the chunking
// (partial frames included), with output frame n mapping to source frame n.
TEST(TimeStretcher, PassesOneXThroughUnchangedWithoutDelay) {
  for (const TFormat fmt : {TFormat{8000, 16, 1}, TFormat{11025, 8, 1}, TFormat{48000, 32, 2}}) {
    SCOPED_TRACE(testing::Message() << fmt.Rate << " Hz " << fmt.Bits << " bit");
    QByteArray source = BeepVoice(fmt, 2);
    for (qsizetype i = 0; i < source.size(); ++i) source[i] = char(source[i] ^ char(i * 37));
    TTimeStretcher stretcher;
    ASSERT_TRUE(stretcher.SetFormat(fmt.Rate, fmt.Bits, fmt.Channels));
    QByteArray out;
    std::vector<char> buffer(4096);
    size_t step = 1;
    for (qsizetype at = 0; at < source.size(); at += qsizetype(step), step = step * 3 % 997 + 1) {
      const size_t n = std::min<size_t>(step, size_t(source.size() - at));
      stretcher.Write(source.constData() + at, n);
      // Everything whole that was written is ready at once.
      ASSERT_EQ(qsizetype(stretcher.Available()) + out.size(),
                (at + qsizetype(n)) / fmt.FrameBytes() * fmt.FrameBytes());
      size_t got;
      while ((got = stretcher.Read(buffer.data(), buffer.size())) > 0) out.append(buffer.data(), qsizetype(got));
    }
    EXPECT_TRUE(out == source);
    for (int64_t f : {int64_t(0), int64_t(1), int64_t(fmt.Rate) + 7, int64_t(Frames(out, fmt)) - 1})
      EXPECT_EQ(stretcher.SourcePosAt(f), f);
  }
}

// Speed changes while the voice plays: each applies at once to what is written after it, and
// the sound runs on without a gap or a click.
TEST(TimeStretcher, ChangesSpeedMidStreamWithoutGapOrClick) {
  const TFormat fmt;
  TTimeStretcher stretcher;
  ASSERT_TRUE(stretcher.SetFormat(fmt.Rate, fmt.Bits, fmt.Channels));
  QByteArray out;
  int64_t sourceAt = 0;
  for (double speed : {1.0, 2.0, 0.5, 3.0, 1.25, 1.0, 0.75, 2.5}) {
    SCOPED_TRACE(testing::Message() << "to " << speed << "x");
    stretcher.SetSpeed(speed);
    const int64_t outAt = stretcher.OutputPos() + int64_t(stretcher.Available() / fmt.FrameBytes());
    // Every piece of the hum starts where the last ended (its phases continue) and lasts 1.5 s
    // and more once stretched.
    const double seconds = 1.5 * speed + 0.5;
    const QByteArray piece = HumVoice(fmt, double(sourceAt) / fmt.Rate + seconds)
                                 .mid(qsizetype(sourceAt * fmt.FrameBytes()));
    out += Feed(stretcher, piece, fmt, false);
    sourceAt += int64_t(Frames(piece, fmt));
    // 200 ms after the change the source advances at the new speed (2 % over the next second).
    const int64_t from = outAt + fmt.Rate / 5;
    const int64_t to = from + fmt.Rate;
    ASSERT_LT(to, stretcher.OutputPos());
    EXPECT_NEAR(double(stretcher.SourcePosAt(to) - stretcher.SourcePosAt(from)) / fmt.Rate, speed,
                0.02 * speed);
  }
  stretcher.Drain();
  std::vector<char> buffer(65536);
  size_t n;
  while ((n = stretcher.Read(buffer.data(), buffer.size())) > 0) out.append(buffer.data(), qsizetype(n));
  EXPECT_EQ(stretcher.SourcePosAt(int64_t(Frames(out, fmt))), sourceAt) << "all source heard";

  const TJoinCheck check = CheckJoins(out, fmt, SteadyHum(fmt));
  EXPECT_GT(check.MinLevel, 0.8) << "a gap";
  EXPECT_LT(check.MaxStepRatio, 1.3) << "a click";
}

// A seek drops what is held and starts at the new source frame; output already read keeps its
// mapping. At 1x the first frames after the seek are exactly the source's.
TEST(TimeStretcher, FlushStartsAtTheNewSourcePosition) {
  const TFormat fmt;
  const QByteArray voice = BeepVoice(fmt, 6);
  for (double speed : {1.0, 2.0, 0.5}) {
    SCOPED_TRACE(testing::Message() << speed << "x");
    TTimeStretcher stretcher;
    ASSERT_TRUE(stretcher.SetFormat(fmt.Rate, fmt.Bits, fmt.Channels));
    stretcher.SetSpeed(speed);
    const QByteArray before = Feed(stretcher, voice.left(qsizetype(2 * fmt.Rate * fmt.FrameBytes())), fmt, false);
    const int64_t readBefore = stretcher.OutputPos();
    const int64_t midSource = stretcher.SourcePosAt(readBefore / 2);
    stretcher.Write(voice.constData(), 4000);  // held or unread: dropped by the seek
    const int64_t target = 4 * fmt.Rate;
    stretcher.Flush(target);
    EXPECT_EQ(stretcher.Available(), 0u);
    EXPECT_EQ(stretcher.OutputPos(), readBefore);
    EXPECT_EQ(stretcher.SourceWritePos(), target);
    EXPECT_EQ(stretcher.SourcePosAt(readBefore / 2), midSource);

    const QByteArray after = Feed(stretcher, voice.mid(qsizetype(target * fmt.FrameBytes())), fmt);
    EXPECT_EQ(stretcher.SourcePosAt(readBefore), target);
    if (speed == 1.0) {
      EXPECT_TRUE(after == voice.mid(qsizetype(target * fmt.FrameBytes())));
    }
    const std::vector<size_t> onsets = BeepOnsets(after, fmt);
    ASSERT_EQ(onsets.size(), 2u);
    for (size_t i = 0; i < onsets.size(); ++i)
      EXPECT_NEAR(double(stretcher.SourcePosAt(readBefore + int64_t(onsets[i]))) / fmt.Rate,
                  4.0 + double(i), 0.005);
  }
}

// The end of the source: Sonic keeps up to two pitch periods to itself until it is drained, so
// a beep in the last few milliseconds is heard only after Drain, and writing more afterwards
// carries on where the drained sound ended.
TEST(TimeStretcher, DrainGivesOutTheTailAndWritingMayContinue) {
  const TFormat fmt;
  // 1 s of silence ending in the first 20 ms of a beep, then the rest of the second.
  const QByteArray voice = BeepVoice(fmt, 2);
  const size_t cut = fmt.Rate + 160;
  const QByteArray head = QByteArray(qsizetype(fmt.Rate * fmt.FrameBytes()), '\0') +
                          voice.mid(qsizetype(fmt.Rate * fmt.FrameBytes()), 160 * 2);
  TTimeStretcher stretcher;
  ASSERT_TRUE(stretcher.SetFormat(fmt.Rate, fmt.Bits, fmt.Channels));
  stretcher.SetSpeed(2.0);
  QByteArray out = Feed(stretcher, head, fmt, false);
  EXPECT_LT(Frames(out, fmt), cut / 2 - 20) << "the end of the beep is still held";
  EXPECT_GT(stretcher.SonicHold(), 0);
  stretcher.Drain();
  out += Feed(stretcher, QByteArray(), fmt, false);
  EXPECT_EQ(stretcher.SourcePosAt(int64_t(Frames(out, fmt))), int64_t(cut));
  ASSERT_EQ(BeepOnsets(out, fmt).size(), 1u) << "the beep at the end is heard";

  // More source arrives (a download caught up): the sound continues with the beep's rest.
  out += Feed(stretcher, voice.mid(qsizetype(cut * fmt.FrameBytes())), fmt);
  EXPECT_EQ(BeepOnsets(out, fmt).size(), 1u) << "no second onset: the beep continues";
  EXPECT_EQ(stretcher.SourcePosAt(int64_t(Frames(out, fmt))), int64_t(2 * fmt.Rate));
  // Half the source's length, and what the two drains handed out unstretched.
  EXPECT_GE(Frames(out, fmt), size_t(fmt.Rate) - 2);
  EXPECT_LE(Frames(out, fmt), size_t(fmt.Rate) + size_t(stretcher.SonicHold()));
}

// A speed change heard at once: the consumer drops the output it queued, rewinds the stretcher
// to the first dropped frame and feeds again from the source frame it is given. The old sound
// plays on to the next point where it is an exact copy of the source (within one stretching
// step), and the new sound joins it there without a gap or a click.
TEST(TimeStretcher, RewindContinuesFromTheDroppedOutputWithoutGapOrClick) {
  const TFormat fmt;
  TTimeStretcher stretcher;
  ASSERT_TRUE(stretcher.SetFormat(fmt.Rate, fmt.Bits, fmt.Channels));
  const QByteArray hum = HumVoice(fmt, 8.0);
  const qsizetype frameBytes = fmt.FrameBytes();
  QByteArray queued = Feed(stretcher, hum.left(qsizetype(fmt.Rate) * frameBytes), fmt, false);
  // 1 s read; only the first 0.6 s were heard when the speed changes. Each later change is heard
  // 0.3 s into the sound of the one before, at an odd frame: within a stretching step, where the
  // sound is a blend of two pitch periods.
  int64_t heard = int64_t(fmt.Rate) * 6 / 10;
  for (double speed : {2.0, 0.5, 3.0, 1.0, 1.5}) {
    SCOPED_TRACE(testing::Message() << "to " << speed << "x");
    const int64_t heardSource = stretcher.SourcePosAt(heard);
    const QByteArray dropped = queued.mid(qsizetype(heard) * frameBytes);
    stretcher.SetSpeed(speed);
    const int64_t source = stretcher.Rewind(heard);
    EXPECT_EQ(stretcher.OutputPos(), heard);
    EXPECT_EQ(stretcher.SourcePosAt(heard), heardSource);
    // No further than one step: two of the longest pitch periods (65 Hz).
    EXPECT_GE(source, heardSource);
    EXPECT_LE(source, heardSource + 2 * int64_t(fmt.Rate) / 65);
    const qsizetype replayed = qsizetype(stretcher.Available());
    EXPECT_TRUE(QByteArray(queued.constData() + heard * frameBytes, replayed) == dropped.left(replayed))
        << "the old sound plays on up to the join";
    queued.truncate(qsizetype(heard) * frameBytes);
    queued += Feed(stretcher, hum.mid(qsizetype(source) * frameBytes, qsizetype(fmt.Rate) * frameBytes),
                   fmt, false);
    const int64_t join = heard + replayed / frameBytes;
    EXPECT_EQ(stretcher.SourcePosAt(join), source);
    EXPECT_NEAR(double(stretcher.SourcePosAt(join + int64_t(fmt.Rate) / 5) - source) / (fmt.Rate / 5.0),
                speed, 0.05 * speed);
    // 50 ms either side of the join.
    const TJoinCheck check =
        CheckJoins(queued.mid(qsizetype(join - 400) * frameBytes, 800 * frameBytes), fmt, SteadyHum(fmt));
    EXPECT_GT(check.MinLevel, 0.8) << "a gap at the join";
    EXPECT_LT(check.MaxStepRatio, 1.3) << "a click at the join";
    heard += int64_t(fmt.Rate) * 3 / 10 + 37;
  }
}

// Any order of calls, as a feeding pass, seeks, speed changes and rewinds may make them: whole
// frames only, and after a drain every source frame written is accounted for by the output.
TEST(TimeStretcher, KeepsItsAccountsUnderAnyOrderOfCalls) {
  const TFormat fmt{16000, 16, 2};
  const QByteArray voice = HumVoice(fmt, 3.0);
  uint32_t seed = 12345;
  auto random = [&seed](uint32_t AMax) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % AMax;
  };
  TTimeStretcher stretcher;
  ASSERT_TRUE(stretcher.SetFormat(fmt.Rate, fmt.Bits, fmt.Channels));
  std::vector<char> buffer(20000);
  int64_t at = 0;  // source byte the next write takes
  for (int step = 0; step < 3000; ++step) {
    switch (random(10)) {
      case 0:
        stretcher.SetSpeed(TTimeStretcher::kSpeeds[random(uint32_t(TTimeStretcher::kSpeeds.size()))]);
        break;
      case 1:
        stretcher.Flush(random(uint32_t(Frames(voice, fmt))));
        at = stretcher.SourceWritePos() * fmt.FrameBytes();
        break;
      case 2:
        at = stretcher.Rewind(stretcher.OutputPos() - random(4000)) * fmt.FrameBytes();
        break;
      case 3:
        stretcher.Drain();
        EXPECT_EQ(stretcher.SourcePosAt(stretcher.OutputPos() +
                                        int64_t(stretcher.Available() / fmt.FrameBytes())),
                  stretcher.SourceWritePos());
        break;
      case 4:
      case 5:
        EXPECT_EQ(stretcher.Read(buffer.data(), random(uint32_t(buffer.size()))) % fmt.FrameBytes(), 0u);
        break;
      default: {
        if (at >= voice.size()) at = 0;
        const size_t n = std::min<size_t>(random(3000), size_t(voice.size() - at));
        stretcher.Write(voice.constData() + at, n);
        at += qsizetype(n);
        break;
      }
    }
    ASSERT_EQ(stretcher.Available() % fmt.FrameBytes(), 0u);
    ASSERT_LE(stretcher.SourcePosAt(stretcher.OutputPos()), stretcher.SourceWritePos());
  }
}

TEST(TimeStretcher, RefusesUnusableFormatsAndPlaysTooLowRatesAtOneX) {
  TTimeStretcher stretcher;
  for (const TFormat fmt : {TFormat{8000, 24, 1}, TFormat{8000, 16, 0}, TFormat{8000, 16, 9},
                            TFormat{0, 16, 1}}) {
    EXPECT_FALSE(stretcher.SetFormat(fmt.Rate, fmt.Bits, fmt.Channels));
    stretcher.Write("abcd", 4);
    EXPECT_EQ(stretcher.Available(), 0u);
  }
  const TFormat low{500, 16, 1};
  ASSERT_TRUE(stretcher.SetFormat(low.Rate, low.Bits, low.Channels));
  EXPECT_FALSE(stretcher.CanStretch());
  stretcher.SetSpeed(2.0);
  const QByteArray source = HumVoice(low, 1.0);
  EXPECT_TRUE(Feed(stretcher, source, low) == source);
  // Speeds outside the range are clamped; NaN is 1x.
  stretcher.SetSpeed(10);
  EXPECT_EQ(stretcher.Speed(), TTimeStretcher::kMaxSpeed);
  stretcher.SetSpeed(0.1);
  EXPECT_EQ(stretcher.Speed(), TTimeStretcher::kMinSpeed);
  stretcher.SetSpeed(std::nan(""));
  EXPECT_EQ(stretcher.Speed(), 1.0);
}

}  // namespace
