#pragma once
// Composes one participant's full screen as of a frame of the list, from the images recorded
// before it: back to the newest full image, within a count and an age limit. Images that newer
// ones cover are neither read nor decoded.

#include "reader/index_parser.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Reads the image bytes of AItem into AData; raises EStreamError when they cannot be read
// (EInvalidSize when they are not in the screen file yet).
using TReadImageBlock = std::function<void(const TScreenItem &AItem, QByteArray &AData)>;

// What composing one participant's screen takes: the images, oldest first. Each points into
// the frame list, which must not change while the plan is used.
struct TComposePlan {
  // Every image that may show: back to the newest full image, within the limits, without
  // those that a single newer image covers.
  std::vector<const TScreenItem *> Drawn;
  // Of those, the ones that newer images together leave visible; as Drawn where that cannot be
  // worked out (screens of different sizes).
  std::vector<const TScreenItem *> Visible;
};
TComposePlan PlanFullScreen(const TFrameList &AList, const QString &ANick, int AEndIndex,
                            int ALimitCount, int ALimitMS);

// An image of a plan with its bytes, as read from the screen file.
struct TComposeImage {
  const TScreenItem *Item = nullptr;
  QByteArray Data;
};
// Reads the bytes of AItems in order; ARead's errors pass through.
std::vector<TComposeImage> ReadImages(const std::vector<const TScreenItem *> &AItems,
                                      const TReadImageBlock &ARead);
// Draws AImages, oldest first, into a new screen: an empty picture when nothing was drawn.
// AAllDrawn tells whether every image decoded and was drawn. Decoding and drawing only, no
// file access: safe on any thread.
std::unique_ptr<QImage> DrawFullScreen(const std::vector<TComposeImage> &AImages, bool &AAllDrawn);

// Reads and draws a plan's visible images; when one of them does not draw (it then hides
// nothing), all of the plan's images. ARead's errors pass through.
std::unique_ptr<QImage> DrawPlan(const TComposePlan &APlan, const TReadImageBlock &ARead);

// ANick's full screen at frame AEndIndex (which must lie inside AList), composed from ANick's
// images up to it: back to the newest full image, at most ALimitCount images and ALimitMS of
// age (<= 0: no limit). None for a nick ending in "#" or when an image cannot be read; an empty
// picture when nothing was drawn.
std::unique_ptr<QImage> ComposeFullScreen(const TFrameList &AList, const QString &ANick,
                                          int AEndIndex, int ALimitCount, int ALimitMS,
                                          const TReadImageBlock &ARead);
