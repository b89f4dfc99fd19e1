#include "text/text_index.h"

#include "common/file_identity.h"
#include "jpeg/jpeg_decode.h"
#include "reader/cv_reader.h"
#include "reader/screen_composer.h"
#include "recording/cv_file_stream.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

// One distinct screen waiting to be read: the images that compose it, copied with their bytes.
struct TTextIndex::TJob {
  qint64 Id = 0;
  QString Nick;
  quint32 FromMs = 0;
  quint32 DurationMs = 0;  // known once the participant's next screen is found
  bool StartsChapter = false;
  // A small edit of the participant's screen before (BaseId): only the band that changed needs
  // reading, once that screen is read; the rest of its text stands where it stood.
  qint64 BaseId = 0;
  QRect Band;
  std::vector<std::unique_ptr<TScreenItem>> Items;
  std::vector<TComposeImage> Images;
};

namespace {

// Work that the user is not waiting for gives way to the window and to playback.
void LowerThisThreadsPriority() {
  setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
}

}  // namespace

TTextIndex::TTextIndex(TTextOptions AOptions) : FOptions(std::move(AOptions)) {
  if (FOptions.Jobs <= 0) FOptions.Jobs = int(std::max(1u, std::thread::hardware_concurrency()));
}

TTextIndex::~TTextIndex() { Stop(); }

void TTextIndex::PrepareProcess(char **AArgv) {
  const char *limit = std::getenv("OMP_THREAD_LIMIT");
  if (limit && *limit) return;
  setenv("OMP_THREAD_LIMIT", "1", 1);
  execv("/proc/self/exe", AArgv);
  // Could not re-run: go on with the setting for child processes at least.
}

QString TTextIndex::DefaultCacheDir() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/CorvellaPlayer/text");
}

QString TTextIndex::CacheFileOf(const QString &AIndexFile, const QString &ACacheDir) {
  qint64 size = 0, modified = 0;
  const QString path = QFileInfo(AIndexFile).absoluteFilePath();
  if (!IdentifyFile(path, size, modified)) return {};
  return (ACacheDir.isEmpty() ? DefaultCacheDir() : ACacheDir) + '/' +
         IdentityName(path, size, modified) + QStringLiteral(".sqlite");
}

bool TTextIndex::OpenLocal(const QString &AFileName, QString &AError) {
  Stop();
  FReader = std::make_unique<TCVReader>();
  if (!FReader->OpenLocal(AFileName)) {
    AError = FReader->OpenError().isEmpty() ? QStringLiteral("%1: not a readable recording").arg(AFileName)
                                            : FReader->OpenError();
    FReader.reset();
    return false;
  }
  FIsStream = false;
  FScreenFile = FReader->ScreenFile();
  FScreenVersion = FReader->ScreenVersion();
  FLengthMs = FReader->PlayLength();
  QString cache;
  if (FOptions.UseCache) {
    const QString dir = FOptions.CacheDir.isEmpty() ? DefaultCacheDir() : FOptions.CacheDir;
    if (!QDir().mkpath(dir)) {
      AError = QStringLiteral("cannot create the cache folder %1").arg(dir);
      return false;
    }
    cache = CacheFileOf(FReader->IndexFile(), dir);
  }
  if (!FStore.Open(cache, AError)) return false;
  FComplete = FStore.Fact("complete") == QLatin1String("1");
  const std::vector<TStoredScreen> known = FStore.Screens();
  FFound = int(known.size());
  FRead = int(std::count_if(known.begin(), known.end(), [](const TStoredScreen &s) { return s.Read; }));
  FScanDone = FComplete.load();
  FStore.SetFact("length", QString::number(FLengthMs.load()));
  return true;
}

bool TTextIndex::OpenStream(QString &AError) {
  Stop();
  FIsStream = true;
  FReader.reset();
  FFedCount = 0;
  {
    std::lock_guard lock(FListLock);
    FList.clear();
    FStreamEnded = false;
  }
  return FStore.Open(QString(), AError);
}

void TTextIndex::Start() {
  if (FScanner.joinable() || FComplete) return;
  {
    std::lock_guard lock(FJobLock);
    FStop = false;
  }
  FScanDone = false;
  FFinder = std::make_unique<TScreenFinder>();
  FLastIdOfNick.clear();
  FFinder->SetOnScreen([this](const TDistinctScreen &AScreen) { QueueScreen(AScreen); });
  FScanner = std::thread([this] {
    LowerThisThreadsPriority();
    if (FIsStream)
      ScanStream();
    else
      ScanLocal();
  });
  for (int i = 0; i < FOptions.Jobs; ++i) FWorkers.emplace_back([this, i] { Work(i); });
}

void TTextIndex::Stop() {
  {
    std::lock_guard lock(FJobLock);
    FStop = true;
  }
  {
    std::lock_guard lock(FListLock);
    FStreamEnded = true;
  }
  FJobWake.notify_all();
  FListWake.notify_all();
  if (FScanner.joinable()) FScanner.join();
  for (std::thread &t : FWorkers) t.join();
  FWorkers.clear();
  std::lock_guard lock(FJobLock);
  FJobs.clear();
  FBusy = 0;
}

void TTextIndex::SetError(const QString &AError) {
  std::lock_guard lock(FJobLock);
  if (FError.isEmpty()) FError = AError;
  FStop = true;
  FJobWake.notify_all();
  FDoneWake.notify_all();
}

QString TTextIndex::Error() const {
  std::lock_guard lock(FJobLock);
  return FError;
}

bool TTextIndex::ReadBlock(const TScreenItem &AItem, QByteArray &AData) {
  if (!FFile) FFile = std::make_unique<TCVFileStream>(FScreenFile, fmOpenRead | fmShareDenyNone);
  if (FIsStream) FFile->DiscardBuffer();
  FFile->SetPosition(AItem.Position() - FHeldStart.load());
  if (FScreenVersion >= 3) FFile->ReadUInt();
  FFile->ReadBinary(AData);
  return !AData.isEmpty();
}

void TTextIndex::ScanLocal() {
  // The recording's screen records, copied once: the scan and the jobs refer to the copies.
  {
    std::lock_guard lock(FListLock);
    FList.clear();
    for (const auto &item : FReader->FrameList()) {
      const auto *screen = dynamic_cast<const TScreenItem *>(item.get());
      if (!screen) continue;
      auto copy = std::make_unique<TScreenItem>();
      copy->Assign(*screen);
      FList.push_back(std::move(copy));
    }
    FStreamEnded = true;
  }
  ScanItems(0);
}

void TTextIndex::ScanStream() {
  size_t next = 0;
  for (;;) {
    bool ended = false;
    size_t count = 0;
    {
      std::unique_lock lock(FListLock);
      FListWake.wait(lock, [&] { return FStreamEnded || FList.size() > next; });
      ended = FStreamEnded;
      count = FList.size();
    }
    if (count > next) {
      ScanItems(next);
      next = count;
    }
    if (ended) break;
  }
}

void TTextIndex::ScanItems(size_t AFrom) {
  size_t count = 0;
  {
    std::lock_guard lock(FListLock);
    count = FList.size();
  }
  for (size_t i = AFrom; i < count; ++i) {
    {
      std::lock_guard lock(FJobLock);
      if (FStop) return;
    }
    const TScreenItem *item = nullptr;
    {
      std::lock_guard lock(FListLock);
      item = static_cast<const TScreenItem *>(FList[i].get());
    }
    QByteArray bytes;
    try {
      if (!ReadBlock(*item, bytes)) continue;
    } catch (const std::exception &) {
      // An image that cannot be read (a damaged or unfinished screen file) is passed over.
      continue;
    }
    const std::unique_ptr<QImage> small = DecodeJpegGreyScaled(bytes.constData(), int32_t(bytes.size()), TSmallScreen::kDenom);
    if (!small) continue;
    QRect place = item->FrameRect();
    QSize screen(item->ScreenWidth(), item->ScreenHeight());
    if (item->IsMobile() || screen.isEmpty()) {
      screen = small->size() * TSmallScreen::kDenom;
      place = QRect(QPoint(0, 0), screen);
    }
    FFinder->AddImage(item->NickName(), item->Tick(), *small, place, screen, int(i));
  }
  bool ended = false;
  {
    std::lock_guard lock(FListLock);
    ended = FStreamEnded && FList.size() == count;
  }
  if (!ended) return;
  FFinder->Finish();
  {
    std::lock_guard lock(FJobLock);
    FScanDone = true;
  }
  FJobWake.notify_all();
  MarkComplete();
}

void TTextIndex::QueueScreen(const TDistinctScreen &AScreen) {
  TStoredScreen stored;
  stored.Nick = AScreen.Nick;
  stored.FromMs = AScreen.FromMs;
  stored.Change = AScreen.Change;
  bool isNew = false;
  const qint64 id = FStore.AddScreen(stored, &isNew);
  if (id == 0) return;
  if (isNew) ++FFound;

  auto job = std::make_unique<TJob>();
  job->Id = id;
  job->Nick = AScreen.Nick;
  job->FromMs = AScreen.FromMs;
  job->StartsChapter = AScreen.PixelKind == ckNewSlide || AScreen.PixelKind == ckNewSharer;
  if (AScreen.PixelKind == ckEdit && FLastIdOfNick.contains(AScreen.Nick) &&
      AScreen.ChangedBand.height() * 3 < AScreen.ScreenSize.height()) {
    job->BaseId = FLastIdOfNick.value(AScreen.Nick);
    job->Band = AScreen.ChangedBand;
  }
  FLastIdOfNick[AScreen.Nick] = id;
  {
    std::lock_guard lock(FListLock);
    const TComposePlan plan = PlanFullScreen(FList, AScreen.Nick, AScreen.FrameIndex, 0, 0);
    try {
      for (const TScreenItem *item : plan.Visible) {
        auto copy = std::make_unique<TScreenItem>();
        copy->Assign(*item);
        TComposeImage image;
        image.Item = copy.get();
        ReadBlock(*item, image.Data);
        job->Items.push_back(std::move(copy));
        job->Images.push_back(std::move(image));
      }
    } catch (const std::exception &) {
      job->Images.clear();
    }
  }
  std::lock_guard lock(FJobLock);
  // The participant's screen before this one lasted until now.
  for (auto &waiting : FJobs)
    if (waiting->Nick == job->Nick && waiting->DurationMs == 0 && waiting->FromMs < job->FromMs)
      waiting->DurationMs = job->FromMs - waiting->FromMs;
  // Read before (a cache of an interrupted run): nothing to do.
  const bool read = !isNew && FStore.IsRead(id);
  if (read || job->Images.empty()) {
    if (read) return;
    FStore.SetText(id, {});
    ++FRead;
    return;
  }
  FJobs.push_back(std::move(job));
  FJobWake.notify_one();
}

std::unique_ptr<TTextIndex::TJob> TTextIndex::TakeJob() {
  // Under FJobLock. Chapter starts first, then what is near the play position, then the
  // screens shown longest.
  const quint32 hint = FHint.load(std::memory_order_relaxed);
  auto score = [&](const TJob &AJob) {
    const quint32 distance = AJob.FromMs > hint ? AJob.FromMs - hint : hint - AJob.FromMs;
    return (AJob.StartsChapter ? 4e12 : 0.0) + (distance < 60000 ? 2e12 : 0.0) +
           double(AJob.DurationMs) - double(AJob.FromMs) * 1e-3;
  };
  auto best = std::max_element(FJobs.begin(), FJobs.end(), [&](const auto &a, const auto &b) {
    return score(*a) < score(*b);
  });
  std::unique_ptr<TJob> job = std::move(*best);
  FJobs.erase(best);
  return job;
}

void TTextIndex::Work(int) {
  LowerThisThreadsPriority();
  TTextRecognizer recognizer;
  QString error;
  if (!recognizer.Init(error)) {
    SetError(error);
    return;
  }
  for (;;) {
    std::unique_ptr<TJob> job;
    {
      std::unique_lock lock(FJobLock);
      FJobWake.wait(lock, [&] { return FStop || !FJobs.empty() || FScanDone; });
      if (FStop) return;
      if (FJobs.empty()) {
        if (FScanDone) return;
        continue;
      }
      job = TakeJob();
      ++FBusy;
    }
    bool allDrawn = false;
    const std::unique_ptr<QImage> screen = DrawFullScreen(job->Images, allDrawn);
    TRecognisedText text;
    if (screen && !screen->isNull()) text = Read(recognizer, *job, *screen);
    FStore.SetText(job->Id, text);
    ++FRead;
    {
      std::lock_guard lock(FJobLock);
      --FBusy;
    }
    MarkComplete();
  }
}

TRecognisedText TTextIndex::Read(TTextRecognizer &ARecognizer, const TJob &AJob,
                                  const QImage &AScreen) {
  std::optional<TStoredScreen> base;
  if (AJob.BaseId != 0) base = FStore.Screen(AJob.BaseId);
  if (!base || !base->Read) return ARecognizer.Recognize(AScreen);
  // Lines cut by the band's edges are read whole: the band grows by a line's worth each way.
  const int margin = std::max(24, AScreen.height() / 24);
  const QRect band =
      AJob.Band.adjusted(0, -margin, 0, margin).intersected(AScreen.rect());
  const TRecognisedText strip = ARecognizer.Recognize(AScreen.copy(band));
  QList<TTextRecognizer::TWord> words;
  for (const TRecognisedWord &w : base->Text.Words)
    if (w.Box.bottom() < band.top() || w.Box.top() > band.bottom())
      words.append({base->Text.Text.mid(w.Start, w.Length), w.Box, 100});
  for (const TRecognisedWord &w : strip.Words)
    words.append({strip.Text.mid(w.Start, w.Length), w.Box.translated(0, band.top()), 100});
  return TTextRecognizer::Assemble(words, 1.0, AScreen.height());
}

void TTextIndex::MarkComplete() {
  {
    std::lock_guard lock(FJobLock);
    if (!FScanDone || !FJobs.empty() || FBusy > 0 || FStop || FComplete) return;
    FComplete = true;
  }
  if (!FIsStream) FStore.SetFact("complete", "1");
  FJobWake.notify_all();
  FDoneWake.notify_all();
}

double TTextIndex::Progress() const {
  if (FComplete) return 1.0;
  const int found = FFound.load(), read = FRead.load();
  // Until the scan is done more screens may come: never show it finished.
  const double share = found > 0 ? double(read) / found : 0.0;
  return FScanDone ? share : std::min(share, 0.95) * 0.95;
}

bool TTextIndex::WaitComplete(int ATimeoutMs) {
  std::unique_lock lock(FJobLock);
  auto done = [&] { return FComplete.load() || !FError.isEmpty(); };
  if (ATimeoutMs < 0)
    FDoneWake.wait(lock, done);
  else
    FDoneWake.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), done);
  return FComplete;
}

void TTextIndex::FeedStream(const TCVReader &AReader) {
  qint64 start = 0, end = 0;
  AReader.ScreenHeld(start, end);
  const TFrameList &list = AReader.FrameList();
  std::lock_guard lock(FListLock);
  if (FScreenFile.isEmpty()) {
    FScreenFile = AReader.ScreenFile();
    FScreenVersion = AReader.ScreenVersion();
  }
  FHeldStart = start;
  FLengthMs = AReader.PlayLength();
  // Only what has arrived in the screen copy: an image whose block lies beyond it waits for a
  // later call.
  for (; FFedCount < list.size(); ++FFedCount) {
    const auto *screen = dynamic_cast<const TScreenItem *>(list[FFedCount].get());
    if (!screen) continue;
    if (screen->Position() < start) continue;
    if (screen->Position() + screen->Size() > end && end > 0) break;
    auto copy = std::make_unique<TScreenItem>();
    copy->Assign(*screen);
    FList.push_back(std::move(copy));
  }
  FListWake.notify_all();
}

void TTextIndex::FinishStream(quint32 ALengthMs) {
  FLengthMs = ALengthMs;
  {
    std::lock_guard lock(FListLock);
    FStreamEnded = true;
  }
  FListWake.notify_all();
}

std::vector<TScreenText> TTextIndex::Screens() const { return ScreenTexts(FStore, FLengthMs); }
std::vector<TChapter> TTextIndex::Chapters() const { return StoredChapters(FStore, FLengthMs); }
std::vector<TTextHit> TTextIndex::Search(const QString &AQuery) const {
  return SearchStore(FStore, AQuery, FLengthMs);
}
