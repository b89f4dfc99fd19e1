#include "export/voice_source.h"

#include "recording/cv_wave_file.h"

#include <algorithm>
#include <cstring>
#include <exception>

TVoiceSource::TVoiceSource() = default;

TVoiceSource::~TVoiceSource() = default;

void TVoiceSource::Close() {
  FFile.reset();
  FRate = FChannels = FFrameBytes = 0;
  FPromisedBytes = -1;
}

bool TVoiceSource::Open(const QString &AFileName) {
  Close();
  FProblem.clear();
  std::unique_ptr<TCVWaveFile> file;
  try {
    file = std::make_unique<TCVWaveFile>(AFileName, fmOpenRead | fmShareDenyNone);
  } catch (const std::exception &e) {
    FProblem =
        QStringLiteral("%1: cannot be read (%2)").arg(AFileName, QString::fromLocal8Bit(e.what()));
    return false;
  }
  if (file->Size() <= TCVWaveFile::kDataOffset) return false;  // a voice track without sound
  // The player plays only what it can hand to a sound card as it is; anything else would be
  // noise, and the recording then plays silent there too.
  const int bits = file->BitPerSample();
  const int channels = file->Channels();
  const int rate = int(std::min<quint32>(file->SamplePerSec(), 1000000));
  if (!file->IsWave() || (bits != 8 && bits != 16 && bits != 32) || channels < 1 || channels > 8 ||
      rate < 1000 || rate > 384000) {
    FProblem = QStringLiteral("%1: not a voice file the player can play").arg(AFileName);
    return false;
  }
  FRate = rate;
  FChannels = channels;
  FFormat = bits == 8 ? psfU8 : bits == 16 ? psfS16 : psfS32;
  FFrameBytes = channels * bits / 8;
  // A recorder that never finished its file leaves the size fields at 0 or all ones; any other
  // size larger than the data present is a file cut short.
  const quint32 promised = file->DataSize();
  if (promised != 0 && promised != 0xFFFFFFFFu) FPromisedBytes = promised;
  FFile = std::move(file);
  if (Truncated()) FProblem = TruncationText();
  return true;
}

QString TVoiceSource::TruncationText() const {
  if (!FFile) return QString();
  return QStringLiteral("%1: the voice ends early, after %2 of %3 bytes")
      .arg(FFile->FileName())
      .arg(FFile->Size() - TCVWaveFile::kDataOffset)
      .arg(FPromisedBytes);
}

qint64 TVoiceSource::SampleCount() const {
  if (!FFile || FFrameBytes <= 0) return 0;
  return std::max<qint64>(0, FFile->Size() - TCVWaveFile::kDataOffset) / FFrameBytes;
}

bool TVoiceSource::Truncated() const {
  // The data chunk's body starts where the header says, which for a canonical header is where
  // the samples are read from.
  return FFile && FPromisedBytes >= 0 &&
         FPromisedBytes > FFile->Size() - qint64(FFile->FmtSize()) - 28;
}

void TVoiceSource::Read(qint64 AFirst, int ACount, QByteArray &AData) {
  const int frame = std::max(FFrameBytes, 1);
  AData.resize(qsizetype(std::max(ACount, 0)) * frame);
  // Silence: the middle of the range for 8-bit unsigned samples, zero for signed ones.
  std::memset(AData.data(), FFormat == psfU8 ? 0x80 : 0, size_t(AData.size()));
  if (!FFile || ACount <= 0) return;
  const qint64 first = std::max<qint64>(AFirst, 0);
  const qint64 last = std::min<qint64>(AFirst + ACount, SampleCount());
  if (first >= last) return;
  try {
    FFile->SetPosition(TCVWaveFile::kDataOffset + first * FFrameBytes);
    const qint64 bytes = (last - first) * FFrameBytes;
    const qint64 got = FFile->Read(AData.data() + (first - AFirst) * FFrameBytes, bytes);
    // A short read leaves silence where the bytes were missing, but never half a sample.
    if (got < bytes && got % FFrameBytes != 0) {
      const qint64 keep = got - got % FFrameBytes;
      std::memset(AData.data() + (first - AFirst) * FFrameBytes + keep, FFormat == psfU8 ? 0x80 : 0,
                  size_t(got - keep));
    }
  } catch (const std::exception &) {
    // Left silent: a voice that cannot be read is no reason to lose the pictures.
  }
}
