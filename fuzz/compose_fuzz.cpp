// Opens a recording made of fuzzed index and screen bytes and composes screens from it: every
// participant's full screen at a few frames (the seek path) and every screen item read and drawn
// into one composed screen (the play path).
//
// Input: byte 0 picks a valid header before the index bytes (bit 0); bytes 1-2 (little-endian)
// give the length of the index bytes; the rest is the screen file. The voice file stays empty,
// so the recording plays without sound.
#include "reader/cv_reader.h"
#include "recording/screen_frame.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace {

// The header of a screen-version-3 recording (image blocks carry a UInt before their bytes).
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
  h.append(char(0));
  str("k1");
  return h;
}

QString Base() {
  static const QString name =
      QDir::tempPath() + QString("/corvella-compose-fuzz-%1").arg(::getpid());
  return name;
}

bool Write(const QString &AName, const QByteArray &ABytes) {
  QFile f(AName);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(ABytes) == ABytes.size();
}

// Bounds the work per input: composing is the expensive part.
constexpr int kMaxFramesDrawn = 64;
constexpr int kMaxComposed = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const size_t indexSize = std::min<size_t>(size - 3, size_t(data[1]) | size_t(data[2]) << 8);
  QByteArray index(reinterpret_cast<const char *>(data) + 3, qsizetype(indexSize));
  if (data[0] & 1) index.prepend(ValidHeader());
  const QByteArray screen(reinterpret_cast<const char *>(data) + 3 + indexSize,
                          qsizetype(size - 3 - indexSize));
  if (!Write(Base() + ".icm", index) || !Write(Base() + ".screen", screen) ||
      !Write(Base() + ".voice", QByteArray()))
    std::abort();

  {
    TCVReader reader;
    if (reader.OpenLocal(Base() + ".icm")) {
      const int last = reader.MaxAvailableIndex();
      QSet<QString> nicks;
      for (const auto &item : reader.FrameList())
        if (dynamic_cast<const TScreenItem *>(item.get())) nicks.insert(item->NickName());
      int composed = 0;
      for (const QString &nick : nicks) {
        if (composed++ >= kMaxComposed) break;
        for (const int at : {last, last / 2}) {
          auto picture = reader.MakeFullScreen(nick, at, -1, 60000);
          if (picture && !picture->isNull() && picture->format() != QImage::Format_RGB32)
            std::abort();
        }
        reader.MakeFullScreen(nick, last, 2, 0);
      }
      TScreenFrame frame;
      int drawn = 0;
      for (bool more = reader.FirstScreen(); more && drawn < kMaxFramesDrawn;
           more = reader.NextFrame()) {
        auto item = reader.ReadFrame();
        if (auto *s = dynamic_cast<const TScreenItem *>(item.get())) {
          frame.AssignScreen(s, s->Stream(), true);
          ++drawn;
        } else if (auto *c = dynamic_cast<const TControlItem *>(item.get())) {
          frame.AssignControl(c);
        }
        if (frame.ReadScreen() && (frame.Screen().width() != frame.ScreenWidth() ||
                                   frame.Screen().height() != frame.ScreenHeight()))
          std::abort();
      }
    }
  }
  for (const char *ext : {".icm", ".screen", ".voice"}) QFile::remove(Base() + ext);
  return 0;
}
