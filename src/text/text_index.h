#pragma once
// TTextIndex: what was shown in a recording, searchable. It finds every participant's distinct
// screens, reads their text in the background and keeps it in a cache file, then answers
// searches and lists the chapters. Searches answer from what is read so far, so a window can
// search while reading goes on and show how far it is.
//
// Work is ordered so that early searches are useful: the screens that start chapters first,
// then those near the play position the owner hints at, then those shown longest.
//
// A local recording is opened by its files and read whole. A streamed one is fed as it
// arrives (FeedStream after each parsing pass of the window's reader) and finished with
// FinishStream.
//
// Threads: the public members are called on the owner's thread, except the progress counters
// and WaitComplete, which any thread may use. A scanning thread of its own reads the images
// (its own handle on the screen file; the owner's reader is only touched inside FeedStream) and
// a pool of niced recognition workers reads the text. The store is guarded by its own lock.

#include "text/chapter_rule.h"
#include "text/screen_finder.h"
#include "text/text_search.h"
#include "text/text_store.h"
#include "recording/frame_items.h"

#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TCVReader;
class TCVFileStream;

struct TTextOptions {
  int Jobs = 0;             // recognition workers; 0: one per processor
  bool UseCache = true;     // false: read everything again into a store in memory
  QString CacheDir;         // empty: $XDG_CACHE_HOME/CorvellaPlayer/text
};

class TTextIndex {
 public:
  explicit TTextIndex(TTextOptions AOptions = {});
  ~TTextIndex();
  TTextIndex(const TTextIndex &) = delete;
  TTextIndex &operator=(const TTextIndex &) = delete;

  // Re-runs the program with OMP_THREAD_LIMIT=1 unless it is set: Tesseract's OpenMP runtime
  // reads it once, when the program starts, and without it every worker would start threads
  // of its own on a machine the pool already fills. Call first thing in main(); returns only
  // when nothing needed doing (or the re-run failed).
  static void PrepareProcess(char **AArgv);

  // The cache file of a recording named by its index file: from the index's path, size and
  // time of change. Empty when the file does not exist.
  static QString CacheFileOf(const QString &AIndexFile, const QString &ACacheDir = {});
  static QString DefaultCacheDir();

  // Opens a local recording (any of its three files). A recording read completely before is
  // searchable at once. False with AError (one line) for a missing or damaged recording or a
  // cache that cannot be used.
  bool OpenLocal(const QString &AFileName, QString &AError);
  // Prepares for a stream read by the window's reader: nothing is cached.
  bool OpenStream(QString &AError);
  // Starts the background work (nothing to do for a recording read completely before).
  void Start();
  // Stops the background work; what was read stays in the cache.
  void Stop();

  // New records of a streamed recording: copies the screen records AReader parsed since the
  // last call. On the owner's thread, with the reader the window uses.
  void FeedStream(const TCVReader &AReader);
  // The stream is complete: screens still waiting to stand still count now.
  void FinishStream(quint32 ALengthMs);

  // The play position: screens near it are read before others.
  void HintPlayTime(quint32 APlayTime) { FHint.store(APlayTime, std::memory_order_relaxed); }

  // Progress (any thread): screens found so far, screens read, whether the images were all
  // scanned and whether everything is read.
  int ScreensFound() const { return FFound.load(); }
  int ScreensRead() const { return FRead.load(); }
  bool IsScanDone() const { return FScanDone.load(); }
  bool IsComplete() const { return FComplete.load(); }
  // 0..1, for "Reading text: 35 %".
  double Progress() const;
  // Waits until everything is read or ATimeoutMs passed (< 0: no limit); true when complete.
  bool WaitComplete(int ATimeoutMs);
  // Why reading failed (a recognition model missing, an unreadable screen file); empty if not.
  QString Error() const;

  // Answers from what is read so far. Case-insensitive for Latin letters, finds text inside
  // longer words and phrases across spaces; queries of one or two characters too.
  std::vector<TTextHit> Search(const QString &AQuery) const;
  std::vector<TChapter> Chapters() const;
  std::vector<TScreenText> Screens() const;
  quint32 LengthMs() const { return FLengthMs.load(); }

 private:
  struct TJob;
  void ScanLocal();
  void ScanItems(size_t AFrom);
  void ScanStream();
  void QueueScreen(const TDistinctScreen &AScreen);
  void Work(int AWorker);
  std::unique_ptr<TJob> TakeJob();
  void MarkComplete();
  // A job's text: the whole screen, or only the band an edit changed.
  TRecognisedText Read(TTextRecognizer &ARecognizer, const TJob &AJob, const QImage &AScreen);
  void SetError(const QString &AError);
  bool ReadBlock(const TScreenItem &AItem, QByteArray &AData);

  TTextOptions FOptions;
  TTextStore FStore;
  std::unique_ptr<TCVReader> FReader;  // a local recording's, used by the scanning thread
  QString FScreenFile;
  int FScreenVersion = 0;

  // The screen records scanned: copies, so the owner's reader may go on changing its list.
  // Appended by FeedStream (owner) and read by the scanning thread: guarded by FListLock; the
  // items themselves never change once appended.
  std::mutex FListLock;
  std::vector<std::unique_ptr<TFrameItem>> FList;
  // Where the screen copy's bytes start (a stream restarted at a seek); read by the scanning
  // thread while the owner may set it.
  std::atomic<qint64> FHeldStart{0};
  bool FStreamEnded = false;
  size_t FFedCount = 0;  // owner only: the reader's items copied so far
  std::condition_variable FListWake;
  std::unique_ptr<TScreenFinder> FFinder;     // scanning thread only
  std::unique_ptr<TCVFileStream> FFile;             // scanning thread only
  QHash<QString, qint64> FLastIdOfNick;             // scanning thread only

  // Jobs waiting for a worker; guarded by FJobLock.
  mutable std::mutex FJobLock;
  std::condition_variable FJobWake;
  std::condition_variable FDoneWake;
  std::vector<std::unique_ptr<TJob>> FJobs;
  int FBusy = 0;
  bool FStop = false;
  QString FError;

  std::atomic<int> FFound{0};
  std::atomic<int> FRead{0};
  std::atomic<bool> FScanDone{false};
  std::atomic<bool> FComplete{false};
  std::atomic<quint32> FHint{0};
  std::atomic<quint32> FLengthMs{0};
  bool FIsStream = false;
  std::thread FScanner;
  std::vector<std::thread> FWorkers;
};
