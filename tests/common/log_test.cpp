#include "common/cv_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

// Collects what reaches Qt logging from the log writer.
std::mutex gCapturedLock;
QStringList gCaptured;

void CaptureHandler(QtMsgType, const QMessageLogContext &AContext, const QString &AMessage) {
  if (QByteArray(AContext.category) != "corvella.log") return;
  std::lock_guard<std::mutex> guard(gCapturedLock);
  gCaptured << AMessage;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(gCapturedLock);
      gCaptured.clear();
    }
    FOldHandler = qInstallMessageHandler(CaptureHandler);
    FFolder = FTemp.file("data/Log");
    SetLogFolder(FFolder);
    SetLogFullLogging(false);
    SetClock(QDate(2026, 1, 31), QTime(23, 59, 59, 500));
  }
  void TearDown() override {
    qInstallMessageHandler(FOldHandler);
    SetLogFolder(QString());
    SetLogFullLogging(false);
    SetLogClock({});
  }
  void SetClock(QDate ADate, QTime ATime) {
    const QDateTime at(ADate, ATime);
    SetLogClock([at] { return at; });
  }
  QByteArray Day(QDate ADate) const { return testsupport::ReadAll(LogFileName(FFolder, ADate)); }
  QStringList Captured() {
    std::lock_guard<std::mutex> guard(gCapturedLock);
    return gCaptured;
  }

  testsupport::TLogChannelOn FChannelOn;
  testsupport::TempFolder FTemp;
  QString FFolder;
  QtMessageHandler FOldHandler = nullptr;
};

TEST(LogFormat, FillsTypedArguments) {
  struct Case {
    QString got, expected;
  } cases[] = {
      {FormatLogText("[CLEAR CAP] : %d/%d...%d", {51, 50, 0}), "[CLEAR CAP] : 51/50...0"},
      {FormatLogText("[Drop Frame: %s] Put Item => not Null (W: %d R: %d)",
                     {QString("FramePlayerQueue"), 99, -1}),
       "[Drop Frame: FramePlayerQueue] Put Item => not Null (W: 99 R: -1)"},
      {FormatLogText("[%.2d:%.2d:%.2d]", {5, 0, 59}), "[05:00:59]"},
      {FormatLogText("%.4d%.2d%.2d", {2026, 1, 31}), "20260131"},
      {FormatLogText("%.3d|%5d|%-5d|%05d", {-7, 42, 42, -42}), "-007|   42|42   |-0042"},
      {FormatLogText("%x %X %u", {255, 255, -1}), "ff FF 4294967295"},
      {FormatLogText("%d", {INT64_MIN}), "-9223372036854775808"},
      {FormatLogText("%s %d %.2s", {7, "text", "abc"}), "7 text ab"},
      {FormatLogText("100%% %s", {QString::fromUtf8("회의")}), QString::fromUtf8("100% 회의")},
      // Nothing to fill with, or nothing known to fill: the directive stays as written.
      {FormatLogText("%d and %s", {1}), "1 and %s"},
      {FormatLogText("%q %d %", {3}), "%q 3 %"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST_F(LogTest, LineFormatAndDailyFilesAcrossMidnight) {
  ASSERT_FALSE(QFileInfo::exists(FFolder));
  WriteLog("before midnight", 0);
  EXPECT_TRUE(QFileInfo(FFolder).isDir()) << "the missing folder is created by the first line";
  SetClock(QDate(2026, 2, 1), QTime(0, 0, 0, 1));
  WriteLogFmt("after %s (%d)", {"midnight", 3}, 3);

  EXPECT_EQ(Day(QDate(2026, 1, 31)), "[23:59:59],before midnight\r\n");
  EXPECT_EQ(Day(QDate(2026, 2, 1)), "[00:00:00],after midnight (3)\r\n");
  EXPECT_TRUE(QFileInfo::exists(FFolder + "/20260131.LOG"));
  EXPECT_EQ(Captured(),
            QStringList({"[23:59:59],before midnight", "[00:00:00],after midnight (3)"}));
}

TEST_F(LogTest, LevelsAndBlankTexts) {
  WriteLog("   ", 0);
  WriteLog(" \t\r\n", 3);
  WriteLog("quiet", 1);
  WriteLog("also quiet", 5);
  EXPECT_FALSE(QFileInfo::exists(LogFileName(FFolder, QDate(2026, 1, 31))));
  EXPECT_TRUE(Captured().isEmpty()) << "blank texts do not even reach Qt logging";

  SetLogFullLogging(true);
  WriteLog("  kept as given ", 1);
  WriteLog("zero", 0);
  EXPECT_EQ(Day(QDate(2026, 1, 31)), "[23:59:59],  kept as given \r\n[23:59:59],zero\r\n");
  EXPECT_EQ(Captured(), QStringList({"[23:59:59],zero"})) << "only levels 0 and 3 go to Qt";
}

TEST_F(LogTest, QtLoggingIsQuietByDefaultAndTheFileKeepsEverything) {
  // As a terminal sees it: no rule turns the category on, so a streamed download's line per
  // block (level 3) and the errors' level 0 lines reach only the file.
  QLoggingCategory::setFilterRules(QString());
  WriteLog("Stream Download screen : 0, 65536", 3);
  WriteLog("[VIEW] Except StopViewer 1: 1, failed", 0);
  EXPECT_TRUE(Captured().isEmpty());
  EXPECT_EQ(Day(QDate(2026, 1, 31)),
            "[23:59:59],Stream Download screen : 0, 65536\r\n"
            "[23:59:59],[VIEW] Except StopViewer 1: 1, failed\r\n");

  QLoggingCategory::setFilterRules(QStringLiteral("corvella.log.info=true"));
  WriteLog("Stream Download voice : 0, 65536", 3);
  EXPECT_EQ(Captured(), QStringList({"[23:59:59],Stream Download voice : 0, 65536"}));
}

TEST_F(LogTest, AppendsToExistingFileInLocaleEncoding) {
  ASSERT_TRUE(QDir().mkpath(FFolder));
  ASSERT_TRUE(testsupport::WriteAll(LogFileName(FFolder, QDate(2026, 1, 31)), "old\r\n"));
  WriteLog(QString::fromUtf8("참가자 ✓"), 0);
  // A lone surrogate cannot be encoded; it becomes the encoder's replacement, nothing is lost
  // around it.
  WriteLog(QString("a") + QChar(0xD800) + "b", 0);
  const QByteArray got = Day(QDate(2026, 1, 31));
  EXPECT_TRUE(
      got.startsWith("old\r\n[23:59:59],\xEC\xB0\xB8\xEA\xB0\x80\xEC\x9E\x90 \xE2\x9C\x93\r\n"))
      << got.toStdString();
  EXPECT_TRUE(got.contains("[23:59:59],a"));
  EXPECT_TRUE(got.endsWith("b\r\n"));
}

TEST_F(LogTest, FailuresAreSilent) {
  // The log folder's place is taken by a file: no folder, no line, no complaint.
  ASSERT_TRUE(testsupport::WriteAll(FTemp.file("blocked"), "x"));
  SetLogFolder(FTemp.file("blocked"));
  WriteLog("lost", 0);
  EXPECT_EQ(testsupport::ReadAll(FTemp.file("blocked")), "x");
  SetLogFolder("   ");
  WriteLog("Qt only", 3);
  EXPECT_EQ(Captured(), QStringList({"[23:59:59],lost", "[23:59:59],Qt only"}));
}

TEST_F(LogTest, ManyThreadsNeverInterleaveLines) {
  SetLogClock({});  // real clock: the stamps vary while the threads run
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) WriteLogFmt("thread %d line %d %s", {t, i, "payload"}, 0);
    });
  for (auto &th : threads) th.join();

  QByteArray all;
  for (const QFileInfo &f : QDir(FFolder).entryInfoList({"*.LOG"}, QDir::Files))
    all += testsupport::ReadAll(f.filePath());  // a run across midnight spans two files
  ASSERT_TRUE(all.endsWith("\r\n"));
  const QList<QByteArray> lines = all.chopped(1).split('\n');
  ASSERT_EQ(lines.size(), kThreads * kLines);
  const QRegularExpression pattern(R"(^\[\d\d:\d\d:\d\d\],thread (\d+) line (\d+) payload\r$)");
  std::map<int, int> next;
  for (const QByteArray &line : lines) {
    const auto m = pattern.match(QString::fromLatin1(line));
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const int t = m.captured(1).toInt();
    EXPECT_EQ(m.captured(2).toInt(), next[t]++) << "lines of one thread stay in order";
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

}  // namespace
