#pragma once

#include <QByteArrayView>
#include <QString>

// The one place where stored bytes become screen text: senders, subjects, headers and
// account fields are kept as the bytes received and shown as Windows-1251 text.
QString ScreenText(QByteArrayView bytes);

// The inverse, for text the user types into a field that is stored as bytes.
// Characters without a Windows-1251 code become '?'.
QByteArray StoredBytes(const QString& text);
