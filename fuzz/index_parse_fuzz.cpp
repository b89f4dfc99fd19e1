// Feeds arbitrary bytes to the index parser, in two passes over a growing file, and checks that
// every link the parser keeps points into the frame list. Run with a small -malloc_limit_mb to
// catch an allocation sized by a length prefix instead of by the file.
//
// First input byte: bit 0 set puts a valid header before the rest (so the fuzzer spends its time
// on records); the byte itself also picks where the first pass stops.
#include "reader/index_parser.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <set>

#include <unistd.h>

namespace {

class FuzzReader {
 public:
  bool Open(const QString &AFileName) {
    return FFile.Open(AFileName, sftCreate | sftRead | sftWrite | sftHidden);
  }
  void Append(const QByteArray &ABytes) {
    FFile.WriteEx(FFile.WritePos(), ABytes.constData(), int(ABytes.size()));
  }
  int Pass() { return FIndex.ReadIndexFrames(true); }

  void CheckLinks() const {
    std::set<const TFrameItem *> items;
    const TScreenItem *newestScreen = nullptr;
    for (const auto &item : FIndex.FrameList()) {
      items.insert(item.get());
      if (auto *s = dynamic_cast<const TScreenItem *>(item.get())) newestScreen = s;
    }
    if (FIndex.LastReadScreen() != newestScreen) std::abort();
    for (const auto &[tick, member] : FIndex.SSList()) {
      if (!items.count(member) || member->Tick() != tick) std::abort();
    }
    if (FFile.ReadPos() < 0 || FFile.ReadPos() > FFile.ReadSize()) std::abort();
  }

 private:
  TStreamFiles FFile;
  TIndexParser FIndex{FFile};
};

QByteArray ValidHeader() {
  QByteArray h;
  auto str = [&](const QByteArray &s) {
    h.append(char(s.size()));
    h.append(s);
  };
  str("ICM-");
  str("20240102030405");
  str("dom");
  str("room");
  h.append('S');
  h.append(char(0));
  str("s3");
  h.append('V');
  h.append(char(5));
  str("k1");
  return h;
}

QString FileName() {
  static const QString name =
      QDir::tempPath() + QString("/corvella-index-fuzz-%1.icm").arg(::getpid());
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
  if (mode & 1) bytes.prepend(ValidHeader());
  const qsizetype cut = bytes.size() * (mode >> 1) / 127;

  {
    FuzzReader reader;
    if (!reader.Open(FileName())) std::abort();
    reader.Append(bytes.left(cut));
    reader.Pass();
    reader.CheckLinks();
    reader.Append(bytes.mid(cut));
    reader.Pass();
    reader.CheckLinks();
    reader.Pass();  // nothing new arrived
    reader.CheckLinks();
  }
  QFile::remove(FileName());
  return 0;
}
