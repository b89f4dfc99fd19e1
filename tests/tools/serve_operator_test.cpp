// corvella-serve as an operator runs it: the metrics and health listener, TCP health checks,
// draining for a rolling restart, the configuration file, the access log in both formats, the
// PROXY protocol of a load balancer (and hostile headers in its place), certificate expiry.
#include "support/raw_client.h"
#include "support/serve_process.h"
#include "support/test_certificates.h"

#include "proxy_header.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace servetest;
using namespace std::chrono_literals;
using testsupport::RunTool;
using testsupport::TempFolder;
using testsupport::TRun;

namespace {

// One plain HTTP request to the metrics listener: the whole answer, head and body.
QByteArray HttpGet(int APort, const QByteArray &APath) {
  TRawClient client(APort);
  if (!client.Send("GET " + APath + " HTTP/1.1\r\nHost: x\r\n\r\n")) return {};
  return client.ReadRest(5s);
}

// The value of a metric line that begins with AName (labels included), -1 when missing.
double Metric(const QByteArray &AText, const QByteArray &AName) {
  for (const QByteArray &line : AText.split('\n'))
    if (line.startsWith(AName + ' ')) return line.mid(AName.size() + 1).toDouble();
  return -1;
}

TProxyHeader Parse(const std::string &AText) {
  return ParseProxyHeader(reinterpret_cast<const unsigned char *>(AText.data()), AText.size());
}

std::string V2(unsigned char ACommand, unsigned char AFamily, const std::string &APayload) {
  std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
  h += char(ACommand);
  h += char(AFamily);
  h += char(APayload.size() >> 8);
  h += char(APayload.size() & 0xFF);
  return h + APayload;
}

TEST(ServeOperatorTest, ProxyHeadersAreParsedWithinStrictBounds) {
  const std::string v4(
      "\xCB\x00\x71\x07"
      "\x0A\x00\x00\x01"
      "\x9C\x40\x21\x3D",
      12);
  std::string v6(36, '\0');
  v6[0] = char(0x20), v6[1] = char(0x01), v6[2] = char(0x0D), v6[3] = char(0xB8), v6[15] = 1;
  v6[32] = char(0x01), v6[33] = char(0xBB);
  struct Case {
    std::string Header;
    TProxyHeader::TStatus Status;
    std::size_t Length;
    const char *Client;  // nullptr: none
    int Port;
  } cases[] = {
      {"PROXY TCP4 203.0.113.7 10.0.0.1 40000 8765\r\nGET", TProxyHeader::Done, 44, "203.0.113.7",
       40000},
      {"PROXY TCP6 2001:db8::1 ::1 443 8765\r\n", TProxyHeader::Done, 37, "2001:db8::1", 443},
      {"PROXY UNKNOWN whatever\r\n", TProxyHeader::Done, 24, nullptr, 0},
      {"PROXY TCP4 203.0.113.7 10.0.0.1 40000", TProxyHeader::NeedMore, 0, nullptr, 0},
      {"PRO", TProxyHeader::NeedMore, 0, nullptr, 0},
      {V2(0x21, 0x11, v4) + "GET /", TProxyHeader::Done, 28, "203.0.113.7", 40000},
      {V2(0x21, 0x21, v6), TProxyHeader::Done, 52, "2001:db8::1", 443},
      {V2(0x20, 0x00, ""), TProxyHeader::Done, 16, nullptr, 0},  // LOCAL: a health check
      {V2(0x21, 0x11, v4).substr(0, 20), TProxyHeader::NeedMore, 0, nullptr, 0},
      {std::string("\r\n\r\n\0\r\n", 7), TProxyHeader::NeedMore, 0, nullptr, 0},
      // Hostile or broken headers.
      {"GET / HTTP/1.1\r\n", TProxyHeader::Bad, 0, nullptr, 0},
      {"PROXY TCP4 203.0.113.7 10.0.0.1 40000 99999\r\n", TProxyHeader::Bad, 0, nullptr, 0},
      {"PROXY TCP4 203.0.113.7 10.0.0.1 040000 8765\r\n", TProxyHeader::Bad, 0, nullptr, 0},
      {"PROXY TCP4 2001:db8::1 10.0.0.1 1 2\r\n", TProxyHeader::Bad, 0, nullptr, 0},
      {"PROXY TCP4 203.0.113.7  10.0.0.1 1 2\r\n", TProxyHeader::Bad, 0, nullptr, 0},
      {"PROXY TCP4 203.0.113.7 10.0.0.1 1 2 \r\n", TProxyHeader::Bad, 0, nullptr, 0},
      {"PROXY UDP4 203.0.113.7 10.0.0.1 1 2\r\n", TProxyHeader::Bad, 0, nullptr, 0},
      {"PROXY TCP4 " + std::string(120, '1'), TProxyHeader::Bad, 0, nullptr, 0},
      {V2(0x31, 0x11, v4), TProxyHeader::Bad, 0, nullptr, 0},   // version 3
      {V2(0x22, 0x11, v4), TProxyHeader::Bad, 0, nullptr, 0},   // command 2
      {V2(0x21, 0x11, "1234"), TProxyHeader::Bad, 0, nullptr, 0},  // too short for IPv4
      {V2(0x21, 0x11, std::string(2000, 'x')), TProxyHeader::Bad, 0, nullptr, 0},
      {std::string("\r\n\r\n\0\r\nQUIX\n", 12), TProxyHeader::Bad, 0, nullptr, 0},
  };
  for (const Case &c : cases) {
    const TProxyHeader h = Parse(c.Header);
    const std::string shown = QByteArray::fromStdString(c.Header).toPercentEncoding().toStdString();
    EXPECT_EQ(h.Status, c.Status) << shown << " " << h.Error;
    if (c.Status != TProxyHeader::Done) continue;
    EXPECT_EQ(h.Length, c.Length) << shown;
    EXPECT_EQ(h.Client.has_value(), c.Client != nullptr) << shown;
    if (c.Client && h.Client) {
      EXPECT_EQ(h.Client->to_string(), c.Client) << shown;
      EXPECT_EQ(h.ClientPort, c.Port) << shown;
    }
  }
}

TEST(ServeOperatorTest, MetricsHealthChecksAccessLinesAndADrainThatLetsDownloadsFinish) {
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "m", 400000);
  TServe serve(dir.file("root"), {"--metrics", "127.0.0.1:0", "--rate", "200000",
                                  "--drain-timeout", "20000"});
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
  ASSERT_TRUE(Eventually([&] { return MetricsPortIn(serve.Log()) > 0; })) << serve.Log().toStdString();
  const int metrics = MetricsPortIn(serve.Log());

  EXPECT_TRUE(HttpGet(metrics, "/healthz").startsWith("HTTP/1.1 200"));
  EXPECT_TRUE(HttpGet(metrics, "/healthz").endsWith("ok\n"));
  EXPECT_TRUE(HttpGet(metrics, "/other").startsWith("HTTP/1.1 404"));

  // Plain TCP health checks: counted, never a line each.
  for (int i = 0; i < 5; ++i) TRawClient check(serve.Port());
  ASSERT_TRUE(Eventually([&] {
    return Metric(HttpGet(metrics, "/metrics"), "corvella_serve_health_checks_total") == 5;
  }));
  EXPECT_FALSE(serve.Log().contains("bad request")) << serve.Log().toStdString();

  // A slow download under way (two seconds at the rate), then the drain.
  TRawClient player(serve.Port());
  ASSERT_TRUE(player.Handshake(TRawClient::Start("m.screen")));
  TRawClient idle(serve.Port(), "127.0.0.9");
  ASSERT_TRUE(idle.Handshake());
  QByteArray text;
  EXPECT_TRUE(Eventually([&] {
    text = HttpGet(metrics, "/metrics");
    return Metric(text, "corvella_serve_connections{state=\"sending\"}") == 1 &&
           Metric(text, "corvella_serve_connections{state=\"idle\"}") == 1 &&
           Metric(text, "corvella_serve_requests_total{code=\"0\"}") == 1;
  })) << text.toStdString();
  for (const char *name :
       {"corvella_serve_refused_total{reason=\"per_address\"}", "corvella_serve_bytes_sent_total",
        "corvella_serve_first_byte_seconds_bucket{le=\"+Inf\"}", "corvella_serve_draining",
        "corvella_serve_log_lines_dropped_total"})
    EXPECT_GE(Metric(text, name), 0) << name << "\n" << text.toStdString();

  serve.Signal(SIGUSR1);
  ASSERT_TRUE(Eventually([&] { return HttpGet(metrics, "/healthz").startsWith("HTTP/1.1 503"); }));
  // A connection with nothing under way is closed (a close frame, answered by going).
  const auto closing = idle.ReadMessage(5s);
  EXPECT_TRUE(closing && closing->Opcode == 8);
  idle.Close();
  TRawClient late(serve.Port());
  EXPECT_FALSE(late.Connected() && late.Handshake()) << "no new connections while draining";

  // The download goes on to its end, then the server ends.
  std::optional<TFrame> f;
  while ((f = player.ReadMessage(10s)) && f->Opcode == 2) {
  }
  ASSERT_TRUE(f && f->Opcode == 1) << serve.Log().toStdString();
  player.Close();
  EXPECT_EQ(serve.Wait(10s), std::optional<int>(0)) << serve.Log().toStdString();
  EXPECT_TRUE(serve.Log().contains(QString("3105 FILE=m.screen END=%1").arg(rec.Screen.size())))
      << serve.Log().toStdString();
  // One access line a connection: the player's, the idle one's; none for the health checks.
  EXPECT_TRUE(QRegularExpression(QString("access: [0-9.]+ s, 1 requests, %1 bytes sent, closed")
                                     .arg(rec.Screen.size()))
                  .match(serve.Log())
                  .hasMatch())
      << serve.Log().toStdString();
  EXPECT_TRUE(serve.Log().contains("127.0.0.9:")) << serve.Log().toStdString();
  EXPECT_EQ(serve.Log().count(" access: "), 2) << serve.Log().toStdString();
}

TEST(ServeOperatorTest, ProxyProtocolNamesTheClientForLimitsAndLogsAndRefusesBadHeaders) {
  TempFolder dir;
  WriteRecording(dir.file("root"), "m", 20000);
  TServe serve(dir.file("root"),
               {"--proxy-protocol", "--max-per-address", "2", "--metrics", "127.0.0.1:0",
                "--log-format", "json"});
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
  ASSERT_TRUE(Eventually([&] { return MetricsPortIn(serve.Log()) > 0; }));
  const int metrics = MetricsPortIn(serve.Log());

  // Every connection comes from this address (the balancer); the limit goes by the client's.
  const auto via = [&](const QByteArray &AClient) {
    auto c = std::make_unique<TRawClient>(serve.Port());
    c->Send("PROXY TCP4 " + AClient + " 10.0.0.1 40000 8765\r\n");
    return c;
  };
  auto a1 = via("203.0.113.7");
  EXPECT_TRUE(a1->Handshake(TRawClient::Start("m.icm")));
  auto a2 = via("203.0.113.7"), a3 = via("203.0.113.7"), b1 = via("198.51.100.1");
  EXPECT_EQ(int(a2->Handshake()) + int(a3->Handshake()), 1) << "a third from one client";
  EXPECT_TRUE(b1->Handshake());
  const auto block = a1->ReadMessage();
  ASSERT_TRUE(block && block->Opcode == 2);

  // Hostile headers: no header, a broken one, one that never ends; each closed and counted.
  for (const QByteArray &bad :
       {QByteArray("GET / HTTP/1.1\r\n\r\n"), QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 1 99999\r\n"),
        QByteArray("PROXY TCP4 ") + QByteArray(200, '1')}) {
    TRawClient c(serve.Port());
    c.Send(bad);
    EXPECT_TRUE(c.WaitClosed(5s)) << bad.toStdString();
  }
  ASSERT_TRUE(Eventually([&] {
    return Metric(HttpGet(metrics, "/metrics"), "corvella_serve_refused_total{reason=\"bad_request\"}") == 3;
  })) << HttpGet(metrics, "/metrics").toStdString();
  EXPECT_EQ(Metric(HttpGet(metrics, "/metrics"), "corvella_serve_refused_total{reason=\"per_address\"}"),
            1);

  // Metrics clients that never finish their request hold a place for a few seconds at most.
  std::vector<std::unique_ptr<TRawClient>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<TRawClient>(metrics));
    slow.back()->Send("GET /metr");
  }
  EXPECT_TRUE(
      Eventually([&] { return HttpGet(metrics, "/healthz").startsWith("HTTP/1.1 200"); }, 10s));
  slow.clear();

  a1.reset();
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(10s), std::optional<int>(0));
  // JSON lines, the access lines naming the client, never the balancer.
  bool access = false;
  for (const QByteArray &line : serve.Out().split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    ASSERT_TRUE(o.contains("time")) << line.toStdString();
    if (o["event"].toString() == "access" &&
        o["client"].toString().startsWith("203.0.113.7:40000") && o["requests"].toInt() == 1 &&
        o["bytes"].toInt() == 40000)
      access = true;
  }
  EXPECT_TRUE(access) << serve.Log().toStdString();
}

TEST(ServeOperatorTest, AConfigurationFileGivesOptionsTheCommandLineOverrides) {
  TempFolder dir;
  QDir().mkpath(dir.file("root"));
  const auto config = [&](const QByteArray &AText) {
    testsupport::WriteAll(dir.file("serve.conf"), AText);
    return dir.file("serve.conf");
  };
  struct Case {
    QByteArray Text;
    QStringList Args;
    int Exit;
    const char *Message;
  } cases[] = {
      {"# comment\n\nroot = " + dir.file("root").toUtf8() + "\nbind = example\n", {}, 1,
       "example: not an IP address"},
      {"bind = example\n", {"--root", dir.file("root"), "--bind", "nowhere"}, 1,
       "nowhere: not an IP address"},
      {"port = 1\n\ncolour = blue\n", {"--root", dir.file("root")}, 2,
       "serve.conf:3: unknown option 'colour'"},
      {"follow\n", {"--root", dir.file("root")}, 2, "serve.conf:1: expected name = value"},
      {"follow = yes\n", {"--root", dir.file("root")}, 2, "follow: expected true or false"},
      {"config = other.conf\n", {"--root", dir.file("root")}, 2, "unknown option 'config'"},
      {"log-format = xml\n", {"--root", dir.file("root")}, 2, "--log-format: expected text or json"},
      {"metrics = 9464\n", {"--root", dir.file("root")}, 1, "--metrics 9464: expected ADDRESS:PORT"},
  };
  for (const Case &c : cases) {
    const TRun run = RunTool("corvella-serve", QStringList{"--config", config(c.Text)} + c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Message << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(c.Message)) << run.Err.toStdString();
  }
  EXPECT_TRUE(RunTool("corvella-serve", {"--config", dir.file("none.conf")})
                  .Err.contains("none.conf"));
  // A file that holds everything a server needs.
  TServe serve(dir.file("root"), {"--config", config("max-per-address = 1\nfollow = true\n")});
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
  EXPECT_TRUE(serve.Log().contains("following growing recordings"));
  TRawClient first(serve.Port());
  ASSERT_TRUE(first.Handshake());
  TRawClient second(serve.Port());
  EXPECT_FALSE(second.Handshake());
}

// A datagram socket standing in for systemd's notification socket: what the server tells it.
class TNotifySocket {
 public:
  explicit TNotifySocket(const QString &APath) : FPath(APath.toStdString()) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, FPath.c_str(), sizeof a.sun_path - 1);
    ::bind(FFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  }
  ~TNotifySocket() { ::close(FFd); }
  // Every message so far, one after the other.
  QByteArray Received() {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(FFd, buffer, sizeof buffer, 0)) > 0;) FAll += QByteArray(buffer, n) + "\n";
    return FAll;
  }

 private:
  std::string FPath;
  int FFd = -1;
  QByteArray FAll;
};

TEST(ServeOperatorTest, SystemdPassesTheListeningSocketAndHearsReadyWatchdogAndStopping) {
  const QString activate = QStandardPaths::findExecutable("systemd-socket-activate");
  if (activate.isEmpty()) GTEST_SKIP() << "systemd-socket-activate is not installed (systemd)";
  TempFolder dir;
  WriteRecording(dir.file("root"), "m", 20000);
  TNotifySocket notify(dir.file("notify"));
  const int port = ClosedPort();
  // An address the server could not bind itself: it serves on the socket it was given.
  TChild serve(activate, {"-l", QString("127.0.0.1:%1").arg(port), "-E",
                          "NOTIFY_SOCKET=" + dir.file("notify"), "-E", "WATCHDOG_USEC=300000",
                          TServe::Program(), "--root", dir.file("root"), "--bind", "203.0.113.1",
                          "--port", "9"});
  // systemd-socket-activate listens, then starts the server at the first connection.
  std::optional<TRawClient> client;
  ASSERT_TRUE(Eventually([&] {
    client.emplace(port);
    return client->Connected();
  }));
  ASSERT_TRUE(client->Handshake(TRawClient::Start("m.icm")))
      << serve.Out().toStdString() << serve.Err().toStdString();
  const auto block = client->ReadMessage();
  EXPECT_TRUE(block && block->Opcode == 2);
  EXPECT_TRUE(serve.Out().contains("listening on the socket systemd passed"))
      << serve.Out().toStdString();
  EXPECT_TRUE(Eventually([&] { return notify.Received().contains("READY=1"); }));
  EXPECT_TRUE(Eventually([&] { return notify.Received().count("WATCHDOG=1") >= 2; }))
      << notify.Received().toStdString();
  client->Close();
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(10s), std::optional<int>(0));
  EXPECT_TRUE(notify.Received().contains("STOPPING=1")) << notify.Received().toStdString();
}

TEST(ServeOperatorTest, ACertificateNearItsExpiryIsWarnedAboutAndShownInTheMetrics) {
  TempFolder dir;
  QDir().mkpath(dir.file("root"));
  for (const int days : {-3, 5, 90}) {
    const auto certs = testsupport::MakeTestCertificates({"127.0.0.1"}, days);
    testsupport::WriteAll(dir.file("cert.pem"), QByteArray::fromStdString(certs.CertificatePem));
    testsupport::WriteAll(dir.file("key.pem"), QByteArray::fromStdString(certs.KeyPem));
    TServe serve(dir.file("root"), {"--tls-cert", dir.file("cert.pem"), "--tls-key",
                                    dir.file("key.pem"), "--metrics", "127.0.0.1:0"});
    ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
    ASSERT_TRUE(Eventually([&] { return MetricsPortIn(serve.Log()) > 0; }));
    const double left = Metric(HttpGet(MetricsPortIn(serve.Log()), "/metrics"),
                               "corvella_serve_certificate_expiry_seconds");
    EXPECT_NEAR(left, days * 86400.0, 1.1 * 86400) << days;
    EXPECT_EQ(serve.Log().contains("expired"), days < 0) << serve.Log().toStdString();
    EXPECT_EQ(serve.Log().contains("expires in"), days == 5) << serve.Log().toStdString();
  }
}

}  // namespace
