#pragma once

#include <QByteArray>

// Password scrambling shared by both programs. The result always has the length of
// the input; Decrypt(Encrypt(p, k), k) == p for every p and k.
QByteArray Encrypt(QByteArrayView s, quint16 key);
QByteArray Decrypt(QByteArrayView s, quint16 key);

// The scrambling key: the DWORD "ScrambleKey" of the main program's key, 73 when it
// is missing or unreadable. Both programs read it before they unscramble anything.
constexpr quint16 kDefaultScrambleKey = 73;
class TRegistry;
quint16 ReadScrambleKey(TRegistry& registry);
