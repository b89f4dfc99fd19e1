// corvella-export --stream: a recording exported while it downloads from corvella-serve, as a
// user runs it: the video is the same as the one exported from the files, also when the
// recording is still being made; a server that goes away leaves a video of what arrived; bad
// input and unreachable servers give one line and their exit status.
#include "export_test_support.h"
#include "support/serve_process.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace exporttest;
using namespace std::chrono_literals;
using servetest::TChild;
using servetest::TServe;
using testsupport::TempFolder;

QString ExportProgram() { return testsupport::BuildDir() + "/bin/corvella-export"; }

QStringList StreamArgs(int APort, const QString &AName, const QString &AOut) {
  return {"--stream", AName, "--host", "127.0.0.1", "--port", QString::number(APort),
          "--out",    AOut,  "--size", "640x360"};
}

class StreamExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The downloaded copies go to a temporary folder of the test's own, which must be empty
    // again once an export has ended.
    FOldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", FTmp.path().toLocal8Bit());
  }
  void TearDown() override {
    if (FOldTmp.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", FOldTmp);
  }
  // A demo recording ROOT/rooms/demo.* ; returns its index file.
  QString Demo(const QStringList &AArgs) {
    QDir().mkpath(FRoot.file("rooms"));
    const QString rec = MakeDemo(FRoot.file("rooms"), "demo", AArgs);
    EXPECT_FALSE(rec.isEmpty());
    return rec;
  }
  // The same recording exported from its files, for comparison.
  QString LocalExport(const QString &ARec) {
    const QString out = FOut.file("local.mp4");
    const testsupport::TRun run = testsupport::RunTool(
        "corvella-export", {ARec, "--out", out, "--size", "640x360", "--quiet"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    return out;
  }
  // Both videos show the same pictures and hold the same sound.
  static void ExpectSameVideo(const QString &AOne, const QString &ATwo) {
    const QJsonObject one = Probe(AOne), two = Probe(ATwo);
    EXPECT_EQ(one.value("format").toObject().value("duration").toString(),
              two.value("format").toObject().value("duration").toString());
    const QRect all(0, 0, 640, 360);
    const std::vector<QImage> a = DecodePictures(AOne, all), b = DecodePictures(ATwo, all);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    double worst = 99;
    for (size_t i = 0; i < a.size(); ++i) worst = std::min(worst, Psnr(a[i], b[i], all));
    EXPECT_GE(worst, 30.0);
    EXPECT_TRUE(DecodeSound(AOne) == DecodeSound(ATwo));
  }
  // The export's download folders left in the temporary folder (the test's own helpers keep
  // theirs there too).
  QStringList TmpEntries() const {
    return FolderEntries(FTmp.path()).filter(QRegularExpression("^corvella-export-"));
  }

  TempFolder FRoot, FOut, FTmp;
  QByteArray FOldTmp;
};

TEST_F(StreamExportTest, AStreamThatTricklesInExportsAsTheFilesDo) {
  const QString rec = Demo({"--participants", "2", "--duration", "8", "--size", "640x360"});
  // Throttled, the screen file takes seconds to arrive: pictures wait for their images.
  const qint64 screenBytes = QFileInfo(QString(rec).replace(".icm", ".screen")).size();
  TServe serve(FRoot.path(), {"--rate", QString::number(std::max<qint64>(screenBytes / 3, 1))});
  ASSERT_GT(serve.Port(), 0) << serve.Err().constData();
  const QString out = FOut.file("stream.mp4");
  const testsupport::TRun run =
      testsupport::RunTool("corvella-export", StreamArgs(serve.Port(), "rooms/demo", out));
  ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_TRUE(run.Out.contains("0:08, 640x360, 10 fps, with sound")) << run.Out.constData();
  EXPECT_TRUE(run.Err.contains("exported, downloading")) << run.Err.constData();
  ExpectSameVideo(out, LocalExport(rec));
  EXPECT_TRUE(TmpEntries().isEmpty()) << TmpEntries().join(",").toStdString();
}

TEST_F(StreamExportTest, ARecordingStillBeingMadeIsExportedUntilItEnds) {
  const QString rec = Demo({"--participants", "2", "--duration", "6", "--size", "640x360"});
  const QString local = LocalExport(rec);
  // The served recording is the demo's beginning; the rest is written while the export runs,
  // in steps closer together than the time after which the server takes a file as ended.
  QDir().mkpath(FRoot.file("live"));
  QByteArray parts[3];
  QString served[3];
  const char *const extensions[] = {".icm", ".screen", ".voice"};
  for (int i = 0; i < 3; ++i) {
    parts[i] = testsupport::ReadAll(QString(rec).replace(".icm", extensions[i]));
    served[i] = FRoot.file(QString("live/demo") + extensions[i]);
    ASSERT_TRUE(testsupport::WriteAll(served[i], parts[i].left(parts[i].size() / 5)));
  }
  TServe serve(FRoot.path(), {"--follow", "--follow-idle", "1500"});
  ASSERT_GT(serve.Port(), 0);
  TChild exporter(ExportProgram(), StreamArgs(serve.Port(), "live/demo", FOut.file("live.mp4")));
  for (int step = 2; step <= 5; ++step) {
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) {
      const qint64 from = parts[i].size() * (step - 1) / 5, to = parts[i].size() * step / 5;
      ASSERT_TRUE(testsupport::AppendAll(served[i], parts[i].mid(from, to - from)));
    }
  }
  EXPECT_FALSE(exporter.Wait(0ms)) << "the export waits for the rest of the recording";
  ASSERT_EQ(exporter.Wait(60s), 0) << exporter.Err().constData();
  ExpectSameVideo(FOut.file("live.mp4"), local);
  EXPECT_TRUE(TmpEntries().isEmpty()) << TmpEntries().join(",").toStdString();
}

TEST_F(StreamExportTest, AServerThatGoesAwayLeavesAVideoOfWhatArrived) {
  const QString rec = Demo({"--participants", "2", "--duration", "8", "--size", "640x360"});
  const qint64 screenBytes = QFileInfo(QString(rec).replace(".icm", ".screen")).size();
  auto serve = std::make_unique<TServe>(
      FRoot.path(), QStringList{"--rate", QString::number(std::max<qint64>(screenBytes / 10, 1))});
  ASSERT_GT(serve->Port(), 0);
  const QString out = FOut.file("cut.mp4");
  TChild exporter(ExportProgram(),
                  StreamArgs(serve->Port(), "rooms/demo", out) + QStringList{"--give-up", "1"});
  // The server goes away while the screen file is on its way.
  std::this_thread::sleep_for(2500ms);
  serve->Signal(SIGKILL);
  serve.reset();
  ASSERT_EQ(exporter.Wait(60s), 3) << exporter.Err().constData();
  const QString err = QString::fromLocal8Bit(exporter.Err());
  // The warnings name the recording's files as the server knows them, not the copies.
  EXPECT_TRUE(err.contains("warning: the connection to 127.0.0.1:")) << err.toStdString();
  EXPECT_TRUE(err.contains("rooms/demo.screen")) << err.toStdString();
  EXPECT_FALSE(err.contains("$")) << err.toStdString();
  EXPECT_TRUE(err.contains("the recording is damaged")) << err.toStdString();
  EXPECT_FALSE(StreamOf(Probe(out), "video").isEmpty());
  EXPECT_EQ(FolderEntries(FOut.path()), QStringList{"cut.mp4"});
  EXPECT_TRUE(TmpEntries().isEmpty()) << TmpEntries().join(",").toStdString();
}

TEST_F(StreamExportTest, CtrlCWhileWaitingForTheStreamLeavesNothing) {
  Demo({"--participants", "1", "--duration", "8", "--size", "640x360"});
  TServe serve(FRoot.path(), {"--rate", "20000"});
  ASSERT_GT(serve.Port(), 0);
  TChild exporter(ExportProgram(), StreamArgs(serve.Port(), "rooms/demo", FOut.file("x.mp4")));
  std::this_thread::sleep_for(1500ms);
  exporter.Signal(SIGINT);
  EXPECT_EQ(exporter.Wait(30s), 130) << exporter.Err().constData();
  EXPECT_TRUE(FolderEntries(FOut.path()).isEmpty())
      << FolderEntries(FOut.path()).join(",").toStdString();
  EXPECT_TRUE(TmpEntries().isEmpty()) << TmpEntries().join(",").toStdString();
}

TEST_F(StreamExportTest, BadInputAndUnreachableServersAreOneLine) {
  const QString rec = Demo({"--participants", "1", "--duration", "2", "--size", "320x180"});
  TServe serve(FRoot.path());
  ASSERT_GT(serve.Port(), 0);
  const int closed = servetest::ClosedPort();
  const QString out = FOut.file("x.mp4");
  struct {
    QStringList Args;
    int Exit;
    QString Says;
  } cases[] = {
      {StreamArgs(closed, "rooms/demo", out), 1,
       QString("cannot connect to 127.0.0.1:%1: connection refused").arg(closed)},
      {StreamArgs(serve.Port(), "rooms/none", out), 1, "rooms/none.icm"},
      {StreamArgs(serve.Port(), "../demo", out), 1, "../demo.icm"},
      // Known only once the recording has arrived.
      {StreamArgs(serve.Port(), "rooms/demo", out) + QStringList{"--from", "0:30"}, 2,
       "the part starts at 0:30, but the recording ends at 0:02"},
      {StreamArgs(serve.Port(), "rooms/demo", out) + QStringList{rec}, 2, "unexpected argument"},
      {StreamArgs(serve.Port(), "rooms/demo", out).mid(4), 2, "no recording is given"},
      {QStringList{"--stream", "rooms/demo", "--port", "1", "--out", out}, 2,
       "--host is required with --stream"},
      {StreamArgs(0, "rooms/demo", out), 2, "--port: expected a port"},
      {StreamArgs(serve.Port(), "rooms/demo", out) + QStringList{"--insecure"}, 2,
       "--ca-file and --insecure go with --tls"},
      {StreamArgs(serve.Port(), "rooms/demo", out) + QStringList{"--give-up", "0"}, 2,
       "--give-up"},
      {QStringList{rec, "--out", out, "--host", "example.org"}, 2, "--host goes with --stream"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Says.toStdString());
    const testsupport::TRun run = testsupport::RunTool("corvella-export", c.Args, 60000);
    EXPECT_EQ(run.ExitCode, c.Exit);
    const QString err = QString::fromLocal8Bit(run.Err);
    EXPECT_TRUE(err.startsWith("corvella-export: ")) << err.toStdString();
    EXPECT_TRUE(err.contains(c.Says)) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  }
  EXPECT_TRUE(FolderEntries(FOut.path()).isEmpty());
  EXPECT_TRUE(TmpEntries().isEmpty()) << TmpEntries().join(",").toStdString();
}

}  // namespace
