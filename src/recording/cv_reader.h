#pragma once
// TCVReader: the recording as the rest of the player sees it. This part holds the index parser
// and the state it fills: the header fields, the frame list, the member dictionary and the
// current-frame cursor that the parser must keep valid.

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

class TCVReader {
 public:
  using TNotifyEvent = std::function<void(TCVReader *ASender)>;

  TCVReader();
  virtual ~TCVReader();
  TCVReader(const TCVReader &) = delete;
  TCVReader &operator=(const TCVReader &) = delete;

  const TFrameList &FrameList() const { return FFrameList; }
  // The current frame (not owned), or none.
  TFrameItem *Frame() const { return FFrame; }
  int FrameIndex() const { return FFrameIndex; }
  int FrameLastIndex() const { return FFrameLastIndex; }

  // Header texts and values, as parsed.
  QString Domain() const { return FDomain; }
  QString RoomName() const { return FRoomName; }
  // The header's YYYYMMDDhhmmss as YYYY-MM-DD hh:mm:ss (a shorter text gives shorter pieces).
  QString CreateTime() const;
  quint32 ScreenStart() const { return FScreenStart; }
  quint32 VoiceStart() const { return FVoiceStart; }
  // The version text without its first character as a decimal number; 0 when it is not one.
  int ScreenVersion() const;
  int VoiceVersion() const;
  bool IsReadHeader() const { return FIsReadHeader; }
  bool IsReadFrameDone() const { return FIsReadFrameDone; }
  bool FrameContinue() const { return FFrameContinue; }
  void SetFrameContinue(bool AValue) { FFrameContinue = AValue; }

  // The member items of the list by tick (not owned).
  const std::map<quint32, TMemberItem *> &SSList() const { return FSSList; }

  // Raised when the header has been parsed.
  const TNotifyEvent &OnReadHeader() const { return FOnReadHeader; }
  void SetOnReadHeader(TNotifyEvent AEvent) { FOnReadHeader = std::move(AEvent); }
  // Raised after the parsing pass that met the end record.
  const TNotifyEvent &OnFrameReadDone() const { return FOnFrameReadDone; }
  void SetOnFrameReadDone(TNotifyEvent AEvent) { FOnFrameReadDone = std::move(AEvent); }

 protected:
  // Parses the header from offset 0 into the header fields. On any failure (a file still
  // shorter than the header included) the read position goes back to 0 and the header stays
  // unread, to be tried again.
  void ReadIndexHeader();
  // Parses the records from the read position on; a record cut off by the end of the data is
  // left for the next pass. Returns the number of items in the list, or, while the header
  // cannot be read, -1 (AContinue) or 0.
  int ReadIndexFrames(bool AContinue);

  // Empties the frame list and everything that points into it.
  void ClearFrames();

  TFrameList FFrameList;
  TFrameItem *FFrame = nullptr;
  TScreenItem *FLastReadScreen = nullptr;
  std::unique_ptr<TStreamFiles> FScrFile;
  int FFrameIndex = -1;
  int FFrameLastIndex = -1;
  quint32 FScreenStart = 0;
  quint32 FVoiceStart = 0;
  QString FCreateTime;
  QString FDomain;
  QString FRoomName;
  QString FScreenVersion;
  QString FVoiceVersion;
  std::unique_ptr<TStreamFiles> FFile;
  bool FFrameContinue = false;
  bool FIsReadFrameDone = false;
  TNotifyEvent FOnFrameReadDone;
  bool FIsReadHeader = false;
  TNotifyEvent FOnReadHeader;
  std::map<quint32, TMemberItem *> FSSList;

 private:
  // Reads one record's nick, handing every record of a participant the same shared text.
  QString ReadNick(TCVFileStream &AFile);
  // Drops the list's last item and every reference to it.
  void RemoveLastItem();

  // Undo information for RemoveLastItem: only the last item can be removed, and only after it
  // was appended, so one level is enough.
  TScreenItem *FPrevReadScreen = nullptr;
  int FPrevImageSize = 0;
  TMemberItem *FReplacedMember = nullptr;

  QHash<QByteArray, QString> FNicks;
  QByteArray FLastNickBytes;
  QString FLastNick;
};
