#pragma once
// The served folder: opens the files players ask for, beneath the folder and nowhere else.
//
// The folder is looked up by its path at every request, so a folder that is renamed and replaced
// by another (a new release of the recordings moved into place) is followed without a restart,
// and files already being sent stay open where they were. Names are resolved by the kernel with
// openat2(RESOLVE_BENEATH): a name that would leave the folder ("..", a link pointing outside)
// fails before anything outside is opened. An absolute link, which the kernel refuses even when
// it points back inside, and every name on kernels older than 5.6 (no openat2) are resolved to
// a handle that opens nothing, checked against the folder's real path, and only then opened.

#include "stream/stream_protocol.h"

#include <QString>

#include <cstdint>
#include <utility>

// An open file descriptor, closed when it goes.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int AFd) : FFd(AFd) {}
  TFd(TFd &&AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
  TFd &operator=(TFd &&AOther) noexcept;
  ~TFd() { Reset(); }
  void Reset();
  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }

 private:
  int FFd = -1;
};

// What opening a requested name gave: the file and its size, or why not.
struct TOpenResult {
  TFd Fd;
  qint64 Size = 0;
  TTransferError Error = teFileError;
  QString Message;  // printable, for the log and for the player
};

class TServedRoot {
 public:
  // APath is the folder as configured; it is made absolute but its links are not resolved, so
  // that a link swapped to another folder is followed too.
  explicit TServedRoot(const QString &APath);

  QString Path() const { return FPath; }
  // Whether the folder can be opened now; AError says why not.
  bool Check(QString &AError) const;
  // False where the kernel has no openat2 and names are checked after resolving instead.
  bool ResolvesBeneath() const { return FBeneath; }

  // Opens ARelative (a name CleanName accepted) for reading. Only regular files are served.
  TOpenResult Open(const QString &ARelative) const;

  // Turns a requested name into a name below the folder: separators may be "/" or "\", "." and
  // empty parts are dropped; an absolute name, a ".." part or a NUL character give an empty name.
  static QString CleanName(const QString &AName);

 private:
  TFd OpenFolder(int &AErrno) const;

  QString FPath;
  bool FBeneath = true;
};

// AText made safe for a log line and cut for an answer: control characters shown as '?', and
// at most AMax characters, with how many were left out.
QString Printable(const QString &AText, int AMax = 200);
