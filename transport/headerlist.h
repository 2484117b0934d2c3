#pragma once

#include <QByteArray>
#include <QList>

// The header lines of one message, in order, without terminators.
class THeaderList : public QList<QByteArray> {
public:
    using QList<QByteArray>::QList;

    // The value of the first field whose name (the text before its first colon)
    // equals name, ASCII case ignored: everything after the colon, the usual leading
    // blank included, nothing trimmed, unfolded (the continuation lines that start
    // with a blank or a tab appended as they stand, RFC 5322 section 2.2.3). Empty
    // when no field matches.
    QByteArray FieldValue(QByteArrayView name) const;
};
