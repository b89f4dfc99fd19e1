// corvella-serve and corvella-fetch run as the real programs: downloads that come out
// byte-identical (also throttled, also resumed after the server went away mid-transfer, also
// while the recording still grows), the one-line failures and exit codes, and the options.
#include "support/serve_process.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

using namespace servetest;
using testsupport::ReadAll;
using testsupport::RunTool;
using testsupport::TempFolder;
using testsupport::TRun;

namespace {

QStringList FetchArgs(int APort, const QString &AStream, const QString &AOut) {
  return {"--host", "127.0.0.1", "--port", QString::number(APort), "--domain", "test", "--stream",
          AStream,  "--out",     AOut};
}

void ExpectFiles(const QString &AOut, const TRecordingBytes &AExpected) {
  EXPECT_TRUE(ReadAll(AOut + "/m.icm") == AExpected.Icm) << "icm";
  EXPECT_TRUE(ReadAll(AOut + "/m.screen") == AExpected.Screen) << "screen";
  EXPECT_TRUE(ReadAll(AOut + "/m.voice") == AExpected.Voice) << "voice";
}

TEST(ServeFetchTest, DownloadsAreByteIdenticalAlsoThrottledAndResumedAfterTheServerStopped) {
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "rooms/m");
  {
    TServe serve(dir.file("root"));
    ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
    const TRun run = RunTool("corvella-fetch", FetchArgs(serve.Port(), "rooms/m", dir.file("a")));
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    ExpectFiles(dir.file("a"), rec);
    EXPECT_TRUE(run.Err.contains("screen 683.6 KiB done")) << run.Err.toStdString();
  }

  // Throttled to 150 kB/s per connection, the screen file takes seconds; the server is stopped
  // while it comes in.
  qint64 partial = 0;
  {
    TServe slow(dir.file("root"), {"--rate", "150000"});
    TChild fetch(testsupport::BuildDir() + "/bin/corvella-fetch",
                 FetchArgs(slow.Port(), "rooms/m", dir.file("b")));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (QFileInfo(dir.file("b/m.screen")).size() < 200000 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    slow.Signal(SIGTERM);
    EXPECT_EQ(slow.Wait(10s), 0) << "a clean shutdown";
    EXPECT_TRUE(slow.Log().contains("shutting down")) << slow.Log().toStdString();
    EXPECT_EQ(fetch.Wait(10s), 1);
    EXPECT_TRUE(fetch.Err().contains(
        "corvella-fetch: the connection to 127.0.0.1:" + QByteArray::number(slow.Port()) +
        " dropped during rooms/m.screen"))
        << fetch.Err().toStdString();
    partial = QFileInfo(dir.file("b/m.screen")).size();
    EXPECT_GE(partial, 200000);
    EXPECT_LT(partial, rec.Screen.size());
  }
  TServe again(dir.file("root"));
  const TRun run =
      RunTool("corvella-fetch", FetchArgs(again.Port(), "rooms/m", dir.file("b")) << "--continue");
  ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  ExpectFiles(dir.file("b"), rec);
  EXPECT_TRUE(
      again.Log().contains(QString("3101 FILE=rooms/m.screen POS=%1 CHUNK=65536").arg(partial)))
      << again.Log().toStdString();
}

TEST(ServeFetchTest, FollowSendsARecordingWhileItGrows) {
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "m", 300000);
  const QString base = dir.file("root/m");
  testsupport::WriteAll(base + ".icm", rec.Icm.left(1000));
  testsupport::WriteAll(base + ".screen", rec.Screen.left(100000));
  testsupport::WriteAll(base + ".voice", rec.Voice.left(44));

  TServe serve(dir.file("root"), {"--follow", "--follow-idle", "700"});
  TChild fetch(testsupport::BuildDir() + "/bin/corvella-fetch",
               FetchArgs(serve.Port(), "m", dir.file("out")));
  // The recording goes on in steps closer together than the idle time.
  qint64 icm = 1000, voice = 44;
  for (int step = 1; step <= 4; ++step) {
    std::this_thread::sleep_for(150ms);
    const qint64 icmTo = 1000 + step * (rec.Icm.size() - 1000) / 4;
    const qint64 voiceTo = 44 + step * (rec.Voice.size() - 44) / 4;
    testsupport::AppendAll(base + ".icm", rec.Icm.mid(icm, icmTo - icm));
    testsupport::AppendAll(base + ".voice", rec.Voice.mid(voice, voiceTo - voice));
    icm = icmTo;
    voice = voiceTo;
  }
  testsupport::AppendAll(base + ".screen", rec.Screen.mid(100000));
  EXPECT_FALSE(fetch.Wait(100ms)) << "still following";
  EXPECT_EQ(fetch.Wait(20s), 0) << fetch.Err().toStdString();
  ExpectFiles(dir.file("out"), rec);
  EXPECT_TRUE(serve.Log().contains(QString("3105 FILE=m.screen END=%1").arg(rec.Screen.size())));
}

TEST(ServeFetchTest, FailuresEndWithOneLineAndExit1) {
  TempFolder dir;
  WriteRecording(dir.file("root"), "m");
  TServe serve(dir.file("root"));
  const int closed = ClosedPort();
  struct Case {
    QStringList Args;
    int Exit;
    QByteArray Message;
  } cases[] = {
      {FetchArgs(closed, "m", dir.file("o1")), 1,
       "corvella-fetch: cannot connect to 127.0.0.1:" + QByteArray::number(closed) +
           ": connection refused\n"},
      // The first of the three files whose refusal arrives is reported.
      {FetchArgs(serve.Port(), "../x", dir.file("o2")), 1,
       ": refused, the name leaves the served folder (ERR 1)\n"},
      {FetchArgs(serve.Port(), "none", dir.file("o3")), 1, ": not found (ERR 1)\n"},
      {FetchArgs(serve.Port(), "m", dir.file("o4")).mid(2), 2,
       "corvella-fetch: --host is required"},
      {FetchArgs(serve.Port(), "sub/..", dir.file("o5")), 2, "names no recording"},
      {FetchArgs(0, "m", dir.file("o6")), 2, "--port: expected a port"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TRun run = RunTool("corvella-fetch", c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit);
    EXPECT_TRUE(run.Err.contains(c.Message)) << run.Err.toStdString();
    EXPECT_TRUE(c.Exit == 2 || run.Err.contains("corvella-fetch: "));
    EXPECT_EQ(run.Err.trimmed().count('\n'), 0) << "one line";
  }
  // Nothing is written through a link, even one that points back into the folder.
  QDir().mkpath(dir.file("o7"));
  QFile::link(dir.file("elsewhere"), dir.file("o7/m.icm"));
  const TRun run = RunTool("corvella-fetch", FetchArgs(serve.Port(), "m", dir.file("o7")));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Err.contains("m.icm: cannot be written (a symbolic link)"))
      << run.Err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.file("elsewhere")));
}

// The player's window thread must not hang on a server that takes the connection and never
// answers the handshake: it gives up after the handshake time-out.
TEST(ServeFetchTest, AnUnansweredHandshakeEndsTheFetch) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // the kernel accepts; nobody ever answers
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  TempFolder dir;
  const TRun run = RunTool("corvella-fetch", FetchArgs(ntohs(a.sin_port), "m", dir.file("out")));
  ::close(fd);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Err.contains(": handshake timed out\n")) << run.Err.toStdString();
}

TEST(ServeFetchTest, ServerOptionsAndLibraries) {
  TempFolder dir;
  const TRun help = RunTool("corvella-serve", {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  for (const char *option :
       {"--root", "--bind", "--port", "--rate", "--follow", "--version", "--max-connections",
        "--max-per-address", "--handshake-timeout", "--idle-timeout", "--write-timeout",
        "--tls-cert", "--tls-key", "three per player", "(default 3000)", "--threads",
        "--send-buffer", "--metrics", "--drain-timeout", "--proxy-protocol", "--log-format",
        "--config"})
    EXPECT_TRUE(help.Out.contains(option)) << option;
  EXPECT_EQ(RunTool("corvella-serve", {"--version"}).ExitCode, 0);
  EXPECT_EQ(RunTool("corvella-fetch", {"--help"}).ExitCode, 0);
  struct Case {
    QStringList Args;
    int Exit;
    const char *Message;
  } cases[] = {
      {{}, 2, "--root DIR is required"},
      {{"--root", dir.file("none")}, 1, "none: not a folder"},
      {{"--root", dir.path(), "--port", "70000"}, 2, "--port: expected a number from 0 to 65535"},
      {{"--root", dir.path(), "--rate", "fast"}, 2, "--rate: expected a number"},
      {{"--root", dir.path(), "--bind", "example"}, 1, "example: not an IP address"},
      {{"--root", dir.path(), "extra"}, 2, "unexpected argument 'extra'"},
      {{"--root", dir.path(), "--idle-timeout", "-1"}, 2, "--idle-timeout: expected a number"},
      {{"--root", dir.path(), "--write-timeout", "0"}, 2, "--write-timeout: expected a number"},
      {{"--root", dir.path(), "--max-per-address", "x"}, 2, "--max-per-address: expected"},
  };
  for (const Case &c : cases) {
    const TRun run = RunTool("corvella-serve", c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Message;
    EXPECT_TRUE(run.Err.startsWith("corvella-serve: ") && run.Err.contains(c.Message))
        << run.Err.toStdString();
  }
  // The server is a console program: no widgets, no sound.
  const TRun ldd =
      testsupport::RunProgram("ldd", {testsupport::BuildDir() + "/bin/corvella-serve"});
  ASSERT_EQ(ldd.ExitCode, 0);
  EXPECT_TRUE(ldd.Out.contains("libQt6Core"));
  EXPECT_FALSE(ldd.Out.contains("libQt6Widgets"));
  EXPECT_FALSE(ldd.Out.contains("libQt6Gui"));
  EXPECT_FALSE(ldd.Out.contains("libSDL2"));
}

}  // namespace
