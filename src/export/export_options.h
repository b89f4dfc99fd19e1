#pragma once
// What an export is asked to make: the output file (whose extension picks container and codecs),
// the tiling of the participants' screens, the picture size and rate, the part of the recording
// and the quality; and the parsing of these values from text, shared by the command line and the
// window's export dialog so both accept and refuse the same input with the same words.

#include "render/view_layout.h"

#include <QSize>
#include <QString>

#include <optional>

// The kind of file made, from the output file's extension.
enum TExportContainer {
  ecMp4,   // .mp4: H.264 + AAC, the moov atom first (plays while it downloads)
  ecWebm,  // .webm: VP9 + Opus
  ecMkv,   // .mkv: H.264 + Opus
};

struct TExportOptions {
  static constexpr int kMinFps = 1;
  static constexpr int kMaxFps = 60;
  static constexpr int kDefaultFps = 10;
  static inline const QSize kDefaultSize{1920, 1080};
  static constexpr int kMinSide = 16;
  static constexpr int kMaxSide = 7680;

  QString OutFile;
  TViewTiling Layout = vtGrid;
  QSize Size = kDefaultSize;
  // Pictures per second.
  int Fps = kDefaultFps;
  // The part exported, in play time (ms from the start of the recording); ToMs < 0: to the end.
  qint64 FromMs = 0;
  qint64 ToMs = -1;
  // The encoder's constant-quality value; < 0: the codec's usual default (23 for H.264, 31 for
  // VP9).
  int Crf = -1;
  // The H.264 encoder's speed preset (x264's names).
  QString Preset = QStringLiteral("veryfast");
  // Chapters where a slide or a sharer changes, found by reading the shared screens' text (kept
  // in the text cache, so a second export does not read again). Local recordings only.
  bool Chapters = true;
};

// The container for a file name's extension (any letter case); none for another extension.
std::optional<TExportContainer> ContainerOfFile(const QString &AFileName);

// A play time typed by a user: seconds ("90", "90.5") or h:mm:ss / m:ss with an optional
// fraction ("1:30", "0:01:30.250"); minutes and seconds after a colon below 60. None for
// anything else (negative, empty, out of range).
std::optional<qint64> ParsePlayTime(const QString &AText);
// "WIDTHxHEIGHT" (x or X), each even and from kMinSide to kMaxSide; none otherwise.
std::optional<QSize> ParseVideoSize(const QString &AText);
// A play time as the user types it: h:mm:ss, or m:ss under an hour, with milliseconds when
// there are any.
QString PlayTimeText(qint64 AMs);

// Why AOptions cannot be exported, as one line; empty when they can. AOption (when given)
// receives the field at fault as a command-line option names it ("out", "size", "fps", "from",
// "to", "crf"), so a front end can name what its user typed. The part is checked against the
// recording only once it is open.
QString CheckOptions(const TExportOptions &AOptions, QString *AOption = nullptr);
