/*
 * Turns HTML into plain text in one pass over the markup. References go through AppendReference,
 * which uses the table of named references and the Windows-1252 map for C1 codes; tags are read by
 * ReadTag and steer a TextSink, which collapses white space and places line feeds, cell tabs and
 * the alt text of images. Comments, declarations and the contents of script, style, title and
 * template elements are dropped, and tags with no meaning here leave no trace.
 */
#include "data/htmltext.h"

#include <QHash>

#include <algorithm>

namespace {

// Named character references of HTML 4 (the ones mail writers use).
const QHash<QString, char32_t>& NamedReferences()
{
    // Built on the first call and shared by every later one.
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> t;
        // U+00A0 .. U+00FF in order.
        static const char* const latin1[] = {
            "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
            "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
            "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
            "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
            "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
            "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
            "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
            "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
            "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
            "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
        // The names stand in code point order, so the i-th is U+00A0 plus i: "copy", the tenth, is
        // U+00A9.
        for (int i = 0; i < int(std::size(latin1)); ++i)
            t.insert(QLatin1String(latin1[i]), char32_t(0xA0 + i));
        // Greek capitals U+0391.. and small letters U+03B1.. (no capital final sigma).
        static const char* const greek[] = {"alpha", "beta", "gamma",   "delta", "epsilon", "zeta",
                                            "eta",   "theta", "iota",   "kappa", "lambda",  "mu",
                                            "nu",    "xi",    "omicron", "pi",   "rho",     "sigmaf",
                                            "sigma", "tau",   "upsilon", "phi",  "chi",     "psi",
                                            "omega"};
        // A capital is the small letter's name with its first letter raised, 0x20 lower: alpha
        // gives U+03B1 and Alpha U+0391; sigmaf (U+03C2) gets no capital, so U+03A2 stays out.
        for (int i = 0; i < int(std::size(greek)); ++i) {
            const QString name = QLatin1String(greek[i]);
            t.insert(name, char32_t(0x3B1 + i));
            if (name != QLatin1String("sigmaf"))
                t.insert(name.left(1).toUpper() + name.mid(1), char32_t(0x391 + i));
        }
        static const struct {
            const char* name;
            char32_t code;
        } others[] = {
            {"quot", 0x22},      {"amp", 0x26},       {"apos", 0x27},     {"lt", 0x3C},       {"gt", 0x3E},
            {"OElig", 0x152},    {"oelig", 0x153},    {"Scaron", 0x160},  {"scaron", 0x161},  {"Yuml", 0x178},
            {"fnof", 0x192},     {"circ", 0x2C6},     {"tilde", 0x2DC},   {"thetasym", 0x3D1}, {"piv", 0x3D6},
            {"ensp", 0x2002},    {"emsp", 0x2003},    {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},
            {"lrm", 0x200E},     {"rlm", 0x200F},     {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},
            {"rsquo", 0x2019},   {"sbquo", 0x201A},   {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},
            {"dagger", 0x2020},  {"Dagger", 0x2021},  {"bull", 0x2022},   {"hellip", 0x2026}, {"permil", 0x2030},
            {"prime", 0x2032},   {"Prime", 0x2033},   {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"oline", 0x203E},
            {"frasl", 0x2044},   {"euro", 0x20AC},    {"image", 0x2111},  {"weierp", 0x2118}, {"real", 0x211C},
            {"trade", 0x2122},   {"alefsym", 0x2135}, {"larr", 0x2190},   {"uarr", 0x2191},   {"rarr", 0x2192},
            {"darr", 0x2193},    {"harr", 0x2194},    {"crarr", 0x21B5},  {"lArr", 0x21D0},   {"uArr", 0x21D1},
            {"rArr", 0x21D2},    {"dArr", 0x21D3},    {"hArr", 0x21D4},   {"forall", 0x2200}, {"part", 0x2202},
            {"exist", 0x2203},   {"empty", 0x2205},   {"nabla", 0x2207},  {"isin", 0x2208},   {"notin", 0x2209},
            {"ni", 0x220B},      {"prod", 0x220F},    {"sum", 0x2211},    {"minus", 0x2212},  {"lowast", 0x2217},
            {"radic", 0x221A},   {"prop", 0x221D},    {"infin", 0x221E},  {"ang", 0x2220},    {"and", 0x2227},
            {"or", 0x2228},      {"cap", 0x2229},     {"cup", 0x222A},    {"int", 0x222B},    {"there4", 0x2234},
            {"sim", 0x223C},     {"cong", 0x2245},    {"asymp", 0x2248},  {"ne", 0x2260},     {"equiv", 0x2261},
            {"le", 0x2264},      {"ge", 0x2265},      {"sub", 0x2282},    {"sup", 0x2283},    {"nsub", 0x2284},
            {"sube", 0x2286},    {"supe", 0x2287},    {"oplus", 0x2295},  {"otimes", 0x2297}, {"perp", 0x22A5},
            {"sdot", 0x22C5},    {"lceil", 0x2308},   {"rceil", 0x2309},  {"lfloor", 0x230A}, {"rfloor", 0x230B},
            {"lang", 0x2329},    {"rang", 0x232A},    {"loz", 0x25CA},    {"spades", 0x2660}, {"clubs", 0x2663},
            {"hearts", 0x2665},  {"diams", 0x2666},
        };
        for (const auto& entry : others)
            t.insert(QLatin1String(entry.name), entry.code);
        return t;
    }();
    return table;
}

// Numeric references to C1 controls mean the Windows-1252 characters, as browsers
// read them.
const char16_t kWindows1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                   0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

bool IsAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsAsciiAlnum(QChar c)
{
    return IsAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

// The value of c as a digit of base 10 or 16; -1 when it is none.
int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool IsHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Resolves the reference that starts at html[at] ('&'): appends its character and
// returns the index after it, or appends the '&' alone.
qsizetype AppendReference(QStringView html, qsizetype at, QString& out)
{
    const qsizetype n = html.size();
    qsizetype i = at + 1;
    if (i < n && html[i] == u'#') {
        ++i;
        const bool hex = i < n && (html[i] == u'x' || html[i] == u'X');
        if (hex)
            ++i;
        const qsizetype digits = i;
        char32_t code = 0;
        bool overflow = false;
        while (i < n && i - digits < 16) {
            const int d = DigitValue(html[i], hex ? 16 : 10);
            if (d < 0)
                break;
            code = code * (hex ? 16 : 10) + char32_t(d);
            // Once past U+10FFFF the value is pinned at 0x110000, so further digits cannot wrap
            // it; it ends as U+FFFD.
            if (code > 0x10FFFF) {
                overflow = true;
                code = 0x110000;
            }
            ++i;
        }
        // No digit at all ("&#;", "&#x"): only the '&' is consumed, and what follows is read again
        // as text.
        if (i == digits) {
            out += QLatin1Char('&');
            return at + 1;
        }
        if (i < n && html[i] == u';')
            ++i;
        // The ';' is optional; 0x80 to 0x9F index the Windows-1252 table, so &#150; (0x96, index
        // 22) gives U+2013.
        if (overflow || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            out += QChar(0xFFFD);
        else if (code >= 0x80 && code <= 0x9F)
            out += QChar(kWindows1252[code - 0x80]);
        else
            out += QString::fromUcs4(&code, 1);
        return i;
    }
    // A name is at most ten letters or digits, looked up case-sensitively, so &Agrave; and
    // &agrave; differ.
    while (i < n && i - at <= 10 && IsAsciiAlnum(html[i]))
        ++i;
    const QStringView name = html.mid(at + 1, i - at - 1);
    const bool terminated = i < n && html[i] == u';';
    const auto& table = NamedReferences();
    const auto found = name.isEmpty() ? table.cend() : table.constFind(name.toString());
    // Without the ';' only the references old mail writers left bare are taken.
    static const QStringList bare = {"amp", "lt", "gt", "quot", "nbsp", "copy", "reg"};
    // "AT&T" keeps its text, "&amp " yields '&' and leaves the space, and "&copyx" stays as
    // written since the name read is "copyx".
    if (found == table.cend() || (!terminated && !bare.contains(name.toString()))) {
        out += QLatin1Char('&');
        return at + 1;
    }
    out += QString::fromUcs4(&found.value(), 1);
    return terminated ? i + 1 : i;
}

// One tag from '<' to '>': its lower-case name, whether it closes, and the value of
// one attribute (alt, for images).
struct Tag {
    QString name;
    bool closing = false;
    QString alt;
    qsizetype end = 0; // the index after '>'
};

Tag ReadTag(QStringView html, qsizetype at)
{
    Tag tag;
    const qsizetype n = html.size();
    qsizetype i = at + 1;
    if (i < n && html[i] == u'/') {
        tag.closing = true;
        ++i;
    }
    const qsizetype nameStart = i;
    while (i < n && (IsAsciiAlnum(html[i]) || html[i] == u'-' || html[i] == u':'))
        ++i;
    tag.name = html.mid(nameStart, i - nameStart).toString().toLower();
    // Attributes: name, optional = and a value in quotes or bare.
    while (i < n && html[i] != u'>') {
        if (IsHtmlSpace(html[i]) || html[i] == u'/') {
            ++i;
            continue;
        }
        const qsizetype attrStart = i;
        while (i < n && !IsHtmlSpace(html[i]) && html[i] != u'=' && html[i] != u'>')
            ++i;
        const QStringView attr = html.mid(attrStart, i - attrStart);
        while (i < n && IsHtmlSpace(html[i]))
            ++i;
        // An attribute with no '=' has no value; the loop moves on.
        if (i >= n || html[i] != u'=')
            continue;
        ++i;
        while (i < n && IsHtmlSpace(html[i]))
            ++i;
        qsizetype valueStart = i, valueEnd = i;
        if (i < n && (html[i] == u'"' || html[i] == u'\'')) {
            const QChar quote = html[i];
            valueStart = ++i;
            while (i < n && html[i] != quote)
                ++i;
            valueEnd = i;
            if (i < n)
                ++i;
        } else {
            while (i < n && !IsHtmlSpace(html[i]) && html[i] != u'>')
                ++i;
            valueEnd = i;
        }
        // Only alt is kept, its references resolved; when it repeats, the last one wins.
        if (attr.compare(u"alt", Qt::CaseInsensitive) == 0) {
            const QStringView value = html.mid(valueStart, valueEnd - valueStart);
            tag.alt.clear();
            for (qsizetype k = 0; k < value.size();)
                if (value[k] == u'&')
                    k = AppendReference(value, k, tag.alt);
                else
                    tag.alt += value[k++];
        }
    }
    // An unclosed tag runs to the end of the text.
    tag.end = i < n ? i + 1 : n;
    return tag;
}

bool IsBlock(const QString& name)
{
    static const QStringList blocks = {
        "p",     "div",     "tr",      "li",     "h1",     "h2",      "h3",     "h4",     "h5",
        "h6",    "table",   "ul",      "ol",     "dl",     "dt",      "dd",     "blockquote",
        "pre",   "hr",      "address", "center", "section", "article", "header", "footer", "form",
        "fieldset", "caption", "thead", "tbody", "tfoot",   "nav",    "aside",  "main",   "figure",
        "figcaption", "body", "html",  "title"};
    return blocks.contains(name);
}

// Accumulates text with HTML's collapse of white space and at most one empty line
// between blocks.
class TextSink {
public:
    // Outside pre, white space only sets a flag: a run of it becomes one space, written before the
    // next visible character and never at the start of the text, of a line or after a tab.
    void Text(QChar c, bool preformatted)
    {
        if (!preformatted && IsHtmlSpace(c)) {
            m_space = true;
            return;
        }
        // In pre spaces are kept as they are; carriage returns vanish and a line feed becomes a
        // line break.
        if (preformatted && c == u'\r')
            return;
        if (preformatted && c == u'\n') {
            Break();
            return;
        }
        if (m_space && !m_out.isEmpty() && !m_out.endsWith(u'\n') && !m_out.endsWith(u'\t'))
            m_out += u' ';
        m_space = false;
        const char16_t u = c.unicode();
        // Control characters never reach the screen (the tab stays).
        m_out += (u < 0x20 && u != u'\t') || (u >= 0x7F && u < 0xA0) ? QChar(0xFFFD) : c;
    }
    void Text(const QString& text)
    {
        for (QChar c : text)
            Text(c, false);
    }
    // Unlike BlockEdge it always adds a line feed, so two <br> in a row leave an empty line.
    void Break()
    {
        m_space = false;
        while (m_out.endsWith(u' '))
            m_out.chop(1);
        m_out += u'\n';
    }
    // A block edge: a new line unless at one; never more than one empty line.
    void BlockEdge()
    {
        m_space = false;
        while (m_out.endsWith(u' '))
            m_out.chop(1);
        // No line feed at the start of the text or of a line, so adjacent or nested blocks give
        // one break, not several.
        if (!m_out.isEmpty() && !m_out.endsWith(u'\n'))
            m_out += u'\n';
    }
    void Cell()
    {
        m_space = false;
        // The first cell of a row follows the row's line feed and gets no tab, so "<tr><td>a<td>b"
        // gives "a", a tab, "b".
        if (!m_out.isEmpty() && !m_out.endsWith(u'\n'))
            m_out += u'\t';
    }
    QString Result()
    {
        // The text ends on its last visible character.
        while (m_out.endsWith(u'\n') || m_out.endsWith(u' ') || m_out.endsWith(u'\t'))
            m_out.chop(1);
        return m_out;
    }

private:
    QString m_out;
    bool m_space = false;
};

} // namespace

QString HtmlAsText(QStringView html)
{
    TextSink sink;
    const qsizetype n = html.size();
    // A depth, not a flag: nested pre elements stay preformatted until the outermost one closes.
    int preformatted = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = html[i];
        if (c == u'&') {
            QString ref;
            // Passed as preformatted so they are never collapsed: a no-break space becomes a plain
            // space that stays, "a&nbsp;&nbsp;b" keeps both, and &#10; breaks the line.
            i = AppendReference(html, i, ref);
            for (QChar r : ref)
                sink.Text(r == QChar(0xA0) ? QChar(u' ') : r, true);
            continue;
        }
        // A '<' as the last character cannot open a tag and is text.
        if (c != u'<' || i + 1 >= n) {
            sink.Text(c, preformatted > 0);
            ++i;
            continue;
        }
        const QChar next = html[i + 1];
        // Comments are skipped to their "-->", declarations and processing instructions to the
        // next '>'; unclosed, either drops the rest.
        if (next == u'!' && html.mid(i, 4) == u"<!--") {
            const qsizetype end = html.indexOf(u"-->", i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        if (next == u'!' || next == u'?') {
            const qsizetype end = html.indexOf(u'>', i);
            i = end < 0 ? n : end + 1;
            continue;
        }
        if (!IsAsciiLetter(next) && next != u'/') {
            sink.Text(c, preformatted > 0); // a '<' that starts no tag is text
            ++i;
            continue;
        }
        const Tag tag = ReadTag(html, i);
        i = tag.end;
        const QString& name = tag.name;
        if (!tag.closing && (name == u"script" || name == u"style" || name == u"title" || name == u"template")) {
            // Their contents are no text of the message: skipped to the closing tag.
            const QString closing = QStringLiteral("</") + name;
            const qsizetype end = html.indexOf(closing, i, Qt::CaseInsensitive);
            // Without a closing tag everything after the opening one is dropped.
            if (end < 0) {
                i = n;
            } else {
                const qsizetype close = html.indexOf(u'>', end);
                i = close < 0 ? n : close + 1;
            }
            continue;
        }
        // Only these tags change the output; others such as b or span vanish without a space, so
        // "a<b>b</b>" reads "ab".
        if (name == u"br") {
            sink.Break();
        } else if (name == u"img") {
            sink.Text(tag.alt);
        } else if (name == u"td" || name == u"th") {
            if (!tag.closing)
                sink.Cell();
        } else if (name == u"pre") {
            sink.BlockEdge();
            // Clamped at zero, so a stray </pre> does not cancel the next <pre>.
            preformatted = std::max(0, preformatted + (tag.closing ? -1 : 1));
        } else if (IsBlock(name)) {
            sink.BlockEdge();
        }
    }
    return sink.Result();
}
