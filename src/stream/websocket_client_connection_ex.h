#pragma once
// One WebSocket connection of a TWebSocketClient: looks the host up, connects, secures the
// connection with TLS when asked and shakes hands, all on a thread of its own, then reads there
// and hands the outcome of the opening, every received message, pong, error, close and the end
// of its thread to the owner's thread (the thread that started it), one at a time and in order.
// Only TWebSocketClient uses it.
//
// Hand-over: the connection's thread posts the event to a relay object living in the owner's
// thread and waits until the owner's thread has run it, so the message buffer is never touched by
// both threads at once. Release() is the way out: after it nothing more reaches the owner, a
// waiting hand-over that has not started is dropped, an opening under way is cut short, and the
// connection finishes (its close handshake included) on its own thread while a process-wide
// reaper keeps it until its thread has ended. Nothing of this ever waits for the owner's thread
// or for the network, so the owner may release a connection from anywhere, also from inside one
// of its events.

#include "stream/tls_options.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The developer trace of the WebSocket connections ("corvella.websocket", debug level, off unless
// enabled, e.g. QT_LOGGING_RULES="corvella.websocket.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcWebSocket)

class TWebSocketClientConnectionEx
    : public std::enable_shared_from_this<TWebSocketClientConnectionEx> {
 public:
  // Run on the owner's thread. A message's data is valid only during the event.
  using TOpenEvent = std::function<void(bool AConnected, const QString &AError)>;
  using TReadMessageEvent = std::function<void(const QString &AText)>;
  using TReadBinaryEvent = std::function<void(QByteArrayView AData)>;
  using TCloseEvent = std::function<void(int ACode)>;
  using TErrorEvent = std::function<void(int AError, const QString &AErrorDes)>;
  using TTerminateEvent = std::function<void()>;

  // A handshake value "-" sends no such header. Nothing happens until Start.
  TWebSocketClientConnectionEx(const QString &AHost, const QString &APort,
                               const QString &AResourceName, const QString &AOrigin,
                               const QString &AProtocol, const QString &AExtension,
                               const QString &ACookie, int AVersion);
  ~TWebSocketClientConnectionEx();

  TWebSocketClientConnectionEx(const TWebSocketClientConnectionEx &) = delete;
  TWebSocketClientConnectionEx &operator=(const TWebSocketClientConnectionEx &) = delete;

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
  static void Release(std::shared_ptr<TWebSocketClientConnectionEx> AConnection);

  // Set by the owner before Start.
  TOpenEvent OnOpen;
  TReadMessageEvent OnReadMessage;
  TReadBinaryEvent OnReadBinary;
  TReadMessageEvent OnReadPong;
  TCloseEvent OnClose;
  TErrorEvent OnError;
  TTerminateEvent OnTerminate;

  // The payloads of the last ping and pong received (reading thread).
  QByteArray Ping() const;
  QByteArray Pong() const;

  // The error a read ends with when a message is larger than the limit: the WebSocket close code
  // that says so.
  static constexpr int kMessageTooBig = 1009;
  static constexpr std::size_t kMessageMax = 16 * 1024 * 1024;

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

  mutable std::mutex FPingLock;
  QByteArray FPing, FPong;

  std::shared_ptr<TLookup> FLookup;  // shared with a name lookup that may outlive us
  std::shared_ptr<TLink> FLink;
  TRelay *FRelay = nullptr;  // lives in the owner's thread, which deletes it
  std::thread FThread;
  std::atomic<bool> FFinished{false};
};
