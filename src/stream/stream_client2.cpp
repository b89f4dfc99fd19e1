#include "stream/stream_client2.h"

#include "stream/websocket_client.h"

#include <climits>

TStreamClient2::TStreamClient2() = default;

TStreamClient2::~TStreamClient2() { Stop(); }

bool TStreamClient2::Start(const QString &AHost, int APort) {
  if (FSocket) ReleaseSocket();
  FSocket = std::make_unique<TWebSocketClient>();
  FSocket->SetEncoding(false, false);
  FSocket->SetOnConnect([this](TWebSocketClient *ASender) { DoConnect(ASender); });
  FSocket->SetOnDisconnect(
      [this](TWebSocketClient *ASender, int ACode) { DoDisconnect(ASender, ACode); });
  FSocket->SetOnMessage(
      [this](TWebSocketClient *ASender, const QString &AText) { DoMessage(ASender, AText); });
  FSocket->SetOnBinary(
      [this](TWebSocketClient *ASender, QByteArrayView AData) { DoBinary(ASender, AData); });
  FSocket->SetOnError([this](TWebSocketClient *ASender, int AError, const QString &AErrorDes) {
    DoError(ASender, AError, AErrorDes);
  });
  FSocket->SetHost(AHost);
  FSocket->SetPort(APort);
  FSocket->SetActive(true);
  FStreaming = FSocket->IsConnect();
  FLastError = FSocket->LastError();
  return FStreaming;
}

void TStreamClient2::Stop() {
  if (!FStreaming) return;
  FStreaming = false;
  if (FSocket) {
    FSocket->SetActive(false);
    ReleaseSocket();
  }
}

void TStreamClient2::ReleaseSocket() {
  // Destroying the client closes what is still open on the connection's own thread, and no
  // event of the socket can reach this object afterwards.
  FSocket.reset();
  FIsSocketOpen = false;
}

bool TStreamClient2::Connected() const { return FSocket && FSocket->Active(); }

bool TStreamClient2::SendCommand(const QString &ACode, const QString &AParams) {
  if (!FSocket || !FSocket->Active()) return false;
  FSocket->WriteData(BuildCommand(ACode, FDomain, AParams));
  return true;
}

void TStreamClient2::StartStream(const QString &AFileName, qint64 APosition, int AChunk) {
  FFileName = AFileName;
  FBlockSize = AChunk;
  FNewPosition = -1;
  SendCommand(DT_START_STREAM, StartStreamParams(AFileName, APosition, AChunk));
}

void TStreamClient2::StopStream() { SendCommand(DT_STOP_STREAM, QString()); }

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
    if (FOnStreamEof) FOnStreamEof(this);
  }
}

void TStreamClient2::HandleData(QByteArrayView AData) {
  if (!FStreaming) return;
  const auto header = ParseDataHeader(AData);
  if (!header) return;
  if (FOnStreamDownload)
    FOnStreamDownload(this, header->Position, header->Size, AData.data() + header->DataOffset);
}

void TStreamClient2::DoConnect(TWebSocketClient *) { FIsSocketOpen = true; }

void TStreamClient2::DoDisconnect(TWebSocketClient *, int) { FIsSocketOpen = false; }

void TStreamClient2::DoMessage(TWebSocketClient *, const QString &AText) {
  if (FIsSocketOpen) HandleReply(AText);
}

void TStreamClient2::DoBinary(TWebSocketClient *, QByteArrayView AData) {
  if (FIsSocketOpen) HandleData(AData);
}

void TStreamClient2::DoError(TWebSocketClient *, int, const QString &) {}
