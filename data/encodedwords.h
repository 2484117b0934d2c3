#pragma once

#include <QString>

// Decodes the encoded words (RFC 2047) of one line of a header field's text. Each word
// is decoded on its own (B or Q); the bytes of adjacent words of the same charset are
// joined before they become text, so a character split across two words survives;
// blanks between adjacent encoded words go. A word that is not valid (an unknown
// encoding, base64 that is not base64) stays as written. A charset the system cannot
// convert is read as UTF-8 where the bytes are valid UTF-8, else as Windows-1251.
QString DecodeEncodedWords(QStringView line);
