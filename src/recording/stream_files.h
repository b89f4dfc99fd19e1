#pragma once
// TStreamFiles: one file of a recording behind two independent handles, a read handle for
// playback and a write handle through which downloaded chunks are appended while playback goes
// on. Positions handed in and out are positions in the complete file as the server holds it:
// after WriteClear(AStartPos) the local file holds the complete file's bytes from AStartPos on,
// and logical position = local position + WriteStartPos.

#include "recording/cv_file_stream.h"
#include "recording/cv_wave_file.h"

#include <QFlags>
#include <QString>

#include <memory>

enum TStreamFileFlag : unsigned {
  sftCreate = 0x01,  // delete an existing file and create it empty first
  sftRead = 0x02,    // open the read handle
  sftWrite = 0x04,   // open the write handle
  sftWave = 0x08,    // a voice file: both handles are wave files
  sftHidden = 0x10,  // hide the file (no such attribute on Linux: ignored)
};
Q_DECLARE_FLAGS(TStreamFileType, TStreamFileFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TStreamFileType)

class TStreamFiles {
 public:
  TStreamFiles();
  ~TStreamFiles();
  TStreamFiles(const TStreamFiles &) = delete;
  TStreamFiles &operator=(const TStreamFiles &) = delete;

  // Never raises: every failure gives false. A handle opened before a failure stays open until
  // the next Close or Open.
  bool Open(const QString &AFileName, TStreamFileType AMode);
  // Why the last Open failed, naming the file; empty after a successful one.
  const QString &OpenError() const { return FOpenError; }
  // Frees the read handle, then the write handle.
  void Close();

  // Reads on the read handle, as in TCVFileStream (they raise EInvalidSize at the end of the
  // data). Served only while the read handle is open and WriteStart is true; otherwise they
  // read nothing and give 0, the empty text, character 0, or leave AData as it was.
  quint64 ReadUInt();
  QString ReadString();
  char ReadChar();
  void ReadBinary(QByteArray &AData);

  // Logical read position; -1 when not open for reading. Setting it below WriteStartPos makes
  // the next read raise EInvalidPosition (the local file does not hold those bytes).
  qint64 ReadPos() const;
  void SetReadPos(qint64 AReadPos);
  // Local file size + WriteStartPos; -1 when not open for reading.
  qint64 ReadSize() const;

  bool IsReadOpen() const { return FReadFile != nullptr; }
  bool IsWriteOpen() const { return FWriteFile != nullptr; }
  qint64 WritePos() const { return FWritePos; }
  qint64 WriteSize() const { return FWriteSize; }
  qint64 WriteStartPos() const { return FWriteStartPos; }
  bool WriteStart() const { return FWriteStart; }
  bool IsWave() const { return FIsWave; }
  TCVFileStream *ReadFile() const { return FReadFile.get(); }
  // The read handle's file name, else the write handle's, else empty.
  QString FileName() const;

  // Appends one downloaded chunk. While the file is out of step (after WriteClear) only the
  // chunk starting at WriteStartPos is taken, and it puts the file back in step; once in step
  // only bytes that continue the file at WritePos are taken (the part of a chunk beyond it; a
  // chunk that starts further on is dropped). Raises EStreamError when the file system refuses
  // the write (WritePos then stays where it was).
  void WriteEx(qint64 APos, const void *AData, int ASize);
  // Drops the local data and waits for the chunk that starts at AStartPos.
  void WriteClear(qint64 AStartPos);

  // ---- wave members: a file opened with sftWave, forwarded to its read handle ----
  // Each needs sftWave and an open read handle; the times also need WriteStart. Otherwise the
  // getters give 0 (empty, none, false) and the setters do nothing. Positions are logical.
  void DefaultSampling(int SamplesPerSecond, int BitsPerSample, int NumChannels);
  quint16 BitPerSample() const;
  quint32 SamplePerSec() const;
  quint16 Channels() const;
  QString WaveFormatInfo() const;
  bool IsWaveLock() const;
  TCVWaveFile::TNotifyEvent OnMoveWavePlayTime() const;
  void SetOnMoveWavePlayTime(TCVWaveFile::TNotifyEvent AEvent);
  // Play time of the data present, of the read position, and of the data written.
  int WavePlayLenth() const;
  int WavePlayTime() const;
  // Moves the read position to the play time's position.
  void SetWavePlayTime(int APlayTime);
  // Logical position of a play time; needs only the format (also while out of step).
  qint64 GetPlayPos(quint32 APlayTime) const;
  int WaveWriteLength() const;
  // Reads up to ASize raw bytes at the read position; the count read.
  int ReadWave(void *ABuffer, int ASize);

 private:
  // The one place handles are made, so a voice file can get its own handle class.
  static std::unique_ptr<TCVFileStream> MakeHandle(const QString &AFileName, quint16 AMode,
                                                   bool AIsWave);
  bool Served() const { return FReadFile && FWriteStart; }
  // The read handle as a wave file when the file was opened with sftWave, else none.
  TCVWaveFile *Wave() const {
    return FIsWave ? static_cast<TCVWaveFile *>(FReadFile.get()) : nullptr;
  }
  TCVWaveFile *WaveInStep() const { return FWriteStart ? Wave() : nullptr; }

  std::unique_ptr<TCVFileStream> FReadFile;
  std::unique_ptr<TCVFileStream> FWriteFile;
  qint64 FWriteStartPos = 0;
  bool FWriteStart = true;
  qint64 FWritePos = 0;
  qint64 FWriteSize = 0;
  bool FIsWave = false;
  QString FOpenError;
};
