// TCVReader following a streamed recording: the local copies, chunks appended as they arrive,
// the download front, restarts of the screen and voice downloads, and a whole download simulated
// in random chunks against the same recording opened locally.
#include "support/reader_fixture.h"

#include "playback/reader_clock_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

using namespace readertest;
using testsupport::ReadAll;
using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { FReader.SetDownloadPath(FDir.file("Data")); }
  QString Copy(const QString &AName, const char *AExt) const {
    return FDir.file("Data/$" + AName + "$" + AExt);
  }
  void Write(const char *AKind, const QByteArray &AData, qint64 APos) {
    FReader.WriteFile(AKind, AData.constData(), APos, int(AData.size()));
  }
  TempFolder FDir;
  TCVReader FReader;
};

TEST_F(StreamTest, CopiesAreCreatedEmptyInTheDownloadFolder) {
  EXPECT_EQ(FReader.DownloadPath(), FDir.file("Data/"));
  EXPECT_TRUE(QFileInfo(FDir.file("Data")).isDir());
  FReader.SetDownloadPath(FDir.file("Data/"));
  EXPECT_EQ(FReader.DownloadPath(), FDir.file("Data/"));

  for (const char *ext : {".$i$", ".$s$", ".$v$"}) WriteAll(Copy("abc", ext), "left over");
  ASSERT_TRUE(FReader.OpenStream("abc"));
  EXPECT_TRUE(FReader.IsOpen());
  EXPECT_TRUE(FReader.IsStream());
  EXPECT_EQ(FReader.Caption(), "abc");
  EXPECT_EQ(FReader.IndexFile(), Copy("abc", ".$i$"));
  EXPECT_EQ(FReader.ScreenFile(), Copy("abc", ".$s$"));
  EXPECT_EQ(FReader.VoiceFile(), Copy("abc", ".$v$"));
  for (const char *ext : {".$i$", ".$s$", ".$v$"}) {
    EXPECT_TRUE(QFileInfo::exists(Copy("abc", ext))) << ext;
    EXPECT_EQ(QFileInfo(Copy("abc", ext)).size(), 0) << ext;
  }
  EXPECT_TRUE(FReader.FrameList().empty());
  EXPECT_EQ(FReader.PlayLength(), 0u);
  EXPECT_EQ(FReader.Frame(), nullptr);
  EXPECT_EQ(FReader.IndexSize(), 0);
  EXPECT_EQ(FReader.ReadTime(), 0u);
  FReader.ReadFrameContinue();
  EXPECT_EQ(FReader.PlayLength(), 0u);  // no voice data yet

  // Copies are kept when the stream closes.
  FReader.Close();
  EXPECT_TRUE(QFileInfo::exists(Copy("abc", ".$i$")));
}

TEST_F(StreamTest, ACopyThatCannotBeReplacedFailsTheOpen) {
  // A folder in the way of the screen copy cannot be deleted.
  QDir().mkpath(Copy("abc", ".$s$") + "/inside");
  WriteAll(Copy("abc", ".$i$"), "left over");
  EXPECT_FALSE(FReader.OpenStream("abc"));
  EXPECT_FALSE(FReader.IsOpen());
  EXPECT_FALSE(FReader.FileName().size() > 0);
}

TEST_F(StreamTest, ServerNamesNeverLeaveTheDownloadFolder) {
  const QString names[] = {"../evil",  "..", "a/b", "a\\b", "", QString("a") + QChar(0) + "b",
                           "x/../../y"};
  for (const QString &name : names) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(FReader.OpenStream(name));
    EXPECT_FALSE(FReader.IsOpen());
  }
  // Nothing was created anywhere: not in the download folder, not beside it.
  EXPECT_TRUE(QDir(FDir.file("Data")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).empty());
  EXPECT_EQ(QDir(FDir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{"Data"});
  // A name with dots that stay inside it is fine.
  EXPECT_TRUE(FReader.OpenStream("meeting.2024"));
}

TEST_F(StreamTest, IndexChunksAddFramesWhenTheirRecordsComplete) {
  TRecordingWriter rec;
  rec.Header().screenStart = 1000;
  rec.Header().voiceStart = 1500;
  rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
  rec.Index().Cursor(100, 1, 2, 3, "anna");
  const QByteArray index = rec.IndexBytes();
  TIndexWriter header;
  header.Header(rec.Header());
  const qsizetype firstRecordEnd = header.Size() + (index.size() - header.Size()) / 2 + 2;

  ASSERT_TRUE(FReader.OpenStream("abc"));
  Write("X", index, 0);  // an unknown kind changes nothing
  EXPECT_FALSE(FReader.FrameContinue());
  EXPECT_EQ(FReader.IndexSize(), 0);
  EXPECT_EQ(FReader.VoiceStartTime(), 0);

  Write("I", index.left(header.Size() - 3), 0);
  EXPECT_TRUE(FReader.FrameContinue());
  FReader.ReadFrameContinue();
  EXPECT_FALSE(FReader.FrameContinue());
  EXPECT_FALSE(FReader.IsReadHeader());

  qint64 pos = header.Size() - 3;
  Write("I", index.mid(pos, firstRecordEnd - 4 - pos), pos);  // the header and half a record
  pos = firstRecordEnd - 4;
  FReader.ReadFrameContinue();
  EXPECT_TRUE(FReader.IsReadHeader());
  EXPECT_EQ(FReader.VoiceStartTime(), 500);  // the header's voice start, once it is known
  EXPECT_TRUE(FReader.FrameList().empty());

  Write("I", index.mid(pos), pos);
  EXPECT_EQ(FReader.IndexSize(), index.size());
  FReader.ReadFrameContinue();
  ASSERT_EQ(FReader.FrameList().size(), 2u);
  EXPECT_EQ(FReader.PlayLength(), 100u);
  // The cursor waited at index 0 for the first frame.
  EXPECT_EQ(FReader.PlayTime(), 0u);
}

// A streamed recording follows the same length rule as a local one, while its index is still
// unfinished and after its end record: the later of the index's end and the voice's end.
TEST_F(StreamTest, LengthIsTheLaterOfIndexAndVoice) {
  struct TCase {
    const char *Name;
    quint32 LastRecord, EndRecord;  // EndRecord 0: the index has not ended yet
    int VoiceMs;
    quint32 PlayLength;
  };
  const TCase cases[] = {
      {"unfinished, voice longer", 2000, 0, 5000, 5500},
      {"unfinished, index longer", 9000, 0, 5000, 9000},
      {"ended, voice longer", 2000, 3000, 5000, 5500},
      {"ended, the end record after the voice", 2000, 8000, 5000, 8000},
      {"ended, no voice yet", 2000, 3000, 0, 3000},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingWriter rec;
    rec.Header().screenStart = 1000;
    rec.Header().voiceStart = 1500;  // the voice starts at play time 500
    rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
    rec.Index().Cursor(c.LastRecord, 1, 1, 0, "anna");
    if (c.EndRecord > 0) rec.Index().End(c.EndRecord);
    ASSERT_TRUE(FReader.OpenStream("len"));
    Write("I", rec.IndexBytes(), 0);
    if (c.VoiceMs > 0) Write("V", Voice(c.VoiceMs), 0);
    FReader.ReadFrameContinue();
    EXPECT_EQ(FReader.IsReadFrameDone(), c.EndRecord > 0);
    EXPECT_EQ(FReader.PlayLength(), c.PlayLength);
  }
}

TEST_F(StreamTest, DownloadFrontAndRestarts) {
  // Screen images at positions 0, 5000 and 9000 (screen version 2: blocks without a leading
  // value), cursor records between them.
  TRecordingWriter rec;
  rec.Header().screenVersion = "s2";
  rec.Screen().SetVersion(2);
  QByteArray screen;
  for (int i = 0; i < 3; ++i) {
    const qint64 pos = i == 0 ? 0 : i == 1 ? 5000 : 9000;
    rec.Index().FullScreen(quint32(i * 1000), quint64(pos), 16, 16, "anna");
    rec.Index().Cursor(quint32(i * 1000 + 500), 0, 0, 0, "anna");
  }
  ASSERT_TRUE(FReader.OpenStream("abc"));
  const QByteArray index = rec.IndexBytes();
  Write("I", index, 0);
  FReader.ReadFrameContinue();
  ASSERT_EQ(FReader.FrameList().size(), 6u);
  const QByteArray voice = Voice(10000);

  // Nothing downloaded: no frame at the front.
  EXPECT_EQ(FReader.ReadTime(), 0u);
  const QByteArray bytes(12000, 'x');
  Write("S", bytes.left(6000), 0);
  Write("V", voice, 0);
  EXPECT_EQ(FReader.ReadTime(), 1500u);  // the frame before the image at 9000
  Write("S", bytes.mid(6000, 3000), 6000);
  EXPECT_EQ(FReader.ReadTime(), 2500u);  // 9000 bytes: the last frame
  Write("S", bytes.mid(9000, 1), 9000);
  EXPECT_EQ(FReader.ReadTime(), 2500u);
  EXPECT_EQ(FReader.ScreenPosOfIndex(3), 5000);
  EXPECT_EQ(FReader.ScreenPosOfIndex(-1), 0);
  EXPECT_EQ(FReader.ScreenPosOfIndex(6), 0);
  EXPECT_TRUE(FReader.IsReadPlayTime(2600));
  EXPECT_EQ(FReader.PlayLength(), 2500u);
  FReader.ReadFrameContinue();
  EXPECT_EQ(FReader.PlayLength(), 10000u);  // the voice is longer than the frames

  // After a restart at 5000, nothing is local until the chunk at 5000 arrives.
  FReader.WriteClear(5000);
  for (quint32 t : {0u, 1200u, 2600u, 9000u}) EXPECT_FALSE(FReader.IsReadPlayTime(t)) << t;
  EXPECT_EQ(FReader.ReadTime(), 1500u);  // the front moved back: before the image at 9000
  FReader.MoveFrame(2);
  EXPECT_EQ(FReader.ReadFrame(), nullptr);
  Write("S", bytes.mid(9000, 100), 9000);  // an old chunk still arriving: dropped
  EXPECT_FALSE(FReader.IsReadPlayTime(1200));
  Write("S", bytes.mid(5000, 4100), 5000);
  EXPECT_TRUE(FReader.IsReadPlayTime(1200));
  EXPECT_FALSE(FReader.IsReadPlayTime(200));  // before the copy's start

  // The voice copy restarts the same way, in positions of the complete file.
  const qint64 v = FReader.VoicePosOfTime(3000);
  EXPECT_EQ(v, 44 + 3000 * 16);
  FReader.VoiceClear(v);
  EXPECT_FALSE(FReader.IsReadPlayTime(3000));
  Write("V", voice.mid(v), v);
  EXPECT_TRUE(FReader.IsReadPlayTime(3000));
  EXPECT_FALSE(FReader.IsReadPlayTime(1200));  // its voice is not local any more
}

// The voice plays through the reader (SDL's disk driver stands in for the sound card) while its
// download goes on and restarts on this thread: the output feeds on a thread of its own.
TEST_F(StreamTest, VoicePlaysWhileItsDownloadGoesOn) {
  TempFolder card;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", card.fileStd("card.raw").c_str(), 1);
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
  const QByteArray voice = Voice(4000);
  ASSERT_TRUE(FReader.OpenStream("abc"));
  Write("I", rec.IndexBytes(), 0);
  FReader.ReadFrameContinue();
  Write("V", voice.left(44 + 4000), 0);
  FReader.SetVoiceVolume(10);
  FReader.VoicePlay();
  if (FReader.VoiceState() != psPlay) GTEST_SKIP() << "no audio output";
  qint64 pos = 44 + 4000;
  for (int i = 0; i < 40 && pos < voice.size(); ++i) {
    if (i == 20) {
      // A seek: the voice restarts downloading at 2000 ms.
      pos = FReader.VoicePosOfTime(2000);
      FReader.VoiceClear(pos);
      TReaderClockSource(&FReader).VoiceMove(2000 - FReader.VoiceStartTime());
    }
    const QByteArray chunk = voice.mid(pos, 800);
    Write("V", chunk, pos);
    pos += chunk.size();
    FReader.ReadFrameContinue();
    (void)FReader.IsReadPlayTime(1000);
    (void)FReader.ReadTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  FReader.SetVoiceMute(true);
  FReader.VoicePause();
  EXPECT_EQ(FReader.VoiceState(), psPause);
  FReader.VoicePlay();
  FReader.VoiceStop();
  EXPECT_EQ(FReader.VoiceState(), psStop);
  EXPECT_EQ(FReader.VoiceVolume(), 10);
  FReader.Close();
  EXPECT_EQ(FReader.VoiceState(), psClose);
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_AUDIODRIVER");
}

// A whole recording downloaded in chunks of random sizes, the three files interleaved, with the
// screen and voice downloads restarted at a seek target while chunks of the old downloads are
// still arriving.
// Two participants for 12 s, a record every 100 ms each: a full image every 2 s, tiles between.
// Returns the images by screen record, in index order.
QList<QByteArray> MakeTiledMeeting(TRecordingWriter &rec) {
  rec.Header().screenStart = 10000;
  rec.Header().voiceStart = 10250;
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  QList<QByteArray> images;
  for (int i = 0; i < 120; ++i) {
    const quint32 tick = quint32(i * 100);
    for (const char *nick : {"anna", "bob"}) {
      const QColor c = colours[(i + (nick[0] == 'b')) % 4];
      if (i % 20 == 0) {
        images << Jpeg(64, 48, c);
        rec.FullScreen(tick, nick, 64, 48, images.back());
      } else {
        images << Jpeg(16, 16, c);
        rec.Tile(tick, nick, 64, 48, (i * 8) % 48, (i * 4) % 32, 16, 16, images.back());
      }
    }
    for (const char *nick : {"anna", "bob"}) rec.Index().Cursor(tick + 30, i, i, i % 5, nick);
    if (i % 25 == 0) rec.Index().Members(tick + 50, {"anna", "bob"});
  }
  rec.Index().End(12000);
  rec.SetVoice(Voice(12500));
  return images;
}

// A seek's screen download restarted where the pictures it rebuilds begin composes them whole;
// restarted at the image in force, the full images they are built on are missing.
TEST_F(StreamTest, ASeekRestartedWhereItsPicturesBeginComposesThemWhole) {
  TRecordingWriter rec;
  MakeTiledMeeting(rec);
  const QString base = FDir.file("local");
  ASSERT_TRUE(rec.Save(base));
  TCVReader local;
  ASSERT_TRUE(local.OpenLocal(base + ".icm"));
  const QStringList nicks{"anna", "bob"};

  ASSERT_TRUE(FReader.OpenStream("seek"));
  Write("I", rec.IndexBytes(), 0);
  FReader.ReadFrameContinue();
  const int k = FReader.FrameOfPlayTime(4300 + 5);  // a tile; the full images are at 4000
  ASSERT_GE(k, 0);
  const qint64 inForce = FReader.ScreenPosOfIndex(k);
  const qint64 begin = FReader.ComposePosOfIndex(nicks, k, 60000);
  EXPECT_LT(begin, inForce);
  EXPECT_EQ(begin, local.ComposePosOfIndex(nicks, k, 60000));
  EXPECT_EQ(FReader.ComposePosOfIndex({}, k, 60000), inForce);

  const QByteArray screen = rec.ScreenBytes();
  for (const qint64 from : {inForce, begin}) {
    SCOPED_TRACE(from);
    FReader.WriteClear(from);
    Write("S", screen.mid(from), from);
    const auto streamed = FReader.MakeFullScreens(nicks, k, -1, 60000);
    for (qsizetype n = 0; n < nicks.size(); ++n) {
      const auto original = local.MakeFullScreen(nicks[n], k, -1, 60000);
      ASSERT_NE(original, nullptr);
      if (from == inForce) {
        EXPECT_EQ(streamed[size_t(n)], nullptr);
      } else {
        ASSERT_NE(streamed[size_t(n)], nullptr);
        EXPECT_TRUE(*streamed[size_t(n)] == *original);
      }
    }
  }
}

TEST_F(StreamTest, SimulatedDownloadEndsLikeTheLocalRecording) {
  TRecordingWriter rec;
  const QList<QByteArray> images = MakeTiledMeeting(rec);
  const QString base = FDir.file("local");
  ASSERT_TRUE(rec.Save(base));
  TCVReader local;
  ASSERT_TRUE(local.OpenLocal(base + ".icm"));

  for (quint32 seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    QRandomGenerator rng(seed);
    ASSERT_TRUE(FReader.OpenStream("sim"));
    struct TChunk {
      const char *Kind;
      qint64 Pos;
      QByteArray Data;
    };
    auto split = [&](const char *AKind, const QByteArray &AData, qint64 AFrom) {
      std::deque<TChunk> chunks;
      for (qint64 p = AFrom; p < AData.size();) {
        const qint64 n = std::min<qint64>(1 + rng.bounded(3000), AData.size() - p);
        chunks.push_back({AKind, p, AData.mid(p, n)});
        p += n;
      }
      return chunks;
    };
    std::deque<TChunk> queues[3] = {split("I", rec.IndexBytes(), 0),
                                    split("S", rec.ScreenBytes(), 0),
                                    split("V", rec.VoiceBytes(), 0)};
    const qint64 screenHalf = rec.ScreenBytes().size() / 2;
    bool restarted = false;
    qint64 screenStart = 0, voiceStart = 0;
    while (!queues[0].empty() || !queues[1].empty() || !queues[2].empty()) {
      const int q = int(rng.bounded(3));
      if (queues[q].empty()) continue;
      const TChunk c = queues[q].front();
      queues[q].pop_front();
      Write(c.Kind, c.Data, c.Pos);
      if (FReader.FrameContinue() && rng.bounded(3) == 0) FReader.ReadFrameContinue();
      if (!restarted && queues[0].empty() && c.Pos > screenHalf && q == 1) {
        // Seek back to a third of the recording: its screen data is local, but this restart
        // is what the controller does for data that is not; the old downloads' next chunks
        // are still on their way and must be dropped.
        FReader.ReadFrameContinue();
        const quint32 target = 4000 + rng.bounded(500);
        const int k = FReader.FrameOfPlayTime(target + 5);
        ASSERT_GE(k, 0);
        quint32 t = 0;
        ASSERT_TRUE(FReader.FramePlayTime(k, t));
        screenStart = FReader.ScreenPosOfIndex(k);
        voiceStart = FReader.VoicePosOfTime(t);
        ASSERT_GT(voiceStart, 44);
        FReader.WriteClear(screenStart);
        FReader.VoiceClear(voiceStart);
        std::deque<TChunk> late;
        for (int i = 1; i <= 2; ++i) {
          for (int j = 0; j < 3 && !queues[i].empty(); ++j) {
            late.push_back(queues[i].front());
            queues[i].pop_front();
          }
        }
        for (const TChunk &old : late) Write(old.Kind, old.Data, old.Pos);
        EXPECT_FALSE(FReader.IsReadPlayTime(target));
        queues[1] = split("S", rec.ScreenBytes(), screenStart);
        queues[2] = split("V", rec.VoiceBytes(), voiceStart);
        restarted = true;
      }
    }
    ASSERT_TRUE(restarted);
    FReader.ReadFrameContinue();

    EXPECT_EQ(Describe(FReader.FrameList()), Describe(local.FrameList()));
    EXPECT_TRUE(FReader.IsReadFrameDone());
    EXPECT_EQ(FReader.VoiceStartTime(), 250);
    EXPECT_EQ(FReader.VoiceStartTime(), local.VoiceStartTime());
    EXPECT_EQ(FReader.PlayLength(), local.PlayLength());
    EXPECT_EQ(FReader.ReadTime(), 11930u);  // the last frame
    EXPECT_TRUE(FReader.IsReadPlayTime(11000));

    // Images at or after the restart read byte for byte; those before it are not local.
    int s = 0;
    for (int i = 0; i < int(FReader.FrameList().size()); ++i) {
      const auto *item = dynamic_cast<const TScreenItem *>(FReader.FrameList()[size_t(i)].get());
      if (!item) continue;
      FReader.MoveFrame(i);
      auto copy = FReader.ReadFrame();
      if (item->Position() >= screenStart) {
        ASSERT_NE(copy, nullptr) << i;
        EXPECT_EQ(static_cast<TScreenItem *>(copy.get())->Stream(), images[s]) << i;
      } else {
        EXPECT_EQ(copy, nullptr) << i;
      }
      ++s;
    }
    const QByteArray voiceCopy = ReadAll(FReader.VoiceFile());
    EXPECT_TRUE(voiceCopy == rec.VoiceBytes().mid(voiceStart));
    EXPECT_EQ(FReader.Voice()->WriteStartPos(), voiceStart);

    // The composed screens at the end are those of the local recording.
    const int last = FReader.MaxAvailableIndex();
    for (const QString nick : {"anna", "bob"}) {
      auto streamed = FReader.MakeFullScreen(nick, last, -1, 60000);
      auto original = local.MakeFullScreen(nick, last, -1, 60000);
      ASSERT_NE(streamed, nullptr);
      ASSERT_NE(original, nullptr);
      EXPECT_TRUE(*streamed == *original);
    }
  }
}

}  // namespace
