#pragma once
// One participant's composed screen: every screen item assigned is decoded and drawn into a
// full-screen bitmap at the item's place, and the last mouse position is kept beside it for the
// cursor overlay.
//
// Threads: AssignScreen and everything about the picture, sizes and place belong to one thread
// (the window thread). AssignControl may run on another (a view's paint thread) while the window
// thread paints: the mouse fields and ReadScreen are atomics, each written and read whole; a
// reader may see the fields of two successive control items mixed.

#include "recording/frame_items.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TScreenFrame {
 public:
  using TNotifyEvent = std::function<void(TScreenFrame *ASender)>;

  TScreenFrame();
  ~TScreenFrame();
  TScreenFrame(const TScreenFrame &) = delete;
  TScreenFrame &operator=(const TScreenFrame &) = delete;

  // Decodes ABuffer (the JPEG bytes of AScreen) and draws it into the screen: a full image of the
  // place's size becomes the screen as it is, a tile of the place's size is copied in unscaled,
  // any other size is stretched into the place with smooth averaging. False, with picture, sizes
  // and place unchanged, for no item, an item that is not available, an empty buffer, bytes that
  // do not decode, or a screen size that cannot be allocated; header and mobile flag are taken
  // over once the item is known to be available. AUseBitblt is accepted for the callers'
  // interface; every copy is the same plain block copy.
  bool AssignScreen(const TScreenItem *AScreen, const QByteArray &ABuffer, bool AUseBitblt);
  // The same with the image already decoded by DecodeScreen, so a caller can keep decoding off
  // the thread that owns the picture. A null AImage fails like bytes that do not decode.
  bool AssignScreen(const TScreenItem *AScreen, std::unique_ptr<QImage> AImage);
  // Decodes AScreen's image bytes and, when the item's place has another size than the image,
  // stretches it to the place: the work of AssignScreen that needs nothing of a frame. Keeps no
  // state, so it may run on any thread. Null when AScreen is null or its bytes do not decode.
  static std::unique_ptr<QImage> DecodeScreen(const TScreenItem *AScreen,
                                              const QByteArray &ABuffer);
  // Replaces the picture with a copy of AScreen (a full screen composed elsewhere). Its size
  // becomes the screen size and the screen counts as read, so a frame that had no picture yet
  // (or one of another size) shows it as it is; place and flags stay. A null AScreen changes
  // nothing.
  void SetScreen(const QImage &AScreen);
  // Keeps the control item's mouse position, cursor and tick. False (old position kept) for no
  // item or before the first image.
  bool AssignControl(const TControlItem *AMouse);

  // The composed picture, Format_RGB32; a null image until the first image is drawn.
  const QImage &Screen() const { return *FScreen; }
  int ScreenWidth() const { return FScreenWidth; }
  int ScreenHeight() const { return FScreenHeight; }
  bool IsFull() const { return FIsFull; }
  int FrameWidth() const { return FFrameWidth; }
  int FrameHeight() const { return FFrameHeight; }
  int FrameLeft() const { return FFrameLeft; }
  int FrameTop() const { return FFrameTop; }
  const QString &Header() const { return FHeader; }
  int MouseCursor() const { return FMouseCursor.load(); }
  int MouseLeft() const { return FMouseLeft.load(); }
  int MouseTop() const { return FMouseTop.load(); }
  quint32 MouseTick() const { return FMouseTick.load(); }
  bool ReadScreen() const { return FReadScreen.load(); }
  bool IsMobile() const { return FIsMobile; }
  quint32 ScreenTick() const { return 0; }  // kept for the recording model; never maintained

  // Set when an image changed the screen size; AssignScreen raises OnScreenChange and clears it
  // again before returning.
  bool ScreenChanged() const { return FScreenChanged; }
  void SetScreenChanged(bool AValue) { FScreenChanged = AValue; }

  // Raised (sender first) by AssignScreen after an image changed the screen size.
  TNotifyEvent OnScreenChange;

 private:
  // Makes the screen AWidth x AHeight, keeping the picture where the sizes overlap and black
  // elsewhere. False when that size cannot be allocated.
  bool ResizeScreen(int AWidth, int AHeight);
  // Header and mobile flag of an available item; false for none or one that is not available.
  bool TakeItem(const TScreenItem *AScreen);
  // Draws a decoded image at AScreen's place (steps shared by both AssignScreen forms).
  bool PlaceImage(const TScreenItem *AScreen, std::unique_ptr<QImage> AImage);

  std::unique_ptr<QImage> FScreen;
  QString FHeader;
  int FScreenWidth = 0;
  int FScreenHeight = 0;
  int FFrameTop = 0;
  int FFrameLeft = 0;
  int FFrameHeight = 0;
  int FFrameWidth = 0;
  std::atomic<int> FMouseLeft{-1};
  std::atomic<int> FMouseTop{-1};
  std::atomic<int> FMouseCursor{-1};
  std::atomic<quint32> FMouseTick{0};
  std::atomic<bool> FReadScreen{false};
  bool FIsFull = false;
  bool FScreenChanged = false;
  bool FIsMobile = false;
};
