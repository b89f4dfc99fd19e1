#pragma once
// TPreviewComposer: small pictures of a participant's screen at any play time, for the seek
// bar's hover preview, and the picture of a recording's first shared screen for the list of
// recordings opened before. A picture is what a seek to that time would show: the participant's
// full screen composed from the images back to the newest full one (at most a minute old).
//
// Previews are composed for buckets of play time (as of the bucket's start) and kept in a cache
// of bounded size, so hovering back and forth over the same stretch composes nothing twice.
// Only the newest hover request waits: a new one replaces a request not yet started, so a
// quick sweep over the bar composes the picture where the pointer rests, not every one it
// passed.
//
// Threads: Request and the other members run on the owner's thread (the window's), which plans
// each picture from the reader's frame list: which images make it up, copied. A worker thread of
// the composer's own reads those images through a file handle of its own, decodes, composes and
// shrinks them, so the reader, its frame list and its screen file are never touched off the
// owner's thread, and the owner never waits for a picture. Finished pictures wait in a guarded
// queue; an event wakes the owner's thread, which hands them out (OnPreview, OnThumbnail).
// Destroying the composer drops those still on their way.

#include "reader/cv_reader.h"
#include "reader/screen_composer.h"

#include <QCache>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Answers TCVReader::FrameOfPlayTime in logarithmic time, for lookups at every move of the
// pointer over a long recording. Follows a growing list (a stream) as it is updated.
class TPlayTimeIndex {
 public:
  // Catches up with AList: appends what was added since the last call, and starts over when the
  // items it indexed were replaced (a streamed index re-reads its last record).
  void Update(const TFrameList &AList);
  void Clear();
  // The last screen item before the first item whose tick is at or after APlayTime; -1 when
  // there is none. The same answer as the reader's linear walk, also for ticks out of order.
  int FrameOfPlayTime(quint32 APlayTime) const;

 private:
  // The greatest tick of the items up to each index, and the last screen item up to it.
  std::vector<quint32> FMaxTick;
  std::vector<int> FLastScreen;
  const TFrameItem *FLastItem = nullptr;
};

class TPreviewComposer {
 public:
  struct TPreview {
    quint32 Time = 0;  // the play time the picture shows: its bucket's start
    QString Nick;      // whose screen it is
    QImage Picture;    // null when it could not be composed
  };
  enum TPreviewState {
    pvReady,          // the picture is there (APreview is filled)
    pvComposing,      // it comes through OnPreview
    pvNone,           // nobody's screen is shared at that time
    pvNotDownloaded,  // a stream has not downloaded that part (yet)
    pvDamaged,        // the picture needs images that the damaged screen file does not hold
  };
  using TOnPreview = std::function<void(TPreviewComposer *ASender, const TPreview &APreview)>;
  using TOnThumbnail =
      std::function<void(TPreviewComposer *ASender, const QString &AFileName, bool ASaved)>;

  // Previews of a recording of length L are composed every max(1 s, L / 500), in whole seconds.
  static constexpr quint32 kMinBucketMs = 1000;
  static constexpr quint32 kBucketsPerRecording = 500;
  // The cache holds pictures up to this many kilobytes.
  static constexpr int kCacheKb = 48 * 1024;
  // A preview composes the images of this many milliseconds before its time, as a seek does.
  static constexpr int kLimitMs = 60000;

  TPreviewComposer();
  ~TPreviewComposer();
  TPreviewComposer(const TPreviewComposer &) = delete;
  TPreviewComposer &operator=(const TPreviewComposer &) = delete;

  // Another recording: forgets the cached pictures, drops the requests not yet composed and
  // lets pictures still on their way go unreported.
  void Reset();

  // The preview at APlayTime, fitted into ASize: the screen of AMainNick when that participant
  // shares one then (and is in the member list in force), else of the first member who does.
  // pvReady fills APreview at once (from the cache); pvComposing reports it through OnPreview.
  // A streamed recording previews only what has downloaded. AReader must stay alive until the
  // next Reset or the composer's end.
  TPreviewState Request(TCVReader &AReader, quint32 APlayTime, const QString &AMainNick,
                        const QSize &ASize, TPreview &APreview);

  // Composes the first screen shared in AReader's recording (its sender's first full image),
  // fitted into ASize, and saves it as a PNG file AFileName (folders made as needed); reported
  // through OnThumbnail. Never dropped for hover requests. False when the recording shares no
  // screen.
  bool RequestFirstScreen(TCVReader &AReader, const QSize &ASize, const QString &AFileName);

  // The bucket length for AReader's recording and the bucket start of a play time.
  quint32 BucketMs(const TCVReader &AReader) const;
  quint32 BucketTime(const TCVReader &AReader, quint32 APlayTime) const;

  const TOnPreview &OnPreview() const { return FOnPreview; }
  void SetOnPreview(TOnPreview AEvent) { FOnPreview = std::move(AEvent); }
  const TOnThumbnail &OnThumbnail() const { return FOnThumbnail; }
  void SetOnThumbnail(TOnThumbnail AEvent) { FOnThumbnail = std::move(AEvent); }

  // Pictures composed by the worker so far (any thread), and pictures in the cache.
  quint64 ComposedCount() const { return FComposedCount.load(std::memory_order_relaxed); }
  int CachedCount() const { return int(FCache.count()); }

 private:
  struct TJob {
    quint64 Generation = 0;
    QString Key;  // cache key; empty for a thumbnail
    quint32 Time = 0;
    QString Nick;
    QSize Size;
    QString ScreenFile;
    int ScreenVersion = 0;
    bool IsStream = false;
    qint64 HeldStart = 0;  // logical position of the local copy's first byte
    // Copies of the planned images, and the plan pointing at them.
    std::vector<std::unique_ptr<TScreenItem>> Items;
    TComposePlan Plan;
    QString SaveTo;  // a thumbnail's file
  };
  struct TResult {
    quint64 Generation = 0;
    QString Key;
    quint32 Time = 0;
    QString Nick;
    qint64 HeldStart = 0;
    bool IsStream = false;
    QImage Picture;
    QString SaveTo;
    bool Saved = false;
  };

  // The images that make ANick's screen at frame AIndex, copied for the worker; none when the
  // nick shares nothing within the limit.
  static std::optional<TJob> PlanJob(const TCVReader &AReader, const QString &ANick, int AIndex);
  static QString CacheKey(const QString &ANick, quint32 ATime);
  void Queue(TJob AJob, bool AHover);
  void Run();
  TResult Compose(TJob &AJob);
  // On the owner's thread: hands out the pictures the worker has finished.
  void DeliverFinished();
  void Delivered(const TResult &AResult);

  TPlayTimeIndex FIndex;
  QCache<QString, QImage> FCache;
  QSize FCacheSize;
  // Hover keys queued or being composed, so a request already on its way is not queued twice.
  QSet<QString> FOutstanding;
  quint64 FGeneration = 1;
  TCVReader *FReader = nullptr;
  TOnPreview FOnPreview;
  TOnThumbnail FOnThumbnail;
  // Receives the worker's wake-ups on the owner's thread; gone with the composer, and with it
  // the wake-ups still on their way.
  class TRelay;
  std::unique_ptr<TRelay> FRelay;

  // Shared with the worker, guarded by FLock.
  std::mutex FLock;
  std::condition_variable FWake;
  std::optional<TJob> FHoverJob;
  std::deque<TJob> FThumbJobs;
  // Finished pictures not yet handed out on the owner's thread.
  std::deque<TResult> FFinished;
  bool FStop = false;
  std::atomic<quint64> FComposedCount{0};
  // The worker's own: its handle on the screen file and what it was opened for.
  std::unique_ptr<TCVFileStream> FFile;
  QString FFileName;
  quint64 FFileGeneration = 0;
  std::thread FWorker;
};
