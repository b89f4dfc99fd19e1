#pragma once
// TMediaWriter: encodes pictures and sound into a video file with FFmpeg's libraries. Pictures
// (QImage, Format_RGB32) are converted to 4:2:0 YUV with BT.709 colours and encoded at a fixed
// rate; sound arrives as the recording's own PCM, is resampled to 48 kHz with libswresample and
// encoded in the codec's frame size. The container and codecs follow TExportContainer; an MP4
// gets its index (moov) before the data, so it plays while it is still downloading.
//
// Sound and pictures share one clock: picture n starts at n / fps seconds and sound sample s at
// s / (input rate) seconds, both from the start of the file. The caller hands over each picture's
// worth of sound with it, so the file stays interleaved.
//
// Threads: one object is used by one thread at a time (FFmpeg's encoders run threads of their
// own inside).

#include "export/export_options.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;
struct AVAudioFifo;

// Sample layouts of the recordings' PCM (little-endian, interleaved).
enum TPcmSampleFormat { psfU8, psfS16, psfS32 };

// A chapter of the file, in milliseconds from its start; shown by video players as a list to
// jump to.
struct TMediaChapter {
  qint64 StartMs = 0;
  qint64 EndMs = 0;
  QString Title;
};

struct TMediaFormat {
  TExportContainer Container = ecMp4;
  int Width = 0;
  int Height = 0;
  int Fps = 10;
  // < 0: the codec's usual default.
  int Crf = -1;
  QString Preset = QStringLiteral("veryfast");
  // The sound handed to WriteAudio; InChannels 0: a file without sound.
  int InRate = 0;
  int InChannels = 0;
  TPcmSampleFormat InFormat = psfS16;
  // Written into the file's header (none: a file without chapters).
  std::vector<TMediaChapter> Chapters;
};

class TMediaWriter {
 public:
  static constexpr int kAudioRate = 48000;

  TMediaWriter();
  ~TMediaWriter();
  TMediaWriter(const TMediaWriter &) = delete;
  TMediaWriter &operator=(const TMediaWriter &) = delete;

  // Creates AFileName (the container is AFormat's, whatever the name says) and prepares the
  // encoders. False with Error set when a codec is missing or the file cannot be written.
  bool Open(const QString &AFileName, const TMediaFormat &AFormat);
  // Encodes the next picture (Format_RGB32 of the opened size; other formats are converted).
  bool WriteVideo(const QImage &AFrame);
  // Encodes ASamples samples per channel of PCM in the input format; null AData: silence.
  bool WriteAudio(const void *AData, int ASamples);
  // Drains the encoders, writes the file's index and closes it. False with Error set when the
  // file system refuses a write.
  bool Finish();
  // Closes the file without finishing it (the caller throws it away).
  void Abort();

  const QString &Error() const { return FError; }
  bool HasAudio() const { return FAudio != nullptr; }
  int64_t VideoFrames() const { return FVideoPts; }
  // Sound samples (48 kHz) handed to the sound encoder so far.
  int64_t AudioSamples() const { return FAudioPts; }
  // The encoders' names, as FFmpeg calls them (for messages and tests).
  QString VideoCodecName() const;
  QString AudioCodecName() const;

 private:
  bool Fail(const QString &AWhat, int AError);
  bool OpenVideo(const TMediaFormat &AFormat);
  bool OpenAudio(const TMediaFormat &AFormat);
  // Sends AFrame (null: end of stream) to AContext and writes every packet it gives back.
  bool Encode(AVCodecContext *AContext, AVStream *AStream, AVFrame *AFrame);
  // Encodes whole codec frames from the FIFO; with AFinal the rest too.
  bool DrainFifo(bool AFinal);
  void Release();
  bool AddChapters(const std::vector<TMediaChapter> &AChapters);

  AVFormatContext *FFormat = nullptr;
  AVCodecContext *FVideo = nullptr;
  AVCodecContext *FAudio = nullptr;
  AVStream *FVideoStream = nullptr;
  AVStream *FAudioStream = nullptr;
  AVFrame *FVideoFrame = nullptr;
  AVFrame *FAudioFrame = nullptr;
  AVPacket *FPacket = nullptr;
  SwsContext *FScaler = nullptr;
  SwrContext *FResampler = nullptr;
  AVAudioFifo *FFifo = nullptr;
  // Resampled sound waiting for the FIFO.
  uint8_t **FResampled = nullptr;
  int FResampledCapacity = 0;
  int FInBytesPerSample = 0;
  int FInChannels = 0;
  int64_t FVideoPts = 0;
  int64_t FAudioPts = 0;
  bool FHeaderWritten = false;
  bool FFinished = false;
  QString FFileName;
  QString FError;
};
