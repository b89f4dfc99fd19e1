#pragma once
// The window's flat icons, drawn from the SVG artwork compiled into the program: white, the
// accent colour under the mouse, grey when disabled.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// The icon ":/icons/<AName>.svg" at ASize, with its hover and disabled looks.
QIcon FlatIcon(const QString &AName, const QSize &ASize);
// FlatIcon with a small mark in its upper right corner, in AMark: something is not as it should
// be with what the button controls.
QIcon MarkedIcon(const QString &AName, const QSize &ASize, const QColor &AMark);
// The artwork as it is, at ASize logical pixels for a screen of ADevicePixelRatio.
QPixmap IconPixmap(const QString &AName, const QSize &ASize, qreal ADevicePixelRatio);
// The program's own icon.
QIcon AppIcon();
