#include "transport/partdecode.h"

#include "transport/pop3reply.h"

#include <QIODevice>

#include <array>

namespace {

// Value of each byte in the base64 alphabet, -1 outside it.
constexpr std::array<signed char, 256> MakeAlphabet()
{
    std::array<signed char, 256> table{};
    for (auto& v : table)
        v = -1;
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(letters[i])] = static_cast<signed char>(i);
    return table;
}
constexpr std::array<signed char, 256> kAlphabet = MakeAlphabet();

int Value(char c)
{
    return kAlphabet[static_cast<unsigned char>(c)];
}

} // namespace

TPartDecoder::TPartDecoder(QObject* owner) : QObject(owner)
{
}

void TPartDecoder::BeginDecode()
{
    m_finished = false;
    m_started = false;
    if (OnBeginDecode)
        OnBeginDecode();
}

void TPartDecoder::EndDecode()
{
    if (OnEndDecode)
        OnEndDecode();
}

void TPartDecoder::DecodeLine(QByteArrayView line, QByteArray& out)
{
    if (m_finished)
        return;
    if (Method == DecodeMethods::uuMime)
        DecodeMimeLine(pop3::WithoutTerminator(line), out);
    else
        DecodeUuLine(pop3::WithoutTerminator(line), out);
}

void TPartDecoder::Decode(QIODevice& input, QIODevice& output)
{
    BeginDecode();
    QByteArray out;
    QByteArray pending;
    char chunk[65536];
    for (;;) {
        const qint64 n = input.read(chunk, sizeof chunk);
        if (n <= 0)
            break;
        pending.append(chunk, n);
        qsizetype start = 0;
        for (qsizetype lf; (lf = pending.indexOf('\n', start)) >= 0; start = lf + 1)
            DecodeLine(QByteArrayView(pending).sliced(start, lf + 1 - start), out);
        pending.remove(0, start);
        if (!out.isEmpty()) {
            output.write(out);
            out.resize(0);
        }
    }
    if (!pending.isEmpty())
        DecodeLine(pending, out); // a last line without LF
    output.write(out);
    EndDecode();
}

// Base64 lines: short lines and "====" lines are skipped; leading characters outside
// the alphabet are skipped, and an "=" among them ends the data; within the line a
// quantum whose third or fourth character is "=" ends the data after this line.
void TPartDecoder::DecodeMimeLine(QByteArrayView line, QByteArray& out)
{
    const qsizetype size = line.size();
    if (size < 3 || line.startsWith("===="))
        return;
    qsizetype i = 0;
    while (i < size && Value(line[i]) < 0) {
        if (line[i] == '=') {
            m_finished = true;
            return;
        }
        ++i;
    }
    if (i >= size - 1)
        return;
    bool endsHere = false;
    // Written through a pointer into room made beforehand: a line gives at most
    // three bytes for every four characters, plus one short quantum.
    const qsizetype start = out.size();
    out.resize(start + (size - i) / 4 * 3 + 3);
    char* o = out.data() + start;
    const char* p = line.data();
    while (i < size - 1) {
        // The common case: four characters of the alphabet.
        if (i + 4 <= size) {
            const int a = Value(p[i]), b = Value(p[i + 1]), c = Value(p[i + 2]), d = Value(p[i + 3]);
            if ((a | b | c | d) >= 0) {
                *o++ = char((a << 2) | (b >> 4));
                *o++ = char(((b & 15) << 4) | (c >> 2));
                *o++ = char(((c & 3) << 6) | d);
                i += 4;
                continue;
            }
        }
        const char c = p[i];
        if (Value(c) < 0 && c != '=') {
            ++i;
            continue;
        }
        // A quantum cut short by the end of the line is padded.
        const char q1 = p[i + 1];
        const char q2 = i + 2 < size ? p[i + 2] : '=';
        const char q3 = i + 3 < size ? p[i + 3] : '=';
        const int v0 = std::max(Value(c), 0), v1 = std::max(Value(q1), 0);
        const int v2 = std::max(Value(q2), 0), v3 = std::max(Value(q3), 0);
        *o++ = char((v0 << 2) | (v1 >> 4));
        // Padding ends the data; whatever follows it on the line is not data either.
        if (q2 == '=') {
            endsHere = true;
            break;
        }
        *o++ = char(((v1 & 15) << 4) | (v2 >> 2));
        if (q3 == '=') {
            endsHere = true;
            break;
        }
        *o++ = char(((v2 & 3) << 6) | v3);
        i += 4;
    }
    out.resize(o - out.constData());
    if (endsHere)
        m_finished = true;
}

// Uuencoded lines: the "begin" line and the "end" line frame the data and are not
// decoded; a line whose count is 0 ends the data. The first character of a data line
// gives its byte count, each following group of four characters three bytes.
void TPartDecoder::DecodeUuLine(QByteArrayView line, QByteArray& out)
{
    if (!m_started && line.startsWith("begin ")) {
        m_started = true;
        return;
    }
    if (line == QByteArrayView("end")) {
        m_finished = true;
        return;
    }
    if (line.size() < 3)
        return;
    m_started = true;
    auto value = [](char c) { return (static_cast<unsigned char>(c) - 32) & 63; };
    int count = value(line[0]);
    if (count == 0) {
        m_finished = true;
        return;
    }
    for (qsizetype i = 1; count > 0; i += 4) {
        auto at = [&](qsizetype k) { return k < line.size() ? value(line[k]) : 0; };
        const int a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
        const char bytes[3] = {char((a << 2) | (b >> 4)), char(((b & 15) << 4) | (c >> 2)), char(((c & 3) << 6) | d)};
        const int take = std::min(count, 3);
        out.append(bytes, take);
        count -= take;
    }
}
