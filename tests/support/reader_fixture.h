#pragma once
// Recordings for the reader's tests, written with the recording writer.

#include "reader/cv_reader.h"
#include "recwriter/recording_writer.h"
#include "jpegenc/jpeg_encode.h"
#include "support/frame_describe.h"
#include "support/test_support.h"

#include <QColor>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>


#include <vector>

namespace readertest {

// A JPEG of one colour (different colours give different bytes).
inline QByteArray Jpeg(int AWidth, int AHeight, QColor AColor = Qt::gray) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  image.fill(AColor);
  return EncodeJpeg(image, TJpegEncodeOptions{95});
}

// 8000 Hz 16-bit mono: 16 bytes per millisecond.
inline TWaveLayout SmallWave() {
  TWaveLayout layout;
  layout.samplesPerSec = 8000;
  return layout;
}

inline QByteArray Voice(int AMs) { return MakeWave(SmallWave(), MakeTone(SmallWave(), AMs)); }

using testsupport::Describe;

using testsupport::RunTool;
using testsupport::TRun;

}  // namespace readertest
