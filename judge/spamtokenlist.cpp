/*
 * Keeps one message's distinct tokens with their hashes and texts. Each Add copies the parts to
 * the end of one growing text buffer while hashing them (FNV-1a, as SpamTokenHash), then Insert
 * looks the hash up in a fixed open-addressed table. A new hash is kept and its text's end
 * recorded; a repeated one leaves its bytes past m_textSize, to be overwritten. Clear empties the
 * table and sizes but keeps the buffers' room, so a list is reused across messages.
 */
#include "judge/spamtokenlist.h"

#include "data/headerfields.h"
#include "judge/spamfilter.h"

#include <algorithm>
#include <cstring>

TSpamTokenList::TSpamTokenList()
{
    m_slots.fill(0);
    m_hashes.reserve(128);
    m_ends.reserve(128);
    m_textCapacity = 4096;
    m_text = std::make_unique<char[]>(m_textCapacity);
}

void TSpamTokenList::Clear()
{
    m_slots.fill(0);
    m_hashes.clear();
    m_ends.clear();
    m_textSize = 0;
}

QByteArrayView TSpamTokenList::Text(qsizetype i) const
{
    // Token 0 starts at 0; each other starts where the one before ended.
    const quint32 start = i == 0 ? 0 : m_ends[size_t(i) - 1];
    return QByteArrayView(m_text.get() + start, qsizetype(m_ends[size_t(i)] - start));
}

QList<QByteArray> TSpamTokenList::ToList() const
{
    QList<QByteArray> list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(Text(i).toByteArray());
    return list;
}

bool TSpamTokenList::Insert(quint64 hash)
{
    constexpr size_t mask = std::tuple_size_v<decltype(m_slots)> - 1;
    // The mask works because 2048 is a power of two; with at most MaxTokens (600) entries a free
    // slot always ends the probe.
    for (size_t slot = size_t(hash) & mask;; slot = (slot + 1) & mask) {
        if (m_slots[slot] == 0) {
            m_hashes.push_back(hash);
            m_slots[slot] = quint16(m_hashes.size());
            return true;
        }
        if (m_hashes[m_slots[slot] - 1] == hash)
            return false;
    }
}

template <bool Lowered>
quint64 TSpamTokenList::Append(std::initializer_list<QByteArrayView> parts)
{
    size_t size = 0;
    for (const QByteArrayView part : parts)
        size += size_t(part.size());
    // Growth at least doubles: capacity 4096, 4090 used, 20 more gives max(8192, 4110) = 8192.
    if (m_textSize + size > m_textCapacity) {
        const size_t capacity = std::max(2 * m_textCapacity, m_textSize + size);
        auto text = std::make_unique<char[]>(capacity);
        std::memcpy(text.get(), m_text.get(), m_textSize);
        m_text = std::move(text);
        m_textCapacity = capacity;
    }
    // The hash's chain of multiplications sets the pace; the copy runs beside it.
    char* out = m_text.get() + m_textSize;
    quint64 hash = kSpamHashStart;
    for (const QByteArrayView part : parts) {
        for (const char c : part) {
            const char byte = Lowered ? AsciiLower(c) : c;
            *out++ = byte;
            hash ^= static_cast<unsigned char>(byte);
            hash *= 1099511628211ULL;
        }
    }
    return hash;
}

void TSpamTokenList::Add(std::initializer_list<QByteArrayView> parts, bool lowered)
{
    // Beyond MaxTokens further tokens are dropped silently, keeping the table under a third full.
    if (size() >= MaxTokens)
        return;
    const quint64 hash = lowered ? Append<true>(parts) : Append<false>(parts);
    if (!Insert(hash))
        return; // its text, written past the end, is overwritten by the next
    for (const QByteArrayView part : parts)
        m_textSize += size_t(part.size());
    m_ends.push_back(quint32(m_textSize));
}
