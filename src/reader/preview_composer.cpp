#include "reader/preview_composer.h"

#include "common/cv_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QObject>
#include <QSaveFile>

#include <algorithm>
#include <exception>
#include <map>

namespace {

// A preview shows what a seek to its time shows: the images due by then.
constexpr quint32 kDueMs = 5;

// A participant whose images can be composed: mobile senders ("#") and empty nicks cannot.
bool Composable(const QString &ANick) { return !ANick.isEmpty() && !ANick.endsWith('#'); }

QEvent::Type FinishedEventType() {
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

}  // namespace

// Lives on the owner's thread: the worker's wake-up event runs the hand-out there. The event
// carries nothing; the pictures pass through the composer's guarded queue.
class TPreviewComposer::TRelay : public QObject {
 public:
  explicit TRelay(TPreviewComposer *AOwner) : FOwner(AOwner) {}
  bool event(QEvent *AEvent) override {
    bool finished = false;
    {
      // The worker made and posted the event under this lock: reading it under the lock too
      // orders the two.
      std::lock_guard<std::mutex> lock(FOwner->FLock);
      finished = AEvent->type() == FinishedEventType();
    }
    if (!finished) return QObject::event(AEvent);
    FOwner->DeliverFinished();
    return true;
  }

 private:
  TPreviewComposer *FOwner;
};

// ---- TPlayTimeIndex ----

void TPlayTimeIndex::Clear() {
  FMaxTick.clear();
  FLastScreen.clear();
  FLastItem = nullptr;
}

void TPlayTimeIndex::Update(const TFrameList &AList) {
  size_t done = FMaxTick.size();
  if (done > AList.size() || (done > 0 && AList[done - 1].get() != FLastItem)) {
    Clear();
    done = 0;
  }
  FMaxTick.reserve(AList.size());
  FLastScreen.reserve(AList.size());
  for (size_t i = done; i < AList.size(); ++i) {
    const TFrameItem *item = AList[i].get();
    FMaxTick.push_back(i == 0 ? item->Tick() : std::max(FMaxTick.back(), item->Tick()));
    const int lastScreen = i == 0 ? -1 : FLastScreen.back();
    FLastScreen.push_back(dynamic_cast<const TScreenItem *>(item) ? int(i) : lastScreen);
  }
  FLastItem = AList.empty() ? nullptr : AList.back().get();
}

int TPlayTimeIndex::FrameOfPlayTime(quint32 APlayTime) const {
  // The first item at or after the time is the first whose running maximum reaches it; the
  // running maximum never falls, so it can be searched.
  const auto stop = std::lower_bound(FMaxTick.begin(), FMaxTick.end(), APlayTime);
  const size_t index = size_t(stop - FMaxTick.begin());
  return index == 0 ? -1 : FLastScreen[index - 1];
}

// ---- TPreviewComposer ----

TPreviewComposer::TPreviewComposer() : FCache(kCacheKb), FRelay(std::make_unique<TRelay>(this)) {}

TPreviewComposer::~TPreviewComposer() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FWorker.joinable()) FWorker.join();
  // Wake-ups posted but not yet delivered go with their receiver.
  FRelay.reset();
}

void TPreviewComposer::Reset() {
  ++FGeneration;
  FCache.clear();
  FOutstanding.clear();
  FIndex.Clear();
  FReader = nullptr;
  std::lock_guard<std::mutex> lock(FLock);
  FHoverJob.reset();
}

quint32 TPreviewComposer::BucketMs(const TCVReader &AReader) const {
  // A stream's length grows while it plays: its buckets stay the shortest, so the cache keys
  // never change under it.
  if (AReader.IsStream()) return kMinBucketMs;
  const quint32 share = AReader.PlayLength() / kBucketsPerRecording;
  const quint32 seconds = (share + kMinBucketMs - 1) / kMinBucketMs;
  return std::max(kMinBucketMs, seconds * kMinBucketMs);
}

quint32 TPreviewComposer::BucketTime(const TCVReader &AReader, quint32 APlayTime) const {
  const quint32 bucket = BucketMs(AReader);
  return APlayTime / bucket * bucket;
}

QString TPreviewComposer::CacheKey(const QString &ANick, quint32 ATime) {
  return QString::number(ATime) + QChar(0x0006) + ANick;
}

std::optional<TPreviewComposer::TJob> TPreviewComposer::PlanJob(const TCVReader &AReader,
                                                                const QString &ANick, int AIndex) {
  if (!Composable(ANick)) return std::nullopt;
  const TComposePlan plan = PlanFullScreen(AReader.FrameList(), ANick, AIndex, -1, kLimitMs);
  if (plan.Drawn.empty()) return std::nullopt;
  TJob job;
  job.Nick = ANick;
  job.ScreenFile = AReader.ScreenFile();
  job.ScreenVersion = AReader.ScreenVersion();
  job.IsStream = AReader.IsStream();
  // The worker gets copies: the list may grow (and re-read its last record) while it works.
  std::map<const TScreenItem *, const TScreenItem *> copyOf;
  for (const TScreenItem *item : plan.Drawn) {
    auto copy = std::make_unique<TScreenItem>();
    copy->Assign(*item);
    copyOf[item] = copy.get();
    job.Plan.Drawn.push_back(copy.get());
    job.Items.push_back(std::move(copy));
  }
  for (const TScreenItem *item : plan.Visible) {
    const auto found = copyOf.find(item);
    if (found != copyOf.end()) job.Plan.Visible.push_back(found->second);
  }
  if (job.Plan.Visible.empty()) job.Plan.Visible = job.Plan.Drawn;
  return job;
}

TPreviewComposer::TPreviewState TPreviewComposer::Request(TCVReader &AReader, quint32 APlayTime,
                                                          const QString &AMainNick,
                                                          const QSize &ASize, TPreview &APreview) {
  if (!AReader.IsOpen() || ASize.isEmpty()) return pvNone;
  if (FReader != &AReader) {
    if (FReader) Reset();
    FReader = &AReader;
  }
  if (ASize != FCacheSize) {
    FCache.clear();
    FCacheSize = ASize;
  }
  FIndex.Update(AReader.FrameList());
  const quint32 time = BucketTime(AReader, APlayTime);
  if (AReader.IsStream() && time > AReader.ReadTime()) return pvNotDownloaded;
  const int index = FIndex.FrameOfPlayTime(time + kDueMs);
  if (index < 0) return pvNone;

  // The main participant first, when present then; then the members in their list's order;
  // then whoever sent the last image (recordings without member lists).
  const TMemberItem *members = AReader.GetSSMembers(time);
  QStringList candidates;
  if (!members || members->Contains(AMainNick)) candidates << AMainNick;
  if (members) candidates << members->MemberList();
  const QString &sender = AReader.FrameList()[size_t(index)]->NickName();
  if (!members || AReader.ScreenVersion() <= 3 || members->Contains(sender)) candidates << sender;

  QStringList tried;
  for (const QString &nick : candidates) {
    if (!Composable(nick) || tried.contains(nick)) continue;
    tried << nick;
    const QString key = CacheKey(nick, time);
    if (const QImage *cached = FCache.object(key)) {
      APreview = {time, nick, *cached};
      return pvReady;
    }
    if (FOutstanding.contains(key)) return pvComposing;
    std::optional<TJob> job = PlanJob(AReader, nick, index);
    if (!job) continue;
    qint64 start = 0, end = 0;
    if (!AReader.ScreenHeld(start, end)) return pvNotDownloaded;
    for (const TScreenItem *item : job->Plan.Drawn) {
      if (item->Position() < start || item->Position() >= end) return pvNotDownloaded;
      if (item->Position() >= AReader.ScreenDamagePos()) return pvDamaged;
    }
    job->HeldStart = start;
    job->Generation = FGeneration;
    job->Key = key;
    job->Time = time;
    job->Size = ASize;
    FOutstanding.insert(key);
    Queue(std::move(*job), true);
    return pvComposing;
  }
  return pvNone;
}

bool TPreviewComposer::RequestFirstScreen(TCVReader &AReader, const QSize &ASize,
                                          const QString &AFileName) {
  if (!AReader.IsOpen() || AReader.IsStream() || ASize.isEmpty() || AFileName.isEmpty())
    return false;
  const TFrameList &list = AReader.FrameList();
  // The first participant who shares a screen (faces and mobile pictures are not screens), at
  // their first full image.
  QString nick;
  int first = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto *screen = dynamic_cast<const TScreenItem *>(list[i].get());
    if (!screen || screen->IsFace() || !Composable(screen->NickName()) ||
        screen->FrameRect().isEmpty())
      continue;
    if (first < 0) {
      first = int(i);
      nick = screen->NickName();
    }
    if (screen->NickName() == nick && screen->IsFull()) {
      first = int(i);
      break;
    }
  }
  if (first < 0) return false;
  std::optional<TJob> job = PlanJob(AReader, nick, first);
  if (!job) return false;
  job->Generation = FGeneration;
  job->Size = ASize;
  job->SaveTo = AFileName;
  Queue(std::move(*job), false);
  return true;
}

void TPreviewComposer::Queue(TJob AJob, bool AHover) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (AHover) {
      // The request it replaces is no longer on its way.
      if (FHoverJob) FOutstanding.remove(FHoverJob->Key);
      FHoverJob = std::move(AJob);
    } else {
      FThumbJobs.push_back(std::move(AJob));
    }
  }
  FWake.notify_one();
  if (!FWorker.joinable()) FWorker = std::thread([this] { Run(); });
}

void TPreviewComposer::Run() {
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [this] { return FStop || FHoverJob || !FThumbJobs.empty(); });
      if (FStop) return;
      // The pointer's picture first: the list's pictures can wait a moment.
      if (FHoverJob) {
        job = std::move(*FHoverJob);
        FHoverJob.reset();
      } else {
        job = std::move(FThumbJobs.front());
        FThumbJobs.pop_front();
      }
    }
    TResult result = Compose(job);
    FComposedCount.fetch_add(1, std::memory_order_relaxed);
    // Posted under the lock, which the relay takes before it reads the event.
    std::lock_guard<std::mutex> lock(FLock);
    FFinished.push_back(std::move(result));
    QCoreApplication::postEvent(FRelay.get(), new QEvent(FinishedEventType()));
  }
}

void TPreviewComposer::DeliverFinished() {
  std::deque<TResult> finished;
  {
    std::lock_guard<std::mutex> lock(FLock);
    finished.swap(FFinished);
  }
  for (const TResult &result : finished) Delivered(result);
}

TPreviewComposer::TResult TPreviewComposer::Compose(TJob &AJob) {
  TResult result;
  result.Generation = AJob.Generation;
  result.Key = AJob.Key;
  result.Time = AJob.Time;
  result.Nick = AJob.Nick;
  result.HeldStart = AJob.HeldStart;
  result.IsStream = AJob.IsStream;
  result.SaveTo = AJob.SaveTo;
  try {
    // A handle of its own; a streamed copy of the same name is a new file after a Reset.
    if (!FFile || FFileName != AJob.ScreenFile || FFileGeneration != AJob.Generation) {
      FFile.reset();
      FFile = std::make_unique<TCVFileStream>(AJob.ScreenFile, fmOpenRead | fmShareDenyNone);
      FFileName = AJob.ScreenFile;
      FFileGeneration = AJob.Generation;
    } else if (AJob.IsStream) {
      // The player's reader may have cut the copy and filled it again since.
      FFile->DiscardBuffer();
    }
    const TReadImageBlock read = [this, &AJob](const TScreenItem &AItem, QByteArray &AData) {
      FFile->SetPosition(AItem.Position() - AJob.HeldStart);
      if (AJob.ScreenVersion >= 3) FFile->ReadUInt();
      FFile->ReadBinary(AData);
    };
    const std::unique_ptr<QImage> picture = DrawPlan(AJob.Plan, read);
    if (picture && !picture->isNull())
      result.Picture = picture->scaled(AJob.Size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  } catch (const EInvalidSize &) {
    // an image that has not arrived yet: no picture
  } catch (const std::exception &e) {
    FFile.reset();
    WriteLogFmt("[PREVIEW] %s at %d: %s", {AJob.Nick, AJob.Time, e.what()}, 0);
  }
  if (!AJob.SaveTo.isEmpty() && !result.Picture.isNull()) {
    QDir().mkpath(QFileInfo(AJob.SaveTo).absolutePath());
    QSaveFile file(AJob.SaveTo);
    result.Saved =
        file.open(QIODevice::WriteOnly) && result.Picture.save(&file, "PNG") && file.commit();
    if (!result.Saved) WriteLogFmt("[PREVIEW] Cannot write %s", {AJob.SaveTo}, 0);
  }
  return result;
}

void TPreviewComposer::Delivered(const TResult &AResult) {
  if (!AResult.SaveTo.isEmpty()) {
    if (FOnThumbnail) FOnThumbnail(this, AResult.SaveTo, AResult.Saved);
    return;
  }
  if (AResult.Generation != FGeneration) return;
  FOutstanding.remove(AResult.Key);
  if (AResult.IsStream) {
    // A copy restarted elsewhere while the worker read it may have given it another part's
    // bytes: such a picture is neither kept nor shown.
    qint64 start = 0, end = 0;
    if (!FReader || !FReader->ScreenHeld(start, end) || start != AResult.HeldStart) return;
  }
  if (!AResult.Picture.isNull())
    FCache.insert(AResult.Key, new QImage(AResult.Picture),
                  std::max<qsizetype>(1, AResult.Picture.sizeInBytes() / 1024));
  if (FOnPreview) FOnPreview(this, {AResult.Time, AResult.Nick, AResult.Picture});
}
