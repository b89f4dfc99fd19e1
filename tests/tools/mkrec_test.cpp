// The synthetic meeting generator, run as the real program: its command line, and recordings
// that the player's own pieces (file stream, JPEG decoder, composed screen) read back whole.
#include "recording/cv_file_stream.h"
#include "recording/screen_frame.h"
#include "jpeg/jpeg_decode.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QtEndian>

#include <cstdlib>
#include <map>

namespace {

using testsupport::TempFolder;

struct TRun {
  int ExitCode = -1;
  QString Out, Err;
};

TRun RunMkrec(const QStringList &AArgs) {
  const testsupport::TRun r = testsupport::RunTool("corvella-mkrec", AArgs);
  return {r.ExitCode, QString::fromLocal8Bit(r.Out), QString::fromLocal8Bit(r.Err)};
}

struct TRecord {
  char Kind = 0;
  quint32 Tick = 0;
  quint64 Pos = 0;
  int ScreenWidth = 0, ScreenHeight = 0, Left = 0, Top = 0, Width = 0, Height = 0;
  int X = 0, Y = 0, Cursor = 0;
  QString Nick;
  QString Members;
};

struct TIndex {
  QString Magic, CreateTime, Domain, Room;
  quint32 ScreenStart = 0, VoiceStart = 0;
  QString ScreenVersion;
  QList<TRecord> Records;
  bool Ended = false;
};

// Reads the index the way its format is laid out, record by record up to the end mark.
TIndex ReadIndex(const QString &AFileName) {
  TCVFileStream f(AFileName, fmOpenRead | fmShareDenyNone);
  TIndex ix;
  ix.Magic = f.ReadString();
  ix.CreateTime = f.ReadString();
  ix.Domain = f.ReadString();
  ix.Room = f.ReadString();
  for (int i = 0; i < 2; ++i) {
    const char tag = f.ReadChar();
    const quint32 start = quint32(f.ReadUInt());
    const QString version = f.ReadString();
    if (tag == 'S') {
      ix.ScreenStart = start;
      ix.ScreenVersion = version;
    } else {
      ix.VoiceStart = start;
    }
  }
  while (!f.Eof()) {
    TRecord r;
    r.Kind = f.ReadChar();
    r.Tick = quint32(f.ReadUInt());
    switch (r.Kind) {
      case 'S':
        r.Pos = f.ReadUInt();
        r.Width = r.ScreenWidth = int(f.ReadUInt());
        r.Height = r.ScreenHeight = int(f.ReadUInt());
        r.Nick = f.ReadString();
        break;
      case 's':
        r.Pos = f.ReadUInt();
        for (int *v : {&r.ScreenWidth, &r.ScreenHeight, &r.Left, &r.Top, &r.Width, &r.Height})
          *v = int(f.ReadUInt());
        r.Nick = f.ReadString();
        break;
      case '#':
        r.Pos = f.ReadUInt();
        r.Width = r.Height = r.ScreenWidth = r.ScreenHeight = -1;
        r.Nick = f.ReadString();
        break;
      case 'C':
        r.X = int(f.ReadUInt());
        r.Y = int(f.ReadUInt());
        r.Cursor = int(f.ReadUInt());
        r.Nick = f.ReadString();
        break;
      case 'M':
        r.Members = f.ReadString();
        break;
      case 'Z':
        ix.Ended = true;
        break;
      default:
        ADD_FAILURE() << "unknown record kind " << int(r.Kind);
        return ix;
    }
    ix.Records.append(r);
    if (ix.Ended) break;
  }
  EXPECT_TRUE(f.Eof()) << "bytes after the end record";
  return ix;
}

QByteArray ReadImage(TCVFileStream &AScreen, const TRecord &ARecord, bool AHasLeading) {
  AScreen.SetPosition(qint64(ARecord.Pos));
  if (AHasLeading) AScreen.ReadUInt();
  QByteArray jpeg;
  AScreen.ReadBinary(jpeg);
  return jpeg;
}

std::unique_ptr<TScreenItem> ItemOf(const TRecord &ARecord) {
  return TScreenItem::MakeScreenItem(
      ARecord.Kind == '#' ? "#" : "S", ARecord.Left, ARecord.Top, ARecord.Width, ARecord.Height,
      ARecord.ScreenWidth, ARecord.ScreenHeight, ARecord.Tick, qint64(ARecord.Pos), ARecord.Nick);
}

struct TVoice {
  int Rate = 0, Bits = 0, Channels = 0;
  QList<qint16> Samples;
};

TVoice ReadVoice(const QString &AFileName) {
  const QByteArray w = testsupport::ReadAll(AFileName);
  TVoice v;
  if (w.size() < 44 || !w.startsWith("RIFF") || w.mid(36, 4) != "data") return v;
  v.Channels = qFromLittleEndian<quint16>(w.constData() + 22);
  v.Rate = int(qFromLittleEndian<quint32>(w.constData() + 24));
  v.Bits = qFromLittleEndian<quint16>(w.constData() + 34);
  for (qsizetype i = 44; i + 1 < w.size(); i += 2)
    v.Samples.append(qFromLittleEndian<qint16>(w.constData() + i));
  return v;
}

// Start of the first sample run louder than a whisper at or after AFrom, or -1.
qsizetype NextSound(const QList<qint16> &ASamples, qsizetype AFrom) {
  for (qsizetype i = AFrom; i < ASamples.size(); ++i)
    if (std::abs(ASamples[i]) > 100) return i;
  return -1;
}

TEST(Mkrec, HelpAndBadOptions) {
  const TRun help = RunMkrec({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Out.startsWith("Usage: corvella-mkrec")) << help.Out.toStdString();
  for (const char *option :
       {"--participants", "--duration", "--size", "--fps", "--full-every", "--mobile", "--cursors",
        "--join-leave", "--screen-version", "--no-voice", "--voice-offset", "--output"})
    EXPECT_TRUE(help.Out.contains(option)) << option;

  TempFolder dir;
  const QString out = dir.file("x");
  const QStringList bad[] = {
      {"--bogus"},
      {},  // no output
      {"-o", out, "--fps", "abc"},
      {"-o", out, "--fps", "0"},
      {"-o", out, "--size", "1280"},
      {"-o", out, "--participants", "0"},
      {"-o", out, "--mobile", "3"},  // only 2 participants
      {"-o", out, "--cursors", "0,23"},
      {"-o", out, "--voice-offset", "-5"},
      {"-o", out, "--subsampling", "411"},
      {"-o", out, "--names", "ann,ANN"},
      {"-o", out, "--create-time", "2024"},
      {"-o", out, "stray"},
      {"-o", out, "--truth", dir.file("t.json")},  // without --slides
      {"-o", out, "--slides", "--slide-seconds", "2"},
      {"-o", dir.file("missing/folder/x"), "-d", "1"},
  };
  for (const QStringList &args : bad) {
    const TRun r = RunMkrec(args);
    const QString args1 = args.join(' ');
    EXPECT_NE(r.ExitCode, 0) << args1.toStdString();
    EXPECT_TRUE(r.Err.startsWith("corvella-mkrec: "))
        << args1.toStdString() << ": " << r.Err.toStdString();
    EXPECT_EQ(r.Err.count('\n'), 1) << args1.toStdString() << ": " << r.Err.toStdString();
  }
}

// The recording the other tests of this area are built around: two participants, 60 seconds,
// default options. Every screen record decodes and composes; cursor, member and voice data are
// what the options promise.
TEST(Mkrec, TwoParticipantMinuteReadsBackWhole) {
  TempFolder dir;
  const QString base = dir.file("meeting");
  const TRun r = RunMkrec({"-o", base, "-p", "2", "-d", "60"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();

  const TIndex ix = ReadIndex(base + ".icm");
  EXPECT_EQ(ix.Magic, "ICM-");
  EXPECT_EQ(ix.ScreenVersion, "s3");
  EXPECT_EQ(ix.VoiceStart, ix.ScreenStart);
  ASSERT_TRUE(ix.Ended);
  EXPECT_EQ(ix.Records.last().Tick, 60000u);

  TCVFileStream screen(base + ".screen", fmOpenRead | fmShareDenyNone);
  std::map<QString, std::unique_ptr<TScreenFrame>> frames;
  QMap<QString, int> images, cursors;
  quint32 lastTick = 0;
  for (const TRecord &rec : ix.Records) {
    EXPECT_GE(rec.Tick, lastTick) << "records out of order";
    lastTick = rec.Tick;
    if (rec.Kind == 'M') {
      EXPECT_EQ(rec.Tick, 0u);
      EXPECT_EQ(rec.Members, QString("anna") + QChar(6) + "bob");
    } else if (rec.Kind == 'C') {
      ++cursors[rec.Nick];
      EXPECT_TRUE(rec.X >= 0 && rec.X < 1280 && rec.Y >= 0 && rec.Y < 720);
      EXPECT_TRUE(QList<int>({0, 4, 21, 3, 11, 5}).contains(rec.Cursor)) << rec.Cursor;
    } else if (rec.Kind == 'S' || rec.Kind == 's') {
      ++images[rec.Nick];
      const QByteArray jpeg = ReadImage(screen, rec, true);
      auto image = DecodeJpegToBitmap(jpeg);
      ASSERT_TRUE(image) << rec.Kind << " at " << rec.Tick << " of " << rec.Nick.toStdString();
      EXPECT_EQ(image->size(), QSize(rec.Width, rec.Height));
      EXPECT_EQ(QSize(rec.ScreenWidth, rec.ScreenHeight), QSize(1280, 720));
      EXPECT_TRUE(QRect(0, 0, 1280, 720).contains(QRect(rec.Left, rec.Top, rec.Width, rec.Height)));
      auto &frame = frames[rec.Nick];
      if (!frame) frame = std::make_unique<TScreenFrame>();
      EXPECT_TRUE(frame->AssignScreen(ItemOf(rec).get(), jpeg, true));
    }
  }
  EXPECT_EQ(images.keys(), QStringList({"anna", "bob"}));
  EXPECT_EQ(cursors.value("anna"), 600);  // 10 per second
  EXPECT_EQ(cursors.value("bob"), 600);
  for (const auto &[nick, frame] : frames) EXPECT_EQ(frame->Screen().size(), QSize(1280, 720));

  const TVoice voice = ReadVoice(base + ".voice");
  EXPECT_EQ(voice.Rate, 8000);
  EXPECT_EQ(voice.Bits, 16);
  EXPECT_EQ(voice.Channels, 1);
  EXPECT_EQ(voice.Samples.size(), 60 * 8000);
  // A beep starts within a millisecond after every whole second and lasts 50 ms.
  for (int second = 0; second < 60; ++second) {
    const qsizetype onset = NextSound(voice.Samples, second * 8000);
    EXPECT_GE(onset, second * 8000);
    EXPECT_LE(onset, second * 8000 + 8) << "second " << second;
    const qsizetype next = NextSound(voice.Samples, second * 8000 + 400);
    EXPECT_TRUE(next == -1 || next >= (second + 1) * 8000) << "sound after second " << second;
  }
}

TEST(Mkrec, SameOptionsSameBytes) {
  TempFolder dir;
  const QStringList opts = {"-d", "3", "-s", "320x200", "--mobile", "2", "--join-leave", "-q"};
  ASSERT_EQ(RunMkrec(QStringList{"-o", dir.file("a")} + opts).ExitCode, 0);
  ASSERT_EQ(RunMkrec(QStringList{"-o", dir.file("b")} + opts).ExitCode, 0);
  for (const char *ext : {".icm", ".screen", ".voice"}) {
    const QByteArray a = testsupport::ReadAll(dir.file("a") + ext);
    EXPECT_FALSE(a.isEmpty()) << ext;
    EXPECT_EQ(a, testsupport::ReadAll(dir.file("b") + ext)) << ext;
  }
}

// Composing the tiles of a recording must give the screen that the full images of an otherwise
// identical recording show at the same ticks.
TEST(Mkrec, TilesComposeToTheFullScreens) {
  TempFolder dir;
  const QStringList opts = {"-d", "8", "-s", "400x240", "--quality", "95", "-q"};
  ASSERT_EQ(RunMkrec(QStringList{"-o", dir.file("full"), "--full-every", "1"} + opts).ExitCode, 0);
  ASSERT_EQ(RunMkrec(QStringList{"-o", dir.file("tiles"), "--full-every", "1000"} + opts).ExitCode,
            0);
  const TIndex full = ReadIndex(dir.file("full.icm")), tiles = ReadIndex(dir.file("tiles.icm"));
  TCVFileStream fullScreen(dir.file("full.screen"), fmOpenRead | fmShareDenyNone);
  TCVFileStream tileScreen(dir.file("tiles.screen"), fmOpenRead | fmShareDenyNone);

  std::map<std::pair<QString, quint32>, QImage> reference;
  for (const TRecord &rec : full.Records) {
    if (rec.Kind != 'S') continue;
    auto image = DecodeJpegToBitmap(ReadImage(fullScreen, rec, true));
    ASSERT_TRUE(image);
    reference[{rec.Nick, rec.Tick}] = *image;
  }

  std::map<QString, std::unique_ptr<TScreenFrame>> frames;
  int compared = 0, tileCount = 0;
  auto compare = [&](const QString &ANick, quint32 ATick) {
    const auto ref = reference.find({ANick, ATick});
    ASSERT_NE(ref, reference.end()) << ATick;
    const QImage &got = frames[ANick]->Screen();
    ASSERT_EQ(got.size(), ref->second.size());
    qint64 sum = 0;
    int worst = 0;
    for (int y = 0; y < got.height(); ++y)
      for (int x = 0; x < got.width(); ++x) {
        const QRgb a = got.pixel(x, y), b = ref->second.pixel(x, y);
        const int d = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                      std::abs(qBlue(a) - qBlue(b));
        sum += d;
        worst = std::max(worst, d);
      }
    const double mean = double(sum) / (got.width() * got.height() * 3);
    EXPECT_LT(mean, 2.0) << ANick.toStdString() << " at " << ATick;
    EXPECT_LT(worst, 200) << ANick.toStdString() << " at " << ATick;
    ++compared;
  };

  // Records of one image share a tick; compare once all of them are in.
  const TRecord *pending = nullptr;
  for (const TRecord &rec : tiles.Records) {
    if (rec.Kind != 'S' && rec.Kind != 's') continue;
    if (pending && (pending->Tick != rec.Tick || pending->Nick != rec.Nick))
      compare(pending->Nick, pending->Tick);
    auto &frame = frames[rec.Nick];
    if (!frame) frame = std::make_unique<TScreenFrame>();
    ASSERT_TRUE(frame->AssignScreen(ItemOf(rec).get(), ReadImage(tileScreen, rec, true), true));
    tileCount += rec.Kind == 's';
    pending = &rec;
  }
  if (pending) compare(pending->Nick, pending->Tick);
  EXPECT_EQ(compared, int(reference.size()));
  EXPECT_GT(tileCount, compared);
}

TEST(Mkrec, MobileJoinLeaveOldScreenVersionAndVoiceOffset) {
  TempFolder dir;
  const QString base = dir.file("m");
  ASSERT_EQ(RunMkrec({"-o",
                      base,
                      "-p",
                      "3",
                      "-d",
                      "6",
                      "-s",
                      "320x240",
                      "--mobile",
                      "3",
                      "--mobile-size",
                      "180x320",
                      "--join-leave",
                      "--screen-version",
                      "2",
                      "--voice-offset",
                      "1250",
                      "--names",
                      "ann,bo,cy",
                      "-q"})
                .ExitCode,
            0);
  const TIndex ix = ReadIndex(base + ".icm");
  EXPECT_EQ(ix.ScreenVersion, "s2");
  EXPECT_EQ(ix.VoiceStart - ix.ScreenStart, 1250u);

  // bo is present from 1000 to 5000 ms, cy from 2000 to 4000 ms.
  QList<std::pair<quint32, QString>> members;
  for (const TRecord &rec : ix.Records)
    if (rec.Kind == 'M') members.append({rec.Tick, rec.Members});
  const QString sep(QChar(6));
  EXPECT_EQ(members, (QList<std::pair<quint32, QString>>{{0, "ann"},
                                                         {1000, "ann" + sep + "bo"},
                                                         {2000, "ann" + sep + "bo" + sep + "cy"},
                                                         {4000, "ann" + sep + "bo"},
                                                         {5000, "ann"}}));

  TCVFileStream screen(base + ".screen", fmOpenRead | fmShareDenyNone);
  TScreenFrame mobile;
  int mobileImages = 0;
  for (const TRecord &rec : ix.Records) {
    if (rec.Kind == 'C') {
      EXPECT_NE(rec.Nick, "cy") << "a phone has no mouse";
    }
    if (rec.Kind != 'S' && rec.Kind != 's' && rec.Kind != '#') continue;
    EXPECT_TRUE(rec.Nick != "bo" || (rec.Tick >= 1000 && rec.Tick < 5000)) << rec.Tick;
    EXPECT_TRUE(rec.Nick != "cy" || (rec.Tick >= 2000 && rec.Tick < 4000)) << rec.Tick;
    EXPECT_EQ(rec.Kind == '#', rec.Nick == "cy");
    // Version 2 blocks start straight with the image.
    const QByteArray jpeg = ReadImage(screen, rec, false);
    ASSERT_TRUE(DecodeJpegToBitmap(jpeg)) << rec.Kind << " at " << rec.Tick;
    if (rec.Kind == '#') {
      ASSERT_TRUE(mobile.AssignScreen(ItemOf(rec).get(), jpeg, true));
      ++mobileImages;
    }
  }
  EXPECT_EQ(mobileImages, 10);  // 2 seconds at 5 per second
  EXPECT_TRUE(mobile.IsMobile());
  EXPECT_EQ(mobile.Screen().size(), QSize(180, 320));

  // The voice covers play time 1250 to 6000; its first whole beep is that of second 2.
  const TVoice voice = ReadVoice(base + ".voice");
  EXPECT_EQ(voice.Samples.size(), (6000 - 1250) * 8);
  const qsizetype onset = NextSound(voice.Samples, 0);
  EXPECT_GE(onset, (2000 - 1250) * 8);
  EXPECT_LE(onset, (2000 - 1250) * 8 + 8);

  // Without voice no voice file is left behind, not even one from the run before.
  ASSERT_EQ(RunMkrec({"-o", base, "-d", "1", "--no-voice", "-q"}).ExitCode, 0);
  EXPECT_FALSE(QFile::exists(base + ".voice"));
}

}  // namespace

// Slides stand still between the changes the truth file lists: images (full or tiles) that
// change the screen come only at those times, every kind of change occurs, and each state's
// lines are the text a search should find there.
TEST(Mkrec, SlidesChangeOnlyWhereTheTruthSays) {
  TempFolder dir;
  ASSERT_EQ(RunMkrec({"-o", dir.file("s"), "--slides", "-p", "2", "-d", "50", "--slide-seconds",
                      "12", "--truth", dir.file("s.json"), "-q"})
                .ExitCode,
            0);
  const QJsonObject truth = QJsonDocument::fromJson(testsupport::ReadAll(dir.file("s.json"))).object();
  std::map<QString, QList<quint32>> changes;
  QSet<QString> kinds;
  for (const QJsonValue &c : truth.value("changes").toArray()) {
    changes[c["nick"].toString()].append(quint32(c["time_ms"].toInteger()));
    kinds.insert(c["kind"].toString());
  }
  EXPECT_EQ(kinds, QSet<QString>({"slide", "cursor", "typed", "scroll"}));
  ASSERT_EQ(changes.size(), 2u);
  for (const QJsonValue &screen : truth.value("screens").toArray()) {
    const QJsonArray lines = screen["lines"].toArray();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0]["px"].toInt(), 44);  // the title, largest
  }

  const TIndex index = ReadIndex(dir.file("s.icm"));
  TCVFileStream screen(dir.file("s.screen"), fmOpenRead | fmShareDenyNone);
  std::map<QString, std::unique_ptr<TScreenFrame>> frames;
  std::map<QString, QImage> last;
  for (const TRecord &rec : index.Records) {
    if (rec.Kind != 'S' && rec.Kind != 's') continue;
    auto &frame = frames[rec.Nick];
    if (!frame) frame = std::make_unique<TScreenFrame>();
    ASSERT_TRUE(frame->AssignScreen(ItemOf(rec).get(), ReadImage(screen, rec, true), true));
    const QImage now = frame->Screen().convertToFormat(QImage::Format_RGB32);
    QImage &before = last[rec.Nick];
    if (!before.isNull() && rec.Kind == 's') {
      // A tile that changes pixels visibly lands at one of the listed change times (images are
      // sent at 2 per second, so within half a second after it).
      qint64 diff = 0;
      for (int y = 0; y < now.height(); y += 2)
        for (int x = 0; x < now.width(); x += 2)
          diff += std::abs(qGray(now.pixel(x, y)) - qGray(before.pixel(x, y))) > 64;
      if (diff > 20) {
        const QList<quint32> &at = changes[rec.Nick];
        EXPECT_TRUE(std::any_of(at.begin(), at.end(),
                                [&](quint32 t) { return rec.Tick >= t && rec.Tick < t + 600; }))
            << rec.Nick.toStdString() << " changed at " << rec.Tick;
      }
    }
    before = now;
  }
}
