// corvella-export run as a user runs it: its help, its answers to bad input, its exit statuses
// and Ctrl+C in the middle of an export.
#include "export_test_support.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using namespace exporttest;
using testsupport::TempFolder;

testsupport::TRun Export(const QStringList &AArgs) {
  return testsupport::RunTool("corvella-export", AArgs);
}

class ExportToolTest : public ::testing::Test {
 protected:
  QString Demo(const QStringList &AArgs) {
    const QString rec = MakeDemo(FRecordings.path(), "demo", AArgs);
    EXPECT_FALSE(rec.isEmpty());
    return rec;
  }
  TempFolder FRecordings;
  TempFolder FOutput;
};

TEST_F(ExportToolTest, HelpNamesEveryOption) {
  const testsupport::TRun run = Export({"--help"});
  EXPECT_EQ(run.ExitCode, 0);
  const QString help = QString::fromLocal8Bit(run.Out);
  EXPECT_TRUE(help.startsWith("Usage: corvella-export")) << help.left(80).toStdString();
  for (const char *option : {"--out", "--layout", "--size", "--fps", "--from", "--to", "--crf",
                             "--preset", "--quiet", "--stream", "--host", "--port", "--domain",
                             "--tls", "--ca-file", "--insecure", "--give-up", "Exit status"})
    EXPECT_TRUE(help.contains(option)) << option;
}

TEST_F(ExportToolTest, BadInputIsOneLineAndExitStatusTwo) {
  const QString rec = Demo({"--participants", "1", "--duration", "2", "--size", "320x180"});
  const QString out = FOutput.file("talk.mp4");
  struct {
    QStringList Args;
    const char *Says;
  } cases[] = {
      {{"--out", out}, "no recording"},
      {{rec}, "--out is required"},
      {{rec, rec, "--out", out}, "unexpected argument"},
      {{rec, "--out", out, "--layout", "mosaic"}, "--layout"},
      {{rec, "--out", out, "--size", "1281x720"}, "--size"},
      {{rec, "--out", out, "--fps", "0"}, "--fps"},
      {{rec, "--out", out, "--fps", "61"}, "--fps"},
      {{rec, "--out", out, "--from", "soon"}, "--from"},
      {{rec, "--out", out, "--from", "1", "--to", "0:01"}, "--to 0:01: the part ends at"},
      {{rec, "--out", out, "--from", "0:30"}, "--from 0:30: the part starts at 0:30, but the "
                                               "recording ends"},
      {{rec, "--out", out, "--from", "200"}, "--from 200:"},
      {{rec, "--out", out, "--crf", "52"}, "--crf 52: quality 52: expected 0 to 51"},
      {{rec, "--out", out, "--crf", "99"}, "--crf 99:"},
      {{rec, "--out", out, "--preset", "warp"}, "--preset"},
      {{rec, "--out", FOutput.file("talk.avi")}, "use .mp4, .webm or .mkv"},
      {{rec, "--out", FOutput.file("gone/talk.mp4")}, "no such folder"},
      {{rec, "--out", "/proc/talk.mp4"}, "cannot write there"},
      {{rec, "--out", out, "--bogus"}, "bogus"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Says);
    const testsupport::TRun run = Export(c.Args);
    EXPECT_EQ(run.ExitCode, 2);
    const QString err = QString::fromLocal8Bit(run.Err);
    EXPECT_TRUE(err.startsWith("corvella-export: ")) << err.toStdString();
    EXPECT_TRUE(err.contains(c.Says)) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  }
  EXPECT_TRUE(FolderEntries(FOutput.path()).isEmpty());
}

TEST_F(ExportToolTest, ExitStatusSaysWhatBecameOfTheExport) {
  const QString rec = Demo({"--participants", "1", "--duration", "2", "--size", "320x180"});
  const QString out = FOutput.file("talk.mp4");
  // Quiet and whole: nothing printed, the file there.
  testsupport::TRun run = Export({rec, "--out", out, "--size", "320x180", "--quiet"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_TRUE(run.Out.isEmpty() && run.Err.isEmpty()) << run.Out.constData() << run.Err.constData();
  EXPECT_TRUE(QFile::exists(out));
  // Not quiet: a summary; an existing file is replaced by the new one.
  run = Export({rec, "--out", out, "--size", "320x180", "--layout", "main", "--fps", "5"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_TRUE(run.Out.contains("0:02, 320x180, 5 fps, with sound")) << run.Out.constData();
  EXPECT_EQ(StreamOf(Probe(out), "video").value("avg_frame_rate").toString(), "5/1");
  // A recording that cannot be read.
  run = Export({FRecordings.file("none.icm"), "--out", out});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Err.contains("none.icm")) << run.Err.constData();
  // Damaged: exported, with a warning and its own status.
  QFile screen(QString(rec).replace(".icm", ".screen"));
  ASSERT_TRUE(screen.resize(screen.size() / 2));
  run = Export({rec, "--out", out, "--size", "320x180", "--quiet"});
  EXPECT_EQ(run.ExitCode, 3);
  EXPECT_TRUE(run.Err.contains("warning:")) << run.Err.constData();
  EXPECT_EQ(FolderEntries(FOutput.path()), QStringList{"talk.mp4"});
}

// Starts the tool with its output thrown away; the process id, or -1.
pid_t Spawn(const QStringList &AArgs) {
  const QByteArray program = QFile::encodeName(testsupport::BuildDir() + "/bin/corvella-export");
  QList<QByteArray> args{program};
  for (const QString &a : AArgs) args << QFile::encodeName(a);
  std::vector<char *> argv;
  for (QByteArray &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST_F(ExportToolTest, CtrlCStopsCleanlyAndLeavesNoHalfFile) {
  const QString rec =
      Demo({"--participants", "2", "--duration", "60", "--size", "320x180", "--fps", "2"});
  const QString out = FOutput.file("talk.mp4");
  const pid_t pid = Spawn({rec, "--out", out, "--fps", "30", "--size", "1280x720"});
  ASSERT_GT(pid, 0);
  // Interrupted once the export is under way: its hidden file has appeared.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (FolderEntries(FOutput.path()).isEmpty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(FolderEntries(FOutput.path()).isEmpty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_TRUE(FolderEntries(FOutput.path()).isEmpty())
      << FolderEntries(FOutput.path()).join(",").toStdString();
}

// Waits up to 60 s for the export's hidden file to appear in AFolder, beside AKeep.
bool WaitForPart(const QString &AFolder, const QStringList &AKeep = {}) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    for (const QString &entry : FolderEntries(AFolder))
      if (!AKeep.contains(entry) && entry.endsWith(".part")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Whatever ends the export (a second Ctrl+C before the first has stopped it, SIGTERM, SIGHUP,
// SIGQUIT, a crash), its partial file goes with it.
TEST_F(ExportToolTest, EverySignalThatEndsItRemovesThePartialFile) {
  const QString rec =
      Demo({"--participants", "2", "--duration", "60", "--size", "320x180", "--fps", "2"});
  const QString out = FOutput.file("talk.mp4");
  struct {
    const char *Name;
    std::vector<int> Signals;
  } cases[] = {{"Ctrl+C twice, 20 ms apart", {SIGINT, SIGINT}},
               {"SIGTERM", {SIGTERM}},
               {"SIGHUP twice", {SIGHUP, SIGHUP}},
               {"SIGQUIT", {SIGQUIT}},
               {"a crash (SIGSEGV)", {SIGSEGV}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const pid_t pid = Spawn({rec, "--out", out, "--fps", "30", "--size", "1280x720"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForPart(FOutput.path()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int signal : c.Signals) {
      ASSERT_EQ(::kill(pid, signal), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Stopped in time: 128 + the signal; otherwise ended by it.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) - 128 : WTERMSIG(status);
    EXPECT_EQ(code, c.Signals.back());
    EXPECT_TRUE(FolderEntries(FOutput.path()).isEmpty())
        << FolderEntries(FOutput.path()).join(",").toStdString();
  }
}

// A partial file left by an export that was killed outright (SIGKILL) is removed by the next
// export to the same file; one that a running export holds is left alone, as are the partial
// files of other outputs.
TEST_F(ExportToolTest, StalePartialFilesOfTheOutputAreRemoved) {
  const QString rec =
      Demo({"--participants", "1", "--duration", "60", "--size", "320x180", "--fps", "2"});
  const QString out = FOutput.file("talk.mp4");
  const pid_t pid = Spawn({rec, "--out", out, "--fps", "30", "--size", "1280x720"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForPart(FOutput.path()));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const QStringList left = FolderEntries(FOutput.path());
  ASSERT_EQ(left.size(), 1);
  // A running export's file (locked), and another output's left-over.
  const QString live = FOutput.file(".talk.mp4.Live01.part");
  ASSERT_TRUE(testsupport::WriteAll(live, "in use"));
  const int fd = ::open(QFile::encodeName(live).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(testsupport::WriteAll(FOutput.file(".other.mp4.Dead01.part"), "x"));

  const testsupport::TRun run =
      Export({rec, "--out", out, "--size", "320x180", "--to", "0:02", "--quiet"});
  ::close(fd);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  QStringList want{".other.mp4.Dead01.part", ".talk.mp4.Live01.part", "talk.mp4"};
  QStringList got = FolderEntries(FOutput.path());
  got.sort();
  want.sort();
  EXPECT_EQ(got, want) << left.join(",").toStdString();
}

// An output that cannot be written to its end (here a file-size limit, as a full disk) is
// reported by the name the user gave, not by the hidden partial file, and leaves nothing.
TEST_F(ExportToolTest, AWriteFailureNamesTheOutputFile) {
  const QString rec = Demo({"--participants", "1", "--duration", "10", "--size", "320x180"});
  const QString out = FOutput.file("talk.mp4");
  const QString tool = testsupport::BuildDir() + "/bin/corvella-export";
  const testsupport::TRun run = testsupport::RunProgram(
      "/bin/sh",
      {"-c", "ulimit -f 20 && exec \"$0\" \"$@\"", tool, rec, "--out", out, "--quiet",
       // The chapters' text cache would meet the same limit first and only warn.
       "--no-chapters"});
  EXPECT_EQ(run.ExitCode, 1) << run.Err.constData();
  const QString err = QString::fromLocal8Bit(run.Err);
  EXPECT_TRUE(err.startsWith("corvella-export: " + out + ": ")) << err.toStdString();
  EXPECT_FALSE(err.contains(".part")) << err.toStdString();
  EXPECT_TRUE(FolderEntries(FOutput.path()).isEmpty())
      << FolderEntries(FOutput.path()).join(",").toStdString();
}

}  // namespace
