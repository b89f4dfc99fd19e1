#pragma once
// TFrameComposer: plays a recording off screen and draws what the window would show at any play
// time. It hands the reader's records out in play order as the playback controller does: member
// lists replace the participants (views of those who left go), screen and cursor records go to
// their participant's composed screen (a view is made on a participant's first record), and a
// start in the middle composes every present participant's screen as a seek does. Compose then
// tiles the participants who show a screen into one picture, each screen fitted with its cursor
// drawn over it, through the same drawing as the window's views.
//
// Unlike a view, which applies at most 20 records a second and drops a backlog, every record is
// applied at its own time: the picture at T holds every record whose tick is not after T.
//
// Threads: one thread (the export's), with a reader of its own.

#include "reader/cv_reader.h"
#include "recording/screen_frame.h"
#include "render/screen_painter.h"
#include "render/view_layout.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TFrameComposer {
 public:
  // How far back a start in the middle looks for each participant's images: the window's
  // rebuild after a seek uses the same.
  static constexpr int kRebuildLimitMs = 60000;

  // AReader is open (not owned; it must outlive the composer).
  TFrameComposer(TCVReader &AReader, TViewTiling ALayout, const QSize &ASize);
  ~TFrameComposer();
  TFrameComposer(const TFrameComposer &) = delete;
  TFrameComposer &operator=(const TFrameComposer &) = delete;

  // Starts at APlayTime: at 0 from the first record; later, every participant present then
  // gets their screen as composed from the images before it, and their last mouse position.
  void Start(quint32 APlayTime);
  // Applies every record whose tick is not after APlayTime, in order. Records the reader
  // cannot hand out (their image is not in the screen file) are passed over and counted.
  void AdvanceTo(quint32 APlayTime);
  // The participants' screens as they are now, drawn into the composer's picture (ASize,
  // RGB32), which stays valid until the next call.
  const QImage &Compose();

  // The nicks shown by the last Compose, in their order.
  const QStringList &Shown() const { return FShown; }
  // The participants that have a view now, oldest first.
  QStringList Participants() const;
  // Screen images that could not be read from the screen file, and that did not decode; the
  // play time of the first such image (meaningful when either count is above 0).
  int UnreadImages() const { return FUnreadImages; }
  int BadImages() const { return FBadImages; }
  quint32 FirstDamageTime() const { return FFirstDamageTime; }
  // The play time of the last record applied.
  quint32 LastTick() const { return FLastTick; }

 private:
  struct TView;

  // The view of a nick, made on first use; none for a blank nick.
  TView *ViewOf(const QString &ANick);
  bool IsMember(const QString &ANick) const;
  // Makes AMembers (a copy is kept) the participant list and drops the views of those absent.
  void SetMembers(const TMemberItem *AMembers);
  void Route(std::unique_ptr<TFrameItem> AFrame);
  void NoteDamage(quint32 ATick, bool AUnread);

  TCVReader &FReader;
  const TViewTiling FLayout;
  const QSize FSize;
  // In the order they were made: the first is the main one.
  std::vector<std::unique_ptr<TView>> FViews;
  std::unique_ptr<TMemberItem> FMembers;
  // The picture and how the last Compose laid it out.
  QImage FCanvas;
  QList<QRect> FCells;
  QStringList FShown;
  int FUnreadImages = 0;
  int FBadImages = 0;
  quint32 FFirstDamageTime = 0;
  quint32 FLastTick = 0;
};
