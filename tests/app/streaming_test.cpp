// Streamed playback against a real corvella-serve on loopback: the start and its commands, play
// starting once three seconds have arrived, a seek beyond the download, closing, a server that
// cannot be reached or whose name never resolves, blocks that come after the recording closed,
// a server that goes away and comes back during a live meeting, a stream over TLS, and a stream
// exported to a video while it plays.
#include "../export/export_test_support.h"
#include "app/export_dialog.h"
#include "app/start_page.h"
#include "app/stream_dialog.h"
#include "app_test_support.h"
#include "config/config.h"
#include "stream/test_server.h"
#include "support/hanging_lookup.h"
#include "support/serve_process.h"
#include "widgets/fading_notice.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>

using namespace apptest;
using namespace std::chrono_literals;

namespace {

// One line of the server's log: the connection, what happened (a command code, or "connected")
// and the command's fields.
struct TRequest {
  QString Peer, Code, File;
  qint64 Pos = -1;
  int Chunk = -1;
};

QList<TRequest> Requests(const QString &ALog) {
  QList<TRequest> list;
  static const QRegularExpression line(
      R"((\S+:\d+) (310[13]|connected)(?: FILE=(\S+))?(?: POS=(\d+) CHUNK=(\d+))?)");
  for (auto it = line.globalMatch(ALog); it.hasNext();) {
    const auto m = it.next();
    TRequest r{m.captured(1), m.captured(2), m.captured(3)};
    if (m.capturedLength(4) > 0) {
      r.Pos = m.captured(4).toLongLong();
      r.Chunk = m.captured(5).toInt();
    }
    list << r;
  }
  return list;
}

QList<TRequest> Of(const QList<TRequest> &AList, const QString &ACode, const QString &AFile) {
  QList<TRequest> out;
  for (const TRequest &r : AList)
    if (r.Code == ACode && r.File == AFile) out << r;
  return out;
}

class Streaming : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Streamed play runs on the real clocks.
    FWindow->SetTickCount([] {
      return quint32(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count());
    });
    QDir().mkpath(FDir.file("root/rooms"));
    ASSERT_EQ(RunTool("corvella-mkrec", {"--output", FDir.file("root/rooms/meet"), "-p", "2", "-d",
                                         "20", "-s", "320x240", "-f", "5", "-q"})
                  .ExitCode,
              0);
    ASSERT_TRUE(FLocal.OpenLocal(FDir.file("root/rooms/meet.icm")));
  }
  // Serves the root at ARate bytes per second and connection, and points the window at it.
  void Serve(int ARate) {
    FServe = std::make_unique<servetest::TServe>(FDir.file("root"),
                                                 QStringList{"--rate", QString::number(ARate)});
    ASSERT_GT(FServe->Port(), 0) << FServe->Err().toStdString();
    Point(FServe->Port());
  }
  void Point(int APort) {
    FWindow->SetHost("127.0.0.1");
    FWindow->SetPort(APort);
    FWindow->SetDomain("corp");
    FWindow->SetStreamName("rooms/meet.icm");
    FWindow->SetIsStream(true);
  }
  void StartStreaming() {
    QEvent start{QEvent::Type(kStartStreamMessage)};
    QCoreApplication::sendEvent(FWindow.get(), &start);
  }
  QByteArray Served(const char *AExt) const {
    return testsupport::ReadAll(FDir.file("root/rooms/meet") + AExt);
  }
  QByteArray Copy(const char *AExt) const {
    return testsupport::ReadAll(FWindow->Reader()->DownloadPath() + "$meet$" + AExt);
  }

  TCVReader FLocal;  // the served recording, read directly, for positions
  std::unique_ptr<servetest::TServe> FServe;
};

TEST_F(Streaming, StartsTheThreeDownloadsInOrderAndPlaysOnceThreeSecondsHaveArrived) {
  Serve(100000);
  EXPECT_EQ(FWindow->StreamName(), "rooms/meet");
  StartStreaming();
  EXPECT_EQ(FWindow->PlayState(), psOpen);
  // Connecting goes on in the background; the check starts once all three are connected.
  ASSERT_TRUE(PumpUntil([&] { return FWindow->StreamCheckActive(); }));
  EXPECT_FALSE(FWindow->Track()->isEnabled());
  TCVReader *reader = FWindow->Reader();
  EXPECT_TRUE(reader->IsStream());
  EXPECT_EQ(reader->IndexFile(), reader->DownloadPath() + "$meet$.$i$");

  bool waited = false, early = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const bool ready = reader->IsOpen() && reader->IsReadPlayTime(3000);
        if (FWindow->PlayState() == psOpen && !ready) waited = true;
        if (FWindow->PlayState() == psPlay && !ready) early = true;
        return FWindow->PlayState() == psPlay;
      },
      30000));
  EXPECT_TRUE(waited) << "the throttled download should have kept play waiting a while";
  EXPECT_FALSE(early);
  EXPECT_TRUE(FWindow->Track()->isEnabled());
  EXPECT_FALSE(FWindow->StreamCheckActive());
  ASSERT_TRUE(PumpUntil([&] { return FWindow->CurrentPlayTime() > 500; }, 10000));

  // One connection per file, made in the order index, screen, voice (each connects before the
  // next starts), each asking for its file from 0 in 64 KiB blocks.
  const QList<TRequest> requests = Requests(FServe->Log());
  const auto connected = Of(requests, "connected", "");
  ASSERT_EQ(connected.size(), 3);
  const QStringList files{"rooms/meet.icm", "rooms/meet.screen", "rooms/meet.voice"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(files[i].toStdString());
    const auto asked = Of(requests, "3101", files[i]);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].Peer, connected[i].Peer);
    EXPECT_EQ(asked[0].Pos, 0);
    EXPECT_EQ(asked[0].Chunk, 65536);
  }
  // A stream that opened is offered again by the stream dialog.
  const TStreamChoice opened{"127.0.0.1", FServe->Port(), "corp", "rooms/meet"};
  EXPECT_EQ(LoadStreamHistory(), QList<TStreamChoice>{opened});
}

// The time label shows the same length for the stream as for the recording's own files.
TEST_F(Streaming, AStreamIsAsLongAsTheSameRecordingOpenedFromItsFiles) {
  Serve(50'000'000);
  StartStreaming();
  ASSERT_TRUE(PumpUntil(
      [&] {
        return Copy(".$i$") == Served(".icm") && Copy(".$v$") == Served(".voice") &&
               FWindow->Reader()->IsReadFrameDone() && !FWindow->Reader()->FrameContinue();
      },
      30000));
  const QString streamed = FWindow->PlayTimeLabel()->text().section('/', 1);
  ASSERT_TRUE(FWindow->OpenLocalFile(FDir.file("root/rooms/meet.icm")));
  EXPECT_EQ(FWindow->PlayTimeLabel()->text().section('/', 1), streamed);
  EXPECT_EQ(streamed, "00:00:20");
}

// Neither a server that refuses nor one without the stream puts it in the dialog's history.
TEST_F(Streaming, AStreamThatIsNotOnTheServerIsNotRemembered) {
  Serve(100000);
  FWindow->SetStreamName("rooms/missing.icm");
  StartStreaming();
  PumpUntil([&] { return FWindow->TitleLabel()->text().contains("error"); }, 5000);
  PumpFor(500);
  EXPECT_TRUE(LoadStreamHistory().isEmpty()) << FWindow->TitleLabel()->text().toStdString();
}

TEST_F(Streaming, ASeekBeyondTheDownloadRestartsScreenAndVoiceThereAndResumesAtTheTarget) {
  Serve(100000);
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
  ASSERT_FALSE(FWindow->Reader()->IsReadPlayTime(16000));
  FWindow->SeekTo(16000);
  EXPECT_EQ(FWindow->PlayState(), psPause);
  EXPECT_EQ(FWindow->CheckStream(), 1);
  EXPECT_FALSE(FWindow->Track()->isEnabled());
  // The wait says so over the picture, with how far it has come, and the pointer is busy.
  EXPECT_TRUE(FWindow->LoadingNotice()->Showing());
  EXPECT_EQ(FWindow->cursor().shape(), Qt::BusyCursor);
  // A second key press while it waits moves the target on: the restart is for that one.
  FWindow->SeekBy(1000);
  QList<int> percents;
  ASSERT_TRUE(PumpUntil(
      [&] {
        static const QRegularExpression loading(R"(^Loading\.\.\. (\d+) %$)");
        const auto m = loading.match(FWindow->LoadingNotice()->text());
        if (FWindow->LoadingNotice()->Showing() && m.hasMatch() &&
            (percents.isEmpty() || percents.back() != m.captured(1).toInt()))
          percents << m.captured(1).toInt();
        return FWindow->PlayState() == psPlay && FWindow->CheckStream() == 0;
      },
      30000));
  EXPECT_GE(percents.size(), 2);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_FALSE(FWindow->LoadingNotice()->Showing());
  EXPECT_NE(FWindow->cursor().shape(), Qt::BusyCursor);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->CurrentPlayTime() >= 17000; }, 10000));
  EXPECT_LT(FWindow->CurrentPlayTime(), 19000u);
  EXPECT_TRUE(FWindow->Track()->isEnabled());

  // The screen and voice downloads restarted at the target's positions (the screen's where the
  // pictures rebuilt at the target begin), the index never did.
  const int index = FLocal.FrameOfPlayTime(17000 + 5);
  quint32 t = 0;
  ASSERT_TRUE(FLocal.FramePlayTime(index, t));
  const qint64 from = FLocal.ComposePosOfIndex(FLocal.GetSSMembers(17000)->MemberList(), index,
                                               TFM_PlayMain::kRebuildLimitMs);
  EXPECT_LE(from, FLocal.ScreenPosOfIndex(index));
  const QList<TRequest> requests = Requests(FServe->Log());
  EXPECT_EQ(Of(requests, "3101", "rooms/meet.icm").size(), 1);
  const auto screen = Of(requests, "3101", "rooms/meet.screen");
  const auto voice = Of(requests, "3101", "rooms/meet.voice");
  ASSERT_GE(screen.size(), 2);
  ASSERT_GE(voice.size(), 2);
  EXPECT_EQ(screen.back().Pos, from);
  EXPECT_EQ(voice.back().Pos, FLocal.VoicePosOfTime(t));
  EXPECT_GE(Of(requests, "3103", "rooms/meet.screen").size(), 1);
  EXPECT_GE(Of(requests, "3103", "rooms/meet.voice").size(), 1);
  EXPECT_EQ(Of(requests, "3103", "rooms/meet.icm").size(), 0);
  EXPECT_EQ(Of(requests, "connected", "").size(), 3);

  // What arrived is the server's bytes at their positions.
  const QByteArray screenCopy = Copy(".$s$");
  ASSERT_GT(screenCopy.size(), 0);
  EXPECT_TRUE(screenCopy == Served(".screen").mid(from, screenCopy.size()));
}

TEST_F(Streaming, ClosingTheWindowStopsTheDownloadsBeforeTheRecordingCloses) {
  Serve(100000);
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
  bool stoppedFirst = false;
  FWindow->SetOnBeforeClose([&](TFM_PlayMain *) {
    stoppedFirst = !FWindow->StreamIndex()->Connected() && !FWindow->StreamScreen()->Connected() &&
                   !FWindow->StreamVoice()->Connected() && !FWindow->Reader()->IsOpen();
  });
  FWindow->close();
  EXPECT_TRUE(stoppedFirst);
  EXPECT_EQ(FWindow->PlayState(), psClose);
  // Every connection was asked to stop (the index's had ended already: it names no file).
  const auto stops = [&] {
    QSet<QString> peers;
    for (const TRequest &r : Requests(FServe->Log()))
      if (r.Code == "3103") peers << r.Peer;
    return peers.size();
  };
  EXPECT_TRUE(PumpUntil([&] { return stops() == 3; }, 10000)) << FServe->Log().toStdString();
}

// Stop closes a streamed recording; what the server still had on its way is not written.
TEST_F(Streaming, BlocksThatArriveAfterTheRecordingClosedAreDropped) {
  Serve(60000);
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return Copy(".$s$").size() > 100000; }, 30000));
  FWindow->C_StopClick();
  EXPECT_EQ(FWindow->PlayState(), psClose);
  EXPECT_FALSE(FWindow->Reader()->IsOpen());
  const qint64 size = Copy(".$s$").size();
  PumpFor(1500);
  EXPECT_EQ(Copy(".$s$").size(), size);
}

TEST_F(Streaming, AServerThatCannotBeReachedStartsNothingAndSaysSo) {
  Point(servetest::ClosedPort());
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->StreamIndex()->State() == scFailed; }));
  EXPECT_FALSE(FWindow->StreamIndex()->Streaming());
  EXPECT_FALSE(FWindow->StreamScreen()->Streaming());
  EXPECT_FALSE(FWindow->StreamVoice()->Streaming());
  EXPECT_FALSE(FWindow->StreamCheckActive());
  EXPECT_TRUE(FWindow->TitleLabel()->text().contains("Cannot connect"))
      << FWindow->TitleLabel()->text().toStdString();
  EXPECT_TRUE(LoadStreamHistory().isEmpty());
  EXPECT_TRUE(FWindow->TitleLabel()->text().contains("connection refused"));
  // The window stays usable: a local recording still opens and plays.
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 64, 48, Image(Qt::blue));
  EndAt(rec, 5000);
  EXPECT_TRUE(FWindow->OpenLocalFile(Save(rec)));
}

// A stream that fails to open (TLS against a plain server) never costs what plays; with
// nothing playing, the start page shows with the reason and Play stays off.
TEST_F(Streaming, AFailedStreamLeavesWhatPlaysOrTheStartPageWithItsReason) {
  Serve(100000);
  const TStreamChoice tls{"127.0.0.1", FServe->Port(), "corp", "rooms/meet.icm", true};
  // Nothing playing: the start page, with the reason, and Play off.
  FWindow->OpenStream(tls);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->StreamIndex()->State() == scFailed; }));
  PumpFor(300);
  EXPECT_EQ(FWindow->PlayState(), psClose);
  EXPECT_FALSE(FWindow->StartPage()->isHidden());
  EXPECT_TRUE(FWindow->StartPage()->Problem().contains("Cannot connect"))
      << FWindow->StartPage()->Problem().toStdString();
  EXPECT_FALSE(FWindow->PlayButton()->isEnabled());
  EXPECT_FALSE(FWindow->StreamCheckActive());

  // A recording playing goes on, and the title bar says why the stream did not open.
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 64, 48, Image(Qt::blue));
  EndAt(rec, 60000);
  const QString local = Save(rec);
  ASSERT_TRUE(FWindow->OpenLocalFile(local));
  EXPECT_TRUE(FWindow->StartPage()->Problem().isEmpty());
  FWindow->C_PlayClick();
  FWindow->TitleLabel()->clear();
  FWindow->OpenStream(tls);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->TitleLabel()->text().contains("Cannot connect"); }))
      << FWindow->TitleLabel()->text().toStdString();
  PumpFor(300);
  EXPECT_EQ(FWindow->PlayState(), psPlay);
  EXPECT_TRUE(FWindow->Reader()->IsLocal());
  EXPECT_EQ(FWindow->Reader()->IndexFile(), local);
  EXPECT_FALSE(FWindow->StreamIndex()->Streaming());
  FWindow->close();
}

// The window goes on while a name is looked up that never resolves: the stream gives up after
// five seconds and says so, and what the user does meanwhile is done at once.
TEST_F(Streaming, ANameThatNeverResolvesEndsInCannotConnectWithTheWindowUsable) {
  Point(80);
  FWindow->SetHost(testsupport::kHangingHost);
  const auto start = std::chrono::steady_clock::now();
  FWindow->show();  // which starts the stream
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  ASSERT_TRUE(PumpUntil([&] { return FWindow->StreamIndex()->State() == scConnecting; }));
  // Meanwhile the keys are answered at once.
  QTest::keyClick(FWindow.get(), Qt::Key_Down);
  EXPECT_EQ(FWindow->Volume()->PlayValue(), 55);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(100);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->StreamIndex()->State() == scFailed; }, 20000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  EXPECT_GT(ticks, 10) << "the window's events waited for the lookup";
  EXPECT_EQ(FWindow->TitleLabel()->text(),
            QString("Cannot connect to the recording server %1:80 (name lookup timed out)")
                .arg(testsupport::kHangingHost));
  EXPECT_FALSE(FWindow->StreamScreen()->Streaming()) << "started only after the index's";
  EXPECT_FALSE(FWindow->StreamCheckActive());
  testsupport::ReleaseHangingLookups();
}

// A meeting watched while it is recorded: the server goes away for a few seconds and comes back
// on the same port. Meanwhile the title bar says "reconnecting..."; then every download goes on
// where its copy ends, play follows the meeting to its end, and the copies are the server's
// files byte for byte.
TEST_F(Streaming, ALiveMeetingGoesOnWhenTheServerIsBack) {
  ASSERT_EQ(RunTool("corvella-mkrec", {"--output", FDir.file("live"), "-p", "2", "-d", "14", "-s",
                                       "320x240", "-f", "5", "-q"})
                .ExitCode,
            0);
  // The recorder: the meeting grows in the served folder, four seconds recorded already.
  servetest::TChild recorder(testsupport::BuildDir() + "/bin/test/grow_files",
                             {FDir.file("live"), FDir.file("root/rooms/meet"), "--seconds", "14",
                              "--ahead", "4000"});
  ASSERT_TRUE(PumpUntil([&] { return QFile::exists(FDir.file("root/rooms/meet.voice")); }));
  const QStringList follow{"--follow", "--follow-idle", "2500"};
  FServe = std::make_unique<servetest::TServe>(FDir.file("root"), follow);
  const int port = FServe->Port();
  ASSERT_GT(port, 0);
  Point(port);
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
  ASSERT_TRUE(PumpUntil([&] { return FWindow->CurrentPlayTime() > 2000; }, 10000));

  FServe.reset();  // killed
  QLabel *state = FWindow->StreamStateLabel();
  ASSERT_TRUE(PumpUntil([&] { return state->isVisibleTo(FWindow.get()); }, 5000));
  EXPECT_EQ(state->text(), "reconnecting...");
  PumpFor(2000);
  EXPECT_TRUE(state->isVisibleTo(FWindow.get()));
  EXPECT_EQ(FWindow->PlayState(), psPlay) << "the stream stays open while it is down";

  FServe = std::make_unique<servetest::TServe>(FDir.file("root"),
                                               follow + QStringList{"--port", QString::number(port)});
  ASSERT_EQ(FServe->Port(), port);
  ASSERT_TRUE(PumpUntil([&] { return !state->isVisibleTo(FWindow.get()); }, 15000));
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psStop; }, 30000))
      << "played to the end: " << FWindow->CurrentPlayTime();
  EXPECT_EQ(recorder.Wait(10s), 0);

  // Each download went on over a new connection where its copy ended, not from the start.
  const QList<TRequest> requests = Requests(FServe->Log());
  for (const QString file : {"rooms/meet.icm", "rooms/meet.screen", "rooms/meet.voice"}) {
    SCOPED_TRACE(file.toStdString());
    const auto asked = Of(requests, "3101", file);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_GT(asked[0].Pos, 0);
  }
  for (const char *ext : {".icm", ".screen", ".voice"}) {
    SCOPED_TRACE(ext);
    const QByteArray served = Served(ext);
    const QByteArray copy =
        Copy(ext == QByteArray(".icm") ? ".$i$" : ext == QByteArray(".screen") ? ".$s$" : ".$v$");
    EXPECT_EQ(copy.size(), served.size());
    EXPECT_TRUE(copy == served);
  }
}

// A server that sends more than a client takes in one message (16 MiB) stops the stream once:
// the title bar and the log say why, and no new connection is tried.
TEST_F(Streaming, AMessageTooLargeStopsTheStreamOnceAndSaysWhy) {
  streamtest::TTestServer server([](streamtest::TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    const std::optional<std::string> command = APeer.ReadMessage();
    if (command && command->find(".screen") != std::string::npos)
      APeer.SendBinary(std::string("0\x01" "16777216\x01") + std::string(16 << 20, 's'));
    while (APeer.ReadMessage()) {
    }
  });
  Point(server.Port());
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->StreamScreen()->State() == scFailed; }, 20000));
  const QString reason = "The stream has stopped: a message larger than 16 MiB";
  EXPECT_EQ(FWindow->TitleLabel()->text(), reason);
  PumpFor(2500);  // beyond the first pause before a new try
  EXPECT_EQ(server.Connections(), 3);
  for (TStreamClient2 *client :
       {FWindow->StreamIndex(), FWindow->StreamScreen(), FWindow->StreamVoice()})
    EXPECT_FALSE(client->Streaming());
  QByteArray log;
  for (const QFileInfo &f : QDir(TConfig::LogPath()).entryInfoList(QDir::Files))
    log += testsupport::ReadAll(f.filePath());
  EXPECT_EQ(log.count(reason.toUtf8()), 1) << log.toStdString();
}

// Over TLS the server's certificate is checked against the authority the user trusts and the
// host name: one that verifies streams as usual; without its authority the stream is refused,
// and the title bar says why.
TEST_F(Streaming, AStreamOverTlsPlaysAndAnUntrustedCertificateIsRefused) {
  const QString ca = FDir.file("ca.pem");
  streamtest::TTlsFileServer server(FDir.file("root").toStdString(), ca.toStdString());
  Point(server.Port());
  FWindow->SetHost("localhost");

  FWindow->SetTls({true, QString(), false});
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->StreamIndex()->State() == scFailed; }));
  EXPECT_EQ(FWindow->TitleLabel()->text(),
            QString("Cannot connect to the recording server localhost:%1 (the server's "
                    "certificate is not accepted: unable to get local issuer certificate)")
                .arg(server.Port()));
  EXPECT_TRUE(PumpUntil([&] { return server.TlsFailures() == 1; })) << "refused in the handshake";

  FWindow->SetTls({true, ca, false});
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
  ASSERT_TRUE(PumpUntil([&] { return FWindow->CurrentPlayTime() > 1000; }, 10000));
  EXPECT_EQ(server.Names.Get(),
            (std::vector<std::string>{"localhost", "localhost", "localhost"}));
  for (const char *ext : {".icm", ".voice"}) {
    const QByteArray copy = Copy(ext == QByteArray(".icm") ? ".$i$" : ".$v$");
    EXPECT_TRUE(copy == Served(ext).left(copy.size())) << ext;
  }
  FWindow->close();
}


// Pause stops the downloads; Play takes each up again where its copy ends, also when the server
// closed the connections meanwhile (as after a long pause), and the recording plays to its end
// with copies that are the server's files byte for byte.
TEST_F(Streaming, PlayAfterPauseGoesOnWithEveryDownloadWhereItsCopyEnds) {
  Serve(100000);
  const int port = FServe->Port();
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
  FWindow->C_PauseClick();
  for (TStreamClient2 *client :
       {FWindow->StreamIndex(), FWindow->StreamScreen(), FWindow->StreamVoice()})
    EXPECT_FALSE(client->Downloading()) << client->FileName().toStdString();
  FServe.reset();  // killed: every connection is gone
  PumpFor(500);
  FServe = std::make_unique<servetest::TServe>(
      FDir.file("root"), QStringList{"--rate", "100000", "--port", QString::number(port)});
  ASSERT_EQ(FServe->Port(), port);
  PumpFor(300);  // whatever was on its way has arrived
  const qint64 screenEnd = Copy(".$s$").size();
  ASSERT_LT(screenEnd, Served(".screen").size()) << "the screen should still be downloading";
  const qint64 voiceEnd = Copy(".$v$").size();

  FWindow->C_PlayClick();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psStop; }, 60000))
      << "played to the end: " << FWindow->CurrentPlayTime();
  const QList<TRequest> requests = Requests(FServe->Log());
  const auto screen = Of(requests, "3101", "rooms/meet.screen");
  ASSERT_EQ(screen.size(), 1);
  EXPECT_EQ(screen[0].Pos, screenEnd);
  const auto voice = Of(requests, "3101", "rooms/meet.voice");
  if (voiceEnd < Served(".voice").size()) {
    ASSERT_EQ(voice.size(), 1);
    EXPECT_EQ(voice[0].Pos, voiceEnd);
  } else {
    EXPECT_TRUE(voice.isEmpty()) << "a file that had arrived whole is not asked for again";
  }
  EXPECT_TRUE(Of(requests, "3101", "rooms/meet.icm").isEmpty());
  for (const char *ext : {".screen", ".voice"})
    EXPECT_TRUE(Copy(ext == QByteArray(".screen") ? ".$s$" : ".$v$") == Served(ext)) << ext;
}

// A seek to the end of a stream that has ended, or past it, plays what is left and stops as a
// local recording does, also before that part has been downloaded; Play then starts over.
TEST_F(Streaming, ASeekToOrPastTheEndOfAnEndedStreamStops) {
  Serve(100000);
  const std::function<void()> seeks[] = {
      [&] { FWindow->SeekTo(FWindow->Track()->MaxValue()); },
      [&] { FWindow->SeekBy(60000); },
  };
  for (const auto &seek : seeks) {
    StartStreaming();
    ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
    ASSERT_TRUE(PumpUntil([&] { return FWindow->StreamIndex()->Ended(); }, 10000));
    ASSERT_FALSE(FWindow->Reader()->IsReadPlayTime(19000));
    seek();
    ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psStop; }, 20000))
        << "waits at " << FWindow->CurrentPlayTime() << " check " << FWindow->CheckStream();
    EXPECT_FALSE(FWindow->StreamCheckActive());
    EXPECT_EQ(FWindow->CheckStream(), 0);
    // Play then starts over, fetching the start again.
    FWindow->C_PlayClick();
    ASSERT_TRUE(PumpUntil(
        [&] { return FWindow->PlayState() == psPlay && FWindow->CurrentPlayTime() > 500; },
        20000));
  }
}

// A meeting still being recorded: a seek past its end goes to the newest part and follows the
// meeting live to its end.
TEST_F(Streaming, ASeekPastTheEndOfALiveMeetingFollowsItLive) {
  ASSERT_EQ(RunTool("corvella-mkrec", {"--output", FDir.file("live"), "-p", "2", "-d", "12", "-s",
                                       "320x240", "-f", "5", "-q"})
                .ExitCode,
            0);
  servetest::TChild recorder(testsupport::BuildDir() + "/bin/test/grow_files",
                             {FDir.file("live"), FDir.file("root/rooms/meet"), "--seconds", "12",
                              "--ahead", "4000"});
  ASSERT_TRUE(PumpUntil([&] { return QFile::exists(FDir.file("root/rooms/meet.voice")); }));
  FServe = std::make_unique<servetest::TServe>(FDir.file("root"),
                                               QStringList{"--follow", "--follow-idle", "2500"});
  ASSERT_GT(FServe->Port(), 0);
  Point(FServe->Port());
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
  FWindow->SeekBy(60000);
  const int32_t target = FWindow->TrackPosition();
  EXPECT_GE(target, 3000) << "the newest part, not the start";
  EXPECT_LT(target, 12000);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->CheckStream() == 0; }, 20000));
  EXPECT_EQ(FWindow->PlayState(), psPlay);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->CurrentPlayTime() >= quint32(target); }, 5000));
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psStop; }, 30000))
      << "followed to the end: " << FWindow->CurrentPlayTime();
  EXPECT_EQ(recorder.Wait(10s), 0);
}

// Home, or any seek to before a stream's first picture, after the copies have moved on: play
// starts over at the first records as in a local recording, rather than waiting for ever.
TEST_F(Streaming, HomeBeforeTheFirstPictureStartsOverLikeALocalRecording) {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  for (quint32 t = 2000; t < 20000; t += 200) rec.FullScreen(t, "anna", 64, 48, Image(Qt::blue));
  EndAt(rec, 20000);
  rec.SetVoice(Voice(20000));
  ASSERT_TRUE(rec.Save(FDir.file("root/rooms/late")));
  FServe = std::make_unique<servetest::TServe>(FDir.file("root"),
                                               QStringList{"--rate", "30000"});
  ASSERT_GT(FServe->Port(), 0);
  Point(FServe->Port());
  FWindow->SetStreamName("rooms/late");
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
  FWindow->SeekTo(15000);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->CurrentPlayTime() >= 15000; }, 30000));
  ASSERT_FALSE(FWindow->Reader()->IsReadPlayTime(0));

  FWindow->SeekTo(0);  // Home
  ASSERT_TRUE(PumpUntil(
      [&] { return FWindow->PlayState() == psPlay && FWindow->CheckStream() == 0; }, 20000));
  PumpFor(200);
  EXPECT_LT(FWindow->CurrentPlayTime(), 2000u);
  EXPECT_TRUE(FWindow->ScreenList().empty()) << "no picture before the first";
  ASSERT_TRUE(PumpUntil([&] { return FWindow->ScreenList().count("anna") == 1; }, 10000));
}

// Right then Left within a second: play goes on at the last key's target, whichever step of the
// first seek the second key comes in.
TEST_F(Streaming, QuickKeysEndAtTheLastKeysTarget) {
  Serve(100000);
  for (const int delayMs : {0, 150, 400}) {
    SCOPED_TRACE(delayMs);
    StartStreaming();
    ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
    ASSERT_TRUE(PumpUntil([&] { return FWindow->CurrentPlayTime() >= 1000; }, 10000));
    const quint32 from = FWindow->CurrentPlayTime();
    ASSERT_FALSE(FWindow->Reader()->IsReadPlayTime(from + 15000));
    for (int i = 0; i < 3; ++i) FWindow->SeekBy(5000);  // Right
    PumpFor(delayMs);
    for (int i = 0; i < 3; ++i) FWindow->SeekBy(-5000);  // Left
    ASSERT_TRUE(PumpUntil(
        [&] { return FWindow->PlayState() == psPlay && FWindow->CheckStream() == 0; }, 20000));
    PumpFor(500);
    EXPECT_GE(FWindow->CurrentPlayTime() + 300, from);
    EXPECT_LT(FWindow->CurrentPlayTime(), from + 3000);
  }
}

// Ctrl+E on a stream exports it over connections of the export's own, from the start, while
// the window goes on playing it; the export's copies are gone when it ends.
TEST_F(Streaming, AStreamIsExportedWhileItPlays) {
  Serve(200000);
  StartStreaming();
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  QTest::keyClick(FWindow.get(), Qt::Key_E, Qt::ControlModifier);
  TExportDialog *dialog = FWindow->ExportDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->FileEdit()->text().endsWith("/meet.mp4"))
      << dialog->FileEdit()->text().toStdString();
  const QString out = FDir.file("meet.mp4");
  dialog->FileEdit()->setText(out);
  dialog->SizeBox()->setEditText("320x240");
  dialog->ToEdit()->setText("0:06");
  ASSERT_TRUE(dialog->StartExport(false)) << dialog->StatusLabel()->text().toStdString();
  ASSERT_TRUE(PumpUntil([&] { return !dialog->Running(); }, 90000));
  EXPECT_EQ(dialog->Job()->Status(), esDone) << dialog->StatusLabel()->text().toStdString();
  EXPECT_TRUE(dialog->StatusLabel()->text().startsWith("Exported 0:06 to"))
      << dialog->StatusLabel()->text().toStdString();
  EXPECT_EQ(FWindow->PlayState(), psPlay);

  const QJsonObject probe = exporttest::Probe(out);
  EXPECT_EQ(exporttest::StreamOf(probe, "video").value("width").toInt(), 320);
  EXPECT_FALSE(exporttest::StreamOf(probe, "audio").isEmpty());
  EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 6.0, 0.1);
  // Its own three connections, each from the first byte.
  const QList<TRequest> requests = Requests(FServe->Log());
  for (const char *file : {"rooms/meet.icm", "rooms/meet.screen", "rooms/meet.voice"}) {
    SCOPED_TRACE(file);
    const auto asked = Of(requests, "3101", file);
    ASSERT_GE(asked.size(), 2);
    EXPECT_EQ(asked.last().Pos, 0);
  }
  const QStringList left = QDir(FWindow->Reader()->DownloadPath())
                               .entryList(QStringList{"corvella-export-*"}, QDir::AllEntries);
  EXPECT_TRUE(left.isEmpty()) << left.join(",").toStdString();
}

}  // namespace
