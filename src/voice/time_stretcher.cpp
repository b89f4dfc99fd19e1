#include "voice/time_stretcher.h"

#include <sonic.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Sonic works on 16-bit samples. 8-bit PCM is unsigned around 128; 32-bit keeps its top half.
int16_t LoadSample16(const uint8_t *AData, unsigned ABits) {
  switch (ABits) {
    case 8:
      return int16_t((int(AData[0]) - 128) * 256);
    case 16:
      return int16_t(uint16_t(AData[0] | (AData[1] << 8)));
    default:
      return int16_t(uint16_t(AData[2] | (AData[3] << 8)));
  }
}

void StoreSample16(int16_t AValue, uint8_t *AData, unsigned ABits) {
  switch (ABits) {
    case 8:
      AData[0] = uint8_t((AValue >> 8) + 128);
      break;
    case 16:
      AData[0] = uint8_t(uint16_t(AValue));
      AData[1] = uint8_t(uint16_t(AValue) >> 8);
      break;
    default:
      AData[0] = 0;
      AData[1] = 0;
      AData[2] = uint8_t(uint16_t(AValue));
      AData[3] = uint8_t(uint16_t(AValue) >> 8);
      break;
  }
}

// How far the speed given to Sonic may be pushed to keep the chosen speed, and the lag (in
// seconds of source) at which the push is full.
constexpr double kSpeedTrim = 0.03;
constexpr double kTrimLagSeconds = 0.02;
// Output read long ago whose mapping is still kept, in seconds.
constexpr int kAnchorSeconds = 20;

}  // namespace

TTimeStretcher::TTimeStretcher() = default;

TTimeStretcher::~TTimeStretcher() {
  if (FSonic) sonicDestroyStream(FSonic);
}

bool TTimeStretcher::SetFormat(unsigned ARate, unsigned ABits, unsigned AChannels) {
  const bool usable = ARate > 0 && (ABits == 8 || ABits == 16 || ABits == 32) && AChannels >= 1 &&
                      AChannels <= kMaxChannels;
  FRate = usable ? ARate : 0;
  FBits = usable ? ABits : 0;
  FChannels = usable ? AChannels : 0;
  FFrameBytes = usable ? ABits / 8 * AChannels : 0;
  FCarryBytes = 0;
  FSourceNext = 0;
  FOutHead = FOutTail = 0;
  FRead = FProduced = 0;
  FAnchors.clear();
  FAnchorFirst = 0;
  FHistoryFrames = usable ? std::max<int64_t>(1, llround(FRate * kHistoryMs / 1000.0)) : 0;
  FHistory.assign(size_t(FHistoryFrames) * FFrameBytes, 0);
  FSonicOut.assign(4096 * size_t(std::max(1u, FChannels)), 0);
  ResetSonic();
  if (!usable) return false;
  AddAnchor(0, 0, Stretching() ? FSpeed : 1.0, true, !Stretching());
  return true;
}

void TTimeStretcher::ResetSonic() {
  if (FSonic) sonicDestroyStream(FSonic);
  FSonic = nullptr;
  FSonicBase = FSourceNext;
  FSonicIn = 0;
  FSonicHold = 0;
  FSonicHoldKnown = false;
  FSegmentFresh = true;
  if (!CanStretch()) return;
  FSonic = sonicCreateStream(int(FRate), int(FChannels));
  FSonicSpeed = float(FSpeed);
  if (FSonic) sonicSetSpeed(FSonic, FSonicSpeed);
}

void TTimeStretcher::SetSpeed(double ASpeed) {
  const double speed = std::isnan(ASpeed) ? 1.0 : std::clamp(ASpeed, kMinSpeed, kMaxSpeed);
  if (speed == FSpeed) return;
  const bool was = Stretching();
  FSpeed = speed;
  const bool now = Stretching();
  if (!FSonic) return;
  if (was) {
    // Whatever Sonic holds was written under the old speed; at 1x it must come out as it is
    // before the bypass continues after it.
    if (!now) DrainSonic();
  } else if (now) {
    FSonicBase = FSourceNext;
    FSonicIn = 0;
    AddAnchor(FProduced, double(FSourceNext), FSpeed, false, false);
  }
  FSegmentFresh = true;
  FSonicSpeed = float(FSpeed);
  sonicSetSpeed(FSonic, FSonicSpeed);
}

void TTimeStretcher::Write(const void *AData, size_t ABytes) {
  if (!FormatUsable() || ABytes == 0) return;
  auto *p = static_cast<const uint8_t *>(AData);
  if (FCarryBytes > 0) {
    const size_t n = std::min<size_t>(FFrameBytes - FCarryBytes, ABytes);
    std::memcpy(FCarry.data() + FCarryBytes, p, n);
    FCarryBytes += unsigned(n);
    p += n;
    ABytes -= n;
    if (FCarryBytes < FFrameBytes) return;
    FCarryBytes = 0;
    WriteFrames(FCarry.data(), 1);
  }
  const size_t frames = ABytes / FFrameBytes;
  WriteFrames(p, frames);
  const size_t rest = ABytes - frames * FFrameBytes;
  std::memcpy(FCarry.data(), p + frames * FFrameBytes, rest);
  FCarryBytes = unsigned(rest);
}

void TTimeStretcher::WriteFrames(const uint8_t *AData, size_t AFrames) {
  if (AFrames == 0) return;
  if (Stretching()) {
    StretchFrames(AData, AFrames);
  } else {
    AppendOutput(AData, AFrames);
    FSourceNext += int64_t(AFrames);
  }
}

void TTimeStretcher::StretchFrames(const uint8_t *AData, size_t AFrames) {
  const unsigned sampleBytes = FBits / 8;
  std::array<int16_t, kMaxChannels> frame{};
  for (size_t f = 0; f < AFrames; ++f, AData += FFrameBytes) {
    for (unsigned c = 0; c < FChannels; ++c)
      frame[c] = LoadSample16(AData + c * sampleBytes, FBits);
    // One frame per call: output appears exactly when Sonic runs a step, which tells where the
    // step began in the source.
    sonicWriteShortToStream(FSonic, frame.data(), 1);
    ++FSonicIn;
    ++FSourceNext;
    if (sonicSamplesAvailable(FSonic) == 0) continue;
    if (!FSonicHoldKnown) {
      // The first step starts at the first frame written, so what was written until then is
      // the amount Sonic holds before every step.
      FSonicHold = int(FSonicIn);
      FSonicHoldKnown = true;
    }
    const double stepSource = double(FSonicBase + FSonicIn - FSonicHold);
    CorrectSonicSpeed(stepSource);
    AddAnchor(FProduced, stepSource, FSpeed, false, false);
    const int64_t before = FProduced;
    TakeSonicOutput();
    FSegmentOut += FProduced - before;
  }
}

void TTimeStretcher::CorrectSonicSpeed(double AStepSource) {
  if (FSegmentFresh) {
    FSegmentFresh = false;
    FSegmentSrcStart = AStepSource;
    FSegmentOut = 0;
    return;
  }
  // Source frames behind (positive) or ahead of what the chosen speed would have consumed for
  // the output made so far.
  const double lag = double(FSegmentOut) * FSpeed - (AStepSource - FSegmentSrcStart);
  const double push = std::clamp(lag / (kTrimLagSeconds * FRate), -1.0, 1.0) * kSpeedTrim;
  const auto speed = float(FSpeed * (1.0 + push));
  if (speed != FSonicSpeed) {
    FSonicSpeed = speed;
    sonicSetSpeed(FSonic, speed);
  }
}

void TTimeStretcher::TakeSonicOutput() {
  const int capacity = int(FSonicOut.size() / FChannels);
  for (;;) {
    const int n = sonicReadShortFromStream(FSonic, FSonicOut.data(), capacity);
    if (n <= 0) break;
    AppendSonicSamples(FSonicOut.data(), size_t(n));
  }
}

void TTimeStretcher::DrainSonic() {
  if (!FSonic) return;
  if (FSonicIn > 0) {
    // At speed 1 Sonic copies what it holds to its output unchanged.
    sonicSetSpeed(FSonic, 1.0f);
    sonicWriteShortToStream(FSonic, nullptr, 0);
    const int held = sonicSamplesAvailable(FSonic);
    AddAnchor(FProduced, double(FSourceNext - held), 1.0, false, true);
    TakeSonicOutput();
    sonicSetSpeed(FSonic, FSonicSpeed);
  }
  FSonicBase = FSourceNext;
  FSonicIn = 0;
  // The speed trim counts stretched steps only; the part just copied is none.
  FSegmentFresh = true;
  // Also when nothing was held: the anchor of the last step runs on at the old speed.
  AddAnchor(FProduced, double(FSourceNext), Stretching() ? FSpeed : 1.0, false, !Stretching());
}

void TTimeStretcher::Drain() {
  if (Stretching()) DrainSonic();
}

uint8_t *TTimeStretcher::ReserveOutput(size_t ABytes) {
  if (FOutTail + ABytes > FOutBuf.size()) {
    // Move what is unread to the front before growing: in steady state the room is found there.
    if (FOutHead > 0) {
      std::memmove(FOutBuf.data(), FOutBuf.data() + FOutHead, FOutTail - FOutHead);
      FOutTail -= FOutHead;
      FOutHead = 0;
    }
    if (FOutTail + ABytes > FOutBuf.size())
      FOutBuf.resize(std::max(FOutBuf.size() * 2, FOutTail + ABytes));
  }
  return FOutBuf.data() + FOutTail;
}

void TTimeStretcher::AppendOutput(const uint8_t *AData, size_t AFrames) {
  const size_t bytes = AFrames * FFrameBytes;
  std::memcpy(ReserveOutput(bytes), AData, bytes);
  FOutTail += bytes;
  FProduced += int64_t(AFrames);
}

void TTimeStretcher::AppendSonicSamples(const int16_t *ASamples, size_t AFrames) {
  const size_t bytes = AFrames * FFrameBytes;
  uint8_t *dst = ReserveOutput(bytes);
  const unsigned sampleBytes = FBits / 8;
  for (size_t i = 0; i < AFrames * FChannels; ++i)
    StoreSample16(ASamples[i], dst + i * sampleBytes, FBits);
  FOutTail += bytes;
  FProduced += int64_t(AFrames);
}

size_t TTimeStretcher::Read(void *AData, size_t AMaxBytes) {
  if (!FormatUsable()) return 0;
  const size_t frames = std::min(AMaxBytes, Available()) / FFrameBytes;
  const size_t bytes = frames * FFrameBytes;
  if (bytes == 0) return 0;
  const uint8_t *src = FOutBuf.data() + FOutHead;
  std::memcpy(AData, src, bytes);
  KeepHistory(src, frames);
  FOutHead += bytes;
  FRead += int64_t(frames);
  if (FOutHead == FOutTail) FOutHead = FOutTail = 0;
  PruneAnchors();
  return bytes;
}

void TTimeStretcher::KeepHistory(const uint8_t *AData, size_t AFrames) {
  // The ring slot of output frame n is n mod FHistoryFrames; only the newest frames fit.
  int64_t first = FRead;
  if (int64_t(AFrames) > FHistoryFrames) {
    AData += (int64_t(AFrames) - FHistoryFrames) * FFrameBytes;
    first += int64_t(AFrames) - FHistoryFrames;
    AFrames = size_t(FHistoryFrames);
  }
  while (AFrames > 0) {
    const int64_t slot = first % FHistoryFrames;
    const size_t n = std::min<size_t>(AFrames, size_t(FHistoryFrames - slot));
    std::memcpy(FHistory.data() + slot * FFrameBytes, AData, n * FFrameBytes);
    AData += n * FFrameBytes;
    first += int64_t(n);
    AFrames -= n;
  }
}

void TTimeStretcher::AddAnchor(int64_t AOut, double ASrc, double ASlope, bool AJump,
                               bool AExactRun) {
  if (FAnchors.size() > FAnchorFirst && FAnchors.back().FOut == AOut) {
    TAnchor &last = FAnchors.back();
    last.FSrc = ASrc;
    last.FSlope = ASlope;
    last.FJump = last.FJump || AJump;
    last.FExactRun = AExactRun;
    return;
  }
  FAnchors.push_back({AOut, ASrc, ASlope, AJump, AExactRun});
}

void TTimeStretcher::DropAnchorsAfter(int64_t AOut) {
  while (FAnchors.size() > FAnchorFirst + 1 && FAnchors.back().FOut > AOut) FAnchors.pop_back();
}

void TTimeStretcher::PruneAnchors() {
  const int64_t keepFrom = FRead - int64_t(kAnchorSeconds) * FRate;
  // The anchor at or before keepFrom stays: it maps the frames up to the next one.
  while (FAnchorFirst + 1 < FAnchors.size() && FAnchors[FAnchorFirst + 1].FOut <= keepFrom)
    ++FAnchorFirst;
  if (FAnchorFirst > 1024 && FAnchorFirst * 2 > FAnchors.size()) {
    FAnchors.erase(FAnchors.begin(), FAnchors.begin() + ptrdiff_t(FAnchorFirst));
    FAnchorFirst = 0;
  }
}

int64_t TTimeStretcher::SourcePosAt(int64_t AOutputFrame) const {
  return SourcePosIn(FAnchors.data() + FAnchorFirst, FAnchors.data() + FAnchors.size(),
                     FSourceNext, AOutputFrame);
}

int64_t TTimeStretcher::SourcePosIn(const TAnchor *AFirst, const TAnchor *ALast,
                                    int64_t ASourceNext, int64_t AOutputFrame) {
  if (ALast <= AFirst) return AOutputFrame;
  // The last anchor at or before the frame.
  const TAnchor *next = std::upper_bound(
      AFirst, ALast, AOutputFrame, [](int64_t AOut, const TAnchor &A) { return AOut < A.FOut; });
  const TAnchor &a = next == AFirst ? *AFirst : *(next - 1);
  double src;
  if (next != AFirst && next != ALast && !next->FJump) {
    const double t = double(AOutputFrame - a.FOut) / double(next->FOut - a.FOut);
    src = a.FSrc + t * (next->FSrc - a.FSrc);
  } else {
    src = a.FSrc + double(AOutputFrame - a.FOut) * a.FSlope;
    if (next == ALast) src = std::min(src, double(ASourceNext));
  }
  return llround(src);
}

void TTimeStretcher::CopyMap(int64_t AFromOutput, TSourceMap &AMap) const {
  const auto first = FAnchors.begin() + ptrdiff_t(FAnchorFirst);
  const auto byOut = [](int64_t AOut, const TAnchor &A) { return AOut < A.FOut; };
  // From the anchor that maps AFromOutput to the one that maps the frames up to FRead: the
  // first after it, which SourcePosAt interpolates towards (or none, when it extrapolates).
  auto from = std::upper_bound(first, FAnchors.end(), AFromOutput, byOut);
  if (from != first) --from;
  auto to = std::upper_bound(from, FAnchors.end(), FRead, byOut);
  if (to != FAnchors.end()) ++to;
  AMap.FAnchors.assign(from, to);
  AMap.FSourceNext = FSourceNext;
}

void TTimeStretcher::Flush(int64_t ASourceFrame) {
  FCarryBytes = 0;
  FOutHead = FOutTail = 0;
  FProduced = FRead;
  DropAnchorsAfter(FRead);
  FSourceNext = ASourceFrame;
  // A new stream: nothing of the old position may blend into the new one.
  ResetSonic();
  if (FormatUsable())
    AddAnchor(FRead, double(ASourceFrame), Stretching() ? FSpeed : 1.0, true, !Stretching());
}

int64_t TTimeStretcher::Rewind(int64_t AOutputFrame) {
  if (!FormatUsable()) return FSourceNext;
  int64_t at = std::clamp(AOutputFrame, std::max<int64_t>(0, FRead - FHistoryFrames), FRead);
  // The sound from before a seek is not played again: the seek already threw it away.
  for (size_t i = FAnchors.size(); i > FAnchorFirst && FAnchors[i - 1].FOut > at; --i)
    if (FAnchors[i - 1].FJump) at = FAnchors[i - 1].FOut;
  // The unfinished step's end becomes known by handing out what Sonic holds.
  if (Stretching()) DrainSonic();
  // Join where the old sound is an exact copy of the source: at `at` itself inside a copied run
  // or on a step's first frame, else at the start of the next step. Up to there the old sound is
  // played out, so the new one continues it sample for sample.
  const auto first = FAnchors.begin() + ptrdiff_t(FAnchorFirst);
  const auto next = std::upper_bound(first, FAnchors.end(), at,
                                     [](int64_t AOut, const TAnchor &A) { return AOut < A.FOut; });
  int64_t join = FProduced;
  double source = double(FSourceNext);
  if (next != first && ((next - 1)->FExactRun || (next - 1)->FOut == at)) {
    join = at;
    source = double(SourcePosAt(at));
  } else if (next != FAnchors.end()) {
    join = next->FOut;
    source = next->FSrc;
  }
  // The old frames [at, join): read ones from the history, then unread ones.
  const size_t replay = size_t(join - at);
  FReplay.resize(replay * FFrameBytes);
  size_t have = 0;
  for (int64_t n = at; n < FRead && have < replay; ++n, ++have)
    std::memcpy(FReplay.data() + have * FFrameBytes,
                FHistory.data() + (n % FHistoryFrames) * FFrameBytes, FFrameBytes);
  if (have < replay)
    std::memcpy(FReplay.data() + have * FFrameBytes, FOutBuf.data() + FOutHead,
                (replay - have) * FFrameBytes);

  FCarryBytes = 0;
  FOutHead = FOutTail = 0;
  FRead = FProduced = at;
  DropAnchorsAfter(join);
  if (replay > 0) AppendOutput(FReplay.data(), replay);
  FSourceNext = llround(source);
  ResetSonic();
  AddAnchor(join, double(FSourceNext), Stretching() ? FSpeed : 1.0, false, !Stretching());
  return FSourceNext;
}
