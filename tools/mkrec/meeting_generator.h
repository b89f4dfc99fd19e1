#pragma once
// Writes a synthetic meeting recording: each participant's screen shows their name, the play
// time of the image, a seconds wheel, a bouncing ball, a beep lamp and a ring where their mouse
// is, so a person watching playback can tell whether screens, cursor and voice are in step. The
// voice beeps at every whole second of play time. Everything depends only on the options: the
// same options give the same bytes.

#include "jpegenc/jpeg_encode.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

struct TMeetingOptions {
  QString OutputBase;  // writes OutputBase + ".icm", ".screen" and ".voice"
  QStringList Names{"anna", "bob", "chen", "dana", "emil", "fay", "gus", "hana"};
  int Participants = 2;
  int DurationMs = 60000;
  QSize ScreenSize{1280, 720};
  double Fps = 5;       // screen images per second and participant
  int FullEvery = 10;   // every n-th image of a participant is a full image, the rest tiles
  int MobileIndex = 0;  // 1-based participant who sends from a phone ('#' records); 0: none
  QSize MobileSize{720, 1280};
  double CursorRate = 10;  // cursor records per second and (non-mobile) participant; 0: none
  QList<int> Cursors{0, 4, 21, 3, 11, 5};  // shapes, changing every two seconds
  bool JoinLeave = false;                  // participants after the first join late and leave early
  int ScreenVersion = 3;                   // below 3 the screen blocks carry no leading value
  bool Voice = true;
  int VoiceOffsetMs = 0;  // play time at which the voice track starts
  int Quality = 80;
  TJpegSubsampling Subsampling = TJpegSubsampling::js420;
  QByteArray CreateTime = "20240102030405";
  QString Domain = "corvella.test";
  QString Room = "Synthetic meeting";
  QString CodePage = "CP949";  // 8-bit encoding of the texts in the index
  // Slide decks with real text instead of the clock screens (see slide_deck.h).
  bool Slides = false;
  int SlideMs = 20000;  // how long each slide stands
  QString TruthFile;    // with Slides: where to write what each screen showed when (JSON)
};

struct TMeetingSummary {
  int ScreenRecords = 0;
  int FullImages = 0;
  int Tiles = 0;
  int MobileImages = 0;
  int CursorRecords = 0;
  int MemberRecords = 0;
  qint64 ScreenBytes = 0;
  qint64 VoiceMs = 0;
};

// Writes the recording. False with AError set (one line) when it cannot.
bool WriteMeeting(const TMeetingOptions &AOptions, TMeetingSummary &ASummary, QString &AError);

// The start of the screen track as an absolute millisecond timestamp: the create time read as
// UTC. The voice track starts AOptions.VoiceOffsetMs later.
quint64 ScreenStartOf(const QByteArray &ACreateTime);
