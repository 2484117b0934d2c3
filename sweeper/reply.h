#pragma once

#include <QUrl>

class TMemTable;

// The mailto URL of Reply for one row of the message list: the sender and "Re:" + the
// subject as the row shows them, percent-encoded as UTF-8 (RFC 6068). Every character
// stays text: "&", "?", "#", "%" or a line break cannot end the field or add another
// ("attach=", "body=").
QUrl ReplyUrl(const TMemTable& list, int row);
