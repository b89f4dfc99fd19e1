#pragma once
// When a participant's screen changed enough to be read again, and when it shows a new slide
// (a new chapter) rather than the same one with a line typed, the pointer moved, a re-encode or
// a scroll.
//
// Pixels decide most cases: a cursor or a re-encode moves almost no cells, typing a few, another
// slide most of them. Between a small edit and a new slide on the same template the margin is
// thin, so there the words the screens show decide. A scroll moves many cells, but lined up by a
// vertical shift the two screens agree again.

#include <QString>
#include <QStringList>

#include <vector>

enum TChangeKind {
  ckSame,        // nothing a reader would call a change (cursor, re-encode): not read again
  ckEdit,        // same slide, some text changed: read again, same chapter
  ckScroll,      // same document moved: read again, same chapter
  ckNewSlide,    // another slide: a new chapter
  ckNewSharer,   // a participant starts sharing: a new chapter
};

// How one settled screen differs from the participant's screen read before it.
struct TScreenChange {
  double Changed = 1;      // share of signature cells that changed (0..1)
  double ShiftRatio = 1;   // mean difference after the best vertical shift / plain mean difference
  bool FirstOfSharer = false;
};

struct TChapterRule {
  double SameBelow = 0.005;      // cursor moves and re-encodes stay far below
  double EditBelow = 0.03;       // typing a line stays below
  double SlideFrom = 0.16;       // another slide on another template is at least this
  double ScrollShiftRatio = 0.29;
  double ScrollFrom = 0.05;      // a shift only explains a change this large
  double WordOverlapSame = 0.5;  // at least this share of words kept: the same slide
  // With no words known yet, a change in the thin margin counts as a new slide from here.
  double ProvisionalSlideFrom = 0.06;
};

// AWordOverlap: the share of the words of both screens they have in common (0..1), or a negative
// number while either screen has not been read yet.
TChangeKind ClassifyChange(const TScreenChange &AChange, double AWordOverlap,
                           const TChapterRule &ARule = {});

// The words of a screen's text for comparing screens: lower case, letters and digits only.
QStringList ComparableWords(const QString &AText);
// Shared words / words of either (Jaccard); negative when either list is empty.
double WordOverlap(const QStringList &AWords, const QStringList &AOtherWords);

struct TChapter {
  quint32 TimeMs = 0;
  QString Nick;
  QString Title;
};
// Chapters that a participant left within AMinMs (for their own next chapter, or the end at
// AEndMs) are merged into the one before them: a slide flipped past is no chapter. Participants
// who share at the same time change slides independently, so one's chapter never shortens
// another's. The first chapter always stays.
std::vector<TChapter> MergeShortChapters(const std::vector<TChapter> &AChapters, quint32 AMinMs,
                                         quint32 AEndMs);
