#pragma once
// TCVVoice: plays the recording's voice file on the default audio output and supplies the play
// clock (PlayTime: the time of the next byte handed to the output, so it runs ahead of the
// audible sound by the queued audio, at most 32 chunks of 20 ms).
//
// Speed. The file's samples pass through a time-stretcher on their way to the output, so the
// voice can play faster or slower with its pitch kept; at 1x the stretcher hands the bytes on
// unchanged. Every time this class gives out is a time in the voice file: what is heard is
// mapped back through the stretcher to the file sample it came from.
//
// Threads. Every public operation is called on the main thread. Feeding is driven by the output:
// each finished chunk raises onFeedDone on the output's completion thread, whose pass (FeedVoice)
// tops the queue up again. Three locks, always taken in this order:
//   FLock      held for a feeding pass, so passes never interleave. A pass never waits for data
//              while holding it: the completion thread's pass releases it while it sleeps
//              between attempts, and a pass started on the main thread hands the wait over to
//              the completion thread instead (a streamed voice's data is written on the main
//              thread, so waiting there would never end).
//   FFileLock  held for every single operation on the voice TStreamFiles, so moving the read
//              position, appending downloaded data, restarting a download and reading a chunk
//              never interleave, and their shared state is read and written whole. The
//              download path therefore writes through WriteEx/WriteClear of this class.
//   FClockLock held only to copy a few values: FClock, what the clock functions (PlayTime,
//              AudibleTime, PlayLength, IsOpen) answer from, and the output's queue whenever it
//              changes together with the stretcher's count of frames handed out. It is never
//              held across a file read or the stretcher's work, so the play tick, which asks
//              the clock every millisecond, never waits for a feeding pass.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/play_state.h"
#include "recording/stream_files.h"
#include "voice/time_stretcher.h"
#include "voice/wave_out_device.h"

class TCVVoice {
 public:
  // PCM format assumed for a streamed voice, whose header is never parsed.
  struct TPcmFormat {
    int SamplesPerSec = 8000;
    int BitsPerSample = 16;
    int Channels = 1;
  };
  // The feeding buffer; a chunk (1/50 s) never needs more.
  static constexpr int kBufferSize = 131072;

  TCVVoice();
  ~TCVVoice();
  TCVVoice(const TCVVoice &) = delete;
  TCVVoice &operator=(const TCVVoice &) = delete;

  // A streamed voice gets a new, empty local copy that the download writes (WriteEx) and this
  // class reads; a local voice file is opened for reading only. The state stays psClose.
  bool Open(const QString &AFileName, bool AIsStream);
  // Stops the output, forgets the file name and closes the file; the state becomes psClose.
  void Close();
  // Opens the output and starts feeding; without an output device the state stays as it was.
  void Play();
  // Stops feeding and silences what is queued, moving the read position back to the first
  // byte not heard, so play resumes exactly where the sound stopped.
  void Pause();
  // Closes the output at once and rewinds to the first sample.
  void Stop();

  bool IsOpen() const;
  TCVPlayState State() const { return FState.load(std::memory_order_acquire); }
  const QString &VoiceFile() const { return FVoiceFile; }
  bool IsStream() const { return FIsStream; }
  // Milliseconds of the voice file at the next sample handed to the output, ahead of what is
  // heard by the audio the output still holds. Writing moves the read position and drops the
  // audio queued before the move, so the new position is what is heard next.
  int PlayTime() const;
  void SetPlayTime(int APlayTime);
  // Milliseconds of the voice file whose sound is being heard now: behind PlayTime by what the
  // output holds that has not been played yet (its queue and the sound card's buffer), at the
  // speed that sound was made at. The clock to show pictures by.
  int AudibleTime() const;
  // Playback speed, TTimeStretcher::kMinSpeed..kMaxSpeed (clamped); the pitch stays. While
  // playing, what the output has queued is dropped and made again at the new speed, joined to
  // what is already heard without a gap, so the change is heard within the output's own
  // latency. It stays set across Open and Close.
  double Speed() const;
  void SetSpeed(double ASpeed);
  // The output was given up by the sound system while playing (a sound server that went away).
  bool OutputLost() const { return FVoiceOut->lost(); }
  // Why the output could not be opened the last time it was tried; empty when it could.
  QString OutputError() const { return QString::fromStdString(FVoiceOut->lastError()); }
  // Milliseconds of voice data present; 0 when not open.
  int PlayLength() const;
  // Streamed voice: milliseconds up to which downloaded data has been written; 0 otherwise.
  int WriteLength() const;
  // Logical byte position of a play time, from the format alone (also while a restarted
  // download has not delivered its first chunk); 0 while not open.
  qint64 GetPlayPos(quint32 APlayTime) const;
  // Logical size of the voice file; 0 when not open.
  qint64 Size() const;
  QString FormatInfo() const;
  // 0..100 on the volume slider; 10 is unity gain (the output gain is Volume x 10 percent).
  int Volume() const { return FVolume; }
  void SetVolume(int AVolume);
  // True silences the output; false restores Volume. Volume itself is not changed.
  void SetMute(bool AMute);

  // The download path of a streamed voice (main thread), serialised with feeding.
  void WriteEx(qint64 APos, const void *AData, int ASize);
  void WriteClear(qint64 AStartPos);
  qint64 WriteStartPos() const;
  qint64 WriteSize() const;
  bool WriteStart() const;

  // The output device (tests and measurements observe it).
  TWaveOutDevice *VoiceOut() const { return FVoiceOut.get(); }

 private:
  void DefaultFormat();
  void SetOutputFormat(unsigned ARate, unsigned ABits, unsigned AChannels);
  void StartOutput();
  // One feeding pass. AMayWait: the pass runs on the output's thread and may wait there for
  // data; otherwise it hands the wait over to that thread.
  void FeedVoice(bool AMayWait);
  // Caller holds FLock.
  bool CanFeed() const;
  void DoFeedDone(TWaveOutDevice *ASender);
  void DoMovePlayTime(TCVWaveFile *ASender);
  // Wakes a pass that sleeps waiting for data so it re-checks at once.
  void WakeFeeding();
  // Caller holds FLock and FFileLock. The stretcher starts over at the file's read position
  // (moved on to a whole sample frame), dropping what it held.
  void SyncStretcher();
  // Voice milliseconds of a source frame at ARate frames a second.
  static int SourceTime(int64_t ASourceFrame, unsigned ARate);
  // Copy into FClock what the file says (caller holds FFileLock and FClockLock) and what the
  // stretcher says (caller holds FLock and FClockLock).
  void PublishFile();
  void PublishOutput();
  // Caller holds FLock and FFileLock. Reads up to one chunk of the file into the stretcher, whole
  // frames only; the bytes taken.
  int FeedStretcher(int AChunk);

  QString FVoiceFile;
  bool FIsStream = false;
  std::unique_ptr<TWaveOutDevice> FVoiceOut;
  std::unique_ptr<TStreamFiles> FFile;
  TPcmFormat FVoiceFormat;
  std::atomic<TCVPlayState> FState{psClose};
  mutable std::mutex FLock;
  int FVolume = 0;

  mutable std::mutex FFileLock;
  std::condition_variable FDataWait;  // with FLock
  std::unique_ptr<uint8_t[]> FBuffer;
  // Between the file and the output; under FLock. Source frames are frame indexes of the voice
  // file's data (logical positions, so also in a streamed copy that starts mid-file).
  TTimeStretcher FStretcher;
  // What the stretcher held unstretched was handed out when the file ran dry; reset by the next
  // write, so a pass waiting for a download drains once, not on every look.
  bool FDrained = false;

  // The clock as the last change left it; under FClockLock.
  struct TClock {
    bool Open = false;  // the file is open for reading
    int FileTime = 0;   // its read position in ms, the clock while nothing can be played
    int Length = 0;     // PlayLength
    unsigned Rate = 0, FrameBytes = 0;  // the stretcher's format; 0 when it cannot play
    int64_t OutputPos = 0;              // output frames handed to the output's queue
    TTimeStretcher::TSourceMap Map;     // their source frames, back to what is still heard
  };
  mutable std::mutex FClockLock;
  TClock FClock;
};
