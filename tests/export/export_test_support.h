#pragma once
// Helpers of the export tests: demo recordings written by corvella-mkrec, and an exported file
// looked at as a viewer does, through FFmpeg's own programs (ffprobe for what the file says it
// holds, ffmpeg to decode pictures and sound).

#include "support/test_support.h"

#include <QImage>
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace exporttest {

// The lamp of the demo's screens (lit red during each whole second's beep) on a screen of
// ASize.
QRect LampRect(const QSize &AScreen);

// Writes a demo recording BASE.icm/.screen/.voice into AFolder with corvella-mkrec's options
// AArgs (besides --output); returns the index file's name, empty when mkrec failed.
QString MakeDemo(const QString &AFolder, const QString &ABase, const QStringList &AArgs);

// ffprobe's view of a file: "format" and "streams" (an empty object when ffprobe failed).
QJsonObject Probe(const QString &AFileName);
// The first stream of a kind ("video", "audio") in a probe; empty when there is none.
QJsonObject StreamOf(const QJsonObject &AProbe, const QString &AKind);

// The first picture that starts at or after ASeconds, as a viewer decodes it (RGB32); null when
// ffmpeg failed. With ACrop, only that part of the picture.
QImage DecodePicture(const QString &AFileName, double ASeconds, const QRect &ACrop = QRect());
// Every picture of the file cropped to ACrop, in order.
std::vector<QImage> DecodePictures(const QString &AFileName, const QRect &ACrop);
// The sound as 16-bit mono samples at 48 kHz.
std::vector<qint16> DecodeSound(const QString &AFileName);

// Peak signal-to-noise ratio of two pictures over ARect (in dB; 99 for identical pictures).
double Psnr(const QImage &AOne, const QImage &ATwo, const QRect &ARect);

// The times (in s) at which a beep starts: the sound rises above a quarter of full scale after
// at least 200 ms below it.
std::vector<double> BeepStarts(const std::vector<qint16> &ASamples, int ARate = 48000);
// The indexes of the pictures whose lamp is lit: mostly red.
std::vector<int> LitPictures(const std::vector<QImage> &ALamps);

// Names in a folder, hidden ones included.
QStringList FolderEntries(const QString &AFolder);

}  // namespace exporttest
