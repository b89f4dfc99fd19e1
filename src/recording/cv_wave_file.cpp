#include "recording/cv_wave_file.h"

namespace {

// ASCII-only upper case: ids are bytes, not text in any code page.
bool SameId(const QByteArray &AId, const char *AUpper) {
  if (AId.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    char c = AId[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != AUpper[i]) return false;
  }
  return true;
}

}  // namespace

TCVWaveFile::TCVWaveFile(const QString &AFileName, quint16 AMode)
    : TCVFileStream(AFileName, AMode) {
  const qint64 size = Size();
  if (size >= kDataOffset) {
    SetPosition(0);
    FOrgRiffSize = quint32(size - 8);
    FOrgDataSize = quint32(size - kDataOffset);
    ReadHeader();
  }
}

void TCVWaveFile::ReadHeader() {
  SetPosition(0);
  FRiff = ReadString(4);
  FRiffSize = ReadDWord();
  FRiffWave = ReadString(4);
  FFmt = ReadString(4);
  FFmtSize = ReadDWord();
  FFormatTag = ReadWord();
  FChannels = ReadWord();
  FSamplePerSec = ReadDWord();
  FAvgBytePerSec = ReadDWord();
  FBlockAlign = ReadWord();
  FBitPerSample = ReadWord();

  SetPosition(qint64(FFmtSize) + 20);
  FData = ReadString(4);
  FDataSize = ReadDWord();
  FOrgDataSize = quint32(Size() - qint64(FFmtSize) - 28);

  FIsWave = SameId(FRiff, "RIFF") && SameId(FFmt, "FMT ") && SameId(FData, "DATA");
  if (!FIsWave) return;
  UpdateFormat();
  FIsBroken = FRiffSize != FOrgRiffSize || FDataSize != FOrgDataSize;
}

void TCVWaveFile::UpdateFormat() {
  FFormatInfo = QStringLiteral("PCM: %1 Hz; %2 Bit; %3")
                    .arg(FSamplePerSec)
                    .arg(FBitPerSample)
                    .arg(ChannelInfo());
  FBytePerSec = CalcBytePerSec();
}

void TCVWaveFile::DefaultSampling(int SamplesPerSecond, int BitsPerSample, int NumChannels) {
  FChannels = quint16(NumChannels);
  FSamplePerSec = quint32(SamplesPerSecond);
  FBitPerSample = quint16(BitsPerSample);
  UpdateFormat();
}

QString TCVWaveFile::ChannelInfo() const {
  if (FChannels == 1) return QStringLiteral("Mono");
  if (FChannels == 2) return QStringLiteral("Stereo");
  return QStringLiteral("Channel(%1)").arg(FChannels);
}

double TCVWaveFile::CalcBytePerSec() const {
  // Unsigned 32-bit on purpose: the stored header rate is not trusted and not consulted.
  const quint32 bits = quint32(FBitPerSample) * FSamplePerSec * quint32(FChannels);
  const double r = double(bits >> 3);
  return r > 0 ? r : 0;
}

// The byte rate is always a whole number, so both conversions are done in exact integer
// arithmetic (truncating toward zero). In doubles, 1001 / 1000 * 16000 comes out just below
// 16016 and truncates to an odd byte position, which would play every sample byte-shifted.
quint32 TCVWaveFile::FilePosToPlayTime(qint64 APos) const {
  if (FBytePerSec <= 0) return 0;
  const __int128 ms = (__int128(APos) - kDataOffset) * 1000 / __int128(qint64(FBytePerSec));
  return quint32(ms);  // modulo 2^32: a position inside the header reads as a small negative
}

qint64 TCVWaveFile::PlayTimeToFilePos(quint32 APlayTime) const {
  if (FBytePerSec <= 0) return 0;
  return qint64(FBytePerSec) * qint64(APlayTime) / 1000 + kDataOffset;
}

void TCVWaveFile::SetPlayTime(quint32 APlayTime) {
  if (FIsLock) return;
  FIsLock = true;
  struct Unlock {
    bool &flag;
    ~Unlock() { flag = false; }
  } unlock{FIsLock};
  if (FBytePerSec > 0) {
    const qint64 pos = PlayTimeToFilePos(APlayTime);
    if (pos < Size()) SetPosition(pos);
  }
  if (FOnMovePlayTime) FOnMovePlayTime(this);
}
