#include "export_test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace exporttest {

QRect LampRect(const QSize &AScreen) {
  const int w = AScreen.width(), h = AScreen.height();
  const int u = std::max(4, std::min(w, h) / 20);
  return QRect(w * 80 / 100, h * 64 / 100 - u, 3 * u, 2 * u);
}

QString MakeDemo(const QString &AFolder, const QString &ABase, const QStringList &AArgs) {
  const QString base = QDir(AFolder).filePath(ABase);
  const testsupport::TRun run =
      testsupport::RunTool("corvella-mkrec", QStringList{"--output", base, "--quiet"} + AArgs);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  return run.ExitCode == 0 ? base + ".icm" : QString();
}

QJsonObject Probe(const QString &AFileName) {
  const testsupport::TRun run = testsupport::RunProgram(
      "ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", AFileName});
  if (run.ExitCode != 0) return QJsonObject();
  return QJsonDocument::fromJson(run.Out).object();
}

QJsonObject StreamOf(const QJsonObject &AProbe, const QString &AKind) {
  for (const QJsonValue &stream : AProbe.value("streams").toArray())
    if (stream.toObject().value("codec_type").toString() == AKind) return stream.toObject();
  return QJsonObject();
}

namespace {

// The file's picture size from its first video stream.
QSize PictureSize(const QString &AFileName) {
  const QJsonObject video = StreamOf(Probe(AFileName), "video");
  return QSize(video.value("width").toInt(), video.value("height").toInt());
}

std::vector<QImage> RawPictures(const QByteArray &ABytes, const QSize &ASize) {
  std::vector<QImage> pictures;
  const qsizetype frameBytes = qsizetype(ASize.width()) * ASize.height() * 3;
  if (frameBytes <= 0) return pictures;
  for (qsizetype at = 0; at + frameBytes <= ABytes.size(); at += frameBytes) {
    QImage rgb(reinterpret_cast<const uchar *>(ABytes.constData() + at), ASize.width(),
               ASize.height(), ASize.width() * 3, QImage::Format_RGB888);
    pictures.push_back(rgb.convertToFormat(QImage::Format_RGB32));
  }
  return pictures;
}

QStringList CropFilter(const QRect &ACrop) {
  if (ACrop.isNull()) return {};
  return {"-vf", QStringLiteral("crop=%1:%2:%3:%4")
                     .arg(ACrop.width())
                     .arg(ACrop.height())
                     .arg(ACrop.x())
                     .arg(ACrop.y())};
}

}  // namespace

QImage DecodePicture(const QString &AFileName, double ASeconds, const QRect &ACrop) {
  const QSize size = ACrop.isNull() ? PictureSize(AFileName) : ACrop.size();
  const testsupport::TRun run = testsupport::RunProgram(
      "ffmpeg", QStringList{"-v", "error", "-ss", QString::number(ASeconds, 'f', 3), "-i",
                            AFileName, "-frames:v", "1"} +
                    CropFilter(ACrop) + QStringList{"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (run.ExitCode != 0) return QImage();
  const std::vector<QImage> pictures = RawPictures(run.Out, size);
  return pictures.empty() ? QImage() : pictures.front();
}

std::vector<QImage> DecodePictures(const QString &AFileName, const QRect &ACrop) {
  const testsupport::TRun run = testsupport::RunProgram(
      "ffmpeg", QStringList{"-v", "error", "-i", AFileName} + CropFilter(ACrop) +
                    QStringList{"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (run.ExitCode != 0) return {};
  return RawPictures(run.Out, ACrop.size());
}

std::vector<qint16> DecodeSound(const QString &AFileName) {
  const testsupport::TRun run = testsupport::RunProgram(
      "ffmpeg",
      {"-v", "error", "-i", AFileName, "-vn", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
  std::vector<qint16> samples(size_t(run.Out.size()) / 2);
  if (!samples.empty()) std::memcpy(samples.data(), run.Out.constData(), samples.size() * 2);
  return samples;
}

double Psnr(const QImage &AOne, const QImage &ATwo, const QRect &ARect) {
  double sum = 0;
  qint64 count = 0;
  for (int y = ARect.top(); y <= ARect.bottom(); ++y) {
    for (int x = ARect.left(); x <= ARect.right(); ++x) {
      const QRgb a = AOne.pixel(x, y), b = ATwo.pixel(x, y);
      for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) sum += d * d;
      count += 3;
    }
  }
  if (count == 0 || sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

std::vector<double> BeepStarts(const std::vector<qint16> &ASamples, int ARate) {
  std::vector<double> starts;
  const qint64 quietNeeded = ARate / 5;
  qint64 lastLoud = -quietNeeded;
  for (size_t i = 0; i < ASamples.size(); ++i) {
    if (std::abs(int(ASamples[i])) <= 8192) continue;
    if (qint64(i) - lastLoud >= quietNeeded) starts.push_back(double(i) / ARate);
    lastLoud = qint64(i);
  }
  return starts;
}

std::vector<int> LitPictures(const std::vector<QImage> &ALamps) {
  std::vector<int> lit;
  for (size_t i = 0; i < ALamps.size(); ++i) {
    const QImage &lamp = ALamps[i];
    qint64 red = 0, pixels = 0;
    for (int y = 0; y < lamp.height(); ++y)
      for (int x = 0; x < lamp.width(); ++x, ++pixels) {
        const QRgb p = lamp.pixel(x, y);
        if (qRed(p) > 200 && qGreen(p) < 110 && qBlue(p) < 110) ++red;
      }
    if (pixels > 0 && red * 2 > pixels) lit.push_back(int(i));
  }
  return lit;
}

QStringList FolderEntries(const QString &AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot);
}

}  // namespace exporttest
