/*
 * Turns stored bytes into screen text and back. ScreenText takes plain ASCII as it is; other bytes
 * become text as UTF-8 when they validate and otherwise through the 128-entry upper-half table.
 * Lines holding "=?" then go to DecodeEncodedWords one at a time, and control characters are
 * replaced last. RawScreenText does the same without the encoded-word step. StoredBytes reverses
 * the table through a hash built once, and OneLine flattens every kind of line break.
 */
#include "data/gmimeinit.h"

#include "data/screentext.h"

#include "data/encodedwords.h"

#include <QHash>

namespace {

// Windows-1251, bytes 0x80 to 0xFF; 0x98 has no character.
constexpr char16_t kUpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

} // namespace

namespace {

QString Windows1251(QByteArrayView bytes)
{
    // One character per byte, and the loop writes every slot, so the uninitialized buffer is fully
    // filled.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b < 0x80 ? char16_t(b) : kUpperHalf[b - 0x80]);
    }
    return text;
}

bool IsUtf8(QByteArrayView bytes)
{
    return g_utf8_validate(bytes.data(), bytes.size(), nullptr);
}

// Control characters never reach the screen as such (the line breaks of a header
// block and tabs excepted).
void ReplaceControls(QString& text)
{
    for (QChar& ch : text) {
        const char16_t u = ch.unicode();
        // Besides C0 controls other than tab, CR and LF, the range 0x7F to 0x9F catches DEL and
        // the C1 controls, so a decoded NEL (U+0085) becomes U+FFFD.
        if ((u < 0x20 && u != '\t' && u != '\r' && u != '\n') || (u >= 0x7f && u < 0xa0))
            ch = QChar(0xFFFD);
    }
}

} // namespace

bool IsPlainScreenText(QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // CR and LF fail here although ReplaceControls keeps them, so a header block with line
        // breaks always takes the slower path in ScreenText.
        if (b >= 0x7f || (b < 0x20 && b != '\t'))
            return false;
    }
    return !bytes.contains("=?");
}

QString ScreenText(QByteArrayView bytes)
{
    // Plain ASCII without encoded words, the common case, is the text itself.
    if (IsPlainScreenText(bytes))
        return QString::fromLatin1(bytes);
    // Raw 8-bit text that is valid UTF-8 is UTF-8; other raw 8-bit text is Windows-1251
    // (the KOI8-R switch converts the stored bytes, and its result shows so too).
    const bool utf8 = IsUtf8(bytes);
    QString text = utf8 ? QString::fromUtf8(bytes) : Windows1251(bytes);
    // The test runs on the bytes, and only lines that hold "=?" are handed on; the other lines
    // stay as decoded above.
    if (bytes.contains("=?")) {
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString& line : lines) {
            if (line.contains(QLatin1String("=?")))
                line = DecodeEncodedWords(line);
        }
        text = lines.join(QLatin1Char('\n'));
    }
    // This runs after the encoded words are decoded, so controls that a decoded word produces are
    // replaced too.
    ReplaceControls(text);
    return text;
}

bool IsValidUtf8(QByteArrayView bytes)
{
    return IsUtf8(bytes);
}

QString RawScreenText(QByteArrayView bytes)
{
    QString text = IsUtf8(bytes) ? QString::fromUtf8(bytes) : Windows1251(bytes);
    ReplaceControls(text);
    return text;
}

QByteArray StoredBytes(const QString& text)
{
    // Built once, on the first call. The slot without a character is left out, so U+FFFD has no
    // byte and becomes '?'.
    static const QHash<char16_t, char> reverse = [] {
        QHash<char16_t, char> map;
        for (int i = 0; i < 128; ++i) {
            if (kUpperHalf[i] != 0xFFFD)
                map.insert(kUpperHalf[i], char(0x80 + i));
        }
        return map;
    }();
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        bytes += u < 0x80 ? char(u) : reverse.value(u, '?');
    }
    return bytes;
}

QString OneLine(QString text)
{
    // The pair is replaced first, so it becomes one blank and not two: "a\r\nb" gives "a b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return text;
}
