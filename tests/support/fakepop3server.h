#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// A scripted POP3 peer on 127.0.0.1, on a port the system picks. It plays its script
// step by step and records every client line that differs from what the script
// expects. Script text, one step a line:
//   S: text   send text + CR LF
//   R: text   send text as it stands; \r \n \t \\ and \xHH are escapes (split packets)
//   C: text   expect this client line (compared without its CR LF); a CAPA the script
//             does not expect is answered "-ERR" (a server without CAPA)
//   W: ms     pause before the next step
//   X         close the connection; later steps wait for the next connection
// Blank lines and lines starting with # are skipped.
class FakePop3Server : public QObject {
    Q_OBJECT
public:
    explicit FakePop3Server(QObject* parent = nullptr);
    ~FakePop3Server() override;

    FakePop3Server& Load(const QString& script);
    FakePop3Server& Send(const QByteArray& line);
    FakePop3Server& SendRaw(const QByteArray& bytes);
    FakePop3Server& Expect(const QByteArray& line);
    FakePop3Server& Pause(int milliseconds);
    FakePop3Server& Close();

    quint16 Port() const { return m_server.serverPort(); }
    int Connections() const { return m_connections; }
    // Every step has run.
    bool Finished() const { return m_step == m_steps.size() && !m_pausing; }
    // Empty when the script ran to its end with no mismatch and no extra client line;
    // otherwise what went wrong, with the conversation so far.
    QString Verify() const;
    QStringList ClientLines() const { return m_clientLines; }

private:
    enum class Kind { Send, Expect, Pause, Close };
    struct Step {
        Kind kind;
        QByteArray data;
        int milliseconds = 0;
        int scriptLine = 0;
    };

    void Add(Kind kind, QByteArray data, int milliseconds = 0, int scriptLine = 0);
    void Accept();
    void Receive();
    void Advance();
    void AdvanceSteps();

    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    QList<Step> m_steps;
    qsizetype m_step = 0;
    bool m_pausing = false;
    bool m_advancing = false;
    int m_connections = 0;
    QByteArray m_received;        // client bytes not yet split into lines
    QList<QByteArray> m_pending;  // client lines not yet matched
    QStringList m_clientLines;    // every client line, as received
    QStringList m_mismatches;
    QStringList m_transcript;
};
