#pragma once
// PCM output to the sound card through SDL2 audio in callback mode.
//
// The producer (`write`) copies chunks into a fixed ring of `overNum` slots; SDL's audio thread
// drains the ring in its callback, applies the gain and plays silence when the ring runs dry.
// The callback only touches atomics and memory: it never blocks, allocates or does file I/O.
// Each time a chunk has been handed to the sound card in full, the callback bumps a counter and
// a completion thread owned by this object raises `onFeedDone`, so the client's refill (which
// reads files and takes locks) runs neither on SDL's thread nor on the caller's thread.
//
// Names follow the audio component this replaces (`overNum`, `chunkSize`, `inProgress`, ...).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <semaphore.h>
#include <thread>
#include <vector>

class TWaveOutDevice {
 public:
  using TFeedDoneEvent = std::function<void(TWaveOutDevice *ASender)>;
  static constexpr int kMaxChannels = 8;

  TWaveOutDevice();
  ~TWaveOutDevice();
  TWaveOutDevice(const TWaveOutDevice &) = delete;
  TWaveOutDevice &operator=(const TWaveOutDevice &) = delete;

  // Settings read by `open`; change them while the device is closed.
  unsigned overNum() const { return FOverNum; }
  void setOverNum(unsigned AValue) { FOverNum = AValue == 0 ? 1 : AValue; }
  // -1: the system's default output; otherwise an index into SDL's output device list.
  int deviceId() const { return FDeviceId; }
  void setDeviceId(int AValue) { FDeviceId = AValue; }
  bool calcVolume() const { return FCalcVolume.load(std::memory_order_relaxed); }
  void setCalcVolume(bool AValue) { FCalcVolume.store(AValue, std::memory_order_relaxed); }
  // PCM format of the chunks written. 8, 16 and 32 bits per sample, 1 to 8 channels.
  unsigned pcm_samplesPerSec = 8000;
  unsigned pcm_bitsPerSample = 16;
  unsigned pcm_numChannels = 1;

  // Raised on the completion thread once per chunk that finished playing (and once per
  // `requestFeed`). Assign before `open`.
  TFeedDoneEvent onFeedDone;

  // Opens the device and starts playing (silence until chunks arrive). On an open device with
  // the same format it does nothing and playback simply continues; a changed format reopens.
  // False (and `active` false) when the format is unusable or no device can be opened.
  bool open();
  // True from a successful `open` until `close`.
  bool active() const { return FActive.load(std::memory_order_acquire); }
  // True while open when the sound system has given the device up (a sound server that went
  // away): it takes no more sound, and only a new `open` can bring sound back.
  bool lost() const;
  // Why the last `open` failed; empty after one that succeeded.
  std::string lastError() const;
  // Waits up to ATimeoutMs for the queue to play out (0: no wait), then closes the device and
  // drops whatever is still queued.
  void close(unsigned ATimeoutMs = 0);

  // Bytes of one chunk: 1/50 s rounded up to whole sample frames. 0 while the format is unusable.
  unsigned chunkSize() const;
  // Chunks written and not yet played.
  unsigned inProgress() const;
  // Copies and queues ALength bytes (split into chunks of at most `chunkSize`). A trailing
  // partial sample frame is held back and completed by the next write, so the sound card never
  // sees misaligned samples. False when the device is not active or the queue has no room for
  // the whole write (nothing is queued then). A length of 0 does nothing.
  bool write(const void *AData, unsigned ALength);
  // Gain in percent (100 = unity) of one channel, or of every channel when AChannel is -1.
  // A gain above 100 goes through a limiter rather than clipping: peaks that the gain would lift
  // beyond kLimitCeiling of full scale are brought under it at once, and the reduction is held
  // while the peaks need it and then wears off over about kLimitReleaseSeconds. Sound the gain leaves under the ceiling keeps it exactly.
  void setVolume100(int APercent, int AChannel = -1);
  // -3 dB of full scale: a sound server that resamples (8 kHz to 48 kHz) brings out the peaks
  // between samples, up to 1.2 times the samples' own for the highest beeps and voices; held
  // closer to full scale, those would be clipped there.
  static constexpr double kLimitCeiling = 0.708;
  static constexpr double kLimitReleaseSeconds = 0.1;
  // The reduction is held for this long after the last peak that needed it (within
  // kLimitHoldBand of it): longer than a period of the lowest voice.
  static constexpr double kLimitHoldSeconds = 0.02;
  static constexpr double kLimitHoldBand = 1.1;
  int volume100(int AChannel = 0) const;

  // Raises `onFeedDone` once more on the completion thread although no chunk finished; the
  // client uses it to hand a refill over to that thread. Requests that are still pending
  // coalesce into one.
  void requestFeed();

  // Drops every chunk still queued (and a held-back partial frame) at once, so the next bytes
  // written are the next ones heard. Returns the number of bytes dropped.
  uint64_t flush();
  // Bytes written and not yet taken by the sound card: what the queue still holds.
  uint64_t pendingBytes() const;
  // Bytes the sound card has taken but not yet made audible: one buffer of the device for a
  // real sound card, none for SDL's file and null drivers, which play a buffer the moment they
  // take it. 0 while not active.
  unsigned latencyBytes() const { return FLatencyBytes.load(std::memory_order_acquire); }
  // Bytes of one second of the open format (0 while not active).
  unsigned bytesPerSecond() const { return FBytesPerSecond.load(std::memory_order_acquire); }

  // Bytes the sound card has taken from the queue since `open` (silence not counted).
  uint64_t playedBytes() const { return FPlayedBytes.load(std::memory_order_acquire); }
  // Callbacks that found the queue empty and padded with silence since `open`.
  uint64_t underruns() const { return FUnderruns.load(std::memory_order_relaxed); }

 private:
  static void AudioCallback(void *AUserData, uint8_t *AStream, int ALength);
  void Fill(uint8_t *AStream, int ALength);
  void ApplyGain(uint8_t *AData, int ALength);
  void CompletionLoop(uint32_t AHandled);
  void Wake();
  void CloseDevice();
  bool FormatUsable() const;
  bool Fail(const std::string &AError);

  unsigned FOverNum = 32;
  int FDeviceId = -1;
  std::atomic<bool> FCalcVolume{true};
  std::array<std::atomic<int>, kMaxChannels> FGain;

  // Device state, changed only by open/close (the caller's thread).
  uint32_t FDevice = 0;
  bool FSdlInit = false;
  std::atomic<bool> FActive{false};
  unsigned FOpenRate = 0, FOpenBits = 0, FOpenChannels = 0;
  unsigned FRingSlots = 0;   // overNum at open
  unsigned FChunkBytes = 0;  // chunk size of the open format
  unsigned FFrameBytes = 0;  // bytes of one sample frame of the open format
  // The byte of silence of the open device's format. Known only once the device is open, that
  // is after SDL's thread that calls Fill exists: atomic, so Fill never depends on SDL's own
  // locking to see it.
  std::atomic<uint8_t> FSilence{0};
  std::string FLastError;  // caller's thread only

  // The ring. Slot contents and lengths are written by the producer before it publishes
  // FHead (release) and read by the callback after it loads FHead (acquire); the callback
  // frees a slot by publishing FTail.
  std::vector<uint8_t> FSlots;
  std::vector<uint32_t> FSlotLength;
  std::atomic<uint64_t> FHead{0};  // chunks written
  std::atomic<uint64_t> FTail{0};  // chunks played
  uint32_t FTailOffset = 0;        // callback only: bytes of the tail slot already played
  double FLimiterGain = 1.0;       // callback only (reset by open before the callback runs)
  unsigned FLimiterHold = 0;       // callback only: frames the reduction is still held
  std::mutex FWriteMutex;          // serialises producers against each other and close()
  std::array<uint8_t, 4 * kMaxChannels> FCarry{};  // partial frame held back by write()
  unsigned FCarryBytes = 0;

  std::atomic<uint64_t> FPlayedBytes{0};
  std::atomic<uint64_t> FWrittenBytes{0};  // queued by write (whole frames only)
  std::atomic<uint64_t> FDroppedBytes{0};  // dropped from the queue by flush
  std::atomic<unsigned> FLatencyBytes{0};
  std::atomic<unsigned> FBytesPerSecond{0};
  std::atomic<uint64_t> FUnderruns{0};

  // Completion thread. FDone counts chunks finished by the callback; the thread raises
  // onFeedDone until it has caught up. close() lifts FDoneFloor so chunks dropped or finished
  // before the close are not reported after it.
  std::thread FCompletion;
  std::atomic<uint32_t> FDone{0};
  std::atomic<uint32_t> FDoneFloor{0};
  // Posted on every event for the thread. A POSIX semaphore because posting never blocks and
  // is safe from SDL's audio thread.
  sem_t FWake;
  std::atomic<bool> FFeedRequest{false};
  std::atomic<bool> FQuit{false};
};
