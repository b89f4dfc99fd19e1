#include "recording_server.h"

#include "prefixed_stream.h"
#include "served_root.h"

#include "stream/raw_text_read.h"
#include "stream/stream_protocol.h"

#include "common/code_page.h"
#include "common/version.h"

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

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <list>
#include <optional>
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

constexpr auto kFollowPoll = 100ms;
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

struct TRecordingServer::TImpl {
  TServeOptions Options;
  TLogEvent OnLog;
  std::optional<TServedRoot> Root;
  std::shared_ptr<ssl::context> Tls;  // none: plain WebSocket
  // Connections counted per address and in all. Sessions give theirs back when they go, which
  // can be while Ioc is destroyed, so these are declared before it.
  std::unordered_map<std::string, int> PerAddress;
  int Connections = 0;

  net::io_context Ioc;
  tcp::acceptor Acceptor{Ioc};
  std::optional<net::signal_set> Signals;
  std::optional<net::signal_set> Reload;
  net::steady_timer ShutdownTimer{Ioc};
  net::steady_timer SweepTimer{Ioc};
  net::steady_timer AcceptTimer{Ioc};
  bool ShuttingDown = false;
  Clock::time_point ShutdownDeadline;
  std::list<std::weak_ptr<TSession>> Sessions;
  TLogBudget RefusalLog{20, 2};
  uint64_t AcceptFailures = 0;
  Clock::duration AcceptDelay{};

  void Log(const QString &APeer, const QString &AText) {
    if (!OnLog) return;
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz");
    OnLog(APeer.isEmpty() ? stamp + " " + AText : stamp + " " + APeer + " " + AText);
  }
  bool LoadTls(QString &AError);
  bool RaiseFileLimit();
  void Accept();
  void AcceptFailed(const beast::error_code &AError);
  void Admit(tcp::socket ASocket);
  void Refuse(tcp::socket &ASocket, const QString &APeer, const QString &AWhy);
  void Sweep();
  Clock::duration SweepInterval() const;
  void StopAll();
  void Drain();
  void WaitForReload();
  TOpenResult Open(const QString &AName) const { return Root->Open(AName); }
  qint64 RecordingSize(const QString &AName) const;
};

// The size of the whole recording a name belongs to (its .icm, .screen and .voice files), which
// grows while any of them grows; for other names the size of the file alone.
qint64 TRecordingServer::TImpl::RecordingSize(const QString &AName) const {
  static const QStringList kExtensions = {".icm", ".screen", ".voice"};
  QStringList names{AName};
  const qsizetype dot = AName.lastIndexOf('.');
  const qsizetype slash = AName.lastIndexOf('/');
  if (dot > slash && kExtensions.contains(AName.mid(dot).toLower())) {
    names.clear();
    for (const QString &e : kExtensions) names << AName.left(dot) + e;
  }
  qint64 total = 0;
  for (const QString &n : names) {
    const TOpenResult r = Open(n);
    if (r.Fd) total += r.Size;
  }
  return total;
}

// What the server keeps of every connection, whatever it is carried over.
class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(TRecordingServer::TImpl &AServer, QString APeer, std::string AAddress)
      : FServer(AServer), FPeer(std::move(APeer)), FAddress(std::move(AAddress)) {
    ++FServer.Connections;
    ++FServer.PerAddress[FAddress];
  }
  virtual ~TSession() {
    --FServer.Connections;
    const auto it = FServer.PerAddress.find(FAddress);
    if (it != FServer.PerAddress.end() && --it->second <= 0) FServer.PerAddress.erase(it);
  }
  TSession(const TSession &) = delete;
  TSession &operator=(const TSession &) = delete;

  virtual void Start() = 0;
  // Ends the connection for a server that shuts down.
  virtual void Shutdown() = 0;
  // Closes the connection when it has overrun one of its time limits.
  virtual void Sweep(Clock::time_point ANow) = 0;

 protected:
  TRecordingServer::TImpl &FServer;
  QString FPeer;
  std::string FAddress;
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
    if constexpr (kTls) {
      beast::async_detect_ssl(Socket(), FRequestBuffer,
                              [self = Self()](const beast::error_code &AError, bool AIsTls) {
                                self->OnDetect(AError, AIsTls);
                              });
    } else {
      ReadRequest();
    }
  }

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
        CloseHard();
      }
    } else if (FWriting) {
      if (ANow - FWriteStart >= Ms(o.WriteTimeout)) {
        Log(QString("a send took longer than %1 ms, closed").arg(o.WriteTimeout));
        CloseHard();
      }
    } else if (o.IdleTimeout > 0 && !FJob && FReplies.empty() &&
               ANow - FLastRequest >= Ms(o.IdleTimeout)) {
      Log(QString("no request for %1 ms, closed").arg(o.IdleTimeout));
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
    if (FLogBudget.Take()) Log(AText + LeftOutText(FLogBudget.TakeLeftOut()));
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
    Log(QString("disconnected (%1), %2 bytes sent%3")
            .arg(AError == websocket::error::closed ? QString("closed") : ErrorText(AError))
            .arg(FSent)
            .arg(FLogBudget.TakeLeftOut() > 0 ? QString(", some log lines left out") : QString()));
  }

  void OnDetect(const beast::error_code &AError, bool AIsTls) {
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
    if (!FClosed) LogLimited(AWhy);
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
    if (AError) return Abandon("bad request: " + ErrorText(AError));
    http::request<http::string_body> request = FParser->release();
    FParser.reset();
    if (!websocket::is_upgrade(request)) {
      LogLimited("not a WebSocket request, answered 426");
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
    FRateStart = Clock::now();
    FRateBytes = 0;
    if (FServer.Options.Follow) {
      FRecordingSize = FServer.RecordingSize(FName);
      FLastGrowth = Clock::now();
    }
    // A wait of the previous job ends now; the new one starts at once.
    if (FWaiting) FTimer.cancel();
    FWaiting = false;
    Pump();
  }

  void CloseJob() {
    if (FJob) FLastRequest = Clock::now();  // idle from the end of the request on
    FJob = false;
    FFd.reset();
  }

  void Fail(TTransferError AError, const QString &AMessage) {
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
      return Fail(teFileError, name + ": read error: " + QString::fromLocal8Bit(strerror(errno)));
    }
    if (st.st_size <= FPos) return AtEnd();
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
      if (AError) return self->Ended(AError);
      self->FSent += n;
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
      FHeader.clear();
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
      const qint64 size = FServer.RecordingSize(FName);
      if (size != FRecordingSize) {
        FRecordingSize = size;
        FLastGrowth = Clock::now();
      }
      if (Clock::now() - FLastGrowth < Ms(FServer.Options.FollowIdle))
        return WaitThenPump(kFollowPoll);
    }
    LogLimited(QString("3105 FILE=%1 END=%2").arg(Printable(FName)).arg(FPos));
    CloseJob();
    Reply(BuildReply(DT_STREAM_EOF, FDomain, "1", {}));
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
  Clock::time_point FLastGrowth;

  bool FWriting = false;
  bool FWaiting = false;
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
  int64_t FSent = 0;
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
  return true;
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

void TRecordingServer::TImpl::Accept() {
  Acceptor.async_accept([this](const beast::error_code &AError, tcp::socket ASocket) {
    if (AError) return AcceptFailed(AError);
    if (AcceptFailures > 0) {
      Log(QString(), QString("accepting again after %1 failed tries").arg(AcceptFailures));
      AcceptFailures = 0;
      AcceptDelay = {};
    }
    Admit(std::move(ASocket));
    Accept();
  });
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

void TRecordingServer::TImpl::Admit(tcp::socket ASocket) {
  beast::error_code ec;
  const auto endpoint = ASocket.remote_endpoint(ec);
  if (ec) return;  // gone already; the socket closes as it goes
  const auto address = Unmapped(endpoint.address());
  const QString peer = (address.is_v6() ? QString("[%1]:%2") : QString("%1:%2"))
                           .arg(QString::fromStdString(address.to_string()))
                           .arg(endpoint.port());
  const std::string key = AddressKey(address);
  if (Connections >= Options.MaxConnections)
    return Refuse(ASocket, peer, QString("%1 connections already").arg(Connections));
  if (Options.MaxPerAddress > 0) {
    const auto it = PerAddress.find(key);
    if (it != PerAddress.end() && it->second >= Options.MaxPerAddress)
      return Refuse(ASocket, peer,
                    QString("%1 connections from this address already").arg(it->second));
  }
  // Replies are small and follow a block at once; waiting to fill a packet only delays them.
  ASocket.set_option(tcp::no_delay(true), ec);
  std::shared_ptr<TSession> session;
  if (Tls)
    session = std::make_shared<TSessionOf<ssl::stream<tcp::socket>>>(*this, peer, key, Tls,
                                                                     std::move(ASocket), *Tls);
  else
    session =
        std::make_shared<TSessionOf<tcp::socket>>(*this, peer, key, nullptr, std::move(ASocket));
  Sessions.push_back(session);
  session->Start();
}

void TRecordingServer::TImpl::Refuse(tcp::socket &ASocket, const QString &APeer,
                                     const QString &AWhy) {
  if (RefusalLog.Take())
    Log(QString(), "refused " + APeer + ", " + AWhy + LeftOutText(RefusalLog.TakeLeftOut()));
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

void TRecordingServer::TImpl::Sweep() {
  const auto now = Clock::now();
  for (auto it = Sessions.begin(); it != Sessions.end();) {
    if (const auto session = it->lock()) {
      session->Sweep(now);
      ++it;
    } else {
      it = Sessions.erase(it);
    }
  }
  SweepTimer.expires_after(SweepInterval());
  SweepTimer.async_wait([this](const beast::error_code &AError) {
    if (!AError && !ShuttingDown) Sweep();
  });
}

void TRecordingServer::TImpl::StopAll() {
  if (ShuttingDown) return;
  ShuttingDown = true;
  Log(QString(), "shutting down");
  beast::error_code ignored;
  Acceptor.close(ignored);
  if (Signals) Signals->cancel();
  if (Reload) Reload->cancel();
  SweepTimer.cancel();
  AcceptTimer.cancel();
  for (auto &weak : Sessions)
    if (auto s = weak.lock()) s->Shutdown();
  ShutdownDeadline = Clock::now() + kShutdownGrace;
  Drain();
}

// Ends Run once every connection has gone, or when the grace time is over: players that do
// not answer the close frame in time are not waited for.
void TRecordingServer::TImpl::Drain() {
  Sessions.remove_if([](const std::weak_ptr<TSession> &s) { return s.expired(); });
  if (Sessions.empty() || Clock::now() >= ShutdownDeadline) {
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
  beast::error_code ec;
  const auto address = net::ip::make_address(s.Options.Bind.toStdString(), ec);
  if (ec) {
    AError = s.Options.Bind + ": not an IP address";
    return false;
  }
  s.RaiseFileLimit();
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(s.Options.Port));
  s.Acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.Acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.Acceptor.bind(endpoint, ec);
  if (!ec) s.Acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    AError = QString("%1:%2: %3").arg(s.Options.Bind).arg(s.Options.Port).arg(ErrorText(ec));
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
  }
  s.Sweep();
  s.Accept();
  s.Ioc.run();
  s.Log(QString(), "stopped");
}

void TRecordingServer::Shutdown() {
  net::post(FImpl->Ioc, [this] { FImpl->StopAll(); });
}
