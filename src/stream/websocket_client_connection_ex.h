#pragma once
// One WebSocket connection of a TWebSocketClient: connects and shakes hands on the caller's
// thread, then reads on a thread of its own and hands every received message, pong, error,
// close and the end of its thread to the owner's thread (the thread that started it), one at a
// time and in order. Only TWebSocketClient uses it.
//
// Hand-over: the reading thread posts the event to a relay object living in the owner's thread
// and waits until the owner's thread has run it, so the message buffer is never touched by both
// threads at once. Release() is the way out: after it nothing more reaches the owner, a waiting
// hand-over that has not started is dropped, and the connection finishes (its close handshake
// included) on its own thread while a process-wide reaper keeps it until its thread has ended.
// Nothing of this ever waits for the owner's thread, so the owner may release a connection from
// anywhere, also from inside one of its events.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

// The developer trace of the WebSocket connections ("corvella.websocket", debug level, off unless
// enabled, e.g. QT_LOGGING_RULES="corvella.websocket.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcWebSocket)

class TWebSocketClientConnectionEx
    : public std::enable_shared_from_this<TWebSocketClientConnectionEx> {
 public:
  // Run on the owner's thread. A message's data is valid only during the event.
  using TReadMessageEvent = std::function<void(const QString &AText)>;
  using TReadBinaryEvent = std::function<void(QByteArrayView AData)>;
  using TCloseEvent = std::function<void(int ACode)>;
  using TErrorEvent = std::function<void(int AError, const QString &AErrorDes)>;
  using TTerminateEvent = std::function<void()>;

  // A handshake value "-" sends no such header. The connection is made by SockConnect.
  TWebSocketClientConnectionEx(const QString &AHost, const QString &APort,
                               const QString &AResourceName, const QString &AOrigin,
                               const QString &AProtocol, const QString &AExtension,
                               const QString &ACookie, int AVersion);
  ~TWebSocketClientConnectionEx();

  TWebSocketClientConnectionEx(const TWebSocketClientConnectionEx &) = delete;
  TWebSocketClientConnectionEx &operator=(const TWebSocketClientConnectionEx &) = delete;

  // Milliseconds the connect may take; the opening handshake gets as long again.
  void SetConnectionTimeout(int AMilliseconds) { FConnectionTimeout = AMilliseconds; }
  void SetEncoding(bool AReadUTF8, bool AWriteUTF8);

  // Resolves, connects and shakes hands on the calling thread; false with LastErrorDesc set when
  // any step fails or runs out of time.
  bool SockConnect();
  QString LastErrorDesc() const { return FLastErrorDesc; }
  // Starts the reading thread; events go to the calling thread, which needs a Qt event loop.
  void Start();

  // Queue a text message (one final frame) or the close handshake; never wait. Owner's thread.
  void WriteData(const QString &AText);
  void Close(int ACode, const QString &AReason);
  // The owner lets go: see above. Call once, on the owner's thread.
  static void Release(std::shared_ptr<TWebSocketClientConnectionEx> AConnection);

  // Set by the owner before Start.
  TReadMessageEvent OnReadMessage;
  TReadBinaryEvent OnReadBinary;
  TReadMessageEvent OnReadPong;
  TCloseEvent OnClose;
  TErrorEvent OnError;
  TTerminateEvent OnTerminate;

  // The payloads of the last ping and pong received (reading thread).
  QByteArray Ping() const;
  QByteArray Pong() const;

 private:
  struct TLink;
  class TRelay;
  friend class TConnectionReaper;

  using TWebSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  void Run();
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

  const std::string FHost, FPort, FResourceName, FOrigin, FProtocol, FExtension, FCookie;
  const int FVersion;
  int FConnectionTimeout = 5000;
  bool FReadUTF8 = false, FWriteUTF8 = true;  // owner's thread
  QString FLastErrorDesc;

  boost::asio::io_context FIoc;
  TWebSocket FWs;
  boost::beast::http::response<boost::beast::http::string_body> FResponse;

  // The reading thread's own state.
  boost::beast::flat_buffer FFramedStream;  // the message being assembled, text or binary
  bool FInMessage = false;
  bool FClosing = false;
  bool FReadDone = false, FCloseDone = false;
  boost::beast::error_code FReadError, FCloseError;
  bool FWriting = false;
  std::deque<std::string> FWriteQueue;

  mutable std::mutex FPingLock;
  QByteArray FPing, FPong;

  std::shared_ptr<TLink> FLink;
  TRelay *FRelay = nullptr;  // lives in the owner's thread, which deletes it
  std::thread FThread;
  std::atomic<bool> FFinished{false};
};
