#pragma once
// TTrackPreview: what a seek bar tells about a moment before one jumps there. While the pointer
// rests on or moves over the bar, a small window above it shows a picture of that moment (the
// owner hands it in when it has one, and the last picture stays until the next) with the time
// under it. Marks drawn on the bar (moments worth finding, such as someone joining) carry a
// text, which the window adds when the pointer is near one.
//
// It attaches to a TFRM_TrackBar from outside: it watches the bar's mouse events (before the bar
// does, never taking them) and lays a layer over the bar that draws the marks and lets the mouse
// through, so the bar works as before.

#include "widgets/frm_trackbar.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

struct TTrackMark {
  int32_t Value = 0;
  QString Text;
  QColor Color = Qt::white;
  bool operator==(const TTrackMark &) const = default;
};

class TTrackPreview : public QObject {
  Q_OBJECT

 public:
  using TOnHoverTrack = std::function<void(TTrackPreview *ASender, int32_t AValue)>;
  using TOnHoverEnd = std::function<void(TTrackPreview *ASender)>;

  // The pointer counts as on a mark this many pixels either side of it.
  static constexpr int kMarkReach = 4;
  // The largest picture shown, in device-independent pixels.
  static constexpr QSize kPictureSize{256, 160};

  explicit TTrackPreview(TFRM_TrackBar *ABar);
  ~TTrackPreview() override;

  TFRM_TrackBar *Bar() const { return FBar; }

  // ---- marks ----
  void SetMarks(const QList<TTrackMark> &AMarks);
  const QList<TTrackMark> &Marks() const { return FMarks; }
  // Draws the marks again, for a bar whose maximum changed (a stream that grows).
  void UpdateMarks();
  // Where a value lies on the bar, in the bar's pixels: the place a click would seek to it.
  int ValueToX(int32_t AValue) const;
  // The value a click at AX (the bar's pixels) seeks to, kept within 0 .. MaxValue.
  int32_t XToValue(int AX) const;
  // The texts of the marks within kMarkReach pixels of AX, left to right.
  QStringList MarksNear(int AX) const;

  // ---- the preview window ----
  // The picture shown above the pointer from now on; a null one shows an empty frame.
  void ShowPicture(const QImage &APicture);
  const QImage &Picture() const { return FPicture; }
  // A line under the time (such as why there is no picture); empty for none.
  void SetNote(const QString &ANote);
  // The size, in the screen's pixels, a picture should have to be shown sharp.
  QSize PictureSize() const;
  void HidePreview();
  // The pointer is over the bar (or dragging its grip), at HoverValue: the value under it, or
  // the time of the mark it is on.
  bool Hovering() const { return FHovering; }
  int32_t HoverValue() const { return FHoverValue; }
  // The window and the lines it shows, for tests and the owner's look.
  QWidget *PreviewWindow() const;
  QStringList Lines() const;

  // Raised at every move over the bar with HoverValue, and when it leaves.
  void SetOnHoverTrack(TOnHoverTrack AEvent) { FOnHoverTrack = std::move(AEvent); }
  void SetOnHoverEnd(TOnHoverEnd AEvent) { FOnHoverEnd = std::move(AEvent); }

 protected:
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

 private:
  class TMarkLayer;
  class TPreviewWindow;

  // The pointer at AGlobal over the bar, at AValue.
  void Hover(const QPoint &AGlobal, int32_t AValue);
  void EndHover();
  void UpdateWindow();

  TFRM_TrackBar *FBar;
  TMarkLayer *FLayer = nullptr;       // owned through Qt's parent chain (the bar)
  TPreviewWindow *FWindow = nullptr;  // the same
  QList<TTrackMark> FMarks;
  QImage FPicture;
  QString FNote;
  bool FHovering = false;
  int32_t FHoverValue = 0;
  QPoint FHoverGlobal;
  TOnHoverTrack FOnHoverTrack;
  TOnHoverEnd FOnHoverEnd;
};
