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

#include <QByteArrayView>
#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

// The developer trace of the WebSocket connections ("corvella.websocket", debug level, off unless
// enabled, e.g. QT_LOGGING_RULES="corvella.websocket.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcWebSocket)

class TWebSocketClientConnectionEx {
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
  // Without Release, waits for the connection's thread (a connection never started has none).
  ~TWebSocketClientConnectionEx();

  TWebSocketClientConnectionEx(const TWebSocketClientConnectionEx &) = delete;
  TWebSocketClientConnectionEx &operator=(const TWebSocketClientConnectionEx &) = delete;

  // Milliseconds the name lookup and the connect may take together; the TLS and WebSocket
  // handshakes get as long again.
  void SetConnectionTimeout(int AMilliseconds);
  void SetEncoding(bool AReadUTF8, bool AWriteUTF8);
  void SetTls(const TTlsOptions &ATls);

  // Starts the connection's thread, which opens the connection (OnOpen tells how that went) and
  // then reads. Events go to the calling thread, which needs a Qt event loop. Call once, after
  // setting the events.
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

  // The error a read ends with when a message is larger than the limit: the WebSocket close code
  // that says so.
  static constexpr int kMessageTooBig = 1009;
  static constexpr std::size_t kMessageMax = 16 * 1024 * 1024;

 private:
  class TCore;
  friend class TConnectionReaper;
  std::shared_ptr<TCore> FCore;
};
