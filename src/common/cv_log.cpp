#include "common/cv_log.h"

#include <QFile>
#include <QLoggingCategory>

#include <mutex>

#include "common/text_utils.h"

// Off by default: every block of a streamed download logs a line, and a terminal should show
// only warnings and errors. QT_LOGGING_RULES="corvella.log.info=true" turns it on; the log
// file is written whatever the category says.
Q_LOGGING_CATEGORY(lcCorvellaLog, "corvella.log", QtWarningMsg)

namespace {

// Never freed: threads and static destructors may still log while the process exits.
struct TLogState {
  std::mutex Lock;
  QString Folder;
  bool FullLogging = false;
  TLogClock Clock;
};

TLogState &State() {
  static TLogState *state = new TLogState;
  return *state;
}

bool IsBlank(const QString &AText) {
  for (const QChar c : AText)
    if (c.unicode() > 0x20) return false;
  return true;
}

QString PadTo(const QString &AText, int AWidth, bool ALeft, QChar AFill) {
  if (AText.size() >= AWidth) return AText;
  const QString fill(AWidth - AText.size(), AFill);
  return ALeft ? AText + fill : fill + AText;
}

QString FormatNumber(int64_t AValue, QChar AType, int APrecision) {
  QString digits;
  bool negative = false;
  if (AType == 'd') {
    negative = AValue < 0;
    // Negate in unsigned arithmetic so the smallest value does not overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(AValue) : uint64_t(AValue);
    digits = QString::number(magnitude);
  } else {
    // %u and %x show the 32-bit pattern of a negative 32-bit value, as printf would.
    const uint64_t bits = (AValue < 0 && AValue >= INT32_MIN) ? uint64_t(uint32_t(AValue))
                                                              : static_cast<uint64_t>(AValue);
    digits = AType == 'u' ? QString::number(bits) : QString::number(bits, 16);
    if (AType == 'X') digits = digits.toUpper();
  }
  if (APrecision > digits.size()) digits = QString(APrecision - digits.size(), '0') + digits;
  return negative ? "-" + digits : digits;
}

}  // namespace

QString FormatLogText(const QString &AFormat, std::initializer_list<TLogArg> AArgs) {
  QString out;
  out.reserve(AFormat.size() + 16);
  auto arg = AArgs.begin();
  const qsizetype n = AFormat.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = AFormat[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < n && AFormat[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    const qsizetype start = i++;
    bool left = false, zero = false;
    for (; i < n && (AFormat[i] == '-' || AFormat[i] == '0'); ++i)
      (AFormat[i] == '-' ? left : zero) = true;
    int width = 0, precision = -1;
    for (; i < n && AFormat[i].isDigit() && width < 10000; ++i)
      width = width * 10 + AFormat[i].digitValue();
    if (i < n && AFormat[i] == '.') {
      precision = 0;
      for (++i; i < n && AFormat[i].isDigit() && precision < 10000; ++i)
        precision = precision * 10 + AFormat[i].digitValue();
    }
    const QChar type = i < n ? AFormat[i] : QChar();
    const bool known = type == 'd' || type == 'u' || type == 'x' || type == 'X' || type == 's';
    if (!known || arg == AArgs.end()) {
      // Keep what cannot be filled, so the line still shows what was meant.
      const qsizetype end = known ? i + 1 : i;
      out += AFormat.mid(start, end - start);
      i = end;
      continue;
    }
    ++i;
    QString piece;
    if (type == 's') {
      piece = arg->IsText() ? arg->Text() : QString::number(arg->Number());
      if (precision >= 0) piece.truncate(precision);
    } else {
      piece = arg->IsText() ? arg->Text() : FormatNumber(arg->Number(), type, precision);
    }
    ++arg;
    const bool zeroFill = zero && !left && type != 's' && precision < 0;
    if (zeroFill && piece.startsWith('-'))
      piece = "-" + PadTo(piece.mid(1), width - 1, false, '0');
    else
      piece = PadTo(piece, width, left, zeroFill ? QChar('0') : QChar(' '));
    out += piece;
  }
  return out;
}

QString LogFileName(const QString &AFolder, const QDate &ADate) {
  return QStringLiteral("%1/%2%3%4.LOG")
      .arg(AFolder)
      .arg(ADate.year(), 4, 10, QChar('0'))
      .arg(ADate.month(), 2, 10, QChar('0'))
      .arg(ADate.day(), 2, 10, QChar('0'));
}

void WriteLog(const QString &AText, int ALevel) {
  if (IsBlank(AText)) return;
  TLogState &state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  const bool always = ALevel == 0 || ALevel == 3;
  if (!state.FullLogging && !always) return;

  const QDateTime now = state.Clock ? state.Clock() : QDateTime::currentDateTime();
  const QTime time = now.time();
  const QString line = QStringLiteral("[%1:%2:%3],")
                           .arg(time.hour(), 2, 10, QChar('0'))
                           .arg(time.minute(), 2, 10, QChar('0'))
                           .arg(time.second(), 2, 10, QChar('0')) +
                       AText;
  if (always) qCInfo(lcCorvellaLog).noquote() << line;

  const QString folder = TrimSpaces(state.Folder);
  if (folder.isEmpty()) return;
  if (!ForceDir(folder)) return;
  QFile file(LogFileName(folder, now.date()));
  // Unbuffered append: the line reaches the file in one write at its current end, even when
  // another process appends to the same day's file.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
  file.write(line.toLocal8Bit() + "\r\n");
}

void WriteLogFmt(const QString &AFormat, std::initializer_list<TLogArg> AArgs, int ALevel) {
  WriteLog(FormatLogText(AFormat, AArgs), ALevel);
}

void SetLogFolder(const QString &AFolder) {
  TLogState &state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Folder = AFolder;
}

QString LogFolder() {
  TLogState &state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Folder;
}

void SetLogFullLogging(bool AOn) {
  TLogState &state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.FullLogging = AOn;
}

bool LogFullLogging() {
  TLogState &state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.FullLogging;
}

void SetLogClock(TLogClock AClock) {
  TLogState &state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Clock = std::move(AClock);
}
