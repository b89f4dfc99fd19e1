#pragma once
// The small popup that follows the mouse while a seek or volume bar's grip is dragged and shows
// the value under the grip. A borderless tool-tip window: shown above all windows, it never
// takes the focus or the mouse.

#include <QRect>
#include <QString>
#include <QWidget>

class TTrackHintWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TTrackHintWindow(QWidget *AOwner);

  // Shows AHint with the window's top-left corner at ARect's, sized to the text (16 px wider,
  // 4 px higher than it) and moved back inside the desktop, 2 px from its edge, when it would
  // pass the desktop's right or bottom edge.
  void ActivateHint(const QRect &ARect, const QString &AHint);
  // (0, 0, text width, text height) of the current text in the window's font.
  QRect CalcHintRect(int AMaxWidth, const QString &AHint, void *AData) const;

  // The window's size for AText: the text's in the window's font, 16 px wider and 4 px higher.
  QSize HintSize(const QString &AText) const;

  QString Text() const { return FText; }
  // Repaints when the text changes.
  void SetText(const QString &AText);
  int TextWidth() const { return FTextWidth; }
  int TextHeight() const { return FTextHeight; }

 protected:
  void paintEvent(QPaintEvent *AEvent) override;

 private:
  QString FText;
  int FTextHeight = 0;
  int FTextWidth = 0;
};
