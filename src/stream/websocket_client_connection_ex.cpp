#include "stream/websocket_client_connection_ex.h"

#include "stream/raw_text_read.h"
#include "stream/stream_protocol.h"

#include "common/code_page.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QObject>

#include <condition_variable>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcWebSocket, "corvella.websocket", QtInfoMsg)

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Pieces of a message are read this large at most; a whole message may be up to kMessageMax.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kMessageMax = 16 * 1024 * 1024;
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
  return QString::fromStdString(AError.message());
}

std::string Header(const QString &AValue) {
  return AValue == "-" ? std::string() : AValue.toStdString();
}

}  // namespace

// What the reading thread and the owner's thread share. Events are posted under Lock and the
// relay takes Lock before it looks at one, which orders them for thread checkers too.
struct TWebSocketClientConnectionEx::TLink {
  std::mutex Lock;
  std::condition_variable Wake;
  bool OwnerGone = false;
  bool Delivering = false;
  std::deque<std::function<void()>> Queue;
  uint64_t Posted = 0, Done = 0;
};

class TWebSocketClientConnectionEx::TRelay : public QObject {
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
  void Add(std::shared_ptr<TWebSocketClientConnectionEx> AConnection) {
    std::vector<std::shared_ptr<TWebSocketClientConnectionEx>> done;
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
    std::vector<std::shared_ptr<TWebSocketClientConnectionEx>> rest;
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
  std::vector<std::shared_ptr<TWebSocketClientConnectionEx>> FList;
};

TWebSocketClientConnectionEx::TWebSocketClientConnectionEx(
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
      FWs(FIoc),
      FLink(std::make_shared<TLink>()) {}

TWebSocketClientConnectionEx::~TWebSocketClientConnectionEx() {
  if (FThread.joinable()) FThread.join();
}

void TWebSocketClientConnectionEx::SetEncoding(bool AReadUTF8, bool AWriteUTF8) {
  FReadUTF8 = AReadUTF8;
  FWriteUTF8 = AWriteUTF8;
}

bool TWebSocketClientConnectionEx::SockConnect() {
  const auto timeout = std::chrono::milliseconds(FConnectionTimeout);
  tcp::resolver resolver(FIoc);
  net::steady_timer timer(FIoc);
  beast::error_code result;
  bool timedOut = false;
  QString stage = "connect";

  // The timer bounds resolving and connecting; the handshake has the stream's own time-out.
  timer.expires_after(timeout);
  timer.async_wait([&](const beast::error_code &AError) {
    if (AError) return;
    timedOut = true;
    resolver.cancel();
    beast::error_code ignored;
    FWs.next_layer().close(ignored);
  });
  resolver.async_resolve(
      FHost, FPort,
      [&](const beast::error_code &AError, const tcp::resolver::results_type &AResults) {
        if (AError) {
          result = AError;
          timer.cancel();
          return;
        }
        net::async_connect(
            FWs.next_layer(), AResults,
            [&](const beast::error_code &AConnectError, const tcp::endpoint &) {
              timer.cancel();
              if (AConnectError || timedOut) {
                result = AConnectError ? AConnectError : net::error::timed_out;
                return;
              }
              stage = "handshake";
              FWs.set_option(
                  websocket::stream_base::timeout{timeout, websocket::stream_base::none(), false});
              FWs.set_option(
                  websocket::stream_base::decorator([this](websocket::request_type &ARequest) {
                    ARequest.set(beast::http::field::sec_websocket_version,
                                 std::to_string(FVersion));
                    if (!FOrigin.empty()) ARequest.set(beast::http::field::origin, FOrigin);
                    if (!FProtocol.empty())
                      ARequest.set(beast::http::field::sec_websocket_protocol, FProtocol);
                    if (!FExtension.empty())
                      ARequest.set(beast::http::field::sec_websocket_extensions, FExtension);
                    if (!FCookie.empty()) ARequest.set(beast::http::field::cookie, FCookie);
                  }));
              FWs.async_handshake(FResponse, FHost + ":" + FPort, FResourceName,
                                  [&](const beast::error_code &AHandshakeError) {
                                    result = AHandshakeError;
                                    // A failed handshake leaves the stream's
                                    // time-out pending; nothing else is wanted.
                                    FIoc.stop();
                                  });
            });
      });
  FIoc.run();
  FIoc.restart();

  if (!result) {
    FLastErrorDesc.clear();
    return true;
  }
  if (timedOut || result == net::error::timed_out || result == beast::error::timeout)
    FLastErrorDesc = stage + " timed out";
  else if (result == websocket::error::upgrade_declined)
    FLastErrorDesc = QString("handshake refused (HTTP %1)").arg(FResponse.result_int());
  else if (stage == "handshake")
    FLastErrorDesc = "handshake failed: " + ErrorText(result);
  else
    FLastErrorDesc = ErrorText(result);
  beast::error_code ignored;
  FWs.next_layer().close(ignored);
  return false;
}

void TWebSocketClientConnectionEx::Start() {
  FRelay = new TRelay(FLink);
  FWs.read_message_max(kMessageMax);
  FWs.auto_fragment(false);
  FWs.control_callback([this](websocket::frame_type AKind, beast::string_view APayload) {
    // Beast has already answered a ping with a pong of the same payload.
    const QByteArray payload(APayload.data(), qsizetype(APayload.size()));
    if (AKind == websocket::frame_type::ping) {
      std::lock_guard<std::mutex> guard(FPingLock);
      FPing = payload;
    } else if (AKind == websocket::frame_type::pong) {
      {
        std::lock_guard<std::mutex> guard(FPingLock);
        FPong = payload;
      }
      HandOver(
          [this, payload] {
            if (OnReadPong) OnReadPong(QString::fromLatin1(payload));
          },
          true);
    }
  });
  FThread = std::thread(&TWebSocketClientConnectionEx::Run, this);
}

QByteArray TWebSocketClientConnectionEx::Ping() const {
  std::lock_guard<std::mutex> guard(FPingLock);
  return FPing;
}

QByteArray TWebSocketClientConnectionEx::Pong() const {
  std::lock_guard<std::mutex> guard(FPingLock);
  return FPong;
}

void TWebSocketClientConnectionEx::Run() {
  ReadNext();
  FIoc.run();
  FFinished.store(true, std::memory_order_release);
  HandOver(
      [this] {
        // The owner usually releases the connection in here; the copy outlives that.
        const TTerminateEvent terminate = OnTerminate;
        if (terminate) terminate();
      },
      false);
}

void TWebSocketClientConnectionEx::ReadNext() {
  AsyncReadRawPiece(
      FWs, FFramedStream, kPiece,
      [this](const beast::error_code &AError, std::size_t ABytes) { OnPiece(AError, ABytes); });
}

void TWebSocketClientConnectionEx::OnPiece(const beast::error_code &AError, std::size_t ABytes) {
  if (AError) {
    Finish(AError);
    return;
  }
  const bool text = FWs.got_text();
  if (!text)
    Trace(FInMessage ? "ProcessStreamContinuation: %1" : "ProcessStream: %1", qint64(ABytes));
  FInMessage = !FWs.is_message_done();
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

QString TWebSocketClientConnectionEx::DecodeText() const {
  const auto data = FFramedStream.cdata();
  const char *p = static_cast<const char *>(data.data());
  std::size_t n = 0;
  while (n < data.size() && p[n] != '\0') ++n;
  return FReadUTF8 ? QString::fromUtf8(p, qsizetype(n)) : DecodeCodePage(p, n, kServerCodePage);
}

void TWebSocketClientConnectionEx::Finish(const beast::error_code &AError) {
  // A close of our own ends the read (Beast aborts it); the end is told when the close is done.
  FReadError = AError;
  FReadDone = true;
  if (!FClosing || FCloseDone) End();
}

void TWebSocketClientConnectionEx::End() {
  int code = kAbnormalClosure;
  if (FClosing) {
    if (!FCloseError && FWs.reason().code != websocket::close_code::none) code = FWs.reason().code;
  } else if (FReadError == websocket::error::closed) {
    code = FWs.reason().code;
  } else {
    const int number = FReadError.value();
    const QString text = ErrorText(FReadError);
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
  FWs.next_layer().close(ignored);
}

void TWebSocketClientConnectionEx::WriteData(const QString &AText) {
  const QByteArray bytes = FWriteUTF8 ? AText.toUtf8() : EncodeCodePage(AText, RecordingCodePage());
  net::post(FIoc, [this, message = bytes.toStdString()]() mutable {
    if (FClosing || !FWs.is_open()) return;
    FWriteQueue.push_back(std::move(message));
    if (!FWriting) WriteNext();
  });
}

void TWebSocketClientConnectionEx::WriteNext() {
  if (FWriteQueue.empty() || FClosing) {
    FWriting = false;
    return;
  }
  FWriting = true;
  FWs.text(true);
  FWs.async_write(net::buffer(FWriteQueue.front()),
                  [this](const beast::error_code &AError, std::size_t) {
                    FWriteQueue.pop_front();
                    if (AError) {
                      FWriting = false;
                      return;  // the read that fails with it reports the end
                    }
                    WriteNext();
                  });
}

void TWebSocketClientConnectionEx::Close(int ACode, const QString &AReason) {
  net::post(FIoc, [this, ACode, reason = AReason.toStdString()] {
    if (FClosing || !FWs.is_open()) return;
    FClosing = true;
    FWs.async_close(websocket::close_reason(websocket::close_code(ACode), reason),
                    [this](const beast::error_code &AError) {
                      FCloseError = AError;
                      FCloseDone = true;
                      if (FReadDone) End();
                    });
  });
}

void TWebSocketClientConnectionEx::HandOver(std::function<void()> AWork, bool AWait) {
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

void TWebSocketClientConnectionEx::Abort() { FIoc.stop(); }

void TWebSocketClientConnectionEx::Release(
    std::shared_ptr<TWebSocketClientConnectionEx> AConnection) {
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
  // A connection the owner no longer wants is told to stop, whatever state it is in.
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
