#pragma once

#include "transport/mailbox.h"
#include "transport/messageparser.h"
#include "transport/partdecode.h"

// The POP3 client: log-in (USER and PASS, APOP, or SASL: SCRAM, PLAIN, XOAUTH2,
// OAUTHBEARER), the message count from STAT, the
// summary of one message (TOP n 0 and LIST n), DELE, RSET and QUIT.
//
// A refused command raises Exception with the server's reply line, CR LF included;
// connection failures raise ESockError or EAbortError.
class TPop3Session : public TMailbox {
    Q_OBJECT
public:
    explicit TPop3Session(QObject* owner = nullptr);
    ~TPop3Session() override;

    TMailProtocol Protocol() const override { return TMailProtocol::Pop3; }
    // UIDL without an argument: at most 70 characters each.
    QHash<int, QByteArray> UniqueIds() override;
    bool HasUniqueIds() const override { return HasCapability("UIDL"); }

    bool DeleteOnRead = false;

    TNotifyEvent OnReset;
    TNotifyEvent OnRetrieveStart;
    TNotifyEvent OnRetrieveEnd;
    TNotifyEvent OnSuccess;                // DELE accepted

    bool SessionBusy() const { return m_sessionBusy; }

    // Connects, reads the greeting, logs in, learns the message count.
    void Connect() override;
    // QUIT (when the connection is still up), then closes the socket.
    void Disconnect() override;
    // Ends an open session after a failure: QUIT and close, any further failure
    // swallowed (the first one is the one to report). False when none was open.
    bool QuitAfterFailure() override;
    // The last session ended with a QUIT the server accepted, so the deletions it had
    // accepted took effect. False while a session is open or after it was lost.
    bool QuitAccepted() const override { return m_quitAccepted; }
    // TOP n 0 and LIST n into Summary. Does nothing while another operation runs.
    void RetrieveSummary(int number);
    // The server listed PIPELINING in its answer to CAPA (asked after the greeting).
    bool Pipelining() const;
    // CAPA listed the capability (its first word, upper case: "UIDL").
    bool HasCapability(const QByteArray& name) const override;
    // The summaries of messages 1..count. Where the server offers PIPELINING, the
    // TOP/LIST pairs of up to SummaryWindow messages are sent ahead (topped up in one write whenever half of them have been
    // read) and their replies read in order: before(n) runs before
    // summary n is read, each(n) once it is in Summary. A failure (thrown by either,
    // or a refusal of the server) ends the walk after the replies in flight are read,
    // so the session stays in step for QUIT. Raises no per-summary events. Does nothing
    // while another operation runs.
    void RetrieveSummaries(int count, const std::function<void(int)>& before,
                           const std::function<void(int)>& each) override;
    // Header blocks are small: more of them go ahead than whole messages do, so the
    // fill writes its commands (each write a TLS record and a few wake-ups) less often,
    // and a server far away sends without waiting for them (the window covers what
    // crosses in one round trip of 20 ms). The commands are queued, not waited for: a
    // server that takes no more until its replies are read still gets them all, and
    // the replies are read as they come.
    int SummaryWindow = 4096;
    int PipelineWindow = 64; // the sweep's messages in flight
    // The most kept messages that one Commit of the sweep's keeper makes safe: a sync
    // of the disk per batch rather than per message.
    int KeepBatch = 64;
    // DELE n. Does nothing while another operation runs.
    void DeleteMessage(int number);

    // The sweep: DELE for each step. With a keeper, each message is fetched first and
    // streamed into it (its bytes as the server sent them) and its DELE is sent only
    // once a Commit of the keeper after its Finish has returned: one Commit for up to
    // KeepBatch messages, or for those kept when no more fetches are due. A keeper that
    // throws ends the sweep without the DELEs of what it did not make safe; the
    // messages it did are still removed. A message that runs beyond FetchLimit is dropped unkept and
    // raises EMessageOverrun (or, when even its rest does not end, the connection is
    // closed and ESockError raised). Where the server offers PIPELINING, fetches (or,
    // without a keeper, DELEs) for up to PipelineWindow messages go ahead and every
    // reply is read in order; else one command at a time. stop is asked before each new message; deleted(n) follows each
    // accepted DELE. Every way out reads the replies in flight first, so the session
    // stays in step for QUIT. A refused DELE raises OnFailure once the replies in
    // flight are read, then the server's reply.
    // Returns false when stopped. Does nothing (true) while another operation runs.
    bool SweepMessages(const QList<TSweepStep>& steps, IMessageKeeper* keeper, const std::function<bool()>& stop,
                       const std::function<void(int number)>& deleted) override;
    // RSET.
    void Reset() override;
    // NOOP: keeps an idle session open. A refusal raises the reply. Does nothing
    // while another operation runs.
    void Noop() override;
    // RETR n into MailMessage; extracted parts become files in AttachFilePath.
    // Does nothing while another operation runs.
    void RetrieveMessage(int number) override;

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

    TPartDecoder m_decoder;
    QList<QByteArray> m_capabilities; // CAPA's lines, upper case
    bool m_capaAnswered = false;
    QByteArray m_greeting;
    bool m_sessionBusy = false;
    bool m_quitAccepted = false;
};
