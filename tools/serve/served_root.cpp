#include "served_root.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// glibc before 2.36 has no wrapper for openat2; the system call is the same everywhere.
int OpenBeneath(int ADir, const char *AName, uint64_t AFlags) {
  open_how how{};
  how.flags = AFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return int(::syscall(SYS_openat2, ADir, AName, &how, sizeof how));
}

// The path an open descriptor stands for now, as the kernel sees it.
QString RealPath(int AFd) {
  char target[PATH_MAX + 1];
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(AFd);
  const ssize_t n = ::readlink(link.constData(), target, PATH_MAX);
  return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

QString ErrorText(int AErrno) { return QString::fromLocal8Bit(strerror(AErrno)); }

}  // namespace

TFd &TFd::operator=(TFd &&AOther) noexcept {
  if (this != &AOther) {
    Reset();
    FFd = std::exchange(AOther.FFd, -1);
  }
  return *this;
}

void TFd::Reset() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

QString Printable(const QString &AText, int AMax) {
  QString out = AText.left(AMax);
  for (QChar &c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = '?';
  if (AText.size() > AMax) out += QString("...(%1 more characters)").arg(AText.size() - AMax);
  return out;
}

TServedRoot::TServedRoot(const QString &APath)
    : FPath(QDir::cleanPath(QDir::current().absoluteFilePath(APath))) {
  // ENOSYS on kernels before 5.6; EPERM where a sandbox filters system calls it does not know.
  TFd probe(OpenBeneath(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FBeneath = probe || (errno != ENOSYS && errno != EPERM);
}

TFd TServedRoot::OpenFolder(int &AErrno) const {
  TFd fd(::open(QFile::encodeName(FPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  AErrno = fd ? 0 : errno;
  return fd;
}

bool TServedRoot::Check(QString &AError) const {
  int e = 0;
  const TFd folder = OpenFolder(e);
  if (folder) {
    // O_PATH opens a folder that cannot be listed or read from; serving needs search access.
    if (::faccessat(AT_FDCWD, QFile::encodeName(FPath).constData(), R_OK | X_OK, 0) == 0)
      return true;
    e = errno;
  }
  AError = FPath + (e == ENOENT || e == ENOTDIR ? QString(": not a folder")
                                                : ": cannot be opened: " + ErrorText(e));
  return false;
}

QString TServedRoot::CleanName(const QString &AName) {
  if (AName.isEmpty() || AName.contains(QChar(0))) return QString();
  QString name = AName;
  name.replace('\\', '/');
  if (name.startsWith('/')) return QString();
  QStringList kept;
  for (const QString &part : name.split('/')) {
    if (part.isEmpty() || part == ".") continue;
    if (part == "..") return QString();
    kept << part;
  }
  return kept.join('/');
}

TOpenResult TServedRoot::Open(const QString &ARelative) const {
  TOpenResult r;
  const QString shown = Printable(ARelative);
  const auto refuse = [&] {
    r.Fd.Reset();
    r.Error = teFileNotFound;
    r.Message = shown + ": refused, the name leaves the served folder";
    return std::move(r);
  };
  if (ARelative.isEmpty()) return refuse();

  int e = 0;
  const TFd folder = OpenFolder(e);
  if (!folder) {
    r.Error = e == ENOENT || e == ENOTDIR ? teFileNotFound : teFileOpenError;
    r.Message = shown + (r.Error == teFileNotFound
                             ? ": not found (the served folder is missing)"
                             : ": the served folder cannot be opened: " + ErrorText(e));
    return r;
  }

  // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are served.
  const QByteArray path = QFile::encodeName(ARelative);
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  e = EXDEV;
  if (FBeneath) {
    r.Fd = TFd(OpenBeneath(folder.Get(), path.constData(), flags));
    e = r.Fd ? 0 : errno;
  }
  // The kernel refuses every absolute symbolic link, also one that points back inside the
  // folder; without openat2 nothing was tried yet. The name is then resolved to a handle that
  // opens nothing (O_PATH: no read, no device or FIFO opened), its real path checked, and only
  // a file inside the folder opened for reading, through that handle.
  if (e == EXDEV) {
    const TFd handle(::openat(folder.Get(), path.constData(), O_PATH | O_CLOEXEC));
    e = handle ? 0 : errno;
    if (handle) {
      const QString base = RealPath(folder.Get());
      const QString real = RealPath(handle.Get());
      if (base.isEmpty() || !(base == "/" || real.startsWith(base + "/"))) return refuse();
      struct stat st {};
      if (::fstat(handle.Get(), &st) == 0 && !S_ISREG(st.st_mode)) {
        r.Error = teFileOpenError;
        r.Message = shown + ": not a file";
        return r;
      }
      const QByteArray reopen = "/proc/self/fd/" + QByteArray::number(handle.Get());
      r.Fd = TFd(::open(reopen.constData(), flags));
      e = r.Fd ? 0 : errno;
    }
  }
  if (!r.Fd) {
    r.Error = e == ENOENT || e == ENOTDIR ? teFileNotFound : teFileOpenError;
    r.Message = shown + (r.Error == teFileNotFound ? QString(": not found")
                                                   : ": cannot be opened: " + ErrorText(e));
    return r;
  }
  struct stat st {};
  if (::fstat(r.Fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    r.Fd.Reset();
    r.Error = teFileOpenError;
    r.Message = shown + ": not a file";
    return r;
  }
  r.Size = st.st_size;
  return r;
}
