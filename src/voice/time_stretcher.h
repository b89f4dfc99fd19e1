#pragma once
// TTimeStretcher: plays the voice faster or slower with its pitch kept, and says for every
// stretched sample which sample of the recording it came from, so the play clock can turn "what
// is heard now" back into recording time.
//
// Speech is stretched by Sonic (pitch-synchronous overlap-add made for speeding up speech). At a
// speed of exactly 1 Sonic is bypassed: the source bytes come out unchanged, at once.
//
// Positions are counted in sample frames (one sample of every channel):
//   source frames  the frame index in the voice's PCM that the caller assigns with Flush (the
//                  voice player uses the frame index in the voice file); Write continues it.
//   output frames  the stretched frames in the order Read hands them out, counted from 0 at
//                  SetFormat; a Flush continues the count and a Rewind takes it back to the
//                  first frame thrown away, so the count of frames handed to the sound card
//                  (less what it dropped) and the count of frames heard index them.
//
// Threads: none of its own, and no locking. Its owner serialises every call (the voice player
// holds its feeding lock around the feeding pass and around clock queries).
//
// Memory: buffers grow to the largest amount held at once and are then reused, so a feeding
// pass that writes a chunk and reads what it gives allocates nothing in steady state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct sonicStreamStruct;

class TTimeStretcher {
 public:
  // The speeds offered to the user, slowest first.
  static constexpr std::array<double, 9> kSpeeds{0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
  static constexpr double kMinSpeed = 0.5;
  static constexpr double kMaxSpeed = 3.0;
  static constexpr unsigned kMaxChannels = 8;
  // Below this rate a voice plays at 1x whatever the speed (too few samples per pitch period
  // to find one).
  static constexpr unsigned kMinStretchRate = 1000;
  // How much of the output already read is kept for Rewind.
  static constexpr double kHistoryMs = 2000.0;

  TTimeStretcher();
  ~TTimeStretcher();
  TTimeStretcher(const TTimeStretcher &) = delete;
  TTimeStretcher &operator=(const TTimeStretcher &) = delete;

  // Sets the PCM format of source and output: little-endian samples of 8 bits (unsigned), 16 or
  // 32 bits (signed), 1 to kMaxChannels channels, any rate above 0. Drops everything held and
  // starts over: output frame 0, source frame 0, the speed kept. False (and nothing passes
  // through until a usable format is set) when the format is not one of these.
  bool SetFormat(unsigned ARate, unsigned ABits, unsigned AChannels);
  bool FormatUsable() const { return FFrameBytes != 0; }
  unsigned FrameBytes() const { return FFrameBytes; }
  unsigned Rate() const { return FRate; }
  // False when the format's rate is too low to stretch: every speed then plays at 1x.
  bool CanStretch() const { return FormatUsable() && FRate >= kMinStretchRate; }

  // The speed, clamped to kMinSpeed..kMaxSpeed. A change applies to the source written from now
  // on and to what is still held unstretched (at most two pitch periods, about 31 ms); output
  // already made keeps its speed. The sound stays continuous across the change.
  double Speed() const { return FSpeed; }
  void SetSpeed(double ASpeed);

  // Source side. Write appends source PCM in order; a trailing partial frame is held back and
  // completed by the next Write. At 1x the bytes are ready to Read at once; otherwise Sonic
  // holds up to two pitch periods of source until it has enough to stretch.
  void Write(const void *AData, size_t ABytes);
  // The end of the source, or of what it has for now: what is held unstretched is handed out
  // unchanged, so the last word is heard. Writing may go on afterwards (a download that
  // delivers more); the sound then continues where the drained part ended.
  void Drain();
  // Source frame that the next Write continues at.
  int64_t SourceWritePos() const { return FSourceNext; }

  // Output side. Available: bytes ready to Read (whole frames). Read copies up to AMaxBytes
  // (rounded down to whole frames) and returns the count copied.
  size_t Available() const { return FOutTail - FOutHead; }
  size_t Read(void *AData, size_t AMaxBytes);
  // Output frame index of the next frame Read hands out: frames read so far.
  int64_t OutputPos() const { return FRead; }

  // The source frame that output frame AOutputFrame came from: exact at 1x; while stretched,
  // within about half a pitch period of the source sound it carries (the overlap-add blends
  // neighbouring periods). Works for output already read and not yet read; for frames not yet
  // made it extrapolates at the current speed, up to SourceWritePos. Output from before
  // SetFormat or long read (more than about 20 s of anchors) is extrapolated from the oldest
  // anchor kept.
  int64_t SourcePosAt(int64_t AOutputFrame) const;

  // The output-to-source mapping of the output read so far from output frame AFromOutput on,
  // as a copy: it answers SourcePosAt for those frames as the stretcher does now, without the
  // stretcher, so another thread can ask it while the stretcher goes on working. Reuses
  // AMap's storage.
  class TSourceMap;
  void CopyMap(int64_t AFromOutput, TSourceMap &AMap) const;

  // A seek: drops all source held and all output not yet read; the next Write is source frame
  // ASourceFrame. The output count continues at OutputPos, so frames already read keep their
  // source positions. No fade: at 1x the next frames read are exactly the source's.
  void Flush(int64_t ASourceFrame);

  // The consumer threw away the output it read from AOutputFrame on (an output queue flushed so
  // that a new speed is heard at once). The output count continues at AOutputFrame. The old
  // sound is handed out again up to the next frame that is an exact copy of its source (at once
  // at 1x; else the start of the next stretching step, at most two pitch periods of source
  // later, about 30 ms), and everything after it is forgotten; the new sound continues from
  // there, sample for sample, so the join has neither a gap nor a click. Returns the source
  // frame to Write from next. AOutputFrame is clamped to OutputPos, to the output kept in the
  // history (kHistoryMs) and to the last Flush (OutputPos is then that of the Flush).
  int64_t Rewind(int64_t AOutputFrame);

  // The Sonic stream's need for source before it makes output (two of its longest pitch
  // periods), measured when it first made output; 0 until then. For tests and measurements.
  int SonicHold() const { return FSonicHold; }

 private:
  // A point where the output-to-source mapping is known: output frame FOut is source frame
  // FSrc unchanged. Between two anchors the mapping is linear; past the last one it runs on at
  // FSlope source frames per output frame. FJump: the output before this anchor does not lead
  // into it (a seek), so no interpolation across. FExactRun: every frame up to the next anchor
  // is a copy of its source frame (1x, or what a drain handed out).
  struct TAnchor {
    int64_t FOut;
    double FSrc;
    double FSlope;
    bool FJump;
    bool FExactRun;
  };
  // The source frame of AOutputFrame by the anchors [AFirst, ALast), the source written ending
  // at ASourceNext.
  static int64_t SourcePosIn(const TAnchor *AFirst, const TAnchor *ALast, int64_t ASourceNext,
                             int64_t AOutputFrame);

  bool Stretching() const { return FSonic != nullptr && FSpeed != 1.0 && CanStretch(); }
  // A new, empty Sonic stream (none when the format cannot be stretched).
  void ResetSonic();
  // Hands out unchanged what Sonic holds unstretched and leaves it empty.
  void DrainSonic();
  void WriteFrames(const uint8_t *AData, size_t AFrames);
  void StretchFrames(const uint8_t *AData, size_t AFrames);
  // Moves what Sonic has made to the output.
  void TakeSonicOutput();
  // Room for ABytes at the end of the output; the caller fills it and advances FOutTail.
  uint8_t *ReserveOutput(size_t ABytes);
  void AppendOutput(const uint8_t *AData, size_t AFrames);
  void AppendSonicSamples(const int16_t *ASamples, size_t AFrames);
  void AddAnchor(int64_t AOut, double ASrc, double ASlope, bool AJump, bool AExactRun);
  void DropAnchorsAfter(int64_t AOut);
  void PruneAnchors();
  void KeepHistory(const uint8_t *AData, size_t AFrames);
  // Nudges the speed given to Sonic at the start of each of its steps (AStepSource: the source
  // frame the step starts at).
  void CorrectSonicSpeed(double AStepSource);

  unsigned FRate = 0;
  unsigned FBits = 0;
  unsigned FChannels = 0;
  unsigned FFrameBytes = 0;
  double FSpeed = 1.0;

  // Partial source frame held back by Write.
  std::array<uint8_t, 4 * kMaxChannels> FCarry{};
  unsigned FCarryBytes = 0;
  int64_t FSourceNext = 0;

  // Output not yet read: bytes [FOutHead, FOutTail) of FOutBuf.
  std::vector<uint8_t> FOutBuf;
  size_t FOutHead = 0;
  size_t FOutTail = 0;
  int64_t FRead = 0;      // output frames read
  int64_t FProduced = 0;  // output frames made (read + available)

  // Sonic. It runs a frame at a time so that each of its steps is seen: a step runs when the
  // frames it holds reach FSonicHold and starts at the oldest of them, so the step's first
  // output frame came from source FSonicBase + FSonicIn - FSonicHold.
  sonicStreamStruct *FSonic = nullptr;
  int64_t FSonicBase = 0;  // source frame of the first frame written since Sonic was empty
  int64_t FSonicIn = 0;    // frames written since Sonic was empty
  int FSonicHold = 0;
  bool FSonicHoldKnown = false;
  std::vector<int16_t> FSonicOut;
  // Sonic's step lengths are whole samples, so some speeds come out a little off (1.75 runs at
  // about 1.76). The speed given to Sonic is nudged so that the source consumed keeps to the
  // chosen speed: these count since the speed was last set.
  bool FSegmentFresh = true;
  int64_t FSegmentOut = 0;
  double FSegmentSrcStart = 0;
  float FSonicSpeed = 1.0f;

  std::vector<TAnchor> FAnchors;  // oldest first, from FAnchorFirst on
  size_t FAnchorFirst = 0;

  // The last output read: a ring of FHistoryFrames frames ending at output frame FRead. FReplay:
  // the old sound a Rewind hands out again.
  std::vector<uint8_t> FHistory;
  int64_t FHistoryFrames = 0;
  std::vector<uint8_t> FReplay;
};

class TTimeStretcher::TSourceMap {
 public:
  int64_t SourcePosAt(int64_t AOutputFrame) const {
    return SourcePosIn(FAnchors.data(), FAnchors.data() + FAnchors.size(), FSourceNext,
                       AOutputFrame);
  }

 private:
  friend class TTimeStretcher;
  std::vector<TAnchor> FAnchors;
  int64_t FSourceNext = 0;
};

