#include "export/stream_export_source.h"

#include "recording/cv_file_stream.h"
#include "recording/cv_wave_file.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>

namespace {

const char *const kKinds[] = {"I", "S", "V"};
const char *const kCopyNames[] = {"index", "screen", "voice"};

// Enough of the voice copy to tell its format and that it holds sound: the header and a little
// more than the largest sample (8 channels of 32 bits).
constexpr qint64 kVoiceKnownBytes = TCVWaveFile::kDataOffset + 64;

}  // namespace

TStreamExportSource::TStreamExportSource(const QString &AName, const QString &AFolder)
    : FName(AName), FFolder(AFolder.isEmpty() ? QDir::tempPath() : AFolder) {}

TStreamExportSource::~TStreamExportSource() {
  // The copies are closed before their folder goes.
  FVoice.Close();
  FReader.Close();
}

void TStreamExportSource::Feed(TPart APart, qint64 APosition, const char *AData, qint64 ASize) {
  if (ASize <= 0) return;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FEnded[APart]) return;
    FBlocks.push_back(TBlock{APart, APosition, QByteArray(AData, qsizetype(ASize))});
  }
  FArrived.notify_one();
}

void TStreamExportSource::End(TPart APart) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FEnded[APart] = true;
  }
  FArrived.notify_one();
}

void TStreamExportSource::Lose(TPart APart, const QString &AReason) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FEnded[APart]) return;
    FEnded[APart] = true;
    FLostReason[APart] = AReason;
    if (!FLost.contains(AReason)) FLost << AReason;
  }
  FArrived.notify_one();
}

QStringList TStreamExportSource::Problems() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLost;
}

QString TStreamExportSource::ShownName(const QString &AFileName) const {
  const char *const extensions[] = {".icm", ".screen", ".voice"};
  const QString copies[] = {FReader.IndexFile(), FReader.ScreenFile(), FReader.VoiceFile()};
  for (size_t i = 0; i < std::size(copies); ++i)
    if (!copies[i].isEmpty() && AFileName == copies[i]) return FName + QLatin1String(extensions[i]);
  return AFileName;
}

bool TStreamExportSource::Open(QString &AError, const std::atomic<bool> &ACancel) {
  FCopies = std::make_unique<QTemporaryDir>(QDir(FFolder).filePath("corvella-export-XXXXXX"));
  if (!FCopies->isValid()) {
    AError = QStringLiteral("%1: no folder for the download can be made there (%2)")
                 .arg(FFolder, FCopies->errorString());
    return false;
  }
  FReader.SetDownloadPath(FCopies->path());
  // The copies are named after the recording itself, without the folders it lies in on the
  // server.
  const QString base = FName.mid(std::max(FName.lastIndexOf('/'), FName.lastIndexOf('\\')) + 1);
  if (!FReader.OpenStream(base)) {
    AError = FReader.OpenError();
    return false;
  }
  // The export needs the meeting's header, a first record and the voice's format before it
  // can lay out its first picture and its sound track.
  for (;;) {
    Apply();
    const bool voiceKnown = FApplied[spVoice] || FReader.VoiceSize() >= kVoiceKnownBytes;
    const bool started = FReader.IsReadHeader() && !FReader.FrameList().empty();
    if (started && voiceKnown) break;
    // An index that ended without a record never makes a picture, whatever else arrives.
    if (FApplied[spIndex] && !started) {
      std::lock_guard<std::mutex> lock(FLock);
      AError = !FLostReason[spIndex].isEmpty()
                   ? FLostReason[spIndex]
                   : QStringLiteral("%1.icm: the recording holds no records").arg(FName);
      return false;
    }
    if (ACancel.load(std::memory_order_relaxed)) {
      AError = QStringLiteral("cancelled");
      return false;
    }
    Wait(ACancel);
  }
  FVoice.Open(FReader.VoiceFile());
  return true;
}

bool TStreamExportSource::WaitFor(quint32 APlayTime, const std::atomic<bool> &ACancel) {
  for (;;) {
    Apply();
    if (FComplete || Holds(APlayTime)) return true;
    if (ACancel.load(std::memory_order_relaxed)) return false;
    Wait(ACancel);
  }
}

bool TStreamExportSource::Apply() {
  std::deque<TBlock> blocks;
  std::array<bool, 3> ended{};
  {
    std::lock_guard<std::mutex> lock(FLock);
    blocks.swap(FBlocks);
    ended = FEnded;
  }
  for (const TBlock &block : blocks) {
    if (FApplied[block.Part]) continue;
    try {
      FReader.WriteFile(QLatin1String(kKinds[block.Part]), block.Data.constData(),
                        block.Position, int(block.Data.size()));
    } catch (const std::exception &e) {
      // A copy that cannot be written (a full disk) takes nothing more: the export goes as far
      // as what was written.
      Lose(block.Part, QStringLiteral("the downloaded %1 cannot be kept in %2: %3")
                           .arg(QLatin1String(kCopyNames[block.Part]), FCopies->path(),
                                QString::fromLocal8Bit(e.what())));
      std::lock_guard<std::mutex> lock(FLock);
      ended = FEnded;
      FApplied[block.Part] = true;
    }
  }
  if (FReader.FrameContinue()) FReader.ReadFrameContinue();
  for (size_t i = 0; i < ended.size(); ++i) FApplied[i] = FApplied[i] || ended[i];
  FComplete = FApplied[spIndex] && FApplied[spScreen] && FApplied[spVoice];
  return !blocks.empty();
}

bool TStreamExportSource::Holds(quint32 APlayTime) {
  const TFrameList &list = FReader.FrameList();
  // The records up to the picture's time are all there once one after it is.
  const auto after = std::upper_bound(
      list.begin(), list.end(), APlayTime,
      [](quint32 ATime, const std::unique_ptr<TFrameItem> &AItem) { return ATime < AItem->Tick(); });
  if (after == list.end() && !FApplied[spIndex]) return false;
  // The images it shows are whole once the screen copy reaches the next image's block (the
  // screen file holds the images in the order of their records).
  if (!FApplied[spScreen]) {
    const auto next = std::find_if(after, list.end(), [](const std::unique_ptr<TFrameItem> &AItem) {
      return dynamic_cast<const TScreenItem *>(AItem.get()) != nullptr;
    });
    if (next == list.end()) return false;
    if (FReader.ScreenSize() < static_cast<const TScreenItem &>(**next).Position()) return false;
  }
  // The sound of the picture's time, and a little beyond.
  if (!FApplied[spVoice] && FVoice.IsOpen() && FVoice.Rate() > 0) {
    const qint64 voiceMs = qint64(APlayTime) + kVoiceAheadMs - FReader.VoiceStartTime();
    if (voiceMs > 0 && FVoice.SampleCount() < voiceMs * FVoice.Rate() / 1000) return false;
  }
  return true;
}

void TStreamExportSource::Wait(const std::atomic<bool> &ACancel) {
  std::unique_lock<std::mutex> lock(FLock);
  FArrived.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] {
    return !FBlocks.empty() || FEnded != FApplied || ACancel.load(std::memory_order_relaxed);
  });
}
