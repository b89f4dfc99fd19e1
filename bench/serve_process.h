#pragma once
// corvella-serve from the build's bin folder, on a free port, for the benchmarks that measure
// the real program: its port, its resident memory and the processor time it has used.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

class TServeProcess {
 public:
  explicit TServeProcess(const QString &ARoot, const QStringList &AArgs = {}) {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const QString bin = QFileInfo(QString::fromLocal8Bit(exe, int(std::max<ssize_t>(n, 0))))
                            .dir()
                            .filePath("../corvella-serve");
    std::vector<QByteArray> args{bin.toLocal8Bit(), "--root", ARoot.toLocal8Bit(), "--port", "0"};
    for (const QString &a : AArgs) args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray log = FLog.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && FPort == 0 && FPid > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto m = QRegularExpression(":(\\d+), serving").match(QString::fromUtf8(Log()));
      if (m.hasMatch()) FPort = m.captured(1).toInt();
    }
  }
  ~TServeProcess() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
    QFile::remove(FLog);
  }
  TServeProcess(const TServeProcess &) = delete;
  TServeProcess &operator=(const TServeProcess &) = delete;

  int Port() const { return FPort; }
  QByteArray Log() const {
    QFile f(FLog);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Resident memory now, and its peak so far, in bytes.
  std::pair<qint64, qint64> Resident() const {
    std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
    std::string key;
    qint64 value = 0, rss = 0, hwm = 0;
    while (status >> key) {
      if (key == "VmRSS:" && status >> value) rss = value * 1024;
      if (key == "VmHWM:" && status >> value) hwm = value * 1024;
    }
    return {rss, hwm};
  }
  // Processor time used so far (user and system), in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(FPid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
  }

 private:
  QString FLog = QDir::tempPath() + QString("/corvella-bench-serve-%1-%2.log")
                                        .arg(::getpid())
                                        .arg(reinterpret_cast<quintptr>(this));
  pid_t FPid = -1;
  int FPort = 0;
};
