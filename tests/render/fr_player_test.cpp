#include "render/fr_player.h"
#include "render/screen_painter.h"

#include "view_test_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace viewtest;

const QColor kRed(220, 30, 30), kBlue(30, 40, 220), kGrey(128, 128, 128), kGreen(40, 200, 60);
const QColor kScreenBox(13, 69, 125);

// A shown, started view whose screen area is AWidth x AHeight.
std::unique_ptr<TFR_Player> MakeView(int AWidth, int AHeight, bool AStart = true) {
  auto view = std::make_unique<TFR_Player>(nullptr, "anna");
  view->SetIsSizeNS(false);
  view->resize(AWidth, AHeight + view->TitlePanel()->height());
  view->show();
  view->DirectResize();  // as the window does once it has placed a view
  if (AStart) view->Start();
  return view;
}

// Puts ARecord and waits until the view has applied it and painted it. Nothing else repaints a
// settled view, so the first paint after the record is put is the one it asked for.
void Show(TFR_Player &AView, std::unique_ptr<TFrameItem> ARecord) {
  const quint64 applied = AView.AppliedCount(), painted = AView.PaintCount();
  AView.FramePut(std::move(ARecord));
  ASSERT_TRUE(
      PumpUntil([&] { return AView.AppliedCount() > applied && AView.PaintCount() > painted; }));
}

// The view as drawn, in the screen area's coordinates.
QImage ScreenArea(TFR_Player &AView) {
  const QWidget *box = AView.ScreenBox();
  return AView.grab(box->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
}

using PlayerTest = ViewTest;

TEST_F(PlayerTest, FitLaysTheScreenOutAsTheWorkedExamples) {
  struct {
    QSize Screen;
    QRect Canvas;
    double Ratio;
  } cases[] = {
      {{1920, 1080}, {0, 30, 960, 540}, 0.5},
      {{1080, 1920}, {311, 0, 337, 600}, 337.0 / 1080.0},
      {{960, 600}, {0, 0, 960, 600}, 1.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Screen.width());
    auto view = MakeView(960, 600);
    ASSERT_EQ(view->ScreenMode(), smFit);
    Show(*view, FullRecord(Halves(c.Screen.width(), c.Screen.height(), kRed, kBlue)));
    EXPECT_EQ(view->CanvasRect(), c.Canvas);
    EXPECT_DOUBLE_EQ(view->XRatio(), c.Ratio);
    EXPECT_DOUBLE_EQ(view->YRatio(), c.Ratio);
    const QImage area = ScreenArea(*view);
    ASSERT_EQ(area.size(), QSize(960, 600));
    const QRect r = c.Canvas;
    EXPECT_TRUE(Near(area.pixel(r.left() + r.width() / 4, r.center().y()), kRed));
    EXPECT_TRUE(Near(area.pixel(r.left() + r.width() * 3 / 4, r.center().y()), kBlue));
    EXPECT_TRUE(Near(area.pixel(r.left() + 1, r.top() + 1), kRed));
    EXPECT_TRUE(Near(area.pixel(r.right() - 1, r.bottom() - 1), kBlue));
    // The screen area's colour around the picture.
    for (QPoint p : {QPoint(r.left() - 1, r.center().y()), QPoint(r.right() + 1, r.center().y()),
                     QPoint(r.center().x(), r.top() - 1), QPoint(r.center().x(), r.bottom() + 1)})
      if (area.rect().contains(p)) {
        EXPECT_TRUE(Near(area.pixel(p), kScreenBox, 0)) << p.x() << "," << p.y();
      }
  }
}

TEST_F(PlayerTest, ScreenOfTheAreasSizeIsCopiedPixelForPixel) {
  // Noise, so that any resampling would change pixels.
  QImage noise(960, 600, QImage::Format_RGB32);
  quint32 seed = 7;
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      noise.setPixel(x, y, 0xFF000000u | (seed >> 8));
    }
  for (TCVScaleMode mode : {smFit, smStretch, smActual}) {
    auto view = MakeView(960, 600);
    view->SetScreenMode(mode);
    Show(*view, FullRecord(noise));
    EXPECT_EQ(view->CanvasRect(), QRect(0, 0, 960, 600)) << mode;
    EXPECT_EQ(view->XRatio(), 1.0) << mode;
    EXPECT_EQ(ScreenArea(*view), view->ComposedScreen().convertToFormat(QImage::Format_RGB32))
        << mode;
  }
}

TEST_F(PlayerTest, ScaleModes) {
  struct {
    TCVScaleMode Mode;
    QRect Canvas;
    double XRatio, YRatio;
  } cases[] = {
      {smFit, {0, 150, 600, 300}, 0.75, 0.75},
      {smStretch, {0, 0, 600, 600}, 0.75, 1.5},
      {smActual, {0, 100, 800, 400}, 1.0, 1.0},
  };
  auto view = MakeView(600, 600);
  Show(*view, FullRecord(Halves(800, 400, kRed, kBlue)));
  for (const auto &c : cases) {
    view->SetScreenMode(c.Mode);
    EXPECT_EQ(view->CanvasRect(), c.Canvas) << c.Mode;
    EXPECT_DOUBLE_EQ(view->XRatio(), c.XRatio) << c.Mode;
    EXPECT_DOUBLE_EQ(view->YRatio(), c.YRatio) << c.Mode;
    EXPECT_EQ(view->ScreenCanvas()->geometry(), c.Canvas) << c.Mode;
  }
  // Stretched, the picture fills the whole area.
  view->SetScreenMode(smStretch);
  const QImage area = ScreenArea(*view);
  EXPECT_TRUE(Near(area.pixel(2, 2), kRed));
  EXPECT_TRUE(Near(area.pixel(597, 597), kBlue));
}

TEST_F(PlayerTest, BeforeAnyScreenNothingIsDrawn) {
  auto view = MakeView(400, 300);
  EXPECT_TRUE(view->Active());
  EXPECT_EQ(view->Title()->text(), "Screen Sender : anna");
  EXPECT_EQ(view->CanvasRect(), QRect(0, 0, 400, 300));
  EXPECT_EQ(view->XRatio(), 1.0);
  EXPECT_FALSE(view->ScreenBox()->isVisible());
  view->repaint();
  view->grab();
  Pump(100ms);
  EXPECT_EQ(view->PaintCount(), 0u);
}

TEST_F(PlayerTest, CursorCoversTheWorkedExamplesRectangles) {
  struct {
    const char *Name;
    QSize Screen;
    QPoint Mouse;
    QRect Rect;
  } cases[] = {
      {"full size", {960, 600}, {100, 200}, {98, 196, 28, 28}},
      {"half size: three quarters of the cursor", {1920, 1200}, {100, 200}, {48, 97, 21, 21}},
      {"top-left edge", {960, 600}, {0, 0}, {-1, -3, 28, 28}},
  };
  TCVCursor reference;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    auto view = MakeView(960, 600);
    Show(*view, FullRecord(Solid(c.Screen.width(), c.Screen.height(), kGrey)));
    const QImage before = ScreenArea(*view);
    Show(*view, CursorRecord(c.Mouse.x(), c.Mouse.y(), 0));
    const QImage after = ScreenArea(*view);
    QImage expected = before;
    {
      QPainter p(&expected);
      reference.DrawCursor(p, c.Rect, 0);
    }
    EXPECT_EQ(after, expected);
    EXPECT_NE(after, before);
  }
}

TEST_F(PlayerTest, NothingIsDrawnBetweenBeginAndEndUpdate) {
  auto view = MakeView(320, 200);
  Show(*view, FullRecord(Solid(320, 200, kRed)));
  view->BeginUpdate();
  const QImage blue = Solid(320, 200, kBlue);
  view->AssignFullScreen(&blue);
  const quint64 painted = view->PaintCount();
  view->repaint();
  // Rendered over black: a paint that draws nothing leaves it black.
  QImage during(view->ScreenBox()->size(), QImage::Format_RGB32);
  during.fill(Qt::black);
  view->ScreenBox()->render(&during);
  EXPECT_EQ(view->PaintCount(), painted);
  for (int y = 0; y < during.height(); y += 10)
    for (int x = 0; x < during.width(); x += 10)
      ASSERT_FALSE(Near(during.pixel(x, y), kBlue)) << x << "," << y;
  view->EndUpdate();
  EXPECT_EQ(view->PaintCount(), painted);  // no repaint of its own
  EXPECT_TRUE(Near(ScreenArea(*view).pixel(160, 100), kBlue));
  EXPECT_GT(view->PaintCount(), painted);
}

// Records that count how many of them are alive.
template <class TItem>
struct TCounted : TItem {
  static inline std::atomic<int> Alive{0};
  TCounted() { ++Alive; }
  ~TCounted() override { --Alive; }
};
using TCountedCursor = TCounted<TControlItem>;
using TCountedMember = TCounted<TMemberItem>;
using TCountedScreen = TCounted<TScreenItem>;

TEST_F(PlayerTest, RecordsThatAreNotQueuedAreFreed) {
  auto view = MakeView(320, 200, false);
  // Never started: everything is freed.
  view->FramePut(std::make_unique<TCountedScreen>());
  view->FramePut(std::make_unique<TCountedCursor>());
  EXPECT_EQ(TCountedScreen::Alive, 0);
  EXPECT_EQ(TCountedCursor::Alive, 0);

  view->Start();
  EXPECT_FALSE(view->RecvStart());
  // Cursor records before the first screen record, and member records, are freed at once.
  view->FramePut(std::make_unique<TCountedCursor>());
  view->FramePut(std::make_unique<TCountedMember>());
  EXPECT_EQ(TCountedCursor::Alive, 0);
  EXPECT_EQ(TCountedMember::Alive, 0);
  EXPECT_EQ(view->QueueGap(), 0);

  view->FramePut(FullRecord(Solid(64, 48, kGreen)));
  EXPECT_TRUE(view->RecvStart());
  view->FramePut(std::make_unique<TCountedCursor>());
  EXPECT_EQ(TCountedCursor::Alive, 1);  // queued now
  ASSERT_TRUE(PumpUntil([&] { return TCountedCursor::Alive == 0; }));
  // Restarting waits for a screen record again.
  view->Start();
  EXPECT_FALSE(view->RecvStart());
}

// The paint thread is made to hold one screen record (it waits for this thread, which does not
// serve it yet) while the backlog is put; its next cycle must drop the backlog whole.
TEST_F(PlayerTest, BacklogBeyondTheLimitIsDiscardedWhole) {
  struct {
    bool Mobile;
    int Waiting;
    bool Discarded;
  } cases[] = {{false, 51, true}, {true, 4, true}, {true, 3, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Waiting);
    TLogCapture log;
    auto view = MakeView(320, 200);
    Show(*view, FullRecord(Solid(80, 60, kGreen), "anna", c.Mobile));
    ASSERT_EQ(view->IsMobile(), c.Mobile);
    const quint64 applied = view->AppliedCount();
    view->FramePut(FullRecord(Solid(80, 60, kRed), "anna", c.Mobile));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (view->QueueGap() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(view->QueueGap(), 0);
    for (int i = 0; i < c.Waiting; ++i) view->FramePut(CursorRecord(i, i, 0));
    ASSERT_EQ(view->QueueGap(), c.Waiting);
    const QString line = QString("[CLEAR CAP] : %1/%2...0").arg(c.Waiting).arg(c.Mobile ? 3 : 50);
    ASSERT_TRUE(PumpUntil([&] { return view->QueueGap() == 0; }));
    Pump(150ms);
    if (c.Discarded) {
      EXPECT_EQ(log.Count(line), 1);
      EXPECT_EQ(view->AppliedCount(), applied + 1);  // only the record it held
    } else {
      EXPECT_EQ(log.Count("[CLEAR CAP]"), 0);
      EXPECT_EQ(view->AppliedCount(), applied + 1 + quint64(c.Waiting));
    }
  }
}

TEST_F(PlayerTest, TitleBarButtonsRaiseOnChangeParentOnce) {
  auto view = MakeView(240, 180, false);
  int raised = 0;
  view->SetOnChangeParent([&](TFR_Player *ASender) {
    EXPECT_EQ(ASender, view.get());
    ++raised;
  });
  QTest::mouseClick(view->ParentMaxButton(), Qt::LeftButton);
  EXPECT_EQ(raised, 1);
  QTest::mouseClick(view->ParentMinButton(), Qt::LeftButton);
  EXPECT_EQ(raised, 2);

  view->SetIsMax(true);
  EXPECT_TRUE(view->IsMax());
  EXPECT_FALSE(view->ParentMinButton()->isHidden());
  EXPECT_TRUE(view->ParentMaxButton()->isHidden());
  view->SetIsMax(false);
  EXPECT_FALSE(view->IsMax());
  EXPECT_TRUE(view->ParentMinButton()->isHidden());
  EXPECT_FALSE(view->ParentMaxButton()->isHidden());
}

TEST_F(PlayerTest, BottomGripSizesTheViewsHeight) {
  auto view = MakeView(240, 180, false);
  view->SetIsSizeNS(true);
  EXPECT_TRUE(view->IsSizeNS());
  int resized = 0;
  view->SetOnResize([&](TFR_Player *) { ++resized; });
  QWidget *grip = view->ResizeGrip();
  EXPECT_EQ(grip->geometry(), QRect(0, view->height() - 2, 240, 2));
  const int height = view->height();
  const QPointF start = grip->mapToGlobal(QPointF(10, 1));
  // The mouse moves on the desktop; the grip moves with the edge it drags.
  const auto send = [&](QEvent::Type AType, int ADy, Qt::MouseButton AButton,
                        Qt::MouseButtons AButtons) {
    const QPointF global = start + QPointF(0, ADy);
    QMouseEvent event(AType, grip->mapFromGlobal(global), global, AButton, AButtons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(grip, &event);
  };
  send(QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, 40, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(view->height(), height + 40);
  send(QEvent::MouseMove, -10, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, -10, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(view->height(), height - 10);
  EXPECT_GE(resized, 2);
  // Other buttons do not drag.
  send(QEvent::MouseButtonPress, 0, Qt::RightButton, Qt::RightButton);
  send(QEvent::MouseMove, 30, Qt::NoButton, Qt::RightButton);
  EXPECT_EQ(view->height(), height - 10);
  // The grip's own space goes to the screen area when hidden.
  view->SetIsSizeNS(false);
  EXPECT_EQ(view->ScreenBox()->geometry().bottom(), view->height() - 1);
}

TEST_F(PlayerTest, ResizingLaysOutOnceTheDelayHasPassed) {
  auto view = MakeView(400, 300);
  Show(*view, FullRecord(Solid(400, 300, kGreen)));
  EXPECT_EQ(view->CanvasRect(), QRect(0, 0, 400, 300));
  view->resize(800, 300 + view->TitlePanel()->height());
  EXPECT_EQ(view->CanvasRect(), QRect(0, 0, 400, 300));  // not yet
  ASSERT_TRUE(PumpUntil([&] { return view->CanvasRect() == QRect(200, 0, 400, 300); }));
  // DirectResize does not wait.
  view->resize(400, 150 + view->TitlePanel()->height());
  view->DirectResize();
  EXPECT_EQ(view->CanvasRect(), QRect(100, 0, 200, 150));
}

// Stop must end the paint thread while it waits for this thread to apply a record, without
// applying that record later, and a flooded view must stop, restart and go away cleanly.
TEST_F(PlayerTest, StopWhileThePaintThreadWaitsForTheWindow) {
  TLogCapture log;
  auto view = MakeView(320, 200);
  Show(*view, FullRecord(Solid(320, 200, kGreen)));
  const QImage red = Solid(320, 200, kRed);
  for (int i = 0; i < 300; ++i) view->FramePut(FullRecord(red));  // many are dropped
  // Until the paint thread has taken a record. When it took one while the puts went on, they
  // filled its slot again and the queue stays full: then it is waiting already.
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (view->QueueGap() >= 100 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // let it decode and wait for this thread
  const quint64 applied = view->AppliedCount();
  view->Stop();
  EXPECT_FALSE(view->Active());
  Pump(200ms);
  EXPECT_EQ(view->AppliedCount(), applied);
  EXPECT_EQ(log.Count("[VIEW] StopViewer 1"), 1);
  EXPECT_EQ(log.Count("[VIEW] StopViewer 2"), 1);
  // Stopped, the view is black.
  EXPECT_TRUE(Near(ScreenArea(*view).pixel(160, 100), Qt::black, 0));

  // Restarted, it works through what is left and shows what comes next.
  view->Start();
  EXPECT_TRUE(view->Active());
  ASSERT_TRUE(PumpUntil([&] { return view->QueueGap() == 0; }));
  view->FramePut(FullRecord(Solid(320, 200, kBlue)));
  ASSERT_TRUE(PumpUntil([&] {
    return Near(view->ComposedScreen().pixel(160, 100), kBlue) &&
           Near(ScreenArea(*view).pixel(160, 100), kBlue);
  }));

  // Destroyed while flooded and waiting: clean (the sanitizer builds check the rest).
  for (int i = 0; i < 150; ++i) view->FramePut(FullRecord(red));
  std::this_thread::sleep_for(80ms);
  view.reset();
  EXPECT_EQ(log.Count("[VIEW] StopViewer 1"), 3);  // once by Start's restart, once by destroy
}

// A screen image is often several tile records of one moment: the view applies all that wait
// and shows them together, so it keeps up with them however dense they come.
TEST_F(PlayerTest, RecordsThatWaitTogetherAreAppliedTogetherAndShownOnce) {
  auto view = MakeView(320, 200);
  Show(*view, FullRecord(Solid(320, 200, kRed)));
  const quint64 applied = view->AppliedCount(), painted = view->PaintCount();
  // Thirty cursor records put at once, from the window thread that also shows them.
  for (int i = 0; i < 30; ++i) view->FramePut(CursorRecord(i, i, 0));
  ASSERT_TRUE(PumpUntil([&] { return view->AppliedCount() >= applied + 30; }));
  Pump(120ms);
  EXPECT_LE(view->PaintCount() - painted, 3u);
  EXPECT_EQ(view->QueueGap(), 0);
}

// After a seek the window hands a view a whole composed screen, also a view that has shown
// nothing yet; asked to show its frame, the view shows it at the picture's size.
TEST_F(PlayerTest, AFullScreenIsShownAtItsSizeAlsoByANewView) {
  auto view = MakeView(320, 240);
  const QImage picture = Halves(640, 480, kRed, kBlue);
  view->BeginUpdate();
  view->AssignFullScreen(&picture);
  view->EndUpdate();
  const quint64 painted = view->PaintCount();
  QCoreApplication::postEvent(view.get(), new QEvent(QEvent::Type(kShowFrameMessage)));
  ASSERT_TRUE(PumpUntil([&] { return view->PaintCount() > painted; }));
  EXPECT_TRUE(view->ScreenBox()->isVisible());
  EXPECT_EQ(view->CanvasRect().size(), QSize(320, 240));
  EXPECT_DOUBLE_EQ(view->XRatio(), 0.5);
  const QImage shown = ScreenArea(*view);
  EXPECT_TRUE(Near(shown.pixel(80, 120), kRed));
  EXPECT_TRUE(Near(shown.pixel(240, 120), kBlue));
}

// A seek rebuilds each view while its paint thread may hold a record of the time before it,
// taken from the queue and being decoded or decoded and waiting for this thread to place it.
// That record must never land on the rebuilt picture; records put after the rebuild still do.
TEST_F(PlayerTest, ARecordInFlightWhenTheViewIsRebuiltIsDropped) {
  auto view = MakeView(320, 200);
  Show(*view, FullRecord(Solid(320, 200, kGreen)));
  const QImage rebuilt = Solid(320, 200, kBlue);
  for (int round = 0; round < 3; ++round) {
    view->FramePut(FullRecord(Solid(320, 200, kRed)));
    // This thread runs no events, so the paint thread can take the record but not place it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (view->QueueGap() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(view->QueueGap(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));  // taken, decoded, waiting
    // The rebuild, as the window does it after a seek.
    view->BeginUpdate();
    view->FrameClear();
    view->AssignFullScreen(&rebuilt);
    view->EndUpdate();
    QCoreApplication::postEvent(view.get(), new QEvent(QEvent::Type(kShowFrameMessage)));
    Pump(150ms);
    EXPECT_TRUE(Near(view->ComposedScreen().pixel(160, 100), kBlue)) << "round " << round;
    EXPECT_TRUE(Near(ScreenArea(*view).pixel(160, 100), kBlue)) << "round " << round;
  }
  Show(*view, FullRecord(Solid(320, 200, kGreen)));
  EXPECT_TRUE(Near(ScreenArea(*view).pixel(160, 100), kGreen));
}

// A screen shrunk to a sixth of its width (a thumbnail) must average what it covers: filtering
// between neighbouring pixels turns fine detail (text, one-pixel lines) into noise or false
// patterns. The shrunk copy follows every change of the picture and of the layout.
TEST_F(PlayerTest, AShrunkScreenIsAveragedAndFollowsThePicture) {
  QImage stripes(1920, 1080, QImage::Format_RGB32);
  for (int y = 0; y < stripes.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(stripes.scanLine(y));
    for (int x = 0; x < stripes.width(); ++x) line[x] = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
  }
  auto view = MakeView(300, 169);
  Show(*view, FullRecord(stripes));
  ASSERT_EQ(view->CanvasRect(), QRect(0, 0, 300, 168));
  const auto evenGrey = [](const QImage &AShown, QRect AArea) {
    int worst = 0;
    for (int y = AArea.top(); y <= AArea.bottom(); y += 7)
      for (int x = AArea.left(); x <= AArea.right(); ++x)
        worst = std::max(worst, std::abs(qGray(AShown.pixel(x, y)) - 128));
    return worst;
  };
  EXPECT_LE(evenGrey(ScreenArea(*view), QRect(0, 0, 300, 168)), 24);

  // A tile over the left half: that half follows, the rest stays averaged.
  auto tile = TScreenItem::MakeScreenItem("S", 0, 0, 960, 1080, 1920, 1080, 0, 0, "ann");
  tile->Stream() = Jpeg(Solid(960, 1080, kRed));
  Show(*view, std::move(tile));
  QImage shown = ScreenArea(*view);
  EXPECT_TRUE(Near(shown.pixel(75, 84), kRed));
  EXPECT_LE(evenGrey(shown, QRect(155, 0, 145, 168)), 24);

  // Another size: laid out again and shrunk for it.
  view->resize(200, 113 + view->TitlePanel()->height());
  view->DirectResize();
  Pump(50ms);
  ASSERT_EQ(view->CanvasRect(), QRect(0, 0, 200, 112));
  shown = ScreenArea(*view);
  EXPECT_TRUE(Near(shown.pixel(50, 56), kRed));
  EXPECT_LE(evenGrey(shown, QRect(105, 0, 95, 112)), 24);
}

// A view and an exported video draw a screen through the same code: the view's picture is the
// one the shared painter makes of the same screen and cursor, shrunk (both ways), copied or
// enlarged.
TEST_F(PlayerTest, TheViewDrawsWhatTheSharedPainterDraws) {
  QImage detail(1920, 1080, QImage::Format_RGB32);
  for (int y = 0; y < detail.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(detail.scanLine(y));
    for (int x = 0; x < detail.width(); ++x)
      line[x] = (x / 3 + y / 5) % 2 ? qRgb(250, 240, 20) : qRgb(20, 30, (x * 7) % 256);
  }
  const struct {
    QSize Screen, Area;
  } cases[] = {
      {{1920, 1080}, {960, 600}},  // about half: filtered
      {{1920, 1080}, {300, 169}},  // far smaller: averaged
      {{960, 600}, {960, 600}},    // one to one
      {{640, 360}, {960, 600}},    // enlarged
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(QString("%1x%2 in %3x%4")
                     .arg(c.Screen.width()).arg(c.Screen.height())
                     .arg(c.Area.width()).arg(c.Area.height()).toStdString());
    const QImage screen = detail.copy(QRect(QPoint(), c.Screen));
    auto view = MakeView(c.Area.width(), c.Area.height());
    Show(*view, FullRecord(screen));
    Show(*view, CursorRecord(c.Screen.width() / 3, c.Screen.height() / 2, 0));
    const QImage shown = ScreenArea(*view);

    // The view's own picture: the record carried the screen as a JPEG.
    TScreenFrame frame;
    frame.SetScreen(view->ComposedScreen());
    frame.AssignControl(CursorRecord(c.Screen.width() / 3, c.Screen.height() / 2, 0).get());
    QImage expected(c.Area, QImage::Format_RGB32);
    {
      QPainter p(&expected);
      TScreenPainter painter;
      painter.PaintFitted(p, QRect(QPoint(), c.Area), frame);
    }
    const QRect canvas = view->CanvasRect();
    ASSERT_FALSE(canvas.isEmpty());
    int worst = 0;
    for (int y = canvas.top(); y <= canvas.bottom(); ++y)
      for (int x = canvas.left(); x <= canvas.right(); ++x) {
        const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
      }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(PlayerTest, ShowFrameMessageFromElsewhereShowsTheComposedScreen) {
  EXPECT_EQ(kShowFrameMessage, 2239);
  auto view = MakeView(200, 100);
  const quint64 applied = view->AppliedCount();
  QEvent message{QEvent::Type(kShowFrameMessage)};
  QCoreApplication::sendEvent(view.get(), &message);
  EXPECT_EQ(view->AppliedCount(), applied);
  EXPECT_FALSE(view->ScreenBox()->isVisible());  // nothing composed yet
}

}  // namespace
