#include "text/screen_finder.h"

TScreenChange TScreenFinder::Compare(const TScreenSignature &ANew, const TScreenSignature &AOld) {
  TScreenChange c;
  c.Changed = ANew.ChangedShare(AOld);
  const double plain = ANew.ChangedBandDifference(AOld);
  c.ShiftRatio =
      plain > 0 ? ANew.MeanDifferenceAfterBestShift(AOld, kMaxShiftRows) / plain : 1.0;
  return c;
}

void TScreenFinder::AddImage(const QString &ANick, quint32 ATick, const QImage &AGreySmall,
                             const QRect &APlace, QSize AScreenSize, int AFrameIndex) {
  AdvanceTo(ATick);
  TState &s = FStates[ANick];
  if (!s.Small.Assign(AGreySmall, APlace, AScreenSize)) return;
  const TScreenSignature now = TScreenSignature::Of(s.Small.Picture());
  s.FrameIndex = AFrameIndex;
  // Any visible movement restarts the wait; a screen that keeps changing (a video, a drag) is
  // counted only once it rests.
  const bool moved = now.ChangedShare(s.Last) >= FRule.SameBelow || !s.HasCounted;
  s.Last = now;
  if (moved) {
    s.ChangedAt = ATick;
    s.Waiting = true;
  }
}

void TScreenFinder::AdvanceTo(quint32 ATick) {
  for (auto it = FStates.begin(); it != FStates.end(); ++it)
    if (it->Waiting && ATick >= it->ChangedAt + kStillMs) Settle(it.key(), *it);
}

void TScreenFinder::Finish() {
  for (auto it = FStates.begin(); it != FStates.end(); ++it)
    if (it->Waiting) Settle(it.key(), *it);
}

void TScreenFinder::Settle(const QString &ANick, TState &AState) {
  AState.Waiting = false;
  TDistinctScreen d;
  d.Nick = ANick;
  d.FromMs = AState.ChangedAt;
  d.FrameIndex = AState.FrameIndex;
  d.ScreenSize = AState.Small.ScreenSize();
  d.Signature = AState.Last;
  d.ChangedBand = QRect(QPoint(0, 0), d.ScreenSize);
  if (AState.HasCounted) {
    d.Change = Compare(AState.Last, AState.Counted);
    int first = 0, last = 0;
    if (AState.Last.ChangedRows(AState.Counted, first, last)) {
      const int h = d.ScreenSize.height();
      const int top = first * h / TScreenSignature::kRows;
      const int bottom = (last + 1) * h / TScreenSignature::kRows;
      d.ChangedBand = QRect(0, top, d.ScreenSize.width(), bottom - top);
    }
  } else {
    d.Change.FirstOfSharer = true;
  }
  d.PixelKind = ClassifyChange(d.Change, -1, FRule);
  // Back to what was counted (a pointer wiggled and returned): nothing new to read.
  if (d.PixelKind == ckSame) return;
  AState.Counted = AState.Last;
  AState.HasCounted = true;
  if (FOnScreen) FOnScreen(d);
}
