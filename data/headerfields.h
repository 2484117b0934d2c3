#pragma once

#include <QByteArrayView>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

inline char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// Whether text starts with lowerWord (given in lower case), ASCII letters in any case.
inline bool StartsWithNoCase(QByteArrayView text, QByteArrayView lowerWord)
{
    if (text.size() < lowerWord.size())
        return false;
    for (qsizetype i = 0; i < lowerWord.size(); ++i) {
        if (AsciiLower(text[i]) != lowerWord[i])
            return false;
    }
    return true;
}

// Where lowerWord first stands in text, in any case; -1 when nowhere.
inline qsizetype FindNoCase(QByteArrayView text, QByteArrayView lowerWord)
{
    for (qsizetype i = 0; i + lowerWord.size() <= text.size(); ++i) {
        if (StartsWithNoCase(text.sliced(i), lowerWord))
            return i;
    }
    return -1;
}

inline bool IsAsciiText(QByteArrayView bytes)
{
    // Sixty-four bytes at a time, their words or'ed together (a loop the compiler turns
    // into vector instructions): any high bit is a byte that is not ASCII.
    const char* at = bytes.data();
    const char* end = at + bytes.size();
    for (; end - at >= 64; at += 64) {
        quint64 any = 0;
        for (int i = 0; i < 8; ++i) {
            quint64 word;
            std::memcpy(&word, at + 8 * i, 8);
            any |= word;
        }
        if (any & 0x8080808080808080ULL)
            return false;
    }
    for (; at < end; ++at) {
        if (static_cast<unsigned char>(*at) >= 0x80)
            return false;
    }
    return true;
}

// The fields of a header block, in order, names lowered. A folded value is unfolded
// (its lines joined by a space) only when it is asked for: most fields count by their
// name alone.
class THeaderFields {
public:
    void Read(QByteArrayView block);
    qsizetype size() const { return qsizetype(m_fields.size()); }
    QByteArrayView Name(qsizetype i) const { return m_fields[size_t(i)].name; }
    QByteArrayView Value(qsizetype i);
    // The first field of that name; empty when there is none.
    QByteArrayView Value(QByteArrayView name);
    // Whether some line of the field's value has a byte that is not ASCII.
    bool EightBit(qsizetype i) const;
    // Calls visit(piece) for the first line of the value and each continuation line.
    template <typename Visit>
    void ForEachLine(qsizetype i, Visit visit) const
    {
        const Field& field = m_fields[size_t(i)];
        visit(field.value);
        for (int line = 0; line < field.continuations && !field.unfolded; ++line)
            visit(m_continuations[size_t(field.continued + line)]);
    }

private:
    struct Field {
        QByteArrayView name;
        QByteArrayView value; // the first line's, until unfolded
        int continued = 0;     // its first continuation line in m_continuations
        int continuations = 0;
        bool unfolded = false;
    };
    bool m_eightBit = false; // whether the block read has a byte that is not ASCII
    // Lowered names and unfolded values: sized for the block when it is read, so that it
    // never grows (nor moves) while its views are in use.
    std::unique_ptr<char[]> m_scratch;
    size_t m_scratchSize = 0;
    size_t m_scratchCapacity = 0;
    std::vector<Field> m_fields;
    std::vector<QByteArrayView> m_continuations; // trimmed
};

// An RFC 5322 date ("Tue, 1 Jan 2002 10:00:00 +0100 (CET)") as seconds since 1970 in
// UTC; a zone given by name counts as UTC. nullopt when it is no such date.
std::optional<qint64> ParseMailDate(QByteArrayView text);
