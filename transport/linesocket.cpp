#include "transport/linesocket.h"

#include "platform/eventloop.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace {

int g_socketUsers = 0;

constexpr qsizetype kMaxHostLength = 127;
constexpr qsizetype kReceiveChunk = 65536;
// At most this much is read ahead of the line being read; the rest waits in the
// system's buffers and TCP holds the server back, so memory does not grow with a reply.
constexpr qsizetype kReadAhead = qsizetype(1) << 20;
// What a TLS socket may decrypt ahead of our reads (its own buffer).
constexpr qsizetype kTlsReadBuffer = qsizetype(256) << 10;
const char kClosedByServer[] = "Connection closed by server";

// Runs a handler raised from a socket notification: nothing may escape into Qt.
template <typename Handler>
void RaiseFromNotification(const Handler& handler)
{
    if (!handler)
        return;
    try {
        handler();
    } catch (...) {
    }
}

} // namespace

// One read or send wait. While at least one is running, the inactivity timer watches
// for TimeOut milliseconds in which no byte moves; a read's wait for its line is
// bounded by TimeOut as a whole too, and every wait by Deadline.
class TLineSocket::IoWait {
public:
    IoWait(TLineSocket& socket, bool line) : m_socket(socket), m_line(line)
    {
        ++m_socket.m_ioWaits;
        m_socket.m_ioExpired = false;
        m_socket.m_ioActivity.start();
        if (m_line) {
            m_socket.m_lineWaiting = true;
            m_socket.m_lineWait.start();
        }
        // A time-out shortened since the timer was armed counts from this wait on.
        if (m_socket.TimeOut > 0
            && (!m_socket.m_ioTimer.isActive() || m_socket.m_ioTimer.remainingTime() > m_socket.TimeOut))
            m_socket.m_ioTimer.start(m_socket.TimeOut);
    }
    ~IoWait()
    {
        --m_socket.m_ioWaits;
        if (m_line)
            m_socket.m_lineWaiting = false;
    }

    // Sleeps until the next event. A wait that saw no byte for TimeOut ms, a line that
    // took longer than TimeOut (bytes dripping in), or a wait past Deadline drops the
    // connection, whose state is unknown by then, and fails.
    void Step(const char* timeoutText)
    {
        const bool idle = std::exchange(m_socket.m_ioExpired, false);
        const bool slowLine = m_line && m_socket.TimeOut > 0 && m_socket.m_lineWait.elapsed() >= m_socket.TimeOut;
        const bool deadline = m_socket.DeadlinePassed();
        if (idle || slowLine || deadline) {
            m_socket.RequestCloseSocket();
            if (idle)
                throw ESockError(timeoutText);
            if (slowLine)
                throw ESockError("Read timed out: the server sends its reply too slowly");
            throw EDeadlineExpired("The time allowed for the server ran out; the connection was closed");
        }
        platform::WaitForEvents();
    }

private:
    TLineSocket& m_socket;
    bool m_line;
};

TLineSocket::TLineSocket(QObject* owner) : QObject(owner), m_timer(this)
{
    ReportStatus(8, "Create");
    m_timer.SetEnabled(false);
    m_timer.SetOnTimer([this] { TimerTriggered(); });
    m_ioTimer.setParent(this); // moves with the socket to another thread
    m_ioTimer.setSingleShot(true);
    connect(&m_ioTimer, &QTimer::timeout, this, &TLineSocket::IoTimerFired);
    m_deadlineTimer.setParent(this);
    m_deadlineTimer.setSingleShot(true);
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_deadlineTimer, &QTimer::timeout, this, [] { platform::WakeUp(); });

    ReportStatus(8, "Initializing Winsock");
    if (g_socketUsers++ == 0) {
        // What the first component of the process learns about the socket layer.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        m_winsockInfo << QStringLiteral("Version= 1.1") << QStringLiteral("High Version= 1.1")
                      << QStringLiteral("Description= Qt Network %1").arg(QLatin1String(qVersion()))
                      << QStringLiteral("System= Running")
                      << QStringLiteral("Max Sockets= %1").arg(qulonglong(files.rlim_cur))
                      << QStringLiteral("Max Udp pack size= 65507");
    }
    m_socket = NewSocket();
}

TLineSocket::~TLineSocket()
{
    // Marked first: no handler of a dying owner is called from here on.
    m_destroying = true;
    ReportStatus(8, "Destroy");
    Abort();
    Cancel();
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    m_connected = false;
    DropSocket();
    --g_socketUsers;
}

int TLineSocket::SocketUsers()
{
    return g_socketUsers;
}

qint64 TLineSocket::SendQueueSize() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

QTcpSocket* TLineSocket::NewSocket()
{
    QTcpSocket* socket = nullptr;
    if (Security == TSecurity::None) {
        socket = new QTcpSocket(this);
    } else {
        auto* tls = new QSslSocket(this);
        tls->setReadBufferSize(kTlsReadBuffer);
        connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) { CertificateErrors(errors); });
        connect(tls, &QSslSocket::encrypted, this, [] { platform::WakeUp(); });
        // Once encrypted, the bytes the system took are reported by this signal.
        connect(tls, &QSslSocket::encryptedBytesWritten, this, [this] { WriteFromStream(); });
        socket = tls;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this] { ReadToStream(); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { WriteFromStream(); });
    connect(socket, &QTcpSocket::connected, this, [this] {
        m_lastEventOk = true;
        m_connected = true;
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        RaiseFromNotification(OnConnect);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { SocketClosed(); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { SocketError(error); });
    return socket;
}

// The socket is detached before it is closed, so that none of its notifications can
// reach the component afterwards, and deleted later because this may run inside one.
void TLineSocket::DropSocket()
{
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (!m_destroying)
        m_socket = NewSocket();
}

void TLineSocket::SocketError(int error)
{
    m_lastEventOk = false;
    m_lastErrorNo = WinsockErrorNumber(QAbstractSocket::SocketError(error));
    // A connection lost without an orderly close is a close all the same.
    if (m_connected && m_socket->state() == QAbstractSocket::UnconnectedState)
        SocketClosed();
}

void TLineSocket::SocketClosed()
{
    if (!m_connected)
        return;
    m_connected = false;
    if (m_handshaking) {
        // The handshake's own failure path closes and reports.
        m_peerClosed = true;
        platform::WakeUp();
        return;
    }
    if (!m_canceled)
        DrainSocket();
    m_peerClosed = true;
    try {
        RequestCloseSocket();
    } catch (...) {
    }
    platform::WakeUp();
}

void TLineSocket::ReadToStream()
{
    if (m_canceled && AbortHook) {
        RaiseFromNotification(AbortHook);
        return;
    }
    if (m_streamBusy || !m_socket)
        return;
    m_streamBusy = true;
    ReportStatus(8, "ReadToStream");
    const bool open = DrainSocket();
    m_streamBusy = false;
    // An unbuffered socket learns of the peer's close from a read, not a signal.
    if (!open)
        SocketClosed();
}

bool TLineSocket::DrainSocket()
{
    // Read straight into ReceiveBuffer in chunks until the system has no more; a full
    // chunk means more may be waiting. Reading stops once enough waits unread.
    for (;;) {
        if (m_receiveBuffer.size() - m_receiveScan >= kReadAhead)
            return true;
        const qsizetype used = m_receiveBuffer.size();
        const qsizetype needed = used + kReceiveChunk;
        // Grow geometrically: a long reply must not be copied once per packet.
        if (needed > m_receiveBuffer.capacity())
            m_receiveBuffer.reserve(std::max(needed, 2 * m_receiveBuffer.capacity()));
        m_receiveBuffer.resize(needed);
        const qint64 got = m_socket->read(m_receiveBuffer.data() + used, kReceiveChunk);
        m_receiveBuffer.resize(used + std::max<qint64>(got, 0));
        if (got < 0) {
            if (m_socket->state() != QAbstractSocket::ConnectedState) {
                if (m_socket->error() != QAbstractSocket::RemoteHostClosedError)
                    m_lastErrorNo = WinsockErrorNumber(m_socket->error());
                return false;
            }
            m_lastErrorNo = WinsockErrorNumber(m_socket->error());
            return true;
        }
        if (got == 0)
            return true;
        m_ioActivity.restart();
        if (got < kReceiveChunk)
            return true;
    }
}

void TLineSocket::WriteFromStream()
{
    if (m_streamBusy || !m_socket)
        return;
    m_streamBusy = true;
    ReportStatus(8, "WriteFromStream");
    m_ioActivity.restart();
    if (m_socket->bytesToWrite() == 0)
        m_sendDone = true;
    m_streamBusy = false;
}

void TLineSocket::Write(QByteArrayView text)
{
    ReportStatus(8, "Write");
    SendBuffer(text);
}

void TLineSocket::Writeln(QByteArrayView text)
{
    ReportStatus(8, "Writeln");
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            throw Exception("A command or its argument contains a line break or a NUL character");
    }
    QByteArray line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    Write(line);
}

void TLineSocket::SendBuffer(QByteArrayView bytes)
{
    ReportStatus(4, "Sending Buffer");
    if (m_canceled)
        return;
    if (!m_connected)
        ThrowNotConnected();
    m_sendDone = false;
    if (m_socket->write(bytes.data(), bytes.size()) != bytes.size()) {
        m_lastErrorNo = WinsockErrorNumber(m_socket->error());
        throw ESockError(LookupErrorMessage(m_lastErrorNo));
    }
    WriteFromStream();
    std::optional<IoWait> wait;
    while (!m_sendDone && !m_canceled) {
        if (!m_connected)
            ThrowNotConnected();
        if (!wait)
            wait.emplace(*this, false);
        wait->Step("Send timed out");
    }
    if (m_canceled) {
        m_canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

void TLineSocket::Queue(QByteArrayView bytes)
{
    ReportStatus(4, "Queueing Buffer");
    if (m_canceled)
        return;
    if (!m_connected)
        ThrowNotConnected();
    if (m_socket->write(bytes.data(), bytes.size()) != bytes.size()) {
        m_lastErrorNo = WinsockErrorNumber(m_socket->error());
        throw ESockError(LookupErrorMessage(m_lastErrorNo));
    }
}

QByteArray TLineSocket::ReadLn()
{
    return ReadLnView().toByteArray();
}

QByteArrayView TLineSocket::ReadLnView()
{
    ReportStatus(8, "ReadLn");
    Compact();
    std::optional<IoWait> wait;
    for (;;) {
        if (m_canceled)
            throw EAbortError("Socket readln aborted");
        const qsizetype size = m_receiveBuffer.size();
        if (m_receiveScan < size) {
            const char* begin = m_receiveBuffer.constData();
            const void* lineFeed = std::memchr(begin + m_receiveScan, '\n', size - m_receiveScan);
            if (lineFeed) {
                const qsizetype end = static_cast<const char*>(lineFeed) - begin + 1;
                const QByteArrayView line(begin + m_receiveHead, end - m_receiveHead);
                m_receiveHead = m_receiveScan = end;
                return line;
            }
            m_receiveScan = size;
            if (size - m_receiveHead > MaxLineLength) {
                // No real reply holds such a line: the stream is given up, not read on.
                RequestCloseSocket();
                ClearReceiveBuffer();
                throw ESockError("The server sent a line longer than " + QByteArray::number(MaxLineLength >> 20)
                                 + " MB; the connection was closed");
            }
        }
        if (!m_connected)
            ThrowNotConnected();
        // A TLS socket may hold decrypted bytes that no new signal will announce.
        if (m_socket && m_socket->bytesAvailable() > 0 && m_receiveBuffer.size() - m_receiveScan < kReadAhead) {
            const qsizetype before = m_receiveBuffer.size();
            if (!DrainSocket())
                SocketClosed();
            if (m_receiveBuffer.size() > before || !m_connected)
                continue;
        }
        if (!wait)
            wait.emplace(*this, true);
        wait->Step("Read timed out");
    }
}

bool TLineSocket::WaitForData(int ms)
{
    const QDeadlineTimer until(std::max(ms, 0));
    // Wakes the wait below when the time is up, if nothing else does first.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(std::max(ms, 0));
    for (;;) {
        if (m_canceled)
            throw EAbortError("Socket wait aborted");
        if (m_receiveBuffer.size() > m_receiveHead)
            return true;
        if (!m_connected)
            ThrowNotConnected();
        if (m_socket && m_socket->bytesAvailable() > 0) {
            if (!DrainSocket())
                SocketClosed();
            continue;
        }
        if (until.hasExpired())
            return false;
        if (DeadlinePassed()) {
            RequestCloseSocket();
            throw EDeadlineExpired("The time allowed for the server ran out; the connection was closed");
        }
        platform::WaitForEvents();
    }
}

QByteArrayView TLineSocket::ReadLnView(qsizetype most)
{
    ReportStatus(8, "ReadLn");
    Compact();
    std::optional<IoWait> wait;
    for (;;) {
        if (m_canceled)
            throw EAbortError("Socket readln aborted");
        const qsizetype size = m_receiveBuffer.size();
        const qsizetype limit = std::min(size, m_receiveHead + most);
        if (m_receiveScan < limit) {
            const char* begin = m_receiveBuffer.constData();
            const void* lineFeed = std::memchr(begin + m_receiveScan, '\n', limit - m_receiveScan);
            if (lineFeed) {
                const qsizetype end = static_cast<const char*>(lineFeed) - begin + 1;
                const QByteArrayView line(begin + m_receiveHead, end - m_receiveHead);
                m_receiveHead = m_receiveScan = end;
                return line;
            }
            m_receiveScan = limit;
        }
        if (limit - m_receiveHead >= most) {
            const QByteArrayView piece(m_receiveBuffer.constData() + m_receiveHead, most);
            m_receiveHead = m_receiveScan = m_receiveHead + most;
            return piece;
        }
        if (!m_connected)
            ThrowNotConnected();
        if (m_socket && m_socket->bytesAvailable() > 0 && m_receiveBuffer.size() - m_receiveScan < kReadAhead) {
            const qsizetype before = m_receiveBuffer.size();
            if (!DrainSocket())
                SocketClosed();
            if (m_receiveBuffer.size() > before || !m_connected)
                continue;
        }
        if (!wait)
            wait.emplace(*this, true);
        wait->Step("Read timed out");
    }
}

// Drops the lines already returned: all of them when nothing else is buffered, else
// once they are the larger half, so each byte moves at most once per halving and
// reading stays linear. Runs before a read, never while a returned view is in use.
void TLineSocket::Compact()
{
    if (m_receiveHead == 0)
        return;
    if (m_receiveHead == m_receiveBuffer.size()) {
        m_receiveBuffer.resize(0);
        m_receiveHead = m_receiveScan = 0;
    } else if (m_receiveHead >= 65536 && m_receiveHead * 2 >= m_receiveBuffer.size()) {
        m_receiveBuffer.remove(0, m_receiveHead);
        m_receiveScan -= m_receiveHead;
        m_receiveHead = 0;
    }
}

void TLineSocket::ClearReceiveBuffer()
{
    m_receiveBuffer.clear();
    m_receiveHead = m_receiveScan = 0;
}

void TLineSocket::ThrowNotConnected()
{
    throw ESockError(m_peerClosed ? QByteArray(kClosedByServer) : LookupErrorMessage(10057));
}

QByteArray TLineSocket::Transaction(const QByteArray& command)
{
    ReportStatus(8, "Transaction");
    Writeln(command);
    QByteArray reply = ReadLn();
    m_lastReply = reply;
    if (!reply.isEmpty())
        ReportStatus(1, reply);
    return reply;
}

void TLineSocket::ResolveHost()
{
    ReportStatus(8, "Resolve Host");
    const QString host = QString::fromLatin1(Host);
    QHostAddress literal;
    // The limited broadcast address is no server; it goes to the look-up like a name.
    if (literal.setAddress(host) && literal != QHostAddress(QHostAddress::Broadcast)) {
        m_remoteAddress = literal;
        return;
    }
    m_remoteAddress.clear();
    TimerOn();
    m_lookupDone = false;
    m_lookupId = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) { LookupFinished(info); });
    while (!m_lookupDone && !m_timedOut && !m_canceled && !DeadlinePassed())
        platform::WaitForEvents();
    TimerOff();
    if (!m_lookupDone && !m_canceled)
        m_timedOut = true; // or Deadline passed
    if (!m_lookupDone)
        QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    if (m_timedOut)
        throw ESockError("Host Lookup Timed Out");
    if (m_canceled)
        throw ESockError("Host Lookup Canceled");
    if (!m_lastEventOk)
        throw ESockError("Host Lookup Failed");
    m_remoteAddress = m_resolvedAddress;
    if (OnHostResolved)
        OnHostResolved();
}

void TLineSocket::LookupFinished(const QHostInfo& info)
{
    if (info.lookupId() != m_lookupId)
        return;
    const QList<QHostAddress> addresses = info.addresses();
    m_lastEventOk = info.error() == QHostInfo::NoError && !addresses.isEmpty();
    m_resolvedAddress.clear();
    if (m_lastEventOk) {
        // Servers are reached over IPv4 first, as the accounts were written for it.
        const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
            return a.protocol() == QAbstractSocket::IPv4Protocol;
        });
        m_resolvedAddress = v4 != addresses.end() ? *v4 : addresses.first();
    } else {
        m_lastErrorNo = 11001;
    }
    m_lookupDone = true;
}

void TLineSocket::Connect()
{
    ReportStatus(8, "Connecting");
    m_canceled = false;
    if (m_connected)
        throw ESockError("Already connected");
    if (Host.size() > kMaxHostLength)
        throw ESockError("Host name too long (at most 127 characters)");
    // A port from a file edited by hand is never cut to 16 bits (70000 would be 4464).
    if (Port < 1 || Port > 65535)
        throw ESockError("Port out of range (1 to 65535): " + QByteArray::number(Port));
    m_settingUp = true;
    const auto settledUp = qScopeGuard([this] { m_settingUp = false; });

    for (int attempt = 0;; ++attempt) {
        try {
            ResolveHost();
        } catch (const ESockError& error) {
            const QByteArray& text = error.Message();
            if (text == "Host Lookup Timed Out" || text == "Host Lookup Canceled")
                throw;
            m_remoteAddress.clear();
        }
        if (!m_remoteAddress.isNull())
            break;
        if (attempt == 0 && OnInvalidHost) {
            bool handled = false;
            OnInvalidHost(handled);
            if (handled)
                continue;
        }
        throw ESockError("Null Remote Address");
    }

    ClearReceiveBuffer();
    m_peerClosed = false;
    m_lookupDone = false;
    m_lastEventOk = true;
    // A socket of the kind the security choice needs.
    if ((qobject_cast<QSslSocket*>(m_socket) != nullptr) != (Security != TSecurity::None)) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->deleteLater();
        m_socket = NewSocket();
    }
    // Unbuffered: received bytes go straight into ReceiveBuffer and sent bytes straight
    // to the system, without a copy through the socket's own buffers. A TLS socket
    // keeps its own (bounded) buffer for the bytes it decrypts.
    const QIODevice::OpenMode mode = Security == TSecurity::None ? QIODevice::ReadWrite | QIODevice::Unbuffered
                                                                 : QIODevice::ReadWrite;
    m_socket->connectToHost(m_remoteAddress, quint16(Port), mode);
    TimerOn();
    while (!m_connected && !m_timedOut && !m_canceled && m_lastEventOk && !DeadlinePassed())
        platform::WaitForEvents();
    TimerOff();
    if (!m_connected && !m_canceled && m_lastEventOk)
        m_timedOut = true; // or Deadline passed
    if (!m_timedOut && !m_canceled && m_lastEventOk && m_connected) {
        // A failed handshake is told by its exception, not as "Connection failed".
        if (Security == TSecurity::Tls)
            StartClientTls();
        return;
    }

    // Back to Idle with a fresh socket; the half-open one raises nothing.
    m_connected = false;
    DropSocket();
    if (OnConnectionFailed)
        OnConnectionFailed();
    if (m_timedOut)
        throw ESockError("Connection Timed out");
    if (m_canceled)
        throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

bool TLineSocket::Encrypted() const
{
    const auto* tls = qobject_cast<const QSslSocket*>(m_socket);
    return m_connected && tls && tls->isEncrypted();
}

void TLineSocket::CertificateErrors(const QList<QSslError>& errors)
{
    auto* tls = qobject_cast<QSslSocket*>(m_socket);
    if (!tls)
        return;
    const QSslCertificate certificate = tls->peerCertificate();
    const QByteArray fingerprint =
        certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256).toHex();
    // The exact certificate the user trusted for this account passes; any other is
    // refused and the handshake ends.
    if (!fingerprint.isEmpty() && fingerprint == TrustedFingerprint.toLower()) {
        tls->ignoreSslErrors(errors);
        return;
    }
    m_rejectionReasons.clear();
    for (const QSslError& error : errors)
        m_rejectionReasons.append(error.errorString());
    m_rejectedFingerprint = fingerprint;
}

void TLineSocket::StartClientTls()
{
    auto* tls = qobject_cast<QSslSocket*>(m_socket);
    if (!tls || !m_connected)
        ThrowNotConnected();
    // Bytes that came before the handshake are not part of the protected session
    // (a reply injected after STLS): dropped, never read as a reply.
    ClearReceiveBuffer();
    while (tls->bytesAvailable() > 0) {
        char sink[4096];
        if (tls->read(sink, sizeof sink) <= 0)
            break;
    }
    m_rejectionReasons.clear();
    m_rejectedFingerprint.clear();
    if (QSslSocket::supportsSsl()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration(); // the system's authorities
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls->setSslConfiguration(configuration);
        tls->setPeerVerifyName(QString::fromLatin1(Host));
        ReportStatus(4, "Starting TLS");
        m_handshaking = true;
        m_lastEventOk = true;
        tls->startClientEncryption();
        TimerOn();
        while (m_connected && !tls->isEncrypted() && !m_timedOut && !m_canceled && m_lastEventOk
               && !DeadlinePassed())
            platform::WaitForEvents();
        TimerOff();
        if (m_connected && !tls->isEncrypted() && !m_canceled && m_lastEventOk)
            m_timedOut = true; // or Deadline passed
        m_handshaking = false;
        if (m_connected && tls->isEncrypted())
            return;
    }
    // Failed: the connection is closed here, without OnDisconnect, and the reason told.
    const QByteArray reason = !QSslSocket::supportsSsl()
                                  ? "TLS is not available on this system: " + QSslSocket::sslLibraryVersionString().toUtf8()
                              : m_timedOut   ? QByteArray("TLS handshake timed out")
                              : m_canceled   ? QByteArray("TLS handshake canceled")
                              : m_peerClosed ? QByteArray("TLS handshake failed: ") + kClosedByServer
                                             : "TLS handshake failed: " + tls->errorString().toUtf8();
    m_connected = false;
    DropSocket();
    if (!m_rejectionReasons.isEmpty() && !m_timedOut && !m_canceled)
        throw ECertificateRejected(m_rejectionReasons, m_rejectedFingerprint);
    throw ESockError(reason);
}

void TLineSocket::Disconnect()
{
    ReportStatus(8, "Disconnecting");
    RequestCloseSocket();
}

void TLineSocket::Abort()
{
}

void TLineSocket::RequestCloseSocket()
{
    ReportStatus(4, "Request Close Socket");
    m_connected = false;
    DropSocket();
    if (!m_destroying && OnDisconnect)
        OnDisconnect();
}

void TLineSocket::Cancel()
{
    ReportStatus(8, "Canceling");
    m_canceled = true;
    platform::WakeUp();
}

void TLineSocket::EnsureConnected()
{
    for (bool first = true; !m_connected; first = false) {
        if (!first || !OnConnectionRequired)
            throw Exception("Not Connected");
        bool handled = false;
        OnConnectionRequired(handled);
        if (!handled)
            throw Exception("Not Connected");
    }
}

void TLineSocket::ReportStatus(int level, QByteArrayView text)
{
    if (ReportLevel < level)
        return;
    m_statusText = text.toByteArray();
    if (!m_destroying && OnStatus)
        OnStatus(m_statusText);
}

void TLineSocket::TimerOn()
{
    ReportStatus(8, "Timer On");
    m_timedOut = false;
    // The timer guards the look-up, the connect and the handshake: without a time-out
    // of its own, they still end.
    m_timer.SetInterval(unsigned(TimeOut > 0 ? TimeOut : std::max(SetUpTimeOut, 1)));
    m_timer.SetEnabled(true);
}

void TLineSocket::TimerOff()
{
    ReportStatus(8, "Timer Off");
    m_timer.SetEnabled(false);
}

void TLineSocket::TimerTriggered()
{
    ReportStatus(8, "Timer Triggered");
    TimerOff();
    m_timedOut = true;
    Abort();
}

void TLineSocket::IoTimerFired()
{
    if (m_ioWaits == 0 || TimeOut <= 0)
        return;
    const qint64 idle = m_ioActivity.elapsed();
    if (idle >= TimeOut) {
        m_ioExpired = true;
        return;
    }
    // A line under way wakes its read when its own time is up, too.
    qint64 next = TimeOut - idle;
    if (const qint64 line = m_lineWaiting ? m_lineWait.elapsed() : TimeOut; line < TimeOut)
        next = std::min(next, TimeOut - line);
    m_ioTimer.start(int(next));
}

bool TLineSocket::DeadlinePassed()
{
    if (Deadline.isForever())
        return false;
    const qint64 left = Deadline.remainingTime();
    if (left <= 0)
        return true;
    // Armed for the nearest end; a deadline moved later wakes once early and re-arms.
    if (!m_deadlineTimer.isActive() || m_deadlineTimer.remainingTime() > left)
        m_deadlineTimer.start(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
    return false;
}
