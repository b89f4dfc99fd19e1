#pragma once
// TCVWaveFile: the voice track of a recording, a RIFF/WAVE PCM file read through TCVFileStream.
// The header is parsed once, when the file is opened; play time and file position convert into
// each other with the samples taken to start at byte 44 (the canonical header) and the length
// following the file's real current size, so a file that was never finalised, or a copy still
// being downloaded, plays up to whatever bytes it holds.

#include "recording/cv_file_stream.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class TCVWaveFile : public TCVFileStream {
 public:
  using TNotifyEvent = std::function<void(TCVWaveFile *ASender)>;
  // Byte offset of the first sample for every time conversion.
  static constexpr qint64 kDataOffset = 44;

  // Opens the file as TCVFileStream does; a file of at least 44 bytes has its header parsed.
  // Throws EInvalidSize when the format chunk size places the data chunk beyond the end.
  TCVWaveFile(const QString &AFileName, quint16 AMode);

  // Imposes a PCM format on a file whose header was not read (IsWave stays as it is).
  void DefaultSampling(int SamplesPerSecond, int BitsPerSample, int NumChannels);

  // Milliseconds of the byte position, truncated toward zero; a position inside the header
  // gives a small negative number seen through the unsigned result (0 at 16000 B/s: -2).
  // 0 while no format is set.
  quint32 FilePosToPlayTime(qint64 APos) const;
  // Byte position of a play time (44 + whole bytes, not rounded to a frame); 0 without format.
  qint64 PlayTimeToFilePos(quint32 APlayTime) const;

  bool IsWave() const { return FIsWave; }
  bool IsBroken() const { return FIsBroken; }
  quint16 Channels() const { return FChannels; }
  quint32 SamplePerSec() const { return FSamplePerSec; }
  quint16 BitPerSample() const { return FBitPerSample; }
  const QString &FormatInfo() const { return FFormatInfo; }
  QString ChannelInfo() const;
  // Play time of the file's current size, read afresh on every call.
  quint32 PlayLenth() const { return FilePosToPlayTime(Size()); }
  // Play time of the read position.
  quint32 PlayTime() const { return FilePosToPlayTime(Position()); }
  // Moves to the play time's position when that lies inside the file, then raises
  // OnMovePlayTime (also when the position stayed). An assignment from inside the handler
  // is ignored.
  void SetPlayTime(quint32 APlayTime);
  bool IsLock() const { return FIsLock; }
  const TNotifyEvent &OnMovePlayTime() const { return FOnMovePlayTime; }
  void SetOnMovePlayTime(TNotifyEvent AEvent) { FOnMovePlayTime = std::move(AEvent); }

  // The header as read (tests and diagnostics).
  const QByteArray &Riff() const { return FRiff; }
  quint32 RiffSize() const { return FRiffSize; }
  const QByteArray &RiffWave() const { return FRiffWave; }
  const QByteArray &Fmt() const { return FFmt; }
  quint32 FmtSize() const { return FFmtSize; }
  quint16 FormatTag() const { return FFormatTag; }
  quint32 AvgBytePerSec() const { return FAvgBytePerSec; }
  quint16 BlockAlign() const { return FBlockAlign; }
  const QByteArray &Data() const { return FData; }
  quint32 DataSize() const { return FDataSize; }
  quint32 OrgRiffSize() const { return FOrgRiffSize; }
  quint32 OrgDataSize() const { return FOrgDataSize; }
  double BytePerSec() const { return FBytePerSec; }

 private:
  void ReadHeader();
  double CalcBytePerSec() const;
  void UpdateFormat();

  bool FIsWave = false;
  bool FIsBroken = false;
  quint32 FOrgRiffSize = 0;
  quint32 FOrgDataSize = 0;
  QByteArray FRiff;
  quint32 FRiffSize = 0;
  QByteArray FRiffWave;
  QByteArray FFmt;
  quint32 FFmtSize = 0;
  quint16 FFormatTag = 0;
  quint16 FChannels = 0;
  quint32 FSamplePerSec = 0;
  quint32 FAvgBytePerSec = 0;
  quint16 FBlockAlign = 0;
  quint16 FBitPerSample = 0;
  QByteArray FData;
  quint32 FDataSize = 0;
  double FBytePerSec = 0;
  QString FFormatInfo;
  bool FIsLock = false;
  TNotifyEvent FOnMovePlayTime;
};
