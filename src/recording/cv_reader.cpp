#include "recording/cv_reader.h"

#include "common/code_page.h"
#include "common/text_utils.h"
#include "recording/screen_frame.h"

#include <QFile>
#include <QFileInfo>
#include <QRegion>

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

namespace {

const QString &KindFull() {
  static const QString s = QStringLiteral("S");
  return s;
}
const QString &KindMobile() {
  static const QString s = QStringLiteral("#");
  return s;
}

// Sizes, coordinates and cursor numbers are the low 32 bits of their UInt, signed.
int Int32Of(quint64 AValue) { return int(qint32(quint32(AValue))); }

int VersionOf(const QString &AVersion) {
  bool ok = false;
  const int v = AVersion.mid(1).toInt(&ok, 10);
  return ok ? v : 0;
}

// Distinct nicks kept for sharing; a recording has a handful, so hitting this bound means the
// index is garbage and the cache is simply started again.
constexpr qsizetype kMaxCachedNicks = 4096;

}  // namespace

TCVReader::TCVReader()
    : FScrFile(std::make_unique<TStreamFiles>()),
      FFile(std::make_unique<TStreamFiles>()),
      FVoice(std::make_unique<TCVVoice>()) {}

TCVReader::~TCVReader() { Close(); }

QString TCVReader::CreateTime() const {
  const QString &t = FCreateTime;
  return t.mid(0, 4) + "-" + t.mid(4, 2) + "-" + t.mid(6, 2) + " " + t.mid(8, 2) + ":" +
         t.mid(10, 2) + ":" + t.mid(12, 2);
}

int TCVReader::ScreenVersion() const { return VersionOf(FScreenVersion); }

int TCVReader::VoiceVersion() const { return VersionOf(FVoiceVersion); }

void TCVReader::ClearFrames() {
  FFrame = nullptr;
  FLastReadScreen = nullptr;
  FPrevReadScreen = nullptr;
  FPrevImageSize = 0;
  FReplacedMember = nullptr;
  FSSList.clear();
  FFrameList.clear();
  FFrameIndex = -1;
  FFrameLastIndex = -1;
}

void TCVReader::ReadIndexHeader() {
  FFile->SetReadPos(0);
  QString createTime, domain, roomName, screenVersion, voiceVersion;
  quint32 screenStart = FScreenStart, voiceStart = FVoiceStart;
  bool ok = false;
  try {
    const QString magic = FFile->ReadString();
    if (magic == QLatin1String("ICM-") || magic == QLatin1String("ICM+")) {
      createTime = FFile->ReadString();
      domain = FFile->ReadString();
      roomName = FFile->ReadString();
      screenVersion = FScreenVersion;
      voiceVersion = FVoiceVersion;
      for (int i = 0; i < 2; ++i) {
        const char tag = FFile->ReadChar();
        if (tag == 'V') {
          voiceStart = quint32(FFile->ReadUInt());
          voiceVersion = FFile->ReadString();
        } else if (tag == 'S') {
          screenStart = quint32(FFile->ReadUInt());
          screenVersion = FFile->ReadString();
        }
      }
      ok = true;
    }
  } catch (const std::exception &) {
    ok = false;
  }
  if (!ok) {
    FFile->SetReadPos(0);
    FIsReadHeader = false;
    return;
  }
  // Committed only when complete, so a header still arriving never shows half its fields.
  FCreateTime = createTime;
  FDomain = domain;
  FRoomName = roomName;
  FScreenStart = screenStart;
  FScreenVersion = screenVersion;
  FVoiceStart = voiceStart;
  FVoiceVersion = voiceVersion;
  FNicks.clear();
  FLastNickBytes.clear();
  FLastNick.clear();
  FIsReadHeader = true;
  if (FOnReadHeader) FOnReadHeader(this);
}

QString TCVReader::ReadNick(TCVFileStream &AFile) {
  const QByteArrayView bytes = AFile.ReadStringBytes();
  if (bytes.isEmpty()) return QString();
  if (bytes == FLastNickBytes) return FLastNick;
  // fromRawData borrows the stream's bytes for the lookup without copying them.
  const QByteArray key = QByteArray::fromRawData(bytes.data(), bytes.size());
  auto it = FNicks.constFind(key);
  if (it == FNicks.constEnd()) {
    if (FNicks.size() >= kMaxCachedNicks) FNicks.clear();
    it = FNicks.insert(QByteArray(bytes.data(), bytes.size()),
                       DecodeRecordingText(bytes.data(), size_t(bytes.size())));
  }
  FLastNickBytes = it.key();
  FLastNick = it.value();
  return FLastNick;
}

void TCVReader::RemoveLastItem() {
  TFrameItem *last = FFrameList.back().get();
  const int index = int(FFrameList.size()) - 1;
  if (last == FLastReadScreen) {
    FLastReadScreen = FPrevReadScreen;
    if (FLastReadScreen) FLastReadScreen->SetImageSize(FPrevImageSize);
    FPrevReadScreen = nullptr;
  }
  const auto member = FSSList.find(last->Tick());
  if (member != FSSList.end() && member->second == last) {
    // An older member item of the same tick is in force again.
    if (FReplacedMember)
      member->second = FReplacedMember;
    else
      FSSList.erase(member);
    FReplacedMember = nullptr;
  }
  // Only an item of the running pass is ever removed, and the cursor moves only between passes,
  // so these cannot hold it today; clearing them keeps that true whatever the callers do.
  if (FFrame == last) FFrame = nullptr;
  if (FFrameLastIndex == index) FFrameLastIndex = -1;
  FFrameList.pop_back();
}

int TCVReader::ReadIndexFrames(bool AContinue) {
  FFrameContinue = false;
  if (FIsReadFrameDone) return int(FFrameList.size());
  if (!FIsReadHeader) {
    ReadIndexHeader();
    if (!FIsReadHeader) return AContinue ? -1 : 0;
  }
  // A file that is closed or waiting for its restart chunk has nothing to read (and would
  // answer every read with a neutral value instead of the end of the data).
  TCVFileStream *file = FFile->ReadFile();
  if (!file || !FFile->WriteStart()) return int(FFrameList.size());

  quint32 compareTick = 0;
  for (;;) {
    const qint64 start = file->Position();
    std::unique_ptr<TFrameItem> item;
    TScreenItem *screen = nullptr;
    TMemberItem *member = nullptr;
    try {
      const char kind = file->ReadChar();
      switch (kind) {
        case 'S':
        case '$': {
          const quint32 tick = quint32(file->ReadUInt());
          const qint64 pos = qint64(file->ReadUInt());
          const int w = Int32Of(file->ReadUInt());
          const int h = Int32Of(file->ReadUInt());
          auto s =
              TScreenItem::MakeScreenItem(KindFull(), 0, 0, w, h, w, h, tick, pos, ReadNick(*file));
          screen = s.get();
          item = std::move(s);
          break;
        }
        case 's': {
          const quint32 tick = quint32(file->ReadUInt());
          const qint64 pos = qint64(file->ReadUInt());
          const int sw = Int32Of(file->ReadUInt());
          const int sh = Int32Of(file->ReadUInt());
          const int left = Int32Of(file->ReadUInt());
          const int top = Int32Of(file->ReadUInt());
          const int w = Int32Of(file->ReadUInt());
          const int h = Int32Of(file->ReadUInt());
          auto s = TScreenItem::MakeScreenItem(KindFull(), left, top, w, h, sw, sh, tick, pos,
                                               ReadNick(*file));
          screen = s.get();
          item = std::move(s);
          break;
        }
        case '#': {
          const quint32 tick = quint32(file->ReadUInt());
          const qint64 pos = qint64(file->ReadUInt());
          auto s = TScreenItem::MakeScreenItem(KindMobile(), 0, 0, -1, -1, -1, -1, tick, pos,
                                               ReadNick(*file));
          screen = s.get();
          item = std::move(s);
          break;
        }
        case 'C': {
          const quint32 tick = quint32(file->ReadUInt());
          const int x = Int32Of(file->ReadUInt());
          const int y = Int32Of(file->ReadUInt());
          const int cursor = Int32Of(file->ReadUInt());
          item = TControlItem::MakeControlFrame(x, y, cursor, tick, ReadNick(*file));
          break;
        }
        case 'M': {
          const quint32 tick = quint32(file->ReadUInt());
          auto m = TMemberItem::MakeMemberFrame(tick, file->ReadString());
          member = m.get();
          item = std::move(m);
          break;
        }
        case 'Z':
          file->ReadUInt();
          FIsReadFrameDone = true;
          break;
        default:
          continue;  // not a record: skip the byte
      }
    } catch (const std::exception &) {
      // The record is not complete yet: it is read again, whole, by the next pass.
      file->SetPosition(start);
      break;
    }
    if (FIsReadFrameDone) break;
    if (!item->IsAvailable()) continue;

    const quint32 tick = item->Tick();
    if (tick < compareTick && !FFrameList.empty()) RemoveLastItem();
    FFrameList.push_back(std::move(item));
    compareTick = tick;
    if (screen) {
      FPrevReadScreen = FLastReadScreen;
      if (FLastReadScreen) {
        FPrevImageSize = FLastReadScreen->ImageSize();
        FLastReadScreen->SetImageSize(
            int(quint32(screen->Position() - FLastReadScreen->Position())));
      }
      FLastReadScreen = screen;
    } else if (member) {
      TMemberItem *&slot = FSSList[tick];
      FReplacedMember = slot;
      slot = member;
    }
  }
  const int count = int(FFrameList.size());
  if (FIsReadFrameDone && FOnFrameReadDone) FOnFrameReadDone(this);
  return count;
}

// ---- opening and closing ----

namespace {

constexpr quint32 kMaxPlayLength = std::numeric_limits<quint32>::max();

quint32 ClampPlayTime(qint64 AValue) {
  return quint32(std::clamp<qint64>(AValue, 0, kMaxPlayLength));
}

// The extension of a file name (from its last "."), empty when the name part has none.
QString ExtensionOf(const QString &AFileName) {
  const int dot = int(AFileName.lastIndexOf('.'));
  const int slash = int(AFileName.lastIndexOf('/'));
  return dot > slash ? AFileName.mid(dot) : QString();
}

bool Exists(const QString &AFileName) {
  const QFileInfo info(AFileName);
  return info.exists() || info.isSymLink();
}

// A stream name is a server's text that becomes part of three file names in the download
// folder; it must stay a plain name there.
bool IsSafeStreamName(const QString &AName) {
  return !AName.isEmpty() && !AName.contains('/') && !AName.contains('\\') &&
         !AName.contains(QLatin1String("..")) && !AName.contains(QChar(0));
}

// Edges of a screen item's place; 64-bit because places come from recording data.
struct TPlace {
  qint64 Left, Top, Right, Bottom;
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Inside(const TPlace &AOuter) const {
    return Left >= AOuter.Left && Top >= AOuter.Top && Right <= AOuter.Right &&
           Bottom <= AOuter.Bottom;
  }
};

TPlace PlaceOf(const TScreenItem &AItem) {
  return {AItem.Left(), AItem.Top(), qint64(AItem.Left()) + AItem.Width(),
          qint64(AItem.Top()) + AItem.Height()};
}

}  // namespace

bool TCVReader::OpenLocal(const QString &AFileName) {
  FCaption.clear();
  FIsStream = false;
  const bool result = OpenFiles(AFileName);
  if (result) FCaption = QFileInfo(TextBeforeLast(AFileName, ".")).fileName();
  return result;
}

bool TCVReader::OpenStream(const QString &AStreamName) {
  FCaption.clear();
  FIsStream = true;
  FLastWriteIndex = -1;
  FLastWritePos = 0;
  FLastWriteCount = 0;
  if (!IsSafeStreamName(AStreamName) || FDownloadPath.isEmpty()) {
    Close();
    return false;
  }
  const bool result = OpenFiles(FDownloadPath + "$" + AStreamName + "$" + ".$I$");
  if (result) FCaption = AStreamName;
  return result;
}

bool TCVReader::OpenFiles(const QString &AFileName) {
  Close();
  FIsReadFrameDone = false;
  FLastReadScreen = nullptr;
  FIsReadHeader = false;

  const QString ext = ExtensionOf(AFileName).toLower();
  const QString base = TextBeforeLast(AFileName, ".");
  if (FIsStream) {
    if (ext != QLatin1String(".$i$") && ext != QLatin1String(".$s$") &&
        ext != QLatin1String(".$v$"))
      return false;
    FIndexFile = base + ".$i$";
    FScreenFile = base + ".$s$";
    FVoiceFile = base + ".$v$";
    // Every left-over copy goes first, so a copy that cannot be replaced fails the open before
    // anything is created.
    for (const QString &name : {FIndexFile, FScreenFile, FVoiceFile}) {
      if (Exists(name) && !QFile::remove(name)) {
        FScreenFile.clear();
        FVoiceFile.clear();
        return false;
      }
    }
  } else {
    if ((ext != QLatin1String(".icm") && ext != QLatin1String(".screen") &&
         ext != QLatin1String(".voice")) ||
        !Exists(AFileName))
      return false;
    FIndexFile = base + ".icm";
    FScreenFile = base + ".screen";
    FVoiceFile = base + ".voice";
    if (!Exists(FIndexFile) || !Exists(FScreenFile) || !Exists(FVoiceFile)) {
      FScreenFile.clear();
      FVoiceFile.clear();
      return false;
    }
  }

  const TStreamFileType mode =
      FIsStream ? TStreamFileType(sftCreate | sftRead | sftWrite | sftHidden) : sftRead;
  if (!FFile->Open(FIndexFile, mode)) {
    Close();
    return false;
  }
  const bool result = OpenScreenFile();
  FVoice->Open(FVoiceFile, FIsStream);

  if (!FIsStream) {
    ReadIndexHeader();
    ReadIndexFrames(false);
    if (FFrameList.empty()) {
      Close();
      return false;
    }
  }
  FixPlayLength();
  FIsOpen = result;
  FirstScreen();
  // A reader that is not open holds nothing: a screen file that did not open closes the rest.
  if (!result) Close();
  return result;
}

bool TCVReader::OpenScreenFile() {
  FScrFile->Close();
  if (FIsStream) return FScrFile->Open(FScreenFile, sftCreate | sftRead | sftWrite | sftHidden);
  return Exists(FScreenFile) && FScrFile->Open(FScreenFile, sftRead);
}

void TCVReader::ApplyHeaderVoiceStart() {
  // A voice start of 0 means the voice starts with the screen. Start stamps are clock readings
  // cut to 32 bits; their 32-bit difference is right even when the cut falls between them.
  if (FVoiceStart == 0) FVoiceStart = FScreenStart;
  FVoiceStartTime = qint64(qint32(quint32(FVoiceStart - FScreenStart)));
}

qint64 TCVReader::VoiceLength() const { return std::max(0, FVoice->PlayLength()); }

void TCVReader::FixPlayLength() {
  const qint64 voiceLength = VoiceLength();
  if (voiceLength > 0) {
    ApplyHeaderVoiceStart();
    FPlayLength = ClampPlayTime(voiceLength + FVoiceStartTime);
  } else {
    if (!FIsStream) {
      // No samples: the recording plays on the wall clock.
      FVoice->Close();
      FVoiceStart = 0;
      FVoiceStartTime = 0;
    }
    if (!FFrameList.empty()) FPlayLength = FFrameList.back()->Tick();
  }
}

void TCVReader::Close() {
  try {
    FScrFile->Close();
  } catch (const std::exception &) {
  }
  try {
    FVoice->Close();
  } catch (const std::exception &) {
  }
  FFile->Close();
  ClearFrames();
  FScreenFile.clear();
  FVoiceFile.clear();
  FScreenStart = 0;
  FVoiceStart = 0;
  FPlayLength = 0;
  FVoiceStartTime = 0;
  FIsReadFrameDone = false;
  FFrameContinue = false;
  FLastWritePos = 0;
  FLastWriteIndex = -1;
  FLastWriteCount = 0;
  FIsOpen = false;
}

// ---- frame cursor and frames ----

bool TCVReader::FirstScreen() {
  FFrameIndex = 0;
  FFrameLastIndex = -1;
  FFrame = FFrameList.empty() ? nullptr : FFrameList.front().get();
  return FFrame != nullptr;
}

bool TCVReader::NextFrame() {
  if (FFrameIndex < std::numeric_limits<int>::max()) ++FFrameIndex;
  FFrameLastIndex = -1;
  FFrame = FFrameIndex >= 0 && size_t(FFrameIndex) < FFrameList.size()
               ? FFrameList[size_t(FFrameIndex)].get()
               : nullptr;
  return FFrame != nullptr;
}

TFrameItem *TCVReader::MoveFrame(int AIndex) {
  FFrameLastIndex = -1;
  if (AIndex >= 0 && size_t(AIndex) < FFrameList.size()) {
    FFrameIndex = AIndex;
    FFrame = FFrameList[size_t(AIndex)].get();
  } else {
    FFrameIndex = -1;
    FFrame = nullptr;
  }
  return FFrame;
}

quint32 TCVReader::PlayTime() const { return FFrame ? FFrame->Tick() : kNoPlayTime; }

bool TCVReader::FramePlayTime(int AIndex, quint32 &APlayTime) const {
  if (AIndex < 0) {
    APlayTime = 0;
    return false;
  }
  if (size_t(AIndex) >= FFrameList.size()) {
    APlayTime = kNoPlayTime;
    return false;
  }
  APlayTime = FFrameList[size_t(AIndex)]->Tick();
  return true;
}

int TCVReader::FrameOfPlayTime(quint32 APlayTime) const {
  int result = -1;
  for (size_t i = 0; i < FFrameList.size(); ++i) {
    const TFrameItem &item = *FFrameList[i];
    if (item.Tick() >= APlayTime) break;
    if (dynamic_cast<const TScreenItem *>(&item)) result = int(i);
  }
  return result;
}

TMemberItem *TCVReader::GetSSMembers(quint32 ATick) const {
  auto it = FSSList.upper_bound(ATick);
  if (it == FSSList.begin()) return nullptr;
  return std::prev(it)->second;
}

void TCVReader::ReadImageBlock(qint64 APos, QByteArray &AData) {
  // A copy waiting for its restart chunk reads as empty; that is no image either.
  if (!FScrFile->IsReadOpen() || !FScrFile->WriteStart())
    throw EStreamError("the screen data is not available");
  FScrFile->SetReadPos(APos);
  if (ScreenVersion() >= 3) FScrFile->ReadUInt();
  AData.clear();
  FScrFile->ReadBinary(AData);
}

std::unique_ptr<TFrameItem> TCVReader::ReadFrame() {
  if (!FFrame) return nullptr;
  FFrameLastIndex = FFrameIndex;
  if (auto *control = dynamic_cast<const TControlItem *>(FFrame)) {
    auto copy = std::make_unique<TControlItem>();
    copy->Assign(*control);
    return copy;
  }
  if (auto *member = dynamic_cast<const TMemberItem *>(FFrame)) {
    auto copy = std::make_unique<TMemberItem>();
    copy->Assign(*member);
    return copy;
  }
  if (auto *screen = dynamic_cast<const TScreenItem *>(FFrame)) {
    const qint64 readPos = FScrFile->ReadPos();
    auto copy = std::make_unique<TScreenItem>();
    copy->Assign(*screen);
    try {
      ReadImageBlock(screen->Position(), copy->Stream());
    } catch (const std::exception &) {
      FScrFile->SetReadPos(readPos);
      return nullptr;
    }
    return copy;
  }
  return nullptr;
}

std::unique_ptr<QImage> TCVReader::MakeFullScreen(const QString &ANick, int AEndIndex,
                                                  int ALimitCount, int ALimitMS) {
  if (ANick.endsWith('#')) return nullptr;
  if (AEndIndex < 0 || size_t(AEndIndex) >= FFrameList.size())
    throw std::out_of_range("MakeFullScreen: frame index outside the frame list");
  const quint32 endTick = FFrameList[size_t(AEndIndex)]->Tick();

  // Collected newest first; the last one collected is the oldest.
  struct TCollected {
    const TScreenItem *Item;
    TPlace Place;
    bool Dropped;
  };
  std::vector<TCollected> images;
  int count = 0;
  for (int i = AEndIndex; i >= 0; --i) {
    const auto *screen = dynamic_cast<const TScreenItem *>(FFrameList[size_t(i)].get());
    if (!screen || screen->NickName() != ANick) continue;
    ++count;
    images.push_back({screen, PlaceOf(*screen), false});
    if (screen->IsFull() || (ALimitCount > 0 && count >= ALimitCount) ||
        (ALimitMS > 0 && quint32(endTick - screen->Tick()) >= quint32(ALimitMS)))
      break;
  }

  // An image whose place lies inside a newer image's place is never seen.
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i].Place.IsEmpty()) continue;
    for (size_t j = i + 1; j < images.size(); ++j) {
      if (!images[j].Dropped && !images[j].Place.IsEmpty() &&
          images[j].Place.Inside(images[i].Place))
        images[j].Dropped = true;
    }
  }
  // What is drawn, oldest first. Empty places (mobile images among them) draw nothing.
  std::vector<const TScreenItem *> drawn;
  for (auto it = images.rbegin(); it != images.rend(); ++it)
    if (!it->Dropped && !it->Place.IsEmpty()) drawn.push_back(it->Item);

  // An image can also be hidden by several newer images together. Every image draws into the
  // screen at its place clipped to the screen, but an image with another screen size first
  // resizes the screen (cropping what is there), so the region test is exact only while all
  // drawn images share one screen size; and only if every image kept decodes, which the drawing
  // below checks before it trusts the result.
  std::vector<const TScreenItem *> visible;
  bool oneScreenSize = !drawn.empty();
  for (const TScreenItem *item : drawn) {
    if (item->ScreenWidth() != drawn.front()->ScreenWidth() ||
        item->ScreenHeight() != drawn.front()->ScreenHeight() || item->ScreenWidth() <= 0 ||
        item->ScreenHeight() <= 0) {
      oneScreenSize = false;
      break;
    }
  }
  if (oneScreenSize) {
    const TPlace screen{0, 0, drawn.front()->ScreenWidth(), drawn.front()->ScreenHeight()};
    QRegion covered;
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
      const TScreenItem *item = *it;
      // A full image may replace the whole screen whatever its place says.
      const TPlace p = item->IsFull() ? screen : PlaceOf(*item);
      const TPlace c{std::max(p.Left, screen.Left), std::max(p.Top, screen.Top),
                     std::min(p.Right, screen.Right), std::min(p.Bottom, screen.Bottom)};
      const QRect rect = c.IsEmpty() ? QRect()
                                     : QRect(int(c.Left), int(c.Top), int(c.Right - c.Left),
                                             int(c.Bottom - c.Top));
      // The newest image is always drawn: it sets up the screen.
      if (!visible.empty() && (rect.isEmpty() || covered.intersected(rect) == QRegion(rect)))
        continue;
      visible.push_back(item);
      if (!rect.isEmpty()) covered += rect;
    }
    std::reverse(visible.begin(), visible.end());
  }

  const qint64 readPos = FScrFile->ReadPos();
  QByteArray data;
  std::unique_ptr<QImage> result;
  // Draws AItems, oldest first: the picture, or none when an image cannot be read. AAllDecoded
  // tells whether every image decoded and was drawn.
  auto compose = [&](const std::vector<const TScreenItem *> &AItems,
                     bool &AAllDecoded) -> std::unique_ptr<QImage> {
    TScreenFrame frame;
    AAllDecoded = true;
    for (const TScreenItem *item : AItems) {
      ReadImageBlock(item->Position(), data);
      if (!frame.AssignScreen(item, data, true)) AAllDecoded = false;
    }
    return std::make_unique<QImage>(frame.Screen());
  };
  try {
    bool allDecoded = true;
    if (oneScreenSize && visible.size() < drawn.size()) {
      result = compose(visible, allDecoded);
      // An image that did not draw hides nothing; the images behind it are needed after all.
      if (!allDecoded) result = compose(drawn, allDecoded);
    } else {
      result = compose(drawn, allDecoded);
    }
  } catch (const std::exception &) {
    result.reset();
  }
  FScrFile->SetReadPos(readPos);
  return result;
}

// ---- voice ----

void TCVReader::VoicePlay() { FVoice->Play(); }

void TCVReader::VoicePause() { FVoice->Pause(); }

void TCVReader::VoiceStop() { FVoice->Stop(); }

void TCVReader::VoiceMove(quint32 APlayTime) {
  const qint64 voiceTime = qint64(APlayTime) - FVoiceStartTime;
  FVoice->SetPlayTime(int(std::clamp<qint64>(voiceTime, 0, std::numeric_limits<int>::max())));
}

int TCVReader::VoiceTime() const { return FVoice->PlayTime(); }

TCVPlayState TCVReader::VoiceState() const { return FVoice->State(); }

QString TCVReader::VoiceInfo() const { return FVoice->IsOpen() ? FVoice->FormatInfo() : QString(); }

int TCVReader::VoiceVolume() const { return FVoice->Volume(); }

void TCVReader::SetVoiceVolume(int AVolume) { FVoice->SetVolume(AVolume); }

void TCVReader::SetVoiceMute(bool AMute) { FVoice->SetMute(AMute); }

qint64 TCVReader::VoicePosOfTime(quint32 APlayTime) const {
  // A play time before the voice start lies at the voice's first sample.
  const qint64 voiceTime = std::max<qint64>(0, qint64(APlayTime) - FVoiceStartTime);
  return FVoice->GetPlayPos(ClampPlayTime(voiceTime));
}

// ---- stream following ----

void TCVReader::SetDownloadPath(const QString &AValue) {
  FDownloadPath = AValue;
  if (FDownloadPath.isEmpty()) return;
  if (!FDownloadPath.endsWith('/')) FDownloadPath += '/';
  ForceDir(FDownloadPath);
}

void TCVReader::WriteFile(const QString &AKind, const void *AData, qint64 APos, int ASize) {
  if (!FIsStream || !FIsOpen || AData == nullptr || ASize <= 0) return;
  if (AKind == QLatin1String("I")) {
    FFile->WriteEx(APos, AData, ASize);
    FFrameContinue = true;
  } else if (AKind == QLatin1String("S")) {
    FScrFile->WriteEx(APos, AData, ASize);
  } else if (AKind == QLatin1String("V")) {
    FVoice->WriteEx(APos, AData, ASize);
  }
}

void TCVReader::WriteClear(qint64 APos) { FScrFile->WriteClear(APos); }

void TCVReader::VoiceClear(qint64 APos) { FVoice->WriteClear(APos); }

void TCVReader::ReadFrameContinue() {
  if (!FIsStream || !FFile->IsReadOpen()) return;
  ReadIndexFrames(true);
  // A cursor that ran past the end of the list waits there for the frames still arriving.
  if (!FFrame && FFrameIndex >= 0 && size_t(FFrameIndex) < FFrameList.size())
    FFrame = FFrameList[size_t(FFrameIndex)].get();
  if (FIsReadHeader) ApplyHeaderVoiceStart();
  const qint64 voiceLength = VoiceLength();
  const qint64 voiceEnd = voiceLength > 0 ? voiceLength + FVoiceStartTime : 0;
  const qint64 length =
      FFrameList.empty() ? voiceEnd : std::max<qint64>(FFrameList.back()->Tick(), voiceEnd);
  FPlayLength = ClampPlayTime(length);
}

int TCVReader::IndexOfWritePos(qint64 APos) {
  if (APos == FLastWritePos && FLastWriteCount == FFrameList.size()) return FLastWriteIndex;
  if (APos < FLastWritePos || FLastWriteIndex >= int(FFrameList.size())) {
    // The screen copy was restarted further back (or the list lost its last item).
    FLastWritePos = 0;
    FLastWriteIndex = -1;
  }
  int index = int(FFrameList.size()) - 1;
  for (size_t i = size_t(FLastWriteIndex + 1); i < FFrameList.size(); ++i) {
    const auto *screen = dynamic_cast<const TScreenItem *>(FFrameList[i].get());
    if (screen && screen->Position() > APos) {
      index = int(i) - 1;
      break;
    }
  }
  FLastWriteIndex = index;
  FLastWritePos = APos;
  FLastWriteCount = FFrameList.size();
  return FLastWriteIndex;
}

quint32 TCVReader::ReadTime() {
  if (!FIsStream || !FIsOpen) return 0;
  const int k = IndexOfWritePos(FScrFile->WriteSize());
  if (k < 0) return 0;
  const qint64 t = FFrameList[size_t(k)]->Tick();
  const qint64 w = qint64(FVoice->WriteLength()) + FVoiceStartTime;
  return ClampPlayTime(std::min(t, w));
}

qint64 TCVReader::IndexSize() const { return FIsStream ? FFile->WriteSize() : -1; }

qint64 TCVReader::ScreenPosOfIndex(int AFrameIndex) const {
  if (AFrameIndex < 0 || size_t(AFrameIndex) >= FFrameList.size()) return 0;
  for (int i = AFrameIndex; i >= 0; --i) {
    if (const auto *screen = dynamic_cast<const TScreenItem *>(FFrameList[size_t(i)].get()))
      return screen->Position();
  }
  return 0;
}

bool TCVReader::IsReadPlayTime(quint32 APlayTime) {
  if (!FIsStream) return FIsOpen;
  const qint64 s = ScreenPosOfIndex(FrameOfPlayTime(APlayTime));
  const qint64 v = VoicePosOfTime(APlayTime);
  return FScrFile->WriteStartPos() <= s && s < FScrFile->WriteSize() &&
         FVoice->WriteStartPos() <= v && v < FVoice->WriteSize();
}
