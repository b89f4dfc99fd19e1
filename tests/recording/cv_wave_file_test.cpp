#include "recording/cv_wave_file.h"

#include <gtest/gtest.h>

#include "recording/stream_files.h"
#include "recwriter/recording_writer.h"
#include "support/test_support.h"

using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

TWaveLayout Layout(quint32 ARate, quint16 ABits, quint16 AChannels) {
  TWaveLayout s;
  s.samplesPerSec = ARate;
  s.bitsPerSample = ABits;
  s.channels = AChannels;
  return s;
}

std::unique_ptr<TCVWaveFile> OpenWave(const TempFolder &ADir, const QByteArray &ABytes) {
  const QString name = ADir.file("v.voice");
  EXPECT_TRUE(WriteAll(name, ABytes));
  return std::make_unique<TCVWaveFile>(name, fmOpenRead | fmShareDenyNone);
}

}  // namespace

TEST(CVWaveFile, CanonicalHeaderGivesFormatAndTimes) {
  TempFolder dir;
  auto w = OpenWave(dir, MakeWave(Layout(8000, 16, 1), QByteArray(32000, '\x11')));
  EXPECT_TRUE(w->IsWave());
  EXPECT_FALSE(w->IsBroken());
  EXPECT_EQ(w->FormatInfo(), "PCM: 8000 Hz; 16 Bit; Mono");
  EXPECT_EQ(w->BytePerSec(), 16000.0);
  EXPECT_EQ(w->FilePosToPlayTime(16044), 1000u);
  EXPECT_EQ(w->PlayTimeToFilePos(1000), 16044);
  EXPECT_EQ(w->PlayTimeToFilePos(1), 60);  // every millisecond is one 16-byte step
  EXPECT_EQ(int(w->FilePosToPlayTime(0)), -2);
  EXPECT_EQ(int(w->FilePosToPlayTime(16043)), 999);  // truncated, not rounded
  EXPECT_EQ(w->PlayLenth(), 2000u);
  // Every millisecond lands on its sample, both ways (a floating-point product would put
  // 1001 ms on byte 16059, between two samples).
  for (quint32 ms = 0; ms < 200000; ++ms) {
    ASSERT_EQ(w->PlayTimeToFilePos(ms), 44 + 16 * qint64(ms)) << ms;
    ASSERT_EQ(w->FilePosToPlayTime(44 + 16 * qint64(ms)), ms) << ms;
    ASSERT_EQ(w->FilePosToPlayTime(44 + 16 * qint64(ms) + 15), ms) << ms;
  }
  EXPECT_EQ(w->Position(), 44);  // the header leaves the stream at the first sample
  EXPECT_EQ(w->PlayTime(), 0u);
}

// Header variants: what is accepted, what is broken, and what has no format at all.
TEST(CVWaveFile, HeaderVariants) {
  struct Case {
    const char *name;
    TWaveLayout layout;
    int pcmBytes;
    bool isWave, isBroken;
    const char *info;
    quint32 playLenth;
  };
  auto with = [](TWaveLayout s, auto AChange) {
    AChange(s);
    return s;
  };
  const TWaveLayout base = Layout(8000, 16, 1);
  const Case cases[] = {
      {"empty data", base, 0, true, false, "PCM: 8000 Hz; 16 Bit; Mono", 0},
      {"lower-case ids, any form type",
       with(base,
            [](TWaveLayout &s) {
              s.riffId = "riff", s.fmtId = "fmt ", s.dataId = "data", s.waveId = "xYz!";
            }),
       1600, true, false, "PCM: 8000 Hz; 16 Bit; Mono", 100},
      {"never finalised: sizes 0", with(base, [](TWaveLayout &s) { s.riffSize = 0, s.dataSize = 0; }),
       3200, true, true, "PCM: 8000 Hz; 16 Bit; Mono", 200},
      {"data size wrong", with(base, [](TWaveLayout &s) { s.dataSize = 5; }), 320, true, true,
       "PCM: 8000 Hz; 16 Bit; Mono", 20},
      {"stereo 44100", Layout(44100, 16, 2), 17640, true, false, "PCM: 44100 Hz; 16 Bit; Stereo",
       100},
      {"three channels", Layout(8000, 8, 3), 2400, true, false, "PCM: 8000 Hz; 8 Bit; Channel(3)",
       100},
      // 18-byte format chunk: the data chunk is found 2 bytes later, times still count from 44.
      {"format chunk of 18", with(base, [](TWaveLayout &s) { s.fmtSize = 18; }), 1600 - 2, true,
       false, "PCM: 8000 Hz; 16 Bit; Mono", 100},
      {"zero channels", Layout(8000, 16, 0), 1600, true, false, "PCM: 8000 Hz; 16 Bit; Channel(0)",
       0},
      {"zero rate", Layout(0, 16, 1), 1600, true, false, "PCM: 0 Hz; 16 Bit; Mono", 0},
      {"zero bits", Layout(8000, 0, 1), 1600, true, false, "PCM: 8000 Hz; 0 Bit; Mono", 0},
      {"RIFX", with(base, [](TWaveLayout &s) { s.riffId = "RIFX"; }), 1600, false, false, "", 0},
      {"no fmt id", with(base, [](TWaveLayout &s) { s.fmtId = "fmt_"; }), 1600, false, false, "", 0},
      {"chunk before data",
       with(base,
            [](TWaveLayout &s) {
              s.extraChunks = {{"LIST", QByteArray(8, 'x')}};
            }),
       1600, false, false, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    auto w = OpenWave(dir, MakeWave(c.layout, QByteArray(c.pcmBytes, '\x22')));
    EXPECT_EQ(w->IsWave(), c.isWave);
    EXPECT_EQ(w->IsBroken(), c.isBroken);
    EXPECT_EQ(w->FormatInfo(), c.info);
    EXPECT_EQ(w->PlayLenth(), c.playLenth);
    if (!c.isWave) {
      EXPECT_EQ(w->PlayTimeToFilePos(1000), 0);
    }
  }
}

TEST(CVWaveFile, BrokenSizesAreThoseOfTheMomentOfOpening) {
  TempFolder dir;
  TWaveLayout s = Layout(8000, 16, 1);
  s.fmtSize = 18;
  auto w = OpenWave(dir, MakeWave(s, QByteArray(100, '\x01')));
  EXPECT_FALSE(w->IsBroken());
  EXPECT_EQ(w->OrgRiffSize(), quint32(46 + 100 - 8));
  EXPECT_EQ(w->OrgDataSize(), 100u);
  ASSERT_TRUE(testsupport::AppendAll(dir.file("v.voice"), QByteArray(16000, '\x01')));
  EXPECT_FALSE(w->IsBroken());
  EXPECT_EQ(w->PlayLenth(), quint32((46 + 100 + 16000 - 44) / 16));  // follows the real size
}

TEST(CVWaveFile, ShortOrTruncatedFilesHaveNoFormat) {
  const QByteArray full = MakeWave(Layout(8000, 16, 1), QByteArray(320, '\x01'));
  for (int size : {0, 1, 12, 36, 43}) {
    SCOPED_TRACE(size);
    TempFolder dir;
    auto w = OpenWave(dir, full.left(size));
    EXPECT_FALSE(w->IsWave());
    EXPECT_EQ(w->FormatInfo(), "");
    EXPECT_EQ(w->Channels(), 0);
    EXPECT_EQ(w->SamplePerSec(), 0u);
    EXPECT_EQ(w->PlayLenth(), 0u);
    EXPECT_EQ(w->FilePosToPlayTime(16044), 0u);
  }
}

// A format chunk size that puts the data chunk's id and size beyond the end of the file fails
// the open ("InvalidSize"), and a voice TStreamFiles reports that as a failed open.
TEST(CVWaveFile, DataChunkBeyondTheEndFailsTheOpen) {
  for (quint32 fmtSize : {21u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(fmtSize);
    TempFolder dir;
    TWaveLayout s = Layout(8000, 16, 1);
    QByteArray bytes = MakeWave(s, QByteArray(4, '\0')).left(48);
    bytes[16] = char(fmtSize & 0xFF);
    bytes[17] = char((fmtSize >> 8) & 0xFF);
    bytes[18] = char((fmtSize >> 16) & 0xFF);
    bytes[19] = char((fmtSize >> 24) & 0xFF);
    const QString name = dir.file("v.voice");
    ASSERT_TRUE(WriteAll(name, bytes));
    try {
      TCVWaveFile w(name, fmOpenRead);
      ADD_FAILURE() << "opened";
    } catch (const EInvalidSize &e) {
      EXPECT_STREQ(e.what(), "InvalidSize");
    }
    TStreamFiles f;
    EXPECT_FALSE(f.Open(name, sftRead | sftWave));
  }
}

TEST(CVWaveFile, DefaultSamplingImposesAFormat) {
  TempFolder dir;
  auto w = OpenWave(dir, QByteArray());
  w->DefaultSampling(8000, 16, 1);
  EXPECT_FALSE(w->IsWave());
  EXPECT_EQ(w->FormatInfo(), "PCM: 8000 Hz; 16 Bit; Mono");
  EXPECT_EQ(w->PlayTimeToFilePos(1000), 16044);
  w->DefaultSampling(0x10000 + 22050, 0x10000 + 8, 2);  // 16-bit fields keep the low bits
  EXPECT_EQ(w->SamplePerSec(), quint32(0x10000 + 22050));
  EXPECT_EQ(w->BitPerSample(), 8);
  EXPECT_EQ(w->FormatInfo(), "PCM: 87586 Hz; 8 Bit; Stereo");
}

TEST(CVWaveFile, PlayTimeMovesInsideTheFileAndAlwaysNotifies) {
  TempFolder dir;
  auto w = OpenWave(dir, MakeWave(Layout(8000, 16, 1), QByteArray(16000, '\x01')));
  int moves = 0;
  bool lockedInside = false;
  w->SetOnMovePlayTime([&](TCVWaveFile *ASender) {
    EXPECT_EQ(ASender, w.get());
    ++moves;
    lockedInside = ASender->IsLock();
    ASender->SetPlayTime(10);  // nested: ignored
  });
  w->SetPlayTime(500);
  EXPECT_EQ(w->Position(), 8044);
  EXPECT_EQ(w->PlayTime(), 500u);
  EXPECT_EQ(moves, 1);
  EXPECT_TRUE(lockedInside);
  EXPECT_FALSE(w->IsLock());
  w->SetPlayTime(1000);  // position 16044 is the file's size: not inside, stays
  EXPECT_EQ(w->Position(), 8044);
  w->SetPlayTime(5000);
  EXPECT_EQ(w->Position(), 8044);
  EXPECT_EQ(moves, 3);
  w->SetPlayTime(999);
  EXPECT_EQ(w->Position(), 16028);

  // The lock is released also when the handler raises.
  w->SetOnMovePlayTime([](TCVWaveFile *) { throw std::runtime_error("handler"); });
  EXPECT_THROW(w->SetPlayTime(0), std::runtime_error);
  EXPECT_FALSE(w->IsLock());
  EXPECT_EQ(w->Position(), 44);
}

TEST(CVWaveFile, StreamFilesWithoutWaveFlagHaveNoWaveMembers) {
  TempFolder dir;
  const QString name = dir.file("v.voice");
  ASSERT_TRUE(WriteAll(name, MakeWave(Layout(8000, 16, 1), QByteArray(16000, '\x01'))));
  TStreamFiles plain;
  ASSERT_TRUE(plain.Open(name, sftRead));
  EXPECT_EQ(plain.WavePlayTime(), 0);
  EXPECT_EQ(plain.WavePlayLenth(), 0);
  EXPECT_EQ(plain.WaveFormatInfo(), "");
  EXPECT_EQ(plain.GetPlayPos(1000), 0);
  plain.SetWavePlayTime(500);
  EXPECT_EQ(plain.ReadPos(), 0);
  char b[4];
  EXPECT_EQ(plain.ReadWave(b, 4), 0);

  TStreamFiles wave;
  ASSERT_TRUE(wave.Open(name, sftRead | sftWave));
  EXPECT_EQ(wave.WaveFormatInfo(), "PCM: 8000 Hz; 16 Bit; Mono");
  EXPECT_EQ(wave.WavePlayLenth(), 1000);
  EXPECT_EQ(wave.WavePlayTime(), 0);
  wave.SetWavePlayTime(500);
  EXPECT_EQ(wave.ReadPos(), 8044);
  EXPECT_EQ(wave.ReadWave(b, 4), 4);
  EXPECT_EQ(wave.ReadPos(), 8048);
  EXPECT_EQ(wave.WaveWriteLength(), -2);  // nothing written through this object
  wave.Close();
  EXPECT_EQ(wave.WaveFormatInfo(), "");
  EXPECT_EQ(wave.WavePlayLenth(), 0);
}

// A streamed copy restarted in the middle keeps every wave member in the complete file's
// positions, and gives nothing while it waits for the chunk at its new start.
TEST(CVWaveFile, RestartedDownloadKeepsLogicalPositions) {
  TempFolder dir;
  const QByteArray server = MakeWave(Layout(8000, 16, 1), QByteArray(32000, '\x05'));
  TStreamFiles f;
  ASSERT_TRUE(f.Open(dir.file("$m$.$v$"), sftCreate | sftRead | sftWrite | sftWave | sftHidden));
  EXPECT_EQ(f.WaveFormatInfo(), "");  // empty copy: no header to parse
  f.DefaultSampling(8000, 16, 1);
  EXPECT_EQ(f.WaveFormatInfo(), "PCM: 8000 Hz; 16 Bit; Mono");
  EXPECT_EQ(f.WavePlayLenth(), -2);
  f.WriteEx(0, server.constData(), 16044);
  EXPECT_EQ(f.WavePlayLenth(), 1000);
  EXPECT_EQ(f.WaveWriteLength(), 1000);

  const qint64 start = f.GetPlayPos(1500);
  EXPECT_EQ(start, 24044);
  f.WriteClear(start);
  EXPECT_EQ(f.WavePlayLenth(), 0);  // out of step
  EXPECT_EQ(f.GetPlayPos(1500), start);  // positions follow from the format alone
  char b[16];
  EXPECT_EQ(f.ReadWave(b, 16), 0);
  f.WriteEx(start, server.constData() + start, 3200);
  EXPECT_EQ(f.WavePlayLenth(), 1700);
  EXPECT_EQ(f.WaveWriteLength(), 1700);
  f.SetWavePlayTime(1600);
  EXPECT_EQ(f.ReadPos(), 25644);
  EXPECT_EQ(f.WavePlayTime(), 1600);
  EXPECT_EQ(f.ReadWave(b, 16), 16);
  EXPECT_EQ(QByteArray(b, 16), server.mid(25644, 16));
  EXPECT_EQ(f.WavePlayTime(), 1601);
}
