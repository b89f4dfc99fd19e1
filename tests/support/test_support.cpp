#include "support/test_support.h"

#include <QFile>

namespace testsupport {

TempFolder::TempFolder() : FDir(QDir::tempPath() + "/corvella-test-XXXXXX") {}

QString TempFolder::file(const QString &AName) const { return FDir.path() + "/" + AName; }

QByteArray ReadAll(const QString &AFileName) {
  QFile f(AFileName);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

bool WriteAll(const QString &AFileName, const QByteArray &AData) {
  QFile f(AFileName);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(AData) == AData.size();
}

bool AppendAll(const QString &AFileName, const QByteArray &AData) {
  QFile f(AFileName);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  return f.write(AData) == AData.size();
}

QString BuildDir() {
  const QByteArray v = qgetenv("CORVELLA_BUILD_DIR");
  return v.isEmpty() ? QString(".") : QString::fromLocal8Bit(v);
}

QString SourceDir() {
  const QByteArray v = qgetenv("CORVELLA_SOURCE_DIR");
  return v.isEmpty() ? QString(".") : QString::fromLocal8Bit(v);
}

}  // namespace testsupport
