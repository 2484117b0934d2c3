#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class TLineSocket;

// One value of an IMAP response (RFC 3501 section 9): an atom (a number, a flag, a
// fetch item name such as "BODY[HEADER]"), a string (quoted or literal), NIL or a
// parenthesised list.
struct TImapValue {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    QByteArray text;          // atom or string
    QList<TImapValue> items;  // list
    bool taken = false;       // a literal a reader consumed itself: text is empty

    bool IsAtom(QByteArrayView name) const;
    // The value after the atom `name` in this list (a fetch's "UID 7"); null when absent.
    const TImapValue* After(QByteArrayView name) const;
};

// One response: tagged ("A3 OK ..."), untagged ("* 4 EXISTS", "* OK [ALERT] ...") or a
// continuation request ("+ ...").
struct TImapResponse {
    enum class Kind { Tagged, Untagged, Continuation };
    Kind kind = Kind::Untagged;
    QByteArray tag;
    // OK, NO, BAD, BYE, PREAUTH, or the keyword of untagged data (CAPABILITY, LIST,
    // EXISTS, EXPUNGE, FETCH), upper case.
    QByteArray status;
    qint64 number = -1;       // "* 4 EXISTS": 4
    QByteArray code;          // the response code's atom, upper case ("UIDVALIDITY")
    QByteArray codeText;      // the rest inside its brackets
    QByteArray text;          // the human-readable text after the code
    QList<TImapValue> data;   // the values of untagged data
    QByteArray line;          // the first line as received, without CR LF (for messages)

    bool IsStatus() const;    // OK, NO, BAD, BYE or PREAUTH
};

// Reads a literal the reader met: key is the atom before it in its list, upper case
// (the fetch item: "BODY[]"), number the untagged response's number, before the values
// of its list read so far (a fetch's "UID 7"). It takes the literal's bytes through
// TImapReader::ReadLiteral (what it leaves is read and dropped) and returns true, or
// returns false to leave the literal to the reader (kept in memory within its bound).
using TLiteralHandler =
    std::function<bool(const QByteArray& key, qint64 number, qint64 size, const QList<TImapValue>& before)>;

// Reads responses from a socket, literals (also announced with LITERAL+'s "{n+}")
// included. A literal longer than its bound is refused before any byte of it is read:
// the connection is closed and ESockError raised.
class TImapReader {
public:
    explicit TImapReader(TLineSocket& socket) : m_socket(socket) {}

    // The largest literal kept in memory.
    qint64 LiteralBound = qint64(64) << 20;
    // The most lines one response may span (literals end lines).
    int MaxResponseLines = 100000;
    TLiteralHandler OnLiteral;
    // Closes the connection (a refused literal).
    std::function<void()> Drop;

    TImapResponse Read();
    // Up to most bytes of the literal under way (most > 0), at most what is left of it;
    // empty when it is all read.
    QByteArrayView ReadLiteral(qsizetype most);
    // What is left of the literal under way.
    qint64 LiteralLeft() const { return m_literalLeft; }
    // Refuses a literal of size bytes beyond bound: closes the connection and raises
    // ESockError that names what was announced.
    [[noreturn]] void RefuseLiteral(qint64 size, qint64 bound, const QByteArray& what);

private:
    void NextLine();
    void SkipSpaces();
    bool AtEnd() const { return m_at >= m_line.size(); }
    TImapValue ParseValue(const QByteArray& key, qint64 number, const QList<TImapValue>& before);
    QList<TImapValue> ParseList(char close, qint64 number);
    QByteArray ParseAtom();
    void ParseRespText(TImapResponse& response);

    TLineSocket& m_socket;
    QByteArray m_line;   // the line being parsed, without CR LF
    qsizetype m_at = 0;
    int m_lines = 0;
    qint64 m_literalLeft = 0;
};

// A UID as the atom value holds it (a fetch's "UID 7"); 0 for anything else.
quint32 UidOf(const TImapValue* value);

// A string argument goes quoted (Quoted: \ before \ and ") when it is 7-bit text
// without CR, LF or NUL; else it must be sent as a literal.
bool NeedsLiteral(QByteArrayView text);
QByteArray Quoted(QByteArrayView text);
