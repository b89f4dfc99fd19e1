#pragma once
// TFRM_TrackBar: a flat horizontal bar of four stacked strips: the background, a "read" strip
// (how far data is available), a "play" strip (the current value) and a grip the user drags.
// Releasing the grip, clicking a strip or turning the mouse wheel over the bar reports a value
// through OnMoveTrack; the bar never changes its own values on user input, its owner does.
// While the grip is dragged a hint window follows the mouse with the value under the grip, as
// a time ("01:02:03") or a plain number.
//
// Geometry: the track starts BoaderWidth pixels in from the left and is TrackWidth = width -
// grip width - 2 x border wide; a value v shows at trunc(TrackWidth / MaxValue x v) from the
// track's left edge, with the grip over the 16 pixels to the right of that.

#include "widgets/track_hint_window.h"

#include <QColor>
#include <QFrame>
#include <QPoint>

#include <cstdint>
#include <functional>

class TFRM_TrackBar : public QFrame {
  Q_OBJECT

 public:
  using TOnMoveTrack = std::function<void(TFRM_TrackBar *ASender, int32_t AValue)>;

  static const QColor kBackColor;     // #808080
  static const QColor kReadColor;     // #C0C0C0
  static const QColor kPlayColor;     // #FF0000
  static const QColor kGrapColor;     // #FFFF00
  static const QColor kDisabledGrap;  // #808080

  explicit TFRM_TrackBar(QWidget *AOwner = nullptr);
  ~TFRM_TrackBar() override;

  int32_t MaxValue() const { return FMaxValue; }
  // Lays out when the maximum changes; the values set before are not clamped again.
  void SetMaxValue(int32_t AValue);
  int32_t PlayValue() const { return FPlayValue; }
  // Clamped to 0 .. MaxValue; lays out when the stored value changes.
  void SetPlayValue(int32_t AValue);
  int32_t ReadValue() const { return FReadValue; }
  void SetReadValue(int32_t AValue);
  int32_t GrapWidth() const { return FGrapWidth; }
  void SetGrapWidth(int32_t AValue);
  int32_t BoaderWidth() const { return FBoaderWidth; }
  void SetBoaderWidth(int32_t AValue);
  // A disabled bar takes no mouse input and shows a grey grip.
  bool EnableAll() const { return FEnableAll; }
  void SetEnableAll(bool AValue);
  bool IsTimeHint() const { return FIsTimeHint; }
  void SetIsTimeHint(bool AValue) { FIsTimeHint = AValue; }
  bool IsValueHint() const { return !FIsTimeHint; }
  void SetIsValueHint(bool AValue) { FIsTimeHint = !AValue; }

  int TrackLeft() const { return FBoaderWidth; }
  int TrackTop() const { return FBoaderWidth; }
  int TrackWidth() const { return width() - FGrapWidth - 2 * FBoaderWidth; }
  int TrackHeight() const { return height() - 2 * FBoaderWidth; }

  // Ends a drag and starts over at 0 of AMax (read and play values 0, grip width 16).
  void InitTrack(int32_t AMax);
  // The same with the four strips in new colours.
  void InitTrack(QColor ABack, QColor ARead, QColor APlay, QColor AGrap, int32_t AMax);
  // The value at a horizontal position: trunc((APos - border) x MaxValue / TrackWidth); 0 when
  // the maximum or the track width is 0 or less. Not clamped.
  int32_t PosToValue(int APos) const;

  const TOnMoveTrack &OnMoveTrack() const { return FOnMoveTrack; }
  void SetOnMoveTrack(TOnMoveTrack AEvent) { FOnMoveTrack = std::move(AEvent); }
  // Whole notches of the mouse wheel over the bar (positive: away from the user), for an owner
  // that steps by a measure of its own. Unset, a notch moves the value by a hundredth of the
  // maximum through OnMoveTrack.
  using TOnWheelTrack = std::function<void(TFRM_TrackBar *ASender, int ANotches)>;
  const TOnWheelTrack &OnWheelTrack() const { return FOnWheelTrack; }
  void SetOnWheelTrack(TOnWheelTrack AEvent) { FOnWheelTrack = std::move(AEvent); }

  // The parts, for tests and the owner's look: the strips from the bottom up and the hint.
  QWidget *TrackBack() const;
  QWidget *TrackRead() const;
  QWidget *TrackPlay() const;
  QWidget *TrackGrap() const;
  TTrackHintWindow *TrackHintWnd() const { return FTrackHintWnd; }
  bool TrackHintShow() const { return FTrackHintShow; }
  bool Graped() const { return FGraped; }

 protected:
  void resizeEvent(QResizeEvent *AEvent) override;
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
  void wheelEvent(QWheelEvent *AEvent) override;

 private:
  class TTrackImage;

  void FrameResize();
  void DoLayout();
  void GrapMouse(QEvent *AEvent);
  void StripMouse(QWidget *AStrip, QEvent *AEvent);
  void MoveTrack(int32_t AValue);

  int32_t FGrapWidth = 16;
  bool FTrackHintShow = false;
  // The four strips; each shows one colour over its whole size.
  TTrackImage *FBack = nullptr;
  TTrackImage *FRead = nullptr;
  TTrackImage *FPlay = nullptr;
  TTrackImage *FGrap = nullptr;
  int32_t FBoaderWidth = 1;
  int32_t FPlayValue = 0;
  int32_t FReadValue = 0;
  int32_t FMaxValue = 0;
  bool FGraped = false;
  QPoint FGrapPos;
  TOnMoveTrack FOnMoveTrack;
  TOnWheelTrack FOnWheelTrack;
  bool FEnableAll = true;
  TTrackHintWindow *FTrackHintWnd = nullptr;  // owned through Qt's parent chain
  bool FIsTimeHint = false;
  // The strip a left-button press landed on; a release over it is a click.
  QWidget *FPressed = nullptr;
  // Wheel turns not yet amounting to a whole notch (high-resolution wheels send parts).
  int FWheelRest = 0;
};
