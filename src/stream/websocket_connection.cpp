#include "stream/websocket_connection.h"

#include "stream/raw_text_read.h"
#include "stream/stream_protocol.h"

#include "common/code_page.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcWebSocket, "corvella.websocket", QtInfoMsg)

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Pieces of a message are read this large at most; a whole message may be up to kMessageMax.
constexpr std::size_t kPiece = 64 * 1024;
// The close code of a connection that ended without a close frame.
constexpr int kAbnormalClosure = 1006;

// The trace line: local time, ": ", the message with its size. Built only when it is wanted.
void Trace(const char *AFormat, qint64 ASize) {
  if (!lcWebSocket().isDebugEnabled()) return;
  qCDebug(lcWebSocket).noquote() << QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss") +
                                        ": " + QString::fromLatin1(AFormat).arg(ASize);
}

// Every event we post (from the connections' threads, and the relays' deferred deletion on the
// owner's thread) is posted under this one lock as well: the queues of posted events are Qt's,
// guarded by Qt's locks, which thread checkers do not see.
std::mutex gPostLock;

QEvent::Type RelayEventType() {
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

QString ErrorText(const beast::error_code &AError) {
  if (AError == net::error::connection_refused) return "connection refused";
  if (AError == net::error::host_not_found || AError == net::error::host_not_found_try_again)
    return "host not found";
  if (AError == beast::error::timeout) return "timed out";
  if (AError == websocket::error::closed) return "closed";
  if (AError == ssl::error::stream_truncated) return "the connection was cut";
  if (AError == net::error::eof) return "the server closed the connection";
  if (AError == net::error::connection_reset) return "the connection was reset";
  return QString::fromStdString(AError.message());
}

bool IsAddress(const std::string &AHost) {
  beast::error_code ec;
  net::ip::make_address(AHost, ec);
  return !ec;
}

std::string Header(const QString &AValue) {
  return AValue == "-" ? std::string() : AValue.toStdString();
}

}  // namespace

// The connection itself, which the connection's thread and the reaper keep for as long as they
// need it, whatever becomes of the owner's TWebSocketClientConnectionEx.
class TWebSocketClientConnectionEx::TCore {
 public:
  TCore(const QString &AHost, const QString &APort,
                               const QString &AResourceName, const QString &AOrigin,
        const QString &AProtocol, const QString &AExtension, const QString &ACookie,
        int AVersion);
  ~TCore();

  TCore(const TCore &) = delete;
  TCore &operator=(const TCore &) = delete;

  // Milliseconds the name lookup and the connect may take together; the TLS and WebSocket
  // handshakes get as long again.
  void SetConnectionTimeout(int AMilliseconds) { FConnectionTimeout = AMilliseconds; }
  void SetEncoding(bool AReadUTF8, bool AWriteUTF8);
  void SetTls(const TTlsOptions &ATls) { FTls = ATls; }

  // Starts the connection's thread, which opens the connection (OnOpen tells how that went) and
  // then reads. Events go to the calling thread, which needs a Qt event loop. Call once.
  void Start();

  // Queue a text message (one final frame) or the close handshake; never wait. Owner's thread.
  void WriteData(const QString &AText);
  void Close(int ACode, const QString &AReason);
  // The owner lets go: see above. Call once, on the owner's thread.
  static void Release(std::shared_ptr<TCore> AConnection);

  // Set by the owner before Start.
  TOpenEvent OnOpen;
  TReadMessageEvent OnReadMessage;
  TReadBinaryEvent OnReadBinary;
  TReadMessageEvent OnReadPong;
  TCloseEvent OnClose;
  TErrorEvent OnError;
  TTerminateEvent OnTerminate;

 private:
  struct TLink;
  struct TLookup;
  class TRelay;
  friend class TConnectionReaper;

  using TPlainWs = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
  using TTlsWs =
      boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;
  using TDeadline = std::chrono::steady_clock::time_point;

  void Run();
  // The opening: name lookup, connect, TLS handshake, WebSocket handshake. Connection's thread.
  bool Open(QString &AError);
  bool Lookup(TDeadline ADeadline, std::vector<boost::asio::ip::tcp::endpoint> &AEndpoints,
              QString &AError);
  bool MakeTls(QString &AError);
  void AbortOpen();
  void ReadNext();
  void OnPiece(const boost::beast::error_code &AError, std::size_t ABytes);
  void Finish(const boost::beast::error_code &AError);
  void End();
  void WriteNext();
  // Runs AWork on the owner's thread; with AWait, returns only when it has run or never will.
  void HandOver(std::function<void()> AWork, bool AWait);
  QString DecodeText() const;
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  void Abort();
  // AWork(the WebSocket stream), whichever kind this connection uses.
  template <class Work>
  void WithWs(Work &&AWork) {
    if (FTlsWs)
      AWork(*FTlsWs);
    else
      AWork(FPlainWs);
  }
  boost::asio::ip::tcp::socket &Socket();

  const std::string FHost, FPort, FResourceName, FOrigin, FProtocol, FExtension, FCookie;
  const int FVersion;
  int FConnectionTimeout = 5000;
  bool FReadUTF8 = false, FWriteUTF8 = true;  // owner's thread
  TTlsOptions FTls;                           // set before Start

  boost::asio::io_context FIoc;
  // The connection's thread's own from here on.
  TPlainWs FPlainWs;
  std::unique_ptr<boost::asio::ssl::context> FTlsContext;
  std::unique_ptr<TTlsWs> FTlsWs;
  boost::asio::steady_timer FOpenTimer;
  bool FOpening = false;
  bool FOpenAborted = false;
  boost::beast::http::response<boost::beast::http::string_body> FResponse;
  boost::beast::flat_buffer FFramedStream;  // the message being assembled, text or binary
  bool FInMessage = false;
  bool FClosing = false;
  bool FReadDone = false, FCloseDone = false;
  boost::beast::error_code FReadError, FCloseError;
  bool FWriting = false;
  std::deque<std::string> FWriteQueue;

  std::shared_ptr<TLookup> FLookup;  // shared with a name lookup that may outlive us
  std::shared_ptr<TLink> FLink;
  TRelay *FRelay = nullptr;  // lives in the owner's thread, which deletes it
  std::thread FThread;
  std::atomic<bool> FFinished{false};
};

// What the reading thread and the owner's thread share. Events are posted under Lock and the
// relay takes Lock before it looks at one, which orders them for thread checkers too.
struct TWebSocketClientConnectionEx::TCore::TLink {
  std::mutex Lock;
  std::condition_variable Wake;
  bool OwnerGone = false;
  bool Delivering = false;
  std::deque<std::function<void()>> Queue;
  uint64_t Posted = 0, Done = 0;
};

// A name lookup runs on a thread of its own that nobody waits for: the system's resolver cannot be
// interrupted, and a name server that never answers would otherwise hold whoever waits for it
// beyond the connect time-out (or, when the connection goes, the one who frees it). The opening
// waits here until the answer, the time-out or Release, whichever comes first.
struct TWebSocketClientConnectionEx::TCore::TLookup {
  std::mutex Lock;
  std::condition_variable Wake;
  bool Finished = false, Aborted = false;
  beast::error_code Error;
  std::vector<tcp::endpoint> Endpoints;
};

class TWebSocketClientConnectionEx::TCore::TRelay : public QObject {
 public:
  explicit TRelay(std::shared_ptr<TLink> ALink) : FLink(std::move(ALink)) {}

  bool event(QEvent *AEvent) override {
    TLink &link = *FLink;
    std::unique_lock<std::mutex> lock(link.Lock);
    if (AEvent->type() != RelayEventType()) {
      lock.unlock();
      return QObject::event(AEvent);  // may delete this relay
    }
    if (link.OwnerGone || link.Queue.empty()) return true;
    std::function<void()> work = std::move(link.Queue.front());
    link.Queue.pop_front();
    link.Delivering = true;
    lock.unlock();
    // The owner may release the connection inside; this relay then lives on until it returns.
    const std::shared_ptr<TLink> keep = FLink;
    work();
    lock.lock();
    link.Delivering = false;
    ++link.Done;
    lock.unlock();
    link.Wake.notify_all();
    return true;
  }

 private:
  const std::shared_ptr<TLink> FLink;
};

// Keeps released connections until their threads have ended, and joins them: on every later
// release, and at exit (after cutting the rest short).
class TConnectionReaper {
 public:
  static TConnectionReaper &Instance() {
    static TConnectionReaper reaper;
    return reaper;
  }
  void Add(std::shared_ptr<TWebSocketClientConnectionEx::TCore> AConnection) {
    std::vector<std::shared_ptr<TWebSocketClientConnectionEx::TCore>> done;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (AConnection && AConnection->FThread.joinable()) FList.push_back(std::move(AConnection));
      for (auto it = FList.begin(); it != FList.end();) {
        if ((*it)->Finished()) {
          done.push_back(std::move(*it));
          it = FList.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Destroyed outside the lock: destroying joins a thread that has ended or is just ending.
  }
  ~TConnectionReaper() {
    std::vector<std::shared_ptr<TWebSocketClientConnectionEx::TCore>> rest;
    {
      std::lock_guard<std::mutex> guard(FLock);
      rest.swap(FList);
    }
    for (auto &c : rest) c->Abort();
  }

 private:
  // The trace category is made before the reaper, so it outlives threads the reaper stops.
  TConnectionReaper() { (void)lcWebSocket(); }
  std::mutex FLock;
  std::vector<std::shared_ptr<TWebSocketClientConnectionEx::TCore>> FList;
};

TWebSocketClientConnectionEx::TCore::TCore(
    const QString &AHost, const QString &APort, const QString &AResourceName,
    const QString &AOrigin, const QString &AProtocol, const QString &AExtension,
    const QString &ACookie, int AVersion)
    : FHost(AHost.toStdString()),
      FPort(APort.toStdString()),
      FResourceName(AResourceName.toStdString()),
      FOrigin(Header(AOrigin)),
      FProtocol(Header(AProtocol)),
      FExtension(Header(AExtension)),
      FCookie(Header(ACookie)),
      FVersion(AVersion),
      FPlainWs(FIoc),
      FOpenTimer(FIoc),
      FLookup(std::make_shared<TLookup>()),
      FLink(std::make_shared<TLink>()) {}

TWebSocketClientConnectionEx::TCore::~TCore() {
  if (FThread.joinable()) FThread.join();
}

void TWebSocketClientConnectionEx::TCore::SetEncoding(bool AReadUTF8, bool AWriteUTF8) {
  FReadUTF8 = AReadUTF8;
  FWriteUTF8 = AWriteUTF8;
}

tcp::socket &TWebSocketClientConnectionEx::TCore::Socket() {
  return FTlsWs ? FTlsWs->next_layer().next_layer() : FPlainWs.next_layer();
}

void TWebSocketClientConnectionEx::TCore::Start() {
  FRelay = new TRelay(FLink);
  FThread = std::thread(&TWebSocketClientConnectionEx::TCore::Run, this);
}

void TWebSocketClientConnectionEx::TCore::Run() {
  QString error;
  const bool open = Open(error);
  HandOver(
      [this, open, error] {
        if (OnOpen) OnOpen(open, error);
      },
      true);
  if (open) {
    WithWs([this](auto &AWs) {
      AWs.read_message_max(kMessageMax);
      AWs.auto_fragment(false);
      AWs.control_callback([this](websocket::frame_type AKind, beast::string_view APayload) {
        // Beast has already answered a ping with a pong of the same payload.
        const QByteArray payload(APayload.data(), qsizetype(APayload.size()));
        if (AKind == websocket::frame_type::pong) {
          HandOver(
              [this, payload] {
                if (OnReadPong) OnReadPong(QString::fromLatin1(payload));
              },
              true);
        }
      });
    });
    ReadNext();
    FIoc.run();
  }
  FFinished.store(true, std::memory_order_release);
  HandOver(
      [this] {
        // The owner usually releases the connection in here; the copy outlives that.
        const TTerminateEvent terminate = OnTerminate;
        if (terminate) terminate();
      },
      false);
}

bool TWebSocketClientConnectionEx::TCore::Lookup(TDeadline ADeadline, std::vector<tcp::endpoint> &AEndpoints,
                                          QString &AError) {
  beast::error_code ec;
  const net::ip::address address = net::ip::make_address(FHost, ec);
  bool ok = false;
  const unsigned long port = std::stoul("0" + FPort);
  if (!ec) {
    if (port == 0 || port > 65535) {
      AError = "invalid port";
      return false;
    }
    AEndpoints = {tcp::endpoint(address, uint16_t(port))};
    return true;
  }
  const std::shared_ptr<TLookup> lookup = FLookup;
  try {
    std::thread([lookup, host = FHost, service = FPort] {
      net::io_context ioc;
      tcp::resolver resolver(ioc);
      beast::error_code error;
      std::vector<tcp::endpoint> endpoints;
      for (const auto &entry : resolver.resolve(host, service, error))
        endpoints.push_back(entry.endpoint());
      {
        std::lock_guard<std::mutex> guard(lookup->Lock);
        lookup->Error = error;
        lookup->Endpoints = std::move(endpoints);
        lookup->Finished = true;
      }
      lookup->Wake.notify_all();
    }).detach();
  } catch (const std::system_error &) {
    AError = "name lookup failed: no thread for it";
    return false;
  }
  std::unique_lock<std::mutex> lock(lookup->Lock);
  ok = lookup->Wake.wait_until(lock, ADeadline,
                               [&] { return lookup->Finished || lookup->Aborted; });
  if (lookup->Aborted) {
    AError = "closed";
    return false;
  }
  if (!ok) {
    AError = "name lookup timed out";
    return false;
  }
  if (lookup->Error || lookup->Endpoints.empty()) {
    AError = lookup->Error ? ErrorText(lookup->Error) : "host not found";
    return false;
  }
  AEndpoints = lookup->Endpoints;
  return true;
}

bool TWebSocketClientConnectionEx::TCore::MakeTls(QString &AError) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  beast::error_code ec;
  if (FTls.Insecure) {
    context->set_verify_mode(ssl::verify_none);
  } else {
    // The system's store; a system without one still trusts an authority given explicitly.
    context->set_default_verify_paths(ec);
    if (!FTls.CaFile.isEmpty()) {
      context->load_verify_file(QFile::encodeName(FTls.CaFile).toStdString(), ec);
      if (ec) {
        AError = QString("cannot read the certificate authority file %1 (%2)")
                     .arg(FTls.CaFile, QString::fromStdString(ec.message()));
        return false;
      }
    }
    context->set_verify_mode(ssl::verify_peer);
  }
  FTlsContext = std::move(context);
  FTlsWs = std::make_unique<TTlsWs>(FIoc, *FTlsContext);
  SSL *const tls = FTlsWs->next_layer().native_handle();
  const bool address = IsAddress(FHost);
  // Server name indication lets a server with several names pick the certificate for ours; an
  // address is never sent as a name.
  if (!address) SSL_set_tlsext_host_name(tls, FHost.c_str());
  if (!FTls.Insecure) {
    X509_VERIFY_PARAM *const param = SSL_get0_param(tls);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (address)
      X509_VERIFY_PARAM_set1_ip_asc(param, FHost.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, FHost.c_str(), FHost.size());
  }
  return true;
}

bool TWebSocketClientConnectionEx::TCore::Open(QString &AError) {
  const auto timeout = std::chrono::milliseconds(FConnectionTimeout);
  std::vector<tcp::endpoint> endpoints;
  // The connect time-out covers the lookup too: a name server that does not answer is as much
  // a server that cannot be reached as one that does not answer the connect.
  if (!Lookup(std::chrono::steady_clock::now() + timeout, endpoints, AError)) return false;
  if (FTls.Enabled && !MakeTls(AError)) return false;

  // Each step's handler runs on this thread inside the loop below; the time-out closes the
  // socket, which ends whatever step is under way.
  beast::error_code result;
  bool done = false, timedOut = false;
  QString stage = "connect";
  FOpening = true;
  const auto finish = [&](const beast::error_code &AError) {
    result = AError;
    done = true;
    FOpenTimer.cancel();
  };
  const auto arm = [&] {
    FOpenTimer.expires_after(timeout);
    FOpenTimer.async_wait([this, &timedOut](const beast::error_code &AError) {
      if (AError || !FOpening) return;
      timedOut = true;
      AbortOpen();
    });
  };
  const auto shakeHands = [&] {
    stage = "handshake";
    WithWs([&](auto &AWs) {
      // Also bounds the close handshake later on.
      AWs.set_option(websocket::stream_base::timeout{timeout, websocket::stream_base::none(),
                                                     false});
      AWs.set_option(
          websocket::stream_base::decorator([this](websocket::request_type &ARequest) {
            ARequest.set(beast::http::field::sec_websocket_version, std::to_string(FVersion));
            if (!FOrigin.empty()) ARequest.set(beast::http::field::origin, FOrigin);
            if (!FProtocol.empty())
              ARequest.set(beast::http::field::sec_websocket_protocol, FProtocol);
            if (!FExtension.empty())
              ARequest.set(beast::http::field::sec_websocket_extensions, FExtension);
            if (!FCookie.empty()) ARequest.set(beast::http::field::cookie, FCookie);
          }));
      const std::string host =
          (FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost) + ":" + FPort;
      AWs.async_handshake(FResponse, host, FResourceName, finish);
    });
  };
  arm();
  net::async_connect(
      Socket(), endpoints, [&](const beast::error_code &AConnectError, const tcp::endpoint &) {
        if (AConnectError) {
          finish(AConnectError);
          return;
        }
        // Requests are small and follow the blocks they answer: without this each one would
        // wait for the server's delayed acknowledgement.
        beast::error_code ignored;
        Socket().set_option(tcp::no_delay(true), ignored);
        arm();
        if (!FTlsWs) {
          shakeHands();
          return;
        }
        stage = "TLS handshake";
        FTlsWs->next_layer().async_handshake(ssl::stream_base::client,
                                             [&](const beast::error_code &ATlsError) {
                                               if (ATlsError)
                                                 finish(ATlsError);
                                               else
                                                 shakeHands();
                                             });
      });
  // Only until the opening is done: a failed handshake leaves Beast's own timer pending, and
  // what is left runs (harmlessly) with the reading, or never.
  while (!done && FIoc.run_one() > 0) {
  }
  FIoc.restart();
  FOpening = false;

  if (done && !result) return true;
  if (FOpenAborted || !done)
    AError = "closed";
  else if (timedOut || result == net::error::timed_out || result == beast::error::timeout)
    AError = stage + " timed out";
  else if (result == websocket::error::upgrade_declined)
    AError = QString("handshake refused (HTTP %1)").arg(FResponse.result_int());
  else if (stage == "TLS handshake" && FTlsWs &&
           SSL_get_verify_result(FTlsWs->next_layer().native_handle()) != X509_V_OK)
    AError = QString("the server's certificate is not accepted: %1")
                 .arg(X509_verify_cert_error_string(
                     SSL_get_verify_result(FTlsWs->next_layer().native_handle())));
  else if (stage != "connect")
    AError = stage + " failed: " + ErrorText(result);
  else
    AError = ErrorText(result);
  beast::error_code ignored;
  Socket().close(ignored);
  return false;
}

void TWebSocketClientConnectionEx::TCore::AbortOpen() {
  beast::error_code ignored;
  Socket().close(ignored);
  FOpenTimer.cancel();
}

void TWebSocketClientConnectionEx::TCore::ReadNext() {
  WithWs([this](auto &AWs) {
    AsyncReadRawPiece(
        AWs, FFramedStream, kPiece,
        [this](const beast::error_code &AError, std::size_t ABytes) { OnPiece(AError, ABytes); });
  });
}

void TWebSocketClientConnectionEx::TCore::OnPiece(const beast::error_code &AError, std::size_t ABytes) {
  if (AError) {
    Finish(AError);
    return;
  }
  bool text = false, done = false;
  WithWs([&](auto &AWs) {
    text = AWs.got_text();
    done = AWs.is_message_done();
  });
  if (!text)
    Trace(FInMessage ? "ProcessStreamContinuation: %1" : "ProcessStream: %1", qint64(ABytes));
  FInMessage = !done;
  if (FInMessage) {
    ReadNext();
    return;
  }
  if (text) {
    HandOver(
        [this] {
          const QString message = DecodeText();
          if (OnReadMessage) OnReadMessage(message);
        },
        true);
  } else {
    HandOver(
        [this] {
          const auto data = FFramedStream.cdata();
          Trace("TTestWebSocketClientConnection: %1", qint64(data.size()));
          if (OnReadBinary)
            OnReadBinary(
                QByteArrayView(static_cast<const char *>(data.data()), qsizetype(data.size())));
        },
        true);
  }
  FFramedStream.consume(FFramedStream.size());
  ReadNext();
}

QString TWebSocketClientConnectionEx::TCore::DecodeText() const {
  const auto data = FFramedStream.cdata();
  const char *p = static_cast<const char *>(data.data());
  std::size_t n = 0;
  while (n < data.size() && p[n] != '\0') ++n;
  return FReadUTF8 ? QString::fromUtf8(p, qsizetype(n)) : DecodeCodePage(p, n, kServerCodePage);
}

void TWebSocketClientConnectionEx::TCore::Finish(const beast::error_code &AError) {
  // A close of our own ends the read (Beast aborts it); the end is told when the close is done.
  FReadError = AError;
  FReadDone = true;
  if (!FClosing || FCloseDone) End();
}

void TWebSocketClientConnectionEx::TCore::End() {
  int code = kAbnormalClosure;
  int reason = websocket::close_code::none;
  WithWs([&](auto &AWs) { reason = AWs.reason().code; });
  if (FClosing) {
    if (!FCloseError && reason != websocket::close_code::none) code = reason;
  } else if (FReadError == websocket::error::closed) {
    code = reason;
  } else {
    int number = FReadError.value();
    QString text = ErrorText(FReadError);
    // Beast has refused the message and closed with the code that says so; the owner must know
    // it from any other end, because asking again brings the same message again.
    if (FReadError == websocket::error::message_too_big) {
      number = code = kMessageTooBig;
      text = QString("a message larger than %1 MiB").arg(kMessageMax >> 20);
    }
    HandOver(
        [this, number, text] {
          if (OnError) OnError(number, text);
        },
        true);
  }
  HandOver(
      [this, code] {
        if (OnClose) OnClose(code);
      },
      true);
  FWriteQueue.clear();
  beast::error_code ignored;
  Socket().close(ignored);
}

void TWebSocketClientConnectionEx::TCore::WriteData(const QString &AText) {
  const QByteArray bytes = FWriteUTF8 ? AText.toUtf8() : EncodeCodePage(AText, RecordingCodePage());
  net::post(FIoc, [this, message = bytes.toStdString()]() mutable {
    bool open = false;
    WithWs([&](auto &AWs) { open = AWs.is_open(); });
    if (FClosing || !open) return;
    FWriteQueue.push_back(std::move(message));
    if (!FWriting) WriteNext();
  });
}

void TWebSocketClientConnectionEx::TCore::WriteNext() {
  if (FWriteQueue.empty() || FClosing) {
    FWriting = false;
    return;
  }
  FWriting = true;
  WithWs([this](auto &AWs) {
    AWs.text(true);
    AWs.async_write(net::buffer(FWriteQueue.front()),
                    [this](const beast::error_code &AError, std::size_t) {
                      FWriteQueue.pop_front();
                      if (AError) {
                        FWriting = false;
                        return;  // the read that fails with it reports the end
                      }
                      WriteNext();
                    });
  });
}

void TWebSocketClientConnectionEx::TCore::Close(int ACode, const QString &AReason) {
  net::post(FIoc, [this, ACode, reason = AReason.toStdString()] {
    // Not open yet: the opening is cut short instead.
    if (FOpening) {
      FOpenAborted = true;
      AbortOpen();
      return;
    }
    WithWs([&](auto &AWs) {
      if (FClosing || !AWs.is_open()) return;
      FClosing = true;
      AWs.async_close(websocket::close_reason(websocket::close_code(ACode), reason),
                      [this](const beast::error_code &AError) {
                        FCloseError = AError;
                        FCloseDone = true;
                        if (FReadDone) End();
                      });
    });
  });
}

void TWebSocketClientConnectionEx::TCore::HandOver(std::function<void()> AWork, bool AWait) {
  TLink &link = *FLink;
  std::unique_lock<std::mutex> lock(link.Lock);
  if (link.OwnerGone) return;
  link.Queue.push_back(std::move(AWork));
  const uint64_t ticket = ++link.Posted;
  {
    std::lock_guard<std::mutex> guard(gPostLock);
    QCoreApplication::postEvent(FRelay, new QEvent(RelayEventType()));
  }
  if (!AWait) return;
  // Released before the owner's thread took it up: it never will. Released while it runs: the
  // owner's thread is finishing it and waits for nothing of ours.
  link.Wake.wait(lock, [&] { return link.Done >= ticket || (link.OwnerGone && !link.Delivering); });
}

void TWebSocketClientConnectionEx::TCore::Abort() {
  {
    std::lock_guard<std::mutex> guard(FLookup->Lock);
    FLookup->Aborted = true;
  }
  FLookup->Wake.notify_all();
  FIoc.stop();
}

void TWebSocketClientConnectionEx::TCore::Release(
    std::shared_ptr<TWebSocketClientConnectionEx::TCore> AConnection) {
  if (!AConnection) return;
  TLink &link = *AConnection->FLink;
  bool delivering;
  {
    std::lock_guard<std::mutex> guard(link.Lock);
    link.OwnerGone = true;
    link.Queue.clear();
    delivering = link.Delivering;
  }
  link.Wake.notify_all();
  // A connection the owner no longer wants is told to stop, whatever state it is in: an opening
  // waiting for its name lookup at once, one under way by the close below.
  {
    std::lock_guard<std::mutex> guard(AConnection->FLookup->Lock);
    AConnection->FLookup->Aborted = true;
  }
  AConnection->FLookup->Wake.notify_all();
  AConnection->Close(1000, QString());
  if (TRelay *relay = std::exchange(AConnection->FRelay, nullptr)) {
    // Both change the thread's queue of posted events (a deletion drops the relay's events).
    std::lock_guard<std::mutex> guard(gPostLock);
    if (delivering)
      relay->deleteLater();  // it is running further up this stack
    else
      delete relay;
  }
  TConnectionReaper::Instance().Add(std::move(AConnection));
}

TWebSocketClientConnectionEx::TWebSocketClientConnectionEx(
    const QString &AHost, const QString &APort, const QString &AResourceName,
    const QString &AOrigin, const QString &AProtocol, const QString &AExtension,
    const QString &ACookie, int AVersion)
    : FCore(std::make_shared<TCore>(AHost, APort, AResourceName, AOrigin, AProtocol, AExtension,
                                    ACookie, AVersion)) {}

TWebSocketClientConnectionEx::~TWebSocketClientConnectionEx() = default;

void TWebSocketClientConnectionEx::SetConnectionTimeout(int AMilliseconds) {
  FCore->SetConnectionTimeout(AMilliseconds);
}

void TWebSocketClientConnectionEx::SetEncoding(bool AReadUTF8, bool AWriteUTF8) {
  FCore->SetEncoding(AReadUTF8, AWriteUTF8);
}

void TWebSocketClientConnectionEx::SetTls(const TTlsOptions &ATls) { FCore->SetTls(ATls); }

void TWebSocketClientConnectionEx::Start() {
  FCore->OnOpen = OnOpen;
  FCore->OnReadMessage = OnReadMessage;
  FCore->OnReadBinary = OnReadBinary;
  FCore->OnReadPong = OnReadPong;
  FCore->OnClose = OnClose;
  FCore->OnError = OnError;
  FCore->OnTerminate = OnTerminate;
  FCore->Start();
}

void TWebSocketClientConnectionEx::WriteData(const QString &AText) { FCore->WriteData(AText); }

void TWebSocketClientConnectionEx::Close(int ACode, const QString &AReason) {
  FCore->Close(ACode, AReason);
}

void TWebSocketClientConnectionEx::Release(
    std::shared_ptr<TWebSocketClientConnectionEx> AConnection) {
  if (AConnection) TCore::Release(std::move(AConnection->FCore));
}
