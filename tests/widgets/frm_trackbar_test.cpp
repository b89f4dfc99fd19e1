#include "widgets/frm_trackbar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class TrackBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) FApp = std::make_unique<QApplication>(FArgc, FArgv);
    // 218 x 16: a track 200 pixels wide and 14 high.
    FBar = std::make_unique<TFRM_TrackBar>();
    FBar->resize(218, 16);
    FBar->move(100, 100);
    FBar->show();
    FBar->SetOnMoveTrack([this](TFRM_TrackBar *ASender, int32_t AValue) {
      EXPECT_EQ(ASender, FBar.get());
      FMoves.push_back(AValue);
    });
  }
  void TearDown() override {
    FBar.reset();
    FApp.reset();
  }

  void Mouse(QWidget *AWidget, QEvent::Type AType, QPoint ALocal,
             Qt::MouseButton AButton = Qt::LeftButton) {
    const Qt::MouseButtons held = AType == QEvent::MouseButtonRelease ? Qt::NoButton
                                  : AType == QEvent::MouseMove        ? Qt::LeftButton
                                                                      : Qt::MouseButtons(AButton);
    QMouseEvent event(AType, QPointF(ALocal), QPointF(AWidget->mapToGlobal(ALocal)),
                      AType == QEvent::MouseMove ? Qt::NoButton : AButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(AWidget, &event);
  }
  void Click(QWidget *AWidget, QPoint ALocal, Qt::MouseButton AButton = Qt::LeftButton) {
    Mouse(AWidget, QEvent::MouseButtonPress, ALocal, AButton);
    Mouse(AWidget, QEvent::MouseButtonRelease, ALocal, AButton);
  }
  // Drags the grip by ADx pixels and keeps the button down.
  void DragGrip(int ADx) {
    QWidget *grip = FBar->TrackGrap();
    Mouse(grip, QEvent::MouseButtonPress, QPoint(8, 7));
    Mouse(grip, QEvent::MouseMove, QPoint(8 + ADx, 7));
  }
  void Release() { Mouse(FBar->TrackGrap(), QEvent::MouseButtonRelease, QPoint(8, 7)); }
  void Wheel(int ADelta) {
    QWheelEvent event(QPointF(50, 8), QPointF(FBar->mapToGlobal(QPoint(50, 8))), QPoint(),
                      QPoint(0, ADelta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(FBar.get(), &event);
  }
  QRgb Pixel(int AX, int AY) { return FBar->grab().toImage().pixel(AX, AY); }

  int FArgc = 1;
  char FName[12] = "widgets";
  char *FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
  std::unique_ptr<TFRM_TrackBar> FBar;
  std::vector<int32_t> FMoves;
};

TEST_F(TrackBarTest, ValuesAreClampedWhenSet) {
  FBar->SetMaxValue(100);
  struct {
    int32_t Set, Stored;
  } cases[] = {{-5, 0}, {0, 0}, {42, 42}, {100, 100}, {101, 100}, {INT32_MAX, 100}};
  for (const auto &c : cases) {
    FBar->SetPlayValue(c.Set);
    EXPECT_EQ(FBar->PlayValue(), c.Stored) << c.Set;
    FBar->SetReadValue(c.Set);
    EXPECT_EQ(FBar->ReadValue(), c.Stored) << c.Set;
  }
  // A lower maximum leaves the values alone until they are set again.
  FBar->SetPlayValue(80);
  FBar->SetMaxValue(50);
  EXPECT_EQ(FBar->PlayValue(), 80);
  FBar->SetPlayValue(80);
  EXPECT_EQ(FBar->PlayValue(), 50);
  // InitTrack starts over, whatever was set just before.
  FBar->SetReadValue(30);
  FBar->SetPlayValue(20);
  FBar->InitTrack(1000);
  EXPECT_EQ(FBar->MaxValue(), 1000);
  EXPECT_EQ(FBar->ReadValue(), 0);
  EXPECT_EQ(FBar->PlayValue(), 0);
  EXPECT_EQ(FBar->GrapWidth(), 16);
}

TEST_F(TrackBarTest, StripsAndGripShowTheValues) {
  EXPECT_EQ(FBar->TrackWidth(), 200);
  EXPECT_EQ(FBar->TrackHeight(), 14);
  FBar->SetMaxValue(100);
  FBar->SetReadValue(75);
  FBar->SetPlayValue(50);
  EXPECT_EQ(FBar->TrackBack()->geometry(), QRect(1, 1, 216, 14));
  EXPECT_EQ(FBar->TrackRead()->geometry(), QRect(1, 1, 150 + 16, 14));
  EXPECT_EQ(FBar->TrackPlay()->geometry(), QRect(1, 1, 100 + 16, 14));
  EXPECT_EQ(FBar->TrackGrap()->geometry(), QRect(101, 1, 16, 14));
  EXPECT_EQ(Pixel(50, 8), TFRM_TrackBar::kPlayColor.rgb());
  EXPECT_EQ(Pixel(105, 8), TFRM_TrackBar::kGrapColor.rgb());
  EXPECT_EQ(Pixel(140, 8), TFRM_TrackBar::kReadColor.rgb());
  EXPECT_EQ(Pixel(200, 8), TFRM_TrackBar::kBackColor.rgb());
  // Colours of InitTrack.
  FBar->InitTrack(Qt::darkBlue, Qt::darkGreen, Qt::darkRed, Qt::white, 100);
  FBar->SetReadValue(50);
  EXPECT_EQ(Pixel(10, 8), QColor(Qt::white).rgb());  // the grip at 0
  EXPECT_EQ(Pixel(60, 8), QColor(Qt::darkGreen).rgb());
  EXPECT_EQ(Pixel(150, 8), QColor(Qt::darkBlue).rgb());
  // No maximum: the layout stays as it was.
  FBar->SetMaxValue(0);
  FBar->resize(300, 16);
  EXPECT_EQ(FBar->TrackBack()->geometry(), QRect(1, 1, 216, 14));
}

TEST_F(TrackBarTest, PositionsToValues) {
  FBar->SetMaxValue(1000);
  struct {
    int Pos, Value;
  } cases[] = {{1, 0}, {0, -5}, {-1, -10}, {101, 500}, {201, 1000}, {217, 1080}};
  for (const auto &c : cases) EXPECT_EQ(FBar->PosToValue(c.Pos), c.Value) << c.Pos;
  // Large values: the product is formed in 64 bits.
  FBar->SetMaxValue(INT32_MAX);
  EXPECT_EQ(FBar->PosToValue(201), INT32_MAX);
  FBar->SetMaxValue(0);
  EXPECT_EQ(FBar->PosToValue(100), 0);
  FBar->SetMaxValue(100);
  FBar->resize(17, 16);  // narrower than grip and borders
  EXPECT_EQ(FBar->PosToValue(10), 0);
}

TEST_F(TrackBarTest, ClicksOnTheStripsAreNotClamped) {
  FBar->SetMaxValue(1000);
  // The pixel left of the track: minus trunc(MaxValue / TrackWidth).
  Click(FBar->TrackBack(), QPoint(0, 5));
  // Right of the track's end, where the grip would stand at the maximum: more than MaxValue.
  Click(FBar->TrackBack(), QPoint(210, 5));
  EXPECT_EQ(FMoves, (std::vector<int32_t>{-5, 1045}));
  // The read and play strips report in the background strip's coordinates too.
  FBar->SetReadValue(800);
  FBar->SetPlayValue(600);
  FMoves.clear();
  Click(FBar->TrackRead(), QPoint(150, 5));
  Click(FBar->TrackPlay(), QPoint(21, 5));
  EXPECT_EQ(FMoves, (std::vector<int32_t>{745, 100}));
  // Not a click: another button.
  FMoves.clear();
  Click(FBar->TrackBack(), QPoint(50, 5), Qt::RightButton);
  EXPECT_TRUE(FMoves.empty());
}

// A press on the bar and a release anywhere seek to where the button came up: the release
// reaches the strip that was pressed (the mouse is grabbed there), wherever the mouse is.
TEST_F(TrackBarTest, APressOnTheBarSeeksWhereTheButtonComesUp) {
  FBar->SetMaxValue(1000);
  FBar->SetPlayValue(200);  // the grip stands at x 41..56 of the bar
  struct {
    const char *Name;
    QWidget *Pressed;
    QPoint Press, Release;  // in the pressed widget's coordinates
    int32_t Value;
  } cases[] = {
      {"beside the grip, released past it", FBar->TrackPlay(), {30, 5}, {150, 5}, 745},
      {"released below the bar", FBar->TrackBack(), {100, 5}, {100, 60}, 495},
      {"released beyond the bar's right end", FBar->TrackBack(), {100, 5}, {900, 5}, 1075},
      {"released beyond its left end", FBar->TrackRead(), {100, 5}, {-300, 5}, -10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    FMoves.clear();
    Mouse(c.Pressed, QEvent::MouseButtonPress, c.Press);
    Mouse(c.Pressed, QEvent::MouseMove, c.Release);
    Mouse(c.Pressed, QEvent::MouseButtonRelease, c.Release);
    EXPECT_EQ(FMoves, std::vector<int32_t>{c.Value});
  }
  // Pressed in the bar's own margin and released over the grip: a seek, not a grip drop.
  FMoves.clear();
  Mouse(FBar.get(), QEvent::MouseButtonPress, QPoint(150, 5));
  Mouse(FBar.get(), QEvent::MouseButtonRelease, QPoint(45, 5));
  EXPECT_EQ(FMoves, std::vector<int32_t>{215});
}

TEST_F(TrackBarTest, DraggingTheGripStopsAtTheEnds) {
  FBar->SetMaxValue(1000);
  FBar->SetPlayValue(500);
  DragGrip(-500);
  EXPECT_TRUE(FBar->Graped());
  EXPECT_EQ(FBar->TrackGrap()->x(), 1);
  // The owner's updates do not move a dragged grip.
  FBar->SetPlayValue(700);
  EXPECT_EQ(FBar->TrackGrap()->x(), 1);
  Release();
  EXPECT_FALSE(FBar->Graped());
  DragGrip(+500);
  EXPECT_EQ(FBar->TrackGrap()->x(), 201);
  Release();
  EXPECT_EQ(FMoves, (std::vector<int32_t>{0, 1000}));
  EXPECT_FALSE(FBar->TrackHintShow());
  EXPECT_FALSE(FBar->TrackHintWnd()->isVisible());
  // A press and release without moving reports where the grip stands.
  FBar->InitTrack(1000);
  FBar->SetPlayValue(250);
  FMoves.clear();
  DragGrip(0);
  Release();
  EXPECT_EQ(FMoves, (std::vector<int32_t>{250}));
}

TEST_F(TrackBarTest, DragHintShowsTimeOrNumber) {
  struct {
    bool Time;
    int32_t Max;
    int Dx;
    const char *Text;
    int32_t Value;
    const char *Format;
  } cases[] = {{true, 7446000, 100, "01:02:03", 3723000, "%1"},
               {false, 100, 84, "42", 42, "%1"},
               {false, 100, 84, "42 %", 42, "%1 %"}};
  for (const auto &c : cases) {
    FBar->SetIsTimeHint(c.Time);
    FBar->SetValueHintFormat(c.Format);
    EXPECT_EQ(FBar->IsValueHint(), !c.Time);
    FBar->InitTrack(c.Max);
    FMoves.clear();
    DragGrip(c.Dx);
    TTrackHintWindow *hint = FBar->TrackHintWnd();
    EXPECT_TRUE(FBar->TrackHintShow());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->Text(), c.Text);
    // 10 px right of the mouse and above the bar, so it covers nothing below the bar; sized to
    // the text.
    const QPoint mouse = FBar->TrackGrap()->mapToGlobal(QPoint(8 + 0, 7));
    EXPECT_EQ(hint->geometry().left(), mouse.x() + 10);
    EXPECT_EQ(hint->geometry().bottom() + 1, FBar->mapToGlobal(QPoint(0, 0)).y() - 2);
    EXPECT_EQ(hint->size(), QSize(hint->TextWidth() + 16, hint->TextHeight() + 4));
    Release();
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(FMoves, std::vector<int32_t>{c.Value});
  }
}

// A hit margin: the rows above and below the track click and drag as the track does, and the
// grip stands over the whole bar while the mouse is on it.
TEST_F(TrackBarTest, TheHitMarginTakesTheMouseAndTheGripGrowsUnderIt) {
  FBar->resize(218, 22);
  FBar->SetHitMargin(3);
  FBar->InitTrack(200);
  EXPECT_EQ(FBar->TrackBack()->geometry(), QRect(1, 4, 216, 14));
  EXPECT_EQ(FBar->TrackGrap()->geometry(), QRect(1, 4, 16, 14));
  for (const int y : {0, 21}) {
    FMoves.clear();
    Click(FBar.get(), QPoint(101, y));
    EXPECT_EQ(FMoves, std::vector<int32_t>{99}) << "row " << y;
  }
  // A drag started in the margin above the grip moves the grip.
  FMoves.clear();
  Mouse(FBar.get(), QEvent::MouseButtonPress, QPoint(9, 1));
  Mouse(FBar.get(), QEvent::MouseMove, QPoint(59, 1));
  EXPECT_TRUE(FBar->TrackHintShow());
  Mouse(FBar.get(), QEvent::MouseButtonRelease, QPoint(59, 1));
  EXPECT_EQ(FMoves, std::vector<int32_t>{50});

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(FBar->mapToGlobal(QPoint(5, 5))));
  QCoreApplication::sendEvent(FBar.get(), &enter);
  EXPECT_EQ(FBar->TrackGrap()->geometry().height(), 22);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(FBar.get(), &leave);
  EXPECT_EQ(FBar->TrackGrap()->geometry().height(), 14);
}

TEST_F(TrackBarTest, DisabledBarIgnoresInputAndGreysItsGrip) {
  FBar->SetMaxValue(1000);
  FBar->SetPlayValue(500);
  FBar->SetEnableAll(false);
  EXPECT_FALSE(FBar->EnableAll());
  EXPECT_FALSE(FBar->isEnabled());
  EXPECT_FALSE(FBar->TrackGrap()->isEnabled());
  EXPECT_EQ(Pixel(FBar->TrackGrap()->x() + 4, 8), TFRM_TrackBar::kDisabledGrap.rgb());
  Click(FBar->TrackBack(), QPoint(50, 5));
  DragGrip(50);
  Release();
  Wheel(120);
  EXPECT_TRUE(FMoves.empty());
  EXPECT_FALSE(FBar->TrackHintShow());
  EXPECT_EQ(FBar->TrackGrap()->x(), 101);
  // Enabled again, the grip is yellow whatever colour InitTrack gave it.
  FBar->InitTrack(Qt::black, Qt::black, Qt::black, Qt::blue, 1000);
  FBar->SetEnableAll(true);
  EXPECT_EQ(Pixel(FBar->TrackGrap()->x() + 4, 8), TFRM_TrackBar::kGrapColor.rgb());
  Click(FBar->TrackBack(), QPoint(51, 5));
  EXPECT_EQ(FMoves, std::vector<int32_t>{250});
}

TEST_F(TrackBarTest, WheelMovesByAHundredthOfTheMaximum) {
  FBar->SetMaxValue(1000);
  FBar->SetPlayValue(500);
  Wheel(120);
  Wheel(-240);
  Wheel(60);  // half a notch: nothing yet
  Wheel(60);
  EXPECT_EQ(FMoves, (std::vector<int32_t>{510, 480, 510}));
  // Never beyond the ends, and at least one per notch.
  FMoves.clear();
  FBar->SetPlayValue(1000);
  Wheel(120);
  FBar->InitTrack(50);
  Wheel(120);
  Wheel(-120);
  EXPECT_EQ(FMoves, (std::vector<int32_t>{1}));
}

TEST_F(TrackBarTest, WheelNotchesGoToAnOwnerThatStepsItself) {
  FBar->SetMaxValue(1000);
  std::vector<int> notches;
  FBar->SetOnWheelTrack([&](TFRM_TrackBar *ASender, int ANotches) {
    EXPECT_EQ(ASender, FBar.get());
    notches.push_back(ANotches);
  });
  Wheel(120);
  Wheel(-360);
  Wheel(40);  // parts of a notch add up
  Wheel(80);
  EXPECT_EQ(notches, (std::vector<int>{1, -3, 1}));
  EXPECT_TRUE(FMoves.empty());
  FBar->SetEnableAll(false);
  Wheel(120);
  EXPECT_EQ(notches.size(), 3u);
}

TEST_F(TrackBarTest, HintWindowStaysInsideTheDesktop) {
  TTrackHintWindow hint(nullptr);
  const QRect desktop = QGuiApplication::primaryScreen()->geometry();
  hint.ActivateHint(QRect(desktop.topLeft() + QPoint(20, 30), QSize()), "00:00:01");
  EXPECT_EQ(hint.geometry().topLeft(), desktop.topLeft() + QPoint(20, 30));
  EXPECT_EQ(hint.CalcHintRect(0, QString(), nullptr),
            QRect(0, 0, hint.TextWidth(), hint.TextHeight()));
  hint.ActivateHint(QRect(desktop.bottomRight() - QPoint(3, 3), QSize()), "12:34:56");
  EXPECT_EQ(hint.Text(), "12:34:56");
  // Right and bottom edges 2 px inside the desktop.
  EXPECT_EQ(hint.geometry().right(), desktop.right() - 2);
  EXPECT_EQ(hint.geometry().bottom(), desktop.bottom() - 2);
  EXPECT_EQ(hint.size(), QSize(hint.TextWidth() + 16, hint.TextHeight() + 4));
}

}  // namespace
