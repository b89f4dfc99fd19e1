#pragma once
// JPEG encoding with libjpeg-turbo, for the programs that write recordings (the synthetic meeting
// generator, test fixtures, benchmarks). The player itself only decodes.

#include <QByteArray>
#include <QImage>

enum class TJpegSubsampling { js444, js422, js420, jsGrey };

struct TJpegEncodeOptions {
  int Quality = 85;
  TJpegSubsampling Subsampling = TJpegSubsampling::js420;
  int RestartInterval = 0;  // in MCUs; 0 writes no DRI segment
  bool Progressive = false;
  bool Arithmetic = false;
};

// Encodes AImage (any format; converted to RGB32 first when needed). Returns the complete JPEG
// stream, or an empty array when the image is null or the library fails. The output depends only
// on the pixels and the options.
QByteArray EncodeJpeg(const QImage &AImage, const TJpegEncodeOptions &AOptions = {});
