#pragma once
// TFR_Player: one participant's view. A title bar ("Screen Sender : nick" and two buttons that
// ask the owner to move the view between the main area and the thumbnail column), a screen area
// in which the participant's composed screen is painted scaled to fit with the remote cursor on
// top, and a two-pixel grip at the bottom that sizes the view's height.
//
// The owner hands the view screen and cursor records in play order (FramePut). A paint thread
// of the view's own takes the records waiting, at most every 50 ms: it decodes a screen
// record's image itself, has the window thread place the decoded picture into the composed
// screen, applies a cursor record on its own, and then asks the window thread to show the frame.
//
// Threads: every public member runs on the window thread, except AppliedCount, PaintCount and
// QueueGap, which any thread may read. The composed picture is only ever touched by the window
// thread; the paint thread writes the mouse fields (atomics) and never waits for the window
// thread except through the view's own hand-over, which Stop releases.

#include "recording/frame_items.h"
#include "recording/screen_frame.h"
#include "render/screen_painter.h"
#include "threading/run_thread.h"
#include "threading/thread_queue.h"

#include <QFrame>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QAbstractButton;
class QLabel;
class QTimer;

// The window message a view's paint thread sends to the view after each record, 2239 (0x8BF):
// the QEvent type of the "show frame" hand-over.
inline constexpr int kShowFrameMessage = 0x8BF;

enum TCVScaleMode { smActual, smFit, smStretch };

class TFR_Player : public QFrame {
  Q_OBJECT

 public:
  using TPlayerEvent = std::function<void(TFR_Player *ASender)>;

  // Once a screen is shown, a backlog of more than this many waiting records is dropped whole
  // (about 2.5 s at 20 records per second); for a mobile sender's screen more than
  // kMobileBacklog.
  static constexpr int32_t kBacklog = 50;
  static constexpr int32_t kMobileBacklog = 3;
  static constexpr int kCyclePeriodMs = 50;
  static constexpr int kResizeDelayMs = 200;

  TFR_Player(QWidget *AOwner, const QString &ANick);
  // Stops the paint thread, then frees the queue (and the records in it) and everything else.
  ~TFR_Player() override;

  // Starts (or restarts) the paint thread; the title shows the nick.
  void Start();
  // Ends the paint thread and blanks the view. Never waits for the window thread's own work:
  // a record the paint thread was handing over is either wholly applied or not at all.
  void Stop();

  // Takes one record. Screen records are queued; cursor records only once a screen record has
  // been put since Start; everything else, and everything put before the first Start, is freed.
  void FramePut(std::unique_ptr<TFrameItem> AFrame);
  // Copies AFull (when not null) into the composed picture, whose size it becomes; the caller
  // keeps AFull. Layout and mouse stay, and nothing is repainted until the frame is next shown.
  void AssignFullScreen(const QImage *AFull);
  // Frees every waiting record.
  void FrameClear();
  // Between the two, painting draws nothing; EndUpdate does not repaint.
  void BeginUpdate();
  void EndUpdate();

  TCVScaleMode ScreenMode() const { return FScaleMode; }
  void SetScreenMode(TCVScaleMode AMode);
  // Lays the screen out for the screen area's current size at once, as the resize timer would.
  void DirectResize();

  QString NickName() const { return FNickName; }
  bool Active() const { return FActive; }
  bool RecvStart() const { return FRecvStart; }
  bool IsMobile() const;
  // The bottom grip is shown.
  bool IsSizeNS() const;
  void SetIsSizeNS(bool AValue);
  // The minus button is shown (the view is the large one); otherwise the plus button.
  bool IsMax() const;
  void SetIsMax(bool AValue);
  QWidget *TitlePanel() const;

  // Raised by either title-bar button.
  const TPlayerEvent &OnChangeParent() const { return FOnChangeParent; }
  void SetOnChangeParent(TPlayerEvent AEvent) { FOnChangeParent = std::move(AEvent); }
  // Raised after the view's size changed.
  const TPlayerEvent &OnResize() const { return FOnResize; }
  void SetOnResize(TPlayerEvent AEvent) { FOnResize = std::move(AEvent); }

  // Records applied to the composed screen (screen and cursor records alike), and paints that
  // drew a screen. Any thread.
  quint64 AppliedCount() const { return FAppliedCount.load(std::memory_order_relaxed); }
  quint64 PaintCount() const { return FPaintCount.load(std::memory_order_relaxed); }
  // Records waiting in the queue. Any thread.
  int32_t QueueGap() const;

  // For tests and tools: the composed picture, the paint box's place in the screen area and
  // the drawing ratios, and the parts of the view.
  QImage ComposedScreen() const;
  QRect CanvasRect() const { return QRect(FOffsetX, FOffsetY, FCanvasWidth, FCanvasHeight); }
  double XRatio() const { return FXRatio; }
  double YRatio() const { return FYRatio; }
  QWidget *ScreenBox() const;
  QWidget *ScreenCanvas() const;
  QLabel *Title() const;
  QAbstractButton *ParentMaxButton() const;
  QAbstractButton *ParentMinButton() const;
  QWidget *ResizeGrip() const;
  // Paints the screen as the paint box does, into any painter (the paint box's own painting
  // goes through here).
  void PaintScreen(QPainter &APainter, const QRect &AClip);

 protected:
  bool event(QEvent *AEvent) override;
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
  void resizeEvent(QResizeEvent *AEvent) override;

 private:
  struct THandOver;
  class TViewEvent;
  class TPaintBox;
  class TTitleButton;

  // ---- paint thread ----
  void RunScreenProc(const std::shared_ptr<THandOver> &AHand);
  // Hands a request to the window thread and waits until it has run it; false when the view
  // stopped first (the request then never runs).
  bool SendToWindow(const std::shared_ptr<THandOver> &AHand, int AType, const TScreenItem *AItem,
                    std::unique_ptr<QImage> AImage, uint32_t AClears);

  // ---- window thread ----
  // Runs a request of the paint thread; called with FHandLock held in ALock, which it releases
  // while the request runs.
  void HandleViewEvent(TViewEvent &AEvent, std::unique_lock<std::mutex> &ALock);
  void ApplyScreen(const TScreenItem *AItem, std::unique_ptr<QImage> AImage);
  void WMShowFrame();
  void SetScreenClear(bool AValue);
  void ResizeCanvas(int AWidth, int AHeight);
  void SetScreenSize(int AWidth, int AHeight);
  void CalcFitRatio();
  void CalcStretchRatio();
  void PlaceScreen();
  void LayoutChildren();
  void C_ScreenBoxResize();
  void C_ResizeTimerTimer();
  void C_ParentMinClick();
  void C_ResizeNSMouse(QEvent *AEvent);

  // Children (owned by Qt's parent chain).
  QFrame *C_TitlePanel = nullptr;
  QLabel *C_Title = nullptr;
  TTitleButton *C_ParentMax = nullptr;
  TTitleButton *C_ParentMin = nullptr;
  QWidget *C_ScreenBox = nullptr;
  TPaintBox *C_Screen = nullptr;
  QWidget *C_ResizeNS = nullptr;
  QTimer *C_ResizeTimer = nullptr;

  std::unique_ptr<TScreenFrame> FFrame;
  std::unique_ptr<TThreadQueue<TFrameItem>> FQueue;
  // Draws the composed screen with its cursor (window thread), keeping the scaled picture
  // between paints.
  std::unique_ptr<TScreenPainter> FPainter;
  std::unique_ptr<TRunThread> FRunScreen;
  // The running paint thread's hand-over to this thread; a new one with every Start, so
  // requests of an earlier run that are still queued find theirs stopped. Every hand-over of the
  // view is guarded by FHandLock, which outlives them all; FHandWake wakes the paint thread.
  std::shared_ptr<THandOver> FHandOver;
  std::mutex FHandLock;
  std::condition_variable FHandWake;
  QString FNickName;
  TCVScaleMode FScaleMode = smActual;
  int FScreenWidth = 0;
  int FScreenHeight = 0;
  int FCanvasWidth = 0;
  int FCanvasHeight = 0;
  int FOffsetX = 0;
  int FOffsetY = 0;
  double FXRatio = 1.0;
  double FYRatio = 1.0;
  bool FScreenClear = false;
  QSize FOldCanvasSize{0, 0};
  bool FActive = false;
  bool FRecvStart = false;
  bool FIsFirst = true;
  bool FIsUpdate = false;
  // The mobile flag of the last screen applied, for the paint thread's backlog limit.
  std::atomic<bool> FShownMobile{false};
  // The queue's sequence number of the last record a FrameClear covered, and how many
  // FrameClears there have been (written by the window thread only).
  std::atomic<int32_t> FClearedUpTo{-1};
  std::atomic<uint32_t> FClearCount{0};
  std::atomic<quint64> FAppliedCount{0};
  std::atomic<quint64> FPaintCount{0};
  // Dragging the bottom grip: where the drag started and the height then.
  int FDragStartY = 0;
  int FDragStartHeight = 0;
  bool FDragging = false;
  TPlayerEvent FOnChangeParent;
  TPlayerEvent FOnResize;
};
