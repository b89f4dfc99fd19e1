#include "voice/wave_out_device.h"

#include <SDL.h>

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <limits>

Q_LOGGING_CATEGORY(lcWaveOut, "corvella.voice.waveout")

namespace {

unsigned BytesPerSample(unsigned ABits) { return (ABits + 7) / 8; }

unsigned ChunkBytesOf(unsigned ARate, unsigned ABits, unsigned AChannels) {
  const unsigned frames = (ARate + 49) / 50;
  return frames * AChannels * BytesPerSample(ABits);
}

template <typename T>
T ClampTo(int64_t AValue) {
  return T(
      std::clamp<int64_t>(AValue, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

TWaveOutDevice::TWaveOutDevice() {
  for (auto &g : FGain) g.store(100, std::memory_order_relaxed);
  sem_init(&FWake, 0, 0);
}

TWaveOutDevice::~TWaveOutDevice() {
  close(0);
  FQuit.store(true, std::memory_order_release);
  Wake();
  if (FCompletion.joinable()) FCompletion.join();
  sem_destroy(&FWake);
}

bool TWaveOutDevice::FormatUsable() const {
  return pcm_samplesPerSec >= 1 && pcm_samplesPerSec <= 768000 &&
         (pcm_bitsPerSample == 8 || pcm_bitsPerSample == 16 || pcm_bitsPerSample == 32) &&
         pcm_numChannels >= 1 && pcm_numChannels <= unsigned(kMaxChannels);
}

unsigned TWaveOutDevice::chunkSize() const {
  if (active()) return FChunkBytes;
  return FormatUsable() ? ChunkBytesOf(pcm_samplesPerSec, pcm_bitsPerSample, pcm_numChannels) : 0;
}

unsigned TWaveOutDevice::inProgress() const {
  // Tail first: the head can only grow meanwhile, so the difference never underflows.
  const uint64_t tail = FTail.load(std::memory_order_acquire);
  const uint64_t head = FHead.load(std::memory_order_acquire);
  return unsigned(head - tail);
}

void TWaveOutDevice::setVolume100(int APercent, int AChannel) {
  const int v = std::max(0, APercent);
  if (AChannel < 0) {
    for (auto &g : FGain) g.store(v, std::memory_order_relaxed);
  } else if (AChannel < kMaxChannels) {
    FGain[size_t(AChannel)].store(v, std::memory_order_relaxed);
  }
}

int TWaveOutDevice::volume100(int AChannel) const {
  if (AChannel < 0 || AChannel >= kMaxChannels) return 0;
  return FGain[size_t(AChannel)].load(std::memory_order_relaxed);
}

bool TWaveOutDevice::open() {
  if (active()) {
    if (FOpenRate == pcm_samplesPerSec && FOpenBits == pcm_bitsPerSample &&
        FOpenChannels == pcm_numChannels)
      return true;
    CloseDevice();
  }
  if (!FormatUsable())
    return Fail("unsupported PCM format " + std::to_string(pcm_samplesPerSec) + " Hz " +
                std::to_string(pcm_bitsPerSample) + " bit " + std::to_string(pcm_numChannels) +
                " channel(s)");
  if (!FSdlInit) {
    // SDL would otherwise take SIGINT and SIGTERM for itself (as quit events nobody reads
    // here), and the program could no longer be ended by them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail(std::string("no audio: ") + SDL_GetError());
    FSdlInit = true;
  }

  FOpenRate = pcm_samplesPerSec;
  FOpenBits = pcm_bitsPerSample;
  FOpenChannels = pcm_numChannels;
  FFrameBytes = FOpenChannels * BytesPerSample(FOpenBits);
  FChunkBytes = ChunkBytesOf(FOpenRate, FOpenBits, FOpenChannels);
  FRingSlots = FOverNum;
  {
    std::lock_guard<std::mutex> g(FWriteMutex);
    FSlots.assign(size_t(FRingSlots) * FChunkBytes, 0);
    FSlotLength.assign(FRingSlots, 0);
    FTail.store(FHead.load(std::memory_order_relaxed), std::memory_order_release);
    FTailOffset = 0;
    FCarryBytes = 0;
  }
  FPlayedBytes.store(0, std::memory_order_release);
  FWrittenBytes.store(0, std::memory_order_release);
  FDroppedBytes.store(0, std::memory_order_release);
  FUnderruns.store(0, std::memory_order_relaxed);
  // Before SDL's thread exists, so its first callback sees it.
  FLimiterGain = 1.0;
  FLimiterHold = 0;

  SDL_AudioSpec want{};
  want.freq = int(FOpenRate);
  want.format = FOpenBits == 8 ? AUDIO_U8 : FOpenBits == 16 ? AUDIO_S16LSB : AUDIO_S32LSB;
  want.channels = uint8_t(FOpenChannels);
  // One chunk per callback: the sound card pulls at the pace chunks are counted in.
  want.samples = uint16_t(std::min<unsigned>(FChunkBytes / FFrameBytes, 32768));
  want.callback = &TWaveOutDevice::AudioCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  const char *name = FDeviceId < 0 ? nullptr : SDL_GetAudioDeviceName(FDeviceId, 0);
  // No allowed changes: SDL converts to whatever the hardware wants behind the callback.
  FDevice = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (FDevice == 0) {
    const std::string error = std::string("cannot open the audio device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    FSdlInit = false;
    return Fail(error);
  }
  FLastError.clear();
  FSilence.store(have.silence, std::memory_order_release);
  FBytesPerSecond.store(FOpenRate * FFrameBytes, std::memory_order_release);
  // A sound card plays the buffer the callback filled after the one it is playing; SDL's file
  // and null drivers take a buffer at the moment it counts as played.
  const char *driver = SDL_GetCurrentAudioDriver();
  const bool immediate =
      driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
  FLatencyBytes.store(immediate ? 0u : unsigned(have.samples) * FFrameBytes,
                      std::memory_order_release);
  if (!FCompletion.joinable()) {
    // The count is taken here, not by the new thread: chunks may finish before it first runs.
    const uint32_t handled = FDone.load(std::memory_order_acquire);
    FCompletion = std::thread([this, handled] { CompletionLoop(handled); });
  }
  FActive.store(true, std::memory_order_release);
  SDL_PauseAudioDevice(FDevice, 0);
  return true;
}

bool TWaveOutDevice::Fail(const std::string &AError) {
  // Said once by whoever decides what a missing output means (the play clock logs it); a
  // caller that tries again now and then would otherwise repeat it every time.
  qCDebug(lcWaveOut) << AError.c_str();
  FLastError = AError;
  return false;
}

std::string TWaveOutDevice::lastError() const { return FLastError; }

bool TWaveOutDevice::lost() const {
  // SDL keeps a lost device's callback running on its own timer (the sound goes nowhere) and
  // reports it stopped.
  return active() && FDevice != 0 && SDL_GetAudioDeviceStatus(FDevice) == SDL_AUDIO_STOPPED;
}

void TWaveOutDevice::close(unsigned ATimeoutMs) {
  if (!active()) return;
  if (ATimeoutMs > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (inProgress() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  CloseDevice();
}

void TWaveOutDevice::CloseDevice() {
  FActive.store(false, std::memory_order_release);
  FLatencyBytes.store(0, std::memory_order_release);
  FBytesPerSecond.store(0, std::memory_order_release);
  if (FDevice != 0) {
    // Returns after SDL's audio thread has ended: no callback runs past this point.
    SDL_CloseAudioDevice(FDevice);
    FDevice = 0;
  }
  if (FSdlInit) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    FSdlInit = false;
  }
  {
    std::lock_guard<std::mutex> g(FWriteMutex);
    FTail.store(FHead.load(std::memory_order_relaxed), std::memory_order_release);
    FTailOffset = 0;
    FCarryBytes = 0;
  }
  FDoneFloor.store(FDone.load(std::memory_order_acquire), std::memory_order_release);
  FFeedRequest.store(false, std::memory_order_relaxed);
}

bool TWaveOutDevice::write(const void *AData, unsigned ALength) {
  if (ALength == 0) return true;
  std::lock_guard<std::mutex> g(FWriteMutex);
  if (!active()) return false;
  const auto *src = static_cast<const uint8_t *>(AData);
  const uint64_t total = uint64_t(FCarryBytes) + ALength;
  uint64_t aligned = total - total % FFrameBytes;
  const uint64_t pieces = (aligned + FChunkBytes - 1) / FChunkBytes;
  uint64_t head = FHead.load(std::memory_order_relaxed);
  const uint64_t used = head - FTail.load(std::memory_order_acquire);
  if (pieces > FRingSlots - used) return false;

  // The bytes to queue are the held-back carry followed by the new data.
  unsigned carryLeft = FCarryBytes;
  size_t srcUsed = 0;
  while (aligned > 0) {
    const unsigned n = unsigned(std::min<uint64_t>(aligned, FChunkBytes));
    const size_t slot = size_t(head % FRingSlots);
    uint8_t *dst = FSlots.data() + slot * FChunkBytes;
    const unsigned fromCarry = std::min(carryLeft, n);
    std::memcpy(dst, FCarry.data() + (FCarryBytes - carryLeft), fromCarry);
    std::memcpy(dst + fromCarry, src + srcUsed, n - fromCarry);
    carryLeft -= fromCarry;
    srcUsed += n - fromCarry;
    FSlotLength[slot] = n;
    FWrittenBytes.fetch_add(n, std::memory_order_relaxed);
    FHead.store(++head, std::memory_order_release);
    aligned -= n;
  }
  // What remains is less than one frame: keep it for the next write.
  uint8_t rest[sizeof(FCarry)];
  const unsigned restCarry = carryLeft;
  std::memcpy(rest, FCarry.data() + (FCarryBytes - carryLeft), restCarry);
  const size_t restSrc = ALength - srcUsed;
  std::memcpy(rest + restCarry, src + srcUsed, restSrc);
  FCarryBytes = unsigned(restCarry + restSrc);
  std::memcpy(FCarry.data(), rest, FCarryBytes);
  return true;
}

uint64_t TWaveOutDevice::flush() {
  std::lock_guard<std::mutex> g(FWriteMutex);
  if (!active()) return 0;
  uint64_t dropped = 0;
  // The device lock keeps the callback out while the queue is emptied from this side.
  SDL_LockAudioDevice(FDevice);
  const uint64_t head = FHead.load(std::memory_order_relaxed);
  for (uint64_t tail = FTail.load(std::memory_order_relaxed); tail != head; ++tail)
    dropped += FSlotLength[size_t(tail % FRingSlots)];
  dropped -= FTailOffset;
  FTailOffset = 0;
  FDroppedBytes.fetch_add(dropped, std::memory_order_release);
  FTail.store(head, std::memory_order_release);
  SDL_UnlockAudioDevice(FDevice);
  dropped += FCarryBytes;
  FCarryBytes = 0;
  return dropped;
}

uint64_t TWaveOutDevice::pendingBytes() const {
  if (!active()) return 0;
  // Taken and dropped are read first: written only grows meanwhile, so this never underflows.
  const uint64_t gone =
      FPlayedBytes.load(std::memory_order_acquire) + FDroppedBytes.load(std::memory_order_acquire);
  const uint64_t written = FWrittenBytes.load(std::memory_order_acquire);
  return written > gone ? written - gone : 0;
}

void TWaveOutDevice::requestFeed() {
  FFeedRequest.store(true, std::memory_order_release);
  Wake();
}

void TWaveOutDevice::Wake() { sem_post(&FWake); }

void TWaveOutDevice::AudioCallback(void *AUserData, uint8_t *AStream, int ALength) {
  static_cast<TWaveOutDevice *>(AUserData)->Fill(AStream, ALength);
}

void TWaveOutDevice::Fill(uint8_t *AStream, int ALength) {
  uint8_t *out = AStream;
  size_t left = size_t(std::max(ALength, 0));
  uint64_t tail = FTail.load(std::memory_order_relaxed);
  uint64_t head = FHead.load(std::memory_order_acquire);
  uint64_t played = 0;
  uint32_t finished = 0;
  while (left > 0 && tail != head) {
    const size_t slot = size_t(tail % FRingSlots);
    const uint32_t length = FSlotLength[slot];
    const size_t n = std::min<size_t>(length - FTailOffset, left);
    std::memcpy(out, FSlots.data() + slot * FChunkBytes + FTailOffset, n);
    out += n;
    left -= n;
    played += n;
    FTailOffset += uint32_t(n);
    if (FTailOffset == length) {
      FTailOffset = 0;
      FTail.store(++tail, std::memory_order_release);  // the slot is free again
      ++finished;
      if (tail == head) head = FHead.load(std::memory_order_acquire);
    }
  }
  ApplyGain(AStream, int(played));
  if (left > 0) {
    std::memset(out, FSilence.load(std::memory_order_acquire), left);
    FUnderruns.fetch_add(1, std::memory_order_relaxed);
  }
  if (played > 0) FPlayedBytes.fetch_add(played, std::memory_order_release);
  if (finished > 0) {
    FDone.fetch_add(finished, std::memory_order_release);
    Wake();
  }
}

void TWaveOutDevice::ApplyGain(uint8_t *AData, int ALength) {
  if (!calcVolume() || ALength <= 0) return;
  const unsigned channels = FOpenChannels;
  int gain[kMaxChannels];
  bool unity = true, boost = false;
  for (unsigned c = 0; c < channels; ++c) {
    gain[c] = FGain[c].load(std::memory_order_relaxed);
    unity = unity && gain[c] == 100;
    boost = boost || gain[c] > 100;
  }
  if (unity) return;
  const size_t bytes = BytesPerSample(FOpenBits);
  if (!boost) {
    // Nothing can exceed full scale: the samples are scaled down as they are.
    FLimiterGain = 1.0;
    FLimiterHold = 0;
    const size_t count = size_t(ALength) / bytes;
    for (size_t i = 0; i < count; ++i) {
      const int64_t g = gain[i % channels];
      uint8_t *p = AData + i * bytes;
      if (FOpenBits == 8) {
        *p = uint8_t((int64_t(*p) - 128) * g / 100 + 128);
      } else if (FOpenBits == 16) {
        int16_t s;
        std::memcpy(&s, p, 2);
        s = int16_t(int64_t(s) * g / 100);
        std::memcpy(p, &s, 2);
      } else {
        int32_t s;
        std::memcpy(&s, p, 4);
        s = int32_t(int64_t(s) * g / 100);
        std::memcpy(p, &s, 4);
      }
    }
    return;
  }
  const size_t frames = size_t(ALength) / bytes / channels;
  // Samples as signed values around 0, full scale at +-fullScale.
  const double fullScale = FOpenBits == 8 ? 128.0 : FOpenBits == 16 ? 32768.0 : 2147483648.0;
  const double ceiling = kLimitCeiling * fullScale;
  // The gain a boost may bring back per frame: ~100 ms from deep reduction to none.
  const double release = 1.0 - std::exp(-1.0 / (kLimitReleaseSeconds * double(FOpenRate)));
  const unsigned hold = unsigned(kLimitHoldSeconds * double(FOpenRate));
  double value[kMaxChannels];
  for (size_t f = 0; f < frames; ++f) {
    uint8_t *frame = AData + f * bytes * channels;
    double peak = 0;
    for (unsigned c = 0; c < channels; ++c) {
      const uint8_t *p = frame + c * bytes;
      double s;
      if (FOpenBits == 8) {
        s = double(int(*p) - 128);
      } else if (FOpenBits == 16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        s = v;
      } else {
        int32_t v;
        std::memcpy(&v, p, 4);
        s = v;
      }
      value[c] = s * gain[c] / 100.0;
      peak = std::max(peak, std::abs(value[c]));
    }
    // A peak above the ceiling is brought under it at once (no sample is ever cut off). The
    // reduction is held while the peaks keep needing about as much, so the gain does not swing
    // between the peaks of a tone (which would distort it), and lets go slowly once they are
    // lower; below the ceiling the boost is heard whole.
    const double wanted = peak > ceiling ? ceiling / peak : 1.0;
    if (wanted < FLimiterGain) {
      FLimiterGain = wanted;
      FLimiterHold = hold;
    } else if (wanted < FLimiterGain * kLimitHoldBand) {
      FLimiterHold = hold;
    } else if (FLimiterHold > 0) {
      --FLimiterHold;
    } else {
      FLimiterGain += (wanted - FLimiterGain) * release;
    }
    for (unsigned c = 0; c < channels; ++c) {
      const int64_t v = std::llround(value[c] * FLimiterGain);
      uint8_t *p = frame + c * bytes;
      if (FOpenBits == 8) {
        *p = uint8_t(std::clamp<int64_t>(v + 128, 0, 255));
      } else if (FOpenBits == 16) {
        const int16_t s = ClampTo<int16_t>(v);
        std::memcpy(p, &s, 2);
      } else {
        const int32_t s = ClampTo<int32_t>(v);
        std::memcpy(p, &s, 4);
      }
    }
  }
}

void TWaveOutDevice::CompletionLoop(uint32_t AHandled) {
  uint32_t handled = AHandled;
  for (;;) {
    while (sem_wait(&FWake) != 0 && errno == EINTR) {
    }
    if (FQuit.load(std::memory_order_acquire)) return;
    while (!FQuit.load(std::memory_order_acquire)) {
      // Re-read on every chunk: a close while we raise events drops the rest of them.
      const uint32_t floor = FDoneFloor.load(std::memory_order_acquire);
      if (int32_t(floor - handled) > 0) handled = floor;
      if (handled == FDone.load(std::memory_order_acquire)) break;
      ++handled;
      if (active() && onFeedDone) onFeedDone(this);
    }
    if (FFeedRequest.exchange(false, std::memory_order_acq_rel) && active() && onFeedDone)
      onFeedDone(this);
  }
}
