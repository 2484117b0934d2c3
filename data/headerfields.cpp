/*
 * Splits a header block into fields and turns the text of a Date field into seconds since 1970 in
 * UTC. Read lowers each name into a scratch buffer but keeps each value as a view into the block
 * itself, so the block's bytes must outlive every value handed out. Folded lines are only
 * recorded; Value joins them in the same scratch buffer the first time a field is asked for, and
 * EightBit and ForEachLine walk the recorded lines while a field is still folded.
 */
#include "data/headerfields.h"

#include <algorithm>
#include <cstring>

void THeaderFields::Read(QByteArrayView block)
{
    m_fields.clear();
    m_continuations.clear();
    m_eightBit = !IsAsciiText(block);
    // Names, then unfolded values: each at most its lines' size, so views into the
    // scratch stay valid.
    m_scratchSize = 0;
    // Lowered names take at most the block's size and each unfolded value at most the size of its
    // own lines, so twice the block bounds every write; views into the buffer stay valid until the
    // next Read.
    if (const size_t needed = 2 * size_t(block.size()) + 16; needed > m_scratchCapacity) {
        m_scratch = std::make_unique<char[]>(needed);
        m_scratchCapacity = needed;
    }
    qsizetype at = 0;
    while (at < block.size()) {
        const void* lineFeed = std::memchr(block.data() + at, '\n', size_t(block.size() - at));
        const qsizetype end = lineFeed ? static_cast<const char*>(lineFeed) - block.data() : block.size();
        QByteArrayView line = block.sliced(at, end - at);
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break; // the end of the header block
        // A line starting with a blank continues the last field; its continuations are stored one
        // after another, so a first index and a count find them all.
        if ((line.front() == ' ' || line.front() == '\t') && !m_fields.empty()) {
            Field& last = m_fields.back();
            if (last.continuations++ == 0)
                last.continued = int(m_continuations.size());
            m_continuations.push_back(line.trimmed());
            continue;
        }
        const void* found = std::memchr(line.data(), ':', size_t(line.size()));
        const qsizetype colon = found ? static_cast<const char*>(found) - line.data() : -1;
        // No colon, a colon first, or a colon past the sixtieth byte: the line is no field and is
        // dropped.
        if (colon <= 0 || colon > 60)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        char* lowered = m_scratch.get() + m_scratchSize;
        for (qsizetype i = 0; i < name.size(); ++i)
            lowered[i] = AsciiLower(name[i]);
        m_scratchSize += size_t(name.size());
        m_fields.push_back({QByteArrayView(lowered, name.size()), line.sliced(colon + 1).trimmed()});
    }
}

QByteArrayView THeaderFields::Value(qsizetype i)
{
    Field& field = m_fields[size_t(i)];
    // Unfolding happens once per field; later calls return the view built the first time.
    if (field.continuations == 0 || field.unfolded)
        return field.value;
    char* const start = m_scratch.get() + m_scratchSize;
    char* out = start;
    auto append = [&](QByteArrayView text) {
        if (!text.isEmpty())
            out = std::copy(text.begin(), text.end(), out);
    };
    append(field.value);
    // Each continuation lost at least one leading blank to trimming, so the joining space never
    // outgrows the lines; value "a" with continuations "b" and "c" gives "a b c".
    for (int line = 0; line < field.continuations; ++line) {
        *out++ = ' ';
        append(m_continuations[size_t(field.continued + line)]);
    }
    m_scratchSize += size_t(out - start);
    field.value = QByteArrayView(start, out - start);
    field.unfolded = true;
    return field.value;
}

QByteArrayView THeaderFields::Value(QByteArrayView name)
{
    // Names are compared byte for byte against lowered names, so name must be given in lower case.
    for (qsizetype i = 0; i < size(); ++i) {
        if (m_fields[size_t(i)].name == name)
            return Value(i);
    }
    return {};
}

bool THeaderFields::EightBit(qsizetype i) const
{
    // A block without any high byte cannot have an eight-bit line, so the walk is skipped.
    if (!m_eightBit)
        return false;
    bool found = false;
    ForEachLine(i, [&](QByteArrayView line) { found = found || !IsAsciiText(line); });
    return found;
}

std::optional<qint64> ParseMailDate(QByteArrayView text)
{
    static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    qsizetype at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ','))
            ++at;
    };
    auto number = [&](int maxDigits) -> int {
        int value = 0, digits = 0;
        while (at < text.size() && digits < maxDigits && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (text[at++] - '0');
            ++digits;
        }
        return digits ? value : -1;
    };
    skipBlanks();
    if (at < text.size() && !(text[at] >= '0' && text[at] <= '9')) {
        while (at < text.size() && text[at] != ' ' && text[at] != ',') // the day's name
            ++at;
        skipBlanks();
    }
    const int day = number(2);
    skipBlanks();
    if (day < 1 || day > 31 || at + 3 > text.size())
        return std::nullopt;
    char name[3];
    for (int i = 0; i < 3; ++i)
        name[i] = char(text[at + i] | 0x20);
    // Letters are lowered by setting bit 0x20; a hit must start at a multiple of three, so "anf",
    // found across "jan" and "feb", is refused.
    const char* found = std::search(kMonths, kMonths + 36, name, name + 3);
    if (found == kMonths + 36 || (found - kMonths) % 3)
        return std::nullopt;
    const int month = int(found - kMonths) / 3 + 1;
    at += 3;
    skipBlanks();
    int year = number(4);
    if (year < 0)
        return std::nullopt;
    // Two digits: 02 gives 2002, 99 gives 1999.
    if (year < 100)
        year += year < 50 ? 2000 : 1900;
    skipBlanks();
    const int hour = number(2);
    if (hour < 0 || at >= text.size() || text[at++] != ':')
        return std::nullopt;
    const int minute = number(2);
    int second = 0;
    if (at < text.size() && text[at] == ':') {
        ++at;
        second = number(2);
    }
    if (minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    skipBlanks();
    int offset = 0;
    // A zone of "+0100" gives 3600, subtracted below, so 10:00 +0100 becomes 09:00 UTC.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '-' ? -1 : 1;
        const int zone = number(4);
        if (zone >= 0)
            offset = sign * ((zone / 100) * 3600 + (zone % 100) * 60);
    }
    // Days from 1970 to the date (the civil calendar, March-based years).
    const int y = year - (month <= 2 ? 1 : 0);
    // January and February count as the last months of the year before; checked at 1 Jan 1970: era
    // 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 × 146097 + 135080 − 719468 gives 0.
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const qint64 days = qint64(era) * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}
