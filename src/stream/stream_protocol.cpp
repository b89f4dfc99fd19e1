#include "stream/stream_protocol.h"

#include "common/text_utils.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

QStringList SplitProtocol(const QString &AText, QChar ASeparator) {
  QStringList parts;
  Split(parts, AText, QString(ASeparator));
  return parts;
}

std::optional<QString> FieldValue(const QStringList &AFields, const QString &AName) {
  for (const QString &field : AFields) {
    const qsizetype eq = field.indexOf('=');
    const QStringView name = eq < 0 ? QStringView(field) : QStringView(field).left(eq);
    if (name.compare(AName, Qt::CaseInsensitive) == 0)
      return eq < 0 ? QString() : field.mid(eq + 1);
  }
  return std::nullopt;
}

std::optional<qint64> ParseDecimal(QByteArrayView AText) {
  qsizetype i = 0;
  bool negative = false;
  if (i < AText.size() && (AText[i] == '-' || AText[i] == '+')) negative = AText[i++] == '-';
  if (i == AText.size()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the most negative value too.
  qint64 value = 0;
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  for (; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

std::optional<qint64> ParseDecimal(const QString &AText) {
  for (const QChar c : AText)
    if (c.unicode() >= 0x80) return std::nullopt;
  const QByteArray latin = AText.toLatin1();
  return ParseDecimal(QByteArrayView(latin));
}

QString BuildCommand(const QString &ACode, const QString &ADomain, const QString &AParams) {
  return ACode + kPartSeparator + ADomain + kPartSeparator + AParams;
}

QString StartStreamParams(const QString &AFileName, qint64 APosition, int AChunk) {
  return "FILE=" + AFileName + kFieldSeparator + "POS=" + QString::number(APosition) +
         kFieldSeparator + "CHUNK=" + QString::number(AChunk);
}

std::optional<TReply> ParseReply(const QString &AText) {
  const QStringList parts = SplitProtocol(AText, kPartSeparator);
  if (parts.size() != 4) return std::nullopt;
  return TReply{parts[0], parts[2], SplitProtocol(parts[3], kFieldSeparator)};
}

QString BuildReply(const QString &ACode, const QString &AText, const QString &AResult,
                   const QStringList &AParams) {
  return ACode + kPartSeparator + AText + kPartSeparator + AResult + kPartSeparator +
         AParams.join(kFieldSeparator);
}

std::optional<TDataHeader> ParseDataHeader(QByteArrayView AMessage) {
  const qsizetype first = AMessage.indexOf(kDataSeparator);
  if (first < 0) return std::nullopt;
  const qsizetype second = AMessage.indexOf(kDataSeparator, first + 1);
  if (second < 0) return std::nullopt;
  const auto position = ParseDecimal(AMessage.first(first));
  const auto size = ParseDecimal(AMessage.sliced(first + 1, second - first - 1));
  if (!position || !size || *size < 0) return std::nullopt;
  TDataHeader h;
  h.Position = *position;
  h.DataOffset = second + 1;
  h.Size = std::min<qint64>(*size, AMessage.size() - h.DataOffset);
  return h;
}

QByteArray BuildDataHeader(qint64 APosition, qint64 ASize) {
  return QByteArray::number(APosition) + kDataSeparator + QByteArray::number(ASize) +
         kDataSeparator;
}

QByteArray EncodeCodePage(const QString &AText, const QString &ACodePage) {
  bool ascii = true;
  for (const QChar c : AText) ascii = ascii && c.unicode() < 0x80;
  if (ascii) return AText.toLatin1();
  const iconv_t cd = iconv_open(ACodePage.toLatin1().constData(), "UTF-16LE");
  if (cd == iconv_t(-1)) {
    QByteArray out;
    for (const QChar c : AText) out.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    return out;
  }
  // A UTF-16 unit never takes more than four bytes in an 8-bit (or double-byte) code page.
  std::string buf(size_t(AText.size()) * 4 + 8, '\0');
  char *in = reinterpret_cast<char *>(const_cast<QChar *>(AText.constData()));
  size_t inLeft = size_t(AText.size()) * 2;
  char *out = buf.data();
  size_t outLeft = buf.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1)) break;
    if (errno == E2BIG || outLeft == 0) break;
    // A character the code page lacks, or half a surrogate pair: one '?' for the unit.
    *out++ = '?';
    --outLeft;
    in += 2;
    inLeft = inLeft >= 2 ? inLeft - 2 : 0;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv(cd, nullptr, nullptr, &out, &outLeft);  // the shift back to the initial state, if any
  iconv_close(cd);
  return QByteArray(buf.data(), qsizetype(buf.size() - outLeft));
}
