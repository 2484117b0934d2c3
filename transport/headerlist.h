#pragma once

#include <QByteArray>
#include <QList>

// The header lines of one message, in order, without terminators.
class THeaderList : public QList<QByteArray> {
public:
    using QList<QByteArray>::QList;

    // The value of the first line whose field name (the text before its first colon)
    // equals name, ASCII case ignored: everything after the colon, the usual leading
    // blank included, nothing trimmed. Empty when no line matches.
    QByteArray FieldValue(QByteArrayView name) const;
};
