// TWebSocketClient against a server that follows each test's script: the handshake it sends,
// messages in one frame and in several, pings, code pages, refused and unanswered handshakes,
// closes and drops, and where its events run.
#include "stream/websocket_client.h"

#include "event_loop_fixture.h"
#include "test_server.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace streamtest;

namespace {

// What the client raised, in order, as short texts; and whether every event ran on the test's
// (the owner's) thread.
struct TEvents {
  QStringList Log;
  std::vector<QByteArray> Binary;
  int OffThread = 0;

  void Attach(TWebSocketClient &AClient) {
    AClient.SetOnConnect([this](TWebSocketClient *) { Add("connect"); });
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
  // Activates a client with its events logged into FEvents.
  std::unique_ptr<TWebSocketClient> Connect(int APort) {
    auto client = std::make_unique<TWebSocketClient>();
    FEvents.Attach(*client);
    client->SetHost("127.0.0.1");
    client->SetPort(APort);
    client->SetActive(true);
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
    for (const auto field : {http::field::origin, http::field::sec_websocket_protocol,
                             http::field::sec_websocket_extensions, http::field::cookie})
      if (r.count(field)) notes.Add("unexpected " + std::string(http::to_string(field)));
    if (APeer.Accept()) APeer.ReadMessage();
  });
  auto client = Connect(server.Port());
  EXPECT_TRUE(client->Active());
  EXPECT_TRUE(client->IsConnect());
  EXPECT_TRUE(client->LastError().isEmpty());
  EXPECT_EQ(FEvents.Log, QStringList{"connect"}) << "raised inside the activation";
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(notes.Get(), (std::vector<std::string>{"/", "8", host}));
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

TEST_F(WebSocketClientTest, FailedActivationsLeaveTheClientInactiveWithoutEvents) {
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
    EXPECT_FALSE(client.Active());
    EXPECT_FALSE(client.IsConnect());
    EXPECT_TRUE(client.LastError().startsWith(c.Error)) << client.LastError().toStdString();
    client.WriteData("dropped");
    Pump(std::chrono::milliseconds(30));
    EXPECT_TRUE(events.Log.isEmpty()) << events.Log.join(", ").toStdString();
  }

  // Nothing to connect to.
  TWebSocketClient client;
  FEvents.Attach(client);
  client.SetActive(true);
  EXPECT_FALSE(client.Active()) << "no host";
  client.SetHost("127.0.0.1");
  client.SetActive(true);
  EXPECT_FALSE(client.Active()) << "port 0";
  int closedPort;
  {
    TTestServer server([](TTestPeer &) {});
    closedPort = server.Port();
  }
  client.SetPort(closedPort);
  client.SetActive(true);
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(client.LastError(), "connection refused");
  EXPECT_TRUE(FEvents.Log.isEmpty());
}

// A server that takes the connection but never answers the handshake must not hold the
// activating thread (a window's) for longer than the handshake time-out.
TEST_F(WebSocketClientTest, UnansweredHandshakeGivesUp) {
  TTestServer silent([&](TTestPeer &APeer) { APeer.Server.WaitForRelease(); });
  TWebSocketClient client;
  FEvents.Attach(client);
  client.SetHost("127.0.0.1");
  client.SetPort(silent.Port());
  client.SetActive(true);
  silent.Release();
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(client.LastError(), "handshake timed out");
  EXPECT_TRUE(FEvents.Log.isEmpty());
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
    // A new activation connects again.
    client->SetActive(true);
    EXPECT_TRUE(client->Active());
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
