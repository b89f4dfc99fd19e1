#pragma once
// TIndexParser: turns a recording's index file into the frame list. It parses the header, then
// the records from where the last pass stopped, so a growing index (a streamed recording, or a
// meeting still being recorded) is parsed as it arrives: a record cut off by the end of the data
// is left for the next pass, whole.
//
// A pass tells a record that is not complete yet (a short read) from a file that cannot be read
// (an I/O error, an allocation failure): the first is the normal end of a pass; the second ends
// the pass too, but is kept in ReadError so the caller can fail a local open or log it and try
// again on a growing file.
//
// Threads: used on one thread (the reader's).

#include "recording/frame_items.h"
#include "recording/stream_files.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// The frame list owns its items; removing or clearing one frees it.
using TFrameList = std::vector<std::unique_ptr<TFrameItem>>;

class TIndexParser {
 public:
  using TNotifyEvent = std::function<void(TIndexParser *ASender)>;

  // AFile is the index file (not owned); it must outlive the parser.
  explicit TIndexParser(TStreamFiles &AFile);
  TIndexParser(const TIndexParser &) = delete;
  TIndexParser &operator=(const TIndexParser &) = delete;

  // Forgets the frames, the header and everything parsed, for a new file.
  void Clear();

  // Parses the header from offset 0 into the header fields. On any failure (a file still
  // shorter than the header included) the read position goes back to 0 and the header stays
  // unread, to be tried again.
  void ReadIndexHeader();
  // Parses the records from the read position on; a record cut off by the end of the data is
  // left for the next pass. Returns the number of items in the list, or, while the header
  // cannot be read, -1 (AContinue) or 0.
  int ReadIndexFrames(bool AContinue);

  // Why the last pass could not read the file (empty when it read all there was, a record cut
  // off at the end included).
  const QString &ReadError() const { return FReadError; }
  // The lowest index of an item the last pass removed again (a record whose tick went
  // backwards replaces the one before it); -1 when none was removed.
  int RemovedFrom() const { return FRemovedFrom; }

  const TFrameList &FrameList() const { return FFrameList; }
  // The member items of the list by tick (not owned).
  const std::map<quint32, TMemberItem *> &SSList() const { return FSSList; }
  // The newest screen item of the list (not owned), or none.
  TScreenItem *LastReadScreen() const { return FLastReadScreen; }

  // Header texts and values, as parsed.
  QString Domain() const { return FDomain; }
  QString RoomName() const { return FRoomName; }
  // The header's YYYYMMDDhhmmss as YYYY-MM-DD hh:mm:ss (a shorter text gives shorter pieces).
  QString CreateTime() const;
  quint32 ScreenStart() const { return FScreenStart; }
  quint32 VoiceStart() const { return FVoiceStart; }
  // The reader settles the voice start once it knows whether the voice plays.
  void SetVoiceStart(quint32 AValue) { FVoiceStart = AValue; }
  // The version text without its first character as a decimal number; 0 when it is not one.
  int ScreenVersion() const;
  int VoiceVersion() const;
  bool IsReadHeader() const { return FIsReadHeader; }
  bool IsReadFrameDone() const { return FIsReadFrameDone; }
  // The end record's tick: where the recording ends, which may be after its last record. 0
  // until the end record has been parsed.
  quint32 EndTick() const { return FEndTick; }

  // Raised when the header has been parsed.
  void SetOnReadHeader(TNotifyEvent AEvent) { FOnReadHeader = std::move(AEvent); }

 private:
  // Reads one record's nick, handing every record of a participant the same shared text.
  QString ReadNick(TCVFileStream &AFile);
  // Drops the list's last item and every reference to it.
  void RemoveLastItem();
  void ClearFrames();

  TStreamFiles &FFile;
  TFrameList FFrameList;
  TScreenItem *FLastReadScreen = nullptr;
  std::map<quint32, TMemberItem *> FSSList;

  quint32 FScreenStart = 0;
  quint32 FVoiceStart = 0;
  QString FCreateTime;
  QString FDomain;
  QString FRoomName;
  QString FScreenVersion;
  QString FVoiceVersion;
  bool FIsReadHeader = false;
  bool FIsReadFrameDone = false;
  quint32 FEndTick = 0;
  QString FReadError;
  int FRemovedFrom = -1;

  TNotifyEvent FOnReadHeader;

  // Undo information for RemoveLastItem: only the last item can be removed, and only after it
  // was appended, so one level is enough.
  TScreenItem *FPrevReadScreen = nullptr;
  int FPrevImageSize = 0;
  TMemberItem *FReplacedMember = nullptr;

  QHash<QByteArray, QString> FNicks;
  QByteArray FLastNickBytes;
  QString FLastNick;
};
