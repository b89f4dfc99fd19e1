#include "jpeg/jpeg_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace {

// libjpeg reports errors by calling error_exit, which must not return; we jump back to the
// decode call instead of letting the default handler end the process.
struct TJpegError {
  jpeg_error_mgr FMgr;
  std::jmp_buf FJump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  auto *err = reinterpret_cast<TJpegError *>(cinfo->err);
  std::longjmp(err->FJump, 1);
}

// Warnings mean the library is repairing the stream: padding a truncated image with grey
// ("premature end"), skipping garbage, resynchronising after a bad restart marker. A repaired
// picture is not the recorded one, so every such warning ends the decode. The only warnings let
// through are about metadata the decoder does not use.
void JpegEmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;  // trace output
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC) return;
  JpegErrorExit(cinfo);
}

void JpegOutputMessage(j_common_ptr) {}

// Owns the decompressor so it is destroyed on every path out of the decode, including after a
// jump from the error handler.
struct TJpegDecompressor {
  jpeg_decompress_struct FInfo{};
  TJpegError FError{};

  TJpegDecompressor() {
    FInfo.err = jpeg_std_error(&FError.FMgr);
    FError.FMgr.error_exit = JpegErrorExit;
    FError.FMgr.emit_message = JpegEmitMessage;
    FError.FMgr.output_message = JpegOutputMessage;
  }
  // Safe also when creation never ran or failed: the memory manager pointer is still null then.
  ~TJpegDecompressor() { jpeg_destroy_decompress(&FInfo); }
  TJpegDecompressor(const TJpegDecompressor &) = delete;
  TJpegDecompressor &operator=(const TJpegDecompressor &) = delete;
};

// The frames a longjmp from the library crosses (this one and the library's) hold no object with
// a destructor; the decompressor and the picture live in DecodeJpegToBitmap's frame, below the
// setjmp, so they are intact after the jump and freed normally.
// AGreyDenom 0: full size in BGRX. 1, 2, 4 or 8: grey at that fraction of the size, scaled by
// the library inside its inverse DCT (far cheaper than decoding whole and shrinking).
bool DecodeInto(TJpegDecompressor &ADec, const unsigned char *AData, unsigned long ASize,
                std::unique_ptr<QImage> &AImage, int AGreyDenom) {
  jpeg_decompress_struct &info = ADec.FInfo;
  // Created here, behind the setjmp: creation itself can fail through the error handler.
  jpeg_create_decompress(&info);
  // The library's working memory (progressive coefficient buffers) is bounded too; going past
  // this fails the decode instead of exhausting the machine.
  info.mem->max_memory_to_use = 2 * kMaxJpegBitmapBytes;
  jpeg_mem_src(&info, AData, ASize);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;

  const int64_t width = info.image_width;
  const int64_t height = info.image_height;
  if (!BitmapSizeAllowed(width, height)) return false;

  const bool grey = AGreyDenom > 0;
  if (grey) {
    info.out_color_space = JCS_GRAYSCALE;
    info.scale_num = 1;
    info.scale_denom = unsigned(AGreyDenom);
    info.dct_method = JDCT_IFAST;
  } else {
    // Grey input is expanded to grey BGRX by the library's own colour converter.
    info.out_color_space = JCS_EXT_BGRX;
  }
  jpeg_start_decompress(&info);
  if (grey ? info.output_components != 1
           : int64_t(info.output_width) != width || int64_t(info.output_height) != height ||
                 info.output_components != 4)
    return false;

  AImage = std::make_unique<QImage>(int(info.output_width), int(info.output_height),
                                    grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
  if (AImage->isNull()) return false;  // allocation failed

  // Rows go straight from the library into the bitmap's buffer.
  uchar *const bits = AImage->bits();
  const qsizetype stride = AImage->bytesPerLine();
  constexpr int kRowBatch = 16;
  JSAMPROW rows[kRowBatch];
  while (info.output_scanline < info.output_height) {
    const JDIMENSION first = info.output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(kRowBatch, info.output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = bits + qsizetype(first + i) * stride;
    if (jpeg_read_scanlines(&info, rows, count) == 0) return false;
  }
  // Reads on to EOI: a stream cut off after the last row, or with a second scan where none
  // belongs, fails here.
  return jpeg_finish_decompress(&info) == TRUE;
}

bool RunDecode(TJpegDecompressor &ADec, const unsigned char *AData, unsigned long ASize,
               std::unique_ptr<QImage> &AImage, int AGreyDenom) {
  if (setjmp(ADec.FError.FJump) != 0) return false;
  return DecodeInto(ADec, AData, ASize, AImage, AGreyDenom);
}

}  // namespace

std::unique_ptr<QImage> DecodeJpegToBitmap(const void *AData, int32_t ASize) {
  if (AData == nullptr || ASize <= 0) return nullptr;
  TJpegDecompressor dec;
  std::unique_ptr<QImage> image;
  if (!RunDecode(dec, static_cast<const unsigned char *>(AData), static_cast<unsigned long>(ASize),
                 image, 0))
    return nullptr;
  return image;
}

std::unique_ptr<QImage> DecodeJpegGreyScaled(const void *AData, int32_t ASize, int ADenom) {
  if (AData == nullptr || ASize <= 0 || (ADenom != 1 && ADenom != 2 && ADenom != 4 && ADenom != 8))
    return nullptr;
  TJpegDecompressor dec;
  std::unique_ptr<QImage> image;
  if (!RunDecode(dec, static_cast<const unsigned char *>(AData), static_cast<unsigned long>(ASize),
                 image, ADenom))
    return nullptr;
  return image;
}
