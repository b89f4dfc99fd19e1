#include "export/exporter.h"

#include "common/cv_log.h"
#include "export/frame_composer.h"
#include "export/media_writer.h"
#include "export/voice_source.h"
#include "text/text_index.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file-creation mask, read without changing it (umask() can only be read by setting it,
// which would race with other threads creating files).
mode_t CurrentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray &line : status.readAll().split('\n')) {
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
      if (ok) return mode_t(mask & 0777);
    }
  }
  return 022;
}

// The sample of the voice at the start of video frame AFrame: the frame's play time less the
// voice track's start, at the voice's rate, rounded down. Exact integer arithmetic, so sound and
// pictures never drift apart however long the video.
qint64 VoiceSampleAt(qint64 AFromMs, qint64 AVoiceStartMs, int AFps, qint64 AFrame, int ARate) {
  const __int128 numerator =
      (__int128(AFromMs - AVoiceStartMs) * AFps + __int128(AFrame) * 1000) * ARate;
  const __int128 denominator = __int128(1000) * AFps;
  __int128 q = numerator / denominator;
  if (numerator % denominator != 0 && numerator < 0) --q;  // toward minus infinity
  return qint64(q);
}

// The partial files an export to AName in AFolder makes: "." + AName + "." + 6 characters +
// ".part". Each is locked by its export while it runs (the lock goes with the process, however
// it ends), so one that can be locked was left by an export that died (killed, or the machine
// went down) and is removed.
void RemoveStaleParts(const QString &AFolder, const QString &AName) {
  const QString prefix = QStringLiteral(".%1.").arg(AName);
  const QString suffix = QStringLiteral(".part");
  const QDir dir(AFolder);
  for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (entry.size() != prefix.size() + 6 + suffix.size() || !entry.startsWith(prefix) ||
        !entry.endsWith(suffix))
      continue;
    const QByteArray path = QFile::encodeName(dir.filePath(entry));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (::unlink(path.constData()) == 0)
        WriteLogFmt("[EXPORT] Removed %s, left by an export that did not finish",
                    {QFile::decodeName(path)}, 0);
    }
    ::close(fd);
  }
}

}  // namespace

TExporter::TExporter(const TExportOptions &AOptions) : FOptions(AOptions) {}

TExporter::~TExporter() = default;

TExportStatus TExporter::Fail(TExportStatus AStatus, const QString &AError) {
  FError = AError;
  // The hidden partial file is ours, not the user's: a message names the file they asked for.
  if (!FPartFile.isEmpty()) FError.replace(FPartFile, FOptions.OutFile);
  return AStatus;
}

TExportStatus TExporter::WriteFailed(const QString &AError) {
  if (!FPartFile.isEmpty() && !AError.contains(FPartFile))
    return Fail(esFailed, QStringLiteral("%1: %2").arg(FOptions.OutFile, AError));
  return Fail(esFailed, AError);
}

QString TExporter::Named(QString AText) const {
  for (const auto &[file, shown] : FFileNames)
    if (!file.isEmpty() && file != shown) AText.replace(file, shown);
  return AText;
}

std::vector<TMediaChapter> TExporter::ChaptersOf(const QString &AIndexFile, qint64 AFrom,
                                                 qint64 ATo) {
  TTextIndex index;
  QString error;
  if (!index.OpenLocal(AIndexFile, error)) {
    Warn(QStringLiteral("no chapters: %1").arg(error));
    return {};
  }
  index.Start();
  while (!index.WaitComplete(200)) {
    if (Cancelled()) return {};
    if (!index.Error().isEmpty()) {
      Warn(QStringLiteral("no chapters: %1").arg(index.Error()));
      return {};
    }
  }
  // In the file's time: the chapter in force where the part starts begins the file.
  std::vector<TMediaChapter> chapters;
  for (const TChapter &c : index.Chapters()) {
    const qint64 start = std::max<qint64>(c.TimeMs, AFrom) - AFrom;
    if (qint64(c.TimeMs) >= ATo) break;
    if (!chapters.empty() && chapters.back().StartMs == start) chapters.pop_back();
    if (!chapters.empty()) chapters.back().EndMs = start;
    chapters.push_back({start, ATo - AFrom, c.Title});
  }
  return chapters;
}

void TExporter::Warn(QString AWarning) {
  AWarning = Named(AWarning);
  FWarnings << AWarning;
  WriteLogFmt("[EXPORT] %s", {AWarning}, 0);
  if (FOnWarning) FOnWarning(this, AWarning);
}

TExportStatus TExporter::Run(const QString &ARecording) {
  TLocalExportSource source(ARecording);
  return Run(source);
}

TExportStatus TExporter::Run(TExportSource &ASource) {
  FPartFile.clear();
  const TExportStatus status = DoRun(ASource);
  FPartFile.clear();
  if (FOnPartFile) FOnPartFile(this, QString());
  return status;
}

TExportStatus TExporter::DoRun(TExportSource &ASource) {
  FError.clear();
  FErrorOption.clear();
  FWarnings.clear();
  FFrames = FDurationMs = 0;
  FHasSound = false;

  if (const QString problem = CheckOptions(FOptions); !problem.isEmpty())
    return Fail(esBadOptions, problem);
  const TExportContainer container = *ContainerOfFile(FOptions.OutFile);

  // The output's folder must take the file before any work is done.
  const QFileInfo out(FOptions.OutFile);
  const QString folder = out.absolutePath();
  if (!QFileInfo(folder).isDir())
    return Fail(esBadOptions, QStringLiteral("%1: no such folder").arg(folder));
  if (out.isDir())
    return Fail(esBadOptions, QStringLiteral("%1: is a folder").arg(FOptions.OutFile));
  // Hidden, next to the output (a rename within one file system is atomic), and made with a
  // name nobody can guess or have created first.
  RemoveStaleParts(folder, out.fileName());
  QTemporaryFile temp(QDir(folder).filePath(QStringLiteral(".%1.XXXXXX.part").arg(out.fileName())));
  if (!temp.open())
    return Fail(esBadOptions,
                QStringLiteral("%1: cannot write there (%2)").arg(folder, temp.errorString()));
  // Held until the process ends: this file is in use, not left over.
  ::flock(temp.handle(), LOCK_EX | LOCK_NB);
  FPartFile = temp.fileName();
  if (FOnPartFile) FOnPartFile(this, FPartFile);

  QString openError;
  if (!ASource.Open(openError, FCancel)) {
    if (Cancelled()) return Fail(esCancelled, QStringLiteral("cancelled"));
    return Fail(esFailed, openError);
  }
  TCVReader &reader = ASource.Reader();
  FFileNames.clear();
  for (const QString &file : {reader.IndexFile(), reader.ScreenFile(), reader.VoiceFile()})
    FFileNames.append({file, ASource.ShownName(file)});
  // A recording that is still arriving is as long as what has arrived: whether it was cut short
  // is known only once it is whole.
  const bool growing = !ASource.Complete();

  TVoiceSource voice;
  // A recording made without sound has no voice file: a video without a sound track, and
  // nothing wrong with the recording.
  const bool voiceOpen = !reader.VoiceMissing() && voice.Open(reader.VoiceFile());
  if (!voice.Problem().isEmpty() && !(growing && voice.Truncated())) Warn(voice.Problem());
  FHasSound = voiceOpen && voice.SampleCount() > 0;

  const auto lastTick = [&reader]() -> qint64 {
    return reader.FrameList().empty() ? 0 : qint64(reader.FrameList().back()->Tick());
  };
  // As long as the player plays it; a voice cut short does not cut the pictures after it.
  const auto recordingLength = [&]() -> qint64 {
    qint64 length = reader.PlayLength();
    if (voice.Truncated()) length = std::max(length, lastTick());
    // An index cut short (no end mark) says nothing of how long the meeting went on: the sound
    // after its last record is kept.
    if (FHasSound && ASource.Complete() && !reader.IsReadFrameDone())
      length = std::max(length, qint64(reader.VoiceStartTime()) +
                                    voice.SampleCount() * 1000 / std::max(1, voice.Rate()));
    return length;
  };
  const auto warnIndexEnd = [&] {
    if (!reader.IsReadFrameDone())
      Warn(QStringLiteral("%1: the index ends early (no end mark); the screens stay as they are "
                          "after its last record at %2")
               .arg(reader.IndexFile(), PlayTimeText(lastTick())));
  };
  if (ASource.Complete()) warnIndexEnd();

  const qint64 from = FOptions.FromMs;
  qint64 length = recordingLength();
  // A recording that is all one moment (a single image, no sound) still makes one picture.
  const auto startsAfterEnd = [&] { return ASource.Complete() && from > 0 && from >= length; };
  const auto partAfterEnd = [&] {
    FErrorOption = QStringLiteral("from");
    return Fail(esBadOptions, QStringLiteral("the part starts at %1, but the recording ends at %2")
                                  .arg(PlayTimeText(from), PlayTimeText(length)));
  };
  if (startsAfterEnd()) return partAfterEnd();
  const auto partEnd = [&](qint64 ALength) {
    return FOptions.ToMs >= 0 ? std::min(FOptions.ToMs, ALength) : ALength;
  };
  const int fps = FOptions.Fps;
  // Enough pictures to cover the part (the video is at most one picture longer), and one at
  // least.
  const auto framesOf = [&](qint64 AEnd) {
    return std::max<qint64>(1, (std::max<qint64>(AEnd - from, 0) * fps + 999) / 1000);
  };

  TMediaFormat format;
  format.Container = container;
  format.Width = FOptions.Size.width();
  format.Height = FOptions.Size.height();
  format.Fps = fps;
  format.Crf = FOptions.Crf;
  format.Preset = FOptions.Preset;
  if (FHasSound) {
    format.InRate = voice.Rate();
    format.InChannels = voice.Channels();
    format.InFormat = voice.Format();
  }
  if (FOptions.Chapters && reader.IsLocal() && ASource.Complete()) {
    format.Chapters = ChaptersOf(reader.IndexFile(), from, partEnd(length));
    if (Cancelled()) return Fail(esCancelled, QStringLiteral("cancelled"));
  }
  TMediaWriter writer;
  if (!writer.Open(temp.fileName(), format)) return WriteFailed(writer.Error());

  // A part that starts in the middle is composed from the images before it: they must be there.
  if (growing) {
    if (!ASource.WaitFor(quint32(from), FCancel)) {
      writer.Abort();
      return Fail(esCancelled, QStringLiteral("cancelled"));
    }
    // A recording that ended while it was awaited may end before the part starts.
    length = recordingLength();
    if (startsAfterEnd()) {
      writer.Abort();
      return partAfterEnd();
    }
  }
  TFrameComposer composer(reader, FOptions.Layout, FOptions.Size);
  composer.Start(quint32(from));
  const qint64 voiceStart = reader.VoiceStartTime();
  QByteArray sound;
  QElapsedTimer clock;
  clock.start();
  int reportedDamage = 0;
  qsizetype damageWarning = -1;
  qint64 frames = framesOf(partEnd(length));
  for (qint64 k = 0;; ++k) {
    if (Cancelled()) {
      writer.Abort();
      return Fail(esCancelled, QStringLiteral("cancelled"));
    }
    const qint64 playTime = from + k * 1000 / fps;
    if (!ASource.Complete()) {
      // While the recording arrives its length says nothing of where it ends: each picture is
      // exported once what it shows is there, until the part's end or the recording's.
      if (FOptions.ToMs >= 0 && k >= framesOf(FOptions.ToMs)) break;
      if (!ASource.WaitFor(quint32(playTime), FCancel)) {
        if (Cancelled()) continue;  // reported at the top of the loop
        break;                      // the recording ended before this picture
      }
      length = recordingLength();
      frames = ASource.Complete() ? framesOf(partEnd(length)) : std::max(frames, k + 1);
    }
    if (k >= frames) break;
    composer.AdvanceTo(quint32(playTime));
    if (!writer.WriteVideo(composer.Compose())) return WriteFailed(writer.Error());
    if (FHasSound) {
      const qint64 first = VoiceSampleAt(from, voiceStart, fps, k, voice.Rate());
      const qint64 next = VoiceSampleAt(from, voiceStart, fps, k + 1, voice.Rate());
      voice.Read(first, int(next - first), sound);
      if (!writer.WriteAudio(sound.constData(), int(next - first)))
        return WriteFailed(writer.Error());
    }
    const int damage = composer.UnreadImages() + composer.BadImages();
    if (damage > 0 && reportedDamage == 0) {
      damageWarning = FWarnings.size();
      Warn(QStringLiteral("%1: images from %2 on cannot be read; the screens show what was "
                          "read before them")
               .arg(reader.ScreenFile(), PlayTimeText(composer.FirstDamageTime())));
    }
    reportedDamage = damage;
    if (FOnProgress) {
      TExportProgress progress;
      progress.DoneMs = (k + 1) * 1000 / fps;
      // Unknown while the recording arrives, unless the part ends before it.
      progress.TotalMs = ASource.Complete()     ? frames * 1000 / fps
                         : FOptions.ToMs >= 0 ? framesOf(FOptions.ToMs) * 1000 / fps
                                              : -1;
      progress.ElapsedMs = std::max<qint64>(clock.elapsed(), 1);
      progress.Speed = double(progress.DoneMs) / double(progress.ElapsedMs);
      if (progress.TotalMs >= 0 && progress.Speed > 0)
        progress.LeftMs = qint64(double(progress.TotalMs - progress.DoneMs) / progress.Speed);
      FOnProgress(this, progress);
    }
    FFrames = k + 1;
  }
  if (Cancelled()) {
    writer.Abort();
    return Fail(esCancelled, QStringLiteral("cancelled"));
  }
  for (const QString &problem : ASource.Problems()) Warn(problem);
  if (growing && ASource.Complete()) warnIndexEnd();
  if (growing && voiceOpen && voice.Truncated()) Warn(voice.TruncationText());
  if (!writer.Finish()) return WriteFailed(writer.Error());
  FDurationMs = FFrames * 1000 / fps;
  if (damageWarning >= 0)
    FWarnings[damageWarning] = Named(QStringLiteral(
                                   "%1: %2 images from %3 on could not be read; the screens show "
                                   "what was read before them")
                                   .arg(reader.ScreenFile())
                                   .arg(reportedDamage)
                                   .arg(PlayTimeText(composer.FirstDamageTime())));

  // Complete: on disk before its name appears, readable as any new file of the user's.
  if (::fsync(temp.handle()) != 0)
    return Fail(esFailed, QStringLiteral("%1: %2").arg(
                              temp.fileName(), QString::fromLocal8Bit(std::strerror(errno))));
  ::fchmod(temp.handle(), 0666 & ~CurrentUmask());
  const QByteArray from8 = QFile::encodeName(temp.fileName());
  const QByteArray to8 = QFile::encodeName(out.absoluteFilePath());
  if (std::rename(from8.constData(), to8.constData()) != 0)
    return Fail(esFailed, QStringLiteral("%1: %2").arg(
                              FOptions.OutFile, QString::fromLocal8Bit(std::strerror(errno))));
  temp.setAutoRemove(false);
  return FWarnings.isEmpty() ? esDone : esDamaged;
}
