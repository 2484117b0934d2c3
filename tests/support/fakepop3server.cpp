#include "tests/support/fakepop3server.h"

#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

// Turns the text of an R: step into bytes. A backslash as the last character is kept as it is. An
// escape it does not know gives its second character, so "\\" and "\q" become "\" and "q". For \x,
// two characters must follow the x: "a\x41" has the x at index 2 and a size of 5, so the digits
// "41" become 'A'. A short "\x" gives a plain 'x', and digits that are not hex give a zero byte.
QByteArray Unescape(const QString& text)
{
    const QByteArray in = text.toLatin1();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '\\' || i + 1 == in.size()) {
            out += in[i];
            continue;
        }
        const char c = in[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < in.size()) {
            out += char(in.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Keeps transcript and mismatch lines short: it shows at most 200 bytes with CR and LF escaped,
// then the full size of anything longer.
QString Printable(const QByteArray& bytes)
{
    QString text = QString::fromLatin1(bytes.left(200));
    text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    if (bytes.size() > 200)
        text += QStringLiteral("... (%1 bytes)").arg(bytes.size());
    return text;
}

} // namespace

// Port 0 lets the system pick a free port, which Port reports. If listening fails, the test cannot
// run, so the process aborts.
FakePop3Server::FakePop3Server(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakePop3Server::Accept);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("fake POP3 server cannot listen: %s", qPrintable(m_server.errorString()));
}

// Counts every line, blanks and comments included, so that a message names the line as it stands
// in the script. A line it cannot read becomes a mismatch for Verify to report, and Load carries
// on with the next line.
FakePop3Server& FakePop3Server::Load(const QString& script)
{
    int number = 0;
    for (const QString& raw : script.split(QLatin1Char('\n'))) {
        ++number;
        // Leading blanks are indentation; trailing ones can belong to a line ("USER ").
        QString line = raw;
        // Only leading blanks are removed, so that a step such as "C: USER " keeps its trailing
        // space.
        while (!line.isEmpty() && line.front().isSpace())
            line.remove(0, 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Skips the two-character marker and one separator. A W: value that is not a number pauses
        // for 0 ms.
        const QString arg = line.mid(3);
        if (line.startsWith(QLatin1String("S:")))
            Add(Kind::Send, arg.toLatin1() + "\r\n", 0, number);
        else if (line.startsWith(QLatin1String("R:")))
            Add(Kind::Send, Unescape(arg), 0, number);
        else if (line.startsWith(QLatin1String("C:")))
            Add(Kind::Expect, arg.toLatin1(), 0, number);
        else if (line.startsWith(QLatin1String("W:")))
            Add(Kind::Pause, {}, arg.toInt(), number);
        else if (line.trimmed() == QLatin1String("X"))
            Add(Kind::Close, {}, 0, number);
        else
            m_mismatches << QStringLiteral("script line %1: cannot read '%2'").arg(number).arg(line);
    }
    return *this;
}

FakePop3Server& FakePop3Server::Send(const QByteArray& line)
{
    Add(Kind::Send, line + "\r\n");
    return *this;
}

FakePop3Server& FakePop3Server::SendRaw(const QByteArray& bytes)
{
    Add(Kind::Send, bytes);
    return *this;
}

FakePop3Server& FakePop3Server::Expect(const QByteArray& line)
{
    Add(Kind::Expect, line);
    return *this;
}

FakePop3Server& FakePop3Server::Pause(int milliseconds)
{
    Add(Kind::Pause, {}, milliseconds);
    return *this;
}

FakePop3Server& FakePop3Server::Close()
{
    Add(Kind::Close, {});
    return *this;
}

// A step added in code gets a negative number from its position, so Verify can name it. With two
// steps already queued, the next one gets -3 and is shown as "step 3". When a client is connected
// and no pause is running, the new step is run later from the event loop.
void FakePop3Server::Add(Kind kind, QByteArray data, int milliseconds, int scriptLine)
{
    if (scriptLine == 0)
        scriptLine = -int(m_steps.size()) - 1; // steps added in code are named by position
    m_steps.append({kind, std::move(data), milliseconds, scriptLine});
    if (m_client && !m_pausing)
        QTimer::singleShot(0, this, &FakePop3Server::Advance);
}

// Runs on newConnection, and again (queued) after each disconnect, which takes up a client that
// waited in the queue.
void FakePop3Server::Accept()
{
    // One conversation at a time: a further client waits in the listen queue until
    // the current one has closed.
    if (m_client || !m_server.hasPendingConnections())
        return;
    QTcpSocket* socket = m_server.nextPendingConnection();
    ++m_connections;
    m_transcript << QStringLiteral("-- connection %1").arg(m_connections);
    m_client = socket;
    // Each scripted line is its own write: without this, Nagle's algorithm holds every
    // second line back until the client's delayed acknowledgement (40 ms a reply).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_received.clear();
    connect(socket, &QTcpSocket::readyRead, this, &FakePop3Server::Receive);
    // Receive runs before m_client is cleared so the client's last bytes are still matched. A
    // socket that the Close step dropped is no longer m_client, so it logs no "client closed".
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (m_client == socket) {
            Receive();
            m_transcript << QStringLiteral("-- client closed");
            m_client = nullptr;
        }
        socket->deleteLater();
        QTimer::singleShot(0, this, &FakePop3Server::Accept);
    });
    // Starts the script at once, so a greeting step is sent as soon as the client connects.
    Advance();
}

// m_server is a member, and the sockets it hands out are its children. They are destroyed after
// this body has run, so their signals are cut here, before the disconnect handler can reach a
// half-destroyed object.
FakePop3Server::~FakePop3Server()
{
    // The connections die with the listener, after this object's members.
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
        socket->disconnect(this);
}

void FakePop3Server::Receive()
{
    if (!m_client || !m_client->isOpen())
        return;
    // A partial line stays in m_received until its LF arrives. A line that ends in a bare LF is
    // reported, but it is still matched with the LF removed.
    m_received += m_client->readAll();
    for (qsizetype lf; (lf = m_received.indexOf('\n')) >= 0;) {
        QByteArray line = m_received.left(lf + 1);
        m_received.remove(0, lf + 1);
        m_clientLines << QString::fromLatin1(line);
        m_transcript << QStringLiteral("C: %1").arg(Printable(line));
        if (!line.endsWith("\r\n"))
            m_mismatches << QStringLiteral("client line '%1' does not end in CR LF").arg(Printable(line));
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        m_pending.append(line);
    }
    Advance();
}

void FakePop3Server::Advance()
{
    // Writing or closing inside a step can raise signals at once, such as disconnected, whose
    // handler calls Receive and then Advance. Without this guard, steps would run from inside a
    // step.
    if (m_advancing)
        return;
    m_advancing = true;
    AdvanceSteps();
    m_advancing = false;
}

void FakePop3Server::AdvanceSteps()
{
    // A step that cannot go on yet returns without moving m_step, so the next Advance tries the
    // same step again. Send and Close wait for a client, and Expect waits for a client line.
    while (!m_pausing && m_step < m_steps.size()) {
        const Step& step = m_steps[m_step];
        const QString where = step.scriptLine > 0 ? QStringLiteral("script line %1").arg(step.scriptLine)
                                                  : QStringLiteral("step %1").arg(-step.scriptLine);
        switch (step.kind) {
        case Kind::Send:
            if (!m_client)
                return;
            m_transcript << QStringLiteral("S: %1").arg(Printable(step.data));
            m_client->write(step.data);
            m_client->flush();
            break;
        case Kind::Expect:
            if (m_pending.isEmpty())
                return;
            if (m_pending.first() == "CAPA" && step.data != "CAPA") {
                // A script that does not speak of CAPA plays a server without it.
                m_pending.removeFirst();
                if (m_client) {
                    m_transcript << QStringLiteral("S: -ERR unknown command (unscripted CAPA)");
                    m_client->write("-ERR unknown command\r\n");
                    m_client->flush();
                }
                // m_step is not moved, so the same Expect step then looks at the next client line.
                continue;
            }
            // A mismatch is recorded, but the line is still used up and the script goes on, so one
            // wrong line does not stall the rest.
            if (m_pending.first() != step.data)
                m_mismatches << QStringLiteral("%1: expected '%2', got '%3'")
                                    .arg(where, Printable(step.data), Printable(m_pending.first()));
            m_pending.removeFirst();
            break;
        case Kind::Pause:
            m_pausing = true;
            // m_step moves here because return skips the loop's own increment. The timer clears
            // m_pausing and resumes.
            ++m_step;
            QTimer::singleShot(step.milliseconds, this, [this] {
                m_pausing = false;
                Advance();
            });
            return;
        case Kind::Close:
            if (!m_client)
                return;
            m_transcript << QStringLiteral("-- server closes");
            // m_client is cleared before the socket closes. The disconnect handler then takes the
            // socket as no longer current, and later Send steps wait for the next connection.
            std::exchange(m_client, nullptr)->disconnectFromHost();
            break;
        }
        ++m_step;
    }
}

QString FakePop3Server::Verify() const
{
    QStringList problems = m_mismatches;
    // m_step counts from zero, so a script that stopped with m_step at 2 of 5 steps reports "step
    // 3 of 5".
    if (!Finished())
        problems << QStringLiteral("the script stopped at step %1 of %2").arg(m_step + 1).arg(m_steps.size());
    // Client lines that no Expect step used up are faults of their own.
    for (const QByteArray& line : m_pending)
        problems << QStringLiteral("unexpected client line '%1'").arg(Printable(line));
    if (problems.isEmpty())
        return {};
    return problems.join(QLatin1Char('\n')) + QStringLiteral("\nconversation:\n") + m_transcript.join(QLatin1Char('\n'));
}
