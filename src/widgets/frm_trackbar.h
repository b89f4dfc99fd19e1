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
//
// A hit margin makes the bar taller than the track it draws: the rows above and below the track
// take clicks and drags as the track does, so a thin bar is easy to hit. The grip grows over
// the bar's whole height while the mouse is over an enabled bar, and the drag hint stands
// above the bar (below it only at the screen's top), clear of whatever is under the bar.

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
  int TrackTop() const { return FBoaderWidth + FHitMargin; }
  int TrackWidth() const { return width() - FGrapWidth - 2 * FBoaderWidth; }
  int TrackHeight() const { return height() - 2 * FBoaderWidth - 2 * FHitMargin; }
  // Rows above and below the drawn track that take the mouse as the track does; 0 by default.
  int HitMargin() const { return FHitMargin; }
  void SetHitMargin(int AValue);
  // The number hint's text, "%1" standing for the value ("%1 %" for a level in percent).
  QString ValueHintFormat() const { return FValueHintFormat; }
  void SetValueHintFormat(const QString &AFormat) { FValueHintFormat = AFormat; }
  // The text the drag hint shows for AValue: a time or the value in ValueHintFormat.
  QString HintText(int32_t AValue) const;
  // The mouse is over the enabled bar: the grip is drawn over the bar's whole height.
  bool GripHovered() const { return FHover && FEnableAll; }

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
  // Presses, moves and releases on the bar itself (its hit margin and border) act on the
  // strip or grip in the same column.
  void mousePressEvent(QMouseEvent *AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
  void mouseMoveEvent(QMouseEvent *AEvent) override;
  void mouseReleaseEvent(QMouseEvent *AEvent) override;
  void enterEvent(QEnterEvent *AEvent) override;
  void leaveEvent(QEvent *AEvent) override;

 private:
  class TTrackImage;

  void FrameResize();
  void DoLayout();
  void GrapMouse(QEvent *AEvent);
  void StripMouse(QWidget *AStrip, QEvent *AEvent);
  void MoveTrack(int32_t AValue);
  void FrameMouse(QMouseEvent *AEvent);
  void SetHover(bool AValue);
  // Where the drag hint for AText goes with the mouse at AGlobalMouse (screen coordinates).
  QPoint HintPlace(const QPoint &AGlobalMouse, const QString &AText) const;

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
  int FHitMargin = 0;
  bool FHover = false;
  QString FValueHintFormat = QStringLiteral("%1");
};
