#include "app/export_job.h"


#include <sys/resource.h>
#include <unistd.h>

namespace {
// How often the owner's thread collects the worker's figures: a progress bar needs no more.
constexpr int kCollectMs = 100;
}  // namespace

TExportJob::TExportJob(QObject *AParent) : QObject(AParent) {
  FCollectTimer.setInterval(kCollectMs);
  connect(&FCollectTimer, &QTimer::timeout, this, [this] { Collect(); });
}

TExportJob::~TExportJob() {
  if (FThread.joinable()) {
    FExporter->Cancel();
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
    FPendingWarnings.clear();
    FWorkDone = false;
  }
  FExporter = std::make_unique<TExporter>(AOptions);
  // Runs on the worker: only values cross to this object's thread.
  FExporter->SetOnProgress([this](TExporter *, const TExportProgress &AProgress) {
    std::lock_guard<std::mutex> lock(FProgressLock);
    FProgress = AProgress;
  });
  FExporter->SetOnWarning([this](TExporter *, const QString &AWarning) {
    std::lock_guard<std::mutex> lock(FProgressLock);
    FPendingWarnings.append(AWarning);
  });
  FThread = std::thread([this, ARecording] { Work(ARecording); });
  FCollectTimer.start();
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
  std::lock_guard<std::mutex> lock(FProgressLock);
  FWorkDone = true;
}

void TExportJob::Collect() {
  std::optional<TExportProgress> progress;
  QStringList warnings;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(FProgressLock);
    progress.swap(FProgress);
    warnings.swap(FPendingWarnings);
    done = FWorkDone;
  }
  if (progress && FOnProgress) FOnProgress(this, *progress);
  for (const QString &warning : warnings)
    if (FOnWarning) FOnWarning(this, warning);
  if (done) Finish();
}

void TExportJob::Finish() {
  FCollectTimer.stop();
  // The worker has nothing left to do but return: after the join, the exporter's results are
  // this thread's to read.
  FThread.join();
  FStatus = FRunStatus;
  FError = FExporter->Error();
  FWarnings = FExporter->Warnings();
  FDurationMs = FExporter->DurationMs();
  if (FOnFinished) FOnFinished(this, FStatus);
}
