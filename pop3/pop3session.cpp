#include "pop3/pop3session.h"

#include "transport/pop3reply.h"
#include "transport/saslclient.h"
#include "pop3/sessionparts.h"

#include "platform/attachmentfolder.h"
#include "platform/eventloop.h"

#include <QCoreApplication>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <thread>

using pop3::BusyMark;
using pop3::Command;

namespace {

bool HoldsLineBreakOrNul(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// The lines of a reply as the socket delivers them.
class SocketLines : public IReplyLines {
public:
    explicit SocketLines(TLineSocket& socket) : m_socket(socket) {}
    QByteArrayView ReadLine() override { return m_socket.ReadLnView(); }

private:
    TLineSocket& m_socket;
};

} // namespace

TPop3Session::TPop3Session(QObject* owner) : TMailbox(owner), m_decoder(this)
{
    Port = 110;
    AbortHook = [this] { DropConnection(); };
}

TPop3Session::~TPop3Session()
{
    // The base destructor cannot reach this override any more. An idle connection is
    // dropped without QUIT, and no handler of the dying owner runs.
    MarkDestroying();
    Abort();
}

void TPop3Session::DropConnection()
{
    TLineSocket::Disconnect();
    ClearReceiveBuffer();
}

void TPop3Session::Abort()
{
    if (Canceled() || !Connected())
        return;
    if (m_sessionBusy)
        Cancel();
    else
        DropConnection();
}

// The response code of a refusal ("-ERR [IN-USE] ..." gives "IN-USE"), upper case;
// empty when there is none.
static QByteArray ResponseCode(const QByteArray& reply)
{
    const QByteArrayView text = pop3::WithoutTerminator(reply);
    const qsizetype open = text.indexOf(' ');
    if (open < 0 || open + 1 >= text.size() || text[open + 1] != '[')
        return {};
    const qsizetype close = text.indexOf(']', open);
    if (close < 0)
        return {};
    return text.sliced(open + 2, close - open - 2).toByteArray().toUpper();
}

// Codes that say the user name and password may well be right: asking for them again
// would not help. [AUTH], no code and unknown codes are credential refusals.
static bool IsRefusalOfAnotherKind(const QByteArray& code)
{
    return code == "LOGIN-DELAY" || code == "IN-USE" || code == "SYS/TEMP" || code == "SYS/PERM";
}

void TPop3Session::ReadCapabilities()
{
    m_capabilities.clear();
    m_capaAnswered = false;
    const QByteArray reply = Transaction("CAPA");
    if (!pop3::IsPositive(reply))
        return; // a server without CAPA: nothing is assumed
    m_capaAnswered = true;
    for (int lines = 0;; ++lines) {
        const QByteArray line = pop3::WithoutTerminator(ReadLn()).toByteArray();
        if (line == ".")
            break;
        if (lines == 10000)
            throw Exception("The server's capability list does not end");
        m_capabilities.append(line.toUpper());
    }
}

bool TPop3Session::Pipelining() const
{
    return m_capabilities.contains("PIPELINING");
}

bool TPop3Session::HasCapability(const QByteArray& name) const
{
    return std::any_of(m_capabilities.begin(), m_capabilities.end(), [&](const QByteArray& line) {
        return line == name || line.startsWith(name + ' ');
    });
}

int TPop3Session::LoginDelayFromCapa()
{
    auto delay = [this] {
        for (const QByteArray& capability : m_capabilities) {
            int seconds = 0;
            if (capability.startsWith("LOGIN-DELAY ")
                && platform::ParseInteger(pop3::Trimmed(QByteArrayView(capability).sliced(12)), seconds, false))
                return seconds;
        }
        return -1;
    };
    if (delay() >= 0)
        return delay();
    // Still in the authorization state: CAPA may tell the delay now (RFC 2449). A
    // server without CAPA, or one that closed, simply gives none.
    try {
        if (Connected())
            ReadCapabilities();
    } catch (const std::exception&) {
        return -1;
    }
    return delay();
}

void TPop3Session::RefuseLogin(const QByteArray& reply, const QByteArray& code)
{
    const QByteArray server = pop3::WithoutTerminator(reply).toByteArray();
    QByteArray advice;
    int delay = -1;
    if (code == "LOGIN-DELAY") {
        delay = LoginDelayFromCapa();
        advice = delay > 0 ? "The server allows a new log-in only " + QByteArray::number(delay)
                                 + " seconds after the last one. Wait that long and connect again."
                           : QByteArray("The server allows a new log-in only some time after the last one. "
                                        "Wait a little and connect again.");
    } else if (code == "IN-USE") {
        advice = "The mailbox is in use by another session (another mail program may be checking it). "
                 "Try again when it has finished.";
    } else if (code == "SYS/TEMP") {
        advice = "The server has a temporary problem. Try again later.";
    } else {
        advice = "The server cannot let this account log in now; the password was not the problem.";
    }
    throw ELoginRefused(advice + "\n\nThe server said: " + server, code, delay);
}

bool TPop3Session::CheckReply(const QByteArray& reply, int refusals)
{
    if (pop3::IsPositive(reply))
        return true;
    const QByteArray code = ResponseCode(reply);
    if (IsRefusalOfAnotherKind(code))
        RefuseLogin(reply, code);
    const QByteArray failed = "Authentication failed\n\nThe server said: " + pop3::WithoutTerminator(reply).toByteArray();
    if (refusals > 0 || !OnAuthenticationFailed)
        throw Exception(failed);
    bool handled = false;
    OnAuthenticationFailed(handled);
    if (!handled)
        throw Exception(failed);
    if (HoldsLineBreakOrNul(UserID) || HoldsLineBreakOrNul(Password))
        throw Exception("The user name or the password contains a line break or a NUL character");
    return false;
}

namespace {

// What Automatic learned in this run of the program: the mechanisms a server refused
// for a user although it offered them (an APOP time stamp without an APOP database,
// say), by "user@host:port". The next log-in passes them by at once.
QHash<QByteArray, QList<QByteArray>>& RefusedMechanisms()
{
    static QHash<QByteArray, QList<QByteArray>> refused;
    return refused;
}

} // namespace

// One log-in attempt by the mechanism the method and the server's offer give.
bool TPop3Session::LogIn(int refusals)
{
    const QByteArray who = UserID + '@' + Host + ':' + QByteArray::number(Port);
    TServerOffer offer{m_greeting, m_capabilities, m_capaAnswered, {}};
    if (LoginMethod == TLoginMethod::Automatic)
        offer.refused = RefusedMechanisms().value(who);
    const QByteArray mechanism = ChooseMechanism(LoginMethod, offer);
    m_mechanism = mechanism;
    QByteArray reply;
    if (mechanism == "USER") {
        reply = Transaction("USER " + UserID);
        if (pop3::IsPositive(reply))
            reply = Transaction("PASS " + Password);
    } else if (mechanism == "APOP") {
        reply = Transaction("APOP " + UserID + ' ' + ApopDigest(ApopTimestamp(m_greeting), Password));
    } else {
        reply = Authenticate(mechanism);
    }
    if (pop3::IsPositive(reply))
        return true;
    const QByteArray code = ResponseCode(reply);
    if (!IsRefusalOfAnotherKind(code)) {
        // Automatic goes on to the next mechanism the server offers after a refused
        // APOP: some servers announce APOP without being able to check it.
        if (LoginMethod == TLoginMethod::Automatic && mechanism == "APOP") {
            RefusedMechanisms()[who].append(mechanism);
            ReportStatus(1, "The server refused APOP; trying the next log-in method");
            return LogIn(refusals);
        }
        // A chosen mechanism the server never announced: its refusal says nothing of
        // the password, so the user is told to choose another method, not asked.
        if (LoginMethod != TLoginMethod::Automatic && !Announced(mechanism, offer))
            throw Exception("The server does not offer " + mechanism
                            + " (it did not announce it) and refused the log-in by it. Choose Automatic or Password "
                              "as the log-in method in the account's properties.\n\nThe server said: "
                            + pop3::WithoutTerminator(reply).toByteArray());
    }
    return CheckReply(reply, refusals);
}


// AUTH (RFC 5034): the initial response on the command line where it fits in 255
// octets, then challenge and response until the server's verdict, which is returned.
QByteArray TPop3Session::Authenticate(const QByteArray& mechanism)
{
    TSaslClient client(mechanism, UserID, Password);
    const QByteArray initial = client.InitialResponse();
    QByteArray command = "AUTH " + mechanism;
    const bool inline_ = command.size() + 1 + std::max<qsizetype>(initial.size(), 1) <= 253;
    if (inline_)
        command += ' ' + (initial.isEmpty() ? QByteArray("=") : initial);
    QByteArray reply = Transaction(command);
    for (int round = 0; reply.startsWith('+') && !pop3::IsPositive(reply); ++round) {
        QByteArray challenge = pop3::WithoutTerminator(reply).toByteArray().mid(1).trimmed();
        QByteArray response;
        try {
            if (round == 20)
                throw Exception("The server's " + mechanism + " exchange does not end");
            response = round == 0 && !inline_ ? initial : StepBesideTheLoop(client, challenge);
        } catch (...) {
            Transaction("*"); // cancels; the server answers -ERR
            throw;
        }
        reply = Transaction(response);
    }
    if (pop3::IsPositive(reply) && mechanism.startsWith("SCRAM") && !client.Complete())
        throw Exception("The server accepted the log-in without proving that it knows the password "
                        "(its SCRAM signature is missing). The session was closed.");
    return reply;
}

void TPop3Session::Connect()
{
    m_quitAccepted = false;
    bool asked = false;
    while (Password.isEmpty() || UserID.isEmpty()) {
        if (!OnAuthenticationNeeded)
            throw Exception("Authentication failed");
        if (asked)
            break;
        asked = true;
        bool handled = false;
        OnAuthenticationNeeded(handled);
        if (!handled)
            throw Exception("Authentication failed");
    }
    if (HoldsLineBreakOrNul(UserID) || HoldsLineBreakOrNul(Password))
        throw Exception("The user name or the password contains a line break or a NUL character");

    const bool wasBusy = SessionBusy();
    bool loggedIn = false;
    std::exception_ptr failure;
    {
        BusyMark busy(m_sessionBusy, !wasBusy);
        OpenSession();
        try {
            for (int refusals = 0;; ++refusals) {
                if (LogIn(refusals))
                    break;
            }
            loggedIn = true;
            const QByteArray stat = Transaction("STAT");
            if (!pop3::IsPositive(stat))
                throw Exception(stat);
            // Anything but a plain decimal count (say "2\r\n", the word keeping the
            // terminator) counts as 0.
            int count = 0;
            if (!platform::ParseInteger(pop3::NthField(stat, ' ', 2), count, false))
                count = 0;
            m_messageCount = count;
        } catch (...) {
            failure = std::current_exception();
            try {
                Disconnect();
            } catch (...) {
                // The first failure is the one to report.
            }
        }
    }
    if (loggedIn && OnConnect)
        OnConnect();
    if (failure)
        std::rethrow_exception(failure);
}

// Connects (TLS from the first byte when asked for), reads the greeting and the
// capabilities and, for StartTls, protects the session before anything else is sent.
// A certificate refused is offered to OnCertificateRejected once; trusted, the whole
// opening runs again. Any failure after the connect ends the session and is thrown.
void TPop3Session::OpenSession()
{
    OpenTrusting([this] {
        TLineSocket::Connect();
        try {
            const QByteArray greeting = ReadLn();
            if (!pop3::IsPositive(greeting))
                throw Exception(greeting);
            m_greeting = pop3::WithoutTerminator(greeting).toByteArray();
            ReadCapabilities();
            if (Security == TSecurity::StartTls)
                StartTls();
        } catch (const ECertificateRejected&) {
            throw; // closed already
        } catch (...) {
            try {
                Disconnect();
            } catch (...) {
                // The first failure is the one to report.
            }
            throw;
        }
    });
}

// STLS, then the capabilities again: those sent in clear text may have been forged.
void TPop3Session::StartTls()
{
    if (!m_capabilities.contains("STLS")) {
        // Nothing more goes on the wire, not even QUIT.
        DropConnection();
        throw Exception("The server does not offer STARTTLS, so the password would cross the network "
                        "unencrypted. It was not sent. Choose TLS (port 995) or, if you accept the risk, "
                        "no security for this account.");
    }
    const QByteArray reply = Transaction("STLS");
    if (!pop3::IsPositive(reply))
        throw Exception("The server refused STARTTLS: " + pop3::WithoutTerminator(reply).toByteArray());
    StartClientTls();
    ReadCapabilities();
}

void TPop3Session::Disconnect()
{
    if (!Connected()) {
        // Nothing to say QUIT on: just close and report.
        TLineSocket::Disconnect();
        return;
    }
    m_quitAccepted = false;
    QByteArray reply;
    try {
        reply = Transaction("QUIT");
    } catch (...) {
        TLineSocket::Disconnect();
        throw;
    }
    TLineSocket::Disconnect();
    if (!pop3::IsPositive(reply))
        throw Exception(reply);
    m_quitAccepted = true;
}

bool TPop3Session::QuitAfterFailure()
{
    if (!Connected())
        return false;
    try {
        Disconnect();
    } catch (...) {
    }
    return true;
}

void TPop3Session::ReadSummaryHeader()
{
    TSummary& summary = m_summary;
    summary.Subject.clear();
    summary.From.clear();
    summary.MessageId.clear();
    // The previous message's lines are written over where they are not shared: a fill
    // of thousands then allocates no line of its own.
    qsizetype lines = 0;
    qsizetype headerBytes = 0;
    // A read that fails leaves the lines read so far, none of the previous message.
    auto trim = qScopeGuard([&] { summary.Header.resize(lines); });
    for (;;) {
        const QByteArrayView line = pop3::WithoutTerminator(ReadLnView());
        headerBytes += line.size() + 2;
        if (headerBytes > MaxHeaderBlock) {
            lines = 0;
            summary.Header.clear();
            DropConnection();
            throw ESockError("The server sent a header block longer than " + QByteArray::number(MaxHeaderBlock >> 20)
                             + " MB; the connection was closed");
        }
        if (lines < summary.Header.size()) {
            QByteArray& kept = summary.Header[lines];
            kept.resize(line.size()); // detaches a shared line, keeps an own one's room
            if (!line.isEmpty())
                std::memcpy(kept.data(), line.data(), size_t(line.size()));
        } else {
            summary.Header.append(line.toByteArray());
        }
        ++lines;
        if (line == QByteArrayView("."))
            break;
    }
    trim.dismiss();
    summary.Header.resize(lines);
    // Field names without regard to case, values unfolded (mail writes "SUBJECT:" and
    // folds long subjects); the header lines themselves stay as received.
    summary.Subject = summary.Header.FieldValue("Subject");
    summary.From = summary.Header.FieldValue("From");
    QByteArray id = summary.Header.FieldValue("Message-ID");
    if (id.startsWith(' '))
        id.remove(0, 1);
    summary.MessageId = id.left(256);
}

void TPop3Session::ReadListSize(const QByteArray& list)
{
    const QByteArrayView size = pop3::Trimmed(pop3::NthField(list, ' ', 3));
    if (!platform::ParseInteger(size, m_summary.Bytes))
        throw EConvertError::NotAnInteger(size.toByteArray());
}

void TPop3Session::RetrieveSummary(int number)
{
    if (m_sessionBusy)
        return;
    BusyMark busy(m_sessionBusy);
    EnsureConnected();
    if (OnRetrieveStart)
        OnRetrieveStart();

    const QByteArray top = Transaction(Command("TOP", number) + ' ' + QByteArray::number(std::max(SummaryBodyLines, 0)));
    if (!pop3::IsPositive(top))
        throw Exception(top);
    ReadSummaryHeader();
    ReadListSize(Transaction(Command("LIST", number)));

    ReportStatus(1, "Summary Retrieved");
    if (OnRetrieveEnd)
        OnRetrieveEnd();
}

// The replies of the pairs first..last, already sent, read and dropped: nothing of
// them may be left in the stream for the next command.
void TPop3Session::DrainSummaryReplies(int first, int last)
{
    for (int n = first; n <= last; ++n) {
        if (pop3::IsPositive(ReadLn())) {
            while (pop3::WithoutTerminator(ReadLnView()) != QByteArrayView("."))
                ;
        }
        ReadLn(); // LIST
    }
}

void TPop3Session::RetrieveSummaries(int count, const std::function<void(int)>& before,
                                     const std::function<void(int)>& each)
{
    if (m_sessionBusy)
        return;
    if (!Pipelining()) {
        // One pair at a time: a server without PIPELINING may drop commands sent ahead.
        for (int number = 1; number <= count; ++number) {
            if (before)
                before(number);
            RetrieveSummary(number);
            each(number);
        }
        return;
    }
    BusyMark busy(m_sessionBusy);
    EnsureConnected();
    int sent = 0;
    const QByteArray lines = ' ' + QByteArray::number(std::max(SummaryBodyLines, 0)) + "\r\n";
    auto sendAhead = [&](int upTo) {
        const int last = std::min(upTo, count);
        if (sent >= last)
            return;
        // Written into one buffer sized for the longest numbers: a fill of thousands
        // builds no text per command.
        constexpr qsizetype kLongestPair = 4 + 10 + 5 + 10 + 2; // "TOP n", "LIST n\r\n" for any int n
        QByteArray batch(qsizetype(last - sent) * (kLongestPair + lines.size()), Qt::Uninitialized);
        char* at = batch.data();
        auto put = [&at](QByteArrayView text) { at = std::copy(text.begin(), text.end(), at); };
        for (; sent < last; ++sent) {
            char number[16];
            const QByteArrayView n(number, std::to_chars(number, number + sizeof number, sent + 1).ptr - number);
            put("TOP ");
            put(n);
            put(lines);
            put("LIST ");
            put(n);
            put("\r\n");
        }
        batch.truncate(at - batch.constData());
        // Not waited for: the replies are read while the commands go out.
        Queue(batch);
    };
    for (int n = 1; n <= count; ++n) {
        // A failure here or in each (a close asked for) ends the walk once the replies
        // in flight are read; one of the server ends it alike.
        try {
            if (before)
                before(n);
        } catch (...) {
            DrainSummaryReplies(n, sent);
            throw;
        }
        // The window is topped up once half of it has been read: one write per half
        // window rather than one per message (each write costs a TLS record).
        const int window = std::max(SummaryWindow, 1);
        if (sent - n + 1 <= window / 2)
            sendAhead(n + window - 1);
        std::exception_ptr failure;
        const QByteArray top = ReadLn();
        if (pop3::IsPositive(top)) {
            ReadSummaryHeader();
            try {
                ReadListSize(ReadLn());
            } catch (const EConvertError&) {
                failure = std::current_exception();
            }
        } else {
            ReadLn(); // the LIST reply of the refused message
            failure = std::make_exception_ptr(Exception(top));
        }
        if (!failure && each) {
            try {
                each(n);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            DrainSummaryReplies(n + 1, sent);
            std::rethrow_exception(failure);
        }
    }
    ReportStatus(1, "Summaries Retrieved");
}

void TPop3Session::DeleteMessage(int number)
{
    if (m_sessionBusy)
        return;
    bool accepted = false;
    {
        BusyMark busy(m_sessionBusy);
        EnsureConnected();
        const QByteArray reply = Transaction(Command("DELE", number));
        accepted = pop3::IsExactlyPositive(reply);
        if (!accepted) {
            if (OnFailure)
                OnFailure();
            throw Exception(reply);
        }
    }
    if (accepted && OnSuccess)
        OnSuccess();
}

void TPop3Session::Reset()
{
    EnsureConnected();
    Transaction("RSET");
    if (OnReset)
        OnReset();
}

void TPop3Session::Noop()
{
    if (m_sessionBusy)
        return;
    BusyMark busy(m_sessionBusy);
    EnsureConnected();
    const QByteArray reply = Transaction("NOOP");
    if (!pop3::IsPositive(reply))
        throw Exception(reply);
}

void TPop3Session::RetrieveMessage(int number)
{
    if (m_sessionBusy)
        return;
    BusyMark busy(m_sessionBusy);
    EnsureConnected();
    if (OnRetrieveStart)
        OnRetrieveStart();
    try {
        PartMode = TPartMode::Header;
        // The folder is opened before RETR: a folder that cannot be used must not
        // leave a reply unread behind it.
        TAttachmentFolder folder(AttachFilePath);
        const QByteArray reply = Transaction(Command("RETR", number));
        if (!pop3::IsPositive(reply))
            throw Exception(reply);
        // Nothing of the previous message stays: a message without a Subject line
        // has no subject, not the last one's.
        m_mailMessage = TMailMessage{};
        SocketLines lines(*this);
        TMessageParser parser(lines, m_mailMessage, m_decoder, folder,
                              [this](const char* status) { ReportStatus(1, status); });
        auto keepState = [&] {
            ContentType = parser.ContentType;
            TransferEncoding = parser.TransferEncoding;
            Boundary = parser.Boundary;
            AttachFileName = parser.AttachFileName;
            PartMode = parser.PartMode;
        };
        try {
            parser.Parse();
        } catch (...) {
            keepState();
            throw;
        }
        keepState();
        if (DeleteOnRead) {
            const QByteArray deleted = Transaction(Command("DELE", number));
            if (!pop3::IsExactlyPositive(deleted))
                throw Exception(deleted);
        }
        ReportStatus(1, "Message Retrieved");
    } catch (...) {
        if (OnRetrieveEnd)
            OnRetrieveEnd();
        throw;
    }
    if (OnRetrieveEnd)
        OnRetrieveEnd();
}
