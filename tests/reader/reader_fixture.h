#pragma once
// Recordings for the reader's tests, written with the recording writer.

#include "recording/cv_reader.h"
#include "recwriter/recording_writer.h"
#include "render/jpeg_encode.h"
#include "support/test_support.h"

#include <QColor>
#include <QImage>
#include <QStringList>

namespace readertest {

// A JPEG of one colour (different colours give different bytes).
inline QByteArray Jpeg(int AWidth, int AHeight, QColor AColor = Qt::gray) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  image.fill(AColor);
  return EncodeJpeg(image, TJpegEncodeOptions{95});
}

// 8000 Hz 16-bit mono: 16 bytes per millisecond.
inline TWaveSpec SmallWave() {
  TWaveSpec spec;
  spec.samplesPerSec = 8000;
  return spec;
}

inline QByteArray Voice(int AMs) { return MakeWave(SmallWave(), MakeTone(SmallWave(), AMs)); }

// One line per item, for comparing frame lists.
inline QString Describe(const TFrameItem &AItem) {
  QString s = QString("%1@%2 %3").arg(AItem.Kind()).arg(AItem.Tick()).arg(AItem.NickName());
  if (auto *sc = dynamic_cast<const TScreenItem *>(&AItem)) {
    s += QString(" pos=%1 %2,%3 %4x%5 of %6x%7%8 size=%9")
             .arg(sc->Position())
             .arg(sc->Left())
             .arg(sc->Top())
             .arg(sc->Width())
             .arg(sc->Height())
             .arg(sc->ScreenWidth())
             .arg(sc->ScreenHeight())
             .arg(sc->IsMobile() ? " mobile" : "")
             .arg(sc->ImageSize());
  } else if (auto *c = dynamic_cast<const TControlItem *>(&AItem)) {
    s += QString(" %1,%2 cursor=%3").arg(c->Left()).arg(c->Top()).arg(c->Cursor());
  } else if (auto *m = dynamic_cast<const TMemberItem *>(&AItem)) {
    s += " [" + m->MemberList().join(",") + "]";
  }
  return s;
}

inline QStringList Describe(const TFrameList &AList) {
  QStringList out;
  for (const auto &item : AList) out << Describe(*item);
  return out;
}

}  // namespace readertest
