#pragma once
// Downloads one file of a recording from a recording server over a WebSocket connection of its
// own and hands every received block, with its byte position in the server's file, to its owner.
// Every call and every event is on the owner's thread (see TWebSocketClient), which needs a
// running Qt event loop.
//
// Connecting never blocks the caller: Start begins it and OnStateChange tells how it goes. With
// SetReconnect, a connection that drops while a download is asked for is made again, with pauses
// of 1, 2, 4 ... up to 30 s between tries for as long as the client streams, and the download
// goes on from the position OnResumePosition gives (where the owner's copy ends).

#include "stream/stream_protocol.h"
#include "stream/tls_options.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class TWebSocketClient;

// What a download client's connection is doing.
enum TStreamClientState {
  scIdle,        // not started, or stopped
  scConnecting,  // a connection is being made
  scConnected,
  scDropped,     // the connection ended while no download was asked for; the next request
                 // connects again (with SetReconnect)
  scRetryWait,   // the connection was lost during a download: the next try comes after a pause
  scFailed       // given up: the first connection failed, or the server sent a message larger
                 // than a client takes (asking again would bring it again); LastError says why
};

class TStreamClient2 {
 public:
  // AData is valid only during the event; the handler copies what it keeps.
  using TStreamDownloadEvent = std::function<void(TStreamClient2 *ASender, qint64 APosition,
                                                  qint64 ASize, const char *AData)>;
  using TStreamErrorEvent =
      std::function<void(TStreamClient2 *ASender, TTransferError AError, const QString &AMessage)>;
  using TNotifyEvent = std::function<void(TStreamClient2 *ASender)>;
  using TResumePositionEvent = std::function<qint64(TStreamClient2 *ASender)>;

  static constexpr int kFirstRetryMs = 1000;
  static constexpr int kMaxRetryMs = 30000;

  TStreamClient2();
  ~TStreamClient2();  // Stop

  TStreamClient2(const TStreamClient2 &) = delete;
  TStreamClient2 &operator=(const TStreamClient2 &) = delete;

  // Starts connecting and returns at once: true when a connection is being made (State is
  // scConnecting), false when there is nothing to connect to (scFailed). The outcome comes as
  // OnStateChange: scConnected, or scFailed with the reason in LastError.
  bool Start(const QString &AHost, int APort);
  // Closes the connection (or gives up the one being made) and releases it, only while
  // Streaming; no event follows.
  void Stop();
  // Asks for AFileName from byte APosition on, in blocks of AChunk bytes: sent at once when
  // connected, when the connection being made is up, or (with SetReconnect) over a new one.
  void StartStream(const QString &AFileName, qint64 APosition, int AChunk);
  void StopStream();

  QString Domain() const { return FDomain; }
  void SetDomain(const QString &ADomain) { FDomain = ADomain; }
  // How the next Start connects.
  TTlsOptions Tls() const { return FTls; }
  void SetTls(const TTlsOptions &ATls) { FTls = ATls; }
  // Whether a lost connection is made again (off by default: a tool may rather stop).
  bool Reconnect() const { return FReconnect; }
  void SetReconnect(bool AReconnect) { FReconnect = AReconnect; }
  // The pauses between tries, for tests that cannot wait half a minute.
  void SetRetryDelays(int AFirstMs, int AMaxMs);

  // Start succeeded and Stop has not been called since (also while the connection is down).
  bool Streaming() const { return FStreaming; }
  // A socket exists and is active.
  bool Connected() const;
  TStreamClientState State() const { return FState; }
  // A connection that was up is down and is being made again for a download (the owner says
  // "reconnecting...").
  bool Reconnecting() const;
  // A download is asked for: StartStream, and neither StopStream nor the end of the file since.
  bool Downloading() const { return FRequested; }
  // The server said the file asked for by the last StartStream has ended: the owner's copy
  // reaches the end of the server's file.
  bool Ended() const { return FEnded; }
  // The pause before the next try while scRetryWait.
  int RetryDelay() const { return FRetryDelay; }
  qint64 NewPosition() const { return FNewPosition; }
  void SetNewPosition(qint64 ANewPosition) { FNewPosition = ANewPosition; }
  int BlockSize() const { return FBlockSize; }
  QString FileName() const { return FFileName; }
  // Why the last connection failed or ended ("connection refused", "name lookup timed out",
  // "the server's certificate is not accepted: ...", "a message larger than 16 MiB").
  QString LastError() const { return FLastError; }

  TStreamDownloadEvent OnStreamDownload() const { return FOnStreamDownload; }
  void SetOnStreamDownload(TStreamDownloadEvent AEvent) { FOnStreamDownload = std::move(AEvent); }
  TStreamErrorEvent OnStreamError() const { return FOnStreamError; }
  void SetOnStreamError(TStreamErrorEvent AEvent) { FOnStreamError = std::move(AEvent); }
  TNotifyEvent OnStreamEof() const { return FOnStreamEof; }
  void SetOnStreamEof(TNotifyEvent AEvent) { FOnStreamEof = std::move(AEvent); }
  // Every change of State.
  TNotifyEvent OnStateChange() const { return FOnStateChange; }
  void SetOnStateChange(TNotifyEvent AEvent) { FOnStateChange = std::move(AEvent); }
  // Where a download goes on over a new connection; without it, where the blocks received in
  // order since the request end.
  void SetOnResumePosition(TResumePositionEvent AEvent) { FOnResumePosition = std::move(AEvent); }

 private:
  void Connect();
  void ReleaseSocket();
  bool SendCommand(const QString &ACode, const QString &AParams);
  void SendStart(qint64 APosition);
  void HandleReply(const QString &AText);
  void HandleData(QByteArrayView AData);
  void DoConnect(TWebSocketClient *ASender);
  void DoConnectError(TWebSocketClient *ASender, const QString &AError);
  void DoDisconnect(TWebSocketClient *ASender, int ACode);
  void DoMessage(TWebSocketClient *ASender, const QString &AText);
  void DoBinary(TWebSocketClient *ASender, QByteArrayView AData);
  void DoError(TWebSocketClient *ASender, int AError, const QString &AErrorDes);
  // The connection is gone: try again later, wait for a request, or give up.
  void Lost();
  void SetState(TStreamClientState AState);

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

  QString FHost;
  int FPort = 0;
  TTlsOptions FTls;
  bool FReconnect = false;
  TStreamClientState FState = scIdle;
  // A connection of this Start has been up: later failures are retried, not given up.
  bool FWasConnected = false;
  // A download is asked for (StartStream, and neither StopStream nor the end of the file since).
  bool FRequested = false;
  // The end of the file asked for last has arrived.
  bool FEnded = false;
  // The request waits for the connection being made.
  bool FRequestPending = false;
  qint64 FRequestPos = 0;
  // Where the blocks received in order since the request end.
  qint64 FNextPos = 0;
  // The connection was refused for good (a message too large).
  bool FFatal = false;
  int FFirstRetryMs = kFirstRetryMs;
  int FMaxRetryMs = kMaxRetryMs;
  int FRetryDelay = kFirstRetryMs;
  int FNextRetryDelay = kFirstRetryMs;
  std::unique_ptr<QTimer> FRetryTimer;
  TNotifyEvent FOnStateChange;
  TResumePositionEvent FOnResumePosition;
};
