#include "data/gmimeinit.h"

#include "data/encodedwords.h"
#include "data/screentext.h"

#include <QByteArray>
#include <QList>

namespace {

// One encoded word as found in the line.
struct Word {
    qsizetype begin = 0, end = 0; // the word's place in the line, "=?" to "?="
    QByteArray charset;           // lower case, without an RFC 2231 language
    QByteArray bytes;             // decoded
};

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

bool DecodeQ(QStringView text, QByteArray& out)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0x7e || c < 0x21)
            return false;
        if (c == u'_') {
            out += ' ';
        } else if (c == u'=' && i + 2 < text.size() && HexValue(text[i + 1].unicode()) >= 0
                   && HexValue(text[i + 2].unicode()) >= 0) {
            out += char(HexValue(text[i + 1].unicode()) * 16 + HexValue(text[i + 2].unicode()));
            i += 2;
        } else {
            out += char(c);
        }
    }
    return true;
}

// Base64 with or without its padding; any other character makes the word not valid.
bool DecodeB(QStringView text, QByteArray& out)
{
    QByteArray ascii;
    ascii.reserve(text.size());
    qsizetype padding = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                              || c == u'+' || c == u'/';
        if (c == u'=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return false; // a character outside base64, or data after the padding
        }
        ascii += char(c);
    }
    if (padding > 2 || (ascii.size() - padding) % 4 == 1)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    out = *decoded;
    return true;
}

// Parses the encoded word that starts at line[at] ("=?"); false when there is none.
bool ParseWord(QStringView line, qsizetype at, Word& word)
{
    const qsizetype charsetEnd = line.indexOf(u'?', at + 2);
    if (charsetEnd < 0 || charsetEnd == at + 2 || charsetEnd + 2 >= line.size() || line[charsetEnd + 2] != u'?')
        return false;
    const QStringView charset = line.mid(at + 2, charsetEnd - at - 2);
    for (const QChar c : charset) {
        if (c.unicode() <= 0x20 || c.unicode() > 0x7e)
            return false;
    }
    const char16_t encoding = line[charsetEnd + 1].toUpper().unicode();
    const qsizetype textBegin = charsetEnd + 3;
    const qsizetype textEnd = line.indexOf(u"?=", textBegin);
    if (textEnd < 0)
        return false;
    const QStringView text = line.mid(textBegin, textEnd - textBegin);
    if (text.contains(u' ') || text.contains(u'\t'))
        return false;
    word.bytes.clear();
    if (!(encoding == u'B' ? DecodeB(text, word.bytes) : encoding == u'Q' ? DecodeQ(text, word.bytes) : false))
        return false;
    word.begin = at;
    word.end = textEnd + 2;
    word.charset = charset.toString().toLatin1().toLower();
    if (const qsizetype star = word.charset.indexOf('*'); star >= 0)
        word.charset.truncate(star); // RFC 2231's language
    return true;
}

// The decoded bytes of one run of words in their charset, as text.
QString Convert(const QByteArray& charset, const QByteArray& bytes)
{
    if (charset == "utf-8" || charset == "utf8" || charset == "us-ascii") {
        if (IsValidUtf8(bytes))
            return QString::fromUtf8(bytes);
    } else {
        EnsureGMime();
        const char* name = g_mime_charset_iconv_name(charset.constData());
        gsize written = 0;
        if (gchar* utf8 = g_convert(bytes.constData(), bytes.size(), "UTF-8", name, nullptr, &written, nullptr)) {
            QString text = QString::fromUtf8(utf8, qsizetype(written));
            g_free(utf8);
            return text;
        }
    }
    // Not convertible as declared: read as raw header text is read.
    return ScreenText(bytes);
}

} // namespace

QString DecodeEncodedWords(QStringView line)
{
    QString out;
    out.reserve(line.size());
    qsizetype copied = 0; // line[0, copied) is in out
    QByteArray runCharset, runBytes;
    qsizetype runEnd = -1; // where the last word of the run ended
    auto flush = [&] {
        if (runEnd >= 0)
            out += Convert(runCharset, runBytes);
        runBytes.clear();
        runEnd = -1;
    };
    for (qsizetype at = line.indexOf(u"=?"); at >= 0; at = line.indexOf(u"=?", at)) {
        Word word;
        if (!ParseWord(line, at, word)) {
            at += 2;
            continue;
        }
        // Only blanks between this word and the run's last one: they go, and the
        // word joins the run when it has the same charset.
        const QStringView between = line.mid(copied, at - copied);
        const bool adjacent = runEnd >= 0 && between.trimmed().isEmpty();
        if (adjacent && word.charset == runCharset) {
            runBytes += word.bytes;
        } else {
            flush();
            if (!adjacent)
                out += between;
            runCharset = word.charset;
            runBytes = word.bytes;
        }
        runEnd = word.end;
        copied = word.end;
        at = word.end;
    }
    flush();
    out += line.mid(copied);
    return out;
}
