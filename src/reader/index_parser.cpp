#include "reader/index_parser.h"

#include "common/code_page.h"

#include <exception>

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

TIndexParser::TIndexParser(TStreamFiles &AFile) : FFile(AFile) {}

void TIndexParser::Clear() {
  ClearFrames();
  FScreenStart = 0;
  FVoiceStart = 0;
  FIsReadHeader = false;
  FIsReadFrameDone = false;
  FEndTick = 0;
  FReadError.clear();
  FRemovedFrom = -1;
}

void TIndexParser::ClearFrames() {
  FLastReadScreen = nullptr;
  FPrevReadScreen = nullptr;
  FPrevImageSize = 0;
  FReplacedMember = nullptr;
  FSSList.clear();
  FFrameList.clear();
}

QString TIndexParser::CreateTime() const {
  const QString &t = FCreateTime;
  return t.mid(0, 4) + "-" + t.mid(4, 2) + "-" + t.mid(6, 2) + " " + t.mid(8, 2) + ":" +
         t.mid(10, 2) + ":" + t.mid(12, 2);
}

int TIndexParser::ScreenVersion() const { return VersionOf(FScreenVersion); }

int TIndexParser::VoiceVersion() const { return VersionOf(FVoiceVersion); }

void TIndexParser::ReadIndexHeader() {
  FFile.SetReadPos(0);
  QString createTime, domain, roomName, screenVersion, voiceVersion;
  quint32 screenStart = FScreenStart, voiceStart = FVoiceStart;
  bool ok = false;
  try {
    const QString magic = FFile.ReadString();
    if (magic == QLatin1String("ICM-") || magic == QLatin1String("ICM+")) {
      createTime = FFile.ReadString();
      domain = FFile.ReadString();
      roomName = FFile.ReadString();
      screenVersion = FScreenVersion;
      voiceVersion = FVoiceVersion;
      for (int i = 0; i < 2; ++i) {
        const char tag = FFile.ReadChar();
        if (tag == 'V') {
          voiceStart = quint32(FFile.ReadUInt());
          voiceVersion = FFile.ReadString();
        } else if (tag == 'S') {
          screenStart = quint32(FFile.ReadUInt());
          screenVersion = FFile.ReadString();
        }
      }
      ok = true;
    }
  } catch (const EInvalidSize &) {
    ok = false;  // not all there yet
  } catch (const std::exception &e) {
    FReadError = QString::fromLocal8Bit(e.what());
    ok = false;
  }
  if (!ok) {
    FFile.SetReadPos(0);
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

QString TIndexParser::ReadNick(TCVFileStream &AFile) {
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

void TIndexParser::RemoveLastItem() {
  TFrameItem *last = FFrameList.back().get();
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
  FFrameList.pop_back();
  const int index = int(FFrameList.size());
  if (FRemovedFrom < 0 || index < FRemovedFrom) FRemovedFrom = index;
}

int TIndexParser::ReadIndexFrames(bool AContinue) {
  FReadError.clear();
  FRemovedFrom = -1;
  if (FIsReadFrameDone) return int(FFrameList.size());
  if (!FIsReadHeader) {
    ReadIndexHeader();
    if (!FIsReadHeader) return AContinue ? -1 : 0;
  }
  // A file that is closed or waiting for its restart chunk has nothing to read (and would
  // answer every read with a neutral value instead of the end of the data).
  TCVFileStream *file = FFile.ReadFile();
  if (!file || !FFile.WriteStart()) return int(FFrameList.size());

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
          FEndTick = quint32(file->ReadUInt());
          FIsReadFrameDone = true;
          break;
        default:
          continue;  // not a record: skip the byte
      }
    } catch (const EInvalidSize &) {
      // The record is not complete yet: it is read again, whole, by the next pass.
      file->SetPosition(start);
      break;
    } catch (const std::exception &e) {
      // The file failed (an I/O error, no memory): the record is read again by the next pass,
      // and the caller decides whether there is one.
      file->SetPosition(start);
      FReadError = QString::fromLocal8Bit(e.what());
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
        // Positions come from the file and may be anything; the size is the low 32 bits of
        // their difference, taken in unsigned arithmetic where it is defined.
        FLastReadScreen->SetImageSize(
            int(quint32(quint64(screen->Position()) - quint64(FLastReadScreen->Position()))));
      }
      FLastReadScreen = screen;
    } else if (member) {
      TMemberItem *&slot = FSSList[tick];
      FReplacedMember = slot;
      slot = member;
    }
  }
  return int(FFrameList.size());
}
