// Streamed playback from a recording server that misbehaves on purpose: blocks of the old
// position still sent after a restart, blocks sent twice, size fields larger than the bytes
// that follow, blocks split into several frames, pings between blocks, and a connection that
// drops midway. The player must stay responsive and what it downloaded must be the server's
// bytes at their positions.
#include "app_test_support.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <QDir>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>

using namespace apptest;
using namespace std::chrono_literals;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// One connection of the bad server. Everything runs on the server's one thread, as Beast's
// asynchronous operations: a read is always pending (so commands and the client's pongs are
// taken whenever they come) and writes go out one after another from a queue.
class TBadSession : public std::enable_shared_from_this<TBadSession> {
 public:
  struct TStats {
    std::atomic<int> Restarts{0}, Stale{0}, Connections{0};
    std::atomic<bool> Dropped{false};
  };
  TBadSession(tcp::socket ASocket, const QString &ARoot, TStats &AStats)
      : FWs(std::move(ASocket)), FTimer(FWs.get_executor()), FRoot(ARoot), FStats(AStats) {}

  void Start() {
    ++FStats.Connections;
    auto self = shared_from_this();
    http::async_read(FWs.next_layer(), FBuffer, FRequest, [self](beast::error_code ec, size_t) {
      if (ec) return;
      // Beast's server speaks version 13, which version 8 clients understand.
      self->FRequest.set(http::field::sec_websocket_version, "13");
      self->FWs.async_accept(self->FRequest, [self](beast::error_code ec) {
        if (ec) return;
        self->Read();
        self->Tick();
      });
    });
  }

 private:
  struct TOut {
    enum { kMessage, kPing } Kind;
    bool Binary;
    std::vector<std::string> Frames;
  };

  void Read() {
    auto self = shared_from_this();
    FWs.async_read(FIn, [self](beast::error_code ec, size_t) {
      if (ec) {
        self->FTimer.cancel();
        return;
      }
      self->Command(QString::fromLatin1(beast::buffers_to_string(self->FIn.data())));
      self->FIn.consume(self->FIn.size());
      self->Read();
    });
  }

  void Command(const QString &AText) {
    const QStringList parts = AText.split(QChar(2));
    if (parts.value(0) == "3103") {
      FSending = false;
      return;
    }
    if (parts.value(0) != "3101") return;
    QMap<QString, QString> fields;
    for (const QString &f : parts.value(2).split(QChar(1)))
      fields[f.section('=', 0, 0).toUpper()] = f.section('=', 1);
    qint64 oldPos = -1;
    if (!FName.isEmpty()) {
      oldPos = FPos;
      ++FStats.Restarts;
    }
    FName = fields["FILE"];
    FFile = testsupport::ReadAll(FRoot + "/" + FName);
    FPos = fields["POS"].toLongLong();
    FChunk = std::clamp(fields["CHUNK"].toInt(), 1, 1 << 20);
    FSending = true;
    // A restart: first a few blocks of where the old download stood.
    for (int i = 0; i < 2 && oldPos >= 0 && oldPos + 4096 <= FFile.size(); ++i, oldPos += 4096) {
      Queue(Block(oldPos, 4096, 0), 1);
      ++FStats.Stale;
    }
  }

  // A data message: position, size (claiming AExtra more bytes than follow) and the bytes.
  std::string Block(qint64 APos, int ASize, int AExtra) const {
    const QByteArray m = QByteArray::number(APos) + '\x01' + QByteArray::number(ASize + AExtra) +
                         '\x01' + FFile.mid(APos, ASize);
    return m.toStdString();
  }

  // Sends the next block every 15 ms while sending (about 0.5 MB/s).
  void Tick() {
    auto self = shared_from_this();
    FTimer.expires_after(15ms);
    FTimer.async_wait([self](beast::error_code ec) {
      if (ec) return;
      self->Step();
      self->Tick();
    });
  }

  void Step() {
    if (!FSending || FQueue.size() > 4) return;
    if (FPos >= FFile.size()) {
      FQueue.push_back({TOut::kMessage, false, {std::string("3105\x02x\x02\x02")}});
      FSending = false;
      Write();
      return;
    }
    // The voice connection drops midway through the file.
    if (FName.endsWith(".voice") && FPos > FFile.size() / 2 && !FStats.Dropped) {
      FStats.Dropped = true;
      beast::error_code ec;
      FWs.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      FWs.next_layer().close(ec);
      return;
    }
    ++FBlock;
    // Blocks of at most 8 KiB, so the downloads take seconds.
    const int n = int(std::min<qint64>(std::min(FChunk, 8192), FFile.size() - FPos));
    if (FBlock % 5 == 0) FQueue.push_back({TOut::kPing, false, {}});
    // Every third block claims more bytes than follow; every fourth comes in three frames;
    // every seventh is sent again right after.
    Queue(Block(FPos, n, FBlock % 3 == 0 ? 1000 : 0), FBlock % 4 == 0 ? 3 : 1);
    if (FBlock % 7 == 0) Queue(Block(FPos, n, 0), 1);
    FPos += n;
  }

  void Queue(const std::string &AMessage, size_t AFrames) {
    TOut out{TOut::kMessage, true, {}};
    const size_t step = (AMessage.size() + AFrames - 1) / AFrames;
    for (size_t at = 0; at < AMessage.size(); at += step)
      out.Frames.push_back(AMessage.substr(at, step));
    FQueue.push_back(std::move(out));
    Write();
  }

  void Write() {
    if (FWriting || FQueue.empty()) return;
    FWriting = true;
    auto self = shared_from_this();
    TOut &out = FQueue.front();
    const auto done = [self](beast::error_code ec, size_t = 0) {
      self->FWriting = false;
      if (ec) return;
      if (self->FQueue.front().Kind == TOut::kPing || self->FQueue.front().Frames.empty())
        self->FQueue.pop_front();
      self->Write();
    };
    if (out.Kind == TOut::kPing) {
      FWs.async_ping(websocket::ping_data("are you there"), done);
      return;
    }
    FWs.binary(out.Binary);
    const bool last = out.Frames.size() == 1;
    FFrame = std::move(out.Frames.front());
    out.Frames.erase(out.Frames.begin());
    FWs.async_write_some(last, net::buffer(FFrame), done);
  }

  websocket::stream<tcp::socket> FWs;
  net::steady_timer FTimer;
  beast::flat_buffer FBuffer, FIn;
  http::request<http::string_body> FRequest;
  QString FRoot;
  TStats &FStats;
  std::deque<TOut> FQueue;
  std::string FFrame;
  bool FWriting = false;
  QByteArray FFile;
  QString FName;
  qint64 FPos = 0;
  int FChunk = 65536, FBlock = 0;
  bool FSending = false;
};

// Serves the recordings below a root, badly, on a thread of its own.
class TBadServer {
 public:
  explicit TBadServer(const QString &ARoot)
      : FRoot(ARoot), FAcceptor(FIoc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    FThread = std::thread([this] { FIoc.run(); });
  }
  ~TBadServer() {
    FIoc.stop();
    FThread.join();
  }
  int Port() const { return FAcceptor.local_endpoint().port(); }
  TBadSession::TStats &Stats() { return FStats; }

 private:
  void Accept() {
    FAcceptor.async_accept([this](beast::error_code ec, tcp::socket ASocket) {
      if (ec) return;
      std::make_shared<TBadSession>(std::move(ASocket), FRoot, FStats)->Start();
      Accept();
    });
  }

  QString FRoot;
  TBadSession::TStats FStats;
  net::io_context FIoc;
  tcp::acceptor FAcceptor;
  std::thread FThread;
};

using BadServer = WindowTest;

TEST_F(BadServer, ThePlayerStaysUpAndKeepsOnlyTheServersBytes) {
  FWindow->SetTickCount([] {
    return quint32(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
  });
  QDir().mkpath(FDir.file("root"));
  ASSERT_EQ(RunTool("corvella-mkrec", {"--output", FDir.file("root/meet"), "-p", "2", "-d", "30",
                                       "-s", "320x240", "-f", "5", "-q"})
                .ExitCode,
            0);
  TBadServer server(FDir.file("root"));
  FWindow->SetHost("127.0.0.1");
  FWindow->SetPort(server.Port());
  FWindow->SetStreamName("meet");
  FWindow->SetIsStream(true);
  QEvent start{QEvent::Type(kStartStreamMessage)};
  QCoreApplication::sendEvent(FWindow.get(), &start);
  ASSERT_TRUE(PumpUntil([&] { return FWindow->PlayState() == psPlay; }, 30000));

  // A seek beyond the download restarts screen and voice; the old blocks that still come are
  // not taken.
  TCVReader *reader = FWindow->Reader();
  // The voice connection drops halfway through the file; its download goes on over a new one.
  ASSERT_TRUE(PumpUntil([&] { return server.Stats().Dropped.load(); }, 20000));
  ASSERT_TRUE(PumpUntil([&] { return server.Stats().Connections.load() > 3; }, 10000));
  const int32_t target = 24000;
  ASSERT_FALSE(reader->IsReadPlayTime(target));
  FWindow->SeekTo(target);
  ASSERT_TRUE(PumpUntil(
      [&] {
        return FWindow->PlayState() == psPlay && FWindow->CurrentPlayTime() >= quint32(target);
      },
      20000));
  EXPECT_GT(server.Stats().Restarts.load(), 0);
  EXPECT_GT(server.Stats().Stale.load(), 0);

  // Every byte of the copies is the server's byte at its position. The screen and voice copies
  // start where the last restart asked (where the target's pictures begin, the target's voice
  // position), or at 0.
  TCVReader local;
  ASSERT_TRUE(local.OpenLocal(FDir.file("root/meet.icm")));
  const int index = local.FrameOfPlayTime(quint32(target) + 5);
  quint32 t = 0;
  ASSERT_TRUE(local.FramePlayTime(index, t));
  const qint64 screenFrom = local.ComposePosOfIndex(
      local.GetSSMembers(quint32(target))->MemberList(), index, TFM_PlayMain::kRebuildLimitMs);
  const qint64 voiceFrom = local.VoicePosOfTime(t);
  const QString copies = reader->DownloadPath() + "$meet$";
  struct TFile {
    const char *Served, *Copy;
    qint64 From;
  } const files[] = {
      {".icm", ".$i$", 0}, {".screen", ".$s$", screenFrom}, {".voice", ".$v$", voiceFrom}};
  for (const TFile &f : files) {
    SCOPED_TRACE(f.Served);
    const QByteArray served = testsupport::ReadAll(FDir.file("root/meet") + f.Served);
    const QByteArray copy = testsupport::ReadAll(copies + f.Copy);
    ASSERT_GT(copy.size(), 0);
    EXPECT_TRUE(copy == served.mid(f.From, copy.size()));
  }
  FWindow->close();
}

}  // namespace
