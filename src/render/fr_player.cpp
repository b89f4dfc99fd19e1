#include "render/fr_player.h"

#include "common/cv_log.h"
#include "render/view_layout.h"
#include "widgets/elided_label.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace {

constexpr int kTitleHeight = 20;
constexpr int kGripHeight = 2;
constexpr int kQueueSize = 100;
const QColor kScreenBoxColor(13, 69, 125);
const QColor kGripColor(58, 55, 77);
const QColor kHoverColor(0, 188, 242);
const QColor kPressedColor(116, 162, 176);

QEvent::Type ApplyScreenEventType() {
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

}  // namespace

// What the paint thread and the window thread share for one run of the paint thread, guarded by
// the view's FHandLock. The paint thread posts one request at a time and waits for it; the window
// thread runs it only while the run is not stopping, and Stop (on the window thread, so never
// while a request runs) marks the run stopping, which releases the wait. A request is therefore
// run wholly or not at all.
struct TFR_Player::THandOver {
  bool Stopping = false;
  uint64_t Posted = 0;   // number of the last request posted
  uint64_t Handled = 0;  // number of the last request run
  // The view's FrameClear count when the paint thread took the record being applied: a record
  // taken before a FrameClear belongs to the time before it and is not applied after it.
  uint32_t Clears = 0;
  // The screen record being applied (owned by the paint thread, which waits meanwhile) and
  // the picture it decoded from it.
  const TScreenItem *Item = nullptr;
  std::unique_ptr<QImage> Image;
};

class TFR_Player::TViewEvent : public QEvent {
 public:
  TViewEvent(Type AType, std::shared_ptr<THandOver> AHand, uint64_t ARequest)
      : QEvent(AType), Hand(std::move(AHand)), Request(ARequest) {}
  const std::shared_ptr<THandOver> Hand;
  const uint64_t Request;
};

// The paint box: opaque, since every paint covers all of it.
class TFR_Player::TPaintBox : public QWidget {
 public:
  TPaintBox(TFR_Player *AOwner, QWidget *AParent) : QWidget(AParent), FOwner(AOwner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent *AEvent) override {
    QPainter painter(this);
    FOwner->PaintScreen(painter, AEvent->rect());
  }

 private:
  TFR_Player *const FOwner;
};

// A 16 x 16 title-bar button: a white plus or minus sign in a white circle on black, tinted
// while hovered or pressed.
class TFR_Player::TTitleButton : public QAbstractButton {
 public:
  TTitleButton(bool APlus, QWidget *AParent) : QAbstractButton(AParent), FPlus(APlus) {
    setFixedSize(16, 16);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setToolTip(APlus ? TFR_Player::tr("Show large") : TFR_Player::tr("Show small"));
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QColor ink = isDown() ? kPressedColor : underMouse() ? kHoverColor : QColor(Qt::white);
    if (underMouse()) {
      p.setPen(palette().color(QPalette::Highlight));
      p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 1.2));
    p.drawEllipse(QRectF(1.6, 1.6, 12.8, 12.8));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(5, 7, 6, 2), ink);
    if (FPlus) p.fillRect(QRect(7, 5, 2, 6), ink);
  }

 private:
  const bool FPlus;
};

TFR_Player::TFR_Player(QWidget *AOwner, const QString &ANick)
    : QFrame(AOwner),
      FFrame(std::make_unique<TScreenFrame>()),
      FQueue(std::make_unique<TThreadQueue<TFrameItem>>(kQueueSize, false)),
      FPainter(std::make_unique<TScreenPainter>()),
      FNickName(ANick) {
  FQueue->SetName(QStringLiteral("FramePlayerQueue"));
  resize(198, 142);
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);

  C_TitlePanel = new QFrame(this);
  C_TitlePanel->setAutoFillBackground(true);
  C_TitlePanel->setPalette(black);
  // A long nick is cut with an ellipsis before the buttons, and shows whole as a tooltip.
  C_Title = new TElidedLabel(C_TitlePanel);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  C_Title->setFont(font);
  QPalette white = C_Title->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  C_Title->setPalette(white);
  C_Title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  C_ParentMin = new TTitleButton(false, C_TitlePanel);
  C_ParentMax = new TTitleButton(true, C_TitlePanel);
  auto *title = new QHBoxLayout(C_TitlePanel);
  title->setContentsMargins(4, 2, 2, 2);
  title->setSpacing(2);
  title->addWidget(C_Title, 1);
  title->addWidget(C_ParentMin);
  title->addWidget(C_ParentMax);
  connect(C_ParentMin, &QAbstractButton::clicked, this, [this] { C_ParentMinClick(); });
  connect(C_ParentMax, &QAbstractButton::clicked, this, [this] { C_ParentMinClick(); });

  C_ScreenBox = new QWidget(this);
  C_ScreenBox->setAutoFillBackground(true);
  QPalette box = C_ScreenBox->palette();
  box.setColor(QPalette::Window, kScreenBoxColor);
  C_ScreenBox->setPalette(box);
  C_ScreenBox->installEventFilter(this);
  C_ScreenBox->hide();  // until the first screen is shown
  C_Screen = new TPaintBox(this, C_ScreenBox);

  C_ResizeNS = new QWidget(this);
  C_ResizeNS->setAutoFillBackground(true);
  QPalette grip = C_ResizeNS->palette();
  grip.setColor(QPalette::Window, kGripColor);
  C_ResizeNS->setPalette(grip);
  C_ResizeNS->setCursor(Qt::SizeVerCursor);
  C_ResizeNS->installEventFilter(this);

  C_ResizeTimer = new QTimer(this);
  C_ResizeTimer->setSingleShot(true);
  C_ResizeTimer->setInterval(kResizeDelayMs);
  connect(C_ResizeTimer, &QTimer::timeout, this, [this] { C_ResizeTimerTimer(); });

  LayoutChildren();
  FScreenClear = false;
  FIsFirst = true;
  FIsUpdate = false;
  SetScreenClear(true);
  SetScreenMode(smFit);
}

TFR_Player::~TFR_Player() {
  Stop();
  FRunScreen.reset();
  FQueue.reset();
}

// ---- public operations ----

void TFR_Player::Start() {
  if (FRunScreen) {
    Stop();
    FRunScreen.reset();
  }
  C_Title->setText(FormatLogText(tr("Screen Sender : %s"), {FNickName}));
  FHandOver = std::make_shared<THandOver>();
  FRunScreen = std::make_unique<TRunThread>([this, hand = FHandOver] { RunScreenProc(hand); });
  FRunScreen->Start();
  FRecvStart = false;
  FActive = true;
}

void TFR_Player::Stop() {
  try {
    if (FRunScreen && !FRunScreen->Terminated()) {
      {
        std::lock_guard<std::mutex> guard(FHandLock);
        FHandOver->Stopping = true;
      }
      FHandWake.notify_all();
      FRunScreen->Terminate();
      FRunScreen->WaitFor();
    }
    WriteLog(QStringLiteral("[VIEW] StopViewer 1"), 3);
  } catch (const std::exception &e) {
    WriteLogFmt(QStringLiteral("[VIEW] Except StopViewer 1: %d, %s"), {0, e.what()}, 0);
  }
  try {
    SetScreenClear(true);
    SetScreenSize(0, 0);
    ResizeCanvas(C_ScreenBox->width(), C_ScreenBox->height());
    FPainter->Release();
    FActive = false;
    WriteLog(QStringLiteral("[VIEW] StopViewer 2"), 3);
  } catch (const std::exception &e) {
    WriteLogFmt(QStringLiteral("[VIEW] Except StopViewer 2: %d, %s"), {0, e.what()}, 0);
  }
}

void TFR_Player::FramePut(std::unique_ptr<TFrameItem> AFrame) {
  // A record that is not queued is freed when AFrame goes out of scope.
  if (!AFrame || !FRunScreen) return;
  if (dynamic_cast<TScreenItem *>(AFrame.get())) {
    if (FQueue->Put(std::move(AFrame))) FRunScreen->Wake();
    FRecvStart = true;
  } else if (dynamic_cast<TControlItem *>(AFrame.get()) && FRecvStart) {
    if (FQueue->Put(std::move(AFrame))) FRunScreen->Wake();
  }
}

void TFR_Player::AssignFullScreen(const QImage *AFull) {
  if (!AFull) return;
  FFrame->SetScreen(*AFull);
}

void TFR_Player::FrameClear() {
  // Records the paint thread has already taken (being decoded, or decoded and waiting for this
  // thread) carry the count from before this clear, and are dropped when they arrive.
  FClearCount.fetch_add(1, std::memory_order_acq_rel);
  // The queue does nothing when it finds the paint thread inside it; the paint thread then
  // drops what was put up to here itself.
  FQueue->ClearList(0);
  FClearedUpTo.store(FQueue->WriteIndex(), std::memory_order_release);
}

void TFR_Player::BeginUpdate() { FIsUpdate = true; }

void TFR_Player::EndUpdate() { FIsUpdate = false; }

void TFR_Player::SetScreenMode(TCVScaleMode AMode) {
  if (AMode == FScaleMode) return;
  FScaleMode = AMode;
  if (AMode == smActual) {
    SetScreenSize(FFrame->ScreenWidth(), FFrame->ScreenHeight());
  } else {
    ResizeCanvas(C_ScreenBox->width(), C_ScreenBox->height());
    SetScreenClear(false);
  }
}

void TFR_Player::DirectResize() {
  LayoutChildren();
  C_ResizeTimerTimer();
}

bool TFR_Player::IsMobile() const { return FFrame->IsMobile(); }

bool TFR_Player::IsSizeNS() const { return !C_ResizeNS->isHidden(); }

void TFR_Player::SetIsSizeNS(bool AValue) {
  C_ResizeNS->setVisible(AValue);
  LayoutChildren();
}

bool TFR_Player::IsMax() const { return !C_ParentMin->isHidden(); }

void TFR_Player::SetIsMax(bool AValue) {
  C_ParentMin->setVisible(AValue);
  C_ParentMax->setVisible(!AValue);
}

QWidget *TFR_Player::TitlePanel() const { return C_TitlePanel; }

int32_t TFR_Player::QueueGap() const { return FQueue->Gap(); }

QImage TFR_Player::ComposedScreen() const { return FFrame->Screen(); }

QWidget *TFR_Player::ScreenBox() const { return C_ScreenBox; }

QWidget *TFR_Player::ScreenCanvas() const { return C_Screen; }

QLabel *TFR_Player::Title() const { return C_Title; }

QAbstractButton *TFR_Player::ParentMaxButton() const { return C_ParentMax; }

QAbstractButton *TFR_Player::ParentMinButton() const { return C_ParentMin; }

QWidget *TFR_Player::ResizeGrip() const { return C_ResizeNS; }

// ---- paint thread ----

void TFR_Player::RunScreenProc(const std::shared_ptr<THandOver> &AHand) {
  using Clock = std::chrono::steady_clock;
  TRunThread &thread = *FRunScreen;
  const auto period = std::chrono::milliseconds(kCyclePeriodMs);
  // A cycle applies every record waiting and then shows the frame once, and cycles start at
  // least a period apart; with nothing waiting the thread sleeps until FramePut wakes it. So a
  // view keeps up with records however dense they come (a screen image is often several tiles
  // of one moment), repaints at most 20 times a second, and shows a record that follows a quiet
  // spell at once.
  auto lastShow = Clock::now() - period;
  while (!thread.Terminated()) {
    if (FFrame->ReadScreen())
      FQueue->ClearGap(FShownMobile.load(std::memory_order_relaxed) ? kMobileBacklog : kBacklog, 0);
    bool applied = false;
    for (int32_t waiting = FQueue->Gap(); waiting > 0 && !thread.Terminated(); --waiting) {
      // Read before the record is taken: a FrameClear after this point, however soon, makes
      // the record one of the time before it.
      const uint32_t clears = FClearCount.load(std::memory_order_acquire);
      std::unique_ptr<TFrameItem> record = FQueue->Get();
      if (!record) break;
      // Put before a FrameClear that found this thread inside the queue: it is cleared too.
      if (int32_t(uint32_t(FQueue->ReadIndex()) -
                  uint32_t(FClearedUpTo.load(std::memory_order_acquire))) <= 0)
        continue;
      if (auto *screen = dynamic_cast<TScreenItem *>(record.get())) {
        // Decoded here, so the window thread only places pixels.
        std::unique_ptr<QImage> image = TScreenFrame::DecodeScreen(screen, screen->Stream());
        SendToWindow(AHand, ApplyScreenEventType(), screen, std::move(image), clears);
      } else if (auto *mouse = dynamic_cast<TControlItem *>(record.get())) {
        // A clear that comes between this check and the assignment lets one old mouse position
        // through; a clear keeps the last position anyway, so that is no worse than before it.
        if (FClearCount.load(std::memory_order_acquire) == clears && FFrame->AssignControl(mouse))
          FAppliedCount.fetch_add(1, std::memory_order_relaxed);
      }
      applied = true;
    }
    if (thread.Terminated()) break;
    if (applied) {
      SendToWindow(AHand, kShowFrameMessage, nullptr, nullptr, 0);
      lastShow = Clock::now();
    }
    // Not sooner than a period after the last frame shown (a wake meanwhile changes nothing).
    for (auto now = Clock::now(); now < lastShow + period; now = Clock::now())
      if (thread.SleepUnlessTerminated(
              std::chrono::ceil<std::chrono::milliseconds>(lastShow + period - now)))
        return;
    if (FQueue->Gap() == 0 && thread.SleepUnlessTerminated(period)) break;
  }
}

bool TFR_Player::SendToWindow(const std::shared_ptr<THandOver> &AHand, int AType,
                              const TScreenItem *AItem, std::unique_ptr<QImage> AImage,
                              uint32_t AClears) {
  THandOver &hand = *AHand;
  std::unique_lock<std::mutex> lock(FHandLock);
  if (hand.Stopping) return false;
  const uint64_t request = ++hand.Posted;
  hand.Item = AItem;
  hand.Image = std::move(AImage);
  hand.Clears = AClears;
  // Posted under the lock, so the request's fields and its event are seen together. Posting
  // never waits for the window thread.
  QCoreApplication::postEvent(this, new TViewEvent(QEvent::Type(AType), AHand, request));
  FHandWake.wait(lock, [&] { return hand.Handled >= request || hand.Stopping; });
  const bool handled = hand.Handled >= request;
  hand.Item = nullptr;
  hand.Image.reset();
  return handled;
}

// ---- window thread ----

bool TFR_Player::event(QEvent *AEvent) {
  // A request is built and posted on the paint thread under FHandLock. Taking the lock before
  // looking at any event orders the two for thread checkers too, which do not see the lock of
  // Qt's own event queue.
  std::unique_lock<std::mutex> lock(FHandLock);
  const QEvent::Type type = AEvent->type();
  if (type == ApplyScreenEventType() || type == QEvent::Type(kShowFrameMessage)) {
    if (auto *request = dynamic_cast<TViewEvent *>(AEvent)) {
      HandleViewEvent(*request, lock);
    } else {
      // The message from elsewhere: show what the composed screen holds.
      lock.unlock();
      WMShowFrame();
    }
    return true;
  }
  lock.unlock();
  return QFrame::event(AEvent);
}

void TFR_Player::HandleViewEvent(TViewEvent &AEvent, std::unique_lock<std::mutex> &ALock) {
  THandOver &hand = *AEvent.Hand;
  // Stopped, or a request the paint thread no longer waits for.
  if (hand.Stopping || AEvent.Request != hand.Posted || hand.Handled >= AEvent.Request) return;
  // A picture taken before the last FrameClear (a seek rebuilt the view since) is dropped; only
  // this thread clears, so the count read here is the current one.
  const bool apply = AEvent.type() == ApplyScreenEventType() &&
                     hand.Clears == FClearCount.load(std::memory_order_relaxed);
  const TScreenItem *item = hand.Item;
  std::unique_ptr<QImage> image = std::move(hand.Image);
  ALock.unlock();
  // The paint thread keeps the record alive until Handled moves on, and only Stop, which runs
  // on this thread and so not before this returns, could release it earlier.
  try {
    if (apply)
      ApplyScreen(item, std::move(image));
    else if (AEvent.type() == QEvent::Type(kShowFrameMessage))
      WMShowFrame();
  } catch (...) {
    // A picture that cannot be applied leaves the composed screen as it was.
  }
  ALock.lock();
  hand.Handled = AEvent.Request;
  ALock.unlock();
  FHandWake.notify_all();
}

void TFR_Player::ApplyScreen(const TScreenItem *AItem, std::unique_ptr<QImage> AImage) {
  const bool applied = FFrame->AssignScreen(AItem, std::move(AImage));
  FShownMobile.store(FFrame->IsMobile(), std::memory_order_relaxed);
  if (applied) FAppliedCount.fetch_add(1, std::memory_order_relaxed);
}

void TFR_Player::WMShowFrame() {
  if (FFrame->ReadScreen()) {
    if (FIsFirst) {
      C_ScreenBox->show();
      FIsFirst = false;
    }
    if (FFrame->ScreenWidth() != FScreenWidth || FFrame->ScreenHeight() != FScreenHeight) {
      SetScreenSize(FFrame->ScreenWidth(), FFrame->ScreenHeight());
      ResizeCanvas(C_ScreenBox->width(), C_ScreenBox->height());
    }
  }
  SetScreenClear(false);
}

void TFR_Player::PaintScreen(QPainter &APainter, const QRect &AClip) {
  if (FIsUpdate) return;
  if (FScreenClear) {
    APainter.fillRect(AClip, Qt::black);
    return;
  }
  try {
    // The paint box is the laid-out screen: one to one at its top-left, or the whole box at
    // the layout's ratios. The screen is drawn, scaled and with its cursor, the way an exported
    // video draws it.
    QRect drawn;
    if (!FFrame->Screen().isNull() && FFrame->ScreenWidth() > 0 && FFrame->ScreenHeight() > 0) {
      const bool oneToOne = FScaleMode == smActual || (FXRatio == 1.0 && FYRatio == 1.0);
      drawn = oneToOne ? QRect(0, 0, FFrame->ScreenWidth(), FFrame->ScreenHeight()) &
                             QRect(QPoint(0, 0), FFrame->Screen().size())
                       : QRect(0, 0, FCanvasWidth, FCanvasHeight);
      if (!drawn.isEmpty())
        FPainter->Paint(APainter, drawn, *FFrame, oneToOne ? 1.0 : FXRatio,
                        oneToOne ? 1.0 : FYRatio);
    }
    // The paint box is opaque: whatever the picture leaves uncovered is black.
    for (const QRect &rest : QRegion(AClip).subtracted(drawn)) APainter.fillRect(rest, Qt::black);
    if (!drawn.isEmpty()) FPaintCount.fetch_add(1, std::memory_order_relaxed);
  } catch (...) {
    // The paint box keeps whatever it showed.
  }
}

void TFR_Player::SetScreenClear(bool AValue) {
  FScreenClear = AValue;
  C_Screen->update();
}

void TFR_Player::CalcFitRatio() {
  const TScreenFit fit =
      FitScreen(QSize(FScreenWidth, FScreenHeight), QSize(FCanvasWidth, FCanvasHeight));
  FXRatio = FYRatio = fit.Ratio;
  FOffsetX = fit.Rect.x();
  FOffsetY = fit.Rect.y();
  FCanvasWidth = fit.Rect.width();
  FCanvasHeight = fit.Rect.height();
}

void TFR_Player::CalcStretchRatio() {
  FXRatio = FScreenWidth != 0 ? SnapRatio(double(FCanvasWidth) / double(FScreenWidth)) : 1.0;
  FYRatio = FScreenHeight != 0 ? SnapRatio(double(FCanvasHeight) / double(FScreenHeight)) : 1.0;
  FOffsetX = FOffsetY = 0;
}

void TFR_Player::ResizeCanvas(int AWidth, int AHeight) {
  switch (FScaleMode) {
    case smActual:
      FOffsetX = std::max(0, (C_ScreenBox->width() - FScreenWidth) / 2);
      FOffsetY = std::max(0, (C_ScreenBox->height() - FScreenHeight) / 2);
      break;
    case smFit:
      FCanvasWidth = AWidth;
      FCanvasHeight = AHeight;
      CalcFitRatio();
      break;
    case smStretch:
      FCanvasWidth = AWidth;
      FCanvasHeight = AHeight;
      CalcStretchRatio();
      break;
  }
  PlaceScreen();
}

void TFR_Player::SetScreenSize(int AWidth, int AHeight) {
  FScreenWidth = AWidth;
  FScreenHeight = AHeight;
  switch (FScaleMode) {
    case smActual:
      FXRatio = FYRatio = 1.0;
      FCanvasWidth = AWidth;
      FCanvasHeight = AHeight;
      FOffsetX = std::max(0, (C_ScreenBox->width() - FScreenWidth) / 2);
      FOffsetY = std::max(0, (C_ScreenBox->height() - FScreenHeight) / 2);
      break;
    case smFit:
      CalcFitRatio();
      break;
    case smStretch:
      CalcStretchRatio();
      break;
  }
  PlaceScreen();
}

void TFR_Player::PlaceScreen() {
  C_Screen->setGeometry(FOffsetX, FOffsetY, std::max(0, FCanvasWidth), std::max(0, FCanvasHeight));
}

void TFR_Player::LayoutChildren() {
  const int w = width(), h = height();
  C_TitlePanel->setGeometry(0, 0, w, kTitleHeight);
  const int grip = C_ResizeNS->isHidden() ? 0 : kGripHeight;
  C_ResizeNS->setGeometry(0, h - kGripHeight, w, kGripHeight);
  C_ScreenBox->setGeometry(0, kTitleHeight, w, std::max(0, h - kTitleHeight - grip));
}

void TFR_Player::resizeEvent(QResizeEvent *AEvent) {
  QFrame::resizeEvent(AEvent);
  LayoutChildren();
  if (FOnResize) FOnResize(this);
}

bool TFR_Player::eventFilter(QObject *AWatched, QEvent *AEvent) {
  if (AWatched == C_ScreenBox && AEvent->type() == QEvent::Resize) {
    C_ScreenBoxResize();
  } else if (AWatched == C_ResizeNS) {
    switch (AEvent->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        C_ResizeNSMouse(AEvent);
        return true;
      default:
        break;
    }
  }
  return QFrame::eventFilter(AWatched, AEvent);
}

void TFR_Player::C_ScreenBoxResize() {
  if (!FActive || FIsFirst) return;
  C_ResizeTimer->stop();
  C_ResizeTimer->setInterval(kResizeDelayMs);
  C_ResizeTimer->start();
}

void TFR_Player::C_ResizeTimerTimer() {
  C_ResizeTimer->stop();
  const QSize size = C_ScreenBox->size();
  if (size == FOldCanvasSize) return;
  FOldCanvasSize = size;
  ResizeCanvas(size.width(), size.height());
  SetScreenClear(false);
}

void TFR_Player::C_ParentMinClick() {
  if (FOnChangeParent) FOnChangeParent(this);
}

// The grip sizes the view's own height: the view lives inside the owner's window (a column of
// thumbnails), where there is no window edge for the desktop to drag.
void TFR_Player::C_ResizeNSMouse(QEvent *AEvent) {
  auto *mouse = static_cast<QMouseEvent *>(AEvent);
  const int y = int(mouse->globalPosition().y());
  if (AEvent->type() == QEvent::MouseButtonPress) {
    if (mouse->button() != Qt::LeftButton) return;
    FDragging = true;
    FDragStartY = y;
    FDragStartHeight = height();
    return;
  }
  if (!FDragging) return;
  if (AEvent->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
    FDragging = false;
  const int h = std::max(kTitleHeight + kGripHeight + 1, FDragStartHeight + y - FDragStartY);
  if (h == height()) return;
  // In a layout the height must be fixed for the layout to keep it; placed freely, a plain
  // resize leaves the owner free to size the view again.
  QWidget *parent = parentWidget();
  if (parent && parent->layout() && parent->layout()->indexOf(this) >= 0)
    setFixedHeight(h);
  else
    resize(width(), h);
}
