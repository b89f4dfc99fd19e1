#include "stream/websocket_client.h"

#include "stream/websocket_connection.h"

#include <chrono>

namespace {

// The millisecond uptime counter; differences are taken unsigned so they survive wrapping.
uint32_t TickCount() {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

static_assert(TWebSocketClient::kMessageTooBig == TWebSocketClientConnectionEx::kMessageTooBig);

TWebSocketClient::TWebSocketClient() = default;

TWebSocketClient::~TWebSocketClient() {
  // Closing (when active) and letting go are what Release does: the connection then finishes on
  // its own thread and none of its events can reach this client any more.
  FIsConnect = false;
  ReleaseConnection();
}

bool TWebSocketClient::Active() const { return FWebSocket && FIsConnect; }

void TWebSocketClient::SetActive(bool AActive) {
  const bool on = Active() || Connecting();
  if (AActive == on) return;
  if (AActive)
    Activate();
  else
    Deactivate();
}

void TWebSocketClient::Activate() {
  ReleaseConnection();
  FIsConnect = false;
  FLastError.clear();
  if (FHost.isEmpty() || FPort == 0) {
    FLastError = "no host or port";
    return;
  }
  auto connection = std::make_shared<TWebSocketClientConnectionEx>(FHost, QString::number(FPort),
                                                                   "/", "-", "-", "-", "-", 8);
  connection->SetConnectionTimeout(kConnectionTimeout);
  connection->SetEncoding(FReadUTF8, FWriteUTF8);
  connection->SetTls(FTls);
  connection->OnOpen = [this](bool AConnected, const QString &AError) {
    DoOpen(AConnected, AError);
  };
  connection->OnReadMessage = [this](const QString &AText) { DoReadMessage(AText); };
  connection->OnReadBinary = [this](QByteArrayView AData) { DoReadBinary(AData); };
  connection->OnReadPong = [this](const QString &AText) { DoReadPong(AText); };
  connection->OnClose = [this](int ACode) { DoClose(ACode); };
  connection->OnError = [this](int AError, const QString &AErrorDes) {
    DoError(AError, AErrorDes);
  };
  connection->OnTerminate = [this] { DoTerminate(); };
  FWebSocket = connection;
  FConnecting = true;
  connection->Start();
}

void TWebSocketClient::Deactivate() {
  FIsConnect = false;
  if (FConnecting) {
    // Nothing is open to close: the connection being made is dropped with its events.
    FConnecting = false;
    ReleaseConnection();
    return;
  }
  if (FWebSocket) FWebSocket->Close(kNormalClosure, QString());
}

void TWebSocketClient::ReleaseConnection() {
  if (FWebSocket) TWebSocketClientConnectionEx::Release(std::move(FWebSocket));
  FWebSocket.reset();
}

void TWebSocketClient::WriteData(const QString &AText) {
  if (Active()) FWebSocket->WriteData(AText);
}

void TWebSocketClient::SetEncoding(bool AReadUTF8, bool AWriteUTF8) {
  FReadUTF8 = AReadUTF8;
  FWriteUTF8 = AWriteUTF8;
  if (FWebSocket) FWebSocket->SetEncoding(AReadUTF8, AWriteUTF8);
}

int32_t TWebSocketClient::LastRecvTime() const { return int32_t(TickCount() - FLastRecvTick); }

int32_t TWebSocketClient::SendPingTime() const {
  return FSendPingTick == 0 ? 0 : int32_t(TickCount() - FSendPingTick);
}

// Each handler below raises its event last: a handler may destroy this client.

void TWebSocketClient::DoOpen(bool AConnected, const QString &AError) {
  FConnecting = false;
  if (!AConnected) {
    FLastError = AError;
    ReleaseConnection();
    if (FOnConnectError) FOnConnectError(this, AError);
    return;
  }
  FIsConnect = true;
  FLastRecvTick = TickCount();
  if (FOnConnect) FOnConnect(this);
}

void TWebSocketClient::DoReadMessage(const QString &AText) {
  FLastRecvTick = TickCount();
  if (FOnMessage) FOnMessage(this, AText);
}

void TWebSocketClient::DoReadBinary(QByteArrayView AData) {
  FLastRecvTick = TickCount();
  if (FOnBinary) FOnBinary(this, AData);
}

void TWebSocketClient::DoReadPong(const QString &AText) {
  FLastRecvTick = TickCount();
  FPingPongTime = int32_t(TickCount() - FSendPingTick);
  FSendPingTick = 0;
  if (FOnPong) FOnPong(this, AText);
}

void TWebSocketClient::DoClose(int ACode) {
  FIsConnect = false;
  if (FOnDisconnect) FOnDisconnect(this, ACode);
}

void TWebSocketClient::DoError(int AError, const QString &AErrorDes) {
  if (FOnError) FOnError(this, AError, AErrorDes);
}

void TWebSocketClient::DoTerminate() {
  // The thread has ended: the connection is forgotten, and the reaper joins it.
  FIsConnect = false;
  FConnecting = false;
  ReleaseConnection();
}
