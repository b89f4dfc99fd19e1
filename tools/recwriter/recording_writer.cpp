#include "recwriter/recording_writer.h"

#include <QFile>

#include <cmath>
#include <numbers>

namespace {

void PutLE(QByteArray &AOut, quint64 AValue, int ABytes) {
  for (int i = 0; i < ABytes; ++i) AOut.append(char((AValue >> (8 * i)) & 0xFF));
}

bool WriteFile(const QString &AFileName, const QByteArray &ABytes) {
  QFile f(AFileName);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(ABytes) == ABytes.size();
}

}  // namespace

void PutUInt(QByteArray &AOut, quint64 AValue, TUIntForm AForm) {
  if (AForm == ufShortest && AValue < 0xFD) {
    AOut.append(char(AValue));
  } else if (AForm <= ufWord && AValue <= 0xFFFF) {
    AOut.append(char(0xFD));
    PutLE(AOut, AValue, 2);
  } else if (AForm <= ufDWord && AValue <= 0xFFFFFFFFull) {
    AOut.append(char(0xFE));
    PutLE(AOut, AValue, 4);
  } else {
    AOut.append(char(0xFF));
    PutLE(AOut, AValue, 8);
  }
}

void PutStr(QByteArray &AOut, const QByteArray &AText, TUIntForm AForm) {
  PutUInt(AOut, quint64(AText.size()), AForm);
  AOut.append(AText);
}

int VersionNumber(const QByteArray &AVersion) {
  if (AVersion.size() < 2) return 0;
  bool ok = false;
  const int v = AVersion.mid(1).toInt(&ok, 10);
  return ok ? v : 0;
}

// ---- TIndexWriter ----

TIndexWriter &TIndexWriter::Header(const TIndexHeader &AHeader) {
  HeaderTexts(AHeader.magic, AHeader.createTime, AHeader.domain, AHeader.roomName);
  if (AHeader.voiceFirst) {
    Track('V', AHeader.voiceStart, AHeader.voiceVersion);
    Track('S', AHeader.screenStart, AHeader.screenVersion);
  } else {
    Track('S', AHeader.screenStart, AHeader.screenVersion);
    Track('V', AHeader.voiceStart, AHeader.voiceVersion);
  }
  return *this;
}

TIndexWriter &TIndexWriter::HeaderTexts(const QByteArray &AMagic, const QByteArray &ACreateTime,
                                        const QByteArray &ADomain, const QByteArray &ARoomName) {
  for (const QByteArray *t : {&AMagic, &ACreateTime, &ADomain, &ARoomName})
    PutStr(FBytes, *t, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::Track(char ATag, quint64 AStart, const QByteArray &AVersion) {
  FBytes.append(ATag);
  PutUInt(FBytes, AStart, FForm);
  PutStr(FBytes, AVersion, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::FullScreen(quint32 ATick, quint64 APos, qint32 AWidth, qint32 AHeight,
                                       const QByteArray &ANick, char AKind) {
  FBytes.append(AKind);
  PutUInt(FBytes, ATick, FForm);
  PutUInt(FBytes, APos, FForm);
  PutInt(FBytes, AWidth, FForm);
  PutInt(FBytes, AHeight, FForm);
  PutStr(FBytes, ANick, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::Tile(quint32 ATick, quint64 APos, qint32 AScreenWidth,
                                 qint32 AScreenHeight, qint32 ALeft, qint32 ATop, qint32 AWidth,
                                 qint32 AHeight, const QByteArray &ANick) {
  FBytes.append('s');
  PutUInt(FBytes, ATick, FForm);
  PutUInt(FBytes, APos, FForm);
  for (qint32 v : {AScreenWidth, AScreenHeight, ALeft, ATop, AWidth, AHeight})
    PutInt(FBytes, v, FForm);
  PutStr(FBytes, ANick, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::Mobile(quint32 ATick, quint64 APos, const QByteArray &ANick) {
  FBytes.append('#');
  PutUInt(FBytes, ATick, FForm);
  PutUInt(FBytes, APos, FForm);
  PutStr(FBytes, ANick, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::Cursor(quint32 ATick, qint32 AX, qint32 AY, qint32 ACursor,
                                   const QByteArray &ANick) {
  FBytes.append('C');
  PutUInt(FBytes, ATick, FForm);
  for (qint32 v : {AX, AY, ACursor}) PutInt(FBytes, v, FForm);
  PutStr(FBytes, ANick, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::Members(quint32 ATick, const QByteArray &AMembers) {
  FBytes.append('M');
  PutUInt(FBytes, ATick, FForm);
  PutStr(FBytes, AMembers, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::Members(quint32 ATick, const QList<QByteArray> &ANicks) {
  QByteArray text;
  for (qsizetype i = 0; i < ANicks.size(); ++i) {
    if (i > 0) text.append('\x06');
    text.append(ANicks[i]);
  }
  return Members(ATick, text);
}

TIndexWriter &TIndexWriter::End(quint32 ATick) {
  FBytes.append('Z');
  PutUInt(FBytes, ATick, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::Chr(char AByte) {
  FBytes.append(AByte);
  return *this;
}

TIndexWriter &TIndexWriter::UInt(quint64 AValue) {
  PutUInt(FBytes, AValue, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::Str(const QByteArray &AText) {
  PutStr(FBytes, AText, FForm);
  return *this;
}

TIndexWriter &TIndexWriter::Raw(const QByteArray &ABytes) {
  FBytes.append(ABytes);
  return *this;
}

bool TIndexWriter::SaveTo(const QString &AFileName) const { return WriteFile(AFileName, FBytes); }

// ---- TScreenWriter ----

quint64 TScreenWriter::Add(const QByteArray &AImage, quint64 ALeading, TUIntForm AForm) {
  const quint64 pos = quint64(FBytes.size());
  if (FVersion >= 3) PutUInt(FBytes, ALeading, AForm);
  PutStr(FBytes, AImage, AForm);
  return pos;
}

bool TScreenWriter::SaveTo(const QString &AFileName) const { return WriteFile(AFileName, FBytes); }

// ---- voice ----

QByteArray MakeWave(const TWaveLayout &AWave, const QByteArray &APcm) {
  const quint16 align =
      AWave.blockAlign.value_or(quint16(AWave.channels * AWave.bitsPerSample / 8));
  const quint32 avg = AWave.avgBytesPerSec.value_or(AWave.samplesPerSec * align);

  QByteArray chunks;
  chunks.append(AWave.fmtId.leftJustified(4, ' ', true));
  PutLE(chunks, AWave.fmtSize, 4);
  QByteArray fmt;
  PutLE(fmt, AWave.formatTag, 2);
  PutLE(fmt, AWave.channels, 2);
  PutLE(fmt, AWave.samplesPerSec, 4);
  PutLE(fmt, avg, 4);
  PutLE(fmt, align, 2);
  PutLE(fmt, AWave.bitsPerSample, 2);
  fmt = fmt.leftJustified(qsizetype(AWave.fmtSize), '\0', true);
  chunks.append(fmt);
  for (const auto &[id, body] : AWave.extraChunks) {
    chunks.append(id.leftJustified(4, ' ', true));
    PutLE(chunks, quint64(body.size()), 4);
    chunks.append(body);
  }
  chunks.append(AWave.dataId.leftJustified(4, ' ', true));
  PutLE(chunks, AWave.dataSize.value_or(quint32(APcm.size())), 4);

  QByteArray out;
  out.append(AWave.riffId.leftJustified(4, ' ', true));
  const quint32 riffSize = quint32(4 + chunks.size() + APcm.size());
  PutLE(out, AWave.riffSize.value_or(riffSize), 4);
  out.append(AWave.waveId.leftJustified(4, ' ', true));
  out.append(chunks);
  out.append(APcm);
  return out;
}

qint64 WaveMs(const TWaveLayout &AWave, qint64 APcmBytes) {
  const qint64 perSec = qint64(AWave.samplesPerSec) * AWave.channels * AWave.bitsPerSample / 8;
  return perSec > 0 ? APcmBytes * 1000 / perSec : 0;
}

QByteArray MakeTone(const TWaveLayout &AWave, int AMs, double AHz) {
  const int bytesPerSample = AWave.bitsPerSample / 8;
  const qint64 frames = qint64(AWave.samplesPerSec) * AMs / 1000;
  QByteArray out(frames * AWave.channels * bytesPerSample, '\0');
  if (AWave.bitsPerSample != 16) return out;
  char *p = out.data();
  for (qint64 i = 0; i < frames; ++i) {
    const double t = double(i) / AWave.samplesPerSec;
    const qint16 v = qint16(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * AHz * t)));
    for (int c = 0; c < AWave.channels; ++c) {
      *p++ = char(v & 0xFF);
      *p++ = char((v >> 8) & 0xFF);
    }
  }
  return out;
}

// ---- TRecordingWriter ----

TRecordingWriter::TRecordingWriter(const TIndexHeader &AHeader, TUIntForm AForm)
    : FHeader(AHeader), FRecords(AForm) {}

quint64 TRecordingWriter::FullScreen(quint32 ATick, const QByteArray &ANick, qint32 AWidth,
                                     qint32 AHeight, const QByteArray &AImage) {
  FScreen.SetVersion(VersionNumber(FHeader.screenVersion));
  const quint64 pos = FScreen.Add(AImage);
  FRecords.FullScreen(ATick, pos, AWidth, AHeight, ANick);
  return pos;
}

quint64 TRecordingWriter::Tile(quint32 ATick, const QByteArray &ANick, qint32 AScreenWidth,
                               qint32 AScreenHeight, qint32 ALeft, qint32 ATop, qint32 AWidth,
                               qint32 AHeight, const QByteArray &AImage) {
  FScreen.SetVersion(VersionNumber(FHeader.screenVersion));
  const quint64 pos = FScreen.Add(AImage);
  FRecords.Tile(ATick, pos, AScreenWidth, AScreenHeight, ALeft, ATop, AWidth, AHeight, ANick);
  return pos;
}

quint64 TRecordingWriter::Mobile(quint32 ATick, const QByteArray &ANick, const QByteArray &AImage) {
  FScreen.SetVersion(VersionNumber(FHeader.screenVersion));
  const quint64 pos = FScreen.Add(AImage);
  FRecords.Mobile(ATick, pos, ANick);
  return pos;
}

QByteArray TRecordingWriter::IndexBytes() const {
  TIndexWriter header(FRecords.Form());
  header.Header(FHeader);
  return header.Bytes() + FRecords.Bytes();
}

bool TRecordingWriter::Save(const QString &ABaseName) const {
  return WriteFile(ABaseName + ".icm", IndexBytes()) &&
         WriteFile(ABaseName + ".screen", FScreen.Bytes()) &&
         WriteFile(ABaseName + ".voice", FVoice);
}
