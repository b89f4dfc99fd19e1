#include "common/file_identity.h"

#include <QCryptographicHash>
#include <QFileInfo>

bool IdentifyFile(const QString &AFileName, qint64 &ASize, qint64 &AModified) {
  const QFileInfo info(AFileName);
  if (!info.isFile()) return false;
  ASize = info.size();
  AModified = info.lastModified().toMSecsSinceEpoch();
  return true;
}

QString IdentityName(const QString &AFileName, qint64 ASize, qint64 AModified) {
  const QByteArray identity =
      AFileName.toUtf8() + '\n' + QByteArray::number(ASize) + '\n' + QByteArray::number(AModified);
  return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex());
}
