#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The tests' OAuth 2.0 authorization server (support/oauth-server.py) on 127.0.0.1:
// authorization, token and introspection endpoints. Stops when this object dies.
class TestAuthServer {
public:
    ~TestAuthServer()
    {
        // There is nothing to stop if the server never started or has already exited.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The script's input is closed first, giving it a chance to end on its own; after three
        // seconds it is killed, and the last wait collects it.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

    // Starts the server with its arguments (--user, --client-id, --token).
    bool Start(const QStringList& args, QString* error)
    {
        m_process.start(QStringLiteral("python3"), QStringList{QStringLiteral(QUARROW_SOURCE_DIR "/tests/support/oauth-server.py")} + args);
        if (!m_process.waitForStarted(5000)) {
            *error = m_process.errorString();
            return false;
        }
        // Polls up to 100 times at 100 ms each, about ten seconds in all, for a first full line.
        for (int tries = 0; tries < 100 && !m_process.canReadLine(); ++tries)
            m_process.waitForReadyRead(100);
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("port ")) {
            *error = QStringLiteral("the authorization server did not start: %1 %2")
                         .arg(QString::fromLatin1(line), QString::fromLocal8Bit(m_process.readAllStandardError()));
            return false;
        }
        // The text after "port " is the number; toUShort gives 0 if that text is not a valid port.
        m_port = line.mid(5).toUShort();
        return true;
    }
    QByteArray Url(const char* path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_port) + path;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};
