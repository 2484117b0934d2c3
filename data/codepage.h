#pragma once

#include "data/memtable.h"

#include <QByteArray>
#include <QList>

// KOI8-R and Windows-1251 for the 64 Cyrillic letters 0xC0 to 0xFF; every other byte
// is left as it is, so both keep the length and each undoes the other.
QByteArray KoiToWin(QByteArrayView text);
QByteArray WinToKoi(QByteArrayView text);

// Switches the sender and subject of rows between the text as received (Windows)
// and its KOI8-R reading: with more than one valid bookmark, those rows in that
// order, else the current row. Rows already in the target code page are left alone;
// the cursor ends on the last row visited.
void SwitchCodePage(TMemTable& table, const QList<TBookmark>& selection, bool toKoi);
