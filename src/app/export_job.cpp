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
  // The download feeds the source: it goes first.
  FDownload.reset();
  FStreamSource.reset();
}

bool TExportJob::Start(const QString &ARecording, const TExportOptions &AOptions) {
  if (FThread.joinable()) return false;
  Prepare(AOptions);
  FThread = std::thread([this, ARecording] {
    Work([ARecording](TExporter &AExporter) { return AExporter.Run(ARecording); });
  });
  FCollectTimer.start();
  return true;
}

bool TExportJob::StartStream(const TStreamAddress &AAddress, const TExportOptions &AOptions,
                             const QString &ACopiesFolder) {
  if (FThread.joinable()) return false;
  Prepare(AOptions);
  FStreamSource = std::make_unique<TStreamExportSource>(AAddress.Name, ACopiesFolder);
  FDownload = std::make_unique<TRecordingDownload>(AAddress);
  TStreamExportSource *source = FStreamSource.get();
  source->FeedFrom(*FDownload);
  FThread = std::thread([this, source] { Work([source](TExporter &AExporter) {
                                             return AExporter.Run(*source);
                                           }); });
  FDownload->Start();
  FCollectTimer.start();
  return true;
}

void TExportJob::Prepare(const TExportOptions &AOptions) {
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
}

void TExportJob::Cancel() {
  if (FThread.joinable()) FExporter->Cancel();
}

void TExportJob::Work(const std::function<TExportStatus(TExporter &)> &ARun) {
  // Below the window's threads, so the recording that plays meanwhile keeps its pictures and
  // sound on time; the encoder's own threads, made from this one, inherit the level.
  ::setpriority(PRIO_PROCESS, pid_t(::gettid()), kNiceLevel);
  // Read by the owner's thread only after joining this one.
  FRunStatus = ARun(*FExporter);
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
  // A streamed recording's download has nothing left to feed; its copies go with the source.
  FDownload.reset();
  FStreamSource.reset();
  FStatus = FRunStatus;
  FError = FExporter->Error();
  FWarnings = FExporter->Warnings();
  FDurationMs = FExporter->DurationMs();
  if (FOnFinished) FOnFinished(this, FStatus);
}
