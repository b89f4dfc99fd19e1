// corvella-serve (the real program, default options) under many viewers: N = 100, 300 and 1000
// players streaming one recording at once, three connections each (index, screen, voice), all
// from this process: asynchronous clients on one thread, each viewer from an address of its own
// in 127.0.0.0/8, discarding what they receive and reading no faster than play speed with a
// player's lead of one second. Viewers join over the first two seconds; each one's play starts
// with the first bytes of its file. For each N it prints the server's processor use while every
// viewer plays, its peak resident memory, how far the slowest viewer fell behind play speed and
// the longest wait for the first bytes; then how many requests one connection gets answered in
// a second (a reply held back for a fuller packet caps that near 22); and the processor use of
// 900 connections (300 viewers) waiting at the end of a recording that is still being written
// (--follow), which should cost next to nothing while it does not grow.
//   CORVELLA_BENCH_LOAD_SECONDS  play time of the recording (default 20)
//   CORVELLA_BENCH_LOAD_KBPS     screen bytes per second of play, in kB (default 600)
//   CORVELLA_BENCH_LOAD_VIEWERS  the viewer counts, comma-separated (default 100,300,1000)
//   CORVELLA_BENCH_LOAD_LOG      keep the server's log of each run in this file + "-N"
//   CORVELLA_BENCH_LOAD_ARGS     further options for the server, space-separated
#include "serve_process.h"

#include "stream/stream_protocol.h"

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kChunk = 65536;
constexpr double kLeadSeconds = 1.0;
constexpr auto kRamp = 2s;

int EnvInt(const char *AName, int ADefault) {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue(AName, &ok);
  return ok && v > 0 ? v : ADefault;
}

const int gSeconds = EnvInt("CORVELLA_BENCH_LOAD_SECONDS", 20);

// The three files of the recording and the bytes each holds per second of play.
struct TTrack {
  const char *Extension;
  double BytesPerSecond;
};
const std::array<TTrack, 3> kTracks{{{".icm", 2000},
                                     {".screen", EnvInt("CORVELLA_BENCH_LOAD_KBPS", 600) * 1000.0},
                                     {".voice", 32000}}};

struct TServed {
  QTemporaryDir Dir{QDir::tempPath() + "/corvella-bench-load-XXXXXX"};
  TServed() {
    uint32_t x = 12345;
    for (const TTrack &t : kTracks) {
      QFile f(Dir.filePath(QString("m") + t.Extension));
      f.open(QIODevice::WriteOnly);
      QByteArray bytes(qsizetype(t.BytesPerSecond * gSeconds), Qt::Uninitialized);
      for (auto &c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
      }
      f.write(bytes);
    }
    QFile tiny(Dir.filePath("tiny.icm"));
    tiny.open(QIODevice::WriteOnly);
    tiny.write(QByteArray(1000, 'x'));
  }
};
TServed &Served() {
  static TServed served;
  return served;
}

// One connection of a viewer: asks for its file from the start and reads it no faster than
// play speed allows.
class TConnection : public std::enable_shared_from_this<TConnection> {
 public:
  // AFromPos: where in its file the connection asks to start.
  TConnection(net::io_context &AIoc, const net::ip::address &AFrom, int APort, const TTrack &ATrack,
              qint64 AFromPos = 0)
      : FWs(AIoc), FTimer(AIoc), FFrom(AFrom), FPort(APort), FTrack(ATrack), FFromPos(AFromPos) {}

  void Start() {
    beast::error_code ec;
    tcp::socket &socket = FWs.next_layer();
    socket.open(tcp::v4(), ec);
    if (!ec) socket.bind(tcp::endpoint(FFrom, 0), ec);
    if (ec) return Failed();
    socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), uint16_t(FPort)),
                         [self = shared_from_this()](const beast::error_code &AError) {
                           if (AError) return self->Failed();
                           self->Handshake();
                         });
  }

  bool Done() const { return FDone; }
  const char *Extension() const { return FTrack.Extension; }
  bool Failed_() const { return FFailed; }
  // How far the received bytes are behind play time, in seconds (0 when ahead, finished or not
  // started).
  double Lag(Clock::time_point ANow) const {
    if (FDone || FFailed || FReceived == 0) return 0;
    const double played = std::chrono::duration<double>(ANow - FPlay).count();
    return std::max(0.0, played - double(FReceived) / FTrack.BytesPerSecond);
  }
  // From the connection's start to its first bytes (so far), in seconds.
  double FirstBytes(Clock::time_point ANow) const {
    return std::chrono::duration<double>((FReceived > 0 ? FPlay : ANow) - FStart).count();
  }
  void Close() {
    beast::error_code ignored;
    FTimer.cancel();
    FWs.next_layer().close(ignored);
  }

 private:
  void Handshake() {
    // As the player does: version 8 of the handshake.
    FWs.set_option(websocket::stream_base::decorator([](websocket::request_type &ARequest) {
      ARequest.set(beast::http::field::sec_websocket_version, "8");
    }));
    FWs.async_handshake(
        "127.0.0.1", "/", [self = shared_from_this()](const beast::error_code &AError) {
          if (AError) return self->Failed();
          self->FCommand =
              BuildCommand(DT_START_STREAM, "bench",
                           StartStreamParams(QString("m") + self->FTrack.Extension,
                                             self->FFromPos, kChunk))
                  .toStdString();
          self->FWs.text(true);
          self->FWs.async_write(net::buffer(self->FCommand),
                                [self](const beast::error_code &AWriteError, std::size_t) {
                                  if (AWriteError) return self->Failed();
                                  self->Read();
                                });
        });
  }

  void Read() {
    if (FDone) return;
    // A player a second ahead of play has what it needs; it takes more as play goes on.
    const double ahead = FReceived == 0
                             ? 0.0
                             : double(FReceived) / FTrack.BytesPerSecond -
                                   std::chrono::duration<double>(Clock::now() - FPlay).count();
    if (ahead > kLeadSeconds) {
      FTimer.expires_after(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(ahead - kLeadSeconds)));
      FTimer.async_wait([self = shared_from_this()](const beast::error_code &AError) {
        if (!AError) self->Read();
      });
      return;
    }
    FWs.async_read_some(net::buffer(FPiece),
                        [self = shared_from_this()](const beast::error_code &AError,
                                                    std::size_t AN) { self->OnPiece(AError, AN); });
  }

  void OnPiece(const beast::error_code &AError, std::size_t ABytes) {
    if (AError) return Failed();
    if (FWs.got_text()) {
      if (FWs.is_message_done()) FDone = true;  // the end notice
    } else {
      if (FReceived == 0) FPlay = Clock::now();
      FReceived += qint64(ABytes);  // the few header bytes of each block count as data
    }
    Read();
  }

  void Failed() {
    if (!FDone) FFailed = true;
    FDone = true;
  }

  websocket::stream<tcp::socket> FWs;
  net::steady_timer FTimer;
  net::ip::address FFrom;
  int FPort;
  const TTrack &FTrack;
  qint64 FFromPos = 0;
  std::string FCommand;
  std::array<char, 32768> FPiece;
  Clock::time_point FStart = Clock::now();
  Clock::time_point FPlay;  // the first bytes arrived, and play began
  qint64 FReceived = 0;
  bool FDone = false;
  bool FFailed = false;
};

struct TLoadFigures {
  double ServerCores = 0, ClientCores = 0, PeakMiB = 0, SlowestLag = 0, SlowestStart = 0;
  std::map<std::string, double> TrackLag;  // the slowest of each file
  int Failed = 0;
};
std::map<int, TLoadFigures> gFigures;

double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Viewers(benchmark::State &AState) {
  const int viewers = int(AState.range(0));
  for (auto _ : AState) {
    TServeProcess serve(Served().Dir.path(), qEnvironmentVariable("CORVELLA_BENCH_LOAD_ARGS")
                                                 .split(' ', Qt::SkipEmptyParts));
    if (serve.Port() == 0) return AState.SkipWithError("corvella-serve did not start");
    net::io_context ioc;
    std::vector<std::shared_ptr<TConnection>> connections;
    const auto start = Clock::now();
    net::steady_timer joins(ioc);
    // Viewers join one by one over the ramp, each from 127.1.x.y.
    std::function<void(int)> join = [&](int AViewer) {
      if (AViewer >= viewers) return;
      const net::ip::address_v4 from(net::ip::address_v4::bytes_type{127, 1, uint8_t(AViewer / 250),
                                                                     uint8_t(1 + AViewer % 250)});
      for (const TTrack &t : kTracks) {
        connections.push_back(std::make_shared<TConnection>(ioc, from, serve.Port(), t));
        connections.back()->Start();
      }
      joins.expires_at(start + kRamp * (AViewer + 1) / viewers);
      joins.async_wait([&, AViewer](const beast::error_code &AError) {
        if (!AError) join(AViewer + 1);
      });
    };
    join(0);

    // Every 50 ms: the slowest viewer, the measuring window and the end.
    TLoadFigures figures;
    double serverCpu0 = -1, clientCpu0 = 0;
    Clock::time_point window0;
    bool measured = false;
    net::steady_timer sweep(ioc);
    std::function<void()> check = [&] {
      const auto now = Clock::now();
      bool all = int(connections.size()) == viewers * 3;
      for (const auto &c : connections) {
        const double lag = c->Lag(now);
        figures.SlowestLag = std::max(figures.SlowestLag, lag);
        double &trackLag = figures.TrackLag[c->Extension()];
        trackLag = std::max(trackLag, lag);
        figures.SlowestStart = std::max(figures.SlowestStart, c->FirstBytes(now));
        all = all && c->Done();
      }
      // While every viewer plays: from the end of the ramp to the end of the first one's play.
      if (serverCpu0 < 0 && now >= start + kRamp) {
        serverCpu0 = serve.CpuSeconds();
        clientCpu0 = OwnCpuSeconds();
        window0 = now;
      }
      if (!measured && now >= start + std::chrono::seconds(gSeconds)) {
        const double wall = std::chrono::duration<double>(now - window0).count();
        figures.ServerCores = (serve.CpuSeconds() - serverCpu0) / wall;
        figures.ClientCores = (OwnCpuSeconds() - clientCpu0) / wall;
        measured = true;
      }
      if (all || now > start + std::chrono::seconds(2 * gSeconds + 30)) {
        for (const auto &c : connections) c->Close();
        joins.cancel();
        return;
      }
      sweep.expires_after(50ms);
      sweep.async_wait([&](const beast::error_code &AError) {
        if (!AError) check();
      });
    };
    check();
    ioc.run();

    for (const auto &c : connections) figures.Failed += c->Failed_() || !c->Done();
    figures.PeakMiB = double(serve.Resident().second) / (1024 * 1024);
    if (qEnvironmentVariableIsSet("CORVELLA_BENCH_LOAD_LOG")) {
      QFile log(qEnvironmentVariable("CORVELLA_BENCH_LOAD_LOG") + QString("-%1").arg(viewers));
      log.open(QIODevice::WriteOnly);
      log.write(serve.Log());
    }
    gFigures[viewers] = figures;
    AState.counters["server_cores"] = figures.ServerCores;
    AState.counters["server_peak_MiB"] = figures.PeakMiB;
    AState.counters["slowest_lag_s"] = figures.SlowestLag;
    AState.counters["slowest_start_s"] = figures.SlowestStart;
    AState.counters["failed"] = figures.Failed;
  }
}

double gWaitingCores = -1;
constexpr int kWaitingViewers = 300;

// Viewers at the live edge of a recording being written: every connection asks for its file
// from its end, the server follows it (--follow) and waits for it to grow; it does not grow
// while the server's processor use is measured.
void BM_WaitingAtTheLiveEdge(benchmark::State &AState) {
  for (auto _ : AState) {
    TServeProcess serve(Served().Dir.path(), {"--follow", "--follow-idle", "600000"});
    if (serve.Port() == 0) return AState.SkipWithError("corvella-serve did not start");
    net::io_context ioc;
    std::vector<std::shared_ptr<TConnection>> connections;
    for (int v = 0; v < kWaitingViewers; ++v) {
      const net::ip::address_v4 from(
          net::ip::address_v4::bytes_type{127, 2, uint8_t(v / 250), uint8_t(1 + v % 250)});
      for (const TTrack &t : kTracks) {
        const qint64 size = QFileInfo(Served().Dir.filePath(QString("m") + t.Extension)).size();
        connections.push_back(std::make_shared<TConnection>(ioc, from, serve.Port(), t, size));
        connections.back()->Start();
      }
    }
    // Settle: every connection open and waiting; then measure.
    ioc.run_for(std::chrono::seconds(3));
    const double cpu0 = serve.CpuSeconds();
    const auto t0 = Clock::now();
    ioc.run_for(std::chrono::seconds(10));
    gWaitingCores =
        (serve.CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
    int failed = 0;
    for (const auto &c : connections) failed += c->Failed_();
    for (const auto &c : connections) c->Close();
    ioc.run_for(100ms);
    AState.counters["server_cores"] = gWaitingCores;
    AState.counters["failed"] = failed;
  }
}

double gRequestsPerSecond = 0;

// Request after request on one connection, each answered with a block and the end notice.
void BM_RequestsOnOneConnection(benchmark::State &AState) {
  TServeProcess serve(Served().Dir.path());
  if (serve.Port() == 0) return AState.SkipWithError("corvella-serve did not start");
  net::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), uint16_t(serve.Port())});
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  const std::string command =
      BuildCommand(DT_START_STREAM, "bench", StartStreamParams("tiny.icm", 0, kChunk))
          .toStdString();
  constexpr int kRequests = 200;
  for (auto _ : AState) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      ws.write(net::buffer(command));
      for (bool end = false; !end;) {
        beast::flat_buffer message;
        ws.read(message);
        end = ws.got_text();
      }
    }
    gRequestsPerSecond = std::max(
        gRequestsPerSecond, kRequests / std::chrono::duration<double>(Clock::now() - t0).count());
  }
  ws.close(websocket::close_code::normal);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Three descriptors a viewer here, and as many again in the server.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  Served();
  const QStringList counts =
      qEnvironmentVariable("CORVELLA_BENCH_LOAD_VIEWERS", "100,300,1000").split(',');
  for (const QString &n : counts)
    benchmark::RegisterBenchmark("BM_Viewers", BM_Viewers)
        ->Arg(n.toInt())
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1);
  benchmark::RegisterBenchmark("BM_WaitingAtTheLiveEdge", BM_WaitingAtTheLiveEdge)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_RequestsOnOneConnection", BM_RequestsOnOneConnection)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%d s of play, screen %.0f kB/s, three connections a viewer, one client thread\n",
              gSeconds, kTracks[1].BytesPerSecond / 1000);
  for (const auto &[viewers, f] : gFigures) {
    std::printf("%4d viewers: corvella-serve uses %.2f cores (target <= 1.0)\n", viewers,
                f.ServerCores);
    std::printf("%4d viewers: corvella-serve peak resident memory %.1f MiB (target <= 128)\n",
                viewers, f.PeakMiB);
    std::printf("%4d viewers: slowest viewer %.2f s behind play speed (target <= 1.0)", viewers,
                f.SlowestLag);
    for (const auto &[extension, lag] : f.TrackLag)
      std::printf(", %s %.2f s", extension.c_str(), lag);
    std::printf("\n%4d viewers: longest wait for the first bytes %.2f s (target <= 1.0)\n", viewers,
                f.SlowestStart);
    std::printf(
        "%4d viewers: connections failed or unfinished %d (target <= 0); the clients "
        "used %.2f cores\n",
        viewers, f.Failed, f.ClientCores);
  }
  if (gWaitingCores >= 0)
    std::printf("%d connections waiting at the live edge (--follow): corvella-serve uses %.3f "
                "cores (target <= 0.02)\n",
                kWaitingViewers * 3, gWaitingCores);
  if (gRequestsPerSecond > 0)
    std::printf("requests answered on one connection: %.0f per second (target >= 200)\n",
                gRequestsPerSecond);
  return 0;
}
