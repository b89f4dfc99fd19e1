#include "playback/play_clock.h"

#include "common/cv_log.h"

#include <algorithm>
#include <cmath>
#include <limits>

TPlayClock::TPlayClock(TPlayClockSource *ASource) : FSource(ASource) {}

quint32 TPlayClock::HeardTime() const {
  const qint64 t = FSource->VoiceStartTime() + FSource->VoiceHeardTime();
  return quint32(std::clamp<qint64>(t, 0, std::numeric_limits<quint32>::max()));
}

quint32 TPlayClock::WallTime(quint32 ANow) const {
  // An anchor ahead of now: the time waits at its base until then.
  if (qint32(ANow - FWallFrom) <= 0) return FWallBase;
  const quint32 gone = ANow - FWallFrom;
  if (FSpeed == 1.0) return FWallBase + gone;
  return FWallBase + quint32(std::llround(double(gone) * FSpeed));
}

void TPlayClock::SetSpeed(double ASpeed, quint32 ANow) {
  if (ASpeed == FSpeed) return;
  // The wall clock has run at the old speed up to now, and runs on from here at the new one.
  // (While the voice is the clock, it hands over to the wall clock with an anchor of its own.)
  // An anchor still ahead (waiting for a sound to be heard) stays where it is.
  if (FRunning && FAnchored && !FOnVoice && qint32(ANow - FWallFrom) > 0)
    Anchor(ANow, WallTime(ANow));
  FSpeed = ASpeed;
  FSource->VoiceSetSpeed(ASpeed);
}

void TPlayClock::Anchor(quint32 ANow, quint32 APlayTime) {
  FWallFrom = ANow;
  FWallBase = APlayTime;
  FAnchored = true;
}

qint64 TPlayClock::VoiceTimeOf(quint32 APlayTime) const {
  return qint64(APlayTime) - FSource->VoiceStartTime();
}

bool TPlayClock::InVoice(qint64 AVoiceTime) const {
  if (AVoiceTime < 0) return false;
  // A voice still arriving may hold more by the time it is played there.
  return !FVoiceComplete || AVoiceTime < FSource->VoiceLength();
}

void TPlayClock::Start(quint32 APlayTime) {
  FPlayTime = APlayTime;
  FRunning = true;
  FAnchored = false;
  FOnVoice = false;
  FVoiceEnded = false;
  FAttemptDue = true;
}

void TPlayClock::Pause() {
  if (!FRunning) return;
  FRunning = false;
  FAnchored = false;
  if (FSource->HasVoice() && FSource->VoiceState() == psPlay) FSource->VoicePause();
}

void TPlayClock::Resume() {
  FRunning = true;
  FAnchored = false;
  FAttemptDue = true;
  FHold = FPlayTime;
}

void TPlayClock::Stop() {
  if (FSource->HasVoice()) FSource->VoiceStop();
  FRunning = false;
  FAnchored = false;
  FPlayTime = 0;
  FOnVoice = false;
  FVoiceEnded = false;
  FAttemptDue = true;
}

void TPlayClock::Seek(quint32 APlayTime, quint32 ANow) {
  FPlayTime = APlayTime;
  FHold = APlayTime;
  if (FRunning)
    Anchor(ANow, APlayTime);
  else
    FAnchored = false;
  FVoiceEnded = false;
  FAttemptDue = true;
  if (!FSource->HasVoice()) return;
  const qint64 voiceTime = VoiceTimeOf(APlayTime);
  const TCVPlayState state = FSource->VoiceState();
  if (InVoice(voiceTime)) {
    // Playing or paused, the voice goes there at once: what it queued for the old time is
    // dropped, and a voice still playing out its end is the clock again. One that was silent
    // starts there now if play runs (a seek is a new chance for a missing output too).
    FSource->VoiceMove(voiceTime);
    if (state == psPlay)
      FOnVoice = true;
    else if (FRunning)
      VoiceGate(ANow);
    return;
  }
  if (state == psPlay || state == psPause) FSource->VoiceStop();
  FOnVoice = false;
  FVoiceEnded = voiceTime >= 0;
}

quint32 TPlayClock::Tick(quint32 ANow) {
  if (!FRunning) return FPlayTime;
  if (!FAnchored) Anchor(ANow, FPlayTime);
  if (FOnVoice) {
    const TCVPlayState state = FSource->VoiceState();
    if (state != psPlay && state != psPause) {
      // Stopped behind the clock's back (a streamed seek restarting its download): its position
      // means nothing until it plays again.
      FOnVoice = false;
      Anchor(ANow, FPlayTime);
    } else if (FSource->VoiceOutputLost()) {
      SoundLost(ANow, QStringLiteral("the sound output stopped"));
    } else {
      // Until the sound of where the voice (re)started is heard, the time waits there: the
      // output is still playing what it held before, which is not that sound.
      FPlayTime = std::max(HeardTime(), FHold);
      if (FVoiceComplete && FSource->VoiceReadTime() >= FSource->VoiceLength()) {
        // Read to its end: what the output still holds plays out in real time, which the wall
        // clock measures as well as the output would, whatever its latency. It runs on from the
        // sound heard now; where the time shown is still ahead of that (the voice was started
        // or moved within what the output holds of its end, and the sound of that place is on
        // its way), it waits there until that sound is heard, so the pictures never run ahead
        // of the last sound.
        const quint32 heard = HeardTime();
        const quint32 wait =
            FPlayTime > heard ? quint32(std::llround(double(FPlayTime - heard) / FSpeed)) : 0;
        FOnVoice = false;
        FVoiceEnded = true;
        Anchor(ANow + wait, FPlayTime);
      }
    }
  }
  if (!FOnVoice) FPlayTime = WallTime(ANow);
  VoiceGate(ANow);
  return FPlayTime;
}

void TPlayClock::VoiceGate(quint32 ANow) {
  if (!FSource->HasVoice()) return;
  const qint64 voiceTime = VoiceTimeOf(FPlayTime);
  const TCVPlayState state = FSource->VoiceState();
  if (voiceTime < 0) {
    // Before the voice's start (the wall clock runs): silent until the time gets there.
    if (state == psPlay) FSource->VoiceStop();
    FOnVoice = false;
    return;
  }
  if (FVoiceEnded || !InVoice(voiceTime)) {
    FVoiceEnded = true;
    if (state == psPlay && voiceTime >= FSource->VoiceLength() + kVoiceTailMs) FSource->VoiceStop();
    return;
  }
  if (state == psPlay) return;
  if (!FAttemptDue && ANow - FLastAttempt < kRetryMs) return;
  FAttemptDue = false;
  FLastAttempt = ANow;
  // A paused voice knows the first byte not heard; any other starts where the time is.
  if (state != psPause) FSource->VoiceMove(voiceTime);
  FSource->VoicePlay();
  if (FSource->VoiceState() == psPlay) {
    FOnVoice = true;
    FHold = FPlayTime;
    SetSoundAvailable(true, QString());
    return;
  }
  const QString error = FSource->VoiceOutputError();
  SoundLost(ANow, error.isEmpty() ? QStringLiteral("no sound output") : error);
}

void TPlayClock::SoundLost(quint32 ANow, const QString &AReason) {
  // Stopped, so that the next try starts the voice where the time is then.
  FSource->VoiceStop();
  FOnVoice = false;
  Anchor(ANow, FPlayTime);
  FAttemptDue = false;
  FLastAttempt = ANow;
  SetSoundAvailable(false, AReason);
}

void TPlayClock::SetSoundAvailable(bool AAvailable, const QString &AReason) {
  if (AAvailable == FSoundAvailable) return;
  FSoundAvailable = AAvailable;
  if (AAvailable)
    WriteLog(QStringLiteral("[VOICE] Sound output is back"), 0);
  else
    WriteLogFmt("[VOICE] No sound output (%s): playing on without sound", {AReason}, 0);
  if (FOnSound) FOnSound(this, AAvailable);
}
