#pragma once
// Programs that run beside a test: corvella-serve listening on a free port, corvella-fetch
// downloading in the background. Started with posix_spawn (see RunProgram for why not
// QProcess), with their output in files, and ended by the test through their process ids.

#include "support/test_support.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace servetest {

using namespace std::chrono_literals;

class TChild {
 public:
  // AStdout: a descriptor for the program's standard output instead of a file (Out() is then
  // empty).
  TChild(const QString &AProgram, const QStringList &AArgs, int AStdout = -1) {
    const QByteArray out = FDir.file("out").toLocal8Bit(), err = FDir.file("err").toLocal8Bit();
    std::vector<QByteArray> args{AProgram.toLocal8Bit()};
    for (const QString &a : AArgs) args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (AStdout >= 0)
      posix_spawn_file_actions_adddup2(&actions, AStdout, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TChild() {
    if (FPid > 0 && !FExit) {
      ::kill(FPid, SIGKILL);
      Wait(10s);
    }
  }
  TChild(const TChild &) = delete;
  TChild &operator=(const TChild &) = delete;

  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  void Signal(int ASignal) const {
    if (FPid > 0 && !FExit) ::kill(FPid, ASignal);
  }
  // The exit code (-1 after a signal) once the program has ended, nothing before ATimeout.
  std::optional<int> Wait(std::chrono::milliseconds ATimeout) {
    const auto until = std::chrono::steady_clock::now() + ATimeout;
    while (!FExit && FPid > 0) {
      int status = 0;
      const pid_t r = ::waitpid(FPid, &status, WNOHANG);
      if (r == FPid) {
        FExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (r < 0 || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(5ms);
    }
    return FExit;
  }
  QByteArray Out() const { return testsupport::ReadAll(FDir.file("out")); }
  QByteArray Err() const { return testsupport::ReadAll(FDir.file("err")); }
  // Waits until the program has printed AText on standard output.
  bool WaitForOutput(const QByteArray &AText, std::chrono::milliseconds ATimeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + ATimeout;
    while (!Out().contains(AText)) {
      if (std::chrono::steady_clock::now() > until || Wait(0ms)) return Out().contains(AText);
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  testsupport::TempFolder FDir;
  pid_t FPid = -1;
  std::optional<int> FExit;
};

// How a test starts corvella-serve beyond its arguments.
struct TServeSetup {
  int FileLimit = 0;  // > 0: the open-files limit (soft and hard) it runs under
  int Stdout = -1;    // >= 0: its standard output; the test then finds the port (PortIn)
};

// corvella-serve on a free loopback port.
class TServe : public TChild {
 public:
  TServe(const QString &ARoot, const QStringList &AArgs = {}, TServeSetup ASetup = {})
      : TChild(
            ASetup.FileLimit > 0 ? QString("/bin/sh") : Program(),
            (ASetup.FileLimit > 0
                 ? QStringList{"-c",
                               QString("ulimit -n %1 && exec \"$0\" \"$@\"").arg(ASetup.FileLimit),
                               Program()}
                 : QStringList()) +
                QStringList{"--root", ARoot, "--port", "0"} + AArgs,
            ASetup.Stdout) {
    if (ASetup.Stdout < 0 && WaitForOutput("listening on")) FPort = PortIn(Out());
  }
  int Port() const { return FPort; }
  void SetPort(int APort) { FPort = APort; }
  QString Log() const { return QString::fromUtf8(Out()); }
  // The port named by the first line of a log, 0 when there is none yet.
  static int PortIn(const QByteArray &ALog) {
    const auto m = QRegularExpression(":(\\d+), serving").match(QString::fromUtf8(ALog));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
  }
  static QString Program() { return testsupport::BuildDir() + "/bin/corvella-serve"; }

  // Resident memory now and at its peak, in bytes (0 when the process is gone).
  std::pair<qint64, qint64> Resident() const {
    const QByteArray status = testsupport::ReadAll(QString("/proc/%1/status").arg(Pid()));
    const auto field = [&](const char *AName) {
      const auto m =
          QRegularExpression(QString(AName) + ":\\s+(\\d+) kB").match(QString::fromLatin1(status));
      return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : 0;
    };
    return {field("VmRSS"), field("VmHWM")};
  }

 private:
  int FPort = 0;
};

// Waits until ACondition holds, at most ATimeout; whether it held.
template <class Condition>
bool Eventually(Condition ACondition, std::chrono::milliseconds ATimeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The port of the metrics listener (--metrics) a server's log names, 0 before it does.
inline int MetricsPortIn(const QString &ALog) {
  const auto m = QRegularExpression("metrics and health on [^ ]*:(\\d+)").match(ALog);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// A port on which nothing listens (for as long as nobody takes it again).
inline int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A recording of arbitrary bytes, A.icm, A.screen and A.voice below ARoot.
struct TRecordingBytes {
  QByteArray Icm, Screen, Voice;
};
inline TRecordingBytes WriteRecording(const QString &ARoot, const QString &AName,
                                      int AScreenBytes = 700000) {
  const auto bytes = [](int ASize, int ASeed) {
    QByteArray b(ASize, Qt::Uninitialized);
    uint32_t x = uint32_t(ASeed) * 2654435761u + 1;
    for (int i = 0; i < ASize; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b[i] = char(x);
    }
    return b;
  };
  TRecordingBytes r{bytes(40000, 1), bytes(AScreenBytes, 2), bytes(150000, 3)};
  const QString base = ARoot + "/" + AName;
  QDir().mkpath(QFileInfo(base).path());
  testsupport::WriteAll(base + ".icm", r.Icm);
  testsupport::WriteAll(base + ".screen", r.Screen);
  testsupport::WriteAll(base + ".voice", r.Voice);
  return r;
}

}  // namespace servetest
