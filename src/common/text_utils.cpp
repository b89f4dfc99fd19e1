#include "common/text_utils.h"

#include <QDir>
#include <QFileInfo>

bool Contains(const QString &ASub, const QString &AText) {
  return AText.contains(ASub, Qt::CaseSensitive);
}

int LastPos(const QString &ASub, const QString &AText) {
  if (ASub.isEmpty() || ASub.size() > AText.size()) return 0;
  const qsizetype i = AText.lastIndexOf(ASub, -1, Qt::CaseSensitive);
  return i < 0 ? 0 : int(i) + 1;
}

QString TextBefore(const QString &AText, const QString &ADelim) {
  const qsizetype i = ADelim.isEmpty() ? -1 : AText.indexOf(ADelim);
  return i < 0 ? QString() : AText.left(i);
}

QString TextAfter(const QString &AText, const QString &ADelim) {
  const qsizetype i = ADelim.isEmpty() ? -1 : AText.indexOf(ADelim);
  return i < 0 ? QString() : AText.mid(i + ADelim.size());
}

QString TextBeforeLast(const QString &AText, const QString &ADelim) {
  const int p = LastPos(ADelim, AText);
  return p == 0 ? QString() : AText.left(p - 1);
}

QString LeftStr(const QString &AText, int ACount) {
  return ACount <= 0 ? QString() : AText.left(ACount);
}

QString RightStr(const QString &AText, int ACount) {
  if (AText.size() > ACount) return ACount <= 0 ? QString() : AText.right(ACount);
  return AText;
}

QString DropFirst(const QString &AText, int ACount) {
  if (ACount <= 0) return AText;
  return AText.mid(ACount);
}

QString DropLast(const QString &AText, int ACount) {
  if (AText.size() <= 1) return QString();
  if (ACount <= 0) return AText;
  return AText.left(std::max<qsizetype>(0, AText.size() - ACount));
}

void Split(QStringList &AList, const QString &AText, const QString &ADelim) {
  if (AText.isEmpty()) return;
  if (ADelim.isEmpty()) {
    AList.append(AText);
    return;
  }
  qsizetype from = 0;
  for (;;) {
    const qsizetype i = AText.indexOf(ADelim, from);
    if (i < 0) break;
    AList.append(AText.mid(from, i - from));
    from = i + ADelim.size();
  }
  AList.append(AText.mid(from));
}

QString TrimSpaces(const QString &AText) {
  qsizetype b = 0, e = AText.size();
  while (b < e && AText.at(b) == QLatin1Char(' ')) ++b;
  while (e > b && AText.at(e - 1) == QLatin1Char(' ')) --e;
  return AText.mid(b, e - b);
}

void TrimList(QStringList &AList) {
  QStringList out;
  out.reserve(AList.size());
  for (const QString &s : std::as_const(AList)) {
    QString t = TrimSpaces(s);
    if (!t.isEmpty()) out.append(t);
  }
  AList = out;
}

bool ForceDir(const QString &APath) {
  if (APath.isEmpty()) return false;
  if (QFileInfo(APath).isDir()) return true;
  QDir().mkpath(APath);
  return QFileInfo(APath).isDir();
}
