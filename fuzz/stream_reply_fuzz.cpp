// Feeds arbitrary bytes to the download protocol's readers, as a reply (decoded from CP949, cut
// at its first NUL, the way the client reads one) and as a data message, and checks what every
// accepted one must satisfy: a reply has exactly four parts, and a data message's block lies
// inside the message, with a size that is never negative and never beyond the bytes present.
#include "stream/stream_protocol.h"

#include "common/code_page.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ACondition) {
  if (!ACondition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);

  const size_t textSize = strnlen(bytes, size);
  const QString text = DecodeCodePage(bytes, textSize, kServerCodePage);
  if (const auto reply = ParseReply(text)) {
    Check(text.count(kPartSeparator) == 3);
    for (const QString &field : reply->Params) Check(!field.contains(kFieldSeparator));
    // The client's reading of ERR: any number, or none.
    const auto err = FieldValue(reply->Params, "ERR");
    if (err) (void)ParseDecimal(*err);
    // Built again from its parts, a reply reads the same.
    const QStringList parts = text.split(kPartSeparator);
    const auto again = ParseReply(BuildReply(reply->Code, parts[1], reply->Result, reply->Params));
    Check(again && again->Code == reply->Code && again->Result == reply->Result &&
          again->Params == reply->Params);
  } else {
    Check(text.count(kPartSeparator) != 3);
  }

  const QByteArrayView message(bytes, qsizetype(size));
  if (const auto header = ParseDataHeader(message)) {
    Check(header->DataOffset >= 2 && header->DataOffset <= message.size());
    Check(message[header->DataOffset - 1] == kDataSeparator);
    Check(header->Size >= 0 && header->Size <= message.size() - header->DataOffset);
    // The header as the server writes it reads back as the same numbers.
    const QByteArray rebuilt = BuildDataHeader(header->Position, header->Size);
    const auto back = ParseDataHeader(rebuilt);
    Check(back && back->Position == header->Position && back->Size == 0 &&
          back->DataOffset == rebuilt.size());
  } else {
    // Refused only for a missing separator, a number that does not read or a negative size.
    const qsizetype first = message.indexOf(kDataSeparator);
    const qsizetype second = first < 0 ? -1 : message.indexOf(kDataSeparator, first + 1);
    if (second >= 0) {
      const auto position = ParseDecimal(message.first(first));
      const auto blockSize = ParseDecimal(message.sliced(first + 1, second - first - 1));
      Check(!position || !blockSize || *blockSize < 0);
    }
  }
  return 0;
}
