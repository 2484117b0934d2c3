#pragma once

#include "sweeper/settings.h"

#include <QRegularExpression>

class TMemTable;

// The filter of the settings, ready to test rows of the message table. Sender and
// subject in mode "is" compare the stored bytes with one blank and the filter text,
// whole and case counting; "contains" and "matches" look at the text as the list
// shows it (without the blank the header kept after its colon).
class TMessageFilter {
public:
    explicit TMessageFilter(const TSettings& settings);

    // Some criterion is on.
    bool Active() const;
    bool Matches(const TMemTable& table, int row) const;

    // A text criterion's regular expression for the given mode and case option; the
    // error message of QRegularExpression when the pattern is not valid.
    static QRegularExpression Pattern(int mode, const QByteArray& text, bool ignoreCase);

private:
    bool TextMatches(const QByteArray& stored, int mode, const QByteArray& text, const QRegularExpression& pattern) const;

    TSettings m_settings;
    QRegularExpression m_from;
    QRegularExpression m_subject;
};

// Marks (or, with FilterAction off, unmarks) every row the filter matches, first row
// to last in the order shown; other rows keep their mark. The cursor ends on the last row.
void ApplyFilter(TMemTable& table, const TSettings& settings);
