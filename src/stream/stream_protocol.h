#pragma once
// The recording server's download protocol: text commands and replies whose parts are separated
// by U+0002 and whose name=value fields are separated by U+0001, and binary data messages
// "POSITION" 0x01 "SIZE" 0x01 DATA. Shared by the download client, the server and the tools.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// The error number a server reports in the "ERR" field of a failed request. The underlying type
// is fixed so that any number a server sends is a value of the type.
enum TTransferError : int {
  teFileError,
  teFileNotFound,
  teFileOpenError,
  teFileNotOpened,
  teSizeInvalid,
  tePosInvalid
};

inline constexpr QChar kPartSeparator = QChar(0x0002);
inline constexpr QChar kFieldSeparator = QChar(0x0001);
inline constexpr char kDataSeparator = 0x01;

inline const QString DT_START_STREAM = QStringLiteral("3101");
inline const QString DT_STOP_STREAM = QStringLiteral("3103");
inline const QString DT_STREAM_RESULT = QStringLiteral("3104");
inline const QString DT_STREAM_EOF = QStringLiteral("3105");

// The code page of every text the server sends, whatever the local code page is.
inline constexpr const char *kServerCodePage = "CP949";

// Cuts AText at every ASeparator; the text after the last separator is the last field, a
// separator at the very end gives a final empty field and an empty text gives no field at all.
QStringList SplitProtocol(const QString &AText, QChar ASeparator);

// The value of the first name=value field named AName (letter case ignored); std::nullopt when
// there is none.
std::optional<QString> FieldValue(const QStringList &AFields, const QString &AName);

// A signed 64-bit decimal number: an optional sign and at least one digit, nothing else.
std::optional<qint64> ParseDecimal(QByteArrayView AText);
std::optional<qint64> ParseDecimal(const QString &AText);

// code U+0002 domain U+0002 params
QString BuildCommand(const QString &ACode, const QString &ADomain, const QString &AParams);
// "FILE=name" U+0001 "POS=n" U+0001 "CHUNK=n"
QString StartStreamParams(const QString &AFileName, qint64 APosition, int AChunk);

// A reply split into its four parts; anything else is not a reply.
struct TReply {
  QString Code;
  QString Result;
  QStringList Params;
};
std::optional<TReply> ParseReply(const QString &AText);
// code U+0002 text U+0002 result U+0002 params (the params' fields joined with U+0001)
QString BuildReply(const QString &ACode, const QString &AText, const QString &AResult,
                   const QStringList &AParams);

// A data message's header read within the message. The size is cut to the bytes the message
// holds after its header (a server that announces more than it sends still delivers what it
// sent, in place); a negative size is no size at all.
struct TDataHeader {
  qint64 Position = 0;
  qint64 Size = 0;
  qsizetype DataOffset = 0;  // where the data bytes start in the message
};
std::optional<TDataHeader> ParseDataHeader(QByteArrayView AMessage);
// "position" 0x01 "size" 0x01, the header the server puts before the data.
QByteArray BuildDataHeader(qint64 APosition, qint64 ASize);

// Encodes AText in an 8-bit code page (any name iconv knows); characters the code page does not
// have become '?'. The counterpart of DecodeCodePage.
QByteArray EncodeCodePage(const QString &AText, const QString &ACodePage);
