#include "recording/cv_file_stream.h"

#include "common/code_page.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

[[noreturn]] void RaiseSystemError(const char *AWhat, const QString &AFileName) {
  const int e = errno;
  throw EStreamError(std::string(AWhat) + " " + AFileName.toStdString() + ": " + std::strerror(e));
}

int AccessFlags(quint16 AMode) {
  switch (AMode & 0x3) {
    case fmOpenWrite:
      return O_WRONLY;
    case fmOpenReadWrite:
      return O_RDWR;
    default:
      return O_RDONLY;
  }
}

// What a file that is not a regular file is, for the message that refuses it.
const char *KindOf(mode_t AMode) {
  if (S_ISDIR(AMode)) return "a folder";
  if (S_ISFIFO(AMode)) return "a pipe";
  if (S_ISCHR(AMode) || S_ISBLK(AMode)) return "a device";
  if (S_ISSOCK(AMode)) return "a socket";
  return "not a regular file";
}

// Opens a regular file and nothing else. A pipe, a device or a folder named like a recording
// would block the open (a pipe waits for a writer) or every read, so the open does not wait
// (O_NONBLOCK) and refuses what it finds unless it is a regular file, which it then hands back
// in blocking mode.
int OpenRegularFile(const QByteArray &APath, int AFlags, const char *AWhat,
                    const QString &AFileName) {
  const int fd = ::open(APath.constData(), AFlags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int e = errno;
    throw EFOpenError(std::string(AWhat) + " " + AFileName.toStdString() + ": " + std::strerror(e));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string kind = ::fstat(fd, &st) != 0 ? std::strerror(errno) : KindOf(st.st_mode);
    ::close(fd);
    throw EFOpenError(std::string(AWhat) + " " + AFileName.toStdString() + ": " + kind +
                      ", not a recording file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// A count taken from a UInt prefix: its low 32 bits as a signed value.
qint32 CountOf(quint64 AValue) { return qint32(quint32(AValue)); }

}  // namespace

TCVFileStream::TCVFileStream(const QString &AFileName, quint16 AMode) : FFileName(AFileName) {
  const QByteArray path = QFile::encodeName(AFileName);
  if ((AMode & 0xFF00) == 0xFF00) {
    ::close(OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, "cannot create", AFileName));
    AMode &= 0x00FF;
  }
  FHandle = OpenRegularFile(path, AccessFlags(AMode), "cannot open", AFileName);
}

TCVFileStream::~TCVFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

qint64 TCVFileStream::Seek(qint64 AOffset, TSeekOrigin AOrigin) {
  switch (AOrigin) {
    case soBeginning:
      FPosition = AOffset;
      break;
    case soCurrent:
      FPosition += AOffset;
      break;
    case soEnd:
      FPosition = Size() + AOffset;
      break;
  }
  return FPosition;
}

qint64 TCVFileStream::Size() const {
  struct stat st;
  if (::fstat(FHandle, &st) != 0) RaiseSystemError("cannot stat", FFileName);
  return qint64(st.st_size);
}

void TCVFileStream::SetSize(qint64 ASize) {
  if (::ftruncate(FHandle, ASize) != 0) RaiseSystemError("cannot resize", FFileName);
  DiscardBufferFrom(ASize);
  FPosition = ASize;
}

qint64 TCVFileStream::PRead(void *ABuffer, qint64 ACount, qint64 AOffset) {
  for (;;) {
    const ssize_t r = ::pread(FHandle, ABuffer, size_t(ACount), AOffset);
    if (r >= 0) return r;
    if (errno != EINTR) RaiseSystemError("cannot read", FFileName);
  }
}

void TCVFileStream::Fill(qint64 ANeeded) {
  if (!FBuffer) FBuffer = std::make_unique<char[]>(kBufferSize);
  FBufStart = FPosition;
  FBufLen = 0;
  // One read normally brings in everything up to the end of the file; loop only for the rare
  // short read of a regular file.
  while (FBufLen < ANeeded) {
    // The kernel refuses a read whose end would pass the largest offset; a position that far
    // out (from a damaged index) simply has nothing to read.
    const qint64 offset = FBufStart + FBufLen;
    const qint64 count =
        std::min(kBufferSize - FBufLen, std::numeric_limits<qint64>::max() - offset);
    if (count <= 0) break;
    const qint64 r = PRead(FBuffer.get() + FBufLen, count, offset);
    if (r == 0) break;
    FBufLen += r;
  }
}

bool TCVFileStream::Buffered(qint64 ACount) {
  if (InBuffer(ACount)) return true;
  Fill(ACount);
  return FBufLen >= ACount;
}

void TCVFileStream::DiscardBufferFrom(qint64 AFrom) {
  if (AFrom <= FBufStart) {
    FBufLen = 0;
    FBufStart = 0;
  } else if (AFrom < FBufStart + FBufLen) {
    FBufLen = AFrom - FBufStart;
  }
}

bool TCVFileStream::CheckSize(qint64 ACount) {
  if (FPosition < 0) throw EInvalidPosition();
  const bool ok = ACount <= kBufferSize ? Buffered(ACount) : Size() - FPosition >= ACount;
  if (ok) return true;
  if (FExceptInvalidSize) throw EInvalidSize();
  return false;
}

void TCVFileStream::TakeBytes(void *ABuffer, qint64 ACount) {
  if (ACount <= 0) return;
  if (InBuffer(ACount)) {
    std::memcpy(ABuffer, BufferAt(), size_t(ACount));
    FPosition += ACount;
    return;
  }
  // Too large for the buffer: read straight into the target.
  qint64 done = 0;
  while (done < ACount) {
    const qint64 r = PRead(static_cast<char *>(ABuffer) + done, ACount - done, FPosition + done);
    if (r == 0) throw EInvalidSize();  // the file shrank after the size check
    done += r;
  }
  FPosition += ACount;
}

qint64 TCVFileStream::Read(void *ABuffer, qint64 ACount) {
  if (ACount <= 0) return 0;
  if (FPosition < 0) throw EInvalidPosition();
  char *out = static_cast<char *>(ABuffer);
  qint64 done = 0;
  if (FPosition >= FBufStart && FPosition < FBufStart + FBufLen) {
    done = std::min(ACount, FBufStart + FBufLen - FPosition);
    std::memcpy(out, BufferAt(), size_t(done));
    FPosition += done;
  }
  if (done < ACount && ACount - done < kBufferSize) {
    Fill(ACount - done);
    const qint64 k = std::min(ACount - done, FBufLen);
    std::memcpy(out + done, FBuffer.get(), size_t(k));
    FPosition += k;
    done += k;
  }
  while (done < ACount) {
    const qint64 r = PRead(out + done, ACount - done, FPosition);
    if (r == 0) break;
    FPosition += r;
    done += r;
  }
  return done;
}

qint64 TCVFileStream::Write(const void *ABuffer, qint64 ACount) {
  if (ACount <= 0) return 0;
  if (FPosition < 0) throw EInvalidPosition();
  DiscardBufferFrom(FPosition);
  const char *in = static_cast<const char *>(ABuffer);
  qint64 done = 0;
  while (done < ACount) {
    const ssize_t r = ::pwrite(FHandle, in + done, size_t(ACount - done), FPosition + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError("cannot write", FFileName);
    }
    done += r;
  }
  FPosition += done;
  return done;
}

quint16 TCVFileStream::ReadWord() {
  if (!CheckSize(2)) return 0;
  const uchar *p = BufferAt();
  FPosition += 2;
  return quint16(p[0] | p[1] << 8);
}

quint32 TCVFileStream::ReadDWord() {
  if (!CheckSize(4)) return 0;
  const uchar *p = BufferAt();
  FPosition += 4;
  return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint64 TCVFileStream::ReadUIntSlow() {
  if (!CheckSize(1)) return 0;
  const uchar b = *BufferAt();
  ++FPosition;
  if (b < 0xFD) return b;
  const int n = b == 0xFD ? 2 : b == 0xFE ? 4 : 8;
  if (!CheckSize(n)) return 0;
  const uchar *p = BufferAt();
  quint64 v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  FPosition += n;
  return v;
}

QByteArray TCVFileStream::ReadString(int ALength) {
  if (ALength <= 0 || !CheckSize(ALength)) return QByteArray();
  QByteArray out(ALength, Qt::Uninitialized);
  TakeBytes(out.data(), ALength);
  return out;
}

QByteArrayView TCVFileStream::ReadStringBytes() {
  const qint32 n = CountOf(ReadUInt());
  if (n <= 0 || !CheckSize(n)) return QByteArrayView();
  if (InBuffer(n)) {
    const char *p = reinterpret_cast<const char *>(BufferAt());
    FPosition += n;
    return QByteArrayView(p, n);
  }
  FLongString.resize(n);
  TakeBytes(FLongString.data(), n);
  return QByteArrayView(FLongString);
}

QString TCVFileStream::ReadString() {
  const QByteArrayView bytes = ReadStringBytes();
  return DecodeRecordingText(bytes.data(), size_t(bytes.size()));
}

void TCVFileStream::ReadBinary(QByteArray &AData) {
  const quint64 count = ReadUInt();
  AData.clear();
  const qint32 n = CountOf(count);
  if (n < 0) {
    // 2^31 or more: no block is that large, the prefix is corrupt.
    if (FExceptInvalidSize) throw EInvalidSize();
    return;
  }
  if (n == 0 || !CheckSize(n)) return;
  AData.resize(n);
  TakeBytes(AData.data(), n);
}
