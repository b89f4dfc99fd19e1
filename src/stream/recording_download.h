#pragma once
// TRecordingDownload: the three files of a recording downloaded whole from a recording server,
// each over a connection of its own, the way the player streams a recording: the connections are
// made one after another, and the downloads are asked for once all three are up. A connection
// that drops while its file is not complete is made again (TStreamClient2's pauses), and the file
// goes on where its blocks end; a connection that stays lost longer than GiveUpMs ends the
// download with a reason, so an owner that waits for the end is never kept waiting for ever.
//
// Threads: every call and every event is on the owner's thread, which runs a Qt event loop.

#include "stream/stream_protocol.h"
#include "stream/tls_options.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class TStreamClient2;

// Where a recording is on a recording server.
struct TStreamAddress {
  QString Host;
  int Port = 0;
  QString Domain;
  TTlsOptions Tls;
  // The recording's name on the server, without extension (e.g. rooms/weekly).
  QString Name;
};

// The files of a recording, in the order their connections are made.
enum TRecordingPart { rpIndex, rpScreen, rpVoice };
inline constexpr int kRecordingParts = 3;

class TRecordingDownload {
 public:
  // AData is valid only during the event.
  using TBlockEvent =
      std::function<void(TRecordingPart APart, qint64 APosition, qint64 ASize, const char *AData)>;
  using TPartEvent = std::function<void(TRecordingPart APart)>;
  // The download has stopped for good before every file ended; AReason is one line.
  using TFailEvent = std::function<void(const QString &AReason)>;
  // A file the server cannot send (it reports an error for it, e.g. no such file): the others go
  // on; the owner decides what the recording is worth without it.
  using TPartErrorEvent = std::function<void(TRecordingPart APart, const QString &AReason)>;

  static constexpr int kDefaultGiveUpMs = 60000;
  static constexpr int kChunk = 65536;

  explicit TRecordingDownload(const TStreamAddress &AAddress);
  ~TRecordingDownload();
  TRecordingDownload(const TRecordingDownload &) = delete;
  TRecordingDownload &operator=(const TRecordingDownload &) = delete;

  // Begins connecting and returns at once; the outcome comes as events.
  void Start();
  // Closes every connection; no event follows.
  void Stop();

  const TStreamAddress &Address() const { return FAddress; }
  // The file name on the server of a part (Name + ".icm", ".screen" or ".voice").
  QString RemoteName(TRecordingPart APart) const;
  // How long a lost connection may stay lost before the download gives up.
  void SetGiveUpMs(int AMs) { FGiveUpMs = AMs; }
  // The pauses between tries of a lost connection, for tests.
  void SetRetryDelays(int AFirstMs, int AMaxMs);

  // The server has sent the whole file.
  bool Ended(TRecordingPart APart) const { return FParts[APart].Ended; }
  // Bytes received in order from the start of the file.
  qint64 Received(TRecordingPart APart) const { return FParts[APart].Next; }
  bool Finished() const;
  bool Failed() const { return !FError.isEmpty(); }
  const QString &Error() const { return FError; }
  // A connection is lost and being made again (the owner may say "reconnecting...").
  bool Reconnecting() const;

  void SetOnBlock(TBlockEvent AEvent) { FOnBlock = std::move(AEvent); }
  void SetOnEnded(TPartEvent AEvent) { FOnEnded = std::move(AEvent); }
  void SetOnFailed(TFailEvent AEvent) { FOnFailed = std::move(AEvent); }
  void SetOnPartError(TPartErrorEvent AEvent) { FOnPartError = std::move(AEvent); }

 private:
  struct TPart {
    std::unique_ptr<TStreamClient2> Client;
    qint64 Next = 0;
    bool Ended = false;
    // The server refused this file: nothing more comes for it.
    bool Refused = false;
  };

  void StartClient(TRecordingPart APart);
  void StateChange(TRecordingPart APart);
  void Block(TRecordingPart APart, qint64 APosition, qint64 ASize, const char *AData);
  void Eof(TRecordingPart APart);
  void ServerError(TRecordingPart APart, TTransferError AError, const QString &AMessage);
  // Once a second: a connection lost for longer than FGiveUpMs ends the download.
  void Check();
  void Fail(const QString &AReason);

  const TStreamAddress FAddress;
  std::array<TPart, kRecordingParts> FParts;
  // All three connections have been up and the downloads asked for.
  bool FStarted = false;
  bool FStopped = false;
  QString FError;
  int FGiveUpMs = kDefaultGiveUpMs;
  // Runs while a connection is lost: how long it has been.
  QElapsedTimer FLost;
  QTimer FCheck;
  TBlockEvent FOnBlock;
  TPartEvent FOnEnded;
  TFailEvent FOnFailed;
  TPartErrorEvent FOnPartError;
};
