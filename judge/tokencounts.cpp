#include "judge/tokencounts.h"

#include <bit>

void TTokenCounts::Clear()
{
    m_entries.reset();
    m_mask = 0;
    m_shift = 64;
    m_size = 0;
}

void TTokenCounts::Reserve(qsizetype count)
{
    // At most half full: a miss, the common case, ends within a few slots.
    const size_t capacity = std::bit_ceil(std::max<size_t>(16, 2 * size_t(count)));
    if (capacity > m_mask + 1 || !m_entries)
        Rehash(capacity);
}

void TTokenCounts::Rehash(size_t capacity)
{
    std::unique_ptr<Entry[]> old = std::move(m_entries);
    const size_t oldCapacity = old ? m_mask + 1 : 0;
    m_entries = std::make_unique<Entry[]>(capacity);
    m_mask = capacity - 1;
    m_shift = 64 - std::countr_zero(capacity);
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (!IsUsed(old[i]))
            continue;
        size_t slot = Slot(old[i].hash);
        while (IsUsed(m_entries[slot]))
            slot = (slot + 1) & m_mask;
        m_entries[slot] = old[i];
    }
}

void TTokenCounts::Set(quint64 hash, Counts counts)
{
    const bool remove = counts.spam == 0 && counts.ham == 0;
    if (!remove && (!m_entries || 2 * size_t(m_size + 1) > m_mask + 1))
        Rehash(std::max<size_t>(16, 2 * (m_mask + 1)));
    if (!m_entries)
        return;
    for (size_t slot = Slot(hash);; slot = (slot + 1) & m_mask) {
        Entry& entry = m_entries[slot];
        if (!IsUsed(entry)) {
            if (!remove) {
                entry = {hash, counts};
                ++m_size;
            }
            return;
        }
        if (entry.hash == hash) {
            if (remove)
                Remove(slot);
            else
                entry.counts = counts;
            return;
        }
    }
}

void TTokenCounts::Remove(size_t slot)
{
    // Backward shift: each later entry of the run that may stand in the hole moves into
    // it, so that no lookup ever stops early at a freed slot.
    size_t hole = slot;
    for (size_t next = (hole + 1) & m_mask; IsUsed(m_entries[next]); next = (next + 1) & m_mask) {
        const size_t home = Slot(m_entries[next].hash);
        const bool reachable = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!reachable) {
            m_entries[hole] = m_entries[next];
            hole = next;
        }
    }
    m_entries[hole] = Entry{};
    --m_size;
}
