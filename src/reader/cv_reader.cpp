#include "reader/cv_reader.h"

#include "common/cv_log.h"
#include "common/text_utils.h"
#include "reader/screen_composer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

TCVReader::TCVReader()
    : FFile(std::make_unique<TStreamFiles>()),
      FIndex(*FFile),
      FScrFile(std::make_unique<TStreamFiles>()),
      FVoice(std::make_unique<TCVVoice>()) {
  FIndex.SetOnReadHeader([this](TIndexParser *) {
    if (FOnReadHeader) FOnReadHeader(this);
  });
}

TCVReader::~TCVReader() { Close(); }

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

// The name is there, whatever it is: a broken or looping link counts, so that opening it
// reports what is wrong with it rather than a missing file.
bool Exists(const QString &AFileName) {
  struct stat st;
  return ::lstat(QFile::encodeName(AFileName).constData(), &st) == 0;
}

// ABase + AExt when that file exists; otherwise the file of the same folder whose name is
// ABase's name followed by AExt in any letter case (a recording copied from Windows keeps
// whatever case its names had there), the first in name order; ABase + AExt when there is
// none either.
QString SiblingFile(const QString &ABase, const QString &AExt) {
  const QString exact = ABase + AExt;
  if (Exists(exact)) return exact;
  const QFileInfo base(ABase);
  const QString stem = base.fileName();
  const QString folder = ABase.left(ABase.size() - stem.size());
  for (const QString &name :
       base.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name)) {
    if (name.size() == stem.size() + AExt.size() && name.startsWith(stem, Qt::CaseSensitive) &&
        name.endsWith(AExt, Qt::CaseInsensitive))
      return folder + name;
  }
  return exact;
}

// A stream name is a server's text that becomes part of three file names in the download
// folder; it must stay a plain name there.
bool IsSafeStreamName(const QString &AName) {
  return !AName.isEmpty() && !AName.contains('/') && !AName.contains('\\') &&
         !AName.contains(QLatin1String("..")) && !AName.contains(QChar(0));
}

}  // namespace

bool TCVReader::OpenLocal(const QString &AFileName) {
  FCaption.clear();
  FOpenError.clear();
  FIsStream = false;
  const bool result = OpenFiles(AFileName);
  if (result) FCaption = QFileInfo(TextBeforeLast(AFileName, ".")).fileName();
  return result;
}

bool TCVReader::OpenStream(const QString &AStreamName) {
  FCaption.clear();
  FOpenError.clear();
  FIsStream = true;
  FLastWriteIndex = -1;
  FLastWritePos = 0;
  FLastWriteCount = 0;
  if (!IsSafeStreamName(AStreamName))
    return FailOpen(QString("%1: not a valid stream name").arg(AStreamName));
  if (FDownloadPath.isEmpty()) return FailOpen("no download folder is set");
  const bool result = OpenFiles(FDownloadPath + "$" + AStreamName + "$" + ".$I$");
  if (result) FCaption = AStreamName;
  return result;
}

bool TCVReader::FailOpen(const QString &AReason) {
  Close();
  FOpenError = AReason;
  return false;
}

bool TCVReader::OpenFiles(const QString &AFileName) {
  Close();

  const QString ext = ExtensionOf(AFileName).toLower();
  const QString base = TextBeforeLast(AFileName, ".");
  if (FIsStream) {
    if (ext != QLatin1String(".$i$") && ext != QLatin1String(".$s$") &&
        ext != QLatin1String(".$v$"))
      return FailOpen(QString("%1: not a download copy").arg(AFileName));
    FIndexFile = base + ".$i$";
    FScreenFile = base + ".$s$";
    FVoiceFile = base + ".$v$";
    // Every left-over copy goes first, so a copy that cannot be replaced fails the open before
    // anything is created.
    for (const QString &name : {FIndexFile, FScreenFile, FVoiceFile}) {
      if (Exists(name) && !QFile::remove(name)) {
        FScreenFile.clear();
        FVoiceFile.clear();
        return FailOpen(QString("%1: an old copy cannot be removed").arg(name));
      }
    }
  } else {
    if (ext != QLatin1String(".icm") && ext != QLatin1String(".screen") &&
        ext != QLatin1String(".voice"))
      return FailOpen(
          QString("%1: not a recording file (expected .icm, .screen or .voice)").arg(AFileName));
    FIndexFile = SiblingFile(base, ".icm");
    FScreenFile = SiblingFile(base, ".screen");
    FVoiceFile = SiblingFile(base, ".voice");
    // A recording made without sound has no voice file; it plays on the wall clock.
    FVoiceMissing = !Exists(FVoiceFile);
    for (const QString &name : {AFileName, FIndexFile, FScreenFile}) {
      if (!Exists(name)) {
        FScreenFile.clear();
        FVoiceFile.clear();
        return FailOpen(QString("%1: file is missing").arg(name));
      }
    }
  }

  const TStreamFileType mode =
      FIsStream ? TStreamFileType(sftCreate | sftRead | sftWrite | sftHidden) : sftRead;
  if (!FFile->Open(FIndexFile, mode)) return FailOpen(FFile->OpenError());
  if (!OpenScreenFile()) return FailOpen(FScrFile->OpenError());
  if (!FVoiceMissing) FVoice->Open(FVoiceFile, FIsStream);

  if (!FIsStream) {
    FIndex.ReadIndexHeader();
    ParseIndex(false);
    // A local index is complete: a file that fails part-way is not a shorter recording.
    if (!FIndex.ReadError().isEmpty()) {
      const QString reason = QString("%1: cannot be read: %2").arg(FIndexFile, FIndex.ReadError());
      WriteLogFmt("[READER] Open %s", {reason}, 0);
      return FailOpen(reason);
    }
    if (!FIndex.IsReadHeader())
      return FailOpen(QString("%1: not a recording index").arg(FIndexFile));
    if (FrameList().empty())
      return FailOpen(QString("%1: the index holds no records").arg(FIndexFile));
    FindScreenDamage();
  }
  FixPlayLength();
  FIsOpen = true;
  FirstScreen();
  return true;
}

bool TCVReader::OpenScreenFile() {
  FScrFile->Close();
  if (FIsStream) return FScrFile->Open(FScreenFile, sftCreate | sftRead | sftWrite | sftHidden);
  return Exists(FScreenFile) && FScrFile->Open(FScreenFile, sftRead);
}

void TCVReader::ApplyHeaderVoiceStart() {
  // A voice start of 0 means the voice starts with the screen. Start stamps are clock readings
  // cut to 32 bits; their 32-bit difference is right even when the cut falls between them.
  if (FIndex.VoiceStart() == 0) FIndex.SetVoiceStart(FIndex.ScreenStart());
  FVoiceStartTime = qint64(qint32(quint32(FIndex.VoiceStart() - FIndex.ScreenStart())));
}

qint64 TCVReader::VoiceLength() const { return std::max(0, FVoice->PlayLength()); }

quint32 TCVReader::IndexLength() const {
  quint32 length = FrameList().empty() ? 0 : FrameList().back()->Tick();
  if (FIndex.IsReadFrameDone()) length = std::max(length, FIndex.EndTick());
  return length;
}

quint32 RecordingLength(quint32 AIndexEnd, qint64 AVoiceLength, qint64 AVoiceStartTime) {
  if (AVoiceLength <= 0) return AIndexEnd;
  return ClampPlayTime(std::max<qint64>(AIndexEnd, AVoiceStartTime + AVoiceLength));
}

void TCVReader::FixPlayLength() {
  if (VoiceLength() > 0) {
    ApplyHeaderVoiceStart();
  } else if (!FIsStream) {
    // No samples: the recording plays on the wall clock.
    FVoice->Close();
    FIndex.SetVoiceStart(0);
    FVoiceStartTime = 0;
  }
  FPlayLength = RecordingLength(IndexLength(), VoiceLength(), FVoiceStartTime);
}

void TCVReader::Close() {
  FScrFile->Close();
  try {
    FVoice->Close();
  } catch (const std::exception &e) {
    // Closing goes on: the reader must end up closed whatever the output did.
    WriteLogFmt("[READER] Close voice: %s", {e.what()}, 0);
  }
  FFile->Close();
  FIndex.Clear();
  FFrame = nullptr;
  FFrameIndex = -1;
  FFrameLastIndex = -1;
  FScreenFile.clear();
  FVoiceFile.clear();
  FPlayLength = 0;
  FVoiceStartTime = 0;
  FFrameContinue = false;
  FLoggedReadError.clear();
  FScreenDamageTime = kNoPlayTime;
  FScreenDamagePos = std::numeric_limits<qint64>::max();
  FScreenCutIndex = -1;
  FLoggedImageErrors.clear();
  FVoiceMissing = false;
  FLastWritePos = 0;
  FLastWriteIndex = -1;
  FLastWriteCount = 0;
  FIsOpen = false;
}

// ---- frame cursor and frames ----

bool TCVReader::FirstScreen() {
  FFrameIndex = 0;
  FFrameLastIndex = -1;
  FFrame = FrameList().empty() ? nullptr : FrameList().front().get();
  return FFrame != nullptr;
}

bool TCVReader::NextFrame() {
  if (FFrameIndex < std::numeric_limits<int>::max()) ++FFrameIndex;
  FFrameLastIndex = -1;
  FFrame = FFrameIndex >= 0 && size_t(FFrameIndex) < FrameList().size()
               ? FrameList()[size_t(FFrameIndex)].get()
               : nullptr;
  return FFrame != nullptr;
}

TFrameItem *TCVReader::MoveFrame(int AIndex) {
  FFrameLastIndex = -1;
  if (AIndex >= 0 && size_t(AIndex) < FrameList().size()) {
    FFrameIndex = AIndex;
    FFrame = FrameList()[size_t(AIndex)].get();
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
  if (size_t(AIndex) >= FrameList().size()) {
    APlayTime = kNoPlayTime;
    return false;
  }
  APlayTime = FrameList()[size_t(AIndex)]->Tick();
  return true;
}

int TCVReader::FrameOfPlayTime(quint32 APlayTime) const {
  int result = -1;
  for (size_t i = 0; i < FrameList().size(); ++i) {
    const TFrameItem &item = *FrameList()[i];
    if (item.Tick() >= APlayTime) break;
    if (dynamic_cast<const TScreenItem *>(&item)) result = int(i);
  }
  return result;
}

TMemberItem *TCVReader::GetSSMembers(quint32 ATick) const {
  auto it = SSList().upper_bound(ATick);
  if (it == SSList().begin()) return nullptr;
  return std::prev(it)->second;
}

void TCVReader::ReadImageBlock(qint64 APos, QByteArray &AData) {
  // A copy waiting for its restart chunk reads as empty; that is no image either.
  if (!FScrFile->IsReadOpen() || !FScrFile->WriteStart()) throw EInvalidSize();
  FScrFile->SetReadPos(APos);
  if (ScreenVersion() >= 3) FScrFile->ReadUInt();
  AData.clear();
  FScrFile->ReadBinary(AData);
}

int TCVReader::ReadableIndex(int AIndex) const {
  return FScreenCutIndex >= 0 ? std::min(AIndex, FScreenCutIndex - 1) : AIndex;
}

bool TCVReader::ImageBlockFits(const TScreenItem &AItem) {
  try {
    FScrFile->SetReadPos(AItem.Position());
    if (ScreenVersion() >= 3) FScrFile->ReadUInt();
    const quint64 count = FScrFile->ReadUInt();
    return FScrFile->ReadPos() + qint64(count) <= FScrFile->ReadSize();
  } catch (const EStreamError &) {
    return false;
  }
}

void TCVReader::FindScreenDamage() {
  std::vector<const TScreenItem *> screens;
  for (const auto &item : FrameList())
    if (const auto *screen = dynamic_cast<const TScreenItem *>(item.get())) screens.push_back(screen);
  if (screens.empty()) return;
  const qint64 readPos = FScrFile->ReadPos();
  // Images follow one another in the file: a file cut off holds them up to some image and none
  // after it, so the first one that does not fit is found by halving.
  if (!ImageBlockFits(*screens.back())) {
    size_t low = 0, high = screens.size() - 1;  // the answer lies in [low, high]
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (ImageBlockFits(*screens[mid]))
        low = mid + 1;
      else
        high = mid;
    }
    FScreenDamageTime = screens[low]->Tick();
    FScreenDamagePos = screens[low]->Position();
    for (size_t i = 0; i < FrameList().size(); ++i)
      if (FrameList()[i].get() == screens[low]) FScreenCutIndex = int(i);
    WriteLogFmt("[READER] %s is damaged or incomplete: the images from %d ms on are cut off",
                {FScreenFile, qint64(FScreenDamageTime)}, 0);
  }
  FScrFile->SetReadPos(readPos);
}

void TCVReader::ImageFailed(const TScreenItem &AItem, const char *AReason) {
  if (!FIsStream && AItem.Tick() < FScreenDamageTime) {
    FScreenDamageTime = AItem.Tick();
    FScreenDamagePos = AItem.Position();
  }
  const QString reason = QString::fromLocal8Bit(AReason);
  if (FLoggedImageErrors.contains(reason)) return;
  FLoggedImageErrors << reason;
  WriteLogFmt("[READER] The image at %d (%d ms) cannot be read: %s; later images that fail so "
              "are passed over without a line each",
              {AItem.Position(), qint64(AItem.Tick()), reason}, 0);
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
    } catch (const EStreamError &e) {
      // Not downloaded (yet, or not any more after a restart further on) is the normal case of
      // a streamed recording; anything else is worth a line in the log.
      const bool notHereYet =
          dynamic_cast<const EInvalidSize *>(&e) || dynamic_cast<const EInvalidPosition *>(&e);
      if (!FIsStream || !notHereYet) ImageFailed(*screen, e.what());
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
  if (AEndIndex < 0 || size_t(AEndIndex) >= FrameList().size())
    throw std::out_of_range("MakeFullScreen: frame index outside the frame list");
  AEndIndex = ReadableIndex(AEndIndex);
  if (AEndIndex < 0) return nullptr;
  const qint64 readPos = FScrFile->ReadPos();
  auto result = ComposeFullScreen(FrameList(), ANick, AEndIndex, ALimitCount, ALimitMS,
                                  [this](const TScreenItem &AItem, QByteArray &AData) {
                                    ReadImageBlock(AItem.Position(), AData);
                                  });
  FScrFile->SetReadPos(readPos);
  return result;
}

std::vector<std::unique_ptr<QImage>> TCVReader::MakeFullScreens(const QStringList &ANicks,
                                                                int AEndIndex, int ALimitCount,
                                                                int ALimitMS) {
  if (AEndIndex < 0 || size_t(AEndIndex) >= FrameList().size())
    throw std::out_of_range("MakeFullScreens: frame index outside the frame list");
  AEndIndex = ReadableIndex(AEndIndex);
  if (AEndIndex < 0) return std::vector<std::unique_ptr<QImage>>(size_t(ANicks.size()));
  const TReadImageBlock read = [this](const TScreenItem &AItem, QByteArray &AData) {
    ReadImageBlock(AItem.Position(), AData);
  };
  struct TJob {
    TComposePlan Plan;
    std::vector<TComposeImage> Images;
    bool Readable = false;
    bool AllDrawn = true;
    std::unique_ptr<QImage> Result;
  };
  std::vector<TJob> jobs(size_t(ANicks.size()));
  const qint64 readPos = FScrFile->ReadPos();
  for (size_t i = 0; i < jobs.size(); ++i) {
    const QString &nick = ANicks[qsizetype(i)];
    if (nick.endsWith('#')) continue;
    jobs[i].Plan = PlanFullScreen(FrameList(), nick, AEndIndex, ALimitCount, ALimitMS);
    try {
      jobs[i].Images = ReadImages(jobs[i].Plan.Visible, read);
      jobs[i].Readable = true;
    } catch (const EInvalidSize &) {
      // an image that has not arrived yet: no picture
    } catch (const std::exception &e) {
      WriteLogFmt("[READER] Compose %s: %s", {nick, e.what()}, 0);
    }
  }
  auto draw = [](TJob &AJob) {
    if (AJob.Readable) AJob.Result = DrawFullScreen(AJob.Images, AJob.AllDrawn);
  };
  std::vector<std::future<void>> running;
  for (size_t i = 1; i < jobs.size(); ++i) {
    try {
      running.push_back(std::async(std::launch::async, draw, std::ref(jobs[i])));
    } catch (const std::system_error &) {
      draw(jobs[i]);  // no thread to be had: draw it here
    }
  }
  if (!jobs.empty()) draw(jobs[0]);
  for (auto &f : running) f.get();

  std::vector<std::unique_ptr<QImage>> result(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    TJob &job = jobs[i];
    // An image that did not draw hides nothing; the images behind it are needed after all.
    if (job.Readable && !job.AllDrawn && job.Plan.Visible.size() < job.Plan.Drawn.size()) {
      try {
        job.Result = DrawFullScreen(ReadImages(job.Plan.Drawn, read), job.AllDrawn);
      } catch (const EInvalidSize &) {
        job.Result.reset();
      } catch (const std::exception &e) {
        WriteLogFmt("[READER] Compose %s: %s", {ANicks[qsizetype(i)], e.what()}, 0);
        job.Result.reset();
      }
    }
    result[i] = std::move(job.Result);
  }
  FScrFile->SetReadPos(readPos);
  return result;
}

// ---- voice ----

void TCVReader::VoicePlay() { FVoice->Play(); }

void TCVReader::VoicePause() { FVoice->Pause(); }

void TCVReader::VoiceStop() { FVoice->Stop(); }

int TCVReader::VoiceTime() const { return FVoice->PlayTime(); }

int TCVReader::VoiceAudibleTime() const { return FVoice->AudibleTime(); }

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

void TCVReader::ParseIndex(bool AContinue) {
  FIndex.ReadIndexFrames(AContinue);
  const int removed = FIndex.RemovedFrom();
  if (removed >= 0 && FFrameLastIndex >= removed) FFrameLastIndex = -1;
  // A cursor that ran past the end of the list waits there for the frames still arriving; one
  // on an item the pass replaced moves to its replacement.
  FFrame = FFrameIndex >= 0 && size_t(FFrameIndex) < FrameList().size()
               ? FrameList()[size_t(FFrameIndex)].get()
               : nullptr;
}

void TCVReader::ReadFrameContinue() {
  FFrameContinue = false;
  if (!FIsStream || !FFile->IsReadOpen()) return;
  ParseIndex(true);
  if (!FIndex.ReadError().isEmpty()) {
    // The next pass reads the same record again; one line per distinct failure.
    if (FIndex.ReadError() != FLoggedReadError)
      WriteLogFmt("[READER] Index read failed, retrying: %s", {FIndex.ReadError()}, 0);
    FLoggedReadError = FIndex.ReadError();
  } else {
    FLoggedReadError.clear();
  }
  if (FIndex.IsReadHeader()) ApplyHeaderVoiceStart();
  FPlayLength = RecordingLength(IndexLength(), VoiceLength(), FVoiceStartTime);
}

int TCVReader::IndexOfWritePos(qint64 APos) {
  if (APos == FLastWritePos && FLastWriteCount == FrameList().size()) return FLastWriteIndex;
  if (APos < FLastWritePos || FLastWriteIndex >= int(FrameList().size())) {
    // The screen copy was restarted further back (or the list lost its last item).
    FLastWritePos = 0;
    FLastWriteIndex = -1;
  }
  int index = int(FrameList().size()) - 1;
  for (size_t i = size_t(FLastWriteIndex + 1); i < FrameList().size(); ++i) {
    const auto *screen = dynamic_cast<const TScreenItem *>(FrameList()[i].get());
    if (screen && screen->Position() > APos) {
      index = int(i) - 1;
      break;
    }
  }
  FLastWriteIndex = index;
  FLastWritePos = APos;
  FLastWriteCount = FrameList().size();
  return FLastWriteIndex;
}

quint32 TCVReader::ReadTime() {
  if (!FIsStream || !FIsOpen) return 0;
  const int k = IndexOfWritePos(FScrFile->WriteSize());
  if (k < 0) return 0;
  const qint64 t = FrameList()[size_t(k)]->Tick();
  const qint64 w = qint64(FVoice->WriteLength()) + FVoiceStartTime;
  return ClampPlayTime(std::min(t, w));
}

qint64 TCVReader::IndexSize() const { return FIsStream ? FFile->WriteSize() : -1; }

qint64 TCVReader::ScreenSize() const { return FIsStream ? FScrFile->WriteSize() : -1; }

qint64 TCVReader::VoiceSize() const { return FIsStream ? FVoice->WriteSize() : -1; }

bool TCVReader::ScreenHeld(qint64 &AStart, qint64 &AEnd) const {
  AStart = 0;
  AEnd = std::numeric_limits<qint64>::max();
  if (!FIsOpen || !FScrFile->IsReadOpen()) return false;
  if (!FIsStream) return true;
  AStart = FScrFile->WriteStartPos();
  AEnd = FScrFile->WriteSize();
  return FScrFile->WriteStart();
}

qint64 TCVReader::ScreenPosOfIndex(int AFrameIndex) const {
  if (AFrameIndex < 0 || size_t(AFrameIndex) >= FrameList().size()) return 0;
  for (int i = AFrameIndex; i >= 0; --i) {
    if (const auto *screen = dynamic_cast<const TScreenItem *>(FrameList()[size_t(i)].get()))
      return screen->Position();
  }
  return 0;
}

qint64 TCVReader::ComposePosOfIndex(const QStringList &ANicks, int AFrameIndex,
                                    int ALimitMS) const {
  qint64 pos = ScreenPosOfIndex(AFrameIndex);
  if (AFrameIndex < 0 || size_t(AFrameIndex) >= FrameList().size()) return pos;
  for (const QString &nick : ANicks) {
    if (nick.isEmpty() || nick.endsWith('#')) continue;
    const TComposePlan plan = PlanFullScreen(FrameList(), nick, AFrameIndex, -1, ALimitMS);
    for (const TScreenItem *item : plan.Visible) pos = std::min(pos, item->Position());
  }
  return pos;
}

bool TCVReader::IsReadPlayTime(quint32 APlayTime) {
  if (!FIsStream) return FIsOpen;
  const qint64 s = ScreenPosOfIndex(FrameOfPlayTime(APlayTime));
  const qint64 v = VoicePosOfTime(APlayTime);
  return FScrFile->WriteStartPos() <= s && s < FScrFile->WriteSize() &&
         FVoice->WriteStartPos() <= v && v < FVoice->WriteSize();
}
