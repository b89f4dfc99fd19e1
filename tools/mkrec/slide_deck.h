#pragma once
// Slide-like screens with real text for text search and chapters to find: every participant
// presents a deck whose slides (titles, bullets, a table, code; Korean and English from word
// lists carried here) change at fixed times, and within each slide the presenter moves the
// pointer, types a line and, on a code slide, scrolls. What was shown when is known exactly,
// so a truth file can list every word with its participant and times.

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

struct TSlideLine {
  QString Text;
  int PixelSize = 0;
  bool Mono = false;
  bool Bold = false;
};

// One state of a participant's screen: what stands on it from FromMs to ToMs (exclusive).
struct TSlideState {
  int Slide = 0;      // the slide's number in the deck, from 0
  int Step = 0;       // 0 shown, 1 pointer moved, 2 line typed, 3 scrolled
  QString StepKind;   // "slide", "cursor", "typed", "scroll"
  quint32 FromMs = 0;
  quint32 ToMs = 0;
};

class TSlideDeck {
 public:
  // AIndex: the participant's number from 0; slides change every ASlideMs, the first slide at
  // AJoinMs, later ones shifted by the participant's number so presenters do not change in step.
  TSlideDeck(int AIndex, const QString &ANick, int ASlideMs, quint32 AJoinMs, quint32 ALeaveMs);

  // The state in force at ATick (ATick within the participant's time).
  TSlideState StateAt(quint32 ATick) const;
  // Every state in order.
  QList<TSlideState> States() const;
  // The screen of a state, and the lines of text it shows (for the truth file).
  QImage Render(const TSlideState &AState, QSize ASize) const;
  QList<TSlideLine> Lines(const TSlideState &AState) const;
  // Where the drawn pointer stands in a state (the cursor records follow it).
  QPoint PointerAt(const TSlideState &AState, QSize ASize) const;

 private:
  enum TKind { skBullets, skKorean, skTable, skCode };
  TKind KindOf(int ASlide) const;
  QString Title(int ASlide) const;
  QList<TSlideLine> Body(const TSlideState &AState) const;

  int FIndex;
  QString FNick;
  int FSlideMs;
  quint32 FJoinMs;
  quint32 FLeaveMs;
};

// The truth file: every state of every deck with its lines, and the changes by kind.
QJsonObject SlideTruth(const QList<TSlideDeck> &ADecks, const QStringList &ANicks, QSize ASize);
