#include "reader/screen_composer.h"

#include "common/cv_log.h"
#include "recording/screen_frame.h"

#include <QRegion>

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// Edges of a screen item's place; 64-bit because places come from recording data.
struct TPlace {
  qint64 Left, Top, Right, Bottom;
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Inside(const TPlace &AOuter) const {
    return Left >= AOuter.Left && Top >= AOuter.Top && Right <= AOuter.Right &&
           Bottom <= AOuter.Bottom;
  }
};

TPlace PlaceOf(const TScreenItem &AItem) {
  return {AItem.Left(), AItem.Top(), qint64(AItem.Left()) + AItem.Width(),
          qint64(AItem.Top()) + AItem.Height()};
}

}  // namespace

TComposePlan PlanFullScreen(const TFrameList &AList, const QString &ANick, int AEndIndex,
                            int ALimitCount, int ALimitMS) {
  const quint32 endTick = AList[size_t(AEndIndex)]->Tick();

  // Collected newest first; the last one collected is the oldest.
  struct TCollected {
    const TScreenItem *Item;
    TPlace Place;
    bool Dropped;
  };
  std::vector<TCollected> images;
  int count = 0;
  for (int i = AEndIndex; i >= 0; --i) {
    const auto *screen = dynamic_cast<const TScreenItem *>(AList[size_t(i)].get());
    if (!screen || screen->NickName() != ANick) continue;
    ++count;
    images.push_back({screen, PlaceOf(*screen), false});
    if (screen->IsFull() || (ALimitCount > 0 && count >= ALimitCount) ||
        (ALimitMS > 0 && quint32(endTick - screen->Tick()) >= quint32(ALimitMS)))
      break;
  }

  // An image whose place lies inside a newer image's place is never seen.
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i].Place.IsEmpty()) continue;
    for (size_t j = i + 1; j < images.size(); ++j) {
      if (!images[j].Dropped && !images[j].Place.IsEmpty() &&
          images[j].Place.Inside(images[i].Place))
        images[j].Dropped = true;
    }
  }
  // What is drawn, oldest first. Empty places (mobile images among them) draw nothing.
  TComposePlan plan;
  std::vector<const TScreenItem *> &drawn = plan.Drawn;
  for (auto it = images.rbegin(); it != images.rend(); ++it)
    if (!it->Dropped && !it->Place.IsEmpty()) drawn.push_back(it->Item);

  // An image can also be hidden by several newer images together. Every image draws into the
  // screen at its place clipped to the screen, but an image with another screen size first
  // resizes the screen (cropping what is there), so the region test is exact only while all
  // drawn images share one screen size; and only if every image kept decodes, which the drawing
  // below checks before it trusts the result.
  std::vector<const TScreenItem *> &visible = plan.Visible;
  bool oneScreenSize = !drawn.empty();
  for (const TScreenItem *item : drawn) {
    if (item->ScreenWidth() != drawn.front()->ScreenWidth() ||
        item->ScreenHeight() != drawn.front()->ScreenHeight() || item->ScreenWidth() <= 0 ||
        item->ScreenHeight() <= 0) {
      oneScreenSize = false;
      break;
    }
  }
  if (oneScreenSize) {
    const TPlace screen{0, 0, drawn.front()->ScreenWidth(), drawn.front()->ScreenHeight()};
    QRegion covered;
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
      const TScreenItem *item = *it;
      // A full image may replace the whole screen whatever its place says.
      const TPlace p = item->IsFull() ? screen : PlaceOf(*item);
      const TPlace c{std::max(p.Left, screen.Left), std::max(p.Top, screen.Top),
                     std::min(p.Right, screen.Right), std::min(p.Bottom, screen.Bottom)};
      const QRect rect = c.IsEmpty() ? QRect()
                                     : QRect(int(c.Left), int(c.Top), int(c.Right - c.Left),
                                             int(c.Bottom - c.Top));
      // The newest image is always drawn: it sets up the screen.
      if (!visible.empty() && (rect.isEmpty() || covered.intersected(rect) == QRegion(rect)))
        continue;
      visible.push_back(item);
      if (!rect.isEmpty()) covered += rect;
    }
    std::reverse(visible.begin(), visible.end());
  }

  if (visible.empty()) visible = drawn;
  return plan;
}

std::unique_ptr<QImage> DrawFullScreen(const std::vector<TComposeImage> &AImages, bool &AAllDrawn) {
  TScreenFrame frame;
  AAllDrawn = true;
  for (const TComposeImage &image : AImages)
    if (!frame.AssignScreen(image.Item, image.Data, true)) AAllDrawn = false;
  return std::make_unique<QImage>(frame.Screen());
}

std::vector<TComposeImage> ReadImages(const std::vector<const TScreenItem *> &AItems,
                                      const TReadImageBlock &ARead) {
  std::vector<TComposeImage> images(AItems.size());
  for (size_t i = 0; i < AItems.size(); ++i) {
    images[i].Item = AItems[i];
    ARead(*AItems[i], images[i].Data);
  }
  return images;
}

std::unique_ptr<QImage> DrawPlan(const TComposePlan &APlan, const TReadImageBlock &ARead) {
  bool allDrawn = true;
  auto result = DrawFullScreen(ReadImages(APlan.Visible, ARead), allDrawn);
  // An image that did not draw hides nothing; the images behind it are needed after all.
  if (!allDrawn && APlan.Visible.size() < APlan.Drawn.size())
    result = DrawFullScreen(ReadImages(APlan.Drawn, ARead), allDrawn);
  return result;
}

std::unique_ptr<QImage> ComposeFullScreen(const TFrameList &AList, const QString &ANick,
                                          int AEndIndex, int ALimitCount, int ALimitMS,
                                          const TReadImageBlock &ARead) {
  if (ANick.endsWith('#')) return nullptr;
  const TComposePlan plan = PlanFullScreen(AList, ANick, AEndIndex, ALimitCount, ALimitMS);
  try {
    return DrawPlan(plan, ARead);
  } catch (const EInvalidSize &) {
    return nullptr;  // an image that has not arrived yet
  } catch (const std::exception &e) {
    WriteLogFmt("[READER] Compose %s: %s", {ANick, e.what()}, 0);
    return nullptr;
  }
}
