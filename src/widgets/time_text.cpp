#include "widgets/time_text.h"

QString TimeText(qint64 AMilliseconds) {
  const qint64 seconds = AMilliseconds > 0 ? AMilliseconds / 1000 : 0;
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
