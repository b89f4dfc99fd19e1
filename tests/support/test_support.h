#pragma once
// Helpers shared by the test suites.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A fresh folder removed when the object goes away.
class TempFolder {
 public:
  TempFolder();
  QString path() const { return FDir.path(); }
  // path() + "/" + AName
  QString file(const QString &AName) const;
  std::string fileStd(const QString &AName) const { return file(AName).toStdString(); }

 private:
  QTemporaryDir FDir;
};

QByteArray ReadAll(const QString &AFileName);
bool WriteAll(const QString &AFileName, const QByteArray &AData);
bool AppendAll(const QString &AFileName, const QByteArray &AData);

// Folders of the build and the source tree (set by CTest; fall back to the working folder).
QString BuildDir();
QString SourceDir();

}  // namespace testsupport
