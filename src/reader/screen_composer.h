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

// Reads the image bytes of AItem into AData; raises EStreamError when they cannot be read
// (EInvalidSize when they are not in the screen file yet).
using TReadImageBlock = std::function<void(const TScreenItem &AItem, QByteArray &AData)>;

// ANick's full screen at frame AEndIndex (which must lie inside AList), composed from ANick's
// images up to it: back to the newest full image, at most ALimitCount images and ALimitMS of
// age (<= 0: no limit). None for a nick ending in "#" or when an image cannot be read; an empty
// picture when nothing was drawn.
std::unique_ptr<QImage> ComposeFullScreen(const TFrameList &AList, const QString &ANick,
                                          int AEndIndex, int ALimitCount, int ALimitMS,
                                          const TReadImageBlock &ARead);
