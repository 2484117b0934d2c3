#pragma once

#include <QByteArray>
#include <QList>

// The header block of a whole message (everything before its first empty line, line
// ends kept) and, where asked, its first lines of body.
QByteArray HeaderBlockOf(const QByteArray& message);
QList<QByteArray> FirstBodyLines(const QByteArray& message, int count);
// The body lines a summary holds after its header block (TOP n K: dot-stuffing undone,
// the closing "." gone), at most TLearnedSettings::MaxBodyLines of them.
QList<QByteArray> SummaryBodyLines(const QByteArray& summary);
