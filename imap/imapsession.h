#pragma once

#include "imap/imapresponse.h"
#include "transport/mailbox.h"
#include "transport/messageparser.h"
#include "transport/partdecode.h"

#include <QDateTime>
#include <QString>

#include <exception>

// The IMAP client (RFC 3501, and what servers offer of RFC 9051): log-in (LOGIN, or
// SASL through AUTHENTICATE: SCRAM, PLAIN, XOAUTH2, OAUTHBEARER), one folder opened
// with SELECT (EXAMINE when ReadOnly), the fill in one UID FETCH, a message with
// BODY.PEEK[], and the sweep by UID: MOVE, or COPY, STORE \Deleted and UID EXPUNGE.
// Nothing is ever marked \Seen.
//
// Message numbers are the order of the last fill (ascending UID) and stand for their
// UIDs for the whole session; no sequence number is ever sent for a change.
//
// A refused command raises Exception with the server's text; connection failures
// raise ESockError or EAbortError; a BYE the session did not ask for ends the
// connection with ESockError.
class TImapSession : public TMailbox {
    Q_OBJECT
public:
    explicit TImapSession(QObject* owner = nullptr);
    ~TImapSession() override;

    TMailProtocol Protocol() const override { return TMailProtocol::Imap; }

    // One folder of ListFolders.
    struct TFolder {
        QByteArray name;             // as the server sends it (modified UTF-7)
        QString displayName;         // decoded for the user
        QByteArray delimiter;        // the hierarchy delimiter; empty when flat
        QList<QByteArray> attributes; // as sent ("\Junk", "\Noselect")
        bool selectable = true;      // no \Noselect or \NonExistent
        bool HasAttribute(QByteArrayView attribute) const;
    };

    // Greeting, capabilities, STARTTLS (Security StartTls), log-in, then SELECT (or
    // EXAMINE) of Folder, a name as the user reads it (UTF-8; sent as modified UTF-7).
    // OnConnect follows once the folder is open.
    void Connect() override;
    // LOGOUT (never CLOSE: it would expunge), then closes the socket.
    void Disconnect() override;
    bool QuitAfterFailure() override;
    // Every removal the server answered has taken effect already.
    bool QuitAccepted() const override { return true; }
    // The server listed the capability (upper case: "MOVE", "AUTH=PLAIN").
    bool HasCapability(const QByteArray& name) const override;

    // One UID FETCH of every message's UID, flags, size, date and header block (and
    // SummaryBodyLines of its text); rows are numbered in the order they arrive, up to
    // count. Rows of messages that left meanwhile simply do not come.
    void RetrieveSummaries(int count, const std::function<void(int)>& before,
                           const std::function<void(int)>& each) override;
    // UID FETCH BODY.PEEK[] into MailMessage.
    void RetrieveMessage(int number) override;
    // See TMailbox. The steps go in batches of BatchSize: fetched into the keeper,
    // committed, then removed by SweepTo. A UIDVALIDITY that changed since the fill
    // removes nothing and raises Exception; a message already gone counts as removed.
    bool SweepMessages(const QList<TSweepStep>& steps, IMessageKeeper* keeper, const std::function<bool()>& stop,
                       const std::function<void(int number)>& removed) override;
    // NOOP; untagged news on the way is taken in.
    void Noop() override;
    // Nothing: IMAP's removals happen at once.
    void Reset() override {}
    // number -> "UIDVALIDITY.UID" (decimal).
    QHash<int, QByteArray> UniqueIds() override;
    bool HasUniqueIds() const override { return true; }
    void Abort() override;

    // LIST "" "*", with the SPECIAL-USE attributes where the server offers them.
    QList<TFolder> ListFolders();
    // APPEND: puts a whole message (CR LF line ends) into folder (a name as the user
    // reads it, like Folder; empty: the inbox) with its flags ("\Seen"; \Recent is
    // left out) and its date of arrival (none: now). Returns its UID there when the
    // server tells it (UIDPLUS), else 0. A refusal raises Exception with the server's text.
    quint32 AppendMessage(const QString& folder, const QByteArray& bytes, const QList<QByteArray>& flags = {},
                          const QDateTime& internalDate = {});

    // A word for the user about the last sweep, empty when there is none: on a server
    // without MOVE and UIDPLUS the messages are only flagged \Deleted.
    QString Notice() const override { return m_notice; }
    // The selectable folders of ListFolders, as the user reads them.
    QStringList FolderNames() override;
    // IDLE where the server offers it: news is a message more or one gone.
    bool CanWaitForNews() const override { return HasCapability("IDLE"); }
    bool WaitForNews(int ms) override;
    // The UIDVALIDITY of the open folder; the UID of a message of the last fill (0 when
    // the number is not in it).
    quint32 UidValidity() const { return m_uidValidity; }
    quint32 Uid(int number) const;
    // The folder was opened read-only (EXAMINE, or the server's [READ-ONLY]).
    bool FolderReadOnly() const { return m_folderReadOnly; }

    // Messages fetched by one command of a sweep with a keeper (and committed and
    // removed together); without one, the removals take this many times eight.
    int BatchSize = 64;
    // The sweep's batches whose fetches go ahead of the one being committed and removed.
    int FetchesAhead = 4;

    // The parsing state the last View left.
    TPartMode PartMode = TPartMode::Header;

private:
    // A command's parts: text, then each literal after the text before it.
    struct TCommand {
        QList<QByteArray> texts;
        QList<QByteArray> literals;
        void Add(QByteArrayView text);
        void AddString(QByteArrayView string); // a space, then the string quoted or as a literal
    };
    using TUntagged = std::function<void(const TImapResponse&)>;

    QByteArray Send(const TCommand& command, TImapResponse* early);
    QByteArray SendLine(const QByteArray& text);
    // Reads up to the tagged answer to tag; answers to other commands sent ahead are
    // kept for their own WaitFor.
    TImapResponse WaitFor(const QByteArray& tag, const TUntagged& untagged = {});
    TImapResponse Execute(const TCommand& command, const TUntagged& untagged = {});
    TImapResponse Execute(const QByteArray& text, const TUntagged& untagged = {});
    TImapResponse ReadResponse();
    void TakeCodes(const TImapResponse& response);
    void TakeUntagged(const TImapResponse& response);
    void SetCapabilities(QByteArrayView list);

    void OpenSession();
    void StartTls();
    bool LogIn(int refusals);
    TImapResponse Authenticate(const QByteArray& mechanism);
    bool CheckLogin(const TImapResponse& reply, int refusals);
    void SelectFolder();
    void DropConnection();

    void TakeSummary(const TImapValue& items, const QByteArray& header, const QByteArray& text, qint64 textBytes);
    QByteArray TargetFolder();
    void CheckValidity() const;
    void Remove(const QList<quint32>& uids, const QByteArray& target);
    QList<QByteArray> SendRemoval(const QList<quint32>& uids, const QByteArray& target);

    TImapReader m_reader;
    TPartDecoder m_decoder;
    QList<QByteArray> m_capabilities; // upper case
    QHash<QByteArray, TImapResponse> m_answered; // tagged answers read ahead of their WaitFor
    int m_nextTag = 1;
    bool m_sessionBusy = false;
    bool m_loggingOut = false;
    bool m_preauth = false;
    bool m_folderReadOnly = false;
    quint32 m_uidValidity = 0;    // of the fill
    quint32 m_uidValidityNow = 0; // as the server said last
    qint64 m_exists = 0;
    QList<quint32> m_seqUids;     // sequence number - 1 -> UID, 0 where not known
    QList<quint32> m_uids;        // message number - 1 -> UID
    QList<qint64> m_sizes;        // message number - 1 -> RFC822.SIZE
    QString m_notice;
};
