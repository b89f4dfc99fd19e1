#pragma once
// The program log: one time-stamped line per call, appended to a file per local day in the log
// folder, and important lines (levels 0 and 3) also to Qt logging (category "corvella.log", at
// the info level, which is off unless QT_LOGGING_RULES turns it on).
// Callable from any thread; calls are serialised by one process-wide lock so lines never
// interleave. Failures are silent: a line that cannot be written is lost.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>

// One argument of a WriteLogFmt format: a whole number (for %d, %u, %x) or a text (for %s).
class TLogArg {
 public:
  template <std::integral T>
  TLogArg(T AValue) : FIsText(false), FNumber(static_cast<int64_t>(AValue)) {}
  TLogArg(const QString &AText) : FIsText(true), FText(AText) {}
  TLogArg(const char *AText) : FIsText(true), FText(QString::fromUtf8(AText)) {}
  TLogArg(const QByteArray &AText) : FIsText(true), FText(QString::fromUtf8(AText)) {}

  bool IsText() const { return FIsText; }
  int64_t Number() const { return FNumber; }
  const QString &Text() const { return FText; }

 private:
  bool FIsText;
  int64_t FNumber = 0;
  QString FText;
};

// Levels 0 and 3 are always written; every other level only with full logging on.
void WriteLog(const QString &AText, int ALevel);
// Fills AFormat ("%d", "%u", "%x", "%s", "%%", with optional "-", "0", width and ".precision"
// as in printf) with AArgs and writes the result. The arguments are typed, so a format can never
// read memory it was not given: a directive without an argument is kept as it stands, and a
// number given for %s (or a text for %d) is written as it is.
void WriteLogFmt(const QString &AFormat, std::initializer_list<TLogArg> AArgs, int ALevel);
QString FormatLogText(const QString &AFormat, std::initializer_list<TLogArg> AArgs);

// Set from the settings at start-up. An empty folder sends lines to Qt logging only.
void SetLogFolder(const QString &AFolder);
QString LogFolder();
void SetLogFullLogging(bool AOn);
bool LogFullLogging();

// The clock that stamps lines and picks the day's file; an empty function restores local time.
using TLogClock = std::function<QDateTime()>;
void SetLogClock(TLogClock AClock);

// AFolder + "/" + YYYYMMDD + ".LOG"
QString LogFileName(const QString &AFolder, const QDate &ADate);
