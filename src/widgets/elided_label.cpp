#include "widgets/elided_label.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

TElidedLabel::TElidedLabel(QWidget *AParent) : QLabel(AParent) {}

TElidedLabel::TElidedLabel(const QString &AText, QWidget *AParent) : QLabel(AText, AParent) {}

QString TElidedLabel::ShownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize TElidedLabel::minimumSizeHint() const {
  const QSize hint = QLabel::minimumSizeHint();
  const QMargins margins = contentsMargins();
  return QSize(fontMetrics().horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right(),
               hint.height());
}

bool TElidedLabel::event(QEvent *AEvent) {
  // The whole text is the tooltip only while it is cut: a label that shows all of it needs none.
  // A tooltip of the label's own (set by its owner) is left to QLabel.
  if (AEvent->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto *help = static_cast<QHelpEvent *>(AEvent);
    if (IsElided())
      QToolTip::showText(help->globalPos(), text(), this, rect());
    else
      QToolTip::hideText();
    return true;
  }
  return QLabel::event(AEvent);
}

void TElidedLabel::paintEvent(QPaintEvent *AEvent) {
  QFrame::paintEvent(AEvent);
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                        isEnabled(), ShownText(), foregroundRole());
}
