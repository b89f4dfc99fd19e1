#include "jpegenc/jpeg_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

struct TEncodeError {
  jpeg_error_mgr FMgr;
  std::jmp_buf FJump;
};

[[noreturn]] void EncodeErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TEncodeError *>(cinfo->err)->FJump, 1);
}

void EncodeOutputMessage(j_common_ptr) {}

struct TJpegCompressor {
  jpeg_compress_struct FInfo{};
  TEncodeError FError{};
  unsigned char *FOut = nullptr;  // malloc'ed by jpeg_mem_dest
  unsigned long FOutSize = 0;

  TJpegCompressor() {
    FInfo.err = jpeg_std_error(&FError.FMgr);
    FError.FMgr.error_exit = EncodeErrorExit;
    FError.FMgr.output_message = EncodeOutputMessage;
  }
  ~TJpegCompressor() {
    jpeg_destroy_compress(&FInfo);
    std::free(FOut);
  }
  TJpegCompressor(const TJpegCompressor &) = delete;
  TJpegCompressor &operator=(const TJpegCompressor &) = delete;
};

// No object with a destructor lives in the frames a longjmp from the library crosses.
bool EncodeInto(TJpegCompressor &AComp, const QImage &AImage, const TJpegEncodeOptions &AOptions) {
  jpeg_compress_struct &info = AComp.FInfo;
  jpeg_create_compress(&info);  // behind the setjmp: creation can fail through the handler
  jpeg_mem_dest(&info, &AComp.FOut, &AComp.FOutSize);
  info.image_width = JDIMENSION(AImage.width());
  info.image_height = JDIMENSION(AImage.height());
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, AOptions.Quality, TRUE);
  if (AOptions.Subsampling == TJpegSubsampling::jsGrey) {
    jpeg_set_colorspace(&info, JCS_GRAYSCALE);
  } else {
    const bool halfWidth = AOptions.Subsampling != TJpegSubsampling::js444;
    info.comp_info[0].h_samp_factor = halfWidth ? 2 : 1;
    info.comp_info[0].v_samp_factor = AOptions.Subsampling == TJpegSubsampling::js420 ? 2 : 1;
  }
  info.restart_interval = unsigned(AOptions.RestartInterval > 0 ? AOptions.RestartInterval : 0);
  info.arith_code = AOptions.Arithmetic ? TRUE : FALSE;
  if (AOptions.Progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(AImage.constScanLine(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

bool RunEncode(TJpegCompressor &AComp, const QImage &AImage, const TJpegEncodeOptions &AOptions) {
  if (setjmp(AComp.FError.FJump) != 0) return false;
  return EncodeInto(AComp, AImage, AOptions);
}

}  // namespace

QByteArray EncodeJpeg(const QImage &AImage, const TJpegEncodeOptions &AOptions) {
  if (AImage.isNull()) return {};
  const QImage source = AImage.format() == QImage::Format_RGB32
                            ? AImage
                            : AImage.convertToFormat(QImage::Format_RGB32);
  TJpegCompressor comp;
  if (!RunEncode(comp, source, AOptions) || comp.FOut == nullptr) return {};
  return QByteArray(reinterpret_cast<const char *>(comp.FOut), qsizetype(comp.FOutSize));
}
