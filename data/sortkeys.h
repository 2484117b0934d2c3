#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The keys by which the message lists order sender, subject and date.
namespace sortkeys {

// The text as the list shows it (ScreenText), without surrounding blanks, case-folded,
// as UTF-8: byte order is then code-point order, letter case ignored.
QByteArray ShownText(QByteArrayView stored);

// The point in time of an RFC 5322 date (the obsolete forms real mail carries
// included, through GMime), as 8 bytes that compare in time order; empty for a date
// that cannot be read, so such rows sort before all others.
QByteArray DateTime(QByteArrayView stored);

} // namespace sortkeys
