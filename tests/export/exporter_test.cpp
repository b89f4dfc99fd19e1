// Exported files looked at as a viewer does: what ffprobe says they hold, pictures and sound
// decoded back by ffmpeg, compared with what the player composes and with the demo's beeps.
#include "export/exporter.h"
#include "export/frame_composer.h"
#include "recwriter/recording_writer.h"

#include "export_test_support.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace exporttest;
using testsupport::TempFolder;

// Drawing needs an application object (fonts, image formats); none is shown.
class ExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QGuiApplication::instance()) {
      static int argc = 1;
      static char name[] = "export_tests";
      static char *argv[] = {name, nullptr};
      static QGuiApplication app(argc, argv);
    }
  }

  QString Demo(const QStringList &AArgs) {
    const QString rec = MakeDemo(FRecordings.path(), "demo", AArgs);
    EXPECT_FALSE(rec.isEmpty());
    return rec;
  }
  QString Out(const QString &AName) const { return FOutput.file(AName); }

  TempFolder FRecordings;
  TempFolder FOutput;
};

TExportOptions Options(const QString &AOutFile, QSize ASize, TViewTiling ALayout = vtGrid) {
  TExportOptions o;
  o.OutFile = AOutFile;
  o.Size = ASize;
  o.Layout = ALayout;
  // Chapters read the screens' text: only the test of chapters asks for them.
  o.Chapters = false;
  return o;
}

// ffprobe's chapters of a file: start seconds and title.
std::vector<std::pair<double, QString>> ChaptersOf(const QString &AFileName) {
  const testsupport::TRun r = testsupport::RunProgram(
      "ffprobe", {"-v", "error", "-show_chapters", "-of", "json", AFileName});
  std::vector<std::pair<double, QString>> chapters;
  for (const QJsonValue &c : QJsonDocument::fromJson(r.Out).object().value("chapters").toArray())
    chapters.emplace_back(c.toObject().value("start_time").toString().toDouble(),
                          c.toObject().value("tags").toObject().value("title").toString());
  return chapters;
}

double Seconds(const QJsonObject &AObject) {
  return AObject.value("duration").toString().toDouble();
}

// The top-level boxes of an MP4 file, in order.
QStringList Mp4Boxes(const QString &AFileName) {
  QFile file(AFileName);
  QStringList boxes;
  if (!file.open(QIODevice::ReadOnly)) return boxes;
  while (!file.atEnd()) {
    const QByteArray head = file.read(8);
    if (head.size() < 8) break;
    quint64 size = qFromBigEndian<quint32>(head.constData());
    boxes << QString::fromLatin1(head.mid(4, 4));
    qint64 headSize = 8;
    if (size == 1) {
      size = qFromBigEndian<quint64>(file.read(8).constData());
      headSize = 16;
    }
    if (size < quint64(headSize)) break;
    file.seek(file.pos() + qint64(size) - headSize);
  }
  return boxes;
}

TEST_F(ExportTest, ContainersCarryTheirCodecsAndTheWholeLength) {
  const QString rec = Demo({"--participants", "2", "--duration", "4", "--size", "640x360"});
  struct {
    const char *Name, *Video, *Profile, *Audio;
  } cases[] = {
      {"talk.mp4", "h264", "High", "aac"},
      {"talk.webm", "vp9", nullptr, "opus"},
      {"talk.mkv", "h264", "High", "opus"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TExporter exporter(Options(Out(c.Name), QSize(640, 360)));
    ASSERT_EQ(exporter.Run(rec), esDone) << exporter.Error().toStdString();
    const QJsonObject probe = Probe(Out(c.Name));
    const QJsonObject video = StreamOf(probe, "video"), audio = StreamOf(probe, "audio");
    EXPECT_EQ(video.value("codec_name").toString(), c.Video);
    if (c.Profile) {
      EXPECT_EQ(video.value("profile").toString(), c.Profile);
    }
    EXPECT_EQ(video.value("pix_fmt").toString(), "yuv420p");
    EXPECT_EQ(video.value("width").toInt(), 640);
    EXPECT_EQ(video.value("height").toInt(), 360);
    EXPECT_EQ(video.value("avg_frame_rate").toString(), "10/1");
    EXPECT_EQ(audio.value("codec_name").toString(), c.Audio);
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    // Within one picture (0.1 s) of the recording's 4 s.
    EXPECT_NEAR(Seconds(probe.value("format").toObject()), 4.0, 0.1);
  }
  // A browser starts an MP4 before it has all of it only when the index comes first.
  const QStringList boxes = Mp4Boxes(Out("talk.mp4"));
  ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat")) << boxes.join(",").toStdString();
  EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat"));
  // Nothing but the finished files is left in the folder.
  EXPECT_EQ(FolderEntries(FOutput.path()), (QStringList{"talk.mkv", "talk.mp4", "talk.webm"}));
}

TEST_F(ExportTest, PictureAtATimeIsTheComposedScreenOfThatTime) {
  // No pointer, so the composed screens alone are the reference.
  const QString rec =
      Demo({"--participants", "2", "--duration", "4", "--size", "640x360", "--cursor-rate", "0"});
  TCVReader reader;
  ASSERT_TRUE(reader.OpenLocal(rec));
  struct {
    TViewTiling Layout;
    QSize Size;
    QList<std::pair<QString, QRect>> Views;
  } cases[] = {
      {vtMain, {640, 360}, {{"anna", {0, 0, 640, 360}}}},
      // Side by side, each at its own size (the gap between them is 4 pixels).
      {vtGrid, {1284, 360}, {{"anna", {0, 0, 640, 360}}, {"bob", {644, 0, 640, 360}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Size.width());
    TExporter exporter(Options(Out("talk.mp4"), c.Size, c.Layout));
    ASSERT_EQ(exporter.Run(rec), esDone) << exporter.Error().toStdString();
    for (int number : {0, 13, 25, 39}) {
      SCOPED_TRACE(number);
      // Picture n starts at n / 10 s, and shows every image due by then.
      const QImage picture = DecodePicture(Out("talk.mp4"), number / 10.0);
      ASSERT_EQ(picture.size(), c.Size);
      const quint32 playTime = quint32(number) * 100;
      const int index = reader.FrameOfPlayTime(playTime + 1);
      ASSERT_GE(index, 0);
      for (const auto &[nick, cell] : c.Views) {
        const auto screen = reader.MakeFullScreen(nick, index, -1, 60000);
        ASSERT_TRUE(screen && !screen->isNull()) << nick.toStdString();
        const double psnr = Psnr(picture.copy(cell), screen->convertToFormat(QImage::Format_RGB32),
                                 QRect(0, 0, 640, 360));
        EXPECT_GE(psnr, 30.0) << nick.toStdString();
      }
    }
  }
}

TEST_F(ExportTest, BeepAndLampFallOnTheSamePicture) {
  // The voice starts 1.5 s into the meeting: its beeps must still sound at whole seconds.
  const QString rec = Demo(
      {"--participants", "1", "--duration", "6", "--size", "640x360", "--voice-offset", "1500"});
  for (const char *name : {"talk.mp4", "talk.webm"}) {
    SCOPED_TRACE(name);
    TExporter exporter(Options(Out(name), QSize(640, 360), vtMain));
    ASSERT_EQ(exporter.Run(rec), esDone) << exporter.Error().toStdString();
    const std::vector<int> lit = LitPictures(DecodePictures(Out(name), LampRect({640, 360})));
    const std::vector<double> beeps = BeepStarts(DecodeSound(Out(name)));
    ASSERT_EQ(beeps.size(), 4u);  // seconds 2 to 5; the ones before the voice are not heard
    for (size_t i = 0; i < beeps.size(); ++i) {
      const int second = int(i) + 2;
      EXPECT_NEAR(beeps[i], second, 0.02);
      // The first lit picture of that second, and the picture the beep starts in.
      const auto first =
          std::find_if(lit.begin(), lit.end(), [&](int p) { return p >= second * 10 - 2; });
      ASSERT_NE(first, lit.end());
      EXPECT_LE(std::abs(*first - int(beeps[i] * 10)), 1) << second;
    }
  }
}

TEST_F(ExportTest, FromAndToCutThePartAsked) {
  const QString rec =
      Demo({"--participants", "1", "--duration", "8", "--size", "640x360", "--cursor-rate", "0"});
  TExportOptions o = Options(Out("part.mp4"), QSize(640, 360), vtMain);
  o.FromMs = 2500;
  o.ToMs = 6000;
  TExporter exporter(o);
  ASSERT_EQ(exporter.Run(rec), esDone) << exporter.Error().toStdString();
  EXPECT_NEAR(Seconds(Probe(Out("part.mp4")).value("format").toObject()), 3.5, 0.1);
  // Play times 3, 4 and 5 s are 0.5, 1.5 and 2.5 s into the part, in sound and picture.
  const std::vector<double> beeps = BeepStarts(DecodeSound(Out("part.mp4")));
  ASSERT_EQ(beeps.size(), 3u);
  for (size_t i = 0; i < beeps.size(); ++i) EXPECT_NEAR(beeps[i], 0.5 + double(i), 0.02);
  const std::vector<int> lit = LitPictures(DecodePictures(Out("part.mp4"), LampRect({640, 360})));
  EXPECT_EQ(lit, (std::vector<int>{5, 6, 15, 16, 25, 26}));
  // The first picture is the screen as composed at 2.5 s, though the export starts there.
  TCVReader reader;
  ASSERT_TRUE(reader.OpenLocal(rec));
  const auto screen = reader.MakeFullScreen("anna", reader.FrameOfPlayTime(2501), -1, 60000);
  ASSERT_TRUE(screen);
  EXPECT_GE(Psnr(DecodePicture(Out("part.mp4"), 0), screen->convertToFormat(QImage::Format_RGB32),
                 QRect(0, 0, 640, 360)),
            30.0);
}

TEST_F(ExportTest, PlayingThroughDrawsWhatStartingAtThatTimeDraws) {
  // Playing through, each picture draws only what changed since the one before; starting in
  // the middle composes every screen afresh. Both must show the same, at half size (the grid)
  // and one to one (main).
  const QString rec = Demo({"--participants", "3", "--duration", "12", "--size", "640x360",
                            "--join-leave", "--full-every", "4"});
  for (const TViewTiling layout : {vtGrid, vtMain}) {
    SCOPED_TRACE(layout == vtGrid ? "grid" : "main");
    TCVReader throughReader;
    ASSERT_TRUE(throughReader.OpenLocal(rec));
    TFrameComposer through(throughReader, layout, QSize(640, 360));
    through.Start(0);
    const std::vector<quint32> checks{1500, 4100, 6000, 9100, 11000};
    for (quint32 at = 0; at <= checks.back(); at += 100) {
      through.AdvanceTo(at);
      const QImage &played = through.Compose();
      if (std::find(checks.begin(), checks.end(), at) == checks.end()) continue;
      SCOPED_TRACE(at);
      TCVReader jumpReader;
      ASSERT_TRUE(jumpReader.OpenLocal(rec));
      TFrameComposer jump(jumpReader, layout, QSize(640, 360));
      jump.Start(at);
      jump.AdvanceTo(at);
      const QImage &fresh = jump.Compose();
      EXPECT_EQ(through.Shown(), jump.Shown());
      // Rounding leaves a few edge pixels a few shades apart; a part not drawn again (a
      // missed tile, a cursor left behind) would be off by far more over many pixels.
      EXPECT_GE(Psnr(played, fresh, played.rect()), 50.0);
    }
  }
}

TEST_F(ExportTest, MembersWhoJoinOrLeaveChangeTheTiling) {
  // Of 3 over 12 s, the second is there from 2 to 10 s, the third from 4 to 8 s.
  const QString rec =
      Demo({"--participants", "3", "--duration", "12", "--size", "320x180", "--join-leave"});
  TCVReader reader;
  ASSERT_TRUE(reader.OpenLocal(rec));
  TFrameComposer composer(reader, vtGrid, QSize(640, 360));
  composer.Start(0);
  struct {
    quint32 At;
    QStringList Shown;
  } cases[] = {{1000, {"anna"}},
               {3000, {"anna", "bob"}},
               {6000, {"anna", "bob", "chen"}},
               {9000, {"anna", "bob"}},
               {11000, {"anna"}}};
  QImage picture;
  for (const auto &c : cases) {
    composer.AdvanceTo(c.At);
    picture = composer.Compose();
    EXPECT_EQ(composer.Shown(), c.Shown) << c.At;
  }
  // With one left, the picture is that one screen, as large as the size allows.
  EXPECT_NE(picture.pixel(320, 180), qRgb(0, 0, 0));
  TCVReader again;
  ASSERT_TRUE(again.OpenLocal(rec));
  TFrameComposer mainComposer(again, vtMain, QSize(640, 360));
  mainComposer.Start(6000);
  mainComposer.Compose();
  EXPECT_EQ(mainComposer.Shown(), QStringList{"anna"});
}

// A recording made without a sound file, or whose sound file holds no samples, exports as a
// video without a sound track, and is not damaged.
TEST_F(ExportTest, RecordingWithoutSoundMakesAVideoWithoutASoundTrack) {
  for (const bool fileMissing : {false, true}) {
    SCOPED_TRACE(fileMissing ? "no sound file" : "a sound file without samples");
    const QString rec = Demo({"--participants", "1", "--duration", "3", "--size", "320x180"});
    const QString voice = QString(rec).replace(".icm", ".voice");
    if (fileMissing)
      ASSERT_TRUE(QFile::remove(voice));
    else
      ASSERT_TRUE(testsupport::WriteAll(voice, MakeWave(TWaveLayout{}, QByteArray())));
    TExporter exporter(Options(Out("silent.mp4"), QSize(320, 180)));
    ASSERT_EQ(exporter.Run(rec), esDone) << exporter.Error().toStdString();
    EXPECT_TRUE(exporter.Warnings().isEmpty()) << exporter.Warnings().join("\n").toStdString();
    EXPECT_FALSE(exporter.HasSound());
    const QJsonObject probe = Probe(Out("silent.mp4"));
    EXPECT_TRUE(StreamOf(probe, "audio").isEmpty());
    EXPECT_FALSE(StreamOf(probe, "video").isEmpty());
    // As long as its pictures go.
    EXPECT_NEAR(Seconds(probe.value("format").toObject()), 3.0, 0.25);
  }
}

TEST_F(ExportTest, DamagedRecordingExportsAsFarAsItCanBeRead) {
  struct {
    const char *Extension;
    double Keep;  // share of the file left
  } cases[] = {{".screen", 0.5}, {".voice", 0.5}, {".icm", 0.5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Extension);
    const QString rec = Demo({"--participants", "2", "--duration", "4", "--size", "320x180"});
    const QString damaged = QString(rec).replace(".icm", c.Extension);
    QFile file(damaged);
    ASSERT_TRUE(file.resize(qint64(double(file.size()) * c.Keep)));
    TExporter exporter(Options(Out("damaged.mp4"), QSize(320, 180)));
    QStringList warned;
    exporter.SetOnWarning([&](TExporter *, const QString &AWarning) { warned << AWarning; });
    ASSERT_EQ(exporter.Run(rec), esDamaged) << exporter.Error().toStdString();
    ASSERT_FALSE(exporter.Warnings().isEmpty());
    EXPECT_EQ(warned.size(), exporter.Warnings().size());
    EXPECT_TRUE(exporter.Warnings().join("\n").contains(c.Extension))
        << exporter.Warnings().join("\n").toStdString();
    // Whatever is missing, the rest of the meeting is there: the sound goes on past the last
    // readable image, the pictures past the end of the sound.
    const QJsonObject probe = Probe(Out("damaged.mp4"));
    EXPECT_FALSE(StreamOf(probe, "video").isEmpty());
    EXPECT_NEAR(Seconds(probe.value("format").toObject()), 4.0, 0.25);
  }
}

TEST_F(ExportTest, CancelFromAnotherThreadLeavesNothingBehind) {
  const QString rec = Demo({"--participants", "1", "--duration", "5", "--size", "320x180"});
  TExporter exporter(Options(Out("talk.mp4"), QSize(320, 180)));
  std::mutex lock;
  std::condition_variable changed;
  bool started = false, cancelled = false;
  // The export waits in its first progress report until the cancel has been asked, so the
  // cancel always lands in the middle of the export.
  exporter.SetOnProgress([&](TExporter *, const TExportProgress &) {
    std::unique_lock<std::mutex> guard(lock);
    started = true;
    changed.notify_all();
    changed.wait(guard, [&] { return cancelled; });
  });
  TExportStatus status = esDone;
  std::thread worker([&] { status = exporter.Run(rec); });
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return started; });
    exporter.Cancel();
    cancelled = true;
    changed.notify_all();
  }
  worker.join();
  EXPECT_EQ(status, esCancelled);
  EXPECT_TRUE(FolderEntries(FOutput.path()).isEmpty())
      << FolderEntries(FOutput.path()).join(",").toStdString();
}

// A recording still arriving: its length is not final, and it ends (as a stream that stops
// would) at AEndMs, whatever the files hold.
class TArrivingSource : public TExportSource {
 public:
  TArrivingSource(const QString &AFileName, quint32 AEndMs) : FLocal(AFileName), FEnd(AEndMs) {}
  bool Open(QString &AError, const std::atomic<bool> &ACancel) override {
    return FLocal.Open(AError, ACancel);
  }
  TCVReader &Reader() override { return FLocal.Reader(); }
  bool WaitFor(quint32 APlayTime, const std::atomic<bool> &) override {
    ++Waits;
    return APlayTime < FEnd;
  }
  bool Complete() const override { return false; }
  int Waits = 0;

 private:
  TLocalExportSource FLocal;
  const quint32 FEnd;
};

TEST_F(ExportTest, ArrivingRecordingIsExportedAsFarAsItArrives) {
  const QString rec = Demo({"--participants", "1", "--duration", "4", "--size", "320x180"});
  TArrivingSource source(rec, 2500);
  TExporter exporter(Options(Out("arriving.mp4"), QSize(320, 180)));
  qint64 total = 0;
  exporter.SetOnProgress(
      [&](TExporter *, const TExportProgress &AProgress) { total = AProgress.TotalMs; });
  ASSERT_EQ(exporter.Run(source), esDone) << exporter.Error().toStdString();
  // Asked for the start, before every picture, and no length promised while it is not known.
  EXPECT_EQ(source.Waits, 27);
  EXPECT_EQ(total, -1);
  EXPECT_EQ(exporter.Frames(), 25);
  EXPECT_NEAR(Seconds(Probe(Out("arriving.mp4")).value("format").toObject()), 2.5, 0.1);
}

TEST_F(ExportTest, OptionsAndPlacesThatCannotBeExported) {
  const QString rec = Demo({"--participants", "1", "--duration", "2", "--size", "320x180"});
  struct {
    QString OutFile;
    qint64 FromMs;
    QString Recording;
    TExportStatus Status;
    const char *Says;
  } cases[] = {
      {Out("no/such/folder/talk.mp4"), 0, rec, esBadOptions, "no such folder"},
      {"/proc/talk.mp4", 0, rec, esBadOptions, "cannot write there"},
      {FOutput.path(), 0, rec, esBadOptions, "unknown kind"},
      {Out("late.mp4"), 5000, rec, esBadOptions, "the recording ends at 0:02"},
      {Out("missing.mp4"), 0, FRecordings.file("missing.icm"), esFailed, "missing.icm"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Says);
    TExportOptions o = Options(c.OutFile, QSize(320, 180));
    o.FromMs = c.FromMs;
    TExporter exporter(o);
    EXPECT_EQ(exporter.Run(c.Recording), c.Status);
    EXPECT_TRUE(exporter.Error().contains(c.Says)) << exporter.Error().toStdString();
  }
  EXPECT_TRUE(FolderEntries(FOutput.path()).isEmpty());
}

}  // namespace

// Chapters where the slides change, titled with their headings, in MP4 and Matroska files as
// any player reads them; a part that starts later shifts them; none when not asked for.
TEST_F(ExportTest, ChaptersAtSlideChangesWithTheirTitles) {
  const QString rec = Demo({"--slides", "--participants", "1", "--duration", "36",
                            "--slide-seconds", "12", "--truth", FRecordings.file("truth.json")});
  const QJsonObject truth =
      QJsonDocument::fromJson(testsupport::ReadAll(FRecordings.file("truth.json"))).object();
  std::vector<std::pair<double, QString>> slides;  // start and title of each slide
  for (const QJsonValue &v : truth.value("screens").toArray()) {
    const QJsonObject s = v.toObject();
    const QString title = s.value("lines").toArray()[0].toObject().value("text").toString();
    if (slides.empty() || slides.back().second != title)
      slides.emplace_back(s.value("from_ms").toInteger() / 1000.0, title);
  }
  ASSERT_EQ(slides.size(), 3u);
  for (const char *name : {"slides.mp4", "slides.mkv"}) {
    SCOPED_TRACE(name);
    TExportOptions o = Options(Out(name), QSize(640, 360));
    o.Chapters = true;
    TExporter exporter(o);
    ASSERT_EQ(exporter.Run(rec), esDone) << exporter.Error().toStdString();
    const auto chapters = ChaptersOf(Out(name));
    ASSERT_EQ(chapters.size(), slides.size());
    for (size_t i = 0; i < chapters.size(); ++i) {
      EXPECT_NEAR(chapters[i].first, slides[i].first, 1.0);
      // Recognition may miss a mark; the heading's words are there.
      EXPECT_TRUE(chapters[i].second.contains(slides[i].second.split(' ').last()))
          << chapters[i].second.toStdString() << " / " << slides[i].second.toStdString();
    }
  }
  TExportOptions part = Options(Out("part.mkv"), QSize(640, 360));
  part.Chapters = true;
  part.FromMs = 18000;
  ASSERT_EQ(TExporter(part).Run(rec), esDone);
  const auto shifted = ChaptersOf(Out("part.mkv"));
  ASSERT_EQ(shifted.size(), 2u);
  EXPECT_NEAR(shifted[0].first, 0.0, 0.01);  // the slide in force where the part starts
  EXPECT_NEAR(shifted[1].first, slides[2].first - 18.0, 1.0);

  TExporter without(Options(Out("none.mkv"), QSize(640, 360)));
  ASSERT_EQ(without.Run(rec), esDone);
  EXPECT_TRUE(ChaptersOf(Out("none.mkv")).empty());
}
