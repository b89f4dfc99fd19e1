#pragma once
// TPlayClock: which recording time is heard and seen now, when the recording ends, and where a
// seek lands.
//
// While the voice plays it is the clock: the time of the sound being heard, that is its read
// position less what the output still holds (its queue and the sound server's buffer), so the
// pictures go with the sound whatever the output's latency. Where there is nothing to hear the
// wall clock runs on from the last time shown, so play neither stalls nor jumps:
//   - before the voice track starts, and without a voice track;
//   - after a voice that will grow no more has been read to its end (what the output still
//     holds then plays out in real time, so the wall clock carries the time to the voice's end,
//     and beyond it to the recording's end when the index is longer), from the moment the sound
//     shown is heard;
//   - while there is no sound output (none could be opened, or the sound server went away).
//     The output is tried again once per play, per seek, or after kRetryMs, never on every tick.
//
// The clock drives the voice: it starts it where the recording's time reaches it, stops it
// before its start, moves it on a seek (also while paused) and pauses it with play.
//
// Recording time = the voice track's start + the voice time being heard: HeardTime is the one
// place that maps what is heard to the recording's time, and WallTime the one place where the
// wall clock advances it.
//
// Speed: the voice plays stretched (its own time still counts in the voice file, whatever the
// speed it was heard at), and the wall clock advances the recording's time by the speed times
// the milliseconds gone; a change continues from the time reached, without a jump.
//
// Threads: the window thread only. The voice behind TPlayClockSource does its own locking.

#include "common/play_state.h"

#include <QString>

#include <cstdint>
#include <functional>

// What the clock needs of the recording: its length and its voice track. Times of the voice are
// milliseconds within the voice track; VoiceStartTime places the track on the recording's time.
class TPlayClockSource {
 public:
  virtual ~TPlayClockSource() = default;
  // Length of the recording (its index).
  virtual quint32 PlayLength() const = 0;
  // A voice track is open.
  virtual bool HasVoice() const = 0;
  // Recording time at which the voice track starts; negative when it started before the screen.
  virtual qint64 VoiceStartTime() const = 0;
  // Milliseconds of voice present.
  virtual qint64 VoiceLength() const = 0;
  virtual TCVPlayState VoiceState() const = 0;
  // Opens the output and plays from the voice's position; the state stays as it was when no
  // output could be opened.
  virtual void VoicePlay() = 0;
  virtual void VoicePause() = 0;
  // Closes the output and rewinds.
  virtual void VoiceStop() = 0;
  virtual void VoiceMove(qint64 AVoiceTime) = 0;
  // Plays the voice faster or slower with its pitch kept (1 is as recorded).
  virtual void VoiceSetSpeed(double ASpeed) = 0;
  // Voice time of the next byte handed to the output.
  virtual qint64 VoiceReadTime() const = 0;
  // Voice time of the sound being heard now.
  virtual qint64 VoiceHeardTime() const = 0;
  // The output stopped taking sound on its own (the sound server went away).
  virtual bool VoiceOutputLost() const = 0;
  // Why the output last failed to open, for the log; empty when it did not fail.
  virtual QString VoiceOutputError() const = 0;
};

class TPlayClock {
 public:
  // Raised when sound output becomes unavailable (false) or available again (true).
  using TSoundEvent = std::function<void(TPlayClock *ASender, bool AAvailable)>;
  // A missing sound output is tried again after this long at the most.
  static constexpr quint32 kRetryMs = 10000;
  // A voice that has played out is stopped this long after its end, so that its output does not
  // stay open (and its feeding keep looking for data) while the index plays on.
  static constexpr quint32 kVoiceTailMs = 500;

  explicit TPlayClock(TPlayClockSource *ASource);  // not owned

  // Play from APlayTime; the wall clock starts at the next tick.
  void Start(quint32 APlayTime);
  // Holds the time where it is and pauses the voice.
  void Pause();
  // Goes on from where Pause held the time (or a seek made since moved it).
  void Resume();
  // Stops the voice; the time goes back to 0.
  void Stop();
  // Moves the time and the voice to APlayTime, playing or paused. ANow: the tick count at which
  // the wall clock continues from the target while playing.
  void Seek(quint32 APlayTime, quint32 ANow);
  // One play tick at tick count ANow: the time heard now (see above), with the voice started,
  // stopped, or handed over to the wall clock as the time requires. While paused it returns the
  // time held.
  quint32 Tick(quint32 ANow);

  // Playback speed, 1 as recorded; the voice gets it too. ANow: the tick count from which the
  // wall clock runs at the new speed.
  double Speed() const { return FSpeed; }
  void SetSpeed(double ASpeed, quint32 ANow);

  quint32 PlayTime() const { return FPlayTime; }
  // The time has reached the recording's length.
  bool AtEnd() const { return FPlayTime >= FSource->PlayLength(); }
  bool Running() const { return FRunning; }
  // The voice is the clock now (rather than the wall clock).
  bool OnVoice() const { return FOnVoice; }
  // False while a voice should sound and no sound output could be had.
  bool SoundAvailable() const { return FSoundAvailable; }
  // The voice will grow no more: once read to its end it has ended. A streamed voice whose
  // download goes on waits for its data instead, with the pictures (default: true).
  void SetVoiceComplete(bool AValue) { FVoiceComplete = AValue; }
  void SetOnSound(TSoundEvent AEvent) { FOnSound = std::move(AEvent); }

 private:
  // The recording time of the sound being heard.
  quint32 HeardTime() const;
  // The recording time on the wall clock, run on from the last anchor (held at the anchor's
  // time while the anchor's tick count lies ahead).
  quint32 WallTime(quint32 ANow) const;
  void Anchor(quint32 ANow, quint32 APlayTime);
  // Voice time of a recording time.
  qint64 VoiceTimeOf(quint32 APlayTime) const;
  // Whether a voice time lies within the voice that can still be played.
  bool InVoice(qint64 AVoiceTime) const;
  // Starts, stops or retries the voice as the current time requires.
  void VoiceGate(quint32 ANow);
  // The output failed or went away: the wall clock takes over.
  void SoundLost(quint32 ANow, const QString &AReason);
  void SetSoundAvailable(bool AAvailable, const QString &AReason);

  TPlayClockSource *FSource;
  quint32 FPlayTime = 0;
  bool FRunning = false;
  // The wall clock: recording time FWallBase at tick count FWallFrom. Set at the first tick
  // after a start, resume or paused seek.
  bool FAnchored = false;
  quint32 FWallFrom = 0;
  quint32 FWallBase = 0;
  double FSpeed = 1.0;
  bool FOnVoice = false;
  // Where the voice was last started, moved or resumed: the time shown does not go back before
  // it while the sound of that place is still on its way.
  quint32 FHold = 0;
  // The voice was read to its end (or the time is past it) since the last start or seek.
  bool FVoiceEnded = false;
  bool FVoiceComplete = true;
  // A play or seek gives the output one more try; otherwise one every kRetryMs.
  bool FAttemptDue = true;
  quint32 FLastAttempt = 0;
  bool FSoundAvailable = true;
  TSoundEvent FOnSound;
};
