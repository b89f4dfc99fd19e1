#include "playback/reader_clock_source.h"

#include "reader/cv_reader.h"

#include <algorithm>
#include <limits>

quint32 TReaderClockSource::PlayLength() const { return FReader->PlayLength(); }

bool TReaderClockSource::HasVoice() const { return FReader->Voice()->IsOpen(); }

qint64 TReaderClockSource::VoiceStartTime() const { return FReader->VoiceStartTime(); }

qint64 TReaderClockSource::VoiceLength() const {
  return std::max(0, FReader->Voice()->PlayLength());
}

TCVPlayState TReaderClockSource::VoiceState() const { return FReader->VoiceState(); }

void TReaderClockSource::VoicePlay() { FReader->VoicePlay(); }

void TReaderClockSource::VoicePause() { FReader->VoicePause(); }

void TReaderClockSource::VoiceStop() { FReader->VoiceStop(); }

void TReaderClockSource::VoiceMove(qint64 AVoiceTime) {
  FReader->Voice()->SetPlayTime(
      int(std::clamp<qint64>(AVoiceTime, 0, std::numeric_limits<int>::max())));
}

void TReaderClockSource::VoiceSetSpeed(double ASpeed) { FReader->Voice()->SetSpeed(ASpeed); }

qint64 TReaderClockSource::VoiceReadTime() const { return FReader->VoiceTime(); }

qint64 TReaderClockSource::VoiceHeardTime() const { return FReader->VoiceAudibleTime(); }

bool TReaderClockSource::VoiceOutputLost() const { return FReader->Voice()->OutputLost(); }

QString TReaderClockSource::VoiceOutputError() const { return FReader->Voice()->OutputError(); }
