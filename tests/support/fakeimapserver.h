#pragma once

#include "tests/support/fakepop3server.h"

// A scripted IMAP peer on 127.0.0.1: the fake POP3 server's script (S:, R:, C:, W:, X)
// plays IMAP as well, for the IMAP session tags its commands A1, A2, ... in order
// ("C: A3 NOOP"). Literal builds the R: text of a server line that ends in a literal.
class FakeImapServer : public FakePop3Server {
public:
    using FakePop3Server::FakePop3Server;

    // An R: step: line, then "{n}" and CR LF, the bytes escaped, then rest and CR LF.
    static QString Literal(const QByteArray& line, const QByteArray& bytes, const QByteArray& rest)
    {
        QByteArray escaped;
        for (const char c : line + " {" + QByteArray::number(bytes.size()) + "}\r\n" + bytes + rest + "\r\n") {
            if (c == '\r')
                escaped += "\\r";
            else if (c == '\n')
                escaped += "\\n";
            else if (c == '\\')
                escaped += "\\\\";
            else
                escaped += c;
        }
        return QStringLiteral("R: ") + QString::fromLatin1(escaped) + QLatin1Char('\n');
    }
};
