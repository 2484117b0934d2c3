/*
 * Parses IMAP server responses from the line socket into TImapResponse and nested TImapValue
 * trees, and offers helpers for reading UIDs and quoting command arguments. Read sorts the first
 * line into a continuation, a tagged or an untagged response; untagged data goes through ParseList
 * and ParseValue, which recurse into parenthesised lists. On a "{n}" literal, ParseValue either
 * hands the bytes to OnLiteral or buffers them within LiteralBound, then NextLine goes on with the
 * line after the literal. The cursor state (m_line, m_at, m_lines, m_literalLeft) is reset by each
 * Read, and ReadLiteral and RefuseLiteral act on the literal under way.
 */
#include "imap/imapresponse.h"

#include "transport/linesocket.h"

namespace {

// Strips at most one LF and then at most one CR, so "abc\r\n" and "abc\n" both give "abc".
QByteArrayView WithoutLineEnd(QByteArrayView line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool IsDigits(QByteArrayView text)
{
    // The 18-digit cap keeps any accepted value below 10^18, inside qint64, so the later
    // toLongLong cannot overflow; empty text is not digits.
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

[[noreturn]] void Malformed(const QByteArray& line)
{
    // The server's line is cut to 200 bytes so the error message stays bounded.
    throw Exception("The server sent a response that is not IMAP: " + line.left(200));
}

} // namespace

bool TImapValue::IsAtom(QByteArrayView name) const
{
    // Only atoms match, without regard to case: "\seen" matches "\Seen", but a quoted string with
    // the same text does not.
    return kind == Kind::Atom && text.compare(name, Qt::CaseInsensitive) == 0;
}

const TImapValue* TImapValue::After(QByteArrayView name) const
{
    // Returns the first match; the i + 1 bound skips a name that is the list's last item, since it
    // has no value after it. For items UID 7 FLAGS (...), After("UID") gives the atom 7.
    for (qsizetype i = 0; i + 1 < items.size(); ++i) {
        if (items[i].IsAtom(name))
            return &items[i + 1];
    }
    return nullptr;
}

bool TImapResponse::IsStatus() const
{
    return status == "OK" || status == "NO" || status == "BAD" || status == "BYE" || status == "PREAUTH";
}

void TImapReader::NextLine()
{
    // Each literal ends a line, so a response spans several lines; the count bounds a response
    // that never ends and is restarted by Read.
    if (++m_lines > MaxResponseLines)
        throw Exception("The server's response does not end");
    m_line = WithoutLineEnd(m_socket.ReadLnView()).toByteArray();
    m_at = 0;
}

void TImapReader::SkipSpaces()
{
    while (m_at < m_line.size() && m_line[m_at] == ' ')
        ++m_at;
}

// An atom, a number or a fetch item with its section and partial range
// ("BODY[HEADER.FIELDS (FROM)]<0>"), RFC 3501 section 9.
QByteArray TImapReader::ParseAtom()
{
    const qsizetype start = m_at;
    // Depth counts brackets, so spaces and parentheses inside a section such as
    // "BODY[HEADER.FIELDS (FROM)]" stay part of the atom; a ']' with no open bracket is kept as an
    // ordinary byte.
    int depth = 0;
    while (m_at < m_line.size()) {
        const char c = m_line[m_at];
        if (c == '[')
            ++depth;
        else if (c == ']' && depth > 0)
            --depth;
        else if (depth == 0 && (c == ' ' || c == '(' || c == ')'))
            break;
        ++m_at;
    }
    return m_line.mid(start, m_at - start);
}

TImapValue TImapReader::ParseValue(const QByteArray& key, qint64 number, const QList<TImapValue>& before)
{
    TImapValue value;
    const char c = m_line[m_at];
    if (c == '(') {
        ++m_at;
        value.kind = TImapValue::Kind::List;
        value.items = ParseList(')', number);
        return value;
    }
    if (c == '"') {
        value.kind = TImapValue::Kind::String;
        // A backslash takes the next byte as it is; a backslash that is the line's last byte is
        // kept and leaves the string unterminated, which ends in Malformed.
        for (++m_at;; ++m_at) {
            if (m_at >= m_line.size())
                Malformed(m_line);
            char d = m_line[m_at];
            if (d == '"')
                break;
            if (d == '\\' && m_at + 1 < m_line.size())
                d = m_line[++m_at];
            value.text += d;
        }
        ++m_at;
        return value;
    }
    if (c == '{') {
        const qsizetype close = m_line.indexOf('}', m_at);
        // The announcement must be the last thing on its line, because the literal's bytes follow
        // its CR LF; a missing '}' gives -1 and is malformed too.
        if (close != m_line.size() - 1)
            Malformed(m_line);
        QByteArrayView digits = QByteArrayView(m_line).sliced(m_at + 1, close - m_at - 1);
        if (digits.endsWith('+'))
            digits.chop(1);
        if (!IsDigits(digits))
            Malformed(m_line);
        const qint64 size = digits.toLongLong();
        value.kind = TImapValue::Kind::String;
        // Set before the handler runs so that ReadLiteral works inside it.
        m_literalLeft = size;
        if (OnLiteral && OnLiteral(key, number, size, before)) {
            value.taken = true;
            // Reads and drops what the handler left, so the socket stands at the line after the
            // literal.
            while (m_literalLeft > 0) // whatever the handler left
                ReadLiteral(1 << 16);
        } else {
            // Refused before any byte is read: RefuseLiteral closes the connection and throws.
            if (size > LiteralBound)
                RefuseLiteral(size, LiteralBound, key.isEmpty() ? QByteArray("a string") : key);
            value.text.reserve(size);
            for (QByteArrayView piece; !(piece = ReadLiteral(1 << 16)).isEmpty();)
                value.text.append(piece);
        }
        // The response goes on after the literal's bytes on a new line, and parsing restarts there
        // at m_at 0.
        NextLine();
        return value;
    }
    value.text = ParseAtom();
    if (value.text.isEmpty())
        Malformed(m_line);
    // NIL in any letter case becomes the Nil kind; every other atom keeps its text.
    value.kind = value.text.compare("NIL", Qt::CaseInsensitive) == 0 ? TImapValue::Kind::Nil : TImapValue::Kind::Atom;
    return value;
}

// Values up to close (')'), or to the end of the response for '\0'.
QList<TImapValue> TImapReader::ParseList(char close, qint64 number)
{
    QList<TImapValue> items;
    // Holds the previous value's text in upper case only when it was an atom, so a literal after
    // "BODY[]" gets the key "BODY[]"; items is passed as the values read so far ("UID 7").
    QByteArray key;
    for (;;) {
        SkipSpaces();
        // The top level ends with its line; a nested list must close with ')' first.
        if (AtEnd()) {
            if (close == '\0')
                break;
            Malformed(m_line); // a list open at the end of its response
        }
        if (m_line[m_at] == ')') {
            ++m_at;
            if (close == ')')
                break;
            continue; // a stray parenthesis at the top level
        }
        TImapValue value = ParseValue(key, number, items);
        key = value.kind == TImapValue::Kind::Atom ? value.text.toUpper() : QByteArray();
        items.append(std::move(value));
    }
    return items;
}

// resp-text: an optional [code text] and the text after it.
void TImapReader::ParseRespText(TImapResponse& response)
{
    SkipSpaces();
    // For "[UIDVALIDITY 42] UIDs valid" the code is UIDVALIDITY, codeText "42" and text "UIDs
    // valid"; with no ']' the bracket stays part of the text.
    if (m_at < m_line.size() && m_line[m_at] == '[') {
        const qsizetype close = m_line.indexOf(']', m_at);
        if (close > m_at) {
            const QByteArray inside = m_line.mid(m_at + 1, close - m_at - 1);
            const qsizetype space = inside.indexOf(' ');
            response.code = (space < 0 ? inside : inside.left(space)).toUpper();
            response.codeText = space < 0 ? QByteArray() : inside.mid(space + 1);
            m_at = close + 1;
            SkipSpaces();
        }
    }
    response.text = m_line.mid(m_at);
}

TImapResponse TImapReader::Read()
{
    m_lines = 0;
    // A literal left over from an earlier response no longer counts as under way.
    m_literalLeft = 0;
    NextLine();
    TImapResponse response;
    response.line = m_line;
    if (m_line.startsWith('+')) {
        response.kind = TImapResponse::Kind::Continuation;
        response.text = m_line.mid(m_line.startsWith("+ ") ? 2 : 1);
        return response;
    }
    if (m_line.startsWith("* ")) {
        response.kind = TImapResponse::Kind::Untagged;
        m_at = 2;
        QByteArray word = ParseAtom();
        // The optional number: "* 4 EXISTS" gives number 4 and status EXISTS.
        if (IsDigits(word)) {
            response.number = word.toLongLong();
            SkipSpaces();
            word = ParseAtom();
        }
        response.status = word.toUpper();
        // Only status words without a number take resp-text; CAPABILITY, LIST, FETCH and numbered
        // responses are parsed as values to the end of the response.
        if (response.IsStatus() && response.number < 0)
            ParseRespText(response);
        else
            response.data = ParseList('\0', response.number);
        return response;
    }
    response.kind = TImapResponse::Kind::Tagged;
    const qsizetype space = m_line.indexOf(' ');
    // A tag needs at least one byte before the first space.
    if (space <= 0)
        Malformed(m_line);
    response.tag = m_line.left(space);
    m_at = space + 1;
    response.status = ParseAtom().toUpper();
    ParseRespText(response);
    return response;
}

QByteArrayView TImapReader::ReadLiteral(qsizetype most)
{
    // A request of zero or less, or no literal left, gives an empty view, which the reading loops
    // take as the end.
    const qsizetype size = qsizetype(std::min<qint64>(most, m_literalLeft));
    if (size <= 0)
        return {};
    const QByteArrayView piece = m_socket.ReadLnView(size);
    // Reduced by the bytes actually returned, so the remainder stays exact whatever piece size the
    // socket gives.
    m_literalLeft -= piece.size();
    return piece;
}

void TImapReader::RefuseLiteral(qint64 size, qint64 bound, const QByteArray& what)
{
    // Cleared first so no literal counts as under way once the connection is dropped through the
    // session's Drop.
    m_literalLeft = 0;
    if (Drop)
        Drop();
    throw ESockError("The server announced " + QByteArray::number(size) + " bytes for " + what
                     + ", more than the " + QByteArray::number(bound)
                     + " bytes accepted for it. Nothing of it was kept; the connection was closed.");
}

quint32 UidOf(const TImapValue* value)
{
    // Only an atom counts: a quoted string or NIL gives 0, as do text that is not a number and
    // values above 32 bits, such as "4294967296".
    if (!value || value->kind != TImapValue::Kind::Atom)
        return 0;
    bool ok = false;
    const qulonglong uid = value->text.toULongLong(&ok);
    return ok && uid <= 0xffffffffu ? quint32(uid) : 0;
}

bool NeedsLiteral(QByteArrayView text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above, CR, LF and NUL cannot go in a quoted string; quote and
        // backslash can, escaped by Quoted.
        if (u >= 0x80 || u == '\r' || u == '\n' || u == 0)
            return true;
    }
    return false;
}

QByteArray Quoted(QByteArrayView text)
{
    QByteArray quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
