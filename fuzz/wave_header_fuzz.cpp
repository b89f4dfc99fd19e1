// Feeds arbitrary bytes to the voice file's header parser, through the wave file itself and
// through a voice TStreamFiles, and checks what every parsed header must satisfy: no format
// without valid ids, conversions that stay on the byte grid and never run backwards, reads that
// stay inside the file, and a failed open for a data chunk beyond the end (never a crash).
#include "recording/cv_wave_file.h"
#include "recording/stream_files.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace {

QString FileName() {
  static const QString name =
      QDir::tempPath() + QString("/corvella-wave-fuzz-%1.voice").arg(::getpid());
  return name;
}

void Check(bool ACondition) {
  if (!ACondition) std::abort();
}

void CheckWave(TCVWaveFile &AWave, qint64 ASize) {
  if (!AWave.IsWave()) {
    Check(AWave.FormatInfo().isEmpty());
    Check(AWave.BytePerSec() == 0);
    Check(AWave.PlayLenth() == 0);
    Check(AWave.PlayTimeToFilePos(1000) == 0);
    return;
  }
  Check(AWave.FormatInfo().startsWith("PCM: "));
  const double bps = AWave.BytePerSec();
  Check(bps >= 0);
  if (bps == 0) {
    Check(AWave.PlayLenth() == 0);
    return;
  }
  // Conversions: positions from 44 on, monotonic, and a round trip never gains time.
  qint64 last = 0;
  for (quint32 ms : {0u, 1u, 19u, 20u, 999u, 1000u, 1001u, 65535u, 3600000u, 0xFFFFFFFFu}) {
    const qint64 pos = AWave.PlayTimeToFilePos(ms);
    Check(pos >= TCVWaveFile::kDataOffset && pos >= last);
    last = pos;
    Check(AWave.FilePosToPlayTime(pos) <= ms);
    if (bps >= 1000 && ms > 0) Check(AWave.FilePosToPlayTime(pos) >= ms - 1);
  }
  Check(AWave.PlayLenth() == AWave.FilePosToPlayTime(ASize));

  // A move inside the file lands there; one beyond leaves the position alone.
  int moves = 0;
  AWave.SetOnMovePlayTime([&](TCVWaveFile *) { ++moves; });
  const qint64 before = AWave.Position();
  AWave.SetPlayTime(0xFFFFFFFFu);
  Check(moves == 1 && (AWave.Position() == before || AWave.PlayTimeToFilePos(0xFFFFFFFFu) < ASize));
  AWave.SetPlayTime(0);
  Check(moves == 2 && !AWave.IsLock());
  if (ASize > TCVWaveFile::kDataOffset) Check(AWave.Position() == TCVWaveFile::kDataOffset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  {
    QFile f(FileName());
    Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    Check(f.write(bytes) == bytes.size());
  }

  bool opened = false;
  try {
    TCVWaveFile wave(FileName(), fmOpenRead);
    opened = true;
    Check(wave.Size() >= TCVWaveFile::kDataOffset || (!wave.IsWave() && wave.Channels() == 0));
    CheckWave(wave, qint64(size));
  } catch (const EInvalidSize &) {
    // Only a data chunk placed beyond the end by the format chunk size fails the open.
    Check(size >= 44);
    const quint32 fmtSize = quint32(uint8_t(bytes[16])) | quint32(uint8_t(bytes[17])) << 8 |
                            quint32(uint8_t(bytes[18])) << 16 | quint32(uint8_t(bytes[19])) << 24;
    Check(qint64(fmtSize) + 28 > qint64(size));
  }

  TStreamFiles files;
  Check(files.Open(FileName(), sftRead | sftWave) == opened);
  if (opened) {
    char buffer[512];
    qint64 total = 0;
    for (int n; (n = files.ReadWave(buffer, int(sizeof buffer))) > 0;) total += n;
    Check(files.ReadPos() == qint64(size) || (total == 0 && files.ReadPos() >= qint64(size)));
    files.SetWavePlayTime(0);
    Check(files.WavePlayTime() == 0 || files.WaveFormatInfo().isEmpty());
  }
  files.Close();
  QFile::remove(FileName());
  return 0;
}
