// TStreamClient2 against corvella-serve: what the server refuses and why, restarts and stops,
// blocks capped in size, many players at once, and clients destroyed in the middle of
// transfers (which must stay clean under the sanitizers).
#include "stream/stream_client.h"

#include "support/serve_process.h"
#include "stream/event_loop_fixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace servetest;
using testsupport::TempFolder;

namespace {

struct TError {
  int Number = -1;
  QString Message;
};

class ServeClientTest : public streamtest::EventLoopTest {
 protected:
  std::unique_ptr<TStreamClient2> Start(int APort) {
    auto client = std::make_unique<TStreamClient2>();
    client->SetDomain("test");
    EXPECT_TRUE(client->Start("127.0.0.1", APort));
    EXPECT_TRUE(PumpUntil([&] { return client->State() != scConnecting; }));
    EXPECT_TRUE(client->Connected()) << client->LastError().toStdString();
    return client;
  }
};

TEST_F(ServeClientTest, RefusedAndInvalidRequests) {
  TempFolder dir;
  WriteRecording(dir.file("root"), "rec/m", 5000);
  testsupport::WriteAll(dir.file("secret.icm"), "outside");
  QFile::link(dir.file("secret.icm"), dir.file("root/out.icm"));
  QFile::link(dir.file("root/rec/m.icm"), dir.file("root/in.icm"));
  QFile::link(dir.file("root/rec"), dir.file("root/alias"));
  TServe serve(dir.file("root"));
  auto client = Start(serve.Port());
  TError error;
  bool eof = false;
  client->SetOnStreamError([&](TStreamClient2 *, TTransferError AError, const QString &AMessage) {
    error = {int(AError), AMessage};
  });
  client->SetOnStreamEof([&](TStreamClient2 *) { eof = true; });

  struct Case {
    QString File;
    qint64 Pos;
    int Chunk;
    int Error;  // -1: served to the end
    const char *Message;
  } cases[] = {
      {"../x.icm", 0, 100, teFileNotFound, "refused, the name leaves the served folder"},
      {dir.file("secret.icm"), 0, 100, teFileNotFound, "refused"},
      {"rec/../../secret.icm", 0, 100, teFileNotFound, "refused"},
      {"rec\\..\\..\\secret.icm", 0, 100, teFileNotFound, "refused"},
      {"out.icm", 0, 100, teFileNotFound, "out.icm: refused"},
      {QString("rec/m.icm") + QChar(0) + "x", 0, 100, teFileNotFound, "refused"},
      {"", 0, 100, teFileNotFound, "FILE missing"},
      {"rec/none.icm", 0, 100, teFileNotFound, "rec/none.icm: not found"},
      {"rec", 0, 100, teFileOpenError, "rec: not a file"},
      {"rec/m.icm", -1, 100, tePosInvalid, "POS=-1 is not a position in rec/m.icm (40000 bytes)"},
      {"rec/m.icm", 40001, 100, tePosInvalid, "POS=40001"},
      {"rec/m.icm", 0, 0, teSizeInvalid, "CHUNK=0 is not a block size"},
      {"in.icm", 39990, 100, -1, ""},
      {"alias/./m.icm", 40000, 100, -1, ""},
      {"rec//m.icm", 0, 1 << 30, -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    error = {};
    eof = false;
    client->StartStream(c.File, c.Pos, c.Chunk);
    ASSERT_TRUE(PumpUntil([&] { return eof || error.Number >= 0; }));
    EXPECT_EQ(error.Number, c.Error);
    EXPECT_TRUE(error.Message.contains(c.Message)) << error.Message.toStdString();
  }
  EXPECT_TRUE(client->Connected()) << "errors keep the connection";
}

TEST_F(ServeClientTest, RestartsAtANewPositionAndStops) {
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "m", 2'500'000);
  TServe serve(dir.file("root"), {"--rate", "400000"});
  auto client = Start(serve.Port());
  struct TBlock {
    qint64 Pos, Size;
  };
  std::vector<TBlock> blocks;
  bool eof = false;
  client->SetOnStreamDownload(
      [&](TStreamClient2 *, qint64 APosition, qint64 ASize, const char *AData) {
        blocks.push_back({APosition, ASize});
        EXPECT_TRUE(QByteArrayView(AData, ASize) ==
                    QByteArrayView(rec.Screen).sliced(APosition, ASize));
      });
  client->SetOnStreamEof([&](TStreamClient2 *) { eof = true; });

  client->StartStream("m.screen", 0, 10000);
  ASSERT_TRUE(PumpUntil([&] { return blocks.size() >= 2; }));
  client->StartStream("m.screen", 300000, 20000);
  ASSERT_TRUE(PumpUntil([&] { return !blocks.empty() && blocks.back().Pos >= 340000; }));
  // Blocks from before the restart may still arrive; from its first block on, all follow on.
  size_t first = 0;
  while (first < blocks.size() && blocks[first].Pos != 300000) ++first;
  ASSERT_LT(first, blocks.size());
  for (size_t i = first + 1; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].Pos, blocks[i - 1].Pos + blocks[i - 1].Size);
    EXPECT_EQ(blocks[i - 1].Size, 20000);
  }
  client->StopStream();
  Pump(100ms);
  const size_t stopped = blocks.size();
  Pump(300ms);
  EXPECT_EQ(blocks.size(), stopped) << "nothing after the stop";
  EXPECT_FALSE(eof);

  // A block is never larger than the server's cap, whatever is asked for.
  blocks.clear();
  client->StartStream("m.screen", 0, 64 << 20);
  ASSERT_TRUE(PumpUntil([&] { return !blocks.empty(); }));
  EXPECT_EQ(blocks.front().Size, 1 << 20);
  client->StopStream();

  const QString log = serve.Log();
  EXPECT_TRUE(log.contains("3101 FILE=m.screen POS=0 CHUNK=10000")) << log.toStdString();
  EXPECT_TRUE(log.contains("3101 FILE=m.screen POS=300000 CHUNK=20000"));
  EXPECT_TRUE(log.contains("3103 FILE=m.screen at POS="));
  EXPECT_TRUE(log.contains("connected, WebSocket version 8"));
}

// Ten players, each with the index, screen and voice connections of a streamed recording, all
// at once; then two hundred clients destroyed in the middle of their transfers, some from
// inside their own download event.
TEST_F(ServeClientTest, ManyPlayersAtOnceAndClientsDestroyedMidTransfer) {
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "m", 1'000'000);
  // Every player here comes from the same address.
  TServe serve(dir.file("root"), {"--max-per-address", "0"});
  struct TDownload {
    std::unique_ptr<TStreamClient2> Client;
    QByteArray Data;
    bool Eof = false;
  };
  std::vector<TDownload> downloads(30);
  for (size_t i = 0; i < downloads.size(); ++i) {
    TDownload &d = downloads[i];
    d.Client = Start(serve.Port());
    d.Client->SetOnStreamDownload(
        [&d](TStreamClient2 *, qint64 APosition, qint64 ASize, const char *AData) {
          if (APosition == d.Data.size()) d.Data.append(AData, ASize);
        });
    d.Client->SetOnStreamEof([&d](TStreamClient2 *) { d.Eof = true; });
    d.Client->StartStream(i % 3 == 0 ? "m.icm" : i % 3 == 1 ? "m.screen" : "m.voice", 0, 65536);
  }
  ASSERT_TRUE(PumpUntil([&] {
    for (const TDownload &d : downloads)
      if (!d.Eof) return false;
    return true;
  }));
  for (size_t i = 0; i < downloads.size(); ++i)
    EXPECT_TRUE(downloads[i].Data == (i % 3 == 0   ? rec.Icm
                                      : i % 3 == 1 ? rec.Screen
                                                   : rec.Voice))
        << i;
  downloads.clear();

  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) {
    auto client = Start(serve.Port());
    int blocks = 0;
    const int destroyAt = 1 + int(random() % 4);
    const bool insideEvent = i % 3 == 0;
    client->SetOnStreamDownload([&](TStreamClient2 *, qint64, qint64, const char *) {
      if (++blocks == destroyAt && insideEvent) client.reset();
    });
    client->StartStream("m.screen", 0, 16384);
    ASSERT_TRUE(PumpUntil([&] { return blocks >= destroyAt; })) << i;
    if (client && i % 5 == 1) client->Stop();
    client.reset();
  }
  Pump(100ms);
}

}  // namespace
