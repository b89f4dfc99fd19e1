#pragma once
// Every cursor kind drawn as a view draws it: at 100 % and 50 % on light and on dark ground, and
// once more with its hot spot marked by a red pixel, each over its kind's number.

#include "render/cv_cursor.h"

#include <QWidget>

class TCursorSheet : public QWidget {
 public:
  explicit TCursorSheet(QWidget *AParent);

 protected:
  void paintEvent(QPaintEvent *AEvent) override;

 private:
  TCVCursor FCursor;
};
