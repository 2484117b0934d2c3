/*
 * Parses structured MIME header values and splits header lines into name and value. ReadParams
 * walks the text after the first ';' once and yields each name=value pair as written, with quoted
 * values unescaped. ParseMimeValue then sorts these into plain names, numbered RFC 2231 sections
 * and unnumbered extended names. It inserts them into the result in that order, so a later group
 * replaces an earlier one of the same name. SplitHeaderField stands apart and does no parameter
 * parsing.
 */
#include "transport/mimeheader.h"

#include <QList>

#include <algorithm>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A '%' becomes one byte only when two hex digits follow it; otherwise it is copied as is, so
// "a%41b" gives "aAb" and a trailing "%4" stays "%4".
QByteArray PercentDecoded(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One parameter as written: its name (lower case, section and '*' kept) and value.
struct RawParam {
    QByteArray name;
    QByteArray value;
    bool quoted = false;
};

// Reads the parameters after the value; a parameter without '=' is skipped.
QList<RawParam> ReadParams(QByteArrayView text, qsizetype at)
{
    QList<RawParam> params;
    const qsizetype n = text.size();
    while (at < n) {
        while (at < n && (IsBlank(text[at]) || text[at] == ';'))
            ++at;
        const qsizetype nameStart = at;
        while (at < n && text[at] != '=' && text[at] != ';')
            ++at;
        // A name run that ends at ';' or at the end of the text has no '='; looping again skips
        // the ';' or ends the walk.
        if (at >= n || text[at] == ';')
            continue; // no value: not a parameter
        RawParam param;
        param.name = text.sliced(nameStart, at - nameStart).trimmed().toByteArray().toLower();
        ++at; // '='
        while (at < n && IsBlank(text[at]))
            ++at;
        if (at < n && text[at] == '"') {
            param.quoted = true;
            for (++at; at < n && text[at] != '"'; ++at) {
                // A backslash escapes a quote or a backslash; before anything else it
                // is itself (Windows paths in file names are written so).
                if (text[at] == '\\' && at + 1 < n && (text[at + 1] == '"' || text[at + 1] == '\\'))
                    ++at;
                param.value += text[at];
            }
            if (at < n)
                ++at; // the closing quote
            while (at < n && text[at] != ';')
                ++at; // anything after it up to the next parameter
        } else {
            const qsizetype valueStart = at;
            while (at < n && text[at] != ';')
                ++at;
            param.value = text.sliced(valueStart, at - valueStart).trimmed().toByteArray();
        }
        // A bare "=value" with nothing before the '=' is read but dropped.
        if (!param.name.isEmpty())
            params.append(param);
    }
    return params;
}

} // namespace

TMimeValue ParseMimeValue(QByteArrayView text)
{
    TMimeValue result;
    const qsizetype semicolon = text.indexOf(';');
    result.value = (semicolon < 0 ? text : text.first(semicolon)).trimmed().toByteArray().toLower();
    if (semicolon < 0)
        return result;
    // RFC 2231 sections: name*N or name*N* (extended), joined in the order of N.
    struct Section {
        int number;
        QByteArray value;
        bool extended;
    };
    QMap<QByteArray, QList<Section>> sections;
    QMap<QByteArray, QByteArray> plain, extended;
    for (const RawParam& param : ReadParams(text, semicolon + 1)) {
        QByteArray name = param.name;
        // A trailing '*' marks an extended value only when the value was not quoted; a quoted
        // value is never percent-decoded.
        const bool isExtended = !param.quoted && name.endsWith('*');
        if (isExtended)
            name.chop(1);
        const qsizetype star = name.indexOf('*');
        bool numbered = false;
        // For "filename*1*" the trailing '*' is already chopped, so the star is found at 8 and the
        // number parses as 1; a non-numeric or out-of-range suffix falls through, keeping the full
        // name with its star.
        const int number = star < 0 ? -1 : name.mid(star + 1).toInt(&numbered);
        if (star >= 0 && numbered && number >= 0 && number < 1000) {
            sections[name.left(star)].append({number, param.value, isExtended});
        } else if (isExtended) {
            extended.insert(name, param.value);
        } else if (!plain.contains(name)) {
            plain.insert(name, param.value); // the first of a repeated name counts
        }
    }
    // An extended value: charset'language'percent-encoded bytes.
    auto decodeExtended = [](const QByteArray& value, bool first) {
        // Only section 0 carries the charset'language' prefix; when a second quote is missing, the
        // whole value is percent-decoded.
        if (!first)
            return PercentDecoded(value);
        const qsizetype q1 = value.indexOf('\'');
        const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('\'', q1 + 1);
        return PercentDecoded(q2 < 0 ? QByteArrayView(value) : QByteArrayView(value).sliced(q2 + 1));
    };
    // The three loops insert in this order, so an extended value replaces joined sections, and
    // either replaces a plain value of the same name.
    for (auto it = plain.cbegin(); it != plain.cend(); ++it)
        result.params.insert(it.key(), it.value());
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        QList<Section>& parts = it.value();
        // The sort is stable, so two sections with the same number are both joined in the order
        // they were written.
        std::stable_sort(parts.begin(), parts.end(), [](const Section& a, const Section& b) { return a.number < b.number; });
        QByteArray joined;
        for (const Section& part : parts)
            joined += part.extended ? decodeExtended(part.value, part.number == 0) : part.value;
        result.params.insert(it.key(), joined);
    }
    for (auto it = extended.cbegin(); it != extended.cend(); ++it)
        result.params.insert(it.key(), decodeExtended(it.value(), true));
    return result;
}

bool SplitHeaderField(QByteArrayView line, THeaderField& field)
{
    const qsizetype colon = line.indexOf(':');
    // A colon at position 0 means an empty name.
    if (colon <= 0)
        return false;
    const QByteArrayView name = line.first(colon).trimmed();
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // The name is already trimmed, so this rejects blanks or control bytes inside it, and any
        // byte of 0x7f or above.
        if (b <= 0x20 || b >= 0x7f)
            return false;
    }
    field.name = name.toByteArray();
    // The value keeps everything after the colon, leading blank and line end included.
    field.value = line.sliced(colon + 1).toByteArray();
    return true;
}
