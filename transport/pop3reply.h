#pragma once

#include <QByteArray>

// How POP3 replies are taken apart and judged.
namespace pop3 {

// The n-th (1-based) field of text split at every separator: consecutive separators
// give empty fields, the last field runs to the end (terminator included). Empty when
// there are fewer fields.
QByteArrayView NthField(QByteArrayView text, char separator, int n);

// A positive reply: its first blank-separated word contains "+OK".
bool IsPositive(QByteArrayView reply);

// A positive DELE reply: its first blank-separated word, without the line
// terminator, is exactly "+OK".
bool IsExactlyPositive(QByteArrayView reply);

// Removes the line terminator: CR LF, a bare LF, or the CR of a last line without LF.
QByteArrayView WithoutTerminator(QByteArrayView line);

// Removes leading and trailing blanks and control characters.
QByteArrayView Trimmed(QByteArrayView text);

} // namespace pop3
