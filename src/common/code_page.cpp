#include "common/code_page.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

std::mutex gCodePageLock;
QString gCodePage = QString::fromLatin1(kDefaultRecordingCodePage);
// Bumped on every change so each thread's cached converter notices without taking the lock.
std::atomic<unsigned> gCodePageGeneration{1};

// iconv handles are not safe to share between threads, and opening one per text would dominate
// index parsing, so every thread keeps its own handle for the code page it last used.
struct ThreadConverter {
  QString name;
  iconv_t cd = iconv_t(-1);
  ~ThreadConverter() {
    if (cd != iconv_t(-1)) iconv_close(cd);
  }
  iconv_t get(const QString &AName) {
    if (cd != iconv_t(-1) && name == AName) return cd;
    if (cd != iconv_t(-1)) iconv_close(cd);
    name = AName;
    cd = iconv_open("UTF-16LE", AName.toLatin1().constData());
    return cd;
  }
};

thread_local ThreadConverter tConverter;
thread_local unsigned tGeneration = 0;
thread_local QString tCodePage;

bool IsAscii(const char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

// Whether the converter gets past the start of the text at AData (a character it accepts, or
// a sequence it consumes whole before refusing it); leaves the converter in its initial state.
bool StartsWithCharacter(iconv_t cd, char *AData, size_t ASize) {
  char *in = AData;
  size_t inLeft = ASize < 4 ? ASize : 4;  // the longest character of any code page iconv offers
  char out[16];
  char *outp = out;
  size_t outLeft = sizeof out;
  iconv(cd, &in, &inLeft, &outp, &outLeft);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return in != AData;
}

QString DecodeWith(iconv_t cd, const char *AData, size_t ASize) {
  QString out;
  if (cd == iconv_t(-1)) {
    out.reserve(qsizetype(ASize));
    for (size_t i = 0; i < ASize; ++i) {
      const unsigned char c = static_cast<unsigned char>(AData[i]);
      out.append(c < 0x80 ? QChar(c) : QChar(QChar::ReplacementCharacter));
    }
    return out;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
  // A single byte never produces more than two UTF-16 units in the code pages iconv offers.
  std::string buf(ASize * 4 + 8, '\0');
  char *in = const_cast<char *>(AData);
  size_t inLeft = ASize;
  char *outp = buf.data();
  size_t outLeft = buf.size();
  while (inLeft > 0) {
    const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    if (r != size_t(-1)) break;
    if (errno == E2BIG) break;  // cannot happen with the size above; stop rather than loop
    // EILSEQ: an invalid sequence; EINVAL: a sequence cut off at the end of the text.
    // Either way it becomes one U+FFFD and decoding goes on after it. Usually iconv stops at
    // the first byte of the bad sequence, which is then skipped; but glibc's CP949 consumes
    // some invalid pairs whole before failing (0xA2 0xE8), leaving the input at the next
    // character or at its end: skipping a byte there would drop a good character or run
    // past the text.
    if (outLeft < 2) break;
    *outp++ = char(0xFD);
    *outp++ = char(0xFF);
    outLeft -= 2;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (inLeft > 0 && !StartsWithCharacter(cd, in, inLeft)) {
      ++in;
      --inLeft;
    }
  }
  const size_t produced = buf.size() - outLeft;
  return QString(reinterpret_cast<const QChar *>(buf.data()), qsizetype(produced / 2));
}

}  // namespace

QString RecordingCodePage() {
  std::lock_guard<std::mutex> g(gCodePageLock);
  return gCodePage;
}

void SetRecordingCodePage(const QString &ACodePage) {
  std::lock_guard<std::mutex> g(gCodePageLock);
  gCodePage = ACodePage.trimmed().isEmpty() ? QString::fromLatin1(kDefaultRecordingCodePage)
                                            : ACodePage.trimmed();
  gCodePageGeneration.fetch_add(1);
}

QString DecodeCodePage(const char *AData, size_t ASize, const QString &ACodePage) {
  if (ASize == 0) return QString();
  if (IsAscii(AData, ASize)) return QString::fromLatin1(AData, qsizetype(ASize));
  return DecodeWith(tConverter.get(ACodePage), AData, ASize);
}

QString DecodeRecordingText(const char *AData, size_t ASize) {
  if (ASize == 0) return QString();
  // Recording texts are nearly always ASCII nicks and digits: skip iconv and the lock for them.
  if (IsAscii(AData, ASize)) return QString::fromLatin1(AData, qsizetype(ASize));
  const unsigned gen = gCodePageGeneration.load();
  if (gen != tGeneration) {
    tCodePage = RecordingCodePage();
    tGeneration = gen;
  }
  return DecodeWith(tConverter.get(tCodePage), AData, ASize);
}
