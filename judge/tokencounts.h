#pragma once

#include <QtGlobal>

#include <memory>

// How many spam and how many ham messages held each token, by the token's hash: what
// the learned filter reads for every token of every message it judges, so one flat
// table (open addressing, linear probing) where a lookup is one multiplication and,
// mostly, one memory read. A token held by no message is never stored.
class TTokenCounts {
public:
    struct Counts {
        quint32 spam = 0;
        quint32 ham = 0;
    };

    qsizetype size() const { return m_size; }
    void Clear();
    // Room for this many tokens without growing.
    void Reserve(qsizetype count);
    // The token's counts; nullptr when no message held it.
    const Counts* Find(quint64 hash) const
    {
        if (m_size == 0)
            return nullptr;
        for (size_t slot = Slot(hash);; slot = (slot + 1) & m_mask) {
            const Entry& entry = m_entries[slot];
            if (entry.hash == hash && IsUsed(entry))
                return &entry.counts;
            if (!IsUsed(entry))
                return nullptr;
        }
    }
    // Asks the memory for the token's slot ahead of Find, so that the lookups of a
    // message's tokens wait on the memory together instead of one after another.
    void Prefetch(quint64 hash) const
    {
#if defined(__GNUC__)
        if (m_entries)
            __builtin_prefetch(&m_entries[Slot(hash)]);
#else
        Q_UNUSED(hash);
#endif
    }
    Counts Value(quint64 hash) const
    {
        const Counts* counts = Find(hash);
        return counts ? *counts : Counts{};
    }
    // Stores the counts; both at 0 removes the token.
    void Set(quint64 hash, Counts counts);

private:
    struct Entry {
        quint64 hash = 0;
        Counts counts; // both 0: a free slot
    };
    static bool IsUsed(const Entry& entry) { return entry.counts.spam != 0 || entry.counts.ham != 0; }
    size_t Slot(quint64 hash) const { return size_t((hash * 0x9E3779B97F4A7C15ULL) >> m_shift); }
    void Remove(size_t slot);
    void Rehash(size_t capacity);

    std::unique_ptr<Entry[]> m_entries;
    size_t m_mask = 0;
    int m_shift = 64;
    qsizetype m_size = 0;
};
