#pragma once
// Play times as the player shows them.

#include <QString>
#include <QtGlobal>

// "hh:mm:ss" of AMilliseconds ("%0.2d:%0.2d:%0.2d"): hours are not wrapped at a day and take
// more digits when they need them; a negative time shows as 00:00:00.
QString TimeText(qint64 AMilliseconds);
