// Arbitrary bytes into the JPEG decoder: it must return a picture of the frame's size or none,
// never crash, leak or allocate without bound.
#include "jpeg/jpeg_decode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > size_t(INT32_MAX)) return 0;
  std::unique_ptr<QImage> image = DecodeJpegToBitmap(data, int32_t(size));
  if (image) {
    if (image->isNull() || image->format() != QImage::Format_RGB32) std::abort();
    // Touch the last row so a short buffer shows up under AddressSanitizer.
    volatile uchar sink = image->constScanLine(image->height() - 1)[image->width() * 4 - 1];
    (void)sink;
  }
  return 0;
}
