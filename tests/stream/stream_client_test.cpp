// TStreamClient2 against a scripted server: the commands on the wire, the replies and data
// messages it acts on or ignores, a connection that ends, a start that fails, a lost download
// taken up again, and a message too large to take.
#include "stream/stream_client.h"

#include "event_loop_fixture.h"
#include "test_server.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace streamtest;

namespace {

const std::string kStx = "\x02", kSoh = "\x01";

// The client's events, in order, as short texts.
struct TStreamEvents {
  QStringList Log;
  void Attach(TStreamClient2 &AClient) {
    AClient.SetOnStreamDownload(
        [this](TStreamClient2 *, qint64 APosition, qint64 ASize, const char *AData) {
          Log << QString("data %1 %2 %3")
                     .arg(APosition)
                     .arg(ASize)
                     .arg(QString::fromLatin1(AData, qsizetype(ASize)));
        });
    AClient.SetOnStreamError(
        [this](TStreamClient2 *, TTransferError AError, const QString &AMessage) {
          Log << QString("error %1 %2").arg(int(AError)).arg(AMessage);
        });
    AClient.SetOnStreamEof([this](TStreamClient2 *) { Log << "eof"; });
  }
};

class StreamClient2Test : public EventLoopTest {
 protected:
  std::unique_ptr<TStreamClient2> Start(int APort) {
    auto client = std::make_unique<TStreamClient2>();
    FEvents.Attach(*client);
    client->SetDomain("corvella.example");
    EXPECT_TRUE(client->Start("127.0.0.1", APort));
    EXPECT_TRUE(PumpUntil([&] { return client->State() != scConnecting; }));
    EXPECT_EQ(client->State(), scConnected) << client->LastError().toStdString();
    return client;
  }
  // Sends what the script gives, then an error reply "end", and returns what the client raised
  // before it.
  QStringList Receive(const std::function<void(TTestPeer &)> &ASend) {
    TTestServer server([&](TTestPeer &APeer) {
      if (!APeer.ReadRequestAndAccept()) return;
      ASend(APeer);
      APeer.SendText("3104" + kStx + "x" + kStx + "0" + kStx + "MSG=end");
      APeer.ReadMessage();
    });
    auto client = Start(server.Port());
    client->StartStream("m.screen", 0, 65536);  // so that data counts
    if (!PumpUntil([&] { return FEvents.Log.contains("error 0 end"); })) return {"timed out"};
    QStringList log = FEvents.Log;
    log.removeLast();
    FEvents.Log.clear();
    return log;
  }
  TStreamEvents FEvents;
};

TEST_F(StreamClient2Test, CommandsOnTheWireByteForByte) {
  TNotes notes;
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    while (auto m = APeer.ReadMessage()) notes.Add(*m);
  });
  auto client = Start(server.Port());
  EXPECT_TRUE(client->Streaming());
  EXPECT_TRUE(client->Connected());
  client->StartStream("rec/m.screen", 0, 65536);
  EXPECT_EQ(client->FileName(), "rec/m.screen");
  EXPECT_EQ(client->BlockSize(), 65536);
  EXPECT_EQ(client->NewPosition(), -1);
  client->StopStream();
  client->StartStream(QString::fromUtf8("회의.voice"), 9876543210LL, 4096);
  ASSERT_TRUE(PumpUntil([&] { return notes.Get().size() == 3; }));
  const std::string domain = "corvella.example";
  EXPECT_EQ(notes.Get(), (std::vector<std::string>{
                             "3101" + kStx + domain + kStx + "FILE=rec/m.screen" + kSoh + "POS=0" +
                                 kSoh + "CHUNK=65536",
                             "3103" + kStx + domain + kStx,
                             "3101" + kStx + domain + kStx + "FILE=\xC8\xB8\xC0\xC7.voice" + kSoh +
                                 "POS=9876543210" + kSoh + "CHUNK=4096"}));
  client->SetNewPosition(77);
  EXPECT_EQ(client->NewPosition(), 77);

  client->Stop();
  EXPECT_FALSE(client->Streaming());
  EXPECT_FALSE(client->Connected());
  client->StartStream("after.icm", 0, 1);  // dropped: no connection
  client->StopStream();
  Pump(std::chrono::milliseconds(30));
  EXPECT_EQ(notes.Get().size(), 3u);
}

TEST_F(StreamClient2Test, RepliesRaiseErrorsAndEndsOrAreIgnored) {
  const QStringList log = Receive([](TTestPeer &APeer) {
    for (const std::string &reply : std::vector<std::string>{
             "3104" + kStx + "x" + kStx + "1" + kStx + "MSG=fine",
             "3104" + kStx + "x" + kStx + "0" + kStx + "ERR=1" + kSoh + "MSG=no such file",
             "3104" + kStx + "x" + kStx + "0" + kStx + "msg=first" + kSoh + "Err=5" + kSoh +
                 "MSG=second" + kSoh + "ERR=2",
             "3104" + kStx + "x" + kStx + "0" + kStx,
             "3104" + kStx + "x" + kStx + "2" + kStx + "ERR=x" + kSoh + "MSG=" + "\xB0\xA1",
             "3104" + kStx + "x" + kStx + "0",
             "3104" + kStx + "x" + kStx + "0" + kStx + "ERR=1" + kStx + "extra",
             "3105" + kStx + "x" + kStx + kStx,
             "3105" + kStx + "x",
             "3199" + kStx + "x" + kStx + "0" + kStx + "ERR=1",
             std::string(),
         })
      APeer.SendText(reply);
  });
  EXPECT_EQ(log, (QStringList{"error 1 no such file", "error 5 first", "error 0 ",
                              "error 0 " + QString(QChar(0xAC00)), "eof"}));
}

TEST_F(StreamClient2Test, DataMessagesAreReadOnlyWithinTheMessage) {
  const QStringList log = Receive([](TTestPeer &APeer) {
    for (const std::string &data : std::vector<std::string>{
             "0" + kSoh + "4" + kSoh + "abcd",
             "123456789012" + kSoh + "3" + kSoh + "xyz",
             "10" + kSoh + "2" + kSoh + "abcd",  // shorter than the bytes: as announced
             "20" + kSoh + "9" + kSoh + "abc",   // longer than the bytes: cut to them
             "30" + kSoh + "0" + kSoh,           // empty block
             "40" + kSoh + "4" + "abcd",         // no second separator
             "50",                               // no separator
             "x" + kSoh + "1" + kSoh + "a",      // position does not read
             "60" + kSoh + "1a" + kSoh + "a",    // size does not read
             "70" + kSoh + "-1" + kSoh + "abc",  // a negative size is none
             "99999999999999999999" + kSoh + "1" + kSoh + "a",  // beyond 64 bits
             std::string(),
         })
      APeer.SendBinary(data);
  });
  EXPECT_EQ(log, (QStringList{"data 0 4 abcd", "data 123456789012 3 xyz", "data 10 2 ab",
                              "data 20 3 abc", "data 30 0 "}));
}

TEST_F(StreamClient2Test, DataCountsOnlyWhileStreaming) {
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    APeer.ReadMessage();  // the client's stop closes the connection
  });
  TStreamClient2 client;
  FEvents.Attach(client);
  EXPECT_FALSE(client.Streaming());
  EXPECT_FALSE(client.Connected());
  client.Stop();  // before any start: nothing
  ASSERT_TRUE(client.Start("127.0.0.1", server.Port()));
  client.Stop();  // while connecting
  EXPECT_EQ(client.State(), scIdle);
  ASSERT_TRUE(client.Start("127.0.0.1", server.Port()));
  ASSERT_TRUE(PumpUntil([&] { return client.Connected(); }));
  client.Stop();
  client.Stop();
  EXPECT_FALSE(client.Connected());
  Pump(std::chrono::milliseconds(30));
  EXPECT_TRUE(FEvents.Log.isEmpty());
}

TEST_F(StreamClient2Test, AfterTheConnectionEndsNothingMoreCounts) {
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    APeer.SendBinary("0" + kSoh + "2" + kSoh + "ab");
    APeer.Close(1001);
    // A server that goes on talking after its close frame is not listened to.
    APeer.WriteRaw(
        "\x82\x06"
        "2" +
        kSoh + "2" + kSoh + "cd");
  });
  auto client = Start(server.Port());
  client->StartStream("m.icm", 0, 2);
  ASSERT_TRUE(PumpUntil([&] { return !client->Connected(); }));
  Pump(std::chrono::milliseconds(50));
  EXPECT_EQ(FEvents.Log, QStringList{"data 0 2 ab"});
  EXPECT_TRUE(client->Streaming()) << "streaming lasts until Stop";
  client->StartStream("m.icm", 2, 2);  // not connected: dropped
  client->Stop();
  EXPECT_FALSE(client->Streaming());
}

TEST_F(StreamClient2Test, AFailedStartLeavesTheClientIdle) {
  int port;
  {
    TTestServer closed([](TTestPeer &) {});
    port = closed.Port();
  }
  TStreamClient2 client;
  FEvents.Attach(client);
  // Not even with SetReconnect: a server that cannot be reached at all is for the user to hear
  // about.
  client.SetReconnect(true);
  client.SetRetryDelays(10, 10);
  QList<TStreamClientState> states;
  client.SetOnStateChange([&](TStreamClient2 *) { states << client.State(); });
  EXPECT_TRUE(client.Start("127.0.0.1", port));
  client.StartStream("m.icm", 0, 65536);
  ASSERT_TRUE(PumpUntil([&] { return client.State() == scFailed; }));
  Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(states, (QList<TStreamClientState>{scConnecting, scFailed}));
  EXPECT_EQ(client.LastError(), "connection refused");
  EXPECT_FALSE(client.Streaming());
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Reconnecting());
  client.StartStream("m.icm", 0, 65536);
  client.Stop();
  EXPECT_FALSE(client.Start("", 0));
  EXPECT_EQ(client.State(), scFailed);
  Pump(std::chrono::milliseconds(20));
  EXPECT_TRUE(FEvents.Log.isEmpty());
}

// The server goes away in the middle of a download and comes back after three more tries: the
// pauses between tries double up to their limit, and the download goes on where the blocks
// received end.
TEST_F(StreamClient2Test, ALostDownloadIsTakenUpAgainAfterGrowingPauses) {
  TNotes notes;
  std::atomic<int> connections{0};
  TTestServer server([&](TTestPeer &APeer) {
    const int n = ++connections;
    if (n > 1 && n <= 4) return;  // still down: hung up before the handshake
    if (!APeer.ReadRequestAndAccept()) return;
    if (auto m = APeer.ReadMessage()) notes.Add(*m);
    if (n == 1) {
      APeer.SendBinary("0" + kSoh + "3" + kSoh + "abc");
      APeer.SendBinary("3" + kSoh + "2" + kSoh + "de");
      APeer.SendBinary("99" + kSoh + "1" + kSoh + "x");  // not in order: not counted
      APeer.Drop();
      return;
    }
    APeer.SendBinary("5" + kSoh + "1" + kSoh + "f");
    APeer.SendText("3105" + kStx + "x" + kStx + kStx);
    APeer.ReadMessage();
  });
  TStreamClient2 client;
  FEvents.Attach(client);
  client.SetDomain("d");
  client.SetReconnect(true);
  client.SetRetryDelays(20, 80);
  QList<int> pauses;
  bool reconnecting = false;
  client.SetOnStateChange([&](TStreamClient2 *) {
    if (client.State() == scRetryWait) pauses << client.RetryDelay();
    reconnecting = reconnecting || client.Reconnecting();
  });
  ASSERT_TRUE(client.Start("127.0.0.1", server.Port()));
  client.StartStream("m.icm", 0, 65536);  // sent once the connection is up
  ASSERT_TRUE(PumpUntil([&] { return FEvents.Log.contains("eof"); }));
  EXPECT_EQ(pauses, (QList<int>{20, 40, 80, 80}));
  EXPECT_TRUE(reconnecting);
  EXPECT_FALSE(client.Reconnecting());
  EXPECT_EQ(client.State(), scConnected);
  EXPECT_EQ(connections.load(), 5);
  EXPECT_EQ(FEvents.Log, (QStringList{"data 0 3 abc", "data 3 2 de", "data 99 1 x", "data 5 1 f",
                                      "eof"}));
  const std::string command = "3101" + kStx + "d" + kStx + "FILE=m.icm" + kSoh;
  EXPECT_EQ(notes.Get(), (std::vector<std::string>{command + "POS=0" + kSoh + "CHUNK=65536",
                                                   command + "POS=5" + kSoh + "CHUNK=65536"}));
}

// A connection lost while nothing is asked for (the file has ended, or the download was
// stopped) is not made again until a new request comes, which makes it at once.
TEST_F(StreamClient2Test, AConnectionIsMadeAgainOnlyForADownload) {
  TNotes notes;
  std::atomic<int> connections{0};
  TTestServer server([&](TTestPeer &APeer) {
    const int n = ++connections;
    if (!APeer.ReadRequestAndAccept()) return;
    if (auto m = APeer.ReadMessage()) notes.Add(*m);
    if (n == 1) APeer.SendText("3105" + kStx + "x" + kStx + kStx);
    for (int i = 0; i < n; ++i) APeer.ReadMessage();  // a stop; a stop and a new request
    APeer.Drop();
  });
  TStreamClient2 client;
  FEvents.Attach(client);
  client.SetReconnect(true);
  ASSERT_TRUE(client.Start("127.0.0.1", server.Port()));
  client.StartStream("m.icm", 0, 100);
  ASSERT_TRUE(PumpUntil([&] { return FEvents.Log.contains("eof"); }));
  // The file has ended: the drop after the stop waits for a request.
  client.StopStream();
  ASSERT_TRUE(PumpUntil([&] { return client.State() == scDropped; }));
  Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_FALSE(client.Reconnecting());

  client.StartStream("m.screen", 7, 100);
  EXPECT_EQ(client.State(), scConnecting);
  EXPECT_TRUE(client.Reconnecting());
  ASSERT_TRUE(PumpUntil([&] { return notes.Get().size() == 2; }));
  EXPECT_EQ(notes.Get()[1], "3101" + kStx + kStx + "FILE=m.screen" + kSoh + "POS=7" + kSoh +
                                "CHUNK=100");
  // Lost during this download: the next try waits a second, unless the download is stopped.
  client.StopStream();
  client.StartStream("m.screen", 7, 100);
  ASSERT_TRUE(PumpUntil([&] { return client.State() == scRetryWait; }));
  EXPECT_EQ(client.RetryDelay(), TStreamClient2::kFirstRetryMs);
  client.StopStream();
  EXPECT_EQ(client.State(), scDropped);
  Pump(std::chrono::milliseconds(1200));
  EXPECT_EQ(server.Connections(), 2);
}

// Beyond the 16 MiB a client takes, a message ends the connection for good: asking again would
// bring the same message again.
TEST_F(StreamClient2Test, AMessageTooLargeStopsTheDownloadOnce) {
  TTestServer server([&](TTestPeer &APeer) {
    if (!APeer.ReadRequestAndAccept()) return;
    APeer.ReadMessage();
    APeer.SendBinary("0" + kSoh + "16777216" + kSoh + std::string(16 * 1024 * 1024, 'x'));
    APeer.ReadMessage();
  });
  TStreamClient2 client;
  FEvents.Attach(client);
  client.SetReconnect(true);
  client.SetRetryDelays(20, 20);
  int failures = 0;
  client.SetOnStateChange([&](TStreamClient2 *) { failures += client.State() == scFailed; });
  ASSERT_TRUE(client.Start("127.0.0.1", server.Port()));
  client.StartStream("m.screen", 0, 65536);
  ASSERT_TRUE(PumpUntil([&] { return failures > 0; }));
  Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(client.LastError(), "a message larger than 16 MiB");
  EXPECT_FALSE(client.Streaming());
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_TRUE(FEvents.Log.isEmpty());
}

}  // namespace
