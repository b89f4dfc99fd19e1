// TWebSocketClient against a server that follows each test's script: the handshake it sends,
// messages in one frame and in several, pings, code pages, refused and unanswered handshakes,
// lookups and connects that never end, TLS and its certificate checks, closes and drops, and
// where its events run.
#include "stream/websocket_client.h"

#include "event_loop_fixture.h"
#include "support/hanging_lookup.h"
#include "support/test_certificates.h"
#include "support/test_support.h"
#include "test_server.h"

#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

using namespace streamtest;
using namespace std::chrono_literals;

namespace {

// Whether the TCP socket of this process bound to the local port APort has TCP_NODELAY; nothing
// when there is no such socket. The client's socket is found by the port the server saw.
std::optional<bool> NoDelayOfLocalPort(int APort) {
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) continue;
    int port = -1;
    if (address.ss_family == AF_INET)
      port = ntohs(reinterpret_cast<sockaddr_in &>(address).sin_port);
    else if (address.ss_family == AF_INET6)
      port = ntohs(reinterpret_cast<sockaddr_in6 &>(address).sin6_port);
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (port != APort || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 ||
        type != SOCK_STREAM)
      continue;
    int value = 0;
    socklen_t valueSize = sizeof value;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &valueSize) != 0) continue;
    return value != 0;
  }
  return std::nullopt;
}

// A loopback port whose queue of waiting connections is full: the kernel drops further
// connection requests, so a connect to it is never answered.
class TFullPort {
 public:
  TFullPort() {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(FListen, 0);
    ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &n);
    FPort = ntohs(a.sin_port);
    for (int &fd : FFill) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    std::this_thread::sleep_for(100ms);
  }
  ~TFullPort() {
    for (const int fd : FFill) ::close(fd);
    ::close(FListen);
  }
  int Port() const { return FPort; }

 private:
  int FListen = -1, FPort = 0;
  int FFill[2] = {-1, -1};
};

// What the client raised, in order, as short texts; and whether every event ran on the test's
// (the owner's) thread.
struct TEvents {
  QStringList Log;
  std::vector<QByteArray> Binary;
  int OffThread = 0;

  void Attach(TWebSocketClient &AClient) {
    AClient.SetOnConnect([this](TWebSocketClient *) { Add("connect"); });
    AClient.SetOnConnectError(
        [this](TWebSocketClient *, const QString &AError) { Add("connect error " + AError); });
    AClient.SetOnDisconnect(
        [this](TWebSocketClient *, int ACode) { Add(QString("disconnect %1").arg(ACode)); });
    AClient.SetOnError([this](TWebSocketClient *, int, const QString &) { Add("error"); });
    AClient.SetOnMessage(
        [this](TWebSocketClient *, const QString &AText) { Add("message " + AText); });
    AClient.SetOnPong([this](TWebSocketClient *, const QString &AText) { Add("pong " + AText); });
    AClient.SetOnBinary([this](TWebSocketClient *, QByteArrayView AData) {
      Binary.push_back(AData.toByteArray());
      Add(QString("binary %1").arg(AData.size()));
    });
  }
  void Add(const QString &AText) {
    Log << AText;
    OffThread += !EventLoopTest::OnMainThread();
  }
  bool Has(const QString &AText) const { return Log.contains(AText); }
};

class WebSocketClientTest : public EventLoopTest {
 protected:
  // Activates a client with its events logged into FEvents, and waits until it is connected
  // or has failed.
  std::unique_ptr<TWebSocketClient> Connect(int APort, const QString &AHost = "127.0.0.1",
                                            const TTlsOptions &ATls = {}) {
    auto client = std::make_unique<TWebSocketClient>();
    FEvents.Attach(*client);
    client->SetHost(AHost);
    client->SetPort(APort);
    client->SetTls(ATls);
    client->SetActive(true);
    EXPECT_TRUE(client->Connecting()) << "the opening goes on in the background";
    EXPECT_TRUE(PumpUntil([&] { return !client->Connecting(); }));
    return client;
  }
  TEvents FEvents;
};

TEST_F(WebSocketClientTest, HandshakeIsVersion8ForTheRootWithoutOptionalHeaders) {
  TNotes notes;
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequest()) return;
    const auto &r = APeer.Request;
    notes.Add(std::string(r.target()));
    notes.Add(std::string(r[http::field::sec_websocket_version]));
    notes.Add(std::string(r[http::field::host]));
    notes.Add(std::to_string(APeer.Socket.remote_endpoint().port()));
    for (const auto field : {http::field::origin, http::field::sec_websocket_protocol,
                             http::field::sec_websocket_extensions, http::field::cookie})
      if (r.count(field)) notes.Add("unexpected " + std::string(http::to_string(field)));
    if (APeer.Accept()) APeer.ReadMessage();
  });
  auto client = Connect(server.Port());
  EXPECT_TRUE(client->Active());
  EXPECT_TRUE(client->IsConnect());
  EXPECT_TRUE(client->LastError().isEmpty());
  EXPECT_EQ(FEvents.Log, QStringList{"connect"});
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::vector<std::string> seen = notes.Get();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
            (std::vector<std::string>{"/", "8", host}));
  // Small requests go out at once, not after the server's delayed acknowledgement.
  EXPECT_EQ(NoDelayOfLocalPort(std::stoi(seen[3])), true);
  EXPECT_GE(client->LastRecvTime(), 0);
  EXPECT_EQ(client->SendPingTime(), 0);
}

TEST_F(WebSocketClientTest, BinaryMessagesArriveWholeWhateverTheirFrames) {
  std::string big(150000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 251);
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    APeer.SendBinary("single");
    APeer.SendFragments(false, {big.substr(0, 1000), big.substr(1000, 99000), big.substr(100000)});
    APeer.SendFragments(false, {"a", "", "bc"});
    APeer.SendBinary("");
    APeer.ReadMessage();
  });
  auto client = Connect(server.Port());
  ASSERT_TRUE(PumpUntil([&] { return FEvents.Binary.size() == 4; }));
  Pump(std::chrono::milliseconds(50));
  ASSERT_EQ(FEvents.Binary.size(), 4u);
  EXPECT_EQ(FEvents.Binary[0], "single");
  EXPECT_EQ(FEvents.Binary[1], QByteArray::fromStdString(big));
  EXPECT_EQ(FEvents.Binary[2], "abc");
  EXPECT_EQ(FEvents.Binary[3], "");
  EXPECT_EQ(FEvents.OffThread, 0);
}

TEST_F(WebSocketClientTest, TextIsCutAtItsFirstNulAndDecodedFromCodePage949) {
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    APeer.SendText("\xB0\xA1");
    APeer.SendText(std::string("abc\0def", 7));
    APeer.SendFragments(true, {"he", "l", "lo \xB0"});
    APeer.SendText("\xA1");
    APeer.ReadMessage();
  });
  auto client = Connect(server.Port());
  ASSERT_TRUE(PumpUntil([&] { return FEvents.Log.size() == 5; }));
  EXPECT_EQ(FEvents.Log, (QStringList{"connect", QString("message ") + QChar(0xAC00), "message abc",
                                      "message hello " + QString(QChar(0xFFFD)),
                                      "message " + QString(QChar(0xFFFD))}));
  EXPECT_TRUE(client->Active()) << "text that is not UTF-8 does not fail the connection";

  // Read as UTF-8 when asked.
  client->SetEncoding(true, true);
  EXPECT_TRUE(client->ReadUTF8());
}

TEST_F(WebSocketClientTest, SentTextIsOneFrameInTheChosenEncoding) {
  TNotes notes;
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    for (int i = 0; i < 2; ++i)
      if (auto m = APeer.ReadMessage()) notes.Add(*m);
  });
  auto client = Connect(server.Port());
  const QString text = QString("name=") + QChar(0xAC00);
  client->WriteData(text);  // UTF-8 by default
  client->SetEncoding(false, false);
  client->WriteData(text);  // the recording code page, CP949 unless configured
  ASSERT_TRUE(PumpUntil([&] { return notes.Get().size() == 2; }));
  EXPECT_EQ(notes.Get(), (std::vector<std::string>{"name=\xEA\xB0\x80", "name=\xB0\xA1"}));
}

TEST_F(WebSocketClientTest, PingIsAnsweredWithItsPayloadAndRaisesNoPong) {
  TNotes notes;
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    APeer.Ws.control_callback([&](websocket::frame_type AKind, beast::string_view APayload) {
      if (AKind == websocket::frame_type::pong) notes.Add("pong " + std::string(APayload));
    });
    APeer.Ws.ping("are you there");
    APeer.SendText("after ping");
    APeer.ReadMessage();  // the pong comes first
  });
  auto client = Connect(server.Port());
  ASSERT_TRUE(PumpUntil([&] { return FEvents.Has("message after ping"); }));
  client->WriteData("bye");
  ASSERT_TRUE(PumpUntil([&] { return !notes.Get().empty(); }));
  EXPECT_EQ(notes.Get(), std::vector<std::string>{"pong are you there"});
  EXPECT_EQ(FEvents.Log, (QStringList{"connect", "message after ping"}));
}

TEST_F(WebSocketClientTest, PongFromTheServerRaisesOnPong) {
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    APeer.Ws.pong("unasked");
    APeer.ReadMessage();
  });
  auto client = Connect(server.Port());
  ASSERT_TRUE(PumpUntil([&] { return FEvents.Log.size() == 2; }));
  EXPECT_EQ(FEvents.Log, (QStringList{"connect", "pong unasked"}));
  EXPECT_LT(client->LastRecvTime(), 60000);
}

TEST_F(WebSocketClientTest, FailedActivationsLeaveTheClientInactiveAndSayWhy) {
  struct Case {
    const char *Name;
    TTestServer::TScript Script;
    const char *Error;
  } cases[] = {
      {"404 answer",
       [](TTestPeer &APeer) {
         if (APeer.ReadRequest())
           APeer.WriteRaw("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
         APeer.ReadMessage();
       },
       "handshake refused (HTTP 404)"},
      {"426 answer",
       [](TTestPeer &APeer) {
         if (APeer.ReadRequest())
           APeer.WriteRaw(
               "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n"
               "Content-Length: 0\r\n\r\n");
       },
       "handshake refused (HTTP 426)"},
      {"hang up", [](TTestPeer &APeer) { APeer.Drop(); }, "handshake failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TEvents events;
    TTestServer server(c.Script);
    TWebSocketClient client;
    events.Attach(client);
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return !client.Connecting(); }));
    EXPECT_FALSE(client.Active());
    EXPECT_FALSE(client.IsConnect());
    EXPECT_TRUE(client.LastError().startsWith(c.Error)) << client.LastError().toStdString();
    client.WriteData("dropped");
    Pump(30ms);
    EXPECT_EQ(events.Log, QStringList{"connect error " + client.LastError()});
  }

  // Nothing to connect to: no host or port gives up at once and says nothing.
  TWebSocketClient client;
  FEvents.Attach(client);
  client.SetActive(true);
  EXPECT_FALSE(client.Active()) << "no host";
  EXPECT_FALSE(client.Connecting());
  client.SetHost("127.0.0.1");
  client.SetActive(true);
  EXPECT_FALSE(client.Connecting()) << "port 0";
  EXPECT_TRUE(FEvents.Log.isEmpty());
  int closedPort;
  {
    TTestServer server([](TTestPeer &) {});
    closedPort = server.Port();
  }
  client.SetPort(closedPort);
  client.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return !client.Connecting(); }));
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(client.LastError(), "connection refused");
  EXPECT_EQ(FEvents.Log, QStringList{"connect error connection refused"});
}

// The opening never holds the activating thread (a window's): a server that takes the
// connection but never answers the handshake, a name server that never answers and a connect
// that is never answered each give up after their time while the caller goes on.
TEST_F(WebSocketClientTest, OpeningsThatNeverEndGiveUpInTheirTimeWithoutHoldingTheCaller) {
  TTestServer silent([&](TTestPeer &APeer) { APeer.Server.WaitForRelease(); });
  const TFullPort full;
  struct Case {
    const char *Name;
    QString Host;
    int Port;
    QString Error;
  } cases[] = {
      {"unanswered handshake", "127.0.0.1", silent.Port(), "handshake timed out"},
      {"name server that never answers", testsupport::kHangingHost, 80, "name lookup timed out"},
      {"unanswered connect", "127.0.0.1", full.Port(), "connect timed out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TEvents events;
    TWebSocketClient client;
    events.Attach(client);
    client.SetHost(c.Host);
    client.SetPort(c.Port);
    const auto start = std::chrono::steady_clock::now();
    client.SetActive(true);
    EXPECT_TRUE(client.Connecting());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    ASSERT_TRUE(PumpUntil([&] { return !client.Connecting(); }, 30s));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 4900ms) << "given up before its time";
    EXPECT_GT(ticks, 10) << "the caller's events waited for the opening";
    EXPECT_FALSE(client.Active());
    EXPECT_EQ(client.LastError(), c.Error);
    EXPECT_EQ(events.Log, QStringList{"connect error " + c.Error});
  }
  silent.Release();

  // Given up by the owner while it waits for the name: at once, and nothing follows.
  TWebSocketClient client;
  FEvents.Attach(client);
  client.SetHost(testsupport::kHangingHost);
  client.SetPort(80);
  client.SetActive(true);
  ASSERT_TRUE(PumpUntil([] { return testsupport::HeldLookups() > 0; }));
  client.SetActive(false);
  EXPECT_FALSE(client.Connecting());
  Pump(100ms);
  EXPECT_TRUE(FEvents.Log.isEmpty());
  testsupport::ReleaseHangingLookups();
}

TEST_F(WebSocketClientTest, TlsConnectsOnlyToACertificateThatVerifiesForTheHost) {
  using testsupport::MakeTestCertificates;
  const auto good = MakeTestCertificates({"localhost", "127.0.0.1"});
  const auto other = MakeTestCertificates({"other.example"});
  const auto expired = MakeTestCertificates({"localhost"}, -2);
  testsupport::TempFolder dir;
  const QString goodCa = dir.file("good.pem"), otherCa = dir.file("other.pem"),
                expiredCa = dir.file("expired.pem");
  testsupport::WriteAll(goodCa, QByteArray::fromStdString(good.AuthorityPem));
  testsupport::WriteAll(otherCa, QByteArray::fromStdString(other.AuthorityPem));
  testsupport::WriteAll(expiredCa, QByteArray::fromStdString(expired.AuthorityPem));
  const QString refused = "the server's certificate is not accepted: ";
  struct Case {
    const char *Name;
    const testsupport::TTestCertificates *Server;  // none: a plain server
    QString Host;
    TTlsOptions Tls;
    QString Error;           // empty: it connects
    std::string ServerName;  // what the server was asked for
  } cases[] = {
      {"its authority trusted, by name", &good, "localhost", {true, goodCa, false}, "", "localhost"},
      {"its authority trusted, by address", &good, "127.0.0.1", {true, goodCa, false}, "", ""},
      {"an authority nobody trusts", &good, "localhost", {true, "", false},
       refused + "unable to get local issuer certificate", ""},
      {"another host's certificate", &other, "localhost", {true, otherCa, false},
       refused + "hostname mismatch", ""},
      {"an expired certificate", &expired, "localhost", {true, expiredCa, false},
       refused + "certificate has expired", ""},
      {"insecure takes anything", &other, "localhost", {true, "", true}, "", "localhost"},
      {"a TLS server spoken to in plain", &good, "127.0.0.1", {}, "handshake failed", ""},
      {"a plain server spoken to in TLS", nullptr, "127.0.0.1", {true, goodCa, false},
       "TLS handshake failed", ""},
      {"an authority file that does not read", &good, "localhost",
       {true, dir.file("missing.pem"), false}, "cannot read the certificate authority file", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    FEvents = TEvents();
    TNotes notes;
    TTestServer::TSetup setup;
    if (c.Server) setup = {0, c.Server->CertificatePem, c.Server->KeyPem};
    TTestServer server(
        [&](TTestPeer &APeer) {
          notes.Add(APeer.ServerName);
          notes.Add(std::to_string(APeer.Socket.remote_endpoint().port()));
          if (!APeer.ReadRequestAndAccept()) return;
          APeer.SendText("over TLS");
          APeer.ReadMessage();
        },
        setup);
    auto client = Connect(server.Port(), c.Host, c.Tls);
    if (!c.Error.isEmpty()) {
      EXPECT_FALSE(client->Active());
      EXPECT_TRUE(client->LastError().startsWith(c.Error)) << client->LastError().toStdString();
      EXPECT_EQ(FEvents.Log, QStringList{"connect error " + client->LastError()});
      continue;
    }
    ASSERT_TRUE(client->Active()) << client->LastError().toStdString();
    ASSERT_TRUE(PumpUntil([&] { return FEvents.Has("message over TLS"); }));
    const std::vector<std::string> seen = notes.Get();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], c.ServerName) << "server name indication, never for an address";
    EXPECT_EQ(NoDelayOfLocalPort(std::stoi(seen[1])), true);
  }
}

TEST_F(WebSocketClientTest, DeactivationIsImmediateAndTheCloseCodeArrivesLater) {
  TNotes notes;
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    APeer.Server.WaitForRelease();  // the close frame waits unread
    APeer.ReadMessage();
    notes.Add(std::to_string(APeer.Ws.reason().code));
  });
  auto client = Connect(server.Port());
  ASSERT_TRUE(client->Active());
  client->SetActive(false);
  EXPECT_FALSE(client->Active());
  EXPECT_FALSE(client->IsConnect());
  client->WriteData("dropped");
  client->SetActive(false);  // again: nothing
  server.Release();
  ASSERT_TRUE(PumpUntil([&] { return FEvents.Log.size() == 2; }));
  EXPECT_EQ(FEvents.Log, (QStringList{"connect", "disconnect 1000"}));
  // The server notes the code after its side of the closing handshake, which may come after the
  // client's event.
  ASSERT_TRUE(PumpUntil([&] { return !notes.Get().empty(); }));
  EXPECT_EQ(notes.Get(), std::vector<std::string>{"1000"});
}

TEST_F(WebSocketClientTest, TheServerEndingTheConnection) {
  struct Case {
    const char *Name;
    std::function<void(TTestPeer &)> End;
    QStringList Events;
  } cases[] = {
      {"close frame",
       [](TTestPeer &APeer) { APeer.Close(4000); },
       {"connect", "message hi", "disconnect 4000"}},
      {"dropped",
       [](TTestPeer &APeer) { APeer.Drop(); },
       {"connect", "message hi", "error", "disconnect 1006"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    FEvents = TEvents();
    TTestServer server([&](TTestPeer &APeer) {
      if (!APeer.ReadRequestAndAccept()) return;
      APeer.SendText("hi");
      c.End(APeer);
    });
    auto client = Connect(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return FEvents.Log.size() == c.Events.size(); }));
    Pump(std::chrono::milliseconds(30));
    EXPECT_EQ(FEvents.Log, c.Events);
    EXPECT_FALSE(client->Active());
    // A new activation connects again (the server then ends that connection too, so whether it
    // is still up when looked at is a matter of timing: its connect event is what tells).
    client->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return FEvents.Log.count("connect") == 2; }));
  }
}

TEST_F(WebSocketClientTest, DestroyedInsideItsOwnEventWhileMoreIsComing) {
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    for (int i = 0; i < 100 && !APeer.Error; ++i) APeer.SendBinary(std::string(1000, char(i)));
    APeer.ReadMessage();
  });
  auto client = Connect(server.Port());
  int seen = 0;
  client->SetOnBinary([&](TWebSocketClient *, QByteArrayView) {
    if (++seen == 3) client.reset();
  });
  ASSERT_TRUE(PumpUntil([&] { return !client; }));
  Pump(std::chrono::milliseconds(50));
  EXPECT_EQ(seen, 3);
}

}  // namespace
