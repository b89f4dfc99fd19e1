#include "export/media_writer.h"

#include "common/cv_log.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <vector>

namespace {

// The libraries' own messages: errors go to the program log (the writer reports every failure
// that matters through Error as well), the encoders' chatter (statistics, options) is dropped,
// so a tool's terminal shows only its own progress.
void LibraryLog(void *AClass, int ALevel, const char *AFormat, va_list AArgs) {
  if (ALevel > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(AClass, ALevel, AFormat, AArgs, line, sizeof line, &prefix);
  QString text = QString::fromUtf8(line).trimmed();
  if (!text.isEmpty()) WriteLog(QStringLiteral("[EXPORT] ") + text, 0);
}

void RouteLibraryLog() {
  static std::once_flag routed;
  std::call_once(routed, [] { av_log_set_callback(LibraryLog); });
}

QString ErrorText(int AError) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(AError, text, sizeof text);
  return QString::fromUtf8(text);
}

AVSampleFormat SampleFormatOf(TPcmSampleFormat AFormat) {
  switch (AFormat) {
    case psfU8:
      return AV_SAMPLE_FMT_U8;
    case psfS16:
      return AV_SAMPLE_FMT_S16;
    case psfS32:
      return AV_SAMPLE_FMT_S32;
  }
  return AV_SAMPLE_FMT_S16;
}

}  // namespace

TMediaWriter::TMediaWriter() = default;

TMediaWriter::~TMediaWriter() {
  if (!FFinished) Abort();
}

bool TMediaWriter::Fail(const QString &AWhat, int AError) {
  FError = AError != 0 ? QStringLiteral("%1: %2").arg(AWhat, ErrorText(AError)) : AWhat;
  return false;
}

QString TMediaWriter::VideoCodecName() const {
  return FVideo ? QString::fromLatin1(FVideo->codec->name) : QString();
}

QString TMediaWriter::AudioCodecName() const {
  return FAudio ? QString::fromLatin1(FAudio->codec->name) : QString();
}

bool TMediaWriter::AddChapters(const std::vector<TMediaChapter> &AChapters) {
  if (AChapters.empty()) return true;
  // The muxer owns what hangs on the context: avformat_free_context frees the chapters, their
  // titles and the array.
  FFormat->chapters =
      static_cast<AVChapter **>(av_calloc(AChapters.size(), sizeof(AVChapter *)));
  if (!FFormat->chapters) return false;
  for (const TMediaChapter &c : AChapters) {
    auto *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
    if (!chapter) return false;
    chapter->id = int64_t(FFormat->nb_chapters) + 1;
    chapter->time_base = AVRational{1, 1000};
    chapter->start = c.StartMs;
    chapter->end = std::max(c.EndMs, c.StartMs);
    av_dict_set(&chapter->metadata, "title", c.Title.toUtf8().constData(), 0);
    FFormat->chapters[FFormat->nb_chapters++] = chapter;
  }
  return true;
}

bool TMediaWriter::Open(const QString &AFileName, const TMediaFormat &AFormat) {
  RouteLibraryLog();
  Abort();
  FError.clear();
  FFinished = false;
  FVideoPts = FAudioPts = 0;
  FFileName = AFileName;
  const char *formatName = AFormat.Container == ecMp4    ? "mp4"
                           : AFormat.Container == ecWebm ? "webm"
                                                         : "matroska";
  const QByteArray path = QFile::encodeName(AFileName);
  int ret = avformat_alloc_output_context2(&FFormat, nullptr, formatName, path.constData());
  if (ret < 0 || !FFormat) return Fail(QStringLiteral("no %1 muxer").arg(formatName), ret);
  if (!OpenVideo(AFormat)) return false;
  if (AFormat.InChannels > 0 && !OpenAudio(AFormat)) return false;
  FPacket = av_packet_alloc();
  if (!FPacket) return Fail(QStringLiteral("out of memory"), 0);
  if (!AddChapters(AFormat.Chapters)) return Fail(QStringLiteral("out of memory"), 0);

  ret = avio_open(&FFormat->pb, path.constData(), AVIO_FLAG_WRITE);
  if (ret < 0) return Fail(AFileName, ret);
  AVDictionary *options = nullptr;
  // The index first: a browser or phone starts playing before the whole file has arrived.
  if (AFormat.Container == ecMp4) av_dict_set(&options, "movflags", "+faststart", 0);
  ret = avformat_write_header(FFormat, &options);
  av_dict_free(&options);
  if (ret < 0) return Fail(AFileName, ret);
  FHeaderWritten = true;
  return true;
}

bool TMediaWriter::OpenVideo(const TMediaFormat &AFormat) {
  const bool vp9 = AFormat.Container == ecWebm;
  const char *name = vp9 ? "libvpx-vp9" : "libx264";
  const AVCodec *codec = avcodec_find_encoder_by_name(name);
  if (!codec) return Fail(QStringLiteral("the video encoder %1 is not available").arg(name), 0);
  FVideo = avcodec_alloc_context3(codec);
  if (!FVideo) return Fail(QStringLiteral("out of memory"), 0);
  FVideo->width = AFormat.Width;
  FVideo->height = AFormat.Height;
  FVideo->time_base = AVRational{1, AFormat.Fps};
  FVideo->framerate = AVRational{AFormat.Fps, 1};
  FVideo->sample_aspect_ratio = AVRational{1, 1};
  FVideo->pix_fmt = AV_PIX_FMT_YUV420P;
  // A key picture every ten seconds: a player jumps anywhere within that, while the still
  // screens of a meeting cost little between them.
  FVideo->gop_size = AFormat.Fps * 10;
  FVideo->thread_count = 0;
  // Tagged, so every player turns the colours back the way they were converted.
  FVideo->colorspace = AVCOL_SPC_BT709;
  FVideo->color_primaries = AVCOL_PRI_BT709;
  FVideo->color_trc = AVCOL_TRC_BT709;
  FVideo->color_range = AVCOL_RANGE_MPEG;
  if (vp9) {
    // Constant quality (no bitrate target). The encoder's real-time speed: on screen content it
    // is eight times as fast as its "good" setting at the same quality, for files about a fifth
    // larger; "good" would take longer than the meeting lasted on two cores.
    FVideo->bit_rate = 0;
    av_opt_set_int(FVideo->priv_data, "crf", AFormat.Crf >= 0 ? AFormat.Crf : 31, 0);
    av_opt_set(FVideo->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(FVideo->priv_data, "cpu-used", 6, 0);
    av_opt_set_int(FVideo->priv_data, "row-mt", 1, 0);
  } else {
    // High profile at 4:2:0 8 bit is what every browser, phone and video site decodes.
    av_opt_set(FVideo->priv_data, "preset", AFormat.Preset.toLatin1().constData(), 0);
    av_opt_set(FVideo->priv_data, "profile", "high", 0);
    if (AFormat.Crf >= 0) av_opt_set_double(FVideo->priv_data, "crf", AFormat.Crf, 0);
  }
  if (FFormat->oformat->flags & AVFMT_GLOBALHEADER) FVideo->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int ret = avcodec_open2(FVideo, codec, nullptr);
  if (ret < 0)
    return Fail(QStringLiteral("the video encoder %1 refuses the settings").arg(name), ret);

  FVideoStream = avformat_new_stream(FFormat, nullptr);
  if (!FVideoStream) return Fail(QStringLiteral("out of memory"), 0);
  ret = avcodec_parameters_from_context(FVideoStream->codecpar, FVideo);
  if (ret < 0) return Fail(QStringLiteral("video stream"), ret);
  FVideoStream->time_base = FVideo->time_base;
  FVideoStream->avg_frame_rate = FVideo->framerate;

  FVideoFrame = av_frame_alloc();
  if (!FVideoFrame) return Fail(QStringLiteral("out of memory"), 0);
  FVideoFrame->format = FVideo->pix_fmt;
  FVideoFrame->width = FVideo->width;
  FVideoFrame->height = FVideo->height;
  FVideoFrame->colorspace = FVideo->colorspace;
  FVideoFrame->color_range = FVideo->color_range;
  FVideoFrame->color_primaries = FVideo->color_primaries;
  FVideoFrame->color_trc = FVideo->color_trc;
  ret = av_frame_get_buffer(FVideoFrame, 0);
  if (ret < 0) return Fail(QStringLiteral("video frame"), ret);

  // Qt's RGB32 is a native-endian 0xffRRGGBB word per pixel: FFmpeg's RGB32. The colour planes
  // are filtered down from every pixel's colour (full chroma input), so coloured text and thin
  // lines keep their colour at half resolution; on this path that is also the fastest.
  FScaler =
      sws_getContext(FVideo->width, FVideo->height, AV_PIX_FMT_RGB32, FVideo->width, FVideo->height,
                     FVideo->pix_fmt, SWS_BILINEAR | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND, nullptr,
                     nullptr, nullptr);
  if (!FScaler) return Fail(QStringLiteral("no colour conversion to YUV 4:2:0"), 0);
  const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(FScaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  return true;
}

bool TMediaWriter::OpenAudio(const TMediaFormat &AFormat) {
  const bool aac = AFormat.Container == ecMp4;
  const char *name = aac ? "aac" : "libopus";
  const AVCodec *codec = avcodec_find_encoder_by_name(name);
  if (!codec) return Fail(QStringLiteral("the sound encoder %1 is not available").arg(name), 0);
  FAudio = avcodec_alloc_context3(codec);
  if (!FAudio) return Fail(QStringLiteral("out of memory"), 0);
  // A meeting's voice: mono stays mono, anything wider becomes stereo.
  const int channels = std::min(AFormat.InChannels, 2);
  av_channel_layout_default(&FAudio->ch_layout, channels);
  FAudio->sample_rate = kAudioRate;
  FAudio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  FAudio->bit_rate = (aac ? 64000 : 48000) * channels;
  FAudio->time_base = AVRational{1, kAudioRate};
  if (FFormat->oformat->flags & AVFMT_GLOBALHEADER) FAudio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int ret = avcodec_open2(FAudio, codec, nullptr);
  if (ret < 0)
    return Fail(QStringLiteral("the sound encoder %1 refuses the settings").arg(name), ret);

  FAudioStream = avformat_new_stream(FFormat, nullptr);
  if (!FAudioStream) return Fail(QStringLiteral("out of memory"), 0);
  ret = avcodec_parameters_from_context(FAudioStream->codecpar, FAudio);
  if (ret < 0) return Fail(QStringLiteral("sound stream"), ret);
  FAudioStream->time_base = FAudio->time_base;

  const int frameSize = FAudio->frame_size > 0 ? FAudio->frame_size : 1024;
  FAudioFrame = av_frame_alloc();
  if (!FAudioFrame) return Fail(QStringLiteral("out of memory"), 0);
  FAudioFrame->format = FAudio->sample_fmt;
  FAudioFrame->sample_rate = FAudio->sample_rate;
  FAudioFrame->nb_samples = frameSize;
  ret = av_channel_layout_copy(&FAudioFrame->ch_layout, &FAudio->ch_layout);
  if (ret >= 0) ret = av_frame_get_buffer(FAudioFrame, 0);
  if (ret < 0) return Fail(QStringLiteral("sound frame"), ret);
  FFifo = av_audio_fifo_alloc(FAudio->sample_fmt, channels, frameSize * 4);
  if (!FFifo) return Fail(QStringLiteral("out of memory"), 0);

  AVChannelLayout inLayout;
  av_channel_layout_default(&inLayout, AFormat.InChannels);
  const AVSampleFormat inFormat = SampleFormatOf(AFormat.InFormat);
  ret = swr_alloc_set_opts2(&FResampler, &FAudio->ch_layout, FAudio->sample_fmt, kAudioRate,
                            &inLayout, inFormat, AFormat.InRate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  if (ret >= 0) ret = swr_init(FResampler);
  if (ret < 0)
    return Fail(
        QStringLiteral("no resampling from %1 Hz to %2 Hz").arg(AFormat.InRate).arg(kAudioRate),
        ret);
  FInChannels = AFormat.InChannels;
  FInBytesPerSample = av_get_bytes_per_sample(inFormat);
  return true;
}

bool TMediaWriter::WriteVideo(const QImage &AFrame) {
  if (!FHeaderWritten || !FVideo) return Fail(QStringLiteral("the file is not open"), 0);
  const QImage frame =
      AFrame.format() == QImage::Format_RGB32 || AFrame.format() == QImage::Format_ARGB32
          ? AFrame
          : AFrame.convertToFormat(QImage::Format_RGB32);
  if (frame.width() != FVideo->width || frame.height() != FVideo->height)
    return Fail(QStringLiteral("a picture of %1x%2 for a video of %3x%4")
                    .arg(frame.width())
                    .arg(frame.height())
                    .arg(FVideo->width)
                    .arg(FVideo->height),
                0);
  // The encoder may still hold the previous picture's planes.
  int ret = av_frame_make_writable(FVideoFrame);
  if (ret < 0) return Fail(QStringLiteral("video frame"), ret);
  const uint8_t *const source[1] = {frame.constBits()};
  const int sourceStride[1] = {int(frame.bytesPerLine())};
  sws_scale(FScaler, source, sourceStride, 0, frame.height(), FVideoFrame->data,
            FVideoFrame->linesize);
  FVideoFrame->pts = FVideoPts++;
  return Encode(FVideo, FVideoStream, FVideoFrame);
}

bool TMediaWriter::WriteAudio(const void *AData, int ASamples) {
  if (!FAudio || ASamples <= 0) return true;
  const uint8_t *input = static_cast<const uint8_t *>(AData);
  std::vector<uint8_t> silence;
  if (!input) {
    silence.resize(size_t(ASamples) * size_t(FInChannels) * size_t(FInBytesPerSample));
    uint8_t *planes[1] = {silence.data()};
    av_samples_set_silence(planes, 0, ASamples, FInChannels,
                           FInBytesPerSample == 1   ? AV_SAMPLE_FMT_U8
                           : FInBytesPerSample == 2 ? AV_SAMPLE_FMT_S16
                                                    : AV_SAMPLE_FMT_S32);
    input = silence.data();
  }
  const int capacity = swr_get_out_samples(FResampler, ASamples);
  if (capacity > FResampledCapacity) {
    if (FResampled) av_freep(&FResampled[0]);
    av_freep(&FResampled);
    const int ret = av_samples_alloc_array_and_samples(
        &FResampled, nullptr, FAudio->ch_layout.nb_channels, capacity, FAudio->sample_fmt, 0);
    if (ret < 0) {
      FResampledCapacity = 0;
      return Fail(QStringLiteral("sound buffer"), ret);
    }
    FResampledCapacity = capacity;
  }
  const uint8_t *inputs[1] = {input};
  const int got = swr_convert(FResampler, FResampled, FResampledCapacity, inputs, ASamples);
  if (got < 0) return Fail(QStringLiteral("resampling"), got);
  if (got > 0 && av_audio_fifo_write(FFifo, reinterpret_cast<void **>(FResampled), got) < got)
    return Fail(QStringLiteral("out of memory"), 0);
  return DrainFifo(false);
}

bool TMediaWriter::DrainFifo(bool AFinal) {
  const int frameSize = FAudio->frame_size > 0 ? FAudio->frame_size : 1024;
  const bool shortLast = (FAudio->codec->capabilities &
                          (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME)) != 0;
  while (av_audio_fifo_size(FFifo) >= frameSize || (AFinal && av_audio_fifo_size(FFifo) > 0)) {
    int ret = av_frame_make_writable(FAudioFrame);
    if (ret < 0) return Fail(QStringLiteral("sound frame"), ret);
    const int count = std::min(frameSize, av_audio_fifo_size(FFifo));
    FAudioFrame->nb_samples = frameSize;
    if (count < frameSize) {
      // The encoder takes only whole frames: the tail is padded with silence.
      if (shortLast)
        FAudioFrame->nb_samples = count;
      else
        av_samples_set_silence(FAudioFrame->data, count, frameSize - count,
                               FAudio->ch_layout.nb_channels, FAudio->sample_fmt);
    }
    if (av_audio_fifo_read(FFifo, reinterpret_cast<void **>(FAudioFrame->data), count) < count)
      return Fail(QStringLiteral("sound buffer"), 0);
    FAudioFrame->pts = FAudioPts;
    FAudioPts += FAudioFrame->nb_samples;
    if (!Encode(FAudio, FAudioStream, FAudioFrame)) return false;
  }
  return true;
}

bool TMediaWriter::Encode(AVCodecContext *AContext, AVStream *AStream, AVFrame *AFrame) {
  int ret = avcodec_send_frame(AContext, AFrame);
  if (ret < 0) return Fail(QStringLiteral("encoding"), ret);
  for (;;) {
    ret = avcodec_receive_packet(AContext, FPacket);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return Fail(QStringLiteral("encoding"), ret);
    av_packet_rescale_ts(FPacket, AContext->time_base, AStream->time_base);
    FPacket->stream_index = AStream->index;
    // Takes the packet's data over and leaves it blank.
    ret = av_interleaved_write_frame(FFormat, FPacket);
    if (ret < 0) return Fail(FFileName, ret);
  }
}

bool TMediaWriter::Finish() {
  if (!FHeaderWritten) return Fail(QStringLiteral("the file is not open"), 0);
  bool ok = true;
  if (FAudio) {
    // What the resampler still holds (its filter's delay), then the last partial frame.
    for (;;) {
      const int got = swr_convert(FResampler, FResampled, FResampledCapacity, nullptr, 0);
      if (got <= 0) break;
      if (av_audio_fifo_write(FFifo, reinterpret_cast<void **>(FResampled), got) < got) {
        ok = Fail(QStringLiteral("out of memory"), 0);
        break;
      }
    }
    ok = ok && DrainFifo(true) && Encode(FAudio, FAudioStream, nullptr);
  }
  ok = ok && Encode(FVideo, FVideoStream, nullptr);
  if (ok) {
    const int ret = av_write_trailer(FFormat);
    if (ret < 0) ok = Fail(FFileName, ret);
  }
  // The file is closed either way; only a completed trailer makes it a finished one.
  if (FFormat && FFormat->pb) {
    avio_flush(FFormat->pb);
    if (FFormat->pb->error < 0 && ok) ok = Fail(FFileName, FFormat->pb->error);
    avio_closep(&FFormat->pb);
  }
  Release();
  FFinished = ok;
  return ok;
}

void TMediaWriter::Abort() {
  if (FFormat && FFormat->pb) avio_closep(&FFormat->pb);
  Release();
}

void TMediaWriter::Release() {
  sws_freeContext(FScaler);
  FScaler = nullptr;
  swr_free(&FResampler);
  if (FFifo) av_audio_fifo_free(FFifo);
  FFifo = nullptr;
  if (FResampled) av_freep(&FResampled[0]);
  av_freep(&FResampled);
  FResampledCapacity = 0;
  av_frame_free(&FVideoFrame);
  av_frame_free(&FAudioFrame);
  av_packet_free(&FPacket);
  avcodec_free_context(&FVideo);
  avcodec_free_context(&FAudio);
  if (FFormat) avformat_free_context(FFormat);
  FFormat = nullptr;
  FVideoStream = FAudioStream = nullptr;
  FHeaderWritten = false;
}
