#pragma once
// Downloads one file of a recording from a recording server over a WebSocket connection of its
// own and hands every received block, with its byte position in the server's file, to its owner.
// Every call and every event is on the owner's thread (see TWebSocketClient).

#include "stream/stream_protocol.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

class TWebSocketClient;

class TStreamClient2 {
 public:
  // AData is valid only during the event; the handler copies what it keeps.
  using TStreamDownloadEvent = std::function<void(TStreamClient2 *ASender, qint64 APosition,
                                                  qint64 ASize, const char *AData)>;
  using TStreamErrorEvent =
      std::function<void(TStreamClient2 *ASender, TTransferError AError, const QString &AMessage)>;
  using TNotifyEvent = std::function<void(TStreamClient2 *ASender)>;

  TStreamClient2();
  ~TStreamClient2();  // Stop

  TStreamClient2(const TStreamClient2 &) = delete;
  TStreamClient2 &operator=(const TStreamClient2 &) = delete;

  // Connects and shakes hands on the calling thread; true when the connection is up.
  bool Start(const QString &AHost, int APort);
  // Closes the connection and releases it, only while Streaming.
  void Stop();
  // Asks for AFileName from byte APosition on, in blocks of AChunk bytes.
  void StartStream(const QString &AFileName, qint64 APosition, int AChunk);
  void StopStream();

  QString Domain() const { return FDomain; }
  void SetDomain(const QString &ADomain) { FDomain = ADomain; }
  // Start succeeded and Stop has not been called since (also after the connection dropped).
  bool Streaming() const { return FStreaming; }
  // A socket exists and is active.
  bool Connected() const;
  qint64 NewPosition() const { return FNewPosition; }
  void SetNewPosition(qint64 ANewPosition) { FNewPosition = ANewPosition; }
  int BlockSize() const { return FBlockSize; }
  QString FileName() const { return FFileName; }
  // Why the last Start failed ("connection refused", "handshake timed out", ...).
  QString LastError() const { return FLastError; }

  TStreamDownloadEvent OnStreamDownload() const { return FOnStreamDownload; }
  void SetOnStreamDownload(TStreamDownloadEvent AEvent) { FOnStreamDownload = std::move(AEvent); }
  TStreamErrorEvent OnStreamError() const { return FOnStreamError; }
  void SetOnStreamError(TStreamErrorEvent AEvent) { FOnStreamError = std::move(AEvent); }
  TNotifyEvent OnStreamEof() const { return FOnStreamEof; }
  void SetOnStreamEof(TNotifyEvent AEvent) { FOnStreamEof = std::move(AEvent); }

 private:
  void ReleaseSocket();
  bool SendCommand(const QString &ACode, const QString &AParams);
  void HandleReply(const QString &AText);
  void HandleData(QByteArrayView AData);
  void DoConnect(TWebSocketClient *ASender);
  void DoDisconnect(TWebSocketClient *ASender, int ACode);
  void DoMessage(TWebSocketClient *ASender, const QString &AText);
  void DoBinary(TWebSocketClient *ASender, QByteArrayView AData);
  void DoError(TWebSocketClient *ASender, int AError, const QString &AErrorDes);

  std::unique_ptr<TWebSocketClient> FSocket;
  bool FIsSocketOpen = false;
  QString FDomain;
  bool FStreaming = false;
  TStreamDownloadEvent FOnStreamDownload;
  TStreamErrorEvent FOnStreamError;
  qint64 FNewPosition = 0;
  int FBlockSize = 0;
  QString FFileName;
  TNotifyEvent FOnStreamEof;
  QString FLastError;
};
