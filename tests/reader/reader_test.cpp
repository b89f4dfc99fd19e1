// TCVReader on local recordings: opening a set, the play length and voice offset, the frame
// cursor, frames handed out with their images, member lists and the composed screen.
#include "support/reader_fixture.h"

#include "playback/reader_clock_source.h"
#include "recording/screen_frame.h"
#include "support/failing_reads.h"
#include "common/cv_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace readertest;
using testsupport::ReadAll;
using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

class ReaderTest : public ::testing::Test {
 protected:
  // Saves ARec as base name AName in the temp folder; returns the base path.
  QString Save(const TRecordingWriter &ARec, const QString &AName = "meeting") {
    const QString base = FDir.file(AName);
    EXPECT_TRUE(ARec.Save(base));
    return base;
  }
  TempFolder FDir;
  TCVReader FReader;
};

TEST_F(ReaderTest, OpensTheSetFromAnyOfItsFilesAndNothingElse) {
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 32, 16, Jpeg(32, 16));
  rec.Index().End(10);
  rec.SetVoice(Voice(1000));
  const QString base = Save(rec);
  WriteAll(base + ".txt", "x");

  for (const QString ext : {".icm", ".screen", ".voice", ".ICM"}) {
    SCOPED_TRACE(ext.toStdString());
    if (ext == ".ICM") QFile::copy(base + ".icm", base + ".ICM");
    ASSERT_TRUE(FReader.OpenLocal(base + ext));
    EXPECT_TRUE(FReader.IsOpen());
    EXPECT_TRUE(FReader.IsLocal());
    EXPECT_EQ(FReader.IndexFile(), base + ".icm");
    EXPECT_EQ(FReader.ScreenFile(), base + ".screen");
    EXPECT_EQ(FReader.VoiceFile(), base + ".voice");
    EXPECT_EQ(FReader.FileName(), base + ".icm");
    EXPECT_EQ(FReader.Caption(), "meeting");
    EXPECT_EQ(FReader.FrameIndex(), 0);
    ASSERT_NE(FReader.Frame(), nullptr);
    EXPECT_EQ(FReader.IndexSize(), -1);
    EXPECT_EQ(FReader.ReadTime(), 0u);
  }

  EXPECT_FALSE(FReader.OpenLocal(base + ".txt"));
  EXPECT_FALSE(FReader.IsOpen());
  EXPECT_FALSE(FReader.OpenLocal(FDir.file("missing.icm")));
  EXPECT_FALSE(FReader.OpenLocal(base));  // no extension
  EXPECT_FALSE(FReader.VoiceMissing());
  // Without its voice file it opens and plays silent, on the wall clock; without its screen
  // file it does not open.
  QFile::remove(base + ".voice");
  ASSERT_TRUE(FReader.OpenLocal(base + ".icm")) << FReader.OpenError().toStdString();
  EXPECT_TRUE(FReader.VoiceMissing());
  EXPECT_FALSE(FReader.Voice()->IsOpen());
  EXPECT_EQ(FReader.VoiceStartTime(), 0);
  EXPECT_EQ(FReader.PlayLength(), FReader.IndexLength());
  EXPECT_FALSE(FReader.OpenLocal(base + ".voice"));
  EXPECT_TRUE(FReader.OpenError().contains("meeting.voice: file is missing"))
      << FReader.OpenError().toStdString();
  QFile::remove(base + ".screen");
  EXPECT_FALSE(FReader.OpenLocal(base + ".icm"));
  EXPECT_TRUE(FReader.OpenError().contains("meeting.screen: file is missing"))
      << FReader.OpenError().toStdString();
  EXPECT_FALSE(FReader.IsOpen());
  EXPECT_EQ(FReader.Frame(), nullptr);
}

// A screen file cut off: the first image that does not fit is found when the recording opens,
// reading the images before it works, and each distinct failure is logged once, however many
// images fail.
TEST_F(ReaderTest, AScreenFileCutOffIsFoundAndLoggedOnce) {
  testsupport::TempFolder logs;
  SetLogFolder(logs.file("Log"));
  TRecordingWriter rec;
  for (int i = 0; i < 40; ++i) rec.FullScreen(quint32(i * 1000), "anna", 16, 16, Jpeg(16, 16));
  rec.SetVoice(Voice(40000));
  const QString base = Save(rec);
  ASSERT_TRUE(FReader.OpenLocal(base + ".icm"));
  EXPECT_EQ(FReader.ScreenDamageTime(), TCVReader::kNoPlayTime);
  const qint64 size = QFileInfo(base + ".screen").size();
  struct {
    qint64 CutAt;
    quint32 DamageTime;
  } cases[] = {{size - 1, 39000}, {size / 2, 0}, {0, 0}};  // each cut shorter than the last
  for (const auto &c : cases) {
    SCOPED_TRACE(c.CutAt);
    QFile screen(base + ".screen");
    ASSERT_TRUE(screen.resize(c.CutAt));
    ASSERT_TRUE(FReader.OpenLocal(base + ".icm"));
    // The images before the damage time read; from there on none does.
    quint32 expected = c.DamageTime;
    if (c.CutAt == size / 2) {
      // Half of 40 equal blocks (and a header): image 19 or 20 is the first cut off.
      EXPECT_TRUE(FReader.ScreenDamageTime() == 19000 || FReader.ScreenDamageTime() == 20000)
          << FReader.ScreenDamageTime();
      expected = FReader.ScreenDamageTime();
    }
    EXPECT_EQ(FReader.ScreenDamageTime(), expected);
    int read = 0, failed = 0;
    for (FReader.FirstScreen(); FReader.Frame(); FReader.NextFrame()) {
      const bool ok = FReader.ReadFrame() != nullptr;
      EXPECT_EQ(ok, FReader.PlayTime() < expected) << FReader.PlayTime();
      (ok ? read : failed)++;
    }
    EXPECT_EQ(read + failed, 40);
    // A seek past the cut shows the screen as the last image before it left it.
    const auto picture = FReader.MakeFullScreen("anna", 39, -1, 60000);
    EXPECT_EQ(picture != nullptr, expected > 0);
    if (picture) EXPECT_EQ(picture->size(), QSize(16, 16));
  }
  QString log;
  for (const QString &name : QDir(logs.file("Log")).entryList(QDir::Files))
    log += QString::fromUtf8(ReadAll(logs.file("Log/" + name)));
  SetLogFolder(QString());
  // Per opening: one line for the cut found, one for the failure met while reading.
  EXPECT_EQ(log.count("cannot be read"), 3) << log.toStdString();
  EXPECT_EQ(log.count("damaged or incomplete"), 3) << log.toStdString();
}

// Windows treats names without regard to case, so a recording copied from there keeps whatever
// case its three names had.
TEST_F(ReaderTest, OpensARecordingWhoseNamesDifferInCase) {
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 32, 16, Jpeg(32, 16));
  rec.Index().End(10);
  rec.SetVoice(Voice(1000));
  const QString base = Save(rec, "Meeting");
  struct {
    const char *Index, *Screen, *Voice;
  } const sets[] = {{".ICM", ".SCREEN", ".VOICE"}, {".Icm", ".screen", ".VoIcE"}};
  QString current[] = {base + ".icm", base + ".screen", base + ".voice"};
  for (const auto &set : sets) {
    SCOPED_TRACE(set.Index);
    const QString now[] = {base + set.Index, base + set.Screen, base + set.Voice};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(QFile::rename(current[i], now[i]));
      current[i] = now[i];
    }
    for (const QString &name : now) {
      ASSERT_TRUE(FReader.OpenLocal(name)) << FReader.OpenError().toStdString();
      EXPECT_EQ(FReader.IndexFile(), now[0]);
      EXPECT_EQ(FReader.ScreenFile(), now[1]);
      EXPECT_EQ(FReader.VoiceFile(), now[2]);
      EXPECT_TRUE(FReader.Voice()->IsOpen());
      EXPECT_EQ(FReader.FrameList().size(), 1u);
    }
  }
  // The exact name wins over another case of it.
  QFile::copy(base + ".Icm", base + ".icm");
  WriteAll(base + ".voice", Voice(2000));
  ASSERT_TRUE(FReader.OpenLocal(base + ".icm"));
  EXPECT_EQ(FReader.IndexFile(), base + ".icm");
  EXPECT_EQ(FReader.VoiceFile(), base + ".voice");
}

TEST_F(ReaderTest, AnIndexWithoutRecordsOrHeaderDoesNotOpen) {
  struct TCase {
    const char *Name;
    QByteArray Index;
  };
  TIndexWriter headerOnly;
  headerOnly.Header(TIndexHeader());
  TIndexWriter badMagic;
  TIndexHeader h;
  h.magic = "ICMX";
  badMagic.Header(h).FullScreen(0, 0, 8, 8, "anna");
  TIndexWriter endOnly;
  endOnly.Header(TIndexHeader()).End(0);
  const TCase cases[] = {{"empty", QByteArray()},
                         {"header only", headerOnly.Bytes()},
                         {"bad magic", badMagic.Bytes()},
                         {"end record only", endOnly.Bytes()},
                         {"cut header", headerOnly.Bytes().left(10)}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString base = FDir.file(c.Name);
    WriteAll(base + ".icm", c.Index);
    WriteAll(base + ".screen", Jpeg(8, 8));
    WriteAll(base + ".voice", Voice(100));
    EXPECT_FALSE(FReader.OpenLocal(base + ".icm"));
    EXPECT_FALSE(FReader.IsOpen());
    EXPECT_TRUE(FReader.FrameList().empty());
    EXPECT_EQ(FReader.Voice()->IsOpen(), false);
    EXPECT_EQ(FReader.FileName(), QString());
  }
}

// A read that fails (rather than ends) must not pass for the end of the index: the recording
// would open cut short, with no sign of the failing disk.
TEST_F(ReaderTest, AnIndexThatFailsToReadPartWayDoesNotOpen) {
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 32, 16, Jpeg(32, 16));
  for (quint32 t = 1; t <= 30000; ++t) rec.Index().Cursor(t, int(t % 32), int(t % 16), 0, "anna");
  rec.Index().End(30001);
  rec.SetVoice(Voice(100));
  const QString base = Save(rec);
  ASSERT_GT(QFileInfo(base + ".icm").size(), 200000);

  bool filtered = false, opened = true;
  QString error;
  std::thread([&] {
    filtered = testsupport::FailReadsOnThisThread(150000);
    if (!filtered) return;
    TCVReader reader;
    opened = reader.OpenLocal(base + ".icm");
    error = reader.OpenError();
  }).join();
  if (!filtered) GTEST_SKIP() << "this system does not filter a thread's system calls";
  EXPECT_FALSE(opened);
  EXPECT_TRUE(error.contains("cannot be read")) << error.toStdString();
  // The same file reads whole without the failure.
  EXPECT_TRUE(FReader.OpenLocal(base + ".icm"));
  EXPECT_EQ(FReader.FrameList().size(), 30001u);
}

// A recording lasts until the later of its index's end (last record or end record) and its
// voice's end, so nothing the files hold is cut off: each track is the longer one in turn.
TEST_F(ReaderTest, PlayLengthAndVoiceOffset) {
  struct TCase {
    const char *Name;
    quint64 ScreenStart, VoiceStart;
    int VoiceMs;  // -1: an empty voice file, -2: a header without samples
    quint32 LastRecord, EndRecord;  // EndRecord 0: no end record
    qint64 VoiceStartTime;
    quint32 PlayLength;
  };
  // Start stamps are 64-bit clock readings in the header; the reader keeps 32 bits of them.
  const quint64 wrap = quint64(1) << 32;
  const TCase cases[] = {
      {"index longer than the voice", 1000, 3000, 60000, 70000, 0, 2000, 70000},
      {"voice longer than the index", 1000, 3000, 60000, 30000, 0, 2000, 62000},
      {"one picture, a second of voice", 1000, 1000, 1005, 0, 0, 0, 1005},
      {"voice start 0 is the screen start", 1000, 0, 60000, 30000, 0, 0, 60000},
      {"voice before screen, index longer", 5000, 3000, 60000, 70000, 0, -2000, 70000},
      {"voice before screen, voice longer", 5000, 3000, 60000, 30000, 0, -2000, 58000},
      {"stamps across the 32-bit cut", wrap - 1000, wrap + 1000, 60000, 30000, 0, 2000, 62000},
      {"voice over before the screen starts", 100000, 1000, 60000, 70000, 0, -99000, 70000},
      {"the end record after the voice", 1000, 1000, 60000, 30000, 75000, 0, 75000},
      {"the end record before the voice's end", 1000, 1000, 60000, 30000, 45000, 0, 60000},
      {"an end record before the last", 1000, 1000, 20000, 30000, 20000, 0, 30000},
      {"empty voice file", 1000, 3000, -1, 70000, 0, 0, 70000},
      {"voice without samples", 1000, 3000, -2, 70000, 80000, 0, 80000},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingWriter rec;
    rec.Header().screenStart = c.ScreenStart;
    rec.Header().voiceStart = c.VoiceStart;
    rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
    rec.Index().Cursor(c.LastRecord, 1, 1, 0, "anna");
    if (c.EndRecord > 0) rec.Index().End(c.EndRecord);
    rec.SetVoice(c.VoiceMs >= 0    ? Voice(c.VoiceMs)
                 : c.VoiceMs == -1 ? QByteArray()
                                   : MakeWave(SmallWave(), QByteArray()));
    ASSERT_TRUE(FReader.OpenLocal(Save(rec, c.Name) + ".icm"));
    EXPECT_EQ(FReader.VoiceStartTime(), c.VoiceStartTime);
    EXPECT_EQ(FReader.PlayLength(), c.PlayLength);
    if (c.VoiceMs > 0) {
      EXPECT_TRUE(FReader.Voice()->IsOpen());
      EXPECT_FALSE(FReader.VoiceInfo().isEmpty());
      // Opening takes no sound device: the window checks a file with a reader of its own.
      EXPECT_FALSE(FReader.Voice()->VoiceOut()->active());
    } else {
      // Without samples the recording plays on the wall clock.
      EXPECT_FALSE(FReader.Voice()->IsOpen());
      EXPECT_EQ(FReader.VoiceInfo(), QString());
      EXPECT_EQ(FReader.VoiceStart(), 0u);
    }
  }
}

TEST_F(ReaderTest, TheClockPlacesTheVoiceByItsOffsetWithoutWrapping) {
  struct TCase {
    quint64 ScreenStart, VoiceStart;
    quint32 PlayTime;
    int VoiceTime;
    qint64 Pos;  // 44 + 16 bytes per ms
  };
  const TCase cases[] = {
      {1000, 3000, 5000, 3000, 44 + 3000 * 16},  // voice starts at play time 2000
      {1000, 3000, 1000, 0, 44},                 // before the voice start: at its start
      {3000, 1000, 1000, 3000, 44 + 3000 * 16},  // voice started 2000 ms before the screen
      {3000, 1000, 0, 2000, 44 + 2000 * 16},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.PlayTime);
    TRecordingWriter rec;
    rec.Header().screenStart = c.ScreenStart;
    rec.Header().voiceStart = c.VoiceStart;
    rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
    rec.SetVoice(Voice(10000));
    ASSERT_TRUE(FReader.OpenLocal(Save(rec) + ".voice"));
    // As the play clock moves the voice to a play time.
    TReaderClockSource source(&FReader);
    source.VoiceMove(qint64(c.PlayTime) - source.VoiceStartTime());
    EXPECT_EQ(FReader.VoiceTime(), c.VoiceTime);
    EXPECT_EQ(FReader.VoicePosOfTime(c.PlayTime), c.Pos);
  }
}

TEST_F(ReaderTest, HeaderProperties) {
  TRecordingWriter rec;
  rec.Header().createTime = "20240102030405";
  rec.Header().domain = "dom";
  rec.Header().roomName = "room";
  rec.Header().screenVersion = "s3";
  rec.Header().voiceVersion = "kx";
  rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
  rec.SetVoice(Voice(100));
  ASSERT_TRUE(FReader.OpenLocal(Save(rec) + ".icm"));
  EXPECT_EQ(FReader.CreateTime(), "2024-01-02 03:04:05");
  EXPECT_EQ(FReader.Domain(), "dom");
  EXPECT_EQ(FReader.RoomName(), "room");
  EXPECT_EQ(FReader.ScreenVersion(), 3);
  EXPECT_EQ(FReader.VoiceVersion(), 0);
  // Close keeps the header texts and the caption until the next open.
  FReader.Close();
  EXPECT_FALSE(FReader.IsOpen());
  EXPECT_EQ(FReader.RoomName(), "room");
  EXPECT_EQ(FReader.PlayLength(), 0u);
  EXPECT_EQ(FReader.FrameIndex(), -1);
  EXPECT_EQ(FReader.ScreenFile(), QString());
}

// Frames screen 0, cursor 100, screen 200, screen 300.
TEST_F(ReaderTest, FrameCursorAndPlayTimes) {
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
  rec.Index().Cursor(100, 1, 2, 3, "anna");
  rec.FullScreen(200, "anna", 16, 16, Jpeg(16, 16));
  rec.FullScreen(300, "anna", 16, 16, Jpeg(16, 16));
  rec.SetVoice(QByteArray());
  ASSERT_TRUE(FReader.OpenLocal(Save(rec) + ".icm"));

  const std::pair<quint32, int> cases[] = {{250, 2}, {200, 0}, {0, -1},         {1, 0},
                                           {301, 3}, {300, 2}, {0xFFFFFFFFu, 3}};
  for (const auto &[time, frame] : cases) EXPECT_EQ(FReader.FrameOfPlayTime(time), frame) << time;

  quint32 t = 7;
  EXPECT_TRUE(FReader.FramePlayTime(2, t));
  EXPECT_EQ(t, 200u);
  EXPECT_FALSE(FReader.FramePlayTime(-1, t));
  EXPECT_EQ(t, 0u);
  EXPECT_FALSE(FReader.FramePlayTime(4, t));
  EXPECT_EQ(t, 0xFFFFFFFFu);
  EXPECT_EQ(FReader.MaxAvailableIndex(), 3);

  EXPECT_EQ(FReader.PlayTime(), 0u);
  auto copy = FReader.ReadFrame();
  EXPECT_EQ(FReader.FrameLastIndex(), 0);
  EXPECT_TRUE(FReader.NextFrame());
  EXPECT_EQ(FReader.FrameLastIndex(), -1);
  EXPECT_EQ(FReader.MoveFrame(3), FReader.FrameList()[3].get());
  EXPECT_FALSE(FReader.NextFrame());
  EXPECT_EQ(FReader.Frame(), nullptr);
  EXPECT_EQ(FReader.FrameIndex(), 4);
  EXPECT_EQ(FReader.PlayTime(), 0xFFFFFFFFu);
  EXPECT_EQ(FReader.ReadFrame(), nullptr);
  EXPECT_EQ(FReader.MoveFrame(9), nullptr);
  EXPECT_EQ(FReader.FrameIndex(), -1);
  EXPECT_TRUE(FReader.FirstScreen());
  EXPECT_EQ(FReader.FrameIndex(), 0);
}

TEST_F(ReaderTest, MemberListInForce) {
  struct TCase {
    QList<quint32> Ticks;
    quint32 At;
    int Expected;  // tick of the member item, -1 for none
  };
  const TCase cases[] = {{{0, 5000}, 4999, 0},
                         {{0, 5000}, 5000, 5000},
                         {{0, 5000}, 0xFFFFFFFF, 5000},
                         {{5000}, 10, -1},
                         {{}, 10, -1}};
  for (const TCase &c : cases) {
    TRecordingWriter rec;
    rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
    for (quint32 tick : c.Ticks) rec.Index().Members(tick, {"anna", QByteArray::number(tick)});
    ASSERT_TRUE(FReader.OpenLocal(Save(rec) + ".icm"));
    TMemberItem *m = FReader.GetSSMembers(c.At);
    if (c.Expected < 0) {
      EXPECT_EQ(m, nullptr) << c.At;
    } else {
      ASSERT_NE(m, nullptr) << c.At;
      EXPECT_EQ(m->Tick(), quint32(c.Expected));
      EXPECT_EQ(m->GetNicks(1), QString::number(c.Expected));
    }
  }
}

TEST_F(ReaderTest, ReadFrameHandsOutCopiesWithTheirImages) {
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    TRecordingWriter rec;
    rec.Header().screenVersion = "s" + QByteArray::number(version);
    rec.Screen().SetVersion(version);
    const QByteArray a = Jpeg(16, 16, Qt::red), b = Jpeg(8, 8, Qt::blue);
    rec.FullScreen(0, "anna", 16, 16, a);
    rec.Index().Cursor(10, 5, 6, 7, "anna");
    rec.Index().Members(20, {"anna", "bob"});
    rec.Tile(30, "anna", 16, 16, 4, 4, 8, 8, b);
    ASSERT_TRUE(FReader.OpenLocal(Save(rec) + ".icm"));

    auto s = FReader.ReadFrame();
    auto *screen = dynamic_cast<TScreenItem *>(s.get());
    ASSERT_NE(screen, nullptr);
    EXPECT_NE(screen, FReader.Frame());
    EXPECT_EQ(screen->Stream(), a);
    EXPECT_EQ(Describe(*screen), Describe(*FReader.Frame()));
    EXPECT_TRUE(FReader.FrameList()[0]->Kind() == "S");
    // The list's own item never carries image bytes.
    EXPECT_TRUE(static_cast<TScreenItem *>(FReader.Frame())->Stream().isEmpty());

    FReader.NextFrame();
    auto c = FReader.ReadFrame();
    ASSERT_NE(dynamic_cast<TControlItem *>(c.get()), nullptr);
    EXPECT_EQ(Describe(*c), "C@10 anna 5,6 cursor=7");
    FReader.NextFrame();
    auto m = FReader.ReadFrame();
    ASSERT_NE(dynamic_cast<TMemberItem *>(m.get()), nullptr);
    EXPECT_EQ(Describe(*m), "M@20  [anna,bob]");
    FReader.NextFrame();
    auto t = FReader.ReadFrame();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(static_cast<TScreenItem *>(t.get())->Stream(), b);
    EXPECT_EQ(FReader.FrameLastIndex(), 3);
  }
}

// ---- composed screen ----

struct TImage {
  quint32 Tick;
  QRect Place;   // left, top, width, height of the record
  QSize Screen;  // screen size of the record
  QByteArray Jpeg;
  bool PointsOutside = false;  // the record points beyond the screen file
};

// Writes the images as screen records of "anna" (full when the place is the screen, tiles
// otherwise), with a cursor record of "bob" after each.
TRecordingWriter Recording(const QList<TImage> &AImages) {
  TRecordingWriter rec;
  for (const TImage &i : AImages) {
    const bool full = i.Place == QRect(QPoint(0, 0), i.Screen);
    if (i.PointsOutside) {
      rec.Index().Tile(i.Tick, 1u << 30, i.Screen.width(), i.Screen.height(), i.Place.left(),
                       i.Place.top(), i.Place.width(), i.Place.height(), "anna");
    } else if (full) {
      rec.FullScreen(i.Tick, "anna", i.Screen.width(), i.Screen.height(), i.Jpeg);
    } else {
      rec.Tile(i.Tick, "anna", i.Screen.width(), i.Screen.height(), i.Place.left(), i.Place.top(),
               i.Place.width(), i.Place.height(), i.Jpeg);
    }
    rec.Index().Cursor(i.Tick, 0, 0, 0, "bob");
  }
  rec.SetVoice(QByteArray());
  return rec;
}

TEST_F(ReaderTest, MakeFullScreenDrawsOnlyWhatIsSeen) {
  const QSize scr(64, 32);
  const QByteArray red = Jpeg(64, 32, Qt::red), green = Jpeg(64, 32, Qt::green);
  const QByteArray blue16 = Jpeg(16, 16, Qt::blue), white32 = Jpeg(32, 16, Qt::white);

  // Newest image a full screen: only it is drawn (the older ones could not even be read).
  ASSERT_TRUE(FReader.OpenLocal(Save(Recording({{0, {0, 0, 16, 16}, scr, {}, true},
                                                {1000, QRect(QPoint(0, 0), scr), scr, red},
                                                {2000, QRect(QPoint(0, 0), scr), scr, green}}),
                                     "full") +
                                ".icm"));
  auto picture = FReader.MakeFullScreen("anna", 5, -1, 60000);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->size(), scr);
  EXPECT_EQ(picture->pixelColor(10, 10).green(), 255);

  // Tiles at 1000, 2000 and 3000, the newest covering the older ones: only it is read.
  ASSERT_TRUE(FReader.OpenLocal(Save(Recording({{1000, {8, 8, 8, 8}, scr, {}, true},
                                                {2000, {4, 4, 12, 12}, scr, {}, true},
                                                {3000, {0, 0, 32, 16}, scr, white32}}),
                                     "tiles") +
                                ".icm"));
  picture = FReader.MakeFullScreen("anna", 5, -1, 60000);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixelColor(1, 1), QColor(Qt::white));
  EXPECT_EQ(picture->pixelColor(40, 20), QColor(Qt::black));

  // Older tiles covered by several newer tiles together are not read either; an uncovered pixel
  // of an older tile makes it needed (and unreadable here, so there is no picture).
  ASSERT_TRUE(FReader.OpenLocal(Save(Recording({{1000, {0, 0, 32, 16}, scr, {}, true},
                                                {2000, {0, 0, 16, 16}, scr, blue16},
                                                {3000, {16, 0, 16, 16}, scr, blue16}}),
                                     "together") +
                                ".icm"));
  picture = FReader.MakeFullScreen("anna", 5, -1, 60000);
  ASSERT_NE(picture, nullptr);
  EXPECT_GT(picture->pixelColor(20, 5).blue(), 240);
  ASSERT_TRUE(FReader.OpenLocal(Save(Recording({{1000, {0, 0, 33, 16}, scr, {}, true},
                                                {2000, {0, 0, 16, 16}, scr, blue16},
                                                {3000, {16, 0, 16, 16}, scr, blue16}}),
                                     "uncovered") +
                                ".icm"));
  EXPECT_EQ(FReader.MakeFullScreen("anna", 5, -1, 60000), nullptr);
  EXPECT_EQ(FReader.FrameList().size(), 6u);

  // With ALimitMS 60000 a tile 61 s older than the end frame is the last one collected.
  ASSERT_TRUE(FReader.OpenLocal(Save(Recording({{0, {0, 0, 64, 32}, scr, {}, true},
                                                {1000, {40, 0, 16, 16}, scr, blue16},
                                                {62000, {0, 0, 16, 16}, scr, blue16}}),
                                     "age") +
                                ".icm"));
  picture = FReader.MakeFullScreen("anna", 5, -1, 60000);
  ASSERT_NE(picture, nullptr);
  EXPECT_GT(picture->pixelColor(45, 5).blue(), 240);
  EXPECT_EQ(FReader.MakeFullScreen("anna", 5, -1, 0), nullptr);  // no age limit: reaches tick 0
  EXPECT_NE(FReader.MakeFullScreen("anna", 5, 2, 0), nullptr);   // two images at most

  // No image of the nick, a nick ending in "#", an index outside the list.
  picture = FReader.MakeFullScreen("carl", 5, -1, 60000);
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->isNull());
  EXPECT_EQ(FReader.MakeFullScreen("anna#", 5, -1, 60000), nullptr);
  EXPECT_THROW(FReader.MakeFullScreen("anna", 6, -1, 60000), std::out_of_range);
  EXPECT_THROW(FReader.MakeFullScreen("anna", -1, -1, 60000), std::out_of_range);
}

// The composed screen as drawing every collected image that no single newer image hides, oldest
// first, gives it: the reference the reader's shortcuts must match pixel for pixel.
QImage Reference(const QList<TImage> &AImages, int AEnd, quint32 AEndTick, int ALimitCount,
                 int ALimitMS) {
  QList<int> collected;  // newest first
  for (int i = AEnd; i >= 0; --i) {
    const TImage &im = AImages[i];
    collected << i;
    const bool full = im.Place.size() == im.Screen;
    if (full || (ALimitCount > 0 && collected.size() >= ALimitCount) ||
        (ALimitMS > 0 && AEndTick - im.Tick >= quint32(ALimitMS)))
      break;
  }
  QList<bool> dropped(collected.size(), false);
  for (int i = 0; i < collected.size(); ++i) {
    const QRect a = AImages[collected[i]].Place;
    for (int j = i + 1; j < collected.size(); ++j)
      if (!a.isEmpty() && !AImages[collected[j]].Place.isEmpty() &&
          a.contains(AImages[collected[j]].Place))
        dropped[j] = true;
  }
  TScreenFrame frame;
  for (int i = collected.size() - 1; i >= 0; --i) {
    const TImage &im = AImages[collected[i]];
    if (dropped[i] || im.Place.isEmpty()) continue;
    auto item = TScreenItem::MakeScreenItem("S", im.Place.left(), im.Place.top(), im.Place.width(),
                                            im.Place.height(), im.Screen.width(),
                                            im.Screen.height(), im.Tick, 0, "anna");
    frame.AssignScreen(item.get(), im.Jpeg, true);
  }
  return frame.Screen();
}

TEST_F(ReaderTest, MakeFullScreenMatchesDrawingEveryImage) {
  // Random tiles over a screen, now and then a full image, a tile hanging over the screen's
  // edge, a stretched one, one that does not decode, or one of another screen size.
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
  for (quint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    QRandomGenerator rng(seed);
    QList<TImage> images;
    quint32 tick = 0;
    for (int i = 0; i < 60; ++i) {
      tick += 100 + rng.bounded(900);
      QSize screen(96, 64);
      if (seed % 2 == 0 && rng.bounded(15) == 0) screen = QSize(80, 72);
      const int kind = int(rng.bounded(20));
      QRect place;
      if (kind == 0) {
        place = QRect(QPoint(0, 0), screen);
      } else {
        place = QRect(int(rng.bounded(-8, screen.width())), int(rng.bounded(-8, screen.height())),
                      8 * int(rng.bounded(1, 7)), 8 * int(rng.bounded(1, 7)));
      }
      const QColor c = colours[rng.bounded(6)];
      QByteArray jpeg = Jpeg(place.width(), place.height(), c);
      if (kind == 1) jpeg = Jpeg(place.width() / 2 + 3, place.height() + 5, c);  // stretched
      if (kind == 2) jpeg = "not a jpeg";
      images.append({tick, place, screen, jpeg});
    }
    TRecordingWriter rec;
    for (const TImage &im : images) {
      if (im.Place == QRect(QPoint(0, 0), im.Screen))
        rec.FullScreen(im.Tick, "anna", im.Screen.width(), im.Screen.height(), im.Jpeg);
      else
        rec.Tile(im.Tick, "anna", im.Screen.width(), im.Screen.height(), im.Place.left(),
                 im.Place.top(), im.Place.width(), im.Place.height(), im.Jpeg);
    }
    rec.SetVoice(QByteArray());
    ASSERT_TRUE(FReader.OpenLocal(Save(rec, QString("random%1").arg(seed)) + ".icm"));
    for (int end = 0; end < images.size(); ++end) {
      for (const auto &[count, ms] : {std::pair{-1, 60000}, {-1, 8000}, {7, 0}}) {
        auto picture = FReader.MakeFullScreen("anna", end, count, ms);
        ASSERT_NE(picture, nullptr);
        ASSERT_TRUE(*picture == Reference(images, end, images[end].Tick, count, ms))
            << "end " << end << " count " << count << " ms " << ms;
        // Composed in parallel, twice at once, with the fallback when an image does not draw.
        auto both = FReader.MakeFullScreens({"anna", "anna"}, end, count, ms);
        ASSERT_EQ(both.size(), 2u);
        for (const auto &p : both) ASSERT_TRUE(p && *p == *picture) << "end " << end;
      }
    }
  }
}

TEST_F(ReaderTest, MakeFullScreenMatchesDrawingEveryImageOnAGeneratedMeeting) {
  const QString base = FDir.file("meeting");
  ASSERT_EQ(RunTool("corvella-mkrec", {"-o", base, "-d", "30", "-s", "320x240", "-f", "8",
                                       "--full-every", "40", "--join-leave", "-q"})
                .ExitCode,
            0);
  ASSERT_TRUE(FReader.OpenLocal(base + ".icm"));
  // Every screen image of anna with its bytes, and where in that list each frame stands.
  QList<TImage> images;
  std::vector<int> lastImageAt;
  for (int i = 0; i <= FReader.MaxAvailableIndex(); ++i) {
    const auto *s = dynamic_cast<const TScreenItem *>(FReader.FrameList()[size_t(i)].get());
    if (s && s->NickName() == "anna") {
      FReader.MoveFrame(i);
      auto copy = FReader.ReadFrame();
      ASSERT_NE(copy, nullptr);
      images.append({s->Tick(), QRect(s->Left(), s->Top(), s->Width(), s->Height()),
                     QSize(s->ScreenWidth(), s->ScreenHeight()),
                     static_cast<TScreenItem *>(copy.get())->Stream()});
    }
    lastImageAt.push_back(int(images.size()) - 1);
  }
  ASSERT_GT(images.size(), 100);
  for (int end = 0; end <= FReader.MaxAvailableIndex(); end += 37) {
    if (lastImageAt[size_t(end)] < 0) continue;
    auto picture = FReader.MakeFullScreen("anna", end, -1, 60000);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(*picture == Reference(images, lastImageAt[size_t(end)],
                                      FReader.FrameList()[size_t(end)]->Tick(), -1, 60000))
        << "end " << end;
    // Every participant at once gives what each alone gives; a mobile nick gives none.
    const QStringList nicks{"anna", "bob", "nobody", "mob#"};
    auto all = FReader.MakeFullScreens(nicks, end, -1, 60000);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(all[0] && *all[0] == *picture);
    auto bob = FReader.MakeFullScreen("bob", end, -1, 60000);
    ASSERT_TRUE(all[1] && bob);
    EXPECT_TRUE(*all[1] == *bob);
    ASSERT_TRUE(all[2]);
    EXPECT_TRUE(all[2]->isNull());
    EXPECT_EQ(all[3], nullptr);
  }
}

// ---- bad input ----

TEST_F(ReaderTest, BrokenScreenDataGivesNoImageAndNoCrash) {
  const QByteArray good = Jpeg(16, 16, Qt::red);
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 16, 16, good);                  // 0: fine
  rec.Index().FullScreen(10, 1u << 20, 16, 16, "anna");     // 1: beyond the file
  rec.Index().FullScreen(20, quint64(-5), 16, 16, "anna");  // 2: a negative position
  QByteArray lying;                                         // 3: a size beyond the file
  PutUInt(lying, 0);
  PutUInt(lying, 1u << 30);
  lying.append(good);
  const quint64 lyingPos = quint64(rec.Screen().Size());
  rec.Screen().Gap(lying);
  rec.Index().FullScreen(30, lyingPos, 16, 16, "anna");
  QByteArray huge;  // 4: a count of 2^31 and more
  PutUInt(huge, 0);
  PutUInt(huge, quint64(0xFFFFFFFF));
  const quint64 hugePos = quint64(rec.Screen().Size());
  rec.Screen().Gap(huge);
  rec.Index().FullScreen(40, hugePos, 16, 16, "anna");
  const quint64 shortPos = rec.Screen().Add(good.left(good.size() / 2));  // 5: a cut image
  rec.Index().FullScreen(50, shortPos, 16, 16, "anna");
  rec.Index().Cursor(60, 0, 0, 0, "anna");  // 6
  rec.SetVoice(Voice(100));
  ASSERT_TRUE(FReader.OpenLocal(Save(rec) + ".icm"));
  ASSERT_EQ(FReader.FrameList().size(), 7u);

  for (int i : {1, 2, 3, 4}) {
    SCOPED_TRACE(i);
    FReader.MoveFrame(i);
    EXPECT_EQ(FReader.ReadFrame(), nullptr);
    EXPECT_EQ(FReader.MakeFullScreen("anna", i, -1, 60000), nullptr);
    // The file is left where it was: the next good frame reads as before.
    FReader.MoveFrame(0);
    auto ok = FReader.ReadFrame();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(static_cast<TScreenItem *>(ok.get())->Stream(), good);
  }
  // A cut image is read as it stands and simply not drawn.
  FReader.MoveFrame(5);
  auto cut = FReader.ReadFrame();
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(static_cast<TScreenItem *>(cut.get())->Stream().size(), good.size() / 2);
  auto picture = FReader.MakeFullScreen("anna", 6, -1, 60000);
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->isNull());
}

}  // namespace
