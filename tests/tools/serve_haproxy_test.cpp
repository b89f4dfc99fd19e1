// Two corvella-serve on one shared folder behind a real HAProxy in TCP mode, as the README
// deploys them: PROXY protocol version 2 to the servers, health checks on /healthz. A download
// survives a server killed under it (resumed through the other), the servers' access logs name
// the player, never the balancer, and a drained server leaves the rotation without breaking the
// download it serves.
#include "support/serve_process.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

using namespace servetest;
using namespace std::chrono_literals;
using testsupport::ReadAll;
using testsupport::TempFolder;

namespace {

// A server of the pool: PROXY protocol from the balancer, a health listener, throttled so that a
// download lasts a few seconds.
std::unique_ptr<TServe> StartServer(const QString &ARoot) {
  const QStringList args{"--proxy-protocol", "--metrics", "127.0.0.1:0", "--rate", "150000"};
  auto serve = std::make_unique<TServe>(ARoot, args);
  Eventually([&] { return MetricsPortIn(serve->Log()) > 0; }, 10s);
  return serve;
}

QStringList FetchArgs(int APort, const QString &AOut) {
  return {"--host", "127.0.0.1", "--port", QString::number(APort), "--stream", "m", "--out", AOut};
}

// How many times a server's log has a download of the screen file begin from its start.
int ScreenStarts(const TServe &AServe) { return AServe.Log().count("3101 FILE=m.screen POS=0 "); }

TEST(ServeHaproxyTest, ServersBehindHaproxySurviveAKillAndADrain) {
  const QString haproxy = QStandardPaths::findExecutable("haproxy");
  if (haproxy.isEmpty()) GTEST_SKIP() << "haproxy is not installed (scripts/bootstrap installs it)";
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "m");
  std::vector<std::unique_ptr<TServe>> servers;
  for (int i = 0; i < 3; ++i) {
    servers.push_back(StartServer(dir.file("root")));
    ASSERT_GT(servers.back()->Port(), 0) << servers.back()->Err().toStdString();
    ASSERT_GT(MetricsPortIn(servers.back()->Log()), 0);
  }

  // The balancer connects to the servers from 127.0.0.2, the player from 127.0.0.1.
  const int front = ClosedPort();
  QString config = QString("defaults\n"
                           "    mode tcp\n"
                           "    timeout connect 2s\n"
                           "    timeout client 10m\n"
                           "    timeout server 10m\n"
                           "frontend corvella\n"
                           "    bind 127.0.0.1:%1\n"
                           "    default_backend corvella_servers\n"
                           "backend corvella_servers\n"
                           "    balance leastconn\n"
                           "    option httpchk GET /healthz\n"
                           "    http-check expect status 200\n"
                           "    default-server inter 200ms fall 1 rise 2\n")
                       .arg(front);
  for (std::size_t i = 0; i < servers.size(); ++i)
    config += QString("    server rec%1 127.0.0.1:%2 source 127.0.0.2 send-proxy-v2 check port %3\n")
                  .arg(i + 1)
                  .arg(servers[i]->Port())
                  .arg(MetricsPortIn(servers[i]->Log()));
  testsupport::WriteAll(dir.file("haproxy.cfg"), config.toUtf8());
  TChild balancer(haproxy, {"-db", "-f", dir.file("haproxy.cfg")});
  ASSERT_TRUE(balancer.Started());
  std::this_thread::sleep_for(1500ms);  // every server checked healthy
  ASSERT_FALSE(balancer.Wait(0ms)) << balancer.Err().toStdString();
  const auto alive = [&] {
    std::vector<TServe *> up;
    for (auto &s : servers)
      if (!s->Wait(0ms)) up.push_back(s.get());
    return up;
  };
  // The server a download's screen file is coming from, once it has begun.
  const auto sender = [&](const std::vector<int> &ABefore) -> TServe * {
    for (std::size_t i = 0; i < servers.size(); ++i)
      if (!servers[i]->Wait(0ms) && ScreenStarts(*servers[i]) > ABefore[i]) return servers[i].get();
    return nullptr;
  };
  const auto starts = [&] {
    std::vector<int> n;
    for (auto &s : servers) n.push_back(ScreenStarts(*s));
    return n;
  };

  // A download through the balancer; the server sending its screen file is killed under it, and
  // the download resumed goes to the others.
  {
    const auto before = starts();
    TChild fetch(testsupport::BuildDir() + "/bin/corvella-fetch", FetchArgs(front, dir.file("a")));
    ASSERT_TRUE(Eventually([&] { return QFileInfo(dir.file("a/m.screen")).size() >= 150000; }, 20s))
        << fetch.Err().toStdString();
    TServe *victim = sender(before);
    ASSERT_TRUE(victim);
    victim->Signal(SIGKILL);
    victim->Wait(5s);
    EXPECT_EQ(fetch.Wait(20s), std::optional<int>(1)) << "the connection dropped";
  }
  std::this_thread::sleep_for(600ms);  // the balancer finds the killed server down
  const testsupport::TRun resumed = testsupport::RunTool(
      "corvella-fetch", FetchArgs(front, dir.file("a")) << "--continue", 60000);
  ASSERT_EQ(resumed.ExitCode, 0) << resumed.Err.toStdString();
  EXPECT_EQ(ReadAll(dir.file("a/m.screen")), rec.Screen);
  EXPECT_EQ(ReadAll(dir.file("a/m.icm")), rec.Icm);
  EXPECT_EQ(ReadAll(dir.file("a/m.voice")), rec.Voice);
  ASSERT_EQ(alive().size(), 2u);
  for (TServe *s : alive()) {
    // The health checks leave no line; the downloads' lines name the player's address.
    EXPECT_FALSE(s->Log().contains("127.0.0.2")) << s->Log().toStdString();
    EXPECT_FALSE(s->Log().contains("bad")) << s->Log().toStdString();
  }
  EXPECT_TRUE(Eventually([&] {
    for (TServe *s : alive())
      if (s->Log().contains(QRegularExpression("127\\.0\\.0\\.1:\\d+ access: .*bytes sent")))
        return true;
    return false;
  }));

  // A second download; the server sending its screen file is drained meanwhile: the balancer
  // takes it out, its download goes on to the end, and it ends by itself.
  {
    const auto before = starts();
    TChild fetch(testsupport::BuildDir() + "/bin/corvella-fetch", FetchArgs(front, dir.file("b")));
    ASSERT_TRUE(Eventually([&] { return QFileInfo(dir.file("b/m.screen")).size() >= 100000; }, 20s))
        << fetch.Err().toStdString();
    TServe *drained = sender(before);
    ASSERT_TRUE(drained);
    drained->Signal(SIGUSR1);
    EXPECT_EQ(fetch.Wait(30s), std::optional<int>(0)) << fetch.Err().toStdString();
    EXPECT_EQ(ReadAll(dir.file("b/m.screen")), rec.Screen);
    EXPECT_EQ(drained->Wait(10s), std::optional<int>(0)) << drained->Log().toStdString();
    EXPECT_TRUE(drained->Log().contains("draining")) << drained->Log().toStdString();
  }
  // The one left serves what follows.
  ASSERT_EQ(alive().size(), 1u);
  TServe &last = *alive().front();
  const int lastStarts = ScreenStarts(last);
  const testsupport::TRun third =
      testsupport::RunTool("corvella-fetch", FetchArgs(front, dir.file("c")), 60000);
  ASSERT_EQ(third.ExitCode, 0) << third.Err.toStdString();
  EXPECT_EQ(ReadAll(dir.file("c/m.screen")), rec.Screen);
  EXPECT_EQ(ScreenStarts(last), lastStarts + 1);
}

}  // namespace
