#include "app/app_icons.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

const QColor kHoverColor(0x00, 0x80, 0xC0);
const QColor kDisabledColor(0x6E, 0x6C, 0x80);

// The artwork recoloured: every pixel keeps its coverage and takes AColor.
QPixmap Tinted(const QPixmap &ASource, const QColor &AColor) {
  QPixmap out = ASource;
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), AColor);
  return out;
}

}  // namespace

QPixmap IconPixmap(const QString &AName, const QSize &ASize, qreal ADevicePixelRatio) {
  QSvgRenderer svg(QString(":/icons/%1.svg").arg(AName));
  QPixmap pixmap(ASize * ADevicePixelRatio);
  pixmap.setDevicePixelRatio(ADevicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p, QRectF(QPointF(0, 0), QSizeF(ASize)));
  return pixmap;
}

QIcon FlatIcon(const QString &AName, const QSize &ASize) {
  QIcon icon;
  // Both densities, so the icons stay sharp on a high-resolution screen.
  for (const qreal ratio : {1.0, 2.0}) {
    const QPixmap normal = IconPixmap(AName, ASize, ratio);
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(Tinted(normal, kHoverColor), QIcon::Active);
    icon.addPixmap(Tinted(normal, kDisabledColor), QIcon::Disabled);
  }
  return icon;
}

QIcon MarkedIcon(const QString &AName, const QSize &ASize, const QColor &AMark) {
  QIcon icon;
  for (const qreal ratio : {1.0, 2.0}) {
    QPixmap normal = IconPixmap(AName, ASize, ratio);
    {
      QPainter p(&normal);
      p.setRenderHint(QPainter::Antialiasing);
      const qreal d = ASize.width() * 0.45;
      const QRectF dot(ASize.width() - d, 0, d, d);
      // A ring of the window's dark colour keeps the mark apart from the artwork under it.
      p.setPen(QPen(QColor(0x20, 0x20, 0x28), 1.5));
      p.setBrush(AMark);
      p.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(Tinted(normal, kHoverColor), QIcon::Active);
    icon.addPixmap(Tinted(normal, kDisabledColor), QIcon::Disabled);
  }
  return icon;
}

QIcon AppIcon() { return QIcon(":/icons/corvella-player.svg"); }
