#pragma once
// Text and folder helpers shared by every layer. Positions are 1-based and comparisons are
// case-sensitive, the way the recording and settings code expects them.

#include <QString>
#include <QStringList>

bool Contains(const QString &ASub, const QString &AText);
// Position of the last occurrence of ASub in AText, 0 when there is none.
int LastPos(const QString &ASub, const QString &AText);
// Text before/after the first ADelim; empty when AText has no ADelim.
QString TextBefore(const QString &AText, const QString &ADelim);
QString TextAfter(const QString &AText, const QString &ADelim);
// Text before the last ADelim; empty when AText has no ADelim.
QString TextBeforeLast(const QString &AText, const QString &ADelim);
QString LeftStr(const QString &AText, int ACount);
QString RightStr(const QString &AText, int ACount);
QString DropFirst(const QString &AText, int ACount);
// Text without its last ACount characters when it has more than one character, else empty.
QString DropLast(const QString &AText, int ACount);
// Appends every piece of AText ending at ADelim (empty pieces too), then the rest after the last
// delimiter; a trailing delimiter adds an empty last piece and an empty text adds nothing.
void Split(QStringList &AList, const QString &AText, const QString &ADelim);
// Strips leading and trailing spaces (code 32 only; tabs and other white space stay).
QString TrimSpaces(const QString &AText);
// TrimSpaces on every line, then drops the lines left empty.
void TrimList(QStringList &AList);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool ForceDir(const QString &APath);
