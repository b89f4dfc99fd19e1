#include "stream/stream_client.h"

#include "stream/websocket_client.h"

#include <QTimer>

#include <algorithm>
#include <climits>

TStreamClient2::TStreamClient2() : FRetryTimer(std::make_unique<QTimer>()) {
  FRetryTimer->setSingleShot(true);
  FRetryTimer->callOnTimeout([this] { Connect(); });
}

TStreamClient2::~TStreamClient2() { Stop(); }

bool TStreamClient2::Start(const QString &AHost, int APort) {
  if (FSocket) ReleaseSocket();
  FRetryTimer->stop();
  FHost = AHost;
  FPort = APort;
  FWasConnected = false;
  FRequested = false;
  FRequestPending = false;
  FEnded = false;
  FFatal = false;
  FNextRetryDelay = FFirstRetryMs;
  FLastError.clear();
  if (AHost.isEmpty() || APort <= 0 || APort > 65535) {
    FStreaming = false;
    FLastError = "no host or port";
    FState = scFailed;
    return false;
  }
  FStreaming = true;
  Connect();
  return true;
}

void TStreamClient2::Connect() {
  if (FSocket) ReleaseSocket();
  FSocket = std::make_unique<TWebSocketClient>();
  FSocket->SetEncoding(false, false);
  FSocket->SetOnConnect([this](TWebSocketClient *ASender) { DoConnect(ASender); });
  FSocket->SetOnConnectError(
      [this](TWebSocketClient *ASender, const QString &AError) { DoConnectError(ASender, AError); });
  FSocket->SetOnDisconnect(
      [this](TWebSocketClient *ASender, int ACode) { DoDisconnect(ASender, ACode); });
  FSocket->SetOnMessage(
      [this](TWebSocketClient *ASender, const QString &AText) { DoMessage(ASender, AText); });
  FSocket->SetOnBinary(
      [this](TWebSocketClient *ASender, QByteArrayView AData) { DoBinary(ASender, AData); });
  FSocket->SetOnError([this](TWebSocketClient *ASender, int AError, const QString &AErrorDes) {
    DoError(ASender, AError, AErrorDes);
  });
  FSocket->SetHost(FHost);
  FSocket->SetPort(FPort);
  FSocket->SetTls(FTls);
  FSocket->SetActive(true);
  SetState(scConnecting);
}

void TStreamClient2::Stop() {
  if (!FStreaming) return;
  FStreaming = false;
  FRequested = false;
  FRequestPending = false;
  FRetryTimer->stop();
  if (FSocket) {
    FSocket->SetActive(false);
    ReleaseSocket();
  }
  FState = scIdle;
}

void TStreamClient2::ReleaseSocket() {
  // Destroying the client closes what is still open on the connection's own thread, and no
  // event of the socket can reach this object afterwards.
  FSocket.reset();
  FIsSocketOpen = false;
}

void TStreamClient2::SetRetryDelays(int AFirstMs, int AMaxMs) {
  FFirstRetryMs = FNextRetryDelay = FRetryDelay = AFirstMs;
  FMaxRetryMs = AMaxMs;
}

bool TStreamClient2::Connected() const { return FSocket && FSocket->Active(); }

bool TStreamClient2::Reconnecting() const {
  return FStreaming && FWasConnected && FRequested &&
         (FState == scConnecting || FState == scRetryWait);
}

bool TStreamClient2::SendCommand(const QString &ACode, const QString &AParams) {
  if (!FSocket || !FSocket->Active()) return false;
  FSocket->WriteData(BuildCommand(ACode, FDomain, AParams));
  return true;
}

void TStreamClient2::SendStart(qint64 APosition) {
  FNextPos = APosition;
  SendCommand(DT_START_STREAM, StartStreamParams(FFileName, APosition, FBlockSize));
}

void TStreamClient2::StartStream(const QString &AFileName, qint64 APosition, int AChunk) {
  FFileName = AFileName;
  FBlockSize = AChunk;
  FNewPosition = -1;
  FRequested = true;
  FEnded = false;
  FRequestPending = false;
  FRequestPos = FNextPos = APosition;
  if (Connected()) {
    SendStart(APosition);
    return;
  }
  if (!FStreaming) return;
  if (FState == scConnecting) {
    FRequestPending = true;
  } else if (FReconnect && (FState == scDropped || FState == scRetryWait)) {
    // Someone wants data now: no point waiting out the pause.
    FRequestPending = true;
    FRetryTimer->stop();
    Connect();
  }
}

void TStreamClient2::StopStream() {
  FRequested = false;
  FRequestPending = false;
  SendCommand(DT_STOP_STREAM, QString());
  if (FState == scRetryWait) {
    FRetryTimer->stop();
    SetState(scDropped);
  }
}

void TStreamClient2::HandleReply(const QString &AText) {
  const auto reply = ParseReply(AText);
  if (!reply) return;
  if (reply->Code == DT_STREAM_RESULT) {
    if (reply->Result == "1" || !FOnStreamError) return;
    const qint64 error =
        ParseDecimal(FieldValue(reply->Params, "ERR").value_or(QString())).value_or(0);
    const QString message = FieldValue(reply->Params, "MSG").value_or(QString());
    const int number = error < INT_MIN || error > INT_MAX ? 0 : int(error);
    FOnStreamError(this, TTransferError(number), message);
  } else if (reply->Code == DT_STREAM_EOF) {
    // The whole file is here: a connection lost from now on has nothing to go on with.
    FRequested = false;
    FEnded = true;
    if (FOnStreamEof) FOnStreamEof(this);
  }
}

void TStreamClient2::HandleData(QByteArrayView AData) {
  if (!FStreaming) return;
  const auto header = ParseDataHeader(AData);
  if (!header) return;
  if (header->Position == FNextPos) FNextPos += header->Size;
  if (FOnStreamDownload)
    FOnStreamDownload(this, header->Position, header->Size, AData.data() + header->DataOffset);
}

void TStreamClient2::DoConnect(TWebSocketClient *) {
  FIsSocketOpen = true;
  // A connection that is up has no error; an older reason would be given for its end.
  FLastError.clear();
  const bool again = FWasConnected;
  FWasConnected = true;
  if (FRequested) {
    if (FRequestPending)
      SendStart(FRequestPos);
    else if (again)
      SendStart(FOnResumePosition ? FOnResumePosition(this) : FNextPos);
  }
  FRequestPending = false;
  SetState(scConnected);
}

void TStreamClient2::DoConnectError(TWebSocketClient *, const QString &AError) {
  FLastError = AError;
  if (!FWasConnected) {
    // The server cannot be reached at all: that is for the user to hear about, not to retry.
    FStreaming = false;
    FRequested = false;
    FRequestPending = false;
    ReleaseSocket();
    SetState(scFailed);
    return;
  }
  Lost();
}

void TStreamClient2::DoDisconnect(TWebSocketClient *, int ACode) {
  FIsSocketOpen = false;
  // A server that ends the connection in order (it is shutting down) sends no error.
  if (FLastError.isEmpty())
    FLastError = QString("the server closed the connection (code %1)").arg(ACode);
  Lost();
}

void TStreamClient2::Lost() {
  if (!FStreaming) return;
  if (FFatal) {
    FStreaming = false;
    FRequested = false;
    FRequestPending = false;
    FRetryTimer->stop();
    ReleaseSocket();
    SetState(scFailed);
    return;
  }
  if (FReconnect && FRequested) {
    FRetryDelay = FNextRetryDelay;
    FNextRetryDelay = std::min(FNextRetryDelay * 2, FMaxRetryMs);
    FRetryTimer->start(FRetryDelay);
    SetState(scRetryWait);
    return;
  }
  SetState(scDropped);
}

void TStreamClient2::DoMessage(TWebSocketClient *, const QString &AText) {
  if (!FIsSocketOpen) return;
  // A connection that delivers is a working one: the next loss starts the pauses afresh.
  FNextRetryDelay = FFirstRetryMs;
  HandleReply(AText);
}

void TStreamClient2::DoBinary(TWebSocketClient *, QByteArrayView AData) {
  if (!FIsSocketOpen) return;
  FNextRetryDelay = FFirstRetryMs;
  HandleData(AData);
}

void TStreamClient2::DoError(TWebSocketClient *, int AError, const QString &AErrorDes) {
  FLastError = AErrorDes;
  if (AError == TWebSocketClient::kMessageTooBig) FFatal = true;
}

void TStreamClient2::SetState(TStreamClientState AState) {
  FState = AState;
  if (FOnStateChange) FOnStateChange(this);
}
