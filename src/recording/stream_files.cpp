#include "recording/stream_files.h"

#include "common/cv_log.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

TStreamFiles::TStreamFiles() = default;

TStreamFiles::~TStreamFiles() { Close(); }

std::unique_ptr<TCVFileStream> TStreamFiles::MakeHandle(const QString &AFileName, quint16 AMode,
                                                        bool AIsWave) {
  if (AIsWave) return std::make_unique<TCVWaveFile>(AFileName, AMode);
  return std::make_unique<TCVFileStream>(AFileName, AMode);
}

void TStreamFiles::Close() {
  FReadFile.reset();
  FWriteFile.reset();
}

bool TStreamFiles::Open(const QString &AFileName, TStreamFileType AMode) {
  Close();
  FWriteStartPos = 0;
  FWriteStart = true;
  FWritePos = 0;
  FWriteSize = 0;
  FIsWave = false;

  FOpenError.clear();
  const QByteArray path = QFile::encodeName(AFileName);
  try {
    if (AMode.testFlag(sftCreate)) {
      if (::unlink(path.constData()) != 0 && errno != ENOENT) {
        FOpenError = QString("cannot replace %1: %2")
                         .arg(AFileName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
      }
      TCVFileStream created(AFileName, fmCreate);
    }
    // sftHidden: Linux has no hidden attribute (a leading dot is a naming convention that
    // would change the file's name), so the file stays as it is.
    FIsWave = AMode.testFlag(sftWave);
    // Sharing modes are no-ops on Linux; the values record what each handle must tolerate.
    if (AMode.testFlag(sftWrite))
      FWriteFile = MakeHandle(AFileName, fmOpenReadWrite | fmShareDenyWrite, FIsWave);
    if (AMode.testFlag(sftRead))
      FReadFile = MakeHandle(AFileName, fmOpenRead | fmShareDenyNone, FIsWave);
  } catch (const std::exception &e) {
    FOpenError = QString::fromLocal8Bit(e.what());
    return false;
  }
  return true;
}

quint64 TStreamFiles::ReadUInt() { return Served() ? FReadFile->ReadUInt() : 0; }

QString TStreamFiles::ReadString() { return Served() ? FReadFile->ReadString() : QString(); }

char TStreamFiles::ReadChar() { return Served() ? FReadFile->ReadChar() : char(0); }

void TStreamFiles::ReadBinary(QByteArray &AData) {
  if (Served()) FReadFile->ReadBinary(AData);
}

qint64 TStreamFiles::ReadPos() const {
  return FReadFile ? FReadFile->Position() + FWriteStartPos : -1;
}

void TStreamFiles::SetReadPos(qint64 AReadPos) {
  if (FReadFile) FReadFile->SetPosition(AReadPos - FWriteStartPos);
}

qint64 TStreamFiles::ReadSize() const {
  return FReadFile ? FReadFile->Size() + FWriteStartPos : -1;
}

QString TStreamFiles::FileName() const {
  if (FReadFile) return FReadFile->FileName();
  if (FWriteFile) return FWriteFile->FileName();
  return QString();
}

void TStreamFiles::WriteEx(qint64 APos, const void *AData, int ASize) {
  if (!FWriteFile) return;
  if (!FWriteStart) FWriteStart = APos == FWriteStartPos;
  if (!FWriteStart || ASize <= 0) return;
  // Only bytes that continue the file are taken: a chunk from before (sent twice, or still on
  // its way from before a restart) adds only what goes beyond the file's end, and one from
  // further on (a server that skipped or misstated bytes) is not taken, so that no byte ever
  // lands at another position than the server's file gives it.
  if (APos > FWritePos || APos + ASize <= FWritePos) {
    WriteLogFmt("[STREAM] Chunk at %d (%d bytes) does not continue the copy at %d: not taken",
                {APos, ASize, FWritePos}, 3);
    return;
  }
  const qint64 skip = FWritePos - APos;
  AData = static_cast<const char *>(AData) + skip;
  ASize -= int(skip);
  const qint64 at = FWriteFile->Position();
  FWriteFile->Write(AData, ASize);
  // A true append leaves the reader's buffer alone; bytes rewritten under it must not be served.
  if (FReadFile) FReadFile->DiscardBufferFrom(at);
  FWritePos += ASize;
  FWriteSize += ASize;
}

void TStreamFiles::WriteClear(qint64 AStartPos) {
  if (!FWriteFile) return;
  FWriteStartPos = AStartPos;
  FWriteStart = false;
  FWritePos = AStartPos;
  FWriteSize = AStartPos;
  FWriteFile->SetSize(0);
  if (FReadFile) {
    FReadFile->DiscardBuffer();
    FReadFile->SetPosition(0);
  }
}

void TStreamFiles::DefaultSampling(int SamplesPerSecond, int BitsPerSample, int NumChannels) {
  if (TCVWaveFile *w = Wave()) w->DefaultSampling(SamplesPerSecond, BitsPerSample, NumChannels);
}

quint16 TStreamFiles::BitPerSample() const { return Wave() ? Wave()->BitPerSample() : 0; }

quint32 TStreamFiles::SamplePerSec() const { return Wave() ? Wave()->SamplePerSec() : 0; }

quint16 TStreamFiles::Channels() const { return Wave() ? Wave()->Channels() : 0; }

QString TStreamFiles::WaveFormatInfo() const { return Wave() ? Wave()->FormatInfo() : QString(); }

bool TStreamFiles::IsWaveLock() const { return Wave() && Wave()->IsLock(); }

TCVWaveFile::TNotifyEvent TStreamFiles::OnMoveWavePlayTime() const {
  return Wave() ? Wave()->OnMovePlayTime() : TCVWaveFile::TNotifyEvent();
}

void TStreamFiles::SetOnMoveWavePlayTime(TCVWaveFile::TNotifyEvent AEvent) {
  if (TCVWaveFile *w = Wave()) w->SetOnMovePlayTime(std::move(AEvent));
}

int TStreamFiles::WavePlayLenth() const {
  return WaveInStep() ? int(WaveInStep()->FilePosToPlayTime(ReadSize())) : 0;
}

int TStreamFiles::WavePlayTime() const {
  return WaveInStep() ? int(WaveInStep()->FilePosToPlayTime(ReadPos())) : 0;
}

void TStreamFiles::SetWavePlayTime(int APlayTime) {
  if (TCVWaveFile *w = WaveInStep()) SetReadPos(w->PlayTimeToFilePos(quint32(APlayTime)));
}

qint64 TStreamFiles::GetPlayPos(quint32 APlayTime) const {
  // The position of a time follows from the format alone, so it is known also while a restarted
  // download waits for its first chunk.
  return Wave() ? Wave()->PlayTimeToFilePos(APlayTime) : 0;
}

int TStreamFiles::WaveWriteLength() const {
  return WaveInStep() ? int(WaveInStep()->FilePosToPlayTime(WriteSize())) : 0;
}

int TStreamFiles::ReadWave(void *ABuffer, int ASize) {
  TCVWaveFile *w = WaveInStep();
  if (!w || ASize <= 0) return 0;
  return int(w->Read(ABuffer, ASize));
}
