#pragma once
// Writers for the three files of a recording: the index (.icm), the screen file (.screen) and
// the voice file (.voice). Tests build their fixtures with them, and the demo and benchmark
// recordings come from them.
//
// This library deliberately shares no code with the player's readers, so a reader fault is not
// mirrored here. It writes whatever it is told, including malformed data: sizes that lie,
// unknown record kinds, odd header variants.
//
// Quick use:
//
//   TRecordingWriter rec;                       // header defaults: "ICM-", screen version "s3"
//   rec.Header().roomName = "room";
//   rec.FullScreen(0, "anna", 640, 480, jpegBytes);
//   rec.Tile(40, "anna", 640, 480, 16, 16, 64, 64, tileJpeg);
//   rec.Index().Cursor(50, 100, 120, 1, "anna");
//   rec.Index().Members(60, {"anna", "bob"});
//   rec.Index().End(100);
//   rec.SetVoice(MakeWave(TWaveLayout{}, pcm));
//   rec.Save("/tmp/x/meeting");                 // meeting.icm, meeting.screen, meeting.voice
//
// All 8-bit texts (nicks, header texts) are written byte for byte as given.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// How a UInt is written: the shortest form, or forced to the 0xFD (16-bit), 0xFE (32-bit) or
// 0xFF (64-bit) form. A forced form too narrow for the value falls back to the shortest form
// that holds it.
enum TUIntForm { ufShortest, ufWord, ufDWord, ufQWord };

// Appends the encodings of the recording format to AOut.
void PutUInt(QByteArray &AOut, quint64 AValue, TUIntForm AForm = ufShortest);
// A UInt byte count, then the bytes.
void PutStr(QByteArray &AOut, const QByteArray &AText, TUIntForm AForm = ufShortest);
// A signed 32-bit field (size, coordinate, cursor) as the UInt of its 32-bit pattern.
inline void PutInt(QByteArray &AOut, qint32 AValue, TUIntForm AForm = ufShortest) {
  PutUInt(AOut, quint32(AValue), AForm);
}

// The index header. Defaults make a valid header: screen track first, then voice.
struct TIndexHeader {
  QByteArray magic = "ICM-";
  QByteArray createTime = "20240102030405";
  QByteArray domain = "corvella.test";
  QByteArray roomName = "room";
  quint64 screenStart = 0;
  QByteArray screenVersion = "s3";
  quint64 voiceStart = 0;
  QByteArray voiceVersion = "k1";
  bool voiceFirst = false;  // write the 'V' entry before the 'S' entry
};

// The index file, record by record. Every method appends to Bytes() and returns *this.
class TIndexWriter {
 public:
  explicit TIndexWriter(TUIntForm AForm = ufShortest) : FForm(AForm) {}

  // The form used for every UInt written from now on (counts of texts included).
  void SetForm(TUIntForm AForm) { FForm = AForm; }
  TUIntForm Form() const { return FForm; }

  // Magic, create time, domain, room name and both track entries.
  TIndexWriter &Header(const TIndexHeader &AHeader);
  // Only the four texts; follow with two Track calls (or anything else, for odd headers).
  TIndexWriter &HeaderTexts(const QByteArray &AMagic, const QByteArray &ACreateTime,
                            const QByteArray &ADomain, const QByteArray &ARoomName);
  // A track entry: 'S' or 'V' with its start and version text.
  TIndexWriter &Track(char ATag, quint64 AStart, const QByteArray &AVersion);

  // 'S' full screen (or '$', same layout): width × height image at 0,0.
  TIndexWriter &FullScreen(quint32 ATick, quint64 APos, qint32 AWidth, qint32 AHeight,
                           const QByteArray &ANick, char AKind = 'S');
  // 's' tile: width × height at left,top of a screen of screen width × screen height.
  TIndexWriter &Tile(quint32 ATick, quint64 APos, qint32 AScreenWidth, qint32 AScreenHeight,
                     qint32 ALeft, qint32 ATop, qint32 AWidth, qint32 AHeight,
                     const QByteArray &ANick);
  // '#' mobile sender's whole screen.
  TIndexWriter &Mobile(quint32 ATick, quint64 APos, const QByteArray &ANick);
  // 'C' mouse position and cursor shape.
  TIndexWriter &Cursor(quint32 ATick, qint32 AX, qint32 AY, qint32 ACursor,
                       const QByteArray &ANick);
  // 'M' member list, the text as it stands in the file.
  TIndexWriter &Members(quint32 ATick, const QByteArray &AMembers);
  // 'M' member list from nicks, joined with the 0x06 separator.
  TIndexWriter &Members(quint32 ATick, const QList<QByteArray> &ANicks);
  // 'Z' end of the index.
  TIndexWriter &End(quint32 ATick);

  // Anything else: a single byte (an unknown kind), a UInt, a text, raw bytes.
  TIndexWriter &Chr(char AByte);
  TIndexWriter &UInt(quint64 AValue);
  TIndexWriter &Str(const QByteArray &AText);
  TIndexWriter &Raw(const QByteArray &ABytes);

  const QByteArray &Bytes() const { return FBytes; }
  qsizetype Size() const { return FBytes.size(); }
  void Clear() { FBytes.clear(); }
  bool SaveTo(const QString &AFileName) const;

 private:
  QByteArray FBytes;
  TUIntForm FForm;
};

// The screen file: one block per image. From screen version 3 on every block starts with a
// leading UInt that the player ignores.
class TScreenWriter {
 public:
  explicit TScreenWriter(int AVersion = 3) : FVersion(AVersion) {}

  int Version() const { return FVersion; }
  void SetVersion(int AVersion) { FVersion = AVersion; }
  // Appends a block and returns its position (for the index record).
  quint64 Add(const QByteArray &AImage, quint64 ALeading = 0, TUIntForm AForm = ufShortest);
  // Bytes no record points at (the player must never interpret them).
  void Gap(const QByteArray &ABytes) { FBytes.append(ABytes); }

  const QByteArray &Bytes() const { return FBytes; }
  qsizetype Size() const { return FBytes.size(); }
  bool SaveTo(const QString &AFileName) const;

 private:
  QByteArray FBytes;
  int FVersion;
};

// A RIFF/WAVE voice file. Defaults: canonical 44-byte PCM header, 16-bit mono 16 kHz, with the
// sizes a finalised file carries. The odd variants a reader must cope with are all options.
struct TWaveLayout {
  quint16 formatTag = 1;
  quint16 channels = 1;
  quint32 samplesPerSec = 16000;
  quint16 bitsPerSample = 16;
  // Derived from the fields above when not set.
  std::optional<quint32> avgBytesPerSec;
  std::optional<quint16> blockAlign;
  // Format chunk size; above 16 the format body is padded with zero bytes (18 = with cbSize).
  quint32 fmtSize = 16;
  // Chunks written between the format chunk and the data chunk, as id and body.
  QList<std::pair<QByteArray, QByteArray>> extraChunks;
  // Sizes written in the header; the finalised values when not set (0 = never finalised).
  std::optional<quint32> riffSize;
  std::optional<quint32> dataSize;
  QByteArray riffId = "RIFF";
  QByteArray waveId = "WAVE";
  QByteArray fmtId = "fmt ";
  QByteArray dataId = "data";
};

// The whole voice file: header, then APcm as the data chunk's body.
QByteArray MakeWave(const TWaveLayout &AWave, const QByteArray &APcm);
// APcm's duration in milliseconds under AWave's format, and the PCM bytes of AMs of a 16-bit
// sine tone (any channel count; silence for other sample widths).
qint64 WaveMs(const TWaveLayout &AWave, qint64 APcmBytes);
QByteArray MakeTone(const TWaveLayout &AWave, int AMs, double AHz = 440.0);

// A whole recording: an index whose screen records point at blocks it appends to the screen
// file, and a voice file.
class TRecordingWriter {
 public:
  // The header is written when the index is taken (IndexBytes, Save), so Header() may be edited
  // at any time; the screen version in force when a block is added decides that block's layout.
  explicit TRecordingWriter(const TIndexHeader &AHeader = TIndexHeader(),
                            TUIntForm AForm = ufShortest);

  TIndexHeader &Header() { return FHeader; }
  TIndexWriter &Index() { return FRecords; }
  TScreenWriter &Screen() { return FScreen; }

  // Screen records together with their image blocks. Each returns the block's position.
  quint64 FullScreen(quint32 ATick, const QByteArray &ANick, qint32 AWidth, qint32 AHeight,
                     const QByteArray &AImage);
  quint64 Tile(quint32 ATick, const QByteArray &ANick, qint32 AScreenWidth, qint32 AScreenHeight,
               qint32 ALeft, qint32 ATop, qint32 AWidth, qint32 AHeight, const QByteArray &AImage);
  quint64 Mobile(quint32 ATick, const QByteArray &ANick, const QByteArray &AImage);

  void SetVoice(const QByteArray &AVoiceFile) { FVoice = AVoiceFile; }

  // The index file as it stands: header, then the records.
  QByteArray IndexBytes() const;
  const QByteArray &ScreenBytes() const { return FScreen.Bytes(); }
  const QByteArray &VoiceBytes() const { return FVoice; }

  // Writes ABaseName + ".icm", ".screen" and ".voice". False when a file cannot be written.
  bool Save(const QString &ABaseName) const;

 private:
  TIndexHeader FHeader;
  TIndexWriter FRecords;
  TScreenWriter FScreen;
  QByteArray FVoice;
};

// The numeric version in a version text: the decimal number after its first character, 0 when
// that is not a number ("s3" is 3, "3" is 0).
int VersionNumber(const QByteArray &AVersion);
