#pragma once
// A WebSocket client connection to a recording server behind a small interface: host and port,
// TLS or not, an Active switch, WriteData for text messages and events for connect, a connect
// that failed, disconnect, error, text and binary messages and pong.
//
// Activation returns at once: the name lookup, the connect, the TLS handshake and the WebSocket
// handshake run on the connection's own thread, so the owner's thread (a window's) never waits
// for the network. The lookup and the connect together get 5000 ms, the handshakes as long
// again; then OnConnect or OnConnectError (with the reason, also in LastError) tells how it went.
// Afterwards that thread reads, and every event reaches the owner's thread (which needs a running
// Qt event loop) synchronously and in order. Deactivating or destroying never waits for that
// thread or for the network: the connection finishes its close handshake on its own, and nothing
// reaches a client after it was destroyed. A client may be destroyed from inside one of its own
// events.

#include "stream/tls_options.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TWebSocketClientConnectionEx;

class TWebSocketClient {
 public:
  using TConnectEvent = std::function<void(TWebSocketClient *ASender)>;
  using TDisconnectEvent = std::function<void(TWebSocketClient *ASender, int ACode)>;
  using TErrorEvent =
      std::function<void(TWebSocketClient *ASender, int AError, const QString &AErrorDes)>;
  using TMessageEvent = std::function<void(TWebSocketClient *ASender, const QString &AText)>;
  // One complete binary message; the bytes are valid only during the event.
  using TBinaryEvent = std::function<void(TWebSocketClient *ASender, QByteArrayView AData)>;

  static constexpr int kConnectionTimeout = 5000;  // ms, for lookup and connect, and handshakes
  static constexpr int kNormalClosure = 1000;
  // OnError's number when the server sent a message larger than the 16 MiB a client takes.
  static constexpr int kMessageTooBig = 1009;

  TWebSocketClient();
  ~TWebSocketClient();

  TWebSocketClient(const TWebSocketClient &) = delete;
  TWebSocketClient &operator=(const TWebSocketClient &) = delete;

  QString Host() const { return FHost; }
  void SetHost(const QString &AHost) { FHost = AHost; }
  int Port() const { return FPort; }
  void SetPort(int APort) { FPort = APort; }
  // Used by the next activation.
  TTlsOptions Tls() const { return FTls; }
  void SetTls(const TTlsOptions &ATls) { FTls = ATls; }

  // A connection exists and is established.
  bool Active() const;
  // A connection is being made.
  bool Connecting() const { return FWebSocket && FConnecting; }
  // true: starts connecting (nothing with an empty host or port 0: LastError says so); false:
  // closes with code 1000, or gives up a connection being made, and Active reads false at once.
  void SetActive(bool AActive);
  bool IsConnect() const { return FIsConnect; }
  // Why the last activation failed ("connection refused", "handshake timed out", ...); empty
  // while one is under way and after a successful one.
  QString LastError() const { return FLastError; }

  // Sends AText as one final text frame while active; otherwise drops it.
  void WriteData(const QString &AText);
  // Received text is UTF-8 with AReadUTF8, else code page 949; sent text is UTF-8 with
  // AWriteUTF8, else the recording code page.
  void SetEncoding(bool AReadUTF8, bool AWriteUTF8);
  bool ReadUTF8() const { return FReadUTF8; }
  bool WriteUTF8() const { return FWriteUTF8; }

  // Milliseconds since the connection opened or last received a message or pong.
  int32_t LastRecvTime() const;
  int32_t PingPongTime() const { return FPingPongTime; }
  // 0 while no ping is outstanding (the client sends none).
  int32_t SendPingTime() const;

  TConnectEvent OnConnect() const { return FOnConnect; }
  void SetOnConnect(TConnectEvent AEvent) { FOnConnect = std::move(AEvent); }
  // An activation that did not connect, with the reason.
  TMessageEvent OnConnectError() const { return FOnConnectError; }
  void SetOnConnectError(TMessageEvent AEvent) { FOnConnectError = std::move(AEvent); }
  TDisconnectEvent OnDisconnect() const { return FOnDisconnect; }
  void SetOnDisconnect(TDisconnectEvent AEvent) { FOnDisconnect = std::move(AEvent); }
  TErrorEvent OnError() const { return FOnError; }
  void SetOnError(TErrorEvent AEvent) { FOnError = std::move(AEvent); }
  TMessageEvent OnMessage() const { return FOnMessage; }
  void SetOnMessage(TMessageEvent AEvent) { FOnMessage = std::move(AEvent); }
  TBinaryEvent OnBinary() const { return FOnBinary; }
  void SetOnBinary(TBinaryEvent AEvent) { FOnBinary = std::move(AEvent); }
  TMessageEvent OnPong() const { return FOnPong; }
  void SetOnPong(TMessageEvent AEvent) { FOnPong = std::move(AEvent); }

 private:
  void Activate();
  void Deactivate();
  void ReleaseConnection();
  // The connection's events, on the owner's thread.
  void DoOpen(bool AConnected, const QString &AError);
  void DoReadMessage(const QString &AText);
  void DoReadBinary(QByteArrayView AData);
  void DoReadPong(const QString &AText);
  void DoClose(int ACode);
  void DoError(int AError, const QString &AErrorDes);
  void DoTerminate();

  std::shared_ptr<TWebSocketClientConnectionEx> FWebSocket;
  TBinaryEvent FOnBinary;
  TConnectEvent FOnConnect;
  TMessageEvent FOnMessage;
  TMessageEvent FOnPong;
  int FPort = 0;
  TDisconnectEvent FOnDisconnect;
  QString FHost;
  TErrorEvent FOnError;
  bool FReadUTF8 = false;
  bool FWriteUTF8 = true;
  int32_t FPingPongTime = 0;
  uint32_t FSendPingTick = 0;
  uint32_t FLastRecvTick = 0;
  bool FIsConnect = false;
  bool FConnecting = false;
  QString FLastError;
  TTlsOptions FTls;
  TMessageEvent FOnConnectError;
};
