/*
 * Scrambles and unscrambles passwords with one loop: each byte is XORed with the high byte of a
 * 16-bit state, and the state then advances on the scrambled byte, so both directions step the
 * same states. ReadScrambleKey fetches the starting state from the settings store.
 */
#include "accounts/encryptit.h"

#include "platform/registry.h"

namespace {

constexpr quint16 kMultiplier = 14509; // 0x38AD
constexpr quint16 kIncrement = 52178;  // 0xCBD2

// Both directions feed the scrambled byte into the state.
template <bool Scramble>
QByteArray Run(QByteArrayView s, quint16 key)
{
    QByteArray result(s.size(), Qt::Uninitialized);
    quint16 k = key;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const auto in = static_cast<unsigned char>(s[i]);
        const auto out = static_cast<unsigned char>(in ^ (k >> 8));
        result[i] = char(out);
        // Encrypt feeds its output and Decrypt its input; both are the scrambled byte, so the two
        // walk the same sequence of states.
        const unsigned char scrambled = Scramble ? out : in;
        // The quint16 casts make the arithmetic wrap modulo 65536.
        k = quint16((quint16(scrambled + k)) * kMultiplier + kIncrement);
    }
    return result;
}

} // namespace

QByteArray Encrypt(QByteArrayView s, quint16 key)
{
    return Run<true>(s, key);
}

QByteArray Decrypt(QByteArrayView s, quint16 key)
{
    return Run<false>(s, key);
}

quint16 ReadScrambleKey(TRegistry& registry)
{
    // A key that cannot be opened gives the default, and CloseKey is not reached.
    if (!registry.OpenKey(QStringLiteral("Software\\Tarnwick Software\\Quarrow"), false))
        return kDefaultScrambleKey;
    quint16 key = kDefaultScrambleKey;
    try {
        // Only the low 16 bits are kept: a stored 65537 reads as 1. A read that throws leaves the
        // default.
        key = quint16(registry.ReadInteger(QStringLiteral("ScrambleKey")));
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
    return key;
}
