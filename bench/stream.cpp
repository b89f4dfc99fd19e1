// Streaming a 200 MB screen file over loopback: corvella-serve (the real program) to a
// TStreamClient2, as the player and corvella-fetch download, against a bare Beast WebSocket
// server and client moving the same bytes in the same 64 KiB blocks with the same headers, in
// the same run; then corvella-serve's resident memory while ten clients download at once.
// CORVELLA_BENCH_STREAM_MB sets another file size.
#include "serve_process.h"

#include "stream/stream_client.h"
#include "stream/stream_protocol.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kChunk = 65536;

qint64 FileBytes() {
  bool ok = false;
  const int mb = qEnvironmentVariableIntValue("CORVELLA_BENCH_STREAM_MB", &ok);
  return qint64(ok && mb > 0 ? mb : 200) * 1000 * 1000;
}

// The served folder with m.screen, written once per run.
struct TServed {
  QTemporaryDir Dir{QDir::tempPath() + "/corvella-bench-stream-XXXXXX"};
  qint64 Size = FileBytes();
  QString File() const { return Dir.path() + "/m.screen"; }
  TServed() {
    QFile f(File());
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    uint32_t x = 12345;
    for (qint64 done = 0; done < Size; done += block.size()) {
      for (auto &c : block) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
      }
      f.write(block.constData(), std::min<qint64>(block.size(), Size - done));
    }
  }
};
TServed &Served() {
  static TServed served;
  return served;
}

TServeProcess &Serve() {
  // CORVELLA_BENCH_SERVE_ARGS adds server options, e.g. "--send-buffer 0" to compare with the
  // kernel's own send buffers.
  static TServeProcess serve(Served().Dir.path(),
                             qEnvironmentVariable("CORVELLA_BENCH_SERVE_ARGS")
                                 .split(' ', Qt::SkipEmptyParts));
  return serve;
}

double gServeMBps = 0, gBeastMBps = 0, gServerPeakMB = 0;

// Downloads the file with ACount clients at once; false when any of them failed.
bool Download(int ACount, const std::function<void()> &AWhile = {}) {
  struct TOne {
    std::unique_ptr<TStreamClient2> Client;
    qint64 Next = 0;
    bool Eof = false;
  };
  std::vector<TOne> all(static_cast<size_t>(ACount));
  std::vector<char> sink(kChunk);
  int ended = 0;
  bool ok = true;
  QEventLoop loop;
  for (TOne &one : all) {
    one.Client = std::make_unique<TStreamClient2>();
    if (!one.Client->Start("127.0.0.1", Serve().Port())) return false;
    one.Client->SetOnStreamDownload(
        [&](TStreamClient2 *, qint64 APosition, qint64 ASize, const char *AData) {
          // As a player does: the block is copied out of the message.
          ok = ok && APosition == one.Next && ASize <= kChunk;
          std::memcpy(sink.data(), AData, size_t(std::min<qint64>(ASize, kChunk)));
          one.Next += ASize;
        });
    one.Client->SetOnStreamEof([&](TStreamClient2 *) {
      if (++ended == ACount) loop.quit();
    });
    one.Client->SetOnStreamError([&](TStreamClient2 *, TTransferError, const QString &) {
      ok = false;
      loop.quit();
    });
    one.Client->SetOnStateChange([&](TStreamClient2 *AClient) {
      if (AClient->State() != scFailed) return;
      ok = false;
      loop.quit();
    });
  }
  for (TOne &one : all) one.Client->StartStream("m.screen", 0, kChunk);
  QTimer poll;
  if (AWhile) {
    QObject::connect(&poll, &QTimer::timeout, AWhile);
    poll.start(20);
  }
  loop.exec();
  for (const TOne &one : all) ok = ok && one.Next == Served().Size;
  return ok;
}

void BM_ServeToStreamClient(benchmark::State &AState) {
  if (Serve().Port() == 0) return AState.SkipWithError("corvella-serve did not start");
  for (auto _ : AState) {
    const auto t0 = Clock::now();
    if (!Download(1)) return AState.SkipWithError("the download failed");
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    gServeMBps = std::max(gServeMBps, double(Served().Size) / 1e6 / s);
  }
  AState.SetBytesProcessed(AState.iterations() * Served().Size);
}

// The same transfer with nothing but Beast: a server thread sending the file's blocks with the
// protocol's header, and a client reading them.
void BM_BareBeast(benchmark::State &AState) {
  for (auto _ : AState) {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    std::thread server([&] {
      tcp::socket socket(ioc);
      acceptor.accept(socket);
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      beast::flat_buffer command;
      ws.read(command);
      const int fd = ::open(QFile::encodeName(Served().File()).constData(), O_RDONLY);
      std::vector<char> data(kChunk);
      ws.binary(true);
      for (qint64 pos = 0;;) {
        const ssize_t n = ::pread(fd, data.data(), data.size(), pos);
        if (n <= 0) break;
        const std::string header = BuildDataHeader(pos, n).toStdString();
        ws.write(std::array<net::const_buffer, 2>{net::buffer(header),
                                                  net::buffer(data.data(), size_t(n))});
        pos += n;
      }
      ::close(fd);
      ws.text(true);
      ws.write(net::buffer(std::string("eof")));
      beast::error_code ec;
      ws.read(command, ec);  // until the client closes
    });
    const auto t0 = Clock::now();
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(acceptor.local_endpoint());
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
    ws.write(net::buffer(std::string("go")));
    beast::flat_buffer message;
    std::vector<char> sink(kChunk);
    qint64 received = 0;
    for (;;) {
      ws.read(message);
      if (ws.got_text()) break;
      const auto bytes = message.cdata();
      const auto header = ParseDataHeader(
          QByteArrayView(static_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
      if (header) {
        std::memcpy(sink.data(), static_cast<const char *>(bytes.data()) + header->DataOffset,
                    size_t(header->Size));
        received += header->Size;
      }
      message.consume(message.size());
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ws.close(websocket::close_code::normal);
    server.join();
    if (received != Served().Size) return AState.SkipWithError("bytes missing");
    gBeastMBps = std::max(gBeastMBps, double(received) / 1e6 / s);
  }
  AState.SetBytesProcessed(AState.iterations() * Served().Size);
}

void BM_ServeTenClients(benchmark::State &AState) {
  if (Serve().Port() == 0) return AState.SkipWithError("corvella-serve did not start");
  for (auto _ : AState) {
    qint64 peak = 0;
    if (!Download(10, [&] { peak = std::max(peak, Serve().Resident().first); }))
      return AState.SkipWithError("a download failed");
    peak = std::max(peak, Serve().Resident().second);
    gServerPeakMB = std::max(gServerPeakMB, double(peak) / (1024 * 1024));
  }
  AState.counters["server_peak_MiB"] = gServerPeakMB;
}

BENCHMARK(BM_ServeToStreamClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BareBeast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ServeTenClients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Served();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf(
      "\ncorvella-serve to TStreamClient2: %.0f MB/s; bare Beast: %.0f MB/s (best of the runs)\n",
      gServeMBps, gBeastMBps);
  if (gBeastMBps > 0)
    std::printf("ratio serve / bare Beast: %.2f (target >= 0.8)\n", gServeMBps / gBeastMBps);
  std::printf("corvella-serve resident memory, ten clients at once: %.1f MiB (target <= 64)\n",
              gServerPeakMB);
  return 0;
}
