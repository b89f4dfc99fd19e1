#pragma once
// TCVReader: the recording as the rest of the player sees it. It opens the three files of a
// recording (or the growing local copies of a streamed one), parses the index into the frame
// list, keeps the current-frame cursor the playback controller advances, hands out copies of
// frames with their images read from the screen file, composes a participant's screen after a
// seek, and passes voice requests on to the voice player with the track offset applied.
//
// Threads: every member is called on the window thread. Items and pictures handed out are new
// objects, so no other thread ever touches the frame list. The voice player does its own
// locking (its output feeds on a thread of its own).

#include "reader/index_parser.h"
#include "recording/frame_items.h"
#include "recording/stream_files.h"
#include "voice/cv_voice.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

// A recording's length from its tracks: the later of the index's end (its last record, or its
// end record once read) and the voice's end (its start on the play time + its length), so
// neither a voice that runs on after the last record nor a screen that outlasts the voice is
// cut off. Without voice samples, the index's end.
quint32 RecordingLength(quint32 AIndexEnd, qint64 AVoiceLength, qint64 AVoiceStartTime);

class TCVReader {
 public:
  using TNotifyEvent = std::function<void(TCVReader *ASender)>;

  // A play time with no frame behind it (PlayTime without a current frame, FramePlayTime past
  // the end).
  static constexpr quint32 kNoPlayTime = 0xFFFFFFFFu;

  TCVReader();
  virtual ~TCVReader();
  TCVReader(const TCVReader &) = delete;
  TCVReader &operator=(const TCVReader &) = delete;

  // ---- opening ----
  // Opens a local recording named by any of its files (B.icm, B.screen or B.voice; the index
  // and the screen file must exist). The index is parsed whole; a recording without frames, or
  // whose index cannot be read to its end, does not open. A voice file that is missing
  // (VoiceMissing), does not open or holds no samples is no failure: the recording plays
  // without voice. Starts with Close and leaves the reader open or closed.
  bool OpenLocal(const QString &AFileName);
  // Opens a streamed recording: creates the empty local copies DownloadPath + "$" + name + "$"
  // + ".$i$" / ".$s$" / ".$v$" (left-overs of an earlier run are deleted first) that WriteFile
  // then fills. The name comes from a server: one that is empty or holds a path separator,
  // ".." or NUL is refused, so a copy can never land outside the download folder.
  bool OpenStream(const QString &AStreamName);
  void Close();
  // Why the last OpenLocal or OpenStream failed, as one line naming the file; empty after a
  // successful open.
  const QString &OpenError() const { return FOpenError; }

  // ---- frame cursor and frames ----
  bool FirstScreen();
  // Advances the index even when it leaves the list (there is then no current frame).
  bool NextFrame();
  // Inside the list: the item at AIndex becomes current and is returned; outside: none.
  TFrameItem *MoveFrame(int AIndex);
  // A new copy of the current frame (a screen item with its image bytes read from the screen
  // file), owned by the caller; none without a current frame or when the image cannot be read.
  std::unique_ptr<TFrameItem> ReadFrame();
  // The current frame's tick; kNoPlayTime without one.
  quint32 PlayTime() const;
  int MaxAvailableIndex() const { return int(FrameList().size()) - 1; }
  // Inside the list: the item's tick, true. Negative: 0, false. Past the end: kNoPlayTime, false.
  bool FramePlayTime(int AIndex, quint32 &APlayTime) const;
  // The last screen frame whose tick is below APlayTime, looking no further than the first item
  // at or after it; -1 when there is none.
  int FrameOfPlayTime(quint32 APlayTime) const;
  // The member item in force at ATick (greatest tick not above it), or none. Owned by the list.
  TMemberItem *GetSSMembers(quint32 ATick) const;
  // ANick's full screen at frame AEndIndex, composed from ANick's images before it: back to the
  // newest full image, at most ALimitCount images and ALimitMS of age (<= 0: no limit). Images
  // that newer ones cover are neither read nor decoded. None for a nick ending in "#" or when an
  // image cannot be read; an empty picture when nothing was drawn. In a screen file cut off
  // before AEndIndex, the screen as the last images before the cut left it. The screen file's
  // read position is left as it was. Throws std::out_of_range for an AEndIndex outside the list.
  std::unique_ptr<QImage> MakeFullScreen(const QString &ANick, int AEndIndex, int ALimitCount,
                                         int ALimitMS);
  // MakeFullScreen for several participants at once, one picture (or none) per nick in order.
  // The images are read here, on the calling thread; decoding and drawing run in parallel, one
  // participant per thread, so a seek recomposes several views in the time of about one.
  std::vector<std::unique_ptr<QImage>> MakeFullScreens(const QStringList &ANicks, int AEndIndex,
                                                       int ALimitCount, int ALimitMS);

  // ---- recording properties ----
  bool IsOpen() const { return FIsOpen; }
  bool IsStream() const { return FIsStream; }
  bool IsLocal() const { return !FIsStream; }
  // The recording's length, by RecordingLength: as far as either its index or its voice reaches
  // (for a streamed one, as far as what has arrived of them).
  quint32 PlayLength() const { return FPlayLength; }
  // A local recording whose screen file is damaged or incomplete (cut off): the tick of the
  // first screen record whose image cannot be read, found when it opens (the first image that
  // does not fit in the file) or met later (ReadFrame failing on an image); kNoPlayTime while
  // every image is readable, and for a streamed recording.
  quint32 ScreenDamageTime() const { return FScreenDamageTime; }
  // The screen file position of that image: images from there on are cut off (max without).
  qint64 ScreenDamagePos() const { return FScreenDamagePos; }
  // A local recording opened without its voice file (B.voice does not exist): it plays, and
  // exports, without sound.
  bool VoiceMissing() const { return FVoiceMissing; }
  // The later of the last record's tick and the end record's (once parsed); 0 without records.
  quint32 IndexLength() const;
  // Play time at which the voice track starts. Negative when the voice was started before the
  // screen: voice time = play time - VoiceStartTime, without wrap-around.
  qint64 VoiceStartTime() const { return FVoiceStartTime; }
  QString IndexFile() const { return FIndexFile; }
  QString ScreenFile() const { return FScreenFile; }
  QString VoiceFile() const { return FVoiceFile; }
  // The index file's name as its file object reports it.
  QString FileName() const { return FFile->FileName(); }
  QString Caption() const { return FCaption; }

  const TFrameList &FrameList() const { return FIndex.FrameList(); }
  // The current frame (not owned), or none.
  TFrameItem *Frame() const { return FFrame; }
  int FrameIndex() const { return FFrameIndex; }
  int FrameLastIndex() const { return FFrameLastIndex; }

  // Header texts and values, as parsed (see TIndexParser).
  QString Domain() const { return FIndex.Domain(); }
  QString RoomName() const { return FIndex.RoomName(); }
  QString CreateTime() const { return FIndex.CreateTime(); }
  quint32 ScreenStart() const { return FIndex.ScreenStart(); }
  quint32 VoiceStart() const { return FIndex.VoiceStart(); }
  int ScreenVersion() const { return FIndex.ScreenVersion(); }
  int VoiceVersion() const { return FIndex.VoiceVersion(); }
  bool IsReadHeader() const { return FIndex.IsReadHeader(); }
  bool IsReadFrameDone() const { return FIndex.IsReadFrameDone(); }
  // Set when downloaded index data waits to be parsed (ReadFrameContinue clears it).
  bool FrameContinue() const { return FFrameContinue; }
  void SetFrameContinue(bool AValue) { FFrameContinue = AValue; }

  // The member items of the list by tick (not owned).
  const std::map<quint32, TMemberItem *> &SSList() const { return FIndex.SSList(); }

  // Raised when the header has been parsed.
  const TNotifyEvent &OnReadHeader() const { return FOnReadHeader; }
  void SetOnReadHeader(TNotifyEvent AEvent) { FOnReadHeader = std::move(AEvent); }

  // ---- voice, passed on to the voice player ----
  void VoicePlay();
  void VoicePause();
  void VoiceStop();
  // Voice time (without the track offset).
  int VoiceTime() const;
  // Voice time of the sound being heard (VoiceTime less what the output still holds).
  int VoiceAudibleTime() const;
  TCVPlayState VoiceState() const;
  // The voice format as text while a voice file is open, else empty.
  QString VoiceInfo() const;
  int VoiceVolume() const;
  void SetVoiceVolume(int AVolume);
  void SetVoiceMute(bool AMute);
  // Position in the voice file of a play time.
  qint64 VoicePosOfTime(quint32 APlayTime) const;
  TCVVoice *Voice() const { return FVoice.get(); }

  // ---- stream following ----
  QString DownloadPath() const { return FDownloadPath; }
  // Stores the folder with a trailing separator and creates it when missing.
  void SetDownloadPath(const QString &AValue);
  // Appends one downloaded chunk: AKind "I" index, "S" screen, "V" voice; any other kind is
  // ignored. APos is the chunk's position in the complete file.
  void WriteFile(const QString &AKind, const void *AData, qint64 APos, int ASize);
  // Drops the local screen (voice) copy and accepts data again from APos on.
  void WriteClear(qint64 APos);
  void VoiceClear(qint64 APos);
  // Parses the index records that have arrived and updates PlayLength (and, once the header is
  // known, VoiceStartTime).
  void ReadFrameContinue();
  // The play time up to which both screen and voice data are local; 0 for a local recording
  // and while no frame is at the download front.
  quint32 ReadTime();
  // Logical sizes of the index, screen and voice copies (where each continues); -1 for a local
  // recording.
  qint64 IndexSize() const;
  qint64 ScreenSize() const;
  qint64 VoiceSize() const;
  // The part of the screen file the local copy holds, as logical positions [AStart, AEnd):
  // the whole file of a local recording; for a streamed one what has downloaded since the
  // copy's last restart, and false while the copy waits for its restart chunk.
  bool ScreenHeld(qint64 &AStart, qint64 &AEnd) const;
  // Position in the screen file of the image in force at a frame; 0 when there is none.
  qint64 ScreenPosOfIndex(int AFrameIndex) const;
  // Where the images begin that MakeFullScreens(ANicks, AFrameIndex, -1, ALimitMS) reads: the
  // lowest of their positions and ScreenPosOfIndex. A screen download restarted there lets a
  // seek compose whole pictures; from ScreenPosOfIndex alone the older images a picture is
  // built on would be missing until each participant's next full image.
  qint64 ComposePosOfIndex(const QStringList &ANicks, int AFrameIndex, int ALimitMS) const;
  // The screen and voice data for a play time are in the local copies (always true for a local
  // recording).
  bool IsReadPlayTime(quint32 APlayTime);

 private:
  bool OpenFiles(const QString &AFileName);
  // Closes, keeps AReason as the open error and gives false.
  bool FailOpen(const QString &AReason);
  bool OpenScreenFile();
  // Play length and voice offset once the files are open and the index parsed.
  void FixPlayLength();
  // Sets FVoiceStartTime from the header's start stamps (a voice start of 0 counts as the
  // screen start), as a signed difference of the 32-bit timestamps.
  void ApplyHeaderVoiceStart();
  // The voice player's length, 0 while it holds no samples.
  qint64 VoiceLength() const;
  // Reads the image block at APos into AData; throws when it is not (yet) in the screen file.
  void ReadImageBlock(qint64 APos, QByteArray &AData);
  // The last frame before the first screen image that starts beyond APos; -1 when none.
  int IndexOfWritePos(qint64 APos);
  // A parsing pass of the index, keeping the frame cursor on the list.
  void ParseIndex(bool AContinue);
  // Whether the image block of AItem lies whole inside the screen file.
  bool ImageBlockFits(const TScreenItem &AItem);
  // Finds the first image of a local recording that is cut off (ScreenDamageTime).
  void FindScreenDamage();
  // A screen composed at AIndex shows, in a screen file cut off before it, what was read before
  // the cut: the index before the first record cut off, -1 when that is the first one.
  int ReadableIndex(int AIndex) const;
  // An image could not be read: notes where, and logs each distinct failure once.
  void ImageFailed(const TScreenItem &AItem, const char *AReason);

  // The index file comes before its parser, which keeps a reference to it.
  std::unique_ptr<TStreamFiles> FFile;
  TIndexParser FIndex;
  std::unique_ptr<TStreamFiles> FScrFile;
  std::unique_ptr<TCVVoice> FVoice;
  TFrameItem *FFrame = nullptr;
  int FFrameIndex = -1;
  int FFrameLastIndex = -1;
  bool FFrameContinue = false;
  TNotifyEvent FOnReadHeader;
  QString FIndexFile;
  QString FScreenFile;
  QString FVoiceFile;
  quint32 FPlayLength = 0;
  qint64 FVoiceStartTime = 0;
  bool FIsStream = false;
  QString FDownloadPath;
  qint64 FLastWritePos = 0;
  int FLastWriteIndex = -1;
  // List size when the download front was last looked up: a grown list may move the front.
  size_t FLastWriteCount = 0;
  QString FCaption;
  bool FIsOpen = false;
  QString FOpenError;
  // The last index read failure written to the log, so a failing stream logs it once.
  QString FLoggedReadError;
  quint32 FScreenDamageTime = kNoPlayTime;
  qint64 FScreenDamagePos = std::numeric_limits<qint64>::max();
  // The frame index of the first image cut off by the end of the screen file; -1 when none is.
  int FScreenCutIndex = -1;
  // The image read failures logged since the recording opened: one line each, not one per
  // image (a file cut in half fails on every image after the cut).
  QStringList FLoggedImageErrors;
  bool FVoiceMissing = false;
};
