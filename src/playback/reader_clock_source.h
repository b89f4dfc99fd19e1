#pragma once
// TReaderClockSource: the play clock's view of a TCVReader: the recording's length and its voice
// track, with the voice's offset on the recording's time left to the clock.

#include "playback/play_clock.h"

class TCVReader;

class TReaderClockSource : public TPlayClockSource {
 public:
  explicit TReaderClockSource(TCVReader *AReader) : FReader(AReader) {}  // not owned

  quint32 PlayLength() const override;
  bool HasVoice() const override;
  qint64 VoiceStartTime() const override;
  qint64 VoiceLength() const override;
  TCVPlayState VoiceState() const override;
  void VoicePlay() override;
  void VoicePause() override;
  void VoiceStop() override;
  void VoiceMove(qint64 AVoiceTime) override;
  void VoiceSetSpeed(double ASpeed) override;
  qint64 VoiceReadTime() const override;
  qint64 VoiceHeardTime() const override;
  bool VoiceOutputLost() const override;
  QString VoiceOutputError() const override;

 private:
  TCVReader *FReader;
};
