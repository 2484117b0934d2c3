#pragma once

#include "transport/linesocket.h"
#include "transport/login.h"
#include "transport/mailmessage.h"
#include "transport/messageparser.h"
#include "transport/partdecode.h"
#include "transport/summary.h"

// The POP3 client: log-in (USER and PASS, APOP, or SASL: SCRAM, PLAIN, XOAUTH2,
// OAUTHBEARER), the message count from STAT, the
// summary of one message (TOP n 0 and LIST n), DELE, RSET and QUIT.
//
// A refused command raises Exception with the server's reply line, CR LF included;
// connection failures raise ESockError or EAbortError.
// A log-in the server refused for a reason other than the user name or password: a
// response code of RFC 2449 / RFC 3206 such as [LOGIN-DELAY], [IN-USE], [SYS/TEMP],
// [SYS/PERM]. The message says what to do and quotes the server's reply.
class ELoginRefused : public Exception {
public:
    ELoginRefused(QByteArray message, QByteArray code, int delaySeconds)
        : Exception(std::move(message)), Code(std::move(code)), DelaySeconds(delaySeconds)
    {
    }
    QByteArray Code;      // upper case, without brackets
    int DelaySeconds = -1; // LOGIN-DELAY from CAPA; -1 when the server did not say
};

// A sweep's fetch that ran far beyond the size the server listed for the message:
// the message was not kept and not deleted; the rest of its reply was read and
// dropped, so the session is still in step.
class EMessageOverrun : public Exception {
public:
    EMessageOverrun(QByteArray message, int number) : Exception(std::move(message)), Number(number) {}
    int Number;
};

// Where a sweep keeps each message as it arrives: Start, Append for each piece (dot-
// unstuffed, CR LF line ends), then Finish once it is whole, or Discard when it will
// not be kept. A DELE is sent only after Finish returned; a throw ends the sweep.
class IMessageKeeper {
public:
    virtual ~IMessageKeeper() = default;
    virtual void Start(int number) = 0;
    virtual void Append(QByteArrayView bytes) = 0;
    virtual void Finish(int number) = 0;
    virtual void Discard() = 0;
};

class TPop3Session : public TLineSocket {
    Q_OBJECT
public:
    explicit TPop3Session(QObject* owner = nullptr);
    ~TPop3Session() override;

    QByteArray UserID;
    // The password, or the access token for the OAuth 2.0 methods.
    QByteArray Password;
    TLoginMethod LoginMethod = TLoginMethod::Automatic;
    bool DeleteOnRead = false;
    QByteArray AttachFilePath;
    // The largest header block a summary accepts (far above real mail); a larger one
    // closes the connection with an error.
    qsizetype MaxHeaderBlock = qsizetype(64) << 20;
    // Lines of each body fetched with a summary (TOP n K): they follow the header
    // block's empty line in TSummary::Header. 0: the header block alone.
    int SummaryBodyLines = 0;

    // Raised at the end of Connect once the log-in succeeded (even when STAT then
    // failed). Summaries may be fetched from inside it.
    TNotifyEvent OnConnect;
    THandlerEvent OnAuthenticationNeeded;  // UserID or Password empty
    // The credentials were refused, first time only; a handler that sets a new
    // Password (or access token) and Handled makes the session log in once more.
    THandlerEvent OnAuthenticationFailed;
    // The server's certificate is not trusted (RejectedCertificate tells why). A
    // handler that sets TrustedFingerprint and Handled makes the session connect once
    // more; without one the connection fails with ECertificateRejected.
    THandlerEvent OnCertificateRejected;
    TNotifyEvent OnReset;
    TNotifyEvent OnRetrieveStart;
    TNotifyEvent OnRetrieveEnd;
    TNotifyEvent OnSuccess;                // DELE accepted
    TNotifyEvent OnFailure;                // DELE refused, before the exception

    int MessageCount() const { return m_messageCount; }
    // The last certificate refusal of Connect; empty reasons when there was none.
    const ECertificateRejected& RejectedCertificate() const { return m_rejected; }
    const TSummary& Summary() const { return m_summary; }
    const TMailMessage& MailMessage() const { return m_mailMessage; }
    bool SessionBusy() const { return m_sessionBusy; }
    // The mechanism of the last log-in: "USER", "APOP" or the SASL name.
    const QByteArray& LoginMechanism() const { return m_mechanism; }

    // Connects, reads the greeting, logs in, learns the message count.
    void Connect() override;
    // QUIT (when the connection is still up), then closes the socket.
    void Disconnect() override;
    // Ends an open session after a failure: QUIT and close, any further failure
    // swallowed (the first one is the one to report). False when none was open.
    bool QuitAfterFailure();
    // The last session ended with a QUIT the server accepted, so the deletions it had
    // accepted took effect. False while a session is open or after it was lost.
    bool QuitAccepted() const { return m_quitAccepted; }
    // TOP n 0 and LIST n into Summary. Does nothing while another operation runs.
    void RetrieveSummary(int number);
    // The server listed PIPELINING in its answer to CAPA (asked after the greeting).
    bool Pipelining() const;
    // CAPA listed the capability (its first word, upper case: "UIDL").
    bool HasCapability(const QByteArray& name) const;
    // The summaries of messages 1..count with the TOP/LIST pairs of up to SummaryWindow
    // messages sent ahead (topped up in one write whenever half of them have been
    // read) and their replies read in order: before(n) runs before
    // summary n is read, each(n) once it is in Summary. A failure (thrown by either,
    // or a refusal of the server) ends the walk after the replies in flight are read,
    // so the session stays in step for QUIT. Raises no per-summary events. Does nothing
    // while another operation runs.
    void RetrieveSummaries(int count, const std::function<void(int)>& before, const std::function<void(int)>& each);
    // Header blocks are small: more of them go ahead than whole messages do, so the
    // fill writes its commands (each write a TLS record and a few wake-ups) less often.
    int SummaryWindow = 256;
    int PipelineWindow = 64; // the sweep's messages in flight
    // DELE n. Does nothing while another operation runs.
    void DeleteMessage(int number);

    // One message of a sweep: its number, and whether only its header block is
    // fetched for keeping (TOP n 0 instead of RETR n).
    struct TSweepStep {
        int number = 0;
        bool headerOnly = false;
        qint64 listedBytes = 0; // LIST's size; 0 when not known
    };
    // The most bytes a fetch may bring for a message listed with listedBytes: twice
    // that, at least a megabyte more; MaxHeaderBlock when the size is not known.
    qint64 FetchLimit(const TSweepStep& step) const;
    // The sweep: DELE for each step. With a keeper, each message is fetched first and
    // streamed into it (its bytes as the server sent them) and its DELE is sent only
    // once the keeper's Finish has returned; a keeper that throws ends the sweep
    // without that DELE. A message that runs beyond FetchLimit is dropped unkept and
    // raises EMessageOverrun (or, when even its rest does not end, the connection is
    // closed and ESockError raised). Where the server offers PIPELINING, fetches (or,
    // without a keeper, DELEs) for up to PipelineWindow messages go ahead and every
    // reply is read in order; else one command at a time. stop is asked before each new message; deleted(n) follows each
    // accepted DELE. Every way out reads the replies in flight first, so the session
    // stays in step for QUIT. A refused DELE raises OnFailure once the replies in
    // flight are read, then the server's reply.
    // Returns false when stopped. Does nothing (true) while another operation runs.
    bool SweepMessages(const QList<TSweepStep>& steps, IMessageKeeper* keeper, const std::function<bool()>& stop,
                       const std::function<void(int number)>& deleted);
    // RSET.
    void Reset();
    // NOOP: keeps an idle session open. A refusal raises the reply. Does nothing
    // while another operation runs.
    void Noop();
    // RETR n into MailMessage; extracted parts become files in AttachFilePath.
    // Does nothing while another operation runs.
    void RetrieveMessage(int number);

    // The parsing state the last retrieval left.
    QByteArray ContentType;
    QByteArray TransferEncoding;
    QByteArray Boundary;
    QByteArray AttachFileName;
    TPartMode PartMode = TPartMode::Header;
    void Abort() override;

private:
    bool CheckReply(const QByteArray& reply, int refusals);
    bool LogIn(int refusals);
    QByteArray Authenticate(const QByteArray& mechanism);
    [[noreturn]] void RefuseLogin(const QByteArray& reply, const QByteArray& code);
    int LoginDelayFromCapa();
    void ReadCapabilities();
    void OpenSession();
    void StartTls();
    void ReadSummaryHeader();
    void ReadListSize(const QByteArray& list);
    void DrainSummaryReplies(int first, int last);
    void ReadMultiline();
    void ReadMultilineInto(IMessageKeeper& keeper, const TSweepStep& step);
    void DropConnection();

    TSummary m_summary;
    TMailMessage m_mailMessage;
    TPartDecoder m_decoder;
    int m_messageCount = 0;
    ECertificateRejected m_rejected{{}, {}};
    QList<QByteArray> m_capabilities; // CAPA's lines, upper case
    bool m_capaAnswered = false;
    QByteArray m_greeting;
    QByteArray m_mechanism;
    bool m_sessionBusy = false;
    bool m_quitAccepted = false;
};
