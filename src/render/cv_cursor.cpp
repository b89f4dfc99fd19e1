#include "render/cv_cursor.h"

#include <QSvgRenderer>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

// Q_INIT_RESOURCE names a function at global scope, so the static library's resources are
// registered from here rather than from inside a namespace.
static void InitCursorResources() { Q_INIT_RESOURCE(cursors); }

namespace {

// Size of the cursors the hot spots are given for.
constexpr int kSourceSize = 32;

// Hot spot of each kind in the 32-pixel cursor.
constexpr int kHotspots[TCVCursor::kCursorCount][2] = {
    {2, 4},   {2, 4},   {2, 4},   {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16},
    {16, 16}, {15, 16}, {14, 5},  {15, 15}, {16, 16}, {16, 16}, {15, 16}, {16, 16},
    {16, 16}, {15, 15}, {16, 16}, {0, 7},   {2, 4},   {8, 0},   {16, 16}};

// A cursor is rendered from its vectors at most this large; beyond, the 28-pixel picture is
// stretched by the painter (a remote screen shown many times enlarged).
constexpr int kMaxRenderedSize = 512;

QString ResourceName(int AIndex) {
  return QStringLiteral(":/cursors/CorvellaCursor%1").arg(AIndex, 2, 10, QLatin1Char('0'));
}

// Draws the group AId of the artwork where the whole picture maps it to (AScale: pixels per unit),
// thickened by AGrow pixels to every side: copies shifted around a circle of that radius.
void RenderGroup(QSvgRenderer &ARenderer, QPainter &APainter, const QString &AId, QPointF AScale,
                 QPointF AGrow) {
  if (!ARenderer.elementExists(AId)) return;
  const QRectF bounds = ARenderer.boundsOnElement(AId);
  if (bounds.isEmpty()) return;
  const QRectF place(bounds.x() * AScale.x(), bounds.y() * AScale.y(), bounds.width() * AScale.x(),
                     bounds.height() * AScale.y());
  ARenderer.render(&APainter, AId, place);
  if (AGrow.isNull()) return;
  for (int step = 0; step < 8; ++step) {
    const double angle = step * std::numbers::pi / 4;
    ARenderer.render(&APainter, AId,
                     place.translated(AGrow.x() * std::cos(angle), AGrow.y() * std::sin(angle)));
  }
}

// The artwork of a kind rendered at AWidth x AHeight; transparent when it cannot be loaded.
//
// Below its own size the artwork's one-unit lines and outlines would thin to fractions of a
// pixel and fade to grey. The artwork is therefore made of groups: an "outline" under either
// line art ("ink") or a filled shape ("fill"), and an "extra" on top (a ring). Line art is
// thickened until a one-unit line is a pixel wide and its outline twice as much, so a pixel of
// outline still shows around it; a filled shape keeps its size and only its outline thickens.
// The cursor stays a crisp black-and-white shape at half size.
QImage Render(int AIndex, int AWidth, int AHeight) {
  QImage image(AWidth, AHeight, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.fill(Qt::transparent);
  QSvgRenderer renderer(ResourceName(AIndex));
  if (!renderer.isValid()) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = renderer.viewBoxF();
  const QPointF scale(AWidth / box.width(), AHeight / box.height());
  const bool lineArt = renderer.elementExists(QStringLiteral("ink"));
  if ((scale.x() >= 1 && scale.y() >= 1) ||
      (!lineArt && !renderer.elementExists(QStringLiteral("fill")))) {
    renderer.render(&painter, QRectF(0, 0, AWidth, AHeight));
    return image;
  }
  const QPointF grow(std::max(0.0, (1 - scale.x()) / 2), std::max(0.0, (1 - scale.y()) / 2));
  RenderGroup(renderer, painter, QStringLiteral("outline"), scale, lineArt ? 2 * grow : grow);
  RenderGroup(renderer, painter, QStringLiteral("ink"), scale, grow);
  RenderGroup(renderer, painter, QStringLiteral("fill"), scale, QPointF());
  RenderGroup(renderer, painter, QStringLiteral("extra"), scale, QPointF());
  return image;
}

}  // namespace

TCVCursor::TCVCursor() {
  static std::once_flag registered;
  std::call_once(registered, InitCursorResources);
  FRealSize = StandardCursorSize();
  FCursorRatio = float(FCursorSize) / float(FRealSize);
  for (int i = 0; i < kCursorCount; ++i) {
    // The desktop would load a cursor at FRealSize with its hot spot scaled alike, and
    // FCursorRatio maps that onto the 28-pixel picture: together the source hot spot times
    // 28 / 32, whatever the desktop's size, so the hot spot stays on the picture's tip.
    FHotspots[size_t(i)] = {float(kHotspots[i][0] * FCursorSize) / kSourceSize,
                            float(kHotspots[i][1] * FCursorSize) / kSourceSize};
    // Rendered from the vectors straight at 28 pixels: the artwork is drawn on that grid, so
    // its edges stay sharp, where shrinking a 32-pixel picture would blur every one of them.
    FCursors[size_t(i)] = Render(i, FCursorSize, FCursorSize);
  }
}

TCVCursor::~TCVCursor() = default;

int TCVCursor::StandardCursorSize() {
  bool ok = false;
  const int size = qEnvironmentVariableIntValue("XCURSOR_SIZE", &ok);
  return ok && size >= 8 && size <= 512 ? size : 32;
}

QImage TCVCursor::Cursor(int AIndex) const {
  return ValidIndex(AIndex) ? FCursors[size_t(AIndex)] : QImage();
}

TCVPoint TCVCursor::Hotspot(int AIndex) const {
  return ValidIndex(AIndex) ? FHotspots[size_t(AIndex)] : TCVPoint{};
}

QRect TCVCursor::CursorRect(int AX, int AY, int AIndex, double AXRatio, double AYRatio) const {
  if (!ValidIndex(AIndex)) return QRect();
  const TCVPoint &hot = FHotspots[size_t(AIndex)];
  // Truncation toward zero throughout, in double: positions come from recordings and may be
  // anything a 32-bit field holds.
  // A cursor shrunk with a small tile would all but vanish (an I-beam of a few pixels): it is
  // drawn at no less than kMinCursorScale of its size, its hot spot still on the mouse.
  const double sx = std::max(AXRatio, kMinCursorScale);
  const double sy = std::max(AYRatio, kMinCursorScale);
  const double x = sx == AXRatio ? std::trunc((double(AX) - hot.X) * AXRatio)
                                 : std::trunc(double(AX) * AXRatio - hot.X * sx);
  const double y = sy == AYRatio ? std::trunc((double(AY) - hot.Y) * AYRatio)
                                 : std::trunc(double(AY) * AYRatio - hot.Y * sy);
  const double w = std::trunc(FCursorSize * sx);
  const double h = std::trunc(FCursorSize * sy);
  const auto clamp = [](double AValue) { return int(qBound(-1e9, AValue, 1e9)); };
  return QRect(clamp(x), clamp(y), clamp(w), clamp(h));
}

void TCVCursor::DrawCursor(QPainter &ADest, int AX, int AY, int AIndex, double AXRatio,
                           double AYRatio) {
  if (!ValidIndex(AIndex)) return;
  DrawCursor(ADest, CursorRect(AX, AY, AIndex, AXRatio, AYRatio), AIndex);
}

void TCVCursor::DrawCursor(QPainter &ADest, const QRect &ARect, int AIndex) {
  if (!ValidIndex(AIndex) || ARect.width() <= 0 || ARect.height() <= 0) return;
  const QImage &picture = FCursors[size_t(AIndex)];
  if (ARect.size() == picture.size()) {
    ADest.drawImage(ARect.topLeft(), picture);
    return;
  }
  if (ARect.width() > kMaxRenderedSize || ARect.height() > kMaxRenderedSize) {
    ADest.save();
    ADest.setRenderHint(QPainter::SmoothPixmapTransform);
    ADest.drawImage(ARect, picture);
    ADest.restore();
    return;
  }
  QImage &scaled = FScaled[size_t(AIndex)];
  if (scaled.size() != ARect.size()) scaled = Render(AIndex, ARect.width(), ARect.height());
  ADest.drawImage(ARect.topLeft(), scaled);
}
