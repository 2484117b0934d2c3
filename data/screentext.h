#pragma once

#include <QByteArrayView>
#include <QString>

// The one place where stored bytes become screen text: senders, subjects, headers and
// account fields are kept as the bytes received and shown as a reader would: encoded
// words (RFC 2047, through GMime) decoded, raw text that is valid UTF-8 as UTF-8,
// other raw 8-bit text as Windows-1251, control characters (but tab and line breaks)
// as U+FFFD.
QString ScreenText(QByteArrayView bytes);
// Text that ScreenText shows as itself: printable ASCII (tabs too), no encoded words.
bool IsPlainScreenText(QByteArrayView bytes);

// Raw text that is no header field (a message body): valid UTF-8 as UTF-8, other
// 8-bit text as Windows-1251, control characters (but tab and line breaks) as U+FFFD;
// encoded words stay as written, as they belong to header fields only.
QString RawScreenText(QByteArrayView bytes);

// The bytes are valid UTF-8.
bool IsValidUtf8(QByteArrayView bytes);

// The inverse, for text the user types into a field that is stored as bytes.
// Characters without a Windows-1251 code become '?'.
QByteArray StoredBytes(const QString& text);

// Text for a place that shows one line (a list cell, a notification line, a window
// title): every line break (CR LF, CR, LF, vertical tab, form feed, NEL, the Unicode
// line and paragraph separators) becomes one blank.
QString OneLine(QString text);
