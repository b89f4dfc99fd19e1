#pragma once
// Names of cached files that belong to a recording: derived from where the recording lies, its
// size and its time of change, so a recording written anew (or another one at the same path)
// never meets the cache of the old one, and nothing of its path shows in the cache folder.

#include <QString>

// The file's size and time of change (milliseconds since the epoch); false when it is no file.
bool IdentifyFile(const QString &AFileName, qint64 &ASize, qint64 &AModified);
// A name (40 hexadecimal digits) standing for AFileName as of ASize and AModified.
QString IdentityName(const QString &AFileName, qint64 ASize, qint64 AModified);
