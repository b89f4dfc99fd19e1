#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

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

TRun RunProgram(const QString &AProgram, const QStringList &AArgs, int ATimeoutMs) {
  TempFolder dir;
  const QByteArray out = dir.file("out").toLocal8Bit(), err = dir.file("err").toLocal8Bit();
  std::vector<QByteArray> args{AProgram.toLocal8Bit()};
  for (const QString &a : AArgs) args.push_back(a.toLocal8Bit());
  std::vector<char *> argv;
  for (QByteArray &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  TRun r;
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = -1;  // not an exit status, should waitpid fail
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (clock.elapsed() > ATimeoutMs && !r.TimedOut) {
      r.TimedOut = true;
      kill(pid, SIGKILL);
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) r.ExitCode = WEXITSTATUS(status);
  r.Out = ReadAll(dir.file("out"));
  r.Err = ReadAll(dir.file("err"));
  return r;
}

TRun RunTool(const QString &ATool, const QStringList &AArgs, int ATimeoutMs) {
  return RunProgram(BuildDir() + "/bin/" + ATool, AArgs, ATimeoutMs);
}

QString BuildDir() {
  const QByteArray v = qgetenv("CORVELLA_BUILD_DIR");
  return v.isEmpty() ? QString(".") : QString::fromLocal8Bit(v);
}

QString SourceDir() {
  const QByteArray v = qgetenv("CORVELLA_SOURCE_DIR");
  return v.isEmpty() ? QString(".") : QString::fromLocal8Bit(v);
}

TLogChannelOn::TLogChannelOn() {
  QLoggingCategory::setFilterRules(QStringLiteral("corvella.log.info=true"));
}

TLogChannelOn::~TLogChannelOn() { QLoggingCategory::setFilterRules(QString()); }

}  // namespace testsupport
