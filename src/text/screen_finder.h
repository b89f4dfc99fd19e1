#pragma once
// Finds the distinct screens of every participant in a recording's images, in tick order: a
// screen counts once it has stood still for a while (a slide being built up, a window being
// dragged or a video playing is not read at every step), and again whenever it then differs
// from the screen counted before it by more than a cursor move or a re-encode.
//
// Images come in already decoded small and grey (see TSmallScreen); the finder keeps each
// participant's small screen, so tiles count like full images.

#include "text/chapter_rule.h"
#include "text/screen_signature.h"

#include <QHash>
#include <QString>

#include <functional>

struct TDistinctScreen {
  QString Nick;
  quint32 FromMs = 0;    // when the screen took this look (its last change)
  int FrameIndex = -1;   // the last image of the participant that makes it up
  QSize ScreenSize;
  TScreenSignature Signature;
  TScreenChange Change;  // against the participant's previous distinct screen
  TChangeKind PixelKind = ckNewSharer;  // the chapter rule on pixels alone
  // The band of the screen (full width, in its pixels) that changed against the previous
  // distinct screen; the whole screen for a first one.
  QRect ChangedBand;
};

class TScreenFinder {
 public:
  using TOnScreen = std::function<void(const TDistinctScreen &AScreen)>;

  // A screen counts once it stood still this long.
  static constexpr quint32 kStillMs = 1000;
  // A scroll is looked for within this many signature rows (a third of the screen).
  static constexpr int kMaxShiftRows = TScreenSignature::kRows / 3;

  explicit TScreenFinder(TChapterRule ARule = {}) : FRule(ARule) {}

  // One image of ANick at ATick: AGreySmall decoded at 1/8 for APlace of a screen of
  // AScreenSize. Settles other screens that stood still until ATick first.
  void AddImage(const QString &ANick, quint32 ATick, const QImage &AGreySmall, const QRect &APlace,
                QSize AScreenSize, int AFrameIndex);
  // Time has come to ATick (any record of the recording): screens unchanged since kStillMs
  // before it count.
  void AdvanceTo(quint32 ATick);
  // The recording ended (or is complete so far): every screen still waiting counts.
  void Finish();

  const TOnScreen &OnScreen() const { return FOnScreen; }
  void SetOnScreen(TOnScreen AEvent) { FOnScreen = std::move(AEvent); }

  // How a screen differs from the one counted before it.
  static TScreenChange Compare(const TScreenSignature &ANew, const TScreenSignature &AOld);

 private:
  struct TState {
    TSmallScreen Small;
    TScreenSignature Last;     // the newest image's signature
    TScreenSignature Counted;  // the last distinct screen's
    bool HasCounted = false;
    bool Waiting = false;      // changed since the last counted screen, not yet still
    quint32 ChangedAt = 0;
    int FrameIndex = -1;
  };
  void Settle(const QString &ANick, TState &AState);

  TChapterRule FRule;
  QHash<QString, TState> FStates;
  TOnScreen FOnScreen;
};
