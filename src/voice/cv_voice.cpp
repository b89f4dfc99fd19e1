#include "voice/cv_voice.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>

Q_LOGGING_CATEGORY(lcVoice, "corvella.voice")

namespace {

// How long a pass on the output's thread sleeps before it looks for downloaded data again.
constexpr std::chrono::milliseconds kDataPoll(10);

}  // namespace

TCVVoice::TCVVoice()
    : FVoiceOut(std::make_unique<TWaveOutDevice>()),
      FFile(std::make_unique<TStreamFiles>()),
      FBuffer(std::make_unique<uint8_t[]>(kBufferSize)) {
  FVoiceOut->setOverNum(32);
  FVoiceOut->setDeviceId(-1);
  FVoiceOut->setCalcVolume(true);
  FVoiceOut->onFeedDone = [this](TWaveOutDevice *ASender) { DoFeedDone(ASender); };
  FVolume = 0;
  FState.store(psClose, std::memory_order_release);
  DefaultFormat();
}

TCVVoice::~TCVVoice() {
  Close();
  // The output goes first: its completion thread may still be finishing a pass that reads
  // FFile, and destroying the output joins that thread.
  FVoiceOut.reset();
  FFile.reset();
}

void TCVVoice::DefaultFormat() { FVoiceFormat = TPcmFormat{8000, 16, 1}; }

bool TCVVoice::Open(const QString &AFileName, bool AIsStream) {
  Close();
  FIsStream = AIsStream;
  FVoiceFile = AFileName;
  const TStreamFileType mode =
      AIsStream ? TStreamFileType(sftCreate | sftRead | sftWrite | sftWave | sftHidden)
                : TStreamFileType(sftRead | sftWave);
  bool result;
  unsigned rate, bits, channels;
  {
    std::lock_guard<std::mutex> f(FFileLock);
    result = FFile->Open(AFileName, mode);
    FFile->SetOnMoveWavePlayTime([this](TCVWaveFile *ASender) { DoMovePlayTime(ASender); });
    if (AIsStream && FFile->ReadSize() < TCVWaveFile::kDataOffset) {
      FFile->DefaultSampling(FVoiceFormat.SamplesPerSec, FVoiceFormat.BitsPerSample,
                             FVoiceFormat.Channels);
      // The download delivers the server's 44 header bytes first; start reading after them,
      // as for a local file, so they are never played as sound.
      FFile->SetWavePlayTime(0);
      rate = unsigned(FVoiceFormat.SamplesPerSec);
      bits = unsigned(FVoiceFormat.BitsPerSample);
      channels = unsigned(FVoiceFormat.Channels);
    } else if (FFile->WaveFormatInfo().isEmpty()) {
      // No format: the header failed its checks or the file is shorter than a header. The
      // fields read before the checks may look plausible; playing them would turn the file's
      // bytes into noise, so the output gets no usable format and never opens.
      rate = bits = channels = 0;
    } else {
      rate = FFile->SamplePerSec();
      bits = FFile->BitPerSample();
      channels = FFile->Channels();
    }
    std::lock_guard<std::mutex> c(FClockLock);
    PublishFile();
  }
  SetOutputFormat(rate, bits, channels);
  return result;
}

void TCVVoice::SetOutputFormat(unsigned ARate, unsigned ABits, unsigned AChannels) {
  // Under FLock: a pass that is just ending may still ask the output for its chunk size.
  std::lock_guard<std::mutex> g(FLock);
  FVoiceOut->pcm_samplesPerSec = ARate;
  FVoiceOut->pcm_bitsPerSample = ABits;
  FVoiceOut->pcm_numChannels = AChannels;
  // The stretcher works in the output's format; an unusable one passes nothing, as the output
  // would not open with it either.
  FStretcher.SetFormat(ARate, ABits, AChannels);
  std::lock_guard<std::mutex> f(FFileLock);
  SyncStretcher();
  std::lock_guard<std::mutex> c(FClockLock);
  PublishFile();
  PublishOutput();
}

void TCVVoice::SyncStretcher() {
  FDrained = false;
  const unsigned frameBytes = FStretcher.FrameBytes();
  const qint64 pos = FFile->ReadPos();
  if (frameBytes == 0 || pos < 0) {
    FStretcher.Flush(0);
    return;
  }
  // Rounded up, not down: a streamed copy that starts at this position holds nothing before it.
  const qint64 data = std::max<qint64>(0, pos - TCVWaveFile::kDataOffset);
  const int64_t frame = (data + frameBytes - 1) / frameBytes;
  const qint64 aligned = TCVWaveFile::kDataOffset + frame * frameBytes;
  if (aligned != pos) FFile->SetReadPos(aligned);
  FStretcher.Flush(frame);
}

int TCVVoice::SourceTime(int64_t ASourceFrame, unsigned ARate) {
  if (ARate == 0) return 0;
  return int(std::clamp<int64_t>(ASourceFrame * 1000 / ARate, 0, INT32_MAX));
}

void TCVVoice::PublishFile() {
  FClock.Open = FFile->IsReadOpen();
  FClock.FileTime = FFile->WavePlayTime();
  FClock.Length = FClock.Open ? FFile->WavePlayLenth() : 0;
}

void TCVVoice::PublishOutput() {
  const bool usable = FStretcher.FormatUsable();
  FClock.Rate = usable ? FStretcher.Rate() : 0;
  FClock.FrameBytes = usable ? FStretcher.FrameBytes() : 0;
  FClock.OutputPos = FStretcher.OutputPos();
  // Back to the oldest sound the output can still hold: its queue (32 chunks of 20 ms) and a
  // sound server's buffer, with room to spare; anything older is extrapolated.
  constexpr int64_t kHeldSeconds = 4;
  FStretcher.CopyMap(FClock.OutputPos - kHeldSeconds * int64_t(FClock.Rate), FClock.Map);
}

int TCVVoice::FeedStretcher(int AChunk) {
  const unsigned frameBytes = FStretcher.FrameBytes();
  // The read position moved behind the stretcher's back (a streamed download restarted
  // elsewhere): what it holds belongs to the old place.
  if (FFile->ReadPos() !=
      TCVWaveFile::kDataOffset + FStretcher.SourceWritePos() * qint64(frameBytes))
    SyncStretcher();
  int n = 0;
  try {
    n = FFile->ReadWave(FBuffer.get(), AChunk);
  } catch (const std::exception &e) {
    // A read position the local copy does not hold (before a restarted download's start)
    // or a failing file: nothing to play until the position moves or data arrives.
    qCDebug(lcVoice) << "voice read failed:" << e.what();
    n = 0;
  }
  // A download may have delivered part of a frame: it is read again once the rest is there, so
  // the read position always stands at a whole frame the stretcher can be told about.
  const int partial = n > 0 ? n % int(frameBytes) : 0;
  if (partial > 0) {
    FFile->SetReadPos(FFile->ReadPos() - partial);
    n -= partial;
  }
  if (n > 0) {
    FStretcher.Write(FBuffer.get(), size_t(n));
    FDrained = false;
  }
  return n;
}

void TCVVoice::Close() {
  FVoiceFile.clear();
  FState.store(psClose, std::memory_order_release);
  WakeFeeding();
  // Nothing is left to feed the output from; it would only hold the sound card open.
  FVoiceOut->close(0);
  std::lock_guard<std::mutex> f(FFileLock);
  FFile->Close();
  std::lock_guard<std::mutex> c(FClockLock);
  PublishFile();
}

bool TCVVoice::IsOpen() const {
  std::lock_guard<std::mutex> c(FClockLock);
  return FClock.Open;
}

void TCVVoice::Play() {
  if (IsOpen()) StartOutput();
}

void TCVVoice::StartOutput() {
  if (!FVoiceOut->open() || !FVoiceOut->active()) return;
  FState.store(psPlay, std::memory_order_release);
  FeedVoice(false);
}

void TCVVoice::Pause() {
  if (!IsOpen()) return;
  {
    // Under FLock no pass is between reading a chunk and queueing it, so the frames dropped are
    // exactly those after the last one the card took; play resumes at the file frame that one
    // was made from.
    std::lock_guard<std::mutex> g(FLock);
    std::lock_guard<std::mutex> f(FFileLock);
    std::lock_guard<std::mutex> c(FClockLock);
    FState.store(psPause, std::memory_order_release);
    const uint64_t dropped = FVoiceOut->flush();
    const unsigned frameBytes = FStretcher.FrameBytes();
    if (frameBytes > 0) {
      const int64_t taken = FStretcher.OutputPos() - int64_t(dropped / frameBytes);
      const int64_t source = FStretcher.SourcePosAt(taken);
      FFile->SetReadPos(TCVWaveFile::kDataOffset + source * qint64(frameBytes));
      SyncStretcher();
    }
    PublishFile();
    PublishOutput();
  }
  WakeFeeding();
}

void TCVVoice::Stop() {
  if (!IsOpen()) return;
  FVoiceOut->close(0);
  {
    // A pass that passed its last check before the close may still be reading a chunk; let it
    // finish, or it would move the read position after the rewind below.
    std::lock_guard<std::mutex> g(FLock);
  }
  SetPlayTime(0);
  FState.store(psStop, std::memory_order_release);
  WakeFeeding();
}

bool TCVVoice::CanFeed() const {
  if (FState.load(std::memory_order_acquire) != psPlay) return false;
  {
    std::lock_guard<std::mutex> f(FFileLock);
    if (!FFile->IsReadOpen() || FFile->IsWaveLock()) return false;
  }
  return FVoiceOut->active() && FVoiceOut->inProgress() < FVoiceOut->overNum();
}

void TCVVoice::FeedVoice(bool AMayWait) {
  std::unique_lock<std::mutex> l(FLock);
  while (CanFeed()) {
    const int chunk = int(std::min<unsigned>(FVoiceOut->chunkSize(), kBufferSize));
    int n = 0;
    {
      std::lock_guard<std::mutex> f(FFileLock);
      // Slower than 1x a file chunk makes more than an output chunk, faster it takes several.
      while (FStretcher.Available() < size_t(chunk) && FeedStretcher(chunk) > 0) {
      }
      // The file has nothing more for now: the last sound the stretcher holds back (waiting for
      // what follows) is handed out, so the end of a word is heard.
      if (FStretcher.Available() == 0 && !FDrained) {
        FStretcher.Drain();
        FDrained = true;
      }
      n = int(FStretcher.Read(FBuffer.get(), size_t(chunk)));
    }
    {
      // The queue and the count of frames handed out change together for the clock.
      std::lock_guard<std::mutex> c(FClockLock);
      if (n > 0) FVoiceOut->write(FBuffer.get(), unsigned(n));
      PublishOutput();
    }
    if (n > 0) continue;
    if (!AMayWait) {
      FVoiceOut->requestFeed();
      break;
    }
    FDataWait.wait_for(l, kDataPoll);
  }
}

void TCVVoice::WakeFeeding() {
  // Taking FLock orders the wake after the sleeper's check, so it cannot be missed.
  { std::lock_guard<std::mutex> g(FLock); }
  FDataWait.notify_all();
}

void TCVVoice::DoFeedDone(TWaveOutDevice *) {
  try {
    FeedVoice(true);
  } catch (const std::exception &e) {
    qCWarning(lcVoice) << "feeding the voice failed:" << e.what();
  }
}

void TCVVoice::DoMovePlayTime(TCVWaveFile *) {
  // Raised from inside an operation on FFile, i.e. under FFileLock, where a pass (which takes
  // FLock first) must not start: the pass is handed to the output's thread. psPlay implies an
  // open file, since Close leaves psPlay before it closes the file.
  if (FState.load(std::memory_order_acquire) == psPlay) FVoiceOut->requestFeed();
}

int TCVVoice::PlayTime() const {
  std::lock_guard<std::mutex> c(FClockLock);
  if (!FClock.Open || FClock.Rate == 0) return FClock.FileTime;
  return SourceTime(FClock.Map.SourcePosAt(FClock.OutputPos), FClock.Rate);
}

void TCVVoice::SetPlayTime(int APlayTime) {
  {
    // Under FLock no pass is between reading a chunk at the old position and queueing it.
    std::lock_guard<std::mutex> g(FLock);
    std::lock_guard<std::mutex> f(FFileLock);
    std::lock_guard<std::mutex> c(FClockLock);
    FVoiceOut->flush();
    FFile->SetWavePlayTime(APlayTime);
    SyncStretcher();
    PublishFile();
    PublishOutput();
  }
  // The emptied queue raises no more completions: the refill is asked for.
  if (FState.load(std::memory_order_acquire) == psPlay) FVoiceOut->requestFeed();
}

int TCVVoice::AudibleTime() const {
  // Under FClockLock the count of frames handed out and the queue are in step: every change of
  // either is made under it too.
  std::lock_guard<std::mutex> c(FClockLock);
  if (!FClock.Open || FClock.Rate == 0) return FClock.FileTime;
  // The frames the output holds were made at whatever speed was set then: the frame being
  // heard is counted in output frames and mapped back to the file frame it came from.
  const uint64_t held = FVoiceOut->pendingBytes() + FVoiceOut->latencyBytes();
  const int64_t heard =
      std::max<int64_t>(0, FClock.OutputPos - int64_t(held / FClock.FrameBytes));
  return SourceTime(FClock.Map.SourcePosAt(heard), FClock.Rate);
}

double TCVVoice::Speed() const {
  std::lock_guard<std::mutex> g(FLock);
  return FStretcher.Speed();
}

void TCVVoice::SetSpeed(double ASpeed) {
  bool refill = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    std::lock_guard<std::mutex> f(FFileLock);
    std::lock_guard<std::mutex> c(FClockLock);
    const double before = FStretcher.Speed();
    FStretcher.SetSpeed(ASpeed);
    if (FStretcher.Speed() == before) return;
    // Playing, the queue (up to 640 ms at the old speed) would delay the change: it is dropped,
    // and the stretcher makes the sound again from the first frame dropped, continuing what the
    // card already took without a gap.
    if (FState.load(std::memory_order_acquire) == psPlay && FVoiceOut->active() &&
        FStretcher.FormatUsable()) {
      const uint64_t dropped = FVoiceOut->flush();
      const unsigned frameBytes = FStretcher.FrameBytes();
      const int64_t source =
          FStretcher.Rewind(FStretcher.OutputPos() - int64_t(dropped / frameBytes));
      FFile->SetReadPos(TCVWaveFile::kDataOffset + source * qint64(frameBytes));
      FDrained = false;
      refill = true;
    }
    PublishFile();
    PublishOutput();
  }
  // Refilled here rather than on the output's thread, so the card does not run dry meanwhile.
  if (refill) FeedVoice(false);
}

int TCVVoice::PlayLength() const {
  std::lock_guard<std::mutex> c(FClockLock);
  return FClock.Length;
}

int TCVVoice::WriteLength() const {
  std::lock_guard<std::mutex> f(FFileLock);
  return FIsStream && FFile->IsReadOpen() ? FFile->WaveWriteLength() : 0;
}

qint64 TCVVoice::GetPlayPos(quint32 APlayTime) const {
  std::lock_guard<std::mutex> f(FFileLock);
  return FFile->GetPlayPos(APlayTime);
}

qint64 TCVVoice::Size() const {
  std::lock_guard<std::mutex> f(FFileLock);
  return FFile->IsReadOpen() ? FFile->ReadSize() : 0;
}

QString TCVVoice::FormatInfo() const {
  std::lock_guard<std::mutex> f(FFileLock);
  return FFile->WaveFormatInfo();
}

void TCVVoice::SetVolume(int AVolume) {
  FVolume = AVolume;
  FVoiceOut->setVolume100(AVolume * 10, -1);
}

void TCVVoice::SetMute(bool AMute) { FVoiceOut->setVolume100(AMute ? 0 : FVolume * 10, -1); }

void TCVVoice::WriteEx(qint64 APos, const void *AData, int ASize) {
  std::lock_guard<std::mutex> f(FFileLock);
  FFile->WriteEx(APos, AData, ASize);
  std::lock_guard<std::mutex> c(FClockLock);
  PublishFile();
}

void TCVVoice::WriteClear(qint64 AStartPos) {
  std::lock_guard<std::mutex> f(FFileLock);
  FFile->WriteClear(AStartPos);
  std::lock_guard<std::mutex> c(FClockLock);
  PublishFile();
}

qint64 TCVVoice::WriteStartPos() const {
  std::lock_guard<std::mutex> f(FFileLock);
  return FFile->WriteStartPos();
}

qint64 TCVVoice::WriteSize() const {
  std::lock_guard<std::mutex> f(FFileLock);
  return FFile->WriteSize();
}

bool TCVVoice::WriteStart() const {
  std::lock_guard<std::mutex> f(FFileLock);
  return FFile->WriteStart();
}
