#pragma once
// TVoiceSource: the recording's voice file read as PCM samples for an export, the way the player
// reads it: the format from the RIFF header, the samples from byte 44 on, as many as the file
// holds now (a copy still being downloaded reads up to what has arrived).
//
// Threads: one thread (the export's); it opens a handle of its own, so it never disturbs the
// player's voice.

#include "export/media_writer.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TCVWaveFile;

class TVoiceSource {
 public:
  TVoiceSource();
  ~TVoiceSource();
  TVoiceSource(const TVoiceSource &) = delete;
  TVoiceSource &operator=(const TVoiceSource &) = delete;

  // Opens AFileName. False when it cannot be opened or holds no PCM the player could play
  // (Problem says why); the recording then has no sound.
  bool Open(const QString &AFileName);
  void Close();

  bool IsOpen() const { return FFile != nullptr; }
  int Rate() const { return FRate; }
  int Channels() const { return FChannels; }
  TPcmSampleFormat Format() const { return FFormat; }
  // Bytes of one sample of every channel.
  int FrameBytes() const { return FFrameBytes; }
  // Samples (per channel) the file holds now.
  qint64 SampleCount() const;
  // The header promises more samples than the file holds: the file was cut off.
  bool Truncated() const;
  // Why the file gives no sound, or how it is damaged; empty when it is whole (as it was when
  // opened).
  const QString &Problem() const { return FProblem; }
  // How much of the promised sound the file holds now, as a warning.
  QString TruncationText() const;

  // ACount samples from sample AFirst on (0 = the first sample of the file) into AData, which
  // is resized to ACount * FrameBytes: silence before the first and after the last sample the
  // file holds, and wherever it cannot be read.
  void Read(qint64 AFirst, int ACount, QByteArray &AData);

 private:
  std::unique_ptr<TCVWaveFile> FFile;
  int FRate = 0;
  int FChannels = 0;
  int FFrameBytes = 0;
  TPcmSampleFormat FFormat = psfS16;
  qint64 FPromisedBytes = -1;
  QString FProblem;
};
