#pragma once
// TFadingNotice: a short message over a window's content ("Resumed at 00:41:12 - Home to start
// over") that shows for a few seconds and then fades away. It takes no mouse input and no focus,
// so nothing under it stops working while it shows.

#include <QLabel>
#include <QString>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

class TFadingNotice : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kShowMs = 4000;
  static constexpr int kFadeMs = 800;
  // A show time that lasts until HideNotice (a state that holds, such as waiting for data).
  static constexpr int kUntilHidden = -1;
  enum TPlace { plTop, plCentre };

  // Shown across the middle of AParent near its top (or at its centre), following its resizes.
  explicit TFadingNotice(QWidget *AParent, TPlace APlace = plTop);

  // Shows AText at once, fully, for AShowMs (kUntilHidden: until HideNotice); then it fades out.
  // Shown again while showing, it takes the new text and time without a flicker.
  void ShowNotice(const QString &AText, int AShowMs = kShowMs);
  void HideNotice();
  // Shown, fading or not (also while its window is not on screen).
  bool Showing() const { return !isHidden(); }

 protected:
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

 private:
  void Place();

  QGraphicsOpacityEffect *FOpacity = nullptr;
  QPropertyAnimation *FFade = nullptr;
  QTimer *FHold = nullptr;
  TPlace FPlace = plTop;
};
