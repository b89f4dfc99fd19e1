#include "app/export_job.h"

#include <QMetaObject>

#include <sys/resource.h>
#include <unistd.h>

TExportJob::TExportJob(QObject *AParent) : QObject(AParent) {}

TExportJob::~TExportJob() {
  if (FThread.joinable()) {
    FExporter->Cancel();
    // The worker's last act is posting Finish to this object; posted events die with it.
    FThread.join();
  }
}

bool TExportJob::Start(const QString &ARecording, const TExportOptions &AOptions) {
  if (FThread.joinable()) return false;
  FOptions = AOptions;
  FStatus = esDone;
  FError.clear();
  FWarnings.clear();
  FDurationMs = 0;
  {
    std::lock_guard<std::mutex> lock(FProgressLock);
    FProgress.reset();
  }
  FExporter = std::make_unique<TExporter>(AOptions);
  // Runs on the worker: only values cross to this object's thread.
  FExporter->SetOnProgress([this](TExporter *, const TExportProgress &AProgress) {
    {
      std::lock_guard<std::mutex> lock(FProgressLock);
      FProgress = AProgress;
    }
    if (!FProgressPosted.exchange(true))
      QMetaObject::invokeMethod(this, [this] { DeliverProgress(); }, Qt::QueuedConnection);
  });
  FExporter->SetOnWarning([this](TExporter *, const QString &AWarning) {
    QMetaObject::invokeMethod(
        this, [this, AWarning] { if (FOnWarning) FOnWarning(this, AWarning); },
        Qt::QueuedConnection);
  });
  FThread = std::thread([this, ARecording] { Work(ARecording); });
  return true;
}

void TExportJob::Cancel() {
  if (FThread.joinable()) FExporter->Cancel();
}

void TExportJob::Work(QString ARecording) {
  // Below the window's threads, so the recording that plays meanwhile keeps its pictures and
  // sound on time; the encoder's own threads, made from this one, inherit the level.
  ::setpriority(PRIO_PROCESS, pid_t(::gettid()), kNiceLevel);
  // Read by the owner's thread only after joining this one.
  FRunStatus = FExporter->Run(ARecording);
  QMetaObject::invokeMethod(this, [this] { Finish(); }, Qt::QueuedConnection);
}

void TExportJob::DeliverProgress() {
  FProgressPosted.store(false);
  std::optional<TExportProgress> progress;
  {
    std::lock_guard<std::mutex> lock(FProgressLock);
    progress.swap(FProgress);
  }
  // A delivery that found nothing new: the figures came with the one before.
  if (progress && FOnProgress) FOnProgress(this, *progress);
}

void TExportJob::Finish() {
  // The worker has nothing left to do but return: after the join, the exporter's results are
  // this thread's to read.
  FThread.join();
  DeliverProgress();
  FStatus = FRunStatus;
  FError = FExporter->Error();
  FWarnings = FExporter->Warnings();
  FDurationMs = FExporter->DurationMs();
  if (FOnFinished) FOnFinished(this, FStatus);
}
