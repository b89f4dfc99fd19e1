#pragma once
// TCVFileStream: a seekable file stream that reads the primitive encodings of the recording
// files (bytes, little-endian integers, the variable-length UInt, length-prefixed strings and
// blocks) and refuses to read past the end of the file.
//
// Reads go through a buffer, so parsing an index costs one system call per buffer and not one
// per byte. The buffer only ever holds bytes that were in the file when they were read: when a
// read needs more than the buffer holds, the file is read again, so bytes appended by another
// handle (or another process) are seen at once and the size is never cached. A handle that
// writes through Write or SetSize keeps its own buffer consistent; when another handle of the
// same process rewrites or truncates bytes this one may have buffered, it calls
// DiscardBufferFrom / DiscardBuffer on it (TStreamFiles does so for its two handles).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

// Every failure raised by a file stream.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read that needs more bytes than the file holds. Incremental parsers catch it, restore their
// position and try again once more bytes have arrived.
class EInvalidSize : public EStreamError {
 public:
  EInvalidSize() : EStreamError("InvalidSize") {}
};

// A read at a position before the start of the file: the local copy of a streamed file does not
// hold the bytes before its start, and reading anything else there would hand out wrong data.
class EInvalidPosition : public EStreamError {
 public:
  EInvalidPosition() : EStreamError("read position lies before the start of the local file") {}
};

// The file could not be created or opened.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Open modes: access in the low bits, sharing in bits 4-6, and the create mode, which first
// creates or truncates the file. Linux has no sharing modes; their bits are accepted and ignored
// (every handle tolerates every other reader and writer).
inline constexpr quint16 fmOpenRead = 0x0000;
inline constexpr quint16 fmOpenWrite = 0x0001;
inline constexpr quint16 fmOpenReadWrite = 0x0002;
inline constexpr quint16 fmShareExclusive = 0x0010;
inline constexpr quint16 fmShareDenyWrite = 0x0020;
inline constexpr quint16 fmShareDenyRead = 0x0030;
inline constexpr quint16 fmShareDenyNone = 0x0040;
inline constexpr quint16 fmCreate = 0xFF00;

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TCVFileStream {
 public:
  // With the create mode (high byte 0xFF) the file is created or truncated, closed, and opened
  // again with the low byte's access. Throws EFOpenError when the file cannot be opened.
  TCVFileStream(const QString &AFileName, quint16 AMode);
  virtual ~TCVFileStream();
  TCVFileStream(const TCVFileStream &) = delete;
  TCVFileStream &operator=(const TCVFileStream &) = delete;

  const QString &FileName() const { return FFileName; }

  // ---- the plain file stream ----
  qint64 Position() const { return FPosition; }
  // Any value is accepted; a negative one makes the next read raise EInvalidPosition.
  void SetPosition(qint64 APosition) { FPosition = APosition; }
  qint64 Seek(qint64 AOffset, TSeekOrigin AOrigin);
  // The file's real current size (asks the file system every time).
  qint64 Size() const;
  // Truncates or extends the file; the position moves to the new size.
  void SetSize(qint64 ASize);
  // Reads up to ACount bytes; returns how many were read (fewer at the end of the file).
  qint64 Read(void *ABuffer, qint64 ACount);
  // Writes all ACount bytes at the position; throws EStreamError when the file system refuses.
  qint64 Write(const void *ABuffer, qint64 ACount);

  // ---- the recording encodings ----
  bool ExceptInvalidSize() const { return FExceptInvalidSize; }
  void SetExceptInvalidSize(bool AValue) { FExceptInvalidSize = AValue; }
  qint64 AvailableSize() const { return Size() - FPosition; }
  bool Bof() const { return FPosition == 0; }
  bool Eof() const { return AvailableSize() == 0; }

  // Each read checks that the bytes it needs are in the file (see CheckSize) and advances the
  // position past them. With ExceptInvalidSize off a failed check reads nothing and gives the
  // neutral value (0, empty).
  char ReadChar();
  quint16 ReadWord();
  quint32 ReadDWord();
  // 1 byte below 0xFD, else 0xFD/0xFE/0xFF followed by 2/4/8 little-endian bytes. The marker is
  // consumed even when the bytes after it are missing.
  quint64 ReadUInt();
  // Exactly ALength bytes; nothing for ALength <= 0.
  QByteArray ReadString(int ALength);
  // A UInt count n (its low 32 bits as a signed count; n <= 0 gives the empty text), then n
  // bytes of recording text.
  QString ReadString();
  // The raw bytes of a ReadString() text without decoding them. The view points into the
  // stream's buffer and is valid until the next operation on the stream.
  QByteArrayView ReadStringBytes();
  // A UInt count n, then n bytes into AData (cleared first). A count of 2^31 or more is invalid
  // data and fails like a count beyond the end of the file.
  void ReadBinary(QByteArray &AData);

  // Forget buffered bytes at or after local position AFrom (all of them for DiscardBuffer):
  // another handle has rewritten or truncated the file there.
  void DiscardBufferFrom(qint64 AFrom);
  void DiscardBuffer() { DiscardBufferFrom(0); }

 protected:
  // The guard behind every read: true when ACount bytes remain at the position; else raises
  // EInvalidSize, or returns false when ExceptInvalidSize is off. Raises EInvalidPosition at a
  // negative position.
  bool CheckSize(qint64 ACount);

 private:
  static constexpr qint64 kBufferSize = 64 * 1024;

  // True when ACount (at most kBufferSize) bytes at the position are in the buffer, reading the
  // file again when they are not.
  bool Buffered(qint64 ACount);
  void Fill(qint64 ANeeded);
  // Copies ACount bytes that CheckSize has vouched for and advances the position.
  void TakeBytes(void *ABuffer, qint64 ACount);
  quint64 ReadUIntSlow();
  qint64 PRead(void *ABuffer, qint64 ACount, qint64 AOffset);
  const uchar *BufferAt() const {
    return reinterpret_cast<const uchar *>(FBuffer.get()) + (FPosition - FBufStart);
  }
  // Positions come from the files themselves and may be anything up to the largest qint64:
  // compare what is left in the buffer rather than the end of the read, which could overflow.
  bool InBuffer(qint64 ACount) const {
    return FPosition >= FBufStart && ACount <= FBufStart + FBufLen - FPosition;
  }

  QString FFileName;
  int FHandle = -1;
  qint64 FPosition = 0;
  std::unique_ptr<char[]> FBuffer;
  qint64 FBufStart = 0;
  qint64 FBufLen = 0;
  // Holds a string too long for the buffer while ReadStringBytes hands out a view of it.
  QByteArray FLongString;
  bool FExceptInvalidSize = true;
};

inline char TCVFileStream::ReadChar() {
  if (InBuffer(1)) return char(FBuffer[FPosition++ - FBufStart]);
  if (!CheckSize(1)) return 0;
  return char(FBuffer[FPosition++ - FBufStart]);
}

inline quint64 TCVFileStream::ReadUInt() {
  if (InBuffer(9)) {
    const uchar *p = BufferAt();
    const uchar b = p[0];
    if (b < 0xFD) {
      ++FPosition;
      return b;
    }
    if (b == 0xFD) {
      FPosition += 3;
      return quint64(p[1]) | quint64(p[2]) << 8;
    }
    if (b == 0xFE) {
      FPosition += 5;
      return quint64(p[1]) | quint64(p[2]) << 8 | quint64(p[3]) << 16 | quint64(p[4]) << 24;
    }
    quint64 v = 0;
    for (int i = 8; i >= 1; --i) v = v << 8 | p[i];
    FPosition += 9;
    return v;
  }
  return ReadUIntSlow();
}
