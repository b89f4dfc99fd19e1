#include "voice/wave_out_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "voice_test_support.h"

using namespace voicetest;

namespace {

void SetFormat(TWaveOutDevice &ADev, unsigned ARate, unsigned ABits, unsigned AChannels) {
  ADev.pcm_samplesPerSec = ARate;
  ADev.pcm_bitsPerSample = ABits;
  ADev.pcm_numChannels = AChannels;
}

// Writes AData in chunks, lets it play out and returns what the sound card received.
QByteArray PlayThrough(TWaveOutDevice &ADev, DiskCapture &ACard, const QByteArray &AData) {
  EXPECT_TRUE(ADev.open());
  const unsigned chunk = ADev.chunkSize();
  for (qsizetype at = 0; at < AData.size(); at += chunk)
    EXPECT_TRUE(ADev.write(AData.constData() + at,
                           unsigned(std::min<qsizetype>(chunk, AData.size() - at))));
  EXPECT_TRUE(WaitUntil([&] { return ADev.inProgress() == 0; }));
  ADev.close(0);
  return ACard.bytes();
}

}  // namespace

TEST(WaveOutDevice, ChunkSizeIsOneFiftiethSecondInWholeFrames) {
  struct Case {
    unsigned rate, bits, channels, bytes;
  } cases[] = {
      {8000, 16, 1, 320},   {44100, 16, 2, 3528}, {11025, 8, 1, 221}, {22050, 16, 1, 882},
      {48000, 32, 2, 7680}, {16000, 8, 2, 640},   {0, 16, 1, 0},      {8000, 0, 1, 0},
      {8000, 24, 1, 0},     {8000, 16, 0, 0},     {8000, 16, 9, 0},
  };
  TWaveOutDevice dev;
  for (const auto &c : cases) {
    SetFormat(dev, c.rate, c.bits, c.channels);
    EXPECT_EQ(dev.chunkSize(), c.bytes) << c.rate << "/" << c.bits << "/" << c.channels;
  }
}

TEST(WaveOutDevice, UnusableFormatOrMissingDeviceLeavesItInactive) {
  TWaveOutDevice dev;
  EXPECT_FALSE(dev.active());
  SetFormat(dev, 0, 16, 1);
  {
    DiskCapture card;
    EXPECT_FALSE(dev.open());
    EXPECT_FALSE(dev.active());
  }
  SetFormat(dev, 8000, 16, 1);
  UseNoAudioDriver();
  EXPECT_FALSE(dev.open());
  EXPECT_FALSE(dev.active());
  const char b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(dev.write(b, 4));
  dev.close(0);  // harmless when closed
}

// The gain multiplies every sample; what a boost would lift beyond full scale is held under
// the limiter's ceiling instead of being clipped.
TEST(WaveOutDevice, GainScalesAndLimitsSamples) {
  const int16_t ceiling = int16_t(std::lround(TWaveOutDevice::kLimitCeiling * 32768));
  struct Case {
    int gain;
    int16_t in, out;
  } cases[] = {{100, 1234, 1234},    {100, -32768, -32768},  {600, 1000, 6000},
               {600, -1000, -6000},  {600, 6000, ceiling},   {600, -6000, int16_t(-ceiling)},
               {50, 1001, 500},      {50, -1001, -500},      {0, 32767, 0},
               {1000, 2000, 20000},  {1000, 3277, ceiling},  {1000, -32768, int16_t(-ceiling)}};
  DiskCapture card;
  TWaveOutDevice dev;
  SetFormat(dev, 8000, 16, 1);
  for (const auto &c : cases) {
    // Each gain gets a whole chunk so a gain change never falls inside a callback's buffer.
    dev.setVolume100(c.gain);
    const std::vector<int16_t> in(160, c.in);
    ASSERT_TRUE(dev.open());
    ASSERT_TRUE(dev.write(FromSamples(in).constData(), 320));
    ASSERT_TRUE(WaitUntil([&] { return dev.inProgress() == 0; }));
    dev.close(0);
    const auto got = ToSamples(StripSilence(card.bytes(), 2));
    if (c.out == 0) {
      EXPECT_TRUE(got.empty()) << "gain " << c.gain;
    } else {
      EXPECT_EQ(got, std::vector<int16_t>(160, c.out)) << "gain " << c.gain << " in " << c.in;
    }
  }
}

// The player's default volume (60: gain 600) on tones: a full-scale one comes out loud with
// no sample at full scale and its shape kept (one gain for the whole tone once the first peak
// set it, not a flattened top); a quiet one keeps the whole boost.
TEST(WaveOutDevice, DefaultBoostLimitsLoudTonesAndKeepsQuietOnes) {
  const auto tone = [](double AAmplitude) {
    // Half a second: the device's queue (32 chunks of 20 ms) takes it in one go.
    std::vector<int16_t> samples(4000);
    for (size_t i = 0; i < samples.size(); ++i)
      // Phase-shifted so that no sample is 0, which the capture could not tell from silence.
      samples[i] =
          int16_t(std::lround(AAmplitude * std::sin(2 * M_PI * 440 * double(i) / 8000 + 0.3)));
    return samples;
  };
  const auto rms = [](const std::vector<int16_t> &ASamples, size_t AFrom) {
    double sum = 0;
    for (size_t i = AFrom; i < ASamples.size(); ++i) sum += double(ASamples[i]) * ASamples[i];
    return std::sqrt(sum / double(ASamples.size() - AFrom));
  };
  for (const double amplitude : {32767.0, 800.0}) {
    SCOPED_TRACE(amplitude);
    DiskCapture card;
    TWaveOutDevice dev;
    SetFormat(dev, 8000, 16, 1);
    dev.setVolume100(600);
    const std::vector<int16_t> in = tone(amplitude);
    const auto out = ToSamples(StripSilence(PlayThrough(dev, card, FromSamples(in)), 2));
    ASSERT_EQ(out.size(), in.size());
    int clipped = 0, peak = 0;
    for (int16_t s : out) {
      clipped += s >= 32767 || s <= -32767;
      peak = std::max(peak, std::abs(int(s)));
    }
    EXPECT_EQ(clipped, 0);
    const double gainDb = 20 * std::log10(rms(out, 80) / rms(in, 80));
    if (amplitude < 1000) {
      EXPECT_NEAR(gainDb, 20 * std::log10(6.0), 1.0);
    } else {
      EXPECT_GT(peak, 0.95 * TWaveOutDevice::kLimitCeiling * 32768);
      // After the first peak, output / input is one gain throughout (within 2 %).
      size_t top = in.size() - 100;
      for (size_t i = top; i < in.size(); ++i)
        if (std::abs(in[i]) > std::abs(in[top])) top = i;
      const double ratio = double(out[top]) / in[top];
      for (size_t i = 80; i < in.size(); ++i) {
        if (std::abs(in[i]) < 8000) continue;
        EXPECT_NEAR(double(out[i]) / in[i], ratio, 0.02 * ratio) << "sample " << i;
      }
    }
  }
}

TEST(WaveOutDevice, EightBitGainCentresOn128AndLimits) {
  DiskCapture card;
  TWaveOutDevice dev;
  SetFormat(dev, 8000, 8, 1);
  dev.setVolume100(300);
  // 128 is silence; 120 -> 104, 140 -> 164; 10 (-118 x 3) and 250 (+122 x 3) are held under
  // the ceiling, 91 steps from silence either way.
  QByteArray in;
  for (uint8_t v : {120, 140, 10, 250}) in.append(QByteArray(40, char(v)));
  const QByteArray got = StripSilence(PlayThrough(dev, card, in), 1, 0x80);
  QByteArray want;
  for (uint8_t v : {104, 164, 37, 219}) want.append(QByteArray(40, char(v)));
  EXPECT_EQ(got, want);
}

TEST(WaveOutDevice, ChannelGainsApplyPerChannel) {
  DiskCapture card;
  TWaveOutDevice dev;
  SetFormat(dev, 8000, 16, 2);
  dev.setVolume100(200, 0);
  dev.setVolume100(50, 1);
  std::vector<int16_t> in;
  for (int i = 0; i < 320; ++i) in.push_back(int16_t(i % 2 ? 1000 : -1000));
  const auto got = ToSamples(StripSilence(PlayThrough(dev, card, FromSamples(in)), 4));
  std::vector<int16_t> want;
  for (int i = 0; i < 320; ++i) want.push_back(int16_t(i % 2 ? 500 : -2000));
  EXPECT_EQ(got, want);
}

// Writes of any length, including ones that cut a sample frame in two, reach the sound card as
// one unbroken, correctly aligned stream.
TEST(WaveOutDevice, OddWriteLengthsKeepSamplesAligned) {
  DiskCapture card;
  TWaveOutDevice dev;
  SetFormat(dev, 8000, 16, 2);
  const QByteArray data = FromSamples(CountingSamples(2400));
  ASSERT_TRUE(dev.open());
  qsizetype at = 0;
  for (unsigned n : {1u, 2u, 3u, 1281u, 5u, 640u, 639u, 1u, 0u, 7u}) {
    ASSERT_TRUE(dev.write(data.constData() + at, n));
    at += n;
  }
  while (at < data.size()) {
    const unsigned n = unsigned(std::min<qsizetype>(641, data.size() - at));
    ASSERT_TRUE(WaitUntil([&] { return dev.inProgress() + 2 <= dev.overNum(); }));
    ASSERT_TRUE(dev.write(data.constData() + at, n));
    at += n;
  }
  ASSERT_TRUE(WaitUntil([&] { return dev.inProgress() == 0; }));
  EXPECT_EQ(dev.playedBytes(), uint64_t(data.size()));
  dev.close(0);
  EXPECT_EQ(StripSilence(card.bytes(), 4), data);
}

// The queue holds at most overNum chunks; each chunk that finished playing raises onFeedDone
// once, on the device's own thread (neither the caller's nor SDL's audio thread).
TEST(WaveOutDevice, QueueBoundAndFeedDonePerChunkOnItsOwnThread) {
  DiskCapture card;
  TWaveOutDevice dev;
  dev.setOverNum(4);
  SetFormat(dev, 8000, 16, 1);
  std::atomic<int> feedDone{0};
  std::mutex m;
  std::set<std::thread::id> threads;
  dev.onFeedDone = [&](TWaveOutDevice *ASender) {
    EXPECT_EQ(ASender, &dev);
    std::lock_guard<std::mutex> g(m);
    threads.insert(std::this_thread::get_id());
    feedDone.fetch_add(1);
  };
  ASSERT_TRUE(dev.open());
  ASSERT_TRUE(dev.active());
  EXPECT_TRUE(dev.open());  // already open, same format: carries on
  const QByteArray chunk = FromSamples(CountingSamples(160));
  // Six chunks in one write do not fit a queue of four: refused whole.
  EXPECT_FALSE(dev.write(QByteArray(chunk.repeated(6)).constData(), 6 * 320));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(dev.write(chunk.constData(), 320));
  EXPECT_LE(dev.inProgress(), 4u);
  ASSERT_TRUE(WaitUntil([&] { return feedDone.load() == 4; }))
      << feedDone.load() << " in progress " << dev.inProgress();
  EXPECT_EQ(dev.inProgress(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(feedDone.load(), 4);  // silence raises nothing
  dev.requestFeed();
  ASSERT_TRUE(WaitUntil([&] { return feedDone.load() == 5; }));
  dev.close(0);
  EXPECT_FALSE(dev.active());
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// Closing drops the queue without waiting; reopening with another format starts clean.
TEST(WaveOutDevice, CloseDropsQueueAndFormatChangeReopens) {
  DiskCapture card;
  TWaveOutDevice dev;
  SetFormat(dev, 8000, 16, 1);
  std::atomic<int> feedDone{0};
  dev.onFeedDone = [&](TWaveOutDevice *) { feedDone.fetch_add(1); };
  ASSERT_TRUE(dev.open());
  const QByteArray chunk = FromSamples(CountingSamples(160));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(dev.write(chunk.constData(), 320));
  dev.close(0);
  EXPECT_EQ(dev.inProgress(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // events already under way
  const int afterClose = feedDone.load();
  EXPECT_LT(afterClose, 20);
  SetFormat(dev, 16000, 16, 1);
  ASSERT_TRUE(dev.open());
  EXPECT_EQ(dev.chunkSize(), 640u);
  EXPECT_EQ(dev.playedBytes(), 0u);
  SetFormat(dev, 16000, 8, 1);
  ASSERT_TRUE(dev.open());
  EXPECT_EQ(dev.chunkSize(), 320u);
  dev.close(200);
  EXPECT_EQ(feedDone.load(), afterClose);
}
