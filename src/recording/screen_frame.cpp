#include "recording/screen_frame.h"

#include "common/code_page.h"
#include "jpeg/jpeg_decode.h"

#include <algorithm>
#include <cstring>

namespace {

// Plain block copy of ASrc into ADst with its top-left corner at (ALeft, ATop), clipped to ADst.
// Both are Format_RGB32. The arithmetic is 64-bit because places come from recording data.
void CopyInto(QImage &ADst, const QImage &ASrc, int64_t ALeft, int64_t ATop) {
  const int64_t left = std::max<int64_t>(ALeft, 0), top = std::max<int64_t>(ATop, 0);
  const int64_t right = std::min<int64_t>(ALeft + ASrc.width(), ADst.width());
  const int64_t bottom = std::min<int64_t>(ATop + ASrc.height(), ADst.height());
  if (left >= right || top >= bottom) return;
  uchar *const dst = ADst.bits();
  const qsizetype dstStride = ADst.bytesPerLine();
  const size_t rowBytes = size_t(right - left) * 4;
  for (int64_t y = top; y < bottom; ++y) {
    std::memcpy(dst + y * dstStride + left * 4,
                ASrc.constScanLine(int(y - ATop)) + (left - ALeft) * 4, rowBytes);
  }
}

// Smooth (averaging) stretch of a decoded image to a place of another size.
QImage StretchTo(const QImage &AImage, int AWidth, int AHeight) {
  return AImage.scaled(AWidth, AHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGB32);
}

}  // namespace

TScreenFrame::TScreenFrame() : FScreen(std::make_unique<QImage>()) {}

TScreenFrame::~TScreenFrame() = default;

bool TScreenFrame::ResizeScreen(int AWidth, int AHeight) {
  if (FScreen->width() == AWidth && FScreen->height() == AHeight &&
      FScreen->format() == QImage::Format_RGB32)
    return true;
  QImage next(AWidth, AHeight, QImage::Format_RGB32);
  if (next.isNull()) return false;
  next.fill(Qt::black);
  if (!FScreen->isNull()) {
    CopyInto(next,
             FScreen->format() == QImage::Format_RGB32
                 ? *FScreen
                 : FScreen->convertToFormat(QImage::Format_RGB32),
             0, 0);
  }
  *FScreen = std::move(next);
  return true;
}

bool TScreenFrame::TakeItem(const TScreenItem *AScreen) {
  if (AScreen == nullptr || !AScreen->IsAvailable()) return false;
  FHeader = DecodeRecordingText(AScreen->Header());
  FIsMobile = AScreen->IsMobile();
  return true;
}

bool TScreenFrame::AssignScreen(const TScreenItem *AScreen, const QByteArray &ABuffer,
                                bool AUseBitblt) {
  Q_UNUSED(AUseBitblt);
  if (!TakeItem(AScreen)) return false;
  if (ABuffer.isEmpty()) return false;
  return PlaceImage(AScreen, DecodeJpegToBitmap(ABuffer));
}

bool TScreenFrame::AssignScreen(const TScreenItem *AScreen, std::unique_ptr<QImage> AImage) {
  if (!TakeItem(AScreen)) return false;
  return PlaceImage(AScreen, std::move(AImage));
}

std::unique_ptr<QImage> TScreenFrame::DecodeScreen(const TScreenItem *AScreen,
                                                   const QByteArray &ABuffer) {
  if (AScreen == nullptr || ABuffer.isEmpty()) return nullptr;
  std::unique_ptr<QImage> image = DecodeJpegToBitmap(ABuffer);
  if (!image || AScreen->IsMobile()) return image;
  const int width = AScreen->Width(), height = AScreen->Height();
  if (image->size() == QSize(width, height) || width <= 0 || height <= 0 ||
      !BitmapSizeAllowed(width, height))
    return image;  // PlaceImage decides what such a place means
  return std::make_unique<QImage>(StretchTo(*image, width, height));
}

void TScreenFrame::SetScreen(const QImage &AScreen) {
  if (AScreen.isNull()) return;
  *FScreen = AScreen.format() == QImage::Format_RGB32
                 ? AScreen
                 : AScreen.convertToFormat(QImage::Format_RGB32);
  FScreenWidth = FScreen->width();
  FScreenHeight = FScreen->height();
  FReadScreen = true;
}

bool TScreenFrame::PlaceImage(const TScreenItem *AScreen, std::unique_ptr<QImage> AImage) {
  std::unique_ptr<QImage> image = std::move(AImage);
  if (!image) return false;

  // Work out the new geometry first: nothing changes unless the image can be placed.
  int screenWidth, screenHeight, left, top, width, height;
  bool full;
  if (FIsMobile) {
    // A mobile sender's item carries no sizes; the image is the whole screen.
    screenWidth = width = image->width();
    screenHeight = height = image->height();
    left = top = 0;
    full = true;
  } else {
    screenWidth = AScreen->ScreenWidth();
    screenHeight = AScreen->ScreenHeight();
    left = AScreen->Left();
    top = AScreen->Top();
    width = AScreen->Width();
    height = AScreen->Height();
    full = AScreen->IsFull();
  }
  const bool placeSized = image->width() == width && image->height() == height;
  const bool takeOver = placeSized && full;
  if (!takeOver) {
    // A screen or place the decoder would refuse comes from a damaged record; allocating it
    // could take gigabytes.
    if (!BitmapSizeAllowed(screenWidth, screenHeight)) return false;
    // A stretch target is scaled whole before it is clipped to the screen.
    if (!placeSized && width > 0 && height > 0 && !BitmapSizeAllowed(width, height)) return false;
    if (!ResizeScreen(screenWidth, screenHeight)) return false;
  }

  if (screenWidth != FScreenWidth || screenHeight != FScreenHeight) FScreenChanged = true;
  FScreenWidth = screenWidth;
  FScreenHeight = screenHeight;
  FIsFull = full;
  FFrameLeft = left;
  FFrameTop = top;
  FFrameWidth = width;
  FFrameHeight = height;

  if (takeOver) {
    // The decoded picture is the screen: no pixel is copied.
    FScreen = std::move(image);
  } else if (placeSized) {
    CopyInto(*FScreen, *image, left, top);
  } else if (width > 0 && height > 0) {
    CopyInto(*FScreen, StretchTo(*image, width, height), left, top);
  }

  FReadScreen = true;
  if (FScreenChanged) {
    if (OnScreenChange) OnScreenChange(this);
    FScreenChanged = false;
  }
  return true;
}

bool TScreenFrame::AssignControl(const TControlItem *AMouse) {
  if (AMouse == nullptr || !FReadScreen) return false;
  FMouseLeft = AMouse->Left();
  FMouseTop = AMouse->Top();
  FMouseCursor = AMouse->Cursor();
  FMouseTick = AMouse->Tick();
  return true;
}
