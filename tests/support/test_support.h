#pragma once
// Helpers shared by the test suites.

#include <QByteArray>
#include <QString>
#include <QStringList>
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

// What a program run by a test printed and how it ended (ExitCode -1: did not start, or was
// ended by a signal; TimedOut: it was killed for running too long).
struct TRun {
  int ExitCode = -1;
  bool TimedOut = false;
  QByteArray Out, Err;
};

// Runs a program (looked up on PATH when the name has no folder) and collects its output.
// posix_spawn rather than QProcess: QProcess's child shares the parent's memory until exec and
// runs intercepted library calls there, which corrupts ThreadSanitizer's view of the parent for
// the tests that follow in the same process.
// A program still running after ATimeoutMs is killed, so a hang fails the test at once.
TRun RunProgram(const QString &AProgram, const QStringList &AArgs, int ATimeoutMs = 300000);
// Runs one of the project's tools from <build>/bin.
TRun RunTool(const QString &ATool, const QStringList &AArgs, int ATimeoutMs = 300000);

// Turns the log writer's Qt logging category ("corvella.log", off by default) on for the
// object's lifetime, for tests that read the lines it sends there.
class TLogChannelOn {
 public:
  TLogChannelOn();
  ~TLogChannelOn();
};

// Folders of the build and the source tree (set by CTest; fall back to the working folder).
QString BuildDir();
QString SourceDir();

}  // namespace testsupport
