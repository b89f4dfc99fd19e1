#pragma once
// TElidedLabel: a one-line label whose text, when it does not fit, is cut at the right with an
// ellipsis instead of mid-word at the label's edge; the whole text then shows as its tooltip.
// text() stays the whole text, so owners and tests read what was set, whatever the width.

#include <QLabel>

class TElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TElidedLabel(QWidget *AParent = nullptr);
  explicit TElidedLabel(const QString &AText, QWidget *AParent = nullptr);

  // The text as it is drawn at the label's present width.
  QString ShownText() const;
  // The text does not fit and is drawn cut.
  bool IsElided() const { return ShownText() != text(); }

  // A cut label can shrink to nothing but an ellipsis: a long name never widens its window.
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent *AEvent) override;
  void paintEvent(QPaintEvent *AEvent) override;
};
