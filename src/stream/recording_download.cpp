#include "stream/recording_download.h"

#include "stream/stream_client.h"

namespace {

const char *const kExtensions[kRecordingParts] = {".icm", ".screen", ".voice"};
constexpr int kCheckMs = 1000;

}  // namespace

TRecordingDownload::TRecordingDownload(const TStreamAddress &AAddress) : FAddress(AAddress) {
  for (int i = 0; i < kRecordingParts; ++i) {
    const auto part = TRecordingPart(i);
    auto client = std::make_unique<TStreamClient2>();
    client->SetDomain(FAddress.Domain);
    client->SetTls(FAddress.Tls);
    // A download that is asked for goes on over a new connection where its blocks end.
    client->SetReconnect(true);
    client->SetOnStateChange([this, part](TStreamClient2 *) { StateChange(part); });
    client->SetOnStreamDownload(
        [this, part](TStreamClient2 *, qint64 APosition, qint64 ASize, const char *AData) {
          Block(part, APosition, ASize, AData);
        });
    client->SetOnStreamEof([this, part](TStreamClient2 *) { Eof(part); });
    client->SetOnStreamError(
        [this, part](TStreamClient2 *, TTransferError AError, const QString &AMessage) {
          ServerError(part, AError, AMessage);
        });
    FParts[size_t(i)].Client = std::move(client);
  }
  FCheck.setInterval(kCheckMs);
  QObject::connect(&FCheck, &QTimer::timeout, [this] { Check(); });
}

TRecordingDownload::~TRecordingDownload() { Stop(); }

QString TRecordingDownload::RemoteName(TRecordingPart APart) const {
  return FAddress.Name + QLatin1String(kExtensions[APart]);
}

void TRecordingDownload::SetRetryDelays(int AFirstMs, int AMaxMs) {
  for (TPart &part : FParts) part.Client->SetRetryDelays(AFirstMs, AMaxMs);
}

void TRecordingDownload::Start() {
  FStopped = false;
  FStarted = false;
  FError.clear();
  FLost.invalidate();
  for (TPart &part : FParts) {
    part.Next = 0;
    part.Ended = part.Refused = false;
  }
  FCheck.start();
  StartClient(rpIndex);
}

void TRecordingDownload::Stop() {
  FStopped = true;
  FCheck.stop();
  for (TPart &part : FParts) part.Client->Stop();
}

bool TRecordingDownload::Finished() const {
  for (const TPart &part : FParts)
    if (!part.Ended && !part.Refused) return false;
  return true;
}

bool TRecordingDownload::Reconnecting() const {
  for (const TPart &part : FParts)
    if (part.Client->Reconnecting()) return true;
  return false;
}

void TRecordingDownload::StartClient(TRecordingPart APart) {
  // A client with nothing to connect to fails at once, as a state change.
  FParts[APart].Client->Start(FAddress.Host, FAddress.Port);
}

void TRecordingDownload::StateChange(TRecordingPart APart) {
  if (FStopped) return;
  TStreamClient2 &client = *FParts[APart].Client;
  switch (client.State()) {
    case scFailed:
      if (!FStarted)
        Fail(QStringLiteral("cannot connect to %1:%2: %3")
                 .arg(FAddress.Host)
                 .arg(FAddress.Port)
                 .arg(client.LastError()));
      else if (!FParts[APart].Ended)
        Fail(QStringLiteral("%1: %2").arg(RemoteName(APart), client.LastError()));
      return;
    case scConnected:
      if (FStarted) return;
      if (APart != rpVoice) {
        StartClient(TRecordingPart(APart + 1));
        return;
      }
      FStarted = true;
      for (int i = 0; i < kRecordingParts; ++i)
        FParts[size_t(i)].Client->StartStream(RemoteName(TRecordingPart(i)), 0, kChunk);
      return;
    default:
      return;
  }
}

void TRecordingDownload::Block(TRecordingPart APart, qint64 APosition, qint64 ASize,
                               const char *AData) {
  TPart &part = FParts[APart];
  if (FStopped || part.Ended || ASize <= 0) return;
  // Only what continues the file: a block that overlaps what arrived gives its new part, one
  // further on than the file reaches would leave a hole and is dropped (the client then asks
  // again from where the file ends when its connection is made again).
  if (APosition > part.Next || APosition + ASize <= part.Next) return;
  const qint64 skip = part.Next - APosition;
  part.Next += ASize - skip;
  if (FOnBlock) FOnBlock(APart, part.Next - (ASize - skip), ASize - skip, AData + skip);
}

void TRecordingDownload::Eof(TRecordingPart APart) {
  TPart &part = FParts[APart];
  if (FStopped || part.Ended) return;
  part.Ended = true;
  part.Client->Stop();
  if (FOnEnded) FOnEnded(APart);
  if (Finished()) FCheck.stop();
}

void TRecordingDownload::ServerError(TRecordingPart APart, TTransferError AError,
                                     const QString &AMessage) {
  TPart &part = FParts[APart];
  if (FStopped || part.Ended || part.Refused) return;
  part.Refused = true;
  part.Client->Stop();
  // The server's message names the file as a rule; it is named once either way.
  const QString message = AMessage.contains(RemoteName(APart))
                               ? AMessage
                               : QStringLiteral("%1: %2").arg(RemoteName(APart), AMessage);
  const QString reason =
      QStringLiteral("the server cannot send %1 (error %2)").arg(message).arg(int(AError));
  if (FOnPartError) FOnPartError(APart, reason);
  if (Finished()) FCheck.stop();
}

void TRecordingDownload::Check() {
  if (FStopped || !FStarted) return;
  bool lost = false;
  QString why;
  for (int i = 0; i < kRecordingParts; ++i) {
    const TPart &part = FParts[size_t(i)];
    if (part.Ended || part.Refused || part.Client->Connected()) continue;
    lost = true;
    why = QStringLiteral("%1 (%2)").arg(RemoteName(TRecordingPart(i)), part.Client->LastError());
  }
  if (!lost) {
    FLost.invalidate();
    return;
  }
  if (!FLost.isValid()) FLost.start();
  if (FLost.elapsed() < FGiveUpMs) return;
  Fail(QStringLiteral("the connection to %1:%2 is lost: %3")
           .arg(FAddress.Host)
           .arg(FAddress.Port)
           .arg(why));
}

void TRecordingDownload::Fail(const QString &AReason) {
  if (Failed()) return;
  FError = AReason;
  Stop();
  if (FOnFailed) FOnFailed(AReason);
}
