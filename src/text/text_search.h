#pragma once
// Answers from a text store: searches, the distinct screens with their times, the chapters.

#include "text/chapter_rule.h"
#include "text/text_store.h"

#include <QRect>
#include <QString>

#include <vector>

// Chapters shorter than this are merged into the one before them.
inline constexpr quint32 kMinChapterMs = 10000;
// Text shown on either side of a match.
inline constexpr int kContextChars = 40;

struct TTextHit {
  quint32 TimeMs = 0;   // when the text first appeared on that participant's screen
  quint32 EndMs = 0;    // when it left it
  QString Nick;
  QString Text;         // the text around the match, on one line
  QRect Box;            // where the match stands, in the screen's pixels
};

struct TScreenText {
  quint32 FromMs = 0;
  quint32 ToMs = 0;     // the participant's next distinct screen, or the recording's end
  QString Nick;
  QString Title;
  QString Text;
  bool Read = false;
};

// NFC, runs of white space as one space, none at the ends.
QString NormalisedQuery(const QString &AQuery);
// The form texts and queries are matched in: lines run on (a phrase may go on to the next line)
// and no space between two Hangul syllables, as recognition sometimes puts one inside a Korean
// word (a query with a space there still matches). AMap receives, for each character, its
// position in AText.
QString MatchForm(const QString &AText, std::vector<int> *AMap = nullptr);

// Hits in time order. A text that stays on a participant's screen through several distinct
// screens (a line typed below it, a scroll that keeps it) is one hit from its first appearance
// until it leaves. Case-insensitive for Latin letters; finds text inside longer words and
// phrases across spaces and line ends. Queries of three characters and more go through the
// trigram index, shorter ones look through every screen's text (the index finds nothing for
// them).
std::vector<TTextHit> SearchStore(const TTextStore &AStore, const QString &AQuery,
                                  quint32 ALengthMs);
std::vector<TScreenText> ScreenTexts(const TTextStore &AStore, quint32 ALengthMs);
std::vector<TScreenText> ScreenTexts(const std::vector<TStoredScreen> &AStored, quint32 ALengthMs);
// A new chapter where a participant starts sharing or shows a new slide (the chapter rule, with
// the words of both screens once read); short chapters merged.
std::vector<TChapter> StoredChapters(const TTextStore &AStore, quint32 ALengthMs);
