#include "recording_server.h"

#include "growth_watch.h"
#include "log_pipe.h"
#include "prefixed_stream.h"
#include "proxy_header.h"
#include "serve_metrics.h"
#include "served_root.h"

#include "stream/raw_text_read.h"
#include "stream/stream_protocol.h"

#include "common/code_page.h"
#include "common/version.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <QDateTime>
#include <QFile>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Where the kernel cannot say that a followed recording grew (a network file system), it is
// looked at this often.
constexpr auto kFollowPoll = 250ms;
constexpr auto kShutdownGrace = 2s;
// The longest command a player sends is a file name (at most PATH_MAX bytes) and two numbers.
constexpr std::size_t kCommandMax = 8 * 1024;
// Blocks go out in frames of this size (16 KiB is also one TLS record).
constexpr qint64 kPiece = 16 * 1024;
// How much of a text a peer sent comes back in a reply (its domain, a name, a number).
constexpr int kEchoMax = 200;
// Descriptors one connection holds (its socket and the file it sends), and those the server
// needs besides (standard streams, event loop, folder and files opened while answering).
constexpr rlim_t kFilesPerConnection = 2;
constexpr rlim_t kFilesSpare = 64;
// A certificate that expires within this many seconds is warned about.
constexpr int64_t kCertificateWarning = 14 * 86400;

std::chrono::milliseconds Ms(int AValue) { return std::chrono::milliseconds(AValue); }

QString ErrorText(const beast::error_code &AError) {
  return QString::fromStdString(AError.message());
}

// A share of the log: a burst of lines, then a few a second; what does not fit is counted, so
// that a peer's traffic cannot turn into many times its size in log.
class TLogBudget {
 public:
  TLogBudget(double ABurst, double APerSecond)
      : FBurst(ABurst), FPerSecond(APerSecond), FTokens(ABurst) {}
  bool Take() {
    const auto now = Clock::now();
    FTokens =
        std::min(FBurst, FTokens + FPerSecond * std::chrono::duration<double>(now - FLast).count());
    FLast = now;
    if (FTokens < 1) {
      ++FLeftOut;
      return false;
    }
    FTokens -= 1;
    return true;
  }
  // How many lines were left out since the last call.
  uint64_t TakeLeftOut() { return std::exchange(FLeftOut, 0); }

 private:
  double FBurst, FPerSecond, FTokens;
  Clock::time_point FLast = Clock::now();
  uint64_t FLeftOut = 0;
};

// A JSON string of AText (control characters escaped; log texts are printable already).
QString JsonString(const QString &AText) {
  QString out = "\"";
  for (const QChar c : AText) {
    if (c == '"' || c == '\\')
      out += '\\', out += c;
    else if (c.unicode() < 0x20)
      out += QString("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
    else
      out += c;
  }
  return out + "\"";
}

QString LeftOutText(uint64_t ACount) {
  return ACount == 0 ? QString() : QString(" (%1 log lines left out before)").arg(ACount);
}

// The key a connection counts under for the per-address limit: an IPv4 address, or the /64
// network of an IPv6 address (one host there commonly holds a whole /64).
std::string AddressKey(const net::ip::address &AAddress) {
  if (AAddress.is_v4()) {
    const auto b = AAddress.to_v4().to_bytes();
    return "4" + std::string(b.begin(), b.end());
  }
  const auto b = AAddress.to_v6().to_bytes();
  return "6" + std::string(b.begin(), b.begin() + 8);
}

// IPv4 peers of a socket bound to "::" arrive as IPv4-mapped IPv6 addresses.
net::ip::address Unmapped(const net::ip::address &AAddress) {
  if (AAddress.is_v6() && AAddress.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, AAddress.to_v6());
  return AAddress;
}

QString OpenSslError() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  char text[256] = {};
  if (e != 0) ERR_error_string_n(e, text, sizeof text);
  return e != 0 ? QString::fromLatin1(text) : QString("unknown error");
}

}  // namespace

class TSession;

// A serving thread with its event loop and the connections it serves. Its fields are used on
// its own thread only, once it runs.
struct TWorker {
  net::io_context Ioc{1};
  // When the thread last ran a handler the watchdog sent it (a steady clock count).
  std::atomic<Clock::rep> Beat{0};
  net::executor_work_guard<net::io_context::executor_type> Busy = net::make_work_guard(Ioc);
  std::list<std::weak_ptr<TSession>> Sessions;
  net::steady_timer SweepTimer{Ioc};
  std::optional<TGrowthWatch> Growth;  // with --follow
  std::thread Thread;
};

struct TRecordingServer::TImpl {
  TServeOptions Options;
  TLogEvent OnLog;
  std::optional<TServedRoot> Root;
  std::shared_ptr<ssl::context> Tls;  // none: plain WebSocket; used on the accepting thread only
  TServeMetrics Metrics;

  // Connections counted per address and in all, for the limits; taken on the accepting thread
  // and given back on the serving threads, so guarded. Sessions give theirs back when they go,
  // which can be while a worker is destroyed, so these are declared before the workers.
  std::mutex CountLock;
  std::unordered_map<std::string, int> PerAddress;  // guarded by CountLock
  int Connections = 0;                              // guarded by CountLock
  std::atomic<int> Live{0};  // sessions that exist, whoever counted them

  // The accepting thread's loop: the listening socket, signals and the server's own timers.
  net::io_context Ioc{1};
  tcp::acceptor Acceptor{Ioc};
  std::optional<net::signal_set> Signals;
  std::optional<net::signal_set> Reload;
  net::steady_timer ShutdownTimer{Ioc};
  net::steady_timer AcceptTimer{Ioc};
  std::atomic<bool> ShuttingDown{false};
  Clock::time_point ShutdownDeadline;
  std::mutex RefusalLock;
  TLogBudget RefusalLog{20, 2};  // guarded by RefusalLock
  uint64_t AcceptFailures = 0;
  Clock::duration AcceptDelay{};
  std::vector<std::unique_ptr<TWorker>> Workers;
  std::size_t NextWorker = 0;
  std::optional<net::signal_set> DrainSignal;
  net::steady_timer DrainTimer{Ioc};
  Clock::time_point DrainDeadline;
  net::steady_timer WatchdogTimer{Ioc};
  Clock::duration WatchdogInterval{};
  bool SocketActivated = false;
  std::optional<TMetricsListener> MetricsListener;

  void Log(const QString &APeer, const QString &AText) {
    if (!OnLog) return;
    const QString stamp = LogStamp();
    if (Options.JsonLog) {
      OnLog(QString("{\"time\":%1,%2\"message\":%3}")
                .arg(JsonString(stamp),
                     APeer.isEmpty() ? QString() : "\"client\":" + JsonString(APeer) + ",",
                     JsonString(AText)));
      return;
    }
    OnLog(APeer.isEmpty() ? stamp + " " + AText : stamp + " " + APeer + " " + AText);
  }
  // The access log's line for a connection that has ended.
  void Access(const QString &APeer, Clock::duration ALasted, int ARequests, int64_t ABytes,
              const QString &AEnd) {
    if (!OnLog) return;
    const double seconds = std::chrono::duration<double>(ALasted).count();
    if (Options.JsonLog) {
      const QString stamp = LogStamp();
      OnLog(QString("{\"time\":%1,\"client\":%2,\"event\":\"access\",\"duration_s\":%3,"
                    "\"requests\":%4,\"bytes\":%5,\"end\":%6}")
                .arg(JsonString(stamp), JsonString(APeer))
                .arg(seconds, 0, 'f', 3)
                .arg(ARequests)
                .arg(ABytes)
                .arg(JsonString(AEnd)));
      return;
    }
    Log(APeer, QString("access: %1 s, %2 requests, %3 bytes sent, %4")
                   .arg(seconds, 0, 'f', 3)
                   .arg(ARequests)
                   .arg(ABytes)
                   .arg(AEnd));
  }
  bool LoadTls(QString &AError);
  void CheckCertificateExpiry();
  bool RaiseFileLimit();
  void Accept();
  void AcceptAll();
  void AcceptFailed(const beast::error_code &AError);
  void Admit(tcp::socket ASocket, TWorker &AWorker);
  // Counts a connection from AKey if the limits allow one more; AWhy says which does not.
  // APerAddress false: the address is a load balancer's, which the limit per address does not
  // bound (the client's is known from its PROXY header, MoveSlot).
  bool TakeSlot(const std::string &AKey, QString &AWhy, TRefusal &AReason, bool APerAddress);
  // Counts a connection under AToKey instead of AFromKey, if that address has room.
  bool MoveSlot(const std::string &AFromKey, const std::string &AToKey, QString &AWhy);
  void GiveSlot(const std::string &AKey);
  void Refuse(tcp::socket &ASocket, const QString &APeer, const QString &AWhy);
  void Sweep(TWorker &AWorker);
  Clock::duration SweepInterval() const;
  void StartWorkers();
  void StopWorkers();
  bool OpenListener(QString &AError);
  void StartDrain();
  void WatchDrain();
  void Watchdog();
  void StopAll();
  void Drain();
  void WaitForReload();
  TOpenResult Open(const QString &AName) const { return Root->Open(AName); }
  qint64 RecordingSize(const QString &AName) const;
  std::vector<std::string> RecordingPaths(const QString &AName) const;
};

// The files of the recording a name belongs to (its .icm, .screen and .voice files), or the
// file alone for other names.
QStringList RecordingNames(const QString &AName) {
  static const QStringList kExtensions = {".icm", ".screen", ".voice"};
  QStringList names{AName};
  const qsizetype dot = AName.lastIndexOf('.');
  const qsizetype slash = AName.lastIndexOf('/');
  if (dot > slash && kExtensions.contains(AName.mid(dot).toLower())) {
    names.clear();
    for (const QString &e : kExtensions) names << AName.left(dot) + e;
  }
  return names;
}

// Their paths, for watching them (names are clean: beneath the root).
std::vector<std::string> TRecordingServer::TImpl::RecordingPaths(const QString &AName) const {
  std::vector<std::string> paths;
  for (const QString &n : RecordingNames(AName))
    paths.push_back(QFile::encodeName(Root->Path() + "/" + n).toStdString());
  return paths;
}

// The size of the whole recording a name belongs to, which grows while any of its files grows.
qint64 TRecordingServer::TImpl::RecordingSize(const QString &AName) const {
  qint64 total = 0;
  for (const QString &n : RecordingNames(AName)) {
    const TOpenResult r = Open(n);
    if (r.Fd) total += r.Size;
  }
  return total;
}

// What the server keeps of every connection, whatever it is carried over.
class TSession : public std::enable_shared_from_this<TSession> {
 public:
  // The connection's slot has been taken (TakeSlot) under AAddress; the session gives it back.
  TSession(TRecordingServer::TImpl &AServer, QString APeer, std::string AAddress)
      : FServer(AServer), FPeer(std::move(APeer)), FAddress(std::move(AAddress)) {
    ++FServer.Live;
    FServer.Metrics.Enter(FState);
  }
  // Writes the connection's access line: a connection that never sent a byte (a TCP health
  // check, a port scan) is only counted.
  virtual ~TSession() {
    FServer.Metrics.Leave(FState);
    if (FSilent)
      FServer.Metrics.HealthCheck();
    else
      FServer.Access(FPeer, Clock::now() - FArrived, FRequests, FSent,
                     FEnd.isEmpty() ? QString("closed") : FEnd);
    FServer.GiveSlot(FAddress);
    --FServer.Live;
  }
  TSession(const TSession &) = delete;
  TSession &operator=(const TSession &) = delete;

  virtual void Start() = 0;
  // Ends the connection for a server that shuts down.
  virtual void Shutdown() = 0;
  // The serving thread's watch on growing files, for a server that follows them.
  void SetGrowthWatch(TGrowthWatch *AWatch) { FGrowth = AWatch; }
  // Closes the connection when it has overrun one of its time limits.
  virtual void Sweep(Clock::time_point ANow) = 0;

 protected:
  void SetState(TConnectionState AState) {
    if (AState == FState) return;
    FServer.Metrics.Leave(FState);
    FServer.Metrics.Enter(AState);
    FState = AState;
  }
  // How the connection ended, for its access line; the first reason given stands.
  void EndAs(const QString &AHow) {
    if (FEnd.isEmpty()) FEnd = AHow;
  }
  void Refused(TRefusal AWhy, const QString &AHow) {
    FServer.Metrics.Refused(AWhy);
    EndAs(AHow);
  }

  TRecordingServer::TImpl &FServer;
  TGrowthWatch *FGrowth = nullptr;
  QString FPeer;
  std::string FAddress;
  const Clock::time_point FArrived = Clock::now();
  TConnectionState FState = TConnectionState::Handshake;
  int FRequests = 0;
  int64_t FSent = 0;
  bool FFirstBytes = false;  // the first bytes of a file have gone out
  bool FSilent = false;      // closed by its peer before it sent a byte
  QString FEnd;
};

// One connection over NextLayer: a TCP socket, or a TLS stream over one.
template <class NextLayer>
class TSessionOf final : public TSession {
  static constexpr bool kTls = !std::is_same_v<NextLayer, tcp::socket>;

 public:
  template <class... Args>
  TSessionOf(TRecordingServer::TImpl &AServer, QString APeer, std::string AAddress,
             std::shared_ptr<ssl::context> ATls, Args &&...AArgs)
      : TSession(AServer, std::move(APeer), std::move(AAddress)),
        FTls(std::move(ATls)),
        FWs(std::forward<Args>(AArgs)...),
        FTimer(FWs.get_executor()) {}

  void Start() override {
    FStarted = Clock::now();
    if (FServer.Options.ProxyProtocol) return ReadProxyHeader();
    StartOwn();
  }

  // The connection's own beginning: a TLS handshake or a WebSocket request.
  void StartOwn() {
    if constexpr (kTls) {
      beast::async_detect_ssl(Socket(), FRequestBuffer,
                              [self = Self()](const beast::error_code &AError, bool AIsTls) {
                                self->OnDetect(AError, AIsTls);
                              });
    } else {
      ReadRequest();
    }
  }

 private:
  // Reads the PROXY header that comes before the connection's own bytes; those read with it
  // stay in the request's buffer.
  void ReadProxyHeader() {
    const auto data = FRequestBuffer.cdata();
    const TProxyHeader header =
        ParseProxyHeader(static_cast<const unsigned char *>(data.data()), data.size());
    if (header.Status == TProxyHeader::Done) return OnProxyHeader(header);
    if (header.Status == TProxyHeader::Bad)
      return Abandon("bad PROXY header: " + QString::fromStdString(header.Error));
    Socket().async_read_some(
        FRequestBuffer.prepare(kProxyHeaderMax - data.size()),
        [self = Self()](const beast::error_code &AError, std::size_t ABytes) {
          self->FRequestBuffer.commit(ABytes);
          if (AError == net::error::eof && self->FRequestBuffer.size() == 0 && !self->FClosed) {
            self->FSilent = true;  // a TCP health check
            self->FClosed = true;
            return;
          }
          if (AError) return self->Abandon("closed within its PROXY header: " + ErrorText(AError));
          self->ReadProxyHeader();
        });
  }

  // The connection is the client's the header names: its limit, log and metrics go by that.
  void OnProxyHeader(const TProxyHeader &AHeader) {
    FRequestBuffer.consume(AHeader.Length);
    if (AHeader.Client) {
      const auto address = Unmapped(*AHeader.Client);
      const QString peer = (address.is_v6() ? QString("[%1]:%2") : QString("%1:%2"))
                               .arg(QString::fromStdString(address.to_string()))
                               .arg(AHeader.ClientPort);
      const std::string key = AddressKey(address);
      QString why;
      if (!FServer.MoveSlot(FAddress, key, why)) {
        FServer.Metrics.Refused(TRefusal::PerAddress);
        EndAs("refused, " + why);
        FServer.Refuse(Socket(), peer, why);
        FClosed = true;
        FPeer = peer;
        return;
      }
      FAddress = key;
      FPeer = peer;
    }
    StartOwn();
  }

 public:
  void Shutdown() override {
    FTimer.cancel();
    CloseJob();
    if (FWs.is_open()) {
      FWs.async_close(websocket::close_code::going_away,
                      [self = Self()](const beast::error_code &) {});
    } else {
      FClosed = true;
      beast::error_code ignored;
      Socket().close(ignored);
    }
  }

  void Sweep(Clock::time_point ANow) override {
    if (FClosed) return;
    const TServeOptions &o = FServer.Options;
    if (!FAccepted) {
      if (ANow - FStarted >= Ms(o.HandshakeTimeout)) {
        Log(QString("no handshake within %1 ms, closed").arg(o.HandshakeTimeout));
        Refused(TRefusal::HandshakeTimeout, "handshake time-out");
        CloseHard();
      }
    } else if (FWriting) {
      // Each write (a reply, a piece of a block) has its own time-out: a whole block can wait
      // behind megabytes the kernel still holds for a player that reads at play speed, so a
      // time-out for the whole block would cut off players that are only behind.
      if (ANow - FWriteStart >= Ms(o.WriteTimeout)) {
        Log(QString("a send took longer than %1 ms, closed").arg(o.WriteTimeout));
        Refused(TRefusal::WriteTimeout, "write time-out");
        CloseHard();
      }
    } else if (o.IdleTimeout > 0 && !FJob && FReplies.empty() &&
               ANow - FLastRequest >= Ms(o.IdleTimeout)) {
      Log(QString("no request for %1 ms, closed").arg(o.IdleTimeout));
      Refused(TRefusal::Idle, "idle time-out");
      CloseIdle();
    } else if (FServer.Metrics.Draining && !FJob && FReplies.empty() && FWs.is_open()) {
      // Draining: a connection whose download has ended is not given another.
      EndAs("drained");
      CloseIdle();
    }
  }

 private:
  using TStream = TPrefixedStream<NextLayer>;

  std::shared_ptr<TSessionOf> Self() {
    return std::static_pointer_cast<TSessionOf>(shared_from_this());
  }
  tcp::socket &Socket() { return beast::get_lowest_layer(FWs); }

  void Log(const QString &AText) { FServer.Log(FPeer, AText); }
  // Lines a peer can cause at will go through the connection's share of the log.
  void LogLimited(const QString &AText) {
    if (FLogBudget.Take())
      Log(AText + LeftOutText(FLogBudget.TakeLeftOut()));
    else
      FServer.Metrics.LeftOut(1);
  }

  // Ends the connection at once, without a close frame: its peer has overrun a time limit and
  // what is still unsent is dropped (a reset, so the kernel keeps no buffers for it either).
  void CloseHard() {
    FClosed = true;
    FTimer.cancel();
    CloseJob();
    beast::error_code ignored;
    Socket().set_option(net::socket_base::linger(true, 0), ignored);
    Socket().close(ignored);
  }

  // Ends an idle connection with a close frame; a peer that does not take it runs into the
  // write time-out like any other send.
  void CloseIdle() {
    FWriting = true;
    FWriteStart = Clock::now();
    FWs.async_close(websocket::close_code::going_away,
                    [self = Self()](const beast::error_code &) { self->FWriting = false; });
  }

  // The connection has ended, for whatever reason; logged once.
  void Ended(const beast::error_code &AError) {
    FTimer.cancel();
    CloseJob();
    if (FEnded) return;
    FEnded = true;
    FClosed = true;
    EndAs(AError == websocket::error::closed || AError == net::error::eof ? QString("closed")
                                                                           : ErrorText(AError));
    if (const uint64_t leftOut = FLogBudget.TakeLeftOut(); leftOut > 0)
      Log(QString("%1 log lines left out").arg(leftOut));
  }

  void OnDetect(const beast::error_code &AError, bool AIsTls) {
    if (AError == net::error::eof && FRequestBuffer.size() == 0 && !FClosed) {
      FSilent = true;  // a TCP health check, as above
      FClosed = true;
      return;
    }
    if (AError) return Abandon("closed before a TLS handshake: " + ErrorText(AError));
    if (!AIsTls) return RefusePlain();
    if constexpr (kTls) {
      FWs.next_layer().next_layer().async_handshake(
          ssl::stream_base::server, FRequestBuffer.data(),
          [self = Self()](const beast::error_code &AHandshakeError, std::size_t AUsed) {
            self->FRequestBuffer.consume(AUsed);
            self->OnTlsHandshake(AHandshakeError);
          });
    }
  }

  void OnTlsHandshake(const beast::error_code &AError) {
    if (AError) return Abandon("TLS handshake failed: " + ErrorText(AError));
    ReadRequest();
  }

  // Gives up a connection before its WebSocket is open, saying why unless it was closed on
  // purpose (a time limit) and the failure is only the echo of that.
  void Abandon(const QString &AWhy) {
    if (!FClosed) {
      LogLimited(AWhy);
      Refused(TRefusal::BadRequest, AWhy);
    }
    FClosed = true;
    beast::error_code ignored;
    Socket().close(ignored);
  }

  // Ends a connection once an answer that is not a WebSocket handshake has gone out.
  void CloseAfterAnswer() {
    FClosed = true;
    beast::error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_both, ignored);
    Socket().close(ignored);
  }

  // A plain HTTP request on a TLS port gets a plain answer saying so, not a TLS alert it
  // cannot read.
  void RefusePlain() {
    LogLimited("not TLS, answered 400");
    Refused(TRefusal::BadRequest, "not TLS, answered 400");
    const std::string body = "This recording server speaks TLS only: connect with wss://.\r\n";
    auto text = std::make_shared<std::string>(
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    net::async_write(Socket(), net::buffer(*text),
                     [self = Self(), text](const beast::error_code &, std::size_t) {
                       self->CloseAfterAnswer();
                     });
  }

  void ReadRequest() {
    FParser.emplace();
    FParser->header_limit(8 * 1024);
    FParser->body_limit(4 * 1024);
    http::async_read(
        FWs.next_layer(), FRequestBuffer, *FParser,
        [self = Self()](const beast::error_code &AError, std::size_t) { self->OnRequest(AError); });
  }

  void OnRequest(const beast::error_code &AError) {
    if (AError) {
      // A TCP health check connects and closes without a word: counted, not logged.
      if (!FClosed && AError == http::error::end_of_stream) {
        FSilent = true;
        FClosed = true;
        return;
      }
      return Abandon("bad request: " + ErrorText(AError));
    }
    http::request<http::string_body> request = FParser->release();
    FParser.reset();
    if (!websocket::is_upgrade(request)) {
      LogLimited("not a WebSocket request, answered 426");
      Refused(TRefusal::BadRequest, "not a WebSocket request, answered 426");
      auto response = std::make_shared<http::response<http::string_body>>(
          http::status::upgrade_required, request.version());
      response->set(http::field::server, ServerName());
      response->set(http::field::upgrade, "websocket");
      response->set(http::field::connection, "Upgrade");
      response->set(http::field::sec_websocket_version, "13");
      response->set(http::field::content_type, "text/plain");
      response->body() = "This is a Corvella recording server; it speaks WebSocket only.\n";
      response->prepare_payload();
      http::async_write(FWs.next_layer(), *response,
                        [self = Self(), response](const beast::error_code &, std::size_t) {
                          self->FClosed = true;
                          beast::error_code ignored;
                          self->Socket().shutdown(tcp::socket::shutdown_both, ignored);
                          self->Socket().close(ignored);
                        });
      return;
    }
    // Version 8 clients speak the framing of version 13; Beast's server only answers the latter.
    FVersion = QString::fromStdString(std::string(request[http::field::sec_websocket_version]));
    if (FVersion == "8") request.set(http::field::sec_websocket_version, "13");
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = Ms(FServer.Options.HandshakeTimeout);  // also the close's
    timeouts.idle_timeout = websocket::stream_base::none();  // the sweep decides what is idle
    timeouts.keep_alive_pings = false;
    FWs.set_option(timeouts);
    FWs.set_option(websocket::stream_base::decorator([](websocket::response_type &AResponse) {
      AResponse.set(http::field::server, ServerName());
    }));
    FWs.read_message_max(kCommandMax);
    FWs.auto_fragment(false);
    // A first command sent right behind the request is already in the request's buffer.
    FWs.next_layer().SetPrefix(std::move(FRequestBuffer));
    FRequestBuffer = beast::flat_buffer();
    FWs.async_accept(request, [self = Self()](const beast::error_code &AAcceptError) {
      self->OnAccept(AAcceptError);
    });
  }

  static std::string ServerName() { return std::string("corvella-serve/") + kCorvellaVersion; }

  void OnAccept(const beast::error_code &AError) {
    FAccepted = true;
    SetState(TConnectionState::Idle);
    FLastRequest = Clock::now();
    if (AError) {
      if (!FClosed)
        LogLimited("handshake refused (version " + Printable(FVersion, 20) +
                   "): " + ErrorText(AError));
      FClosed = true;
      return;
    }
    Log("connected, WebSocket version " + Printable(FVersion, 20) + (kTls ? ", TLS" : ""));
    ReadNext();
  }

  // Reads the next command, unless a reply is waiting to go out: a peer that does not take its
  // replies is not read from, so it cannot make them pile up.
  void ReadNext() {
    if (FReading || FClosed || !FReplies.empty()) return;
    FReading = true;
    AsyncReadRawPiece(FWs, FMessage, 4096,
                      [self = Self()](const beast::error_code &AError, std::size_t) {
                        self->FReading = false;
                        self->OnPiece(AError);
                      });
  }

  void OnPiece(const beast::error_code &AError) {
    if (AError) return Ended(AError);
    if (!FWs.is_message_done()) return ReadNext();
    if (FWs.got_text()) {
      const auto data = FMessage.cdata();
      HandleCommand(
          DecodeCodePage(static_cast<const char *>(data.data()), data.size(), kServerCodePage));
    } else {
      LogLimited(QString("binary message of %1 bytes ignored").arg(FMessage.size()));
    }
    FMessage.clear();
    if (FMessage.capacity() > 4096) FMessage.shrink_to_fit();
    ReadNext();
  }

  void HandleCommand(const QString &AText) {
    const QStringList parts = SplitProtocol(AText, kPartSeparator);
    if (parts.size() != 3) {
      LogLimited(QString("malformed command ignored (%1 parts)").arg(parts.size()));
      return;
    }
    const QString &code = parts[0];
    const QStringList params = SplitProtocol(parts[2], kFieldSeparator);
    if (code == DT_START_STREAM) {
      ++FRequests;
      FLastRequest = Clock::now();
      const auto file = FieldValue(params, "FILE");
      const auto pos = FieldValue(params, "POS");
      const auto chunk = FieldValue(params, "CHUNK");
      LogLimited(QString("%1 FILE=%2 POS=%3 CHUNK=%4")
                     .arg(code, Printable(file.value_or("(none)")),
                          Printable(pos.value_or("(none)"), 30),
                          Printable(chunk.value_or("(none)"), 30)));
      StartJob(parts[1], file.value_or(QString()), pos.value_or(QString()),
               chunk.value_or(QString()));
    } else if (code == DT_STOP_STREAM) {
      ++FRequests;
      FLastRequest = Clock::now();
      LogLimited(code + (FJob ? QString(" FILE=%1 at POS=%2").arg(Printable(FName)).arg(FPos)
                              : QString(" (nothing sent)")));
      CloseJob();
    } else {
      LogLimited(Printable(code, 30) + " ignored");
    }
  }

  void StartJob(const QString &ADomain, const QString &AFile, const QString &APos,
                const QString &AChunk) {
    CloseJob();
    FDomain = ADomain.left(kEchoMax);
    if (AFile.isEmpty()) return Fail(teFileNotFound, "FILE missing");
    const QString name = TServedRoot::CleanName(AFile);
    TOpenResult opened = FServer.Open(name);
    if (!opened.Fd) {
      // A name refused before it reached the folder is shown as it was asked for.
      return Fail(opened.Error, name.isEmpty() ? Printable(AFile) +
                                                     ": refused, the name leaves "
                                                     "the served folder"
                                               : opened.Message);
    }
    const auto pos = ParseDecimal(APos);
    if (!pos || *pos < 0 || *pos > opened.Size)
      return Fail(tePosInvalid, QString("POS=%1 is not a position in %2 (%3 bytes)")
                                    .arg(Printable(APos, 30), Printable(name))
                                    .arg(opened.Size));
    const auto chunk = ParseDecimal(AChunk);
    if (!chunk || *chunk <= 0)
      return Fail(teSizeInvalid,
                  QString("CHUNK=%1 is not a block size").arg(Printable(AChunk, 30)));
    FFd = std::make_shared<TFd>(std::move(opened.Fd));
    FName = name;
    FPos = *pos;
    FChunk = int(std::min<qint64>(*chunk, FServer.Options.MaxChunk));
    FJob = true;
    ++FJobId;
    FServer.Metrics.Request(0);
    FRateStart = Clock::now();
    FRateBytes = 0;
    if (FServer.Options.Follow) {
      FRecordingSize = FServer.RecordingSize(FName);
      FLastGrowth = Clock::now();
      FWatched = FGrowth && FGrowth->Watchable(FFd->Get());
    }
    // A wait of the previous job ends now; the new one starts at once.
    if (FWaiting) FTimer.cancel();
    FWaiting = false;
    Pump();
  }

  void CloseJob() {
    if (FJob) FLastRequest = Clock::now();  // idle from the end of the request on
    FJob = false;
    FAtEdge = false;
    if (FGrowth) FGrowth->Cancel(std::exchange(FGrowthTicket, 0));
    FFd.reset();
    UpdateState();
  }

  // What the connection does now, for the connections gauge.
  void UpdateState() {
    if (!FAccepted)
      SetState(TConnectionState::Handshake);
    else if (FJob && FAtEdge)
      SetState(TConnectionState::Waiting);
    else if (FJob || FOut.Left > 0 || !FReplies.empty())
      SetState(TConnectionState::Sending);
    else
      SetState(TConnectionState::Idle);
  }

  // ACounted: the failure answers a request, counted by its error; a file failing later was
  // counted when its request was.
  void Fail(TTransferError AError, const QString &AMessage, bool ACounted = true) {
    if (ACounted) FServer.Metrics.Request(int(AError));
    LogLimited(QString("3104 ERR=%1 MSG=%2").arg(int(AError)).arg(AMessage));
    Reply(BuildReply(DT_STREAM_RESULT, FDomain, "0",
                     {QString("ERR=%1").arg(int(AError)), "MSG=" + AMessage}));
  }

  void Reply(const QString &AText) {
    FReplies.push_back(EncodeCodePage(AText, kServerCodePage).toStdString());
    Pump();
  }

  void StartWrite() {
    FWriting = true;
    FWriteStart = Clock::now();
  }

  // Sends what is due next: the rest of a block already begun, else a queued reply, else the
  // next block of the current job. Only one write is ever in flight.
  void Pump() {
    UpdateState();
    if (FWriting || FClosed || !FWs.is_open()) return;
    if (FOut.Left > 0) return SendPiece();
    if (!FReplies.empty()) {
      StartWrite();
      FWs.text(true);
      FWs.async_write(net::buffer(FReplies.front()),
                      [self = Self()](const beast::error_code &AError, std::size_t) {
                        self->FReplies.pop_front();
                        self->FWriting = false;
                        if (AError) return self->Ended(AError);
                        self->ReadNext();
                        self->Pump();
                      });
      return;
    }
    if (!FJob || FWaiting) return;
    if (const auto wait = RateWait(); wait > Clock::duration::zero()) return WaitThenPump(wait);

    // A block is as many bytes as the file holds from FPos on, at most the chunk asked for.
    struct stat st {};
    if (::fstat(FFd->Get(), &st) != 0) {
      const QString name = FName;
      CloseJob();
      return Fail(teFileError, name + ": read error: " + QString::fromLocal8Bit(strerror(errno)),
                  false);
    }
    if (st.st_size <= FPos) return AtEnd();
    FAtEdge = false;
    FLastGrowth = Clock::now();
    FOut = {FFd, FPos, std::min<qint64>(FChunk, st.st_size - FPos), FJobId};
    FHeader = BuildDataHeader(FOut.Pos, FOut.Left).toStdString();
    SendPiece();
  }

  // Sends the next piece of the block being sent as a frame of its message. A block goes out in
  // pieces so that a peer that stops reading holds one piece of memory, not a whole block.
  void SendPiece() {
    const std::size_t want = std::size_t(std::min<qint64>(kPiece, FOut.Left));
    FData.resize(want);
    const ssize_t n = ::pread(FOut.Fd->Get(), FData.data(), want, FOut.Pos);
    if (n != ssize_t(want)) {
      // The header has promised these bytes; a file cut short under it cannot keep that.
      Log(QString("%1 became shorter while it was sent, closed").arg(Printable(FName)));
      return CloseHard();
    }
    const bool first = !FHeader.empty();
    const bool last = FOut.Left == n;
    StartWrite();
    FWs.binary(true);
    const auto written = [self = Self(), n](const beast::error_code &AError, std::size_t) {
      self->FWriting = false;
      std::vector<char>().swap(self->FData);
      // The header is written from this string: it is let go only once the write is done (a
      // write that does not complete at once, with a full send buffer, reads it later).
      self->FHeader.clear();
      if (AError) return self->Ended(AError);
      self->FSent += n;
      self->FServer.Metrics.Sent(uint64_t(n));
      if (!self->FFirstBytes) {
        self->FFirstBytes = true;
        self->FServer.Metrics.FirstByte(Clock::now() - self->FArrived);
      }
      self->FRateBytes += n;
      if (self->FOut.Job == self->FJobId) self->FPos += n;
      self->FOut.Pos += n;
      self->FOut.Left -= n;
      if (self->FOut.Left == 0) self->FOut.Fd.reset();
      self->Pump();
    };
    if (first) {
      const std::array<net::const_buffer, 2> piece{net::buffer(FHeader),
                                                   net::buffer(FData.data(), want)};
      FWs.async_write_some(last, piece, written);
    } else {
      FWs.async_write_some(last, net::buffer(FData.data(), want), written);
    }
  }

  // How long to wait before the next block keeps the connection within its rate.
  Clock::duration RateWait() {
    const int64_t rate = FServer.Options.Rate;
    if (rate <= 0) return Clock::duration::zero();
    const auto now = Clock::now();
    const auto due = FRateStart + std::chrono::nanoseconds(FRateBytes * 1000000000 / rate);
    if (due + 1s < now) {  // idle for a while: no burst to catch up
      FRateStart = now;
      FRateBytes = 0;
      return Clock::duration::zero();
    }
    return due - now;
  }

  void WaitThenPump(Clock::duration AWait) {
    FWaiting = true;
    FTimer.expires_after(AWait);
    FTimer.async_wait([self = Self(), job = FJobId](const beast::error_code &AError) {
      if (AError || job != self->FJobId) return;  // cancelled: a new job pumps by itself
      self->FWaiting = false;
      self->Pump();
    });
  }

  // The file has no more bytes now: a followed recording that still grows is waited for,
  // anything else has ended.
  void AtEnd() {
    if (FServer.Options.Follow) {
      // Watched, the kernel's word says when the recording grew (FLastGrowth); its size is
      // looked at once more before it is taken to have ended.
      const auto now = Clock::now();
      const bool over = now - FLastGrowth >= Ms(FServer.Options.FollowIdle);
      if (!FWatched || over) {
        const qint64 size = FServer.RecordingSize(FName);
        if (size != FRecordingSize) {
          FRecordingSize = size;
          FLastGrowth = now;
        }
      }
      if (now - FLastGrowth < Ms(FServer.Options.FollowIdle)) {
        FAtEdge = true;
        UpdateState();
        return WaitForGrowth(Ms(FServer.Options.FollowIdle) - (now - FLastGrowth));
      }
    }
    LogLimited(QString("3105 FILE=%1 END=%2").arg(Printable(FName)).arg(FPos));
    CloseJob();
    Reply(BuildReply(DT_STREAM_EOF, FDomain, "1", {}));
  }

  // Waits at the end of a followed recording: for the kernel to say that one of its files
  // changed, else (or where it cannot) looks again after a while; either way no longer than
  // AIdleLeft, after which the recording has ended unless it grew.
  void WaitForGrowth(Clock::duration AIdleLeft) {
    if (FWatched && FGrowthTicket == 0) {
      std::weak_ptr<TSessionOf> weak = Self();
      FGrowthTicket = FGrowth->Wait(FServer.RecordingPaths(FName), [weak, job = FJobId] {
        const auto self = weak.lock();
        if (!self) return;
        self->FGrowthTicket = 0;
        self->FLastGrowth = Clock::now();
        if (job != self->FJobId || !self->FWaiting) return;
        self->FTimer.cancel();
        self->FWaiting = false;
        self->Pump();
      });
      if (FGrowthTicket == 0) FWatched = false;  // not watchable after all: looked at instead
      // Bytes written between the last look and the watch were not announced.
      struct stat st {};
      if (FGrowthTicket != 0 && ::fstat(FFd->Get(), &st) == 0 && st.st_size > FPos) {
        FGrowth->Cancel(std::exchange(FGrowthTicket, 0));
        FLastGrowth = Clock::now();
        return WaitThenPump(Clock::duration::zero());
      }
    }
    WaitThenPump(FWatched ? AIdleLeft : std::min<Clock::duration>(kFollowPoll, AIdleLeft));
  }

  std::shared_ptr<ssl::context> FTls;  // kept while the connection uses it
  websocket::stream<TStream> FWs;
  net::steady_timer FTimer;
  QString FVersion;
  Clock::time_point FStarted = Clock::now();
  Clock::time_point FLastRequest = Clock::now();
  Clock::time_point FWriteStart;
  bool FAccepted = false;
  bool FClosed = false;  // closed or being closed: nothing more is started
  bool FEnded = false;
  bool FReading = false;
  TLogBudget FLogBudget{20, 2};
  beast::flat_buffer FRequestBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
  beast::flat_buffer FMessage;

  // The current job: a file sent from FPos on in blocks of FChunk bytes.
  bool FJob = false;
  uint64_t FJobId = 0;
  std::shared_ptr<TFd> FFd;
  QString FName;
  QString FDomain;
  qint64 FPos = 0;
  int FChunk = 0;
  qint64 FRecordingSize = 0;
  bool FWatched = false;       // the kernel tells when the followed recording grows
  uint64_t FGrowthTicket = 0;  // waiting for it to
  Clock::time_point FLastGrowth;

  bool FWriting = false;
  bool FWaiting = false;
  bool FAtEdge = false;  // waiting at the end of a followed recording for it to grow
  std::deque<std::string> FReplies;  // the one being sent stays first until it has gone
  // The block being sent: its file (which a new request does not close under it), where its
  // next piece comes from, how many bytes are left and the job it belongs to. A block once begun
  // is finished, as the message it is.
  struct TOutgoing {
    std::shared_ptr<TFd> Fd;
    qint64 Pos = 0;
    qint64 Left = 0;
    uint64_t Job = 0;
  } FOut;
  std::vector<char> FData;  // the piece being written
  std::string FHeader;      // until the first piece of the block has gone
  Clock::time_point FRateStart;
  int64_t FRateBytes = 0;
};

bool TRecordingServer::TImpl::LoadTls(QString &AError) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                       ssl::context::single_dh_use);
  // Idle connections give their buffers back: thousands of players mostly wait.
  SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
  const QByteArray cert = QFile::encodeName(Options.TlsCert);
  const QByteArray key = QFile::encodeName(Options.TlsKey);
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(context->native_handle(), cert.constData()) != 1) {
    AError = Options.TlsCert + ": not a usable TLS certificate: " + OpenSslError();
    return false;
  }
  if (SSL_CTX_use_PrivateKey_file(context->native_handle(), key.constData(), SSL_FILETYPE_PEM) !=
      1) {
    AError = Options.TlsKey + ": not a usable TLS private key: " + OpenSslError();
    return false;
  }
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    AError = Options.TlsKey + ": does not belong to the certificate " + Options.TlsCert;
    ERR_clear_error();
    return false;
  }
  Tls = std::move(context);
  CheckCertificateExpiry();
  return true;
}

// Records when the certificate just loaded expires, and warns when that is past or near: a
// renewal that failed otherwise shows only as players that cannot connect.
void TRecordingServer::TImpl::CheckCertificateExpiry() {
  const X509 *cert = SSL_CTX_get0_certificate(Tls->native_handle());
  const ASN1_TIME *notAfter = cert ? X509_get0_notAfter(cert) : nullptr;
  int days = 0, seconds = 0;
  if (!notAfter || ASN1_TIME_diff(&days, &seconds, nullptr, notAfter) != 1) return;
  const int64_t left = int64_t(days) * 86400 + seconds;
  Metrics.CertificateExpiresIn = left;
  Metrics.CertificateCheckedAt = Clock::now().time_since_epoch().count();
  Metrics.HasCertificate = true;
  if (left <= 0)
    Log(QString(), QString("warning: the TLS certificate %1 expired %2 days ago; players refuse it")
                       .arg(Options.TlsCert)
                       .arg(-left / 86400));
  else if (left < kCertificateWarning)
    Log(QString(), QString("warning: the TLS certificate %1 expires in %2 days (%3)")
                       .arg(Options.TlsCert)
                       .arg(left / 86400)
                       .arg(QDateTime::currentDateTimeUtc().addSecs(left).toString(Qt::ISODate)));
}

// Every connection needs descriptors; the soft limit is often 1024 while the hard limit allows
// far more, so it is raised to what MaxConnections needs. Where that is not allowed the server
// still runs and says how many connections it can hold.
bool TRecordingServer::TImpl::RaiseFileLimit() {
  const rlim_t need = rlim_t(Options.MaxConnections) * kFilesPerConnection + kFilesSpare;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? need : std::min(need, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= need) return true;
  const rlim_t fits =
      limit.rlim_cur > kFilesSpare ? (limit.rlim_cur - kFilesSpare) / kFilesPerConnection : 0;
  Log(QString(), QString("warning: open files are limited to %1, enough for about %2 "
                         "connections, not --max-connections %3; raise the limit (ulimit -n, "
                         "LimitNOFILE= in a systemd unit)")
                     .arg(qulonglong(limit.rlim_cur))
                     .arg(qulonglong(fits))
                     .arg(Options.MaxConnections));
  return false;
}

// Waits for connections to arrive, then takes every one queued (AcceptAll): one accept per
// wake-up would leave a crowd arriving at once waiting in the listen queue for many passes of
// the event loop.
void TRecordingServer::TImpl::Accept() {
  Acceptor.async_wait(tcp::acceptor::wait_read, [this](const beast::error_code &AError) {
    if (AError) return AcceptFailed(AError);
    AcceptAll();
  });
}

void TRecordingServer::TImpl::AcceptAll() {
  for (;;) {
    if (ShuttingDown) return;
    // Connections go to the serving threads in turn.
    TWorker &worker = *Workers[NextWorker];
    tcp::socket socket(worker.Ioc);
    beast::error_code ec;
    Acceptor.accept(socket, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) break;
    if (ec == net::error::connection_aborted) continue;  // gone before it was taken
    if (ec) return AcceptFailed(ec);
    NextWorker = (NextWorker + 1) % Workers.size();
    if (AcceptFailures > 0) {
      Log(QString(), QString("accepting again after %1 failed tries").arg(AcceptFailures));
      AcceptFailures = 0;
      AcceptDelay = {};
    }
    Admit(std::move(socket), worker);
  }
  Accept();
}

// Out of descriptors (or memory), the connection stays queued and the next accept fails at
// once: trying again at once would spin. Pauses double up to a second; logged once.
void TRecordingServer::TImpl::AcceptFailed(const beast::error_code &AError) {
  if (AError == net::error::operation_aborted || ShuttingDown) return;
  if (AcceptFailures++ == 0)
    Log(QString(), "accept failed: " + ErrorText(AError) + "; trying again with pauses");
  AcceptDelay = AcceptDelay == Clock::duration::zero()
                    ? Clock::duration(10ms)
                    : std::min<Clock::duration>(AcceptDelay * 2, 1s);
  AcceptTimer.expires_after(AcceptDelay);
  AcceptTimer.async_wait([this](const beast::error_code &AWaitError) {
    if (!AWaitError && !ShuttingDown) Accept();
  });
}

bool TRecordingServer::TImpl::TakeSlot(const std::string &AKey, QString &AWhy,
                                       TRefusal &AReason, bool APerAddress) {
  std::lock_guard lock(CountLock);
  if (Connections >= Options.MaxConnections) {
    AWhy = QString("%1 connections already").arg(Connections);
    AReason = TRefusal::Limit;
    return false;
  }
  const auto it = PerAddress.find(AKey);
  if (APerAddress && Options.MaxPerAddress > 0 && it != PerAddress.end() &&
      it->second >= Options.MaxPerAddress) {
    AWhy = QString("%1 connections from this address already").arg(it->second);
    AReason = TRefusal::PerAddress;
    return false;
  }
  ++(it != PerAddress.end() ? it->second : PerAddress[AKey]);
  ++Connections;
  return true;
}

bool TRecordingServer::TImpl::MoveSlot(const std::string &AFromKey, const std::string &AToKey,
                                       QString &AWhy) {
  std::lock_guard lock(CountLock);
  const auto to = PerAddress.find(AToKey);
  if (Options.MaxPerAddress > 0 && to != PerAddress.end() && to->second >= Options.MaxPerAddress) {
    AWhy = QString("%1 connections from this address already").arg(to->second);
    return false;
  }
  ++(to != PerAddress.end() ? to->second : PerAddress[AToKey]);
  const auto from = PerAddress.find(AFromKey);
  if (from != PerAddress.end() && --from->second <= 0) PerAddress.erase(from);
  return true;
}

void TRecordingServer::TImpl::GiveSlot(const std::string &AKey) {
  std::lock_guard lock(CountLock);
  --Connections;
  const auto it = PerAddress.find(AKey);
  if (it != PerAddress.end() && --it->second <= 0) PerAddress.erase(it);
}

void TRecordingServer::TImpl::Admit(tcp::socket ASocket, TWorker &AWorker) {
  beast::error_code ec;
  const auto endpoint = ASocket.remote_endpoint(ec);
  if (ec) return;  // gone already; the socket closes as it goes
  const auto address = Unmapped(endpoint.address());
  const QString peer = (address.is_v6() ? QString("[%1]:%2") : QString("%1:%2"))
                           .arg(QString::fromStdString(address.to_string()))
                           .arg(endpoint.port());
  const std::string key = AddressKey(address);
  QString why;
  TRefusal reason{};
  if (!TakeSlot(key, why, reason, !Options.ProxyProtocol)) {
    Metrics.Refused(reason);
    return Refuse(ASocket, peer, why);
  }
  // Replies are small and follow a block at once; waiting to fill a packet only delays them.
  ASocket.set_option(tcp::no_delay(true), ec);
  // The kernel would queue megabytes for a peer that stopped reading. Bounding what waits unsent
  // keeps such a peer small, while the send buffer itself stays the kernel's, sized to keep a
  // fast link busy (a fixed small buffer slows a bulk download on one connection).
  if (Options.SendBuffer > 0) {
    const int unsent = Options.SendBuffer;
    ::setsockopt(ASocket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
  }
  std::shared_ptr<TSession> session;
  if (Tls)
    session = std::make_shared<TSessionOf<ssl::stream<tcp::socket>>>(*this, peer, key, Tls,
                                                                     std::move(ASocket), *Tls);
  else
    session =
        std::make_shared<TSessionOf<tcp::socket>>(*this, peer, key, nullptr, std::move(ASocket));
  if (AWorker.Growth) session->SetGrowthWatch(&*AWorker.Growth);
  net::post(AWorker.Ioc, [&AWorker, session] {
    AWorker.Sessions.push_back(session);
    session->Start();
  });
}

void TRecordingServer::TImpl::Refuse(tcp::socket &ASocket, const QString &APeer,
                                     const QString &AWhy) {
  bool logged = false;
  uint64_t leftOut = 0;
  {
    std::lock_guard lock(RefusalLock);
    logged = RefusalLog.Take();
    if (logged) leftOut = RefusalLog.TakeLeftOut();
  }
  if (!logged) Metrics.LeftOut(1);
  if (logged) Log(QString(), "refused " + APeer + ", " + AWhy + LeftOutText(leftOut));
  // A reset leaves no connection waiting out its close on this side.
  beast::error_code ignored;
  ASocket.set_option(net::socket_base::linger(true, 0), ignored);
  ASocket.close(ignored);
}

Clock::duration TRecordingServer::TImpl::SweepInterval() const {
  int shortest = std::min(Options.HandshakeTimeout, Options.WriteTimeout);
  if (Options.IdleTimeout > 0) shortest = std::min(shortest, Options.IdleTimeout);
  return std::clamp<Clock::duration>(Ms(shortest) / 10, 10ms, 1s);
}

// On AWorker's thread: closes its connections that overran a time limit.
void TRecordingServer::TImpl::Sweep(TWorker &AWorker) {
  const auto now = Clock::now();
  for (auto it = AWorker.Sessions.begin(); it != AWorker.Sessions.end();) {
    if (const auto session = it->lock()) {
      session->Sweep(now);
      ++it;
    } else {
      it = AWorker.Sessions.erase(it);
    }
  }
  AWorker.SweepTimer.expires_after(SweepInterval());
  AWorker.SweepTimer.async_wait([this, &AWorker](const beast::error_code &AError) {
    if (!AError && !ShuttingDown) Sweep(AWorker);
  });
}

// As many serving threads as asked for, or one per core; this thread only accepts.
void TRecordingServer::TImpl::StartWorkers() {
  const int count =
      Options.Threads > 0 ? Options.Threads : int(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < count; ++i) {
    Workers.push_back(std::make_unique<TWorker>());
    TWorker &w = *Workers.back();
    if (Options.Follow) w.Growth.emplace(w.Ioc);
    net::post(w.Ioc, [this, &w] { Sweep(w); });
    w.Thread = std::thread([&w] { w.Ioc.run(); });
  }
}

// Ends the serving threads; connections still open are dropped with their loops.
void TRecordingServer::TImpl::StopWorkers() {
  for (auto &w : Workers) {
    w->Busy.reset();
    w->Ioc.stop();
  }
  for (auto &w : Workers)
    if (w->Thread.joinable()) w->Thread.join();
}

// SIGUSR1, for a rolling restart: no new connections (the health answer says 503 so that a
// load balancer sends players elsewhere), downloads under way go on to their end, connections
// with nothing under way are closed, and the server ends once all have gone or the drain time
// is over.
void TRecordingServer::TImpl::StartDrain() {
  if (Metrics.Draining || ShuttingDown) return;
  Metrics.Draining = true;
  sd_notify(0, "STOPPING=1\nSTATUS=draining");
  Log(QString(), QString("draining: no new connections, %1 open ones finish within %2 s")
                     .arg(Live.load())
                     .arg(Options.DrainTimeout / 1000.0));
  beast::error_code ignored;
  Acceptor.close(ignored);
  AcceptTimer.cancel();
  DrainDeadline = Clock::now() + Ms(Options.DrainTimeout);
  WatchDrain();
}

void TRecordingServer::TImpl::WatchDrain() {
  if (ShuttingDown) return;
  if (Live == 0 || Clock::now() >= DrainDeadline) {
    if (Live > 0) Log(QString(), QString("drain time over, %1 connections closed").arg(Live.load()));
    return StopAll();
  }
  DrainTimer.expires_after(100ms);
  DrainTimer.async_wait([this](const beast::error_code &AError) {
    if (!AError) WatchDrain();
  });
}

// Tells systemd the server is alive while every serving thread still runs its handlers: a
// thread stuck in a call holds back the beat, and systemd restarts the server.
void TRecordingServer::TImpl::Watchdog() {
  const auto now = Clock::now();
  bool alive = true;
  for (const auto &w : Workers)
    alive = alive && now - Clock::time_point(Clock::duration(w->Beat.load())) < 2 * WatchdogInterval;
  if (alive) sd_notify(0, "WATCHDOG=1");
  for (auto &w : Workers)
    net::post(w->Ioc, [&w = *w] { w.Beat = Clock::now().time_since_epoch().count(); });
  WatchdogTimer.expires_after(WatchdogInterval);
  WatchdogTimer.async_wait([this](const beast::error_code &AError) {
    if (!AError && !ShuttingDown) Watchdog();
  });
}

void TRecordingServer::TImpl::StopAll() {
  if (ShuttingDown) return;
  ShuttingDown = true;
  sd_notify(0, "STOPPING=1");
  Log(QString(), "shutting down");
  if (MetricsListener) MetricsListener->Stop();
  if (DrainSignal) DrainSignal->cancel();
  DrainTimer.cancel();
  WatchdogTimer.cancel();
  beast::error_code ignored;
  Acceptor.close(ignored);
  if (Signals) Signals->cancel();
  if (Reload) Reload->cancel();
  AcceptTimer.cancel();
  for (auto &w : Workers) {
    net::post(w->Ioc, [&w = *w] {
      w.SweepTimer.cancel();
      for (auto &weak : w.Sessions)
        if (auto s = weak.lock()) s->Shutdown();
    });
  }
  ShutdownDeadline = Clock::now() + kShutdownGrace;
  Drain();
}

// Ends Run once every connection has gone, or when the grace time is over: players that do
// not answer the close frame in time are not waited for.
void TRecordingServer::TImpl::Drain() {
  if (Live == 0 || Clock::now() >= ShutdownDeadline) {
    Ioc.stop();
    return;
  }
  ShutdownTimer.expires_after(20ms);
  ShutdownTimer.async_wait([this](const beast::error_code &AError) {
    if (!AError) Drain();
  });
}

// SIGHUP loads the certificate and key again (renewed certificates); connections already open
// keep the ones they started with, and a failed reload keeps the previous ones.
void TRecordingServer::TImpl::WaitForReload() {
  Reload->async_wait([this](const beast::error_code &AError, int) {
    if (AError) return;
    if (!Tls) {
      Log(QString(), "SIGHUP: nothing to reload without TLS");
    } else {
      QString error;
      Log(QString(), LoadTls(error) ? QString("TLS certificate and key reloaded")
                                    : "TLS reload failed, keeping the previous ones: " + error);
    }
    WaitForReload();
  });
}

TRecordingServer::TRecordingServer(const TServeOptions &AOptions, TLogEvent AOnLog)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Options = AOptions;
  FImpl->OnLog = std::move(AOnLog);
}

TRecordingServer::~TRecordingServer() = default;

bool TRecordingServer::Listen(QString &AError) {
  TImpl &s = *FImpl;
  s.Root.emplace(s.Options.Root);
  if (!s.Root->Check(AError)) return false;
  if ((!s.Options.TlsCert.isEmpty() || !s.Options.TlsKey.isEmpty()) && !s.LoadTls(AError))
    return false;
  s.RaiseFileLimit();
  if (!s.OpenListener(AError)) return false;
  if (!s.Options.Metrics.isEmpty()) {
    s.MetricsListener.emplace(s.Ioc, s.Metrics);
    std::string error;
    if (!s.MetricsListener->Listen(s.Options.Metrics.toStdString(), error)) {
      AError = "--metrics " + QString::fromStdString(error);
      return false;
    }
  }
  return true;
}

int TRecordingServer::MetricsPort() const {
  return FImpl->MetricsListener ? FImpl->MetricsListener->Port() : 0;
}

void TRecordingServer::SetLogDropped(std::function<uint64_t()> ACount) {
  FImpl->Metrics.LogDropped = std::move(ACount);
}

// The listening socket systemd passed (socket activation: it can bind port 443 for a server
// with no privilege at all), or one of its own on --bind and --port.
bool TRecordingServer::TImpl::OpenListener(QString &AError) {
  beast::error_code ec;
  const int passed = sd_listen_fds(1);
  if (passed > 0) {
    const int fd = SD_LISTEN_FDS_START;
    if (passed > 1 || sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
      AError = "systemd passed a socket that is not one listening TCP socket (the .socket unit "
               "must hold one ListenStream=)";
      return false;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    Acceptor.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (!ec) Acceptor.non_blocking(true, ec);
    if (ec) {
      AError = "the socket systemd passed: " + ErrorText(ec);
      return false;
    }
    const auto endpoint = Acceptor.local_endpoint(ec);
    Options.Bind = QString::fromStdString(Unmapped(endpoint.address()).to_string());
    SocketActivated = true;
    return true;
  }
  const auto address = net::ip::make_address(Options.Bind.toStdString(), ec);
  if (ec) {
    AError = Options.Bind + ": not an IP address";
    return false;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(Options.Port));
  Acceptor.open(endpoint.protocol(), ec);
  if (!ec) Acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) Acceptor.bind(endpoint, ec);
  if (!ec) Acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) Acceptor.non_blocking(true, ec);
  if (ec) {
    AError = QString("%1:%2: %3").arg(Options.Bind).arg(Options.Port).arg(ErrorText(ec));
    return false;
  }
  return true;
}

int TRecordingServer::Port() const {
  beast::error_code ec;
  const auto ep = FImpl->Acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void TRecordingServer::Run(bool AHandleSignals) {
  TImpl &s = *FImpl;
  s.Log(QString(),
        QString("listening on %1:%2, serving %3%4%5%6")
            .arg(s.Options.Bind)
            .arg(Port())
            .arg(s.Root->Path())
            .arg(s.Tls ? " over TLS" : "")
            .arg(s.Options.Rate > 0 ? QString(", %1 bytes/s per connection").arg(s.Options.Rate)
                                    : QString())
            .arg(s.Options.Follow ? ", following growing recordings" : ""));
  if (s.SocketActivated) s.Log(QString(), "listening on the socket systemd passed");
  if (s.MetricsListener)
    s.Log(QString(), QString("metrics and health on %1 (/metrics, /healthz)")
                         .arg(s.Options.Metrics.section(':', 0, -2) + ":" +
                              QString::number(s.MetricsListener->Port())));
  if (!s.Root->ResolvesBeneath())
    s.Log(QString(),
          "openat2 is not available (Linux before 5.6?): names are checked after "
          "opening instead of resolved beneath the served folder");
  if (AHandleSignals) {
    s.Signals.emplace(s.Ioc, SIGINT, SIGTERM);
    s.Signals->async_wait([&s](const beast::error_code &AError, int) {
      if (!AError) s.StopAll();
    });
    s.Reload.emplace(s.Ioc, SIGHUP);
    s.WaitForReload();
    s.DrainSignal.emplace(s.Ioc, SIGUSR1);
    s.DrainSignal->async_wait([&s](const beast::error_code &AError, int) {
      if (!AError) s.StartDrain();
    });
  }
  s.StartWorkers();
  s.Accept();
  if (s.MetricsListener) s.MetricsListener->Start();
  uint64_t watchdog = 0;
  if (sd_watchdog_enabled(0, &watchdog) > 0 && watchdog > 0) {
    s.WatchdogInterval = std::chrono::microseconds(watchdog / 3);
    s.Watchdog();
  }
  sd_notify(0, "READY=1");
  s.Ioc.run();
  s.StopWorkers();
  s.Log(QString(), "stopped");
}

void TRecordingServer::Shutdown() {
  net::post(FImpl->Ioc, [this] { FImpl->StopAll(); });
}
