#pragma once
// TExportJob: one export run on a worker thread of its own, for the window. The window stays
// responsive (and goes on playing) while the recording is composed and encoded; the job hands
// what it learns back to the window thread as plain values, so the window's objects are never
// touched by the worker.
//
// The owner's thread collects what the worker left under a lock on a short timer: progress at
// most once per collection however fast the pictures are written (the latest figures replace
// those not yet shown), warnings one by one, and OnFinished once, last. Nothing is posted across
// threads, so nothing allocated on the worker is ever used or freed on the owner's thread.
// Destroying a running job cancels it and waits for its thread: the half-written file is removed
// before the destructor returns.
//
// Threads: every member runs on the thread that owns the job (the window thread); the events are
// raised there from its event loop.

#include "export/exporter.h"
#include "export/stream_export_source.h"
#include "stream/recording_download.h"

#include <QObject>
#include <QTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TExportJob : public QObject {
  Q_OBJECT

 public:
  using TProgressEvent = std::function<void(TExportJob *ASender, const TExportProgress &AProgress)>;
  using TWarningEvent = std::function<void(TExportJob *ASender, const QString &AWarning)>;
  using TFinishedEvent = std::function<void(TExportJob *ASender, TExportStatus AStatus)>;

  // The worker's scheduling priority (a nice level; the encoder's threads take it too).
  static constexpr int kNiceLevel = 10;

  explicit TExportJob(QObject *AParent = nullptr);
  ~TExportJob() override;

  // Starts exporting ARecording (any of its three files) with AOptions; false while an export
  // still runs.
  bool Start(const QString &ARecording, const TExportOptions &AOptions);
  // Starts exporting the recording at AAddress while downloading it over connections of the
  // job's own (the player's stream goes on undisturbed); the downloaded copies are kept in a
  // temporary folder made in ACopiesFolder (the system's when empty) until the export ends.
  bool StartStream(const TStreamAddress &AAddress, const TExportOptions &AOptions,
                   const QString &ACopiesFolder = QString());
  // Asks the running export to stop; OnFinished then reports esCancelled.
  void Cancel();
  bool Running() const { return FThread.joinable(); }

  // The last finished export's results (valid from OnFinished on).
  TExportStatus Status() const { return FStatus; }
  const QString &Error() const { return FError; }
  const QStringList &Warnings() const { return FWarnings; }
  const TExportOptions &Options() const { return FOptions; }
  qint64 DurationMs() const { return FDurationMs; }

  void SetOnProgress(TProgressEvent AEvent) { FOnProgress = std::move(AEvent); }
  void SetOnWarning(TWarningEvent AEvent) { FOnWarning = std::move(AEvent); }
  void SetOnFinished(TFinishedEvent AEvent) { FOnFinished = std::move(AEvent); }

 private:
  // Everything a start sets afresh, and the exporter with its events.
  void Prepare(const TExportOptions &AOptions);
  // ---- worker thread ----
  // Runs the export ARun starts, below the window's priority.
  void Work(const std::function<TExportStatus(TExporter &)> &ARun);
  // ---- owner's thread ----
  // Delivers what the worker left since the last collection; finishes once it is done.
  void Collect();
  void Finish();

  std::unique_ptr<TExporter> FExporter;
  // A streamed recording's download (on this thread) and where its blocks go (read by the
  // worker); both outlive the worker's run.
  std::unique_ptr<TStreamExportSource> FStreamSource;
  std::unique_ptr<TRecordingDownload> FDownload;
  std::thread FThread;
  TExportOptions FOptions;
  // What the worker left for the owner's thread: the newest figures not yet delivered, the
  // warnings not yet delivered, and whether it has finished its run.
  std::mutex FProgressLock;
  std::optional<TExportProgress> FProgress;
  QStringList FPendingWarnings;
  bool FWorkDone = false;
  QTimer FCollectTimer;
  // Written by the worker, read once it has been joined.
  TExportStatus FRunStatus = esDone;
  TExportStatus FStatus = esDone;
  QString FError;
  QStringList FWarnings;
  qint64 FDurationMs = 0;
  TProgressEvent FOnProgress;
  TWarningEvent FOnWarning;
  TFinishedEvent FOnFinished;
};
