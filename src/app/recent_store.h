#pragma once
// The recordings opened before: for each, what the start page shows of it (meeting, date,
// length, participants) and where playing it stopped, to go on from there. Kept in a state file
// of the player's own in the data folder (the settings are only ever read), the newest
// kMaxRecent recordings, with their first screens' pictures in a folder beside it.
//
// A recording is its index file's path together with the file's size and time of change: the
// same path holding other content is another recording, whose position is not taken over.
// Every change re-reads the file under a lock and writes it whole, so two players open at once
// lose nothing of each other's; a file that cannot be read (damaged, or of another program) is
// taken as empty and replaced by the next change.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct TRecentRecording {
  QString IndexFile;  // absolute path of the index
  qint64 Size = 0;    // the index's size and time of change (ms since the epoch)
  qint64 Modified = 0;
  QDateTime Opened;      // when it was last opened (UTC)
  quint32 Position = 0;  // where playing stopped; 0 when it ended or never went far
  QString Name;          // the meeting's (room) name
  QString CreateTime;    // "YYYY-MM-DD hh:mm:ss", as the recording says
  quint32 Length = 0;    // play length in ms
  QStringList Participants;
  bool operator==(const TRecentRecording &) const = default;
};

class TRecentStore {
 public:
  static constexpr int kMaxRecent = 200;

  // AFileName empty: the data folder's "recent.json".
  explicit TRecentStore(const QString &AFileName = {});

  const QString &FileName() const { return FFileName; }
  // Where a recording's first screen is kept: the folder "thumbnails" beside the state file, a
  // name made from the recording's path, size and time of change.
  QString ThumbnailFile(const TRecentRecording &ARecording) const;

  // Newest first. A missing or unreadable file gives an empty list.
  QList<TRecentRecording> Load() const;
  // The entry of AIndexFile (any size and time), if there is one.
  std::optional<TRecentRecording> Find(const QString &AIndexFile) const;
  // Puts ARecording first, in place of any entry of the same file, and keeps the newest
  // kMaxRecent; the pictures of the entries dropped go too. False when it cannot be written.
  bool Remember(const TRecentRecording &ARecording);
  // Sets the position of the entry of AIndexFile when its size and time still match.
  bool SetPosition(const QString &AIndexFile, qint64 ASize, qint64 AModified, quint32 APosition);
  // Drops the entry of AIndexFile and its picture.
  bool Remove(const QString &AIndexFile);

  // The size and time of change of a file now; false when it is not there.
  static bool Identify(const QString &AFileName, qint64 &ASize, qint64 &AModified);

 private:
  // Loads, lets AChange edit the list, writes it back; under the file's lock.
  bool Change(const std::function<bool(QList<TRecentRecording> &)> &AChange);
  bool Save(const QList<TRecentRecording> &AList) const;

  QString FFileName;
};

// Where to go on playing a recording of ALength ms left at APosition: 0 (from the start) when it
// had barely begun, or when what was left is short enough to count as watched to the end.
quint32 ResumePosition(quint32 APosition, quint32 ALength);
inline constexpr quint32 kMinResumeMs = 10000;
inline constexpr quint32 kEndMarginMs = 30000;
