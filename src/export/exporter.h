#pragma once
// TExporter: turns a recording into a video file. It plays the recording off screen
// (TFrameComposer), draws a picture at every 1/fps of play time, takes the voice for the same
// span, and encodes both (TMediaWriter). The file is written under a hidden temporary name in
// the output's folder and renamed to the output's name only once it is complete, so an export
// that is cancelled or fails leaves no half file under that name (and an existing file there is
// replaced only by a finished one).
//
// A damaged recording is exported as far as it can be read: images that cannot be read or
// decoded are passed over, a voice file cut short falls silent where it ends, an index cut short
// ends where its records end. Each such finding is a warning, and the status says the result is
// partial.
//
// Threads: Run blocks the thread it is called on and is meant for a worker thread; the events
// are raised on that thread. Cancel may be called from any thread at any time.

#include "export/export_options.h"
#include "export/export_source.h"
#include "export/media_writer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

enum TExportStatus {
  esDone,        // the whole part was exported
  esDamaged,     // exported as far as the recording could be read (see Warnings)
  esCancelled,   // stopped by Cancel; nothing was left behind
  esBadOptions,  // the options cannot be exported (Error says which)
  esFailed,      // the recording cannot be opened, or the file cannot be written (Error says why)
};

struct TExportProgress {
  // Video time written and the video's whole length, in ms (TotalMs -1: not known yet, while a
  // growing recording is exported).
  qint64 DoneMs = 0;
  qint64 TotalMs = -1;
  qint64 ElapsedMs = 0;
  // Video time written per wall-clock time (10: ten seconds of video a second).
  double Speed = 0;
  // The wall-clock time still needed at this speed; -1 while not known.
  qint64 LeftMs = -1;
};

class TExporter {
 public:
  using TProgressEvent = std::function<void(TExporter *ASender, const TExportProgress &AProgress)>;
  using TWarningEvent = std::function<void(TExporter *ASender, const QString &AWarning)>;

  explicit TExporter(const TExportOptions &AOptions);
  ~TExporter();
  TExporter(const TExporter &) = delete;
  TExporter &operator=(const TExporter &) = delete;

  // Exports ASource's recording (opened here) to the options' file.
  TExportStatus Run(TExportSource &ASource);
  // Exports the local recording named by any of its three files.
  TExportStatus Run(const QString &ARecording);
  // Asks a running (or the next) Run to stop as soon as it can; it then returns esCancelled.
  void Cancel() { FCancel.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return FCancel.load(std::memory_order_relaxed); }

  const TExportOptions &Options() const { return FOptions; }
  // Why Run returned esBadOptions or esFailed, as one line. Names the output file as the
  // options give it, never the hidden partial file written meanwhile.
  const QString &Error() const { return FError; }
  // The option (as TExportOptions names it: "from") that Error is about, when one is; empty
  // otherwise. A front end that took it from the user names it.
  const QString &ErrorOption() const { return FErrorOption; }
  // What was wrong with the recording (esDamaged), one line each.
  const QStringList &Warnings() const { return FWarnings; }
  // What the finished file holds.
  qint64 Frames() const { return FFrames; }
  qint64 DurationMs() const { return FDurationMs; }
  bool HasSound() const { return FHasSound; }

  // Raised after every picture written.
  void SetOnProgress(TProgressEvent AEvent) { FOnProgress = std::move(AEvent); }
  // Raised once for every warning, when it is found.
  void SetOnWarning(TWarningEvent AEvent) { FOnWarning = std::move(AEvent); }
  // Raised with the hidden partial file's full name once it exists, and with an empty name once
  // it is gone (renamed to the output or removed), so that a program ended by a signal can
  // remove it. Before the partial file is made, Run removes the ones of earlier exports to the
  // same output that died without removing theirs.
  using TPartFileEvent = std::function<void(TExporter *ASender, const QString &AFileName)>;
  void SetOnPartFile(TPartFileEvent AEvent) { FOnPartFile = std::move(AEvent); }

 private:
  TExportStatus DoRun(TExportSource &ASource);
  TExportStatus Fail(TExportStatus AStatus, const QString &AError);
  // The media writer failed on the output: its error, naming the output.
  TExportStatus WriteFailed(const QString &AError);
  // Warnings name the recording's files as the user knows them (FFileNames).
  void Warn(QString AWarning);
  // The recording's chapters within [AFrom, ATo), in the exported file's time.
  std::vector<TMediaChapter> ChaptersOf(const QString &AIndexFile, qint64 AFrom, qint64 ATo);
  QString Named(QString AText) const;

  const TExportOptions FOptions;
  // The files the reader reads, and the names they are shown under (a downloaded copy by its
  // name on the server).
  QList<std::pair<QString, QString>> FFileNames;
  std::atomic<bool> FCancel{false};
  QString FError;
  QString FErrorOption;
  // The partial file while Run writes it.
  QString FPartFile;
  QStringList FWarnings;
  qint64 FFrames = 0;
  qint64 FDurationMs = 0;
  bool FHasSound = false;
  TProgressEvent FOnProgress;
  TWarningEvent FOnWarning;
  TPartFileEvent FOnPartFile;
};
