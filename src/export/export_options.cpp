#include "export/export_options.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

std::optional<TExportContainer> ContainerOfFile(const QString &AFileName) {
  const QString ext = QFileInfo(AFileName).suffix().toLower();
  if (ext == QLatin1String("mp4")) return ecMp4;
  if (ext == QLatin1String("webm")) return ecWebm;
  if (ext == QLatin1String("mkv")) return ecMkv;
  return std::nullopt;
}

std::optional<qint64> ParsePlayTime(const QString &AText) {
  // Whole days of recording are far beyond what a meeting lasts; the bound keeps every sum
  // below in range.
  constexpr qint64 kMaxMs = qint64(100) * 3600 * 1000;
  static const QRegularExpression form(
      QStringLiteral(R"(^(?:(?:(\d{1,3}):)?(\d{1,2}):)?(\d{1,9})(?:\.(\d{1,3})\d*)?$)"));
  const QRegularExpressionMatch m = form.match(AText.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const bool hasHours = m.capturedLength(1) > 0;
  const bool hasMinutes = m.capturedLength(2) > 0;
  const qint64 hours = hasHours ? m.captured(1).toLongLong() : 0;
  const qint64 minutes = hasMinutes ? m.captured(2).toLongLong() : 0;
  const qint64 seconds = m.captured(3).toLongLong();
  // After a colon, minutes and seconds are clock digits; plain seconds may be any number.
  if (hasMinutes && (seconds > 59 || m.capturedLength(3) > 2)) return std::nullopt;
  if (hasHours && minutes > 59) return std::nullopt;
  QString fraction = m.captured(4);
  const qint64 ms =
      fraction.isEmpty() ? 0 : fraction.leftJustified(3, QLatin1Char('0')).toLongLong();
  const qint64 total = ((hours * 60 + minutes) * 60 + seconds) * 1000 + ms;
  if (total > kMaxMs) return std::nullopt;
  return total;
}

std::optional<QSize> ParseVideoSize(const QString &AText) {
  static const QRegularExpression form(QStringLiteral(R"(^(\d{1,5})[xX](\d{1,5})$)"));
  const QRegularExpressionMatch m = form.match(AText.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
  const auto usable = [](int ASide) {
    // 4:2:0 video halves the colour planes in both directions: odd sides cannot be encoded.
    return ASide >= TExportOptions::kMinSide && ASide <= TExportOptions::kMaxSide && ASide % 2 == 0;
  };
  if (!usable(w) || !usable(h)) return std::nullopt;
  return QSize(w, h);
}

QString PlayTimeText(qint64 AMs) {
  const qint64 ms = std::max<qint64>(0, AMs);
  const qint64 s = ms / 1000, h = s / 3600, m = s / 60 % 60, sec = s % 60;
  QString text = h > 0 ? QStringLiteral("%1:%2:%3")
                             .arg(h)
                             .arg(m, 2, 10, QLatin1Char('0'))
                             .arg(sec, 2, 10, QLatin1Char('0'))
                       : QStringLiteral("%1:%2").arg(m).arg(sec, 2, 10, QLatin1Char('0'));
  if (ms % 1000) text += QStringLiteral(".%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
  return text;
}

QString CheckOptions(const TExportOptions &AOptions, QString *AOption) {
  const auto at = [AOption](const char *AName, const QString &AProblem) {
    if (AOption) *AOption = QLatin1String(AName);
    return AProblem;
  };
  if (AOption) AOption->clear();
  if (AOptions.OutFile.isEmpty()) return at("out", QStringLiteral("no output file is given"));
  if (!ContainerOfFile(AOptions.OutFile))
    return at("out", QStringLiteral("%1: unknown kind of video file (use .mp4, .webm or .mkv)")
                         .arg(AOptions.OutFile));
  const QSize size = AOptions.Size;
  if (!ParseVideoSize(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())))
    return at("size", QStringLiteral("size %1x%2: width and height must be even, from %3 to %4")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(TExportOptions::kMinSide)
                          .arg(TExportOptions::kMaxSide));
  if (AOptions.Fps < TExportOptions::kMinFps || AOptions.Fps > TExportOptions::kMaxFps)
    return at("fps", QStringLiteral("%1 pictures per second: expected %2 to %3")
                         .arg(AOptions.Fps)
                         .arg(TExportOptions::kMinFps)
                         .arg(TExportOptions::kMaxFps));
  if (AOptions.FromMs < 0)
    return at("from", QStringLiteral("the part cannot start before the recording"));
  if (AOptions.ToMs >= 0 && AOptions.ToMs <= AOptions.FromMs)
    return at("to", QStringLiteral("the part ends at %1, not after its start at %2")
                        .arg(PlayTimeText(AOptions.ToMs), PlayTimeText(AOptions.FromMs)));
  // x264's scale ends at 51, VP9's at 63.
  const int maxCrf = *ContainerOfFile(AOptions.OutFile) == ecWebm ? 63 : 51;
  if (AOptions.Crf > maxCrf)
    return at("crf", QStringLiteral("quality %1: expected 0 to %2 for this kind of file")
                         .arg(AOptions.Crf)
                         .arg(maxCrf));
  return QString();
}
