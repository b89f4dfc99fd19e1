#pragma once
// Turns one in-memory JPEG stream into a new 32-bit bitmap.

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <memory>

// Largest picture the decoder will allocate, in bytes of 32-bit pixels (the limit Qt's own image
// reader applies by default). A stream whose header claims more is refused before any pixel
// buffer exists, so a few hostile header bytes cannot make the player allocate gigabytes.
inline constexpr int64_t kMaxJpegBitmapBytes = int64_t(256) * 1024 * 1024;

// True when a 32-bit picture of AWidth x AHeight is positive and within kMaxJpegBitmapBytes.
// Sizes may come straight from damaged data, so nothing here can overflow.
inline bool BitmapSizeAllowed(int64_t AWidth, int64_t AHeight) {
  return AWidth > 0 && AHeight > 0 && AWidth <= kMaxJpegBitmapBytes / 4 &&
         AHeight <= kMaxJpegBitmapBytes / 4 / AWidth;
}

// Decodes ASize bytes at AData as one complete JPEG stream into a new QImage of exactly the
// frame's width and height in QImage::Format_RGB32 (B, G, R, X in memory). Grey images come out
// grey. Returns null on any failure: no SOI, corrupt or truncated data (a stream that ends before
// EOI is a failure, not a padded picture), a kind of JPEG the library refuses, a picture over
// kMaxJpegBitmapBytes or one that cannot be allocated. Keeps no state; safe on any thread.
std::unique_ptr<QImage> DecodeJpegToBitmap(const void *AData, int32_t ASize);

inline std::unique_ptr<QImage> DecodeJpegToBitmap(const QByteArray &AData) {
  return DecodeJpegToBitmap(AData.constData(), int32_t(AData.size()));
}

// Decodes the same kind of stream as DecodeJpegToBitmap into grey (QImage::Format_Grayscale8) at
// 1/ADenom of its size (ADenom 1, 2, 4 or 8; sizes rounded up), scaled while decoding: the cheap
// look at a screen that telling screens apart needs. Null on the same failures.
std::unique_ptr<QImage> DecodeJpegGreyScaled(const void *AData, int32_t ASize, int ADenom);
