#pragma once
// Decoding of the 8-bit texts that recordings carry. They are written in the ANSI code page of
// the Windows machine that made them, which a Linux system does not have, so the code page is a
// process-wide setting (CP949 unless configured otherwise).

#include <QByteArray>
#include <QString>

inline constexpr const char *kDefaultRecordingCodePage = "CP949";

// The iconv name of the code page recording texts are decoded with. Thread-safe.
QString RecordingCodePage();
// Sets it; an empty name restores the default. A name iconv does not know makes every non-ASCII
// byte decode as U+FFFD rather than failing.
void SetRecordingCodePage(const QString &ACodePage);

// Decodes 8-bit text in the given code page (the recording code page when omitted). Bytes that
// do not decode become U+FFFD; this never fails and never throws.
QString DecodeCodePage(const char *AData, size_t ASize, const QString &ACodePage);
QString DecodeRecordingText(const char *AData, size_t ASize);
inline QString DecodeRecordingText(const QByteArray &AData) {
  return DecodeRecordingText(AData.constData(), size_t(AData.size()));
}
