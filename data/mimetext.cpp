#include "data/gmimeinit.h"

#include "data/mimetext.h"
#include "data/screentext.h"
#include "transport/mimeheader.h"

#include <memory>

namespace {

QByteArray UndoTransferEncoding(const QByteArray& text, const QByteArray& transferEncoding)
{
    const GMimeContentEncoding encoding = g_mime_content_encoding_from_string(transferEncoding.trimmed().constData());
    if (encoding != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE && encoding != GMIME_CONTENT_ENCODING_BASE64
        && encoding != GMIME_CONTENT_ENCODING_UUENCODE)
        return text;
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    QByteArray out(qsizetype(g_mime_encoding_outlen(&state, size_t(text.size()))) + 16, '\0');
    const size_t n = g_mime_encoding_flush(&state, text.constData(), size_t(text.size()), out.data());
    out.truncate(qsizetype(n));
    return out;
}

// The charset's canonical name, or empty when none is declared; the parameter as
// RFC 2045 and RFC 2231 write it (continued, extended).
QByteArray DeclaredCharset(const QByteArray& contentType)
{
    const QByteArray charset = ParseMimeValue(contentType).Param("charset").trimmed();
    if (charset.isEmpty())
        return {};
    const char* canonical = g_mime_charset_canon_name(charset.constData());
    return QByteArray(canonical ? canonical : charset.constData()).toLower();
}

} // namespace

TBodyText DecodeBodyText(const QList<QByteArray>& body, qsizetype textLines, const QByteArray& contentType,
                         const QByteArray& transferEncoding)
{
    EnsureGMime();
    textLines = std::clamp<qsizetype>(textLines, 0, body.size());
    QByteArray encoded;
    for (qsizetype i = 0; i < textLines; ++i) {
        encoded += body[i];
        encoded += '\n';
    }
    QByteArray rest;
    for (qsizetype i = textLines; i < body.size(); ++i) {
        rest += body[i];
        rest += '\n';
    }
    TBodyText result;
    const QByteArray bytes = UndoTransferEncoding(encoded, transferEncoding);
    std::unique_ptr<GMimeContentType, void (*)(gpointer)> type(
        contentType.trimmed().isEmpty() ? nullptr
                                        : g_mime_content_type_parse(nullptr, contentType.trimmed().constData()),
        g_object_unref);
    result.Html = type && g_mime_content_type_is_type(type.get(), "text", "html");
    const QByteArray charset = DeclaredCharset(contentType);
    // Text that says what it is, Cyrillic code pages included, is shown as it says;
    // without a charset (or with US-ASCII, often said of 8-bit text) the code-page
    // switch decides.
    const bool undeclared = charset.isEmpty() || charset == "us-ascii";
    if (!undeclared) {
        iconv_t converter = g_mime_iconv_open("UTF-8", charset.constData());
        if (converter != iconv_t(-1)) {
            char* utf8 = g_mime_iconv_strndup(converter, bytes.constData(), size_t(bytes.size()));
            g_mime_iconv_close(converter);
            if (utf8) {
                result.Decoded = true;
                result.Text = QString::fromUtf8(utf8) + RawScreenText(rest);
                g_free(utf8);
                return result;
            }
        }
    }
    // No charset, or one that cannot be converted: bytes.
    result.Bytes = bytes + rest;
    return result;
}
