#pragma once

#include "transport/linesocket.h"
#include "transport/login.h"
#include "transport/mailmessage.h"
#include "transport/summary.h"

#include <QHash>
#include <QList>

#include <functional>

// The protocol an account speaks. The numbers are stored with each account and
// published to the checker: never renumber them.
enum class TMailProtocol { Pop3 = 0, Imap = 1 };

// The stored number as a protocol; anything unknown is read as POP3 (the files of
// earlier versions have no protocol at all).
TMailProtocol MailProtocolFromNumber(int number);

// Where a sweep puts the marked messages of an IMAP account. Stored with each account
// (never renumber); POP3 can only delete.
enum class TSweepTarget { Delete = 0, Junk = 1, Trash = 2 };
TSweepTarget SweepTargetFromNumber(int number);

// The port an account of the protocol starts at with this security: POP3 110, or 995
// with TLS; IMAP 143, or 993 with TLS.
int DefaultPortFor(TMailProtocol protocol, TSecurity security);

// A log-in the server refused for a reason other than the user name or password: a
// response code such as POP3's [LOGIN-DELAY], [IN-USE], [SYS/TEMP] or IMAP's
// [UNAVAILABLE]. The message says what to do and quotes the server's reply.
class ELoginRefused : public Exception {
public:
    ELoginRefused(QByteArray message, QByteArray code, int delaySeconds)
        : Exception(std::move(message)), Code(std::move(code)), DelaySeconds(delaySeconds)
    {
    }
    QByteArray Code;      // upper case, without brackets
    int DelaySeconds = -1; // POP3's LOGIN-DELAY from CAPA; -1 when the server did not say
};

// A sweep's fetch that ran far beyond the size the server listed for the message:
// the message was not kept and not removed; the rest of its reply was read and
// dropped, so the session is still in step.
class EMessageOverrun : public Exception {
public:
    EMessageOverrun(QByteArray message, int number) : Exception(std::move(message)), Number(number) {}
    int Number;
};

// Where a sweep keeps each message as it arrives: Start, Append for each piece (CR LF
// line ends, the bytes of the message itself), then Finish once it is whole, or
// Discard when it will not be kept. Commit makes every message finished so far safe
// (on disk), so that many can share one sync; a message is removed only after the
// Commit that follows its Finish has returned. A throw ends the sweep.
class IMessageKeeper {
public:
    virtual ~IMessageKeeper() = default;
    virtual void Start(int number) = 0;
    virtual void Append(QByteArrayView bytes) = 0;
    virtual void Finish(int number) = 0;
    virtual void Discard() = 0;
    virtual void Commit() {}
};

// One mailbox on a server, whatever protocol it speaks: the session controller,
// Tidewatch's checks and qrsweep talk to this and never ask which protocol is behind
// it. Messages are named by their number in this session's list: 1 to MessageCount(),
// in the server's order, fixed for the whole session (on IMAP a number stands for its
// UID: mail that arrives or leaves meanwhile renumbers nothing).
//
// A refused command raises Exception with the server's reply; connection failures
// raise ESockError or EAbortError. Every operation does nothing while another runs.
class TMailbox : public TLineSocket {
    Q_OBJECT
public:
    explicit TMailbox(QObject* owner = nullptr) : TLineSocket(owner) {}

    virtual TMailProtocol Protocol() const = 0;

    QByteArray UserID;
    // The password, or the access token for the OAuth 2.0 methods.
    QByteArray Password;
    TLoginMethod LoginMethod = TLoginMethod::Automatic;
    // The folder the session opens (IMAP); empty: the inbox. POP3 has only the inbox.
    QByteArray Folder;
    // The session only looks: nothing on the server changes, not even a message's
    // \Seen flag (IMAP opens the folder with EXAMINE). Tidewatch's checks.
    bool ReadOnly = false;
    // Where the sweep puts the marked messages; POP3 deletes them whatever this says.
    TSweepTarget SweepTo = TSweepTarget::Delete;
    // Where View puts the files it extracts from a message.
    QByteArray AttachFilePath;
    // The largest header block a summary accepts (far above real mail); a larger one
    // closes the connection with an error.
    qsizetype MaxHeaderBlock = qsizetype(64) << 20;
    // Lines of each body fetched with a summary: they follow the header block's empty
    // line in TSummary::Header. 0: the header block alone.
    int SummaryBodyLines = 0;

    // Raised at the end of Connect once the log-in succeeded. Summaries may be fetched
    // from inside it.
    TNotifyEvent OnConnect;
    THandlerEvent OnAuthenticationNeeded;  // UserID or Password empty
    // The credentials were refused, first time only; a handler that sets a new
    // Password (or access token) and Handled makes the session log in once more.
    THandlerEvent OnAuthenticationFailed;
    // The server's certificate is not trusted (RejectedCertificate tells why). A
    // handler that sets TrustedFingerprint and Handled makes the session connect once
    // more; without one the connection fails with ECertificateRejected.
    THandlerEvent OnCertificateRejected;
    TNotifyEvent OnFailure; // a removal refused, before the exception
    // Something the server says the user must read (IMAP's [ALERT]), as it sent it:
    // shown as plain text.
    TOnStatus OnAlert;

    // The messages waiting when the session opened.
    int MessageCount() const { return m_messageCount; }
    // The last certificate refusal of Connect; empty reasons when there was none.
    const ECertificateRejected& RejectedCertificate() const { return m_rejected; }
    const TSummary& Summary() const { return m_summary; }
    const TMailMessage& MailMessage() const { return m_mailMessage; }
    // The mechanism of the last log-in: "USER", "APOP", "LOGIN" or the SASL name.
    const QByteArray& LoginMechanism() const { return m_mechanism; }

    // Connects, reads the greeting, logs in, opens the mailbox and learns its count.
    void Connect() override = 0;
    // Ends the session politely (QUIT, LOGOUT), then closes the socket.
    void Disconnect() override = 0;
    // Ends an open session after a failure, any further failure swallowed (the first
    // one is the one to report). False when none was open.
    virtual bool QuitAfterFailure() = 0;
    // The removals the server accepted in the last session have taken effect: on POP3
    // only once its QUIT was accepted; on IMAP as soon as each was answered.
    virtual bool QuitAccepted() const = 0;
    // The capability the server announced (upper case: "UIDL", "IDLE").
    virtual bool HasCapability(const QByteArray& name) const = 0;

    // The summaries of messages 1..count into Summary, in order: before(n) runs before
    // summary n is read, each(n) once it is in Summary. Messages that left the server
    // meanwhile are passed over. A failure (thrown by either, or a refusal of the
    // server) ends the walk with the session still in step.
    virtual void RetrieveSummaries(int count, const std::function<void(int)>& before,
                                   const std::function<void(int)>& each) = 0;
    // One whole message into MailMessage; extracted parts become files in
    // AttachFilePath.
    virtual void RetrieveMessage(int number) = 0;

    // One message of a sweep: its number, and whether only its header block is
    // fetched for keeping.
    struct TSweepStep {
        int number = 0;
        bool headerOnly = false;
        qint64 listedBytes = 0; // the listed size; 0 when not known
    };
    // The most bytes a fetch may bring for a message listed with listedBytes: twice
    // that, at least a megabyte more; MaxHeaderBlock when the size is not known.
    qint64 FetchLimit(const TSweepStep& step) const;
    // Removes the steps' messages from the mailbox. With a keeper, each message is
    // fetched first and streamed into it, and removed only once the keeper's Commit that
    // follows its Finish has returned; a keeper that throws ends the sweep without that
    // removal. A message
    // that runs beyond FetchLimit raises EMessageOverrun, unkept and not removed. stop
    // is asked before each new message; removed(n) follows each removal the server
    // accepted. Returns false when stopped.
    virtual bool SweepMessages(const QList<TSweepStep>& steps, IMessageKeeper* keeper,
                               const std::function<bool()>& stop, const std::function<void(int number)>& removed) = 0;
    // Keeps an idle session open. A refusal raises the reply.
    virtual void Noop() = 0;
    // Drops what this session asked the server to do and has not happened yet (POP3's
    // RSET; nothing on IMAP, whose removals happen at once).
    virtual void Reset() = 0;
    // Each message's id that stays the same across sessions: message number -> id (POP3:
    // UIDL; IMAP: UIDVALIDITY and UID). Empty where the server has none.
    virtual QHash<int, QByteArray> UniqueIds() = 0;
    // The server announced such ids (asking for them where it did not may fail).
    virtual bool HasUniqueIds() const = 0;
    // A word for the user about the last sweep beyond its counts (a server that only
    // flags what it was asked to remove); empty when there is none.
    virtual QString Notice() const { return {}; }
    // The folders a session may open, as the user reads them (IMAP's LIST); POP3 has
    // only the inbox and says none.
    virtual QStringList FolderNames() { return {}; }
    // The server can say at once when mail arrives (IMAP's IDLE).
    virtual bool CanWaitForNews() const { return false; }
    // In an open session: waits until the server says the mailbox changed (true) or ms
    // have passed (false). Cancel ends the wait with EAbortError.
    virtual bool WaitForNews(int /*ms*/) { return false; }

protected:
    // Runs open: the socket's connect and what follows it up to TLS. A certificate
    // refused is offered to OnCertificateRejected once; trusted, open runs again.
    void OpenTrusting(const std::function<void()>& open);

    TSummary m_summary;
    TMailMessage m_mailMessage;
    int m_messageCount = 0;
    ECertificateRejected m_rejected{{}, {}};
    QByteArray m_mechanism;
};
