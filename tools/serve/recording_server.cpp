#include "recording_server.h"

#include "stream/raw_text_read.h"
#include "stream/stream_protocol.h"

#include "common/code_page.h"
#include "common/version.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <list>
#include <optional>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kRequestTimeout = 30s;  // for the opening handshake request to arrive
constexpr auto kFollowPoll = 100ms;
constexpr auto kShutdownGrace = 2s;
constexpr std::size_t kCommandMax = 64 * 1024;

// A closed file descriptor when it goes.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int AFd) : FFd(AFd) {}
  TFd(TFd &&AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
  TFd &operator=(TFd &&AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FFd = std::exchange(AOther.FFd, -1);
    }
    return *this;
  }
  ~TFd() { Reset(); }
  void Reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }

 private:
  int FFd = -1;
};

// Control characters of a name or message shown as '?', so a log line stays one line.
QString Printable(const QString &AText) {
  QString out = AText;
  for (QChar &c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = '?';
  return out;
}

// The outcome of resolving a requested name inside the root.
struct TOpenResult {
  TFd Fd;
  qint64 Size = 0;
  TTransferError Error = teFileError;
  QString Message;
};

}  // namespace

class TSession;

struct TRecordingServer::TImpl {
  TServeOptions Options;
  TLogEvent OnLog;
  net::io_context Ioc;
  tcp::acceptor Acceptor{Ioc};
  std::optional<net::signal_set> Signals;
  net::steady_timer ShutdownTimer{Ioc};
  TFd RootFd;
  QString RootPath;  // canonical, without a trailing separator
  bool ShuttingDown = false;
  std::list<std::weak_ptr<TSession>> Sessions;

  void Log(const QString &APeer, const QString &AText) {
    if (!OnLog) return;
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz");
    OnLog(APeer.isEmpty() ? stamp + " " + AText : stamp + " " + APeer + " " + AText);
  }
  void Accept();
  void StopAll();
  void Drain();
  Clock::time_point ShutdownDeadline;
  TOpenResult Open(const QString &AName) const;
  std::optional<QString> RelativeName(const QString &AName) const;
  qint64 RecordingSize(const QString &AName) const;
};

namespace {

// Turns a requested name into a path below the root: separators may be "/" or "\", "." and empty
// parts are dropped; an absolute name, a ".." part or a NUL character refuse the name.
std::optional<QString> CleanName(const QString &AName) {
  if (AName.isEmpty() || AName.contains(QChar(0))) return std::nullopt;
  QString name = AName;
  name.replace('\\', '/');
  if (name.startsWith('/')) return std::nullopt;
  QStringList kept;
  for (const QString &part : name.split('/')) {
    if (part.isEmpty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    kept << part;
  }
  if (kept.isEmpty()) return std::nullopt;
  return kept.join('/');
}

}  // namespace

std::optional<QString> TRecordingServer::TImpl::RelativeName(const QString &AName) const {
  return CleanName(AName);
}

TOpenResult TRecordingServer::TImpl::Open(const QString &AName) const {
  TOpenResult r;
  const auto name = RelativeName(AName);
  if (!name) {
    r.Error = teFileNotFound;
    r.Message = Printable(AName) + ": refused, the name leaves the served folder";
    return r;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are served.
  const QByteArray path = QFile::encodeName(*name);
  TFd fd(::openat(RootFd.Get(), path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    const int e = errno;
    r.Error = e == ENOENT || e == ENOTDIR ? teFileNotFound : teFileOpenError;
    r.Message =
        Printable(*name) + (r.Error == teFileNotFound
                                ? ": not found"
                                : ": cannot be opened: " + QString::fromLocal8Bit(strerror(e)));
    return r;
  }
  // What was opened must lie inside the root, whatever links the name went through.
  char target[PATH_MAX + 1];
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd.Get());
  const ssize_t n = ::readlink(link.constData(), target, PATH_MAX);
  const QString real = n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString();
  if (!real.startsWith(RootPath + "/")) {
    r.Error = teFileNotFound;
    r.Message = Printable(*name) + ": refused, the name leaves the served folder";
    return r;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    r.Error = teFileOpenError;
    r.Message = Printable(*name) + ": not a file";
    return r;
  }
  r.Fd = std::move(fd);
  r.Size = st.st_size;
  return r;
}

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

class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(TRecordingServer::TImpl &AServer, tcp::socket ASocket)
      : FServer(AServer), FWs(std::move(ASocket)), FTimer(FWs.get_executor()) {
    beast::error_code ec;
    const auto ep = FWs.next_layer().remote_endpoint(ec);
    FPeer =
        ec ? QString("?")
           : QString("%1:%2").arg(QString::fromStdString(ep.address().to_string())).arg(ep.port());
  }

  void Start() {
    FParser.header_limit(8 * 1024);
    FParser.body_limit(4 * 1024);
    FTimer.expires_after(kRequestTimeout);
    FTimer.async_wait([self = shared_from_this()](const beast::error_code &AError) {
      if (!AError && !self->FAccepted) {
        self->Log("no handshake, closed");
        beast::error_code ignored;
        self->FWs.next_layer().close(ignored);
      }
    });
    http::async_read(FWs.next_layer(), FRequestBuffer, FParser,
                     [self = shared_from_this()](const beast::error_code &AError, std::size_t) {
                       self->OnRequest(AError);
                     });
  }

  // Ends the connection for a server that shuts down.
  void Shutdown() {
    FTimer.cancel();
    CloseJob();
    beast::error_code ignored;
    if (FWs.is_open())
      FWs.async_close(websocket::close_code::going_away,
                      [self = shared_from_this()](const beast::error_code &) {});
    else
      FWs.next_layer().close(ignored);
  }

 private:
  void Log(const QString &AText) { FServer.Log(FPeer, AText); }

  void OnRequest(const beast::error_code &AError) {
    if (AError) {
      FTimer.cancel();
      if (AError != net::error::operation_aborted)
        Log("bad request: " + QString::fromStdString(AError.message()));
      return;
    }
    http::request<http::string_body> request = FParser.release();
    if (!websocket::is_upgrade(request)) {
      FTimer.cancel();
      Log("not a WebSocket request, answered 426");
      auto response = std::make_shared<http::response<http::string_body>>(
          http::status::upgrade_required, request.version());
      response->set(http::field::server, ServerName());
      response->set(http::field::upgrade, "websocket");
      response->set(http::field::connection, "Upgrade");
      response->set(http::field::sec_websocket_version, "13");
      response->set(http::field::content_type, "text/plain");
      response->body() = "This is a Corvella recording server; it speaks WebSocket only.\n";
      response->prepare_payload();
      http::async_write(
          FWs.next_layer(), *response,
          [self = shared_from_this(), response](const beast::error_code &, std::size_t) {
            beast::error_code ignored;
            self->FWs.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
          });
      return;
    }
    // Version 8 clients speak the framing of version 13; Beast's server only answers the latter.
    FVersion = QString::fromStdString(std::string(request[http::field::sec_websocket_version]));
    if (FVersion == "8") request.set(http::field::sec_websocket_version, "13");
    FWs.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    FWs.set_option(websocket::stream_base::decorator([](websocket::response_type &AResponse) {
      AResponse.set(http::field::server, ServerName());
    }));
    FWs.read_message_max(kCommandMax);
    FWs.auto_fragment(false);
    FWs.async_accept(request, [self = shared_from_this()](const beast::error_code &AAcceptError) {
      self->OnAccept(AAcceptError);
    });
  }

  static std::string ServerName() { return std::string("corvella-serve/") + kCorvellaVersion; }

  void OnAccept(const beast::error_code &AError) {
    FAccepted = true;
    FTimer.cancel();
    if (AError) {
      Log("handshake refused (version " + Printable(FVersion) +
          "): " + QString::fromStdString(AError.message()));
      return;
    }
    Log("connected, WebSocket version " + Printable(FVersion));
    ReadNext();
  }

  void ReadNext() {
    AsyncReadRawPiece(FWs, FMessage, 4096,
                      [self = shared_from_this()](const beast::error_code &AError, std::size_t) {
                        self->OnPiece(AError);
                      });
  }

  void OnPiece(const beast::error_code &AError) {
    if (AError) {
      Log(QString("disconnected (%1), %2 bytes sent")
              .arg(AError == websocket::error::closed ? QString("closed")
                                                      : QString::fromStdString(AError.message()))
              .arg(FSent));
      CloseJob();
      FTimer.cancel();
      return;
    }
    if (!FWs.is_message_done()) {
      ReadNext();
      return;
    }
    if (FWs.got_text()) {
      const auto data = FMessage.cdata();
      HandleCommand(
          DecodeCodePage(static_cast<const char *>(data.data()), data.size(), kServerCodePage));
    }
    FMessage.consume(FMessage.size());
    ReadNext();
  }

  void HandleCommand(const QString &AText) {
    const QStringList parts = SplitProtocol(AText, kPartSeparator);
    if (parts.size() != 3) {
      Log(QString("malformed command ignored (%1 parts)").arg(parts.size()));
      return;
    }
    const QString &code = parts[0];
    const QStringList params = SplitProtocol(parts[2], kFieldSeparator);
    if (code == DT_START_STREAM) {
      const auto file = FieldValue(params, "FILE");
      const auto pos = FieldValue(params, "POS");
      const auto chunk = FieldValue(params, "CHUNK");
      Log(QString("%1 FILE=%2 POS=%3 CHUNK=%4")
              .arg(code, Printable(file.value_or("(none)")), Printable(pos.value_or("(none)")),
                   Printable(chunk.value_or("(none)"))));
      StartJob(parts[1], file.value_or(QString()), pos.value_or(QString()),
               chunk.value_or(QString()));
    } else if (code == DT_STOP_STREAM) {
      Log(code + (FJob ? QString(" FILE=%1 at POS=%2").arg(Printable(FName)).arg(FPos)
                       : QString(" (nothing sent)")));
      CloseJob();
    } else {
      Log(Printable(code) + " ignored");
    }
  }

  void StartJob(const QString &ADomain, const QString &AFile, const QString &APos,
                const QString &AChunk) {
    CloseJob();
    FDomain = ADomain;
    if (AFile.isEmpty()) return Fail(teFileNotFound, "FILE missing");
    TOpenResult opened = FServer.Open(AFile);
    if (!opened.Fd) return Fail(opened.Error, opened.Message);
    const auto pos = ParseDecimal(APos);
    if (!pos || *pos < 0 || *pos > opened.Size)
      return Fail(tePosInvalid, QString("POS=%1 is not a position in %2 (%3 bytes)")
                                    .arg(Printable(APos), Printable(AFile))
                                    .arg(opened.Size));
    const auto chunk = ParseDecimal(AChunk);
    if (!chunk || *chunk <= 0)
      return Fail(teSizeInvalid, QString("CHUNK=%1 is not a block size").arg(Printable(AChunk)));
    FFd = std::move(opened.Fd);
    FName = *FServer.RelativeName(AFile);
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
    FJob = false;
    FFd.Reset();
  }

  void Fail(TTransferError AError, const QString &AMessage) {
    Log(QString("3104 ERR=%1 MSG=%2").arg(int(AError)).arg(AMessage));
    Reply(BuildReply(DT_STREAM_RESULT, FDomain, "0",
                     {QString("ERR=%1").arg(int(AError)), "MSG=" + AMessage}));
  }

  void Reply(const QString &AText) {
    FReplies.push_back(EncodeCodePage(AText, kServerCodePage).toStdString());
    Pump();
  }

  // Sends what is due next: a queued reply, else the next block of the current job. Only one
  // write is ever in flight, and the next block is read only when the last one has gone.
  void Pump() {
    if (FWriting || !FWs.is_open()) return;
    if (!FReplies.empty()) {
      FWriting = true;
      FWs.text(true);
      FWs.async_write(net::buffer(FReplies.front()),
                      [self = shared_from_this()](const beast::error_code &AError, std::size_t) {
                        self->FReplies.pop_front();
                        self->FWriting = false;
                        if (!AError) self->Pump();
                      });
      return;
    }
    if (!FJob || FWaiting) return;
    if (const auto wait = RateWait(); wait > Clock::duration::zero()) return WaitThenPump(wait);

    FData.resize(std::size_t(FChunk));
    const ssize_t n = ::pread(FFd.Get(), FData.data(), FData.size(), FPos);
    if (n < 0) {
      const QString name = FName;
      CloseJob();
      return Fail(teFileError, name + ": read error: " + QString::fromLocal8Bit(strerror(errno)));
    }
    if (n == 0) return AtEnd();
    FLastGrowth = Clock::now();
    FHeader = BuildDataHeader(FPos, n).toStdString();
    FWriting = true;
    FWs.binary(true);
    const std::array<net::const_buffer, 2> message{net::buffer(FHeader),
                                                   net::buffer(FData.data(), std::size_t(n))};
    FWs.async_write(message, [self = shared_from_this(), job = FJobId, n](
                                 const beast::error_code &AError, std::size_t) {
      self->FWriting = false;
      if (AError) return;  // the read that fails with it ends the session
      self->FSent += n;
      self->FRateBytes += n;
      if (job == self->FJobId) self->FPos += n;
      self->Pump();
    });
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
    FTimer.async_wait([self = shared_from_this(), job = FJobId](const beast::error_code &AError) {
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
      if (Clock::now() - FLastGrowth < std::chrono::milliseconds(FServer.Options.FollowIdle))
        return WaitThenPump(kFollowPoll);
    }
    Log(QString("3105 FILE=%1 END=%2").arg(Printable(FName)).arg(FPos));
    CloseJob();
    Reply(BuildReply(DT_STREAM_EOF, FDomain, "1", {}));
  }

  TRecordingServer::TImpl &FServer;
  websocket::stream<tcp::socket> FWs;
  net::steady_timer FTimer;
  QString FPeer;
  QString FVersion;
  bool FAccepted = false;
  beast::flat_buffer FRequestBuffer;
  http::request_parser<http::string_body> FParser;
  beast::flat_buffer FMessage;

  // The current job: a file sent from FPos on in blocks of FChunk bytes.
  bool FJob = false;
  uint64_t FJobId = 0;
  TFd FFd;
  QString FName;
  QString FDomain;
  qint64 FPos = 0;
  int FChunk = 0;
  qint64 FRecordingSize = 0;
  Clock::time_point FLastGrowth;

  bool FWriting = false;
  bool FWaiting = false;
  std::deque<std::string> FReplies;
  std::vector<char> FData;
  std::string FHeader;
  Clock::time_point FRateStart;
  int64_t FRateBytes = 0;
  int64_t FSent = 0;
};

void TRecordingServer::TImpl::Accept() {
  Acceptor.async_accept([this](const beast::error_code &AError, tcp::socket ASocket) {
    if (AError) {
      if (AError != net::error::operation_aborted && !ShuttingDown) {
        Log(QString(), "accept failed: " + QString::fromStdString(AError.message()));
        Accept();
      }
      return;
    }
    Sessions.remove_if([](const std::weak_ptr<TSession> &s) { return s.expired(); });
    if (int(Sessions.size()) >= Options.MaxConnections) {
      beast::error_code ec;
      const auto ep = ASocket.remote_endpoint(ec);
      Log(QString(), QString("refused %1:%2, %3 connections already")
                         .arg(QString::fromStdString(ep.address().to_string()))
                         .arg(ep.port())
                         .arg(Sessions.size()));
      ASocket.close(ec);
    } else {
      auto session = std::make_shared<TSession>(*this, std::move(ASocket));
      Sessions.push_back(session);
      session->Start();
    }
    Accept();
  });
}

void TRecordingServer::TImpl::StopAll() {
  if (ShuttingDown) return;
  ShuttingDown = true;
  Log(QString(), "shutting down");
  beast::error_code ignored;
  Acceptor.close(ignored);
  if (Signals) Signals->cancel();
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

TRecordingServer::TRecordingServer(const TServeOptions &AOptions, TLogEvent AOnLog)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Options = AOptions;
  FImpl->OnLog = std::move(AOnLog);
}

TRecordingServer::~TRecordingServer() = default;

bool TRecordingServer::Listen(QString &AError) {
  TImpl &s = *FImpl;
  const QFileInfo root(s.Options.Root);
  if (!root.isDir()) {
    AError = s.Options.Root + ": not a folder";
    return false;
  }
  s.RootPath = root.canonicalFilePath();
  s.RootFd =
      TFd(::open(QFile::encodeName(s.RootPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!s.RootFd) {
    AError = s.Options.Root + ": cannot be opened: " + QString::fromLocal8Bit(strerror(errno));
    return false;
  }
  if (s.RootPath == "/") s.RootPath.clear();  // every path then starts with RootPath + "/"
  beast::error_code ec;
  const auto address = net::ip::make_address(s.Options.Bind.toStdString(), ec);
  if (ec) {
    AError = s.Options.Bind + ": not an IP address";
    return false;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(s.Options.Port));
  s.Acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.Acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.Acceptor.bind(endpoint, ec);
  if (!ec) s.Acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    AError = QString("%1:%2: %3")
                 .arg(s.Options.Bind)
                 .arg(s.Options.Port)
                 .arg(QString::fromStdString(ec.message()));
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
        QString("listening on %1:%2, serving %3%4%5")
            .arg(s.Options.Bind)
            .arg(Port())
            .arg(s.RootPath.isEmpty() ? "/" : s.RootPath)
            .arg(s.Options.Rate > 0 ? QString(", %1 bytes/s per connection").arg(s.Options.Rate)
                                    : QString())
            .arg(s.Options.Follow ? ", following growing recordings" : ""));
  if (AHandleSignals) {
    s.Signals.emplace(s.Ioc, SIGINT, SIGTERM);
    s.Signals->async_wait([&s](const beast::error_code &AError, int) {
      if (!AError) s.StopAll();
    });
  }
  s.Accept();
  s.Ioc.run();
  s.Log(QString(), "stopped");
}

void TRecordingServer::Shutdown() {
  net::post(FImpl->Ioc, [this] { FImpl->StopAll(); });
}
