#pragma once

#include "transport/looptimer.h"
#include "transport/security.h"
#include "transport/sockerror.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class QHostInfo;
class QSslError;
class QTcpSocket;

// One TCP connection that carries a line-oriented text protocol. It resolves the
// host, connects with a time-out, sends command lines and hands back received lines
// one at a time. Every wait runs the application's event loop, so handlers and user
// commands keep running (and may re-enter) while an operation waits.
class TLineSocket : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void()>;
    // Handled starts false; a handler that has put things right sets it to true and
    // the failed step is tried once more.
    using THandlerEvent = std::function<void(bool& Handled)>;
    using TOnStatus = std::function<void(const QByteArray& Status)>;

    explicit TLineSocket(QObject* owner = nullptr);
    ~TLineSocket() override;

    // Properties the owner sets.
    QByteArray Host;      // dotted address or host name, at most 127 bytes
    int Port = 0;
    // ms for the look-up, the connect, the TLS handshake and each read or send wait; 0:
    // no limit for reads and sends, SetUpTimeOut for the look-up, connect and handshake.
    // A read fails when no byte came for TimeOut ms, and also when one line has not
    // come whole TimeOut ms after the read began (a server that drips its bytes).
    int TimeOut = 0;
    // When the whole operation under way must end: every wait (look-up, connect,
    // handshake, read, send) gives up once it has passed, the connection dropped, with
    // EDeadlineExpired from a read or send. Forever: no such end. Set on the socket's
    // thread.
    QDeadlineTimer Deadline{QDeadlineTimer::Forever};
    int SetUpTimeOut = 60000;
    int ReportLevel = 0;  // OnStatus reports texts of this level and below; 0 reports nothing
    // The longest line a read accepts (far above real mail); a longer one closes the
    // connection with an error.
    qsizetype MaxLineLength = qsizetype(64) << 20;
    // Tls: the handshake follows the TCP connect. StartTls: the protocol above starts
    // it (StartClientTls). The certificate must pass the system's trust and name the
    // host, or be the one whose SHA-256 (hex) the user trusted for the account.
    TSecurity Security = TSecurity::None;
    QByteArray TrustedFingerprint;

    // Events. OnConnect here is the socket-level connect; TPop3Session hides it
    // behind its own OnConnect, raised after the log-in.
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    THandlerEvent OnInvalidHost;
    TNotifyEvent OnHostResolved;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;
    THandlerEvent OnConnectionRequired;
    // Run when data arrives after Cancel: the session drops the connection.
    TNotifyEvent AbortHook;

    bool Connected() const { return m_connected; }
    // The connection is protected by TLS now.
    bool Encrypted() const;
    bool Canceled() const { return m_canceled; }
    // A host look-up, TCP connect or TLS handshake is in flight: nothing has been said
    // yet, so Cancel may end it at once.
    bool SettingUp() const { return m_settingUp || m_handshaking; }
    bool TimedOut() const { return m_timedOut; }
    const QByteArray& LastReply() const { return m_lastReply; }
    int LastErrorNo() const { return m_lastErrorNo; }
    const QByteArray& StatusText() const { return m_statusText; }
    const QStringList& WinsockInfo() const { return m_winsockInfo; }
    const QHostAddress& RemoteAddress() const { return m_remoteAddress; }
    // Received bytes that ReadLn has not returned yet.
    qsizetype ReceiveBufferSize() const { return m_receiveBuffer.size() - m_receiveHead; }
    // Bytes written but not yet handed to the system.
    qint64 SendQueueSize() const;
    // Live transport components in this process.
    static int SocketUsers();

    // Resolves Host, connects to Port and waits until the connection is up.
    virtual void Connect();
    // Closes the connection; OnDisconnect follows. Buffered lines stay readable.
    virtual void Disconnect();
    // TLS on the open connection, waiting until the handshake is done. Whatever was
    // received before it is discarded, unread. A failure closes the connection without
    // OnDisconnect and raises ECertificateRejected for a certificate that is not
    // trusted, ESockError for anything else.
    void StartClientTls();
    // Sends one command line and returns the one reply line, terminator included.
    virtual QByteArray Transaction(const QByteArray& command);
    // Called by the time-out timer and the destructor; nothing to do here.
    virtual void Abort();

    void Write(QByteArrayView text);
    // Sends text + CR LF. A text holding CR, LF or NUL is refused before anything is
    // sent: it would put a second command on the wire.
    void Writeln(QByteArrayView text);
    // Queues the bytes and waits until the system has taken them all.
    void SendBuffer(QByteArrayView bytes);
    // Waits until received bytes wait to be read (true) or ms have passed (false, the
    // connection as it was): for a protocol's quiet spells, which are no time-out.
    bool WaitForData(int ms);
    // Queues the bytes and returns at once: they go out while later reads wait, so a
    // peer that takes no more commands until its replies are read cannot stall us. A
    // later SendBuffer waits for them too.
    void Queue(QByteArrayView bytes);
    // Waits for a whole line; returns it with its LF and any CR before it.
    QByteArray ReadLn();
    // The same without a copy: the view stays valid until the next read or wait.
    QByteArrayView ReadLnView();
    // At most `most` bytes (most > 0): a whole line when its LF comes within them, else
    // exactly `most` bytes. For counted data (IMAP's literals) that need not end a line.
    // The view stays valid until the next read or wait.
    QByteArrayView ReadLnView(qsizetype most);
    // Ends every wait: a read with EAbortError (and every later read until the next
    // Connect), a send with EAbortError once.
    void Cancel();
    // Returns when connected; otherwise asks OnConnectionRequired once.
    void EnsureConnected();
    // Closes the socket, raises OnDisconnect and gets a fresh socket ready.
    void RequestCloseSocket();
    // Fills RemoteAddress from Host, by look-up for a name.
    void ResolveHost();
    void ReportStatus(int level, QByteArrayView text);
    void TimerOn();
    void TimerOff();

protected:
    void ClearReceiveBuffer();
    // From here on no handler is called and no fresh socket is made. Derived
    // destructors call it before their own clean-up.
    void MarkDestroying() { m_destroying = true; }

private:
    class IoWait;

    QTcpSocket* NewSocket();
    void DropSocket();
    void CertificateErrors(const QList<QSslError>& errors);
    void ReadToStream();
    bool DrainSocket();
    void WriteFromStream();
    void SocketClosed();
    void SocketError(int error);
    void LookupFinished(const QHostInfo& info);
    void TimerTriggered();
    void IoTimerFired();
    // Arms the wake-up at Deadline for a wait; true when it has passed already.
    bool DeadlinePassed();
    [[noreturn]] void ThrowNotConnected();
    void Compact();

    QTcpSocket* m_socket = nullptr;
    TLoopTimer m_timer;        // look-up and connect time-out
    QTimer m_ioTimer;          // read and send inactivity time-out
    QElapsedTimer m_ioActivity;
    QElapsedTimer m_lineWait;  // since the read under way began to wait for its line
    bool m_lineWaiting = false;
    int m_ioWaits = 0;
    bool m_ioExpired = false;
    QTimer m_deadlineTimer;    // wakes a wait at Deadline

    // ReceiveBuffer: bytes before m_receiveHead are already returned; the search for
    // the next LF resumes at m_receiveScan, so reading is linear in the bytes received.
    QByteArray m_receiveBuffer;
    qsizetype m_receiveHead = 0;
    qsizetype m_receiveScan = 0;

    QHostAddress m_remoteAddress;
    QHostAddress m_resolvedAddress;
    int m_lookupId = -1;
    QByteArray m_lastReply;
    QByteArray m_statusText;
    QStringList m_winsockInfo;
    int m_lastErrorNo = 0;
    bool m_connected = false;
    bool m_peerClosed = false;
    bool m_canceled = false;
    bool m_timedOut = false;
    bool m_lastEventOk = true;
    bool m_lookupDone = false;
    bool m_sendDone = true;
    bool m_streamBusy = false;
    bool m_destroying = false;
    bool m_handshaking = false;
    bool m_settingUp = false; // in Connect, before the TCP connection stands
    QStringList m_rejectionReasons;
    QByteArray m_rejectedFingerprint;
};
