#include "widgets/elided_label.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ElidedLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) FApp = std::make_unique<QApplication>(FArgc, FArgv);
  }
  void TearDown() override { FApp.reset(); }

  int FArgc = 1;
  char FName[12] = "widgets";
  char *FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
};

TEST_F(ElidedLabelTest, ALongNameIsCutWithAnEllipsisAndShownWholeAsItsTooltip) {
  const QString names[] = {
      QStringLiteral("Maximilian-Alexander.Vandenberghe-Castillo"),  // 40 characters and more
      QString::fromUtf8("김철수 박영희 이민호 최지우 정해인 한가인 송중기"),
  };
  for (const QString &name : names) {
    SCOPED_TRACE(name.toStdString());
    TElidedLabel label(name);
    label.resize(120, 20);
    label.show();
    EXPECT_EQ(label.text(), name) << "the owner reads back what it set";
    ASSERT_TRUE(label.IsElided());
    const QString shown = label.ShownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(name.startsWith(shown.chopped(1)));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width());

    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&label, &help);
    EXPECT_EQ(QToolTip::text(), name);
    QToolTip::showText(help.globalPos(), QStringLiteral("before"), &label);

    // Room enough: all of it, and no tooltip repeating it.
    label.resize(label.fontMetrics().horizontalAdvance(name) + 10, 20);
    EXPECT_FALSE(label.IsElided());
    EXPECT_EQ(label.ShownText(), name);
    QCoreApplication::sendEvent(&label, &help);
    EXPECT_NE(QToolTip::text(), name);
    QToolTip::hideText();
  }
}

// A long name never widens what holds it: the label gives way down to its ellipsis.
TEST_F(ElidedLabelTest, ALongNameDoesNotWidenItsRow) {
  QWidget row;
  auto *layout = new QHBoxLayout(&row);
  auto *label = new TElidedLabel(QString(200, QChar('m')), &row);
  layout->addWidget(label);
  EXPECT_LT(row.minimumSizeHint().width(), 60);
  row.resize(150, 30);
  row.show();
  EXPECT_LE(label->width(), 150);
  EXPECT_TRUE(label->IsElided());
}

}  // namespace
