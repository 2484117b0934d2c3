/*
 * Drives an IMAP session over the socket it inherits: connecting, greeting and capabilities,
 * STARTTLS, log-in by LOGIN or SASL AUTHENTICATE, opening the folder, and small commands. SendLine
 * and Send tag commands "A1", "A2" and so on. WaitFor reads through ReadResponse, which feeds
 * untagged responses to TakeUntagged (folder size, sequence-to-UID map, capabilities, BYE) and
 * response codes to TakeCodes, until the command's tag returns; other tagged answers are kept in
 * m_answered. m_sessionBusy marks an operation under way: the public operations return early when
 * it is set, and Abort cancels instead of dropping. Connect runs OpenSession, LogIn and
 * SelectFolder in that order and closes the session before rethrowing a failure.
 */
#include "imap/imapsession.h"

#include "imap/mailboxname.h"
#include "transport/saslclient.h"

#include "platform/eventloop.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

bool HoldsLineBreakOrNul(QByteArrayView text)
{
    // A line break would end the command line early, so such credentials are refused before
    // anything is sent (checked in Connect and in CheckLogin).
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// Codes that say the user name and password may well be right (RFC 5530): asking for
// them again would not help.
bool IsRefusalOfAnotherKind(const QByteArray& code)
{
    // Only these codes count; any other refusal, with or without a code, is treated as a wrong
    // user name or password.
    return code == "UNAVAILABLE" || code == "INUSE" || code == "LIMIT" || code == "EXPIRED"
           || code == "PRIVACYREQUIRED" || code == "CONTACTADMIN" || code == "SERVERBUG";
}

QByteArray ServerSaid(const TImapResponse& reply)
{
    // Prefers the whole first line as received and falls back to the text when there is none.
    return "\n\nThe server said: " + (reply.line.isEmpty() ? reply.text : reply.line);
}

} // namespace

bool TImapSession::TFolder::HasAttribute(QByteArrayView attribute) const
{
    // Attribute names are compared without regard to case, so "\noselect" matches "\Noselect".
    return std::any_of(attributes.begin(), attributes.end(),
                       [&](const QByteArray& a) { return a.compare(attribute, Qt::CaseInsensitive) == 0; });
}

void TImapSession::TCommand::Add(QByteArrayView text)
{
    // texts holds the text before each literal plus the text after the last one, so it always has
    // one entry more than literals once any string is added.
    if (texts.isEmpty())
        texts.append(QByteArray());
    texts.last().append(text);
}

void TImapSession::TCommand::AddString(QByteArrayView string)
{
    Add(" ");
    // A string that can be quoted stays on the line; otherwise the literal is stored and a new
    // text begins after it. LOGIN with a non-ASCII password gives texts ["LOGIN \"u\" ", ""] and
    // literals [password].
    if (!NeedsLiteral(string)) {
        Add(Quoted(string));
        return;
    }
    literals.append(string.toByteArray());
    texts.append(QByteArray());
}

TImapSession::TImapSession(QObject* owner) : TMailbox(owner), m_reader(*this), m_decoder(this)
{
    Port = 143;
    AbortHook = [this] { DropConnection(); };
    m_reader.Drop = [this] { DropConnection(); };
}

TImapSession::~TImapSession()
{
    MarkDestroying();
    Abort();
}

void TImapSession::DropConnection()
{
    TLineSocket::Disconnect();
    // Emptied so that no buffered bytes of the closed connection are read as part of a later
    // session.
    ClearReceiveBuffer();
}

void TImapSession::Abort()
{
    if (Canceled() || !Connected())
        return;
    // While an operation holds the session it is canceled; otherwise the connection is dropped at
    // once.
    if (m_sessionBusy)
        Cancel();
    else
        DropConnection();
}

bool TImapSession::HasCapability(const QByteArray& name) const
{
    // Capabilities are stored in upper case by SetCapabilities, so the lookup ignores case.
    return m_capabilities.contains(name.toUpper());
}

quint32 TImapSession::Uid(int number) const
{
    // number is the 1-based position in m_uids as RetrieveSummaries fills it; anything outside
    // gives 0, the value that means no UID.
    return number >= 1 && number <= m_uids.size() ? m_uids[number - 1] : 0;
}

void TImapSession::SetCapabilities(QByteArrayView list)
{
    m_capabilities.clear();
    // simplified folds runs of white space, so the split yields single words; empty ones are
    // skipped.
    for (const QByteArray& word : list.toByteArray().simplified().split(' ')) {
        if (!word.isEmpty())
            m_capabilities.append(word.toUpper());
    }
}

// The response codes any response may carry.
void TImapSession::TakeCodes(const TImapResponse& response)
{
    if (response.code == "CAPABILITY") {
        SetCapabilities(response.codeText);
    } else if (response.code == "UIDVALIDITY") {
        // Kept apart from m_uidValidity, which takes it only when SELECT succeeds; text that is
        // not a number gives 0.
        m_uidValidityNow = response.codeText.trimmed().toUInt();
    } else if (response.code == "READ-ONLY") {
        m_folderReadOnly = true;
    } else if (response.code == "ALERT") {
        if (OnAlert)
            OnAlert(response.text);
    }
}

// What the server may say at any time: news of the folder, capabilities, BYE.
void TImapSession::TakeUntagged(const TImapResponse& response)
{
    const QByteArray& status = response.status;
    if (response.IsStatus()) {
        TakeCodes(response);
        // A BYE is expected while logging out; at any other time the connection is dropped and
        // ESockError raised.
        if (status == "BYE" && !m_loggingOut) {
            DropConnection();
            throw ESockError("The server ended the session: " + response.text);
        }
    } else if (status == "CAPABILITY") {
        QByteArray list;
        // The data atoms are joined with spaces and parsed like a CAPABILITY code's text.
        for (const TImapValue& value : response.data)
            list += value.text + ' ';
        SetCapabilities(list);
    } else if (status == "EXISTS" && response.number >= 0) {
        // New sequence numbers get UID 0 (unknown); above ten million messages the map is not
        // resized, which bounds its memory.
        m_exists = response.number;
        if (m_exists <= 10000000)
            m_seqUids.resize(m_exists, 0);
    } else if (status == "EXPUNGE" && response.number > 0) {
        // Removes the entry and shifts the later sequence numbers down by one: [10, 11, 12] with
        // "* 2 EXPUNGE" becomes [10, 12]. The count never goes below 0.
        if (response.number <= m_seqUids.size())
            m_seqUids.removeAt(response.number - 1);
        m_exists = std::max<qint64>(m_exists - 1, 0);
    } else if (status == "FETCH" && response.number > 0 && !response.data.isEmpty()) {
        // Only a FETCH that carries a UID and fits the map records it at its sequence number.
        const quint32 uid = UidOf(response.data.first().After("UID"));
        if (uid != 0 && response.number <= m_seqUids.size())
            m_seqUids[response.number - 1] = uid;
    }
}

TImapResponse TImapSession::ReadResponse()
{
    // Every response passes here, so codes and folder news are taken even by callers that read
    // responses themselves.
    TImapResponse response = m_reader.Read();
    if (response.kind == TImapResponse::Kind::Untagged)
        TakeUntagged(response);
    else if (response.kind == TImapResponse::Kind::Tagged)
        TakeCodes(response);
    return response;
}

QByteArray TImapSession::SendLine(const QByteArray& text)
{
    // The counter restarts at 1 for each connection in OpenSession.
    const QByteArray tag = 'A' + QByteArray::number(m_nextTag++);
    Writeln(tag + ' ' + text);
    return tag;
}

// Sends the command. A literal waits for the server's go-ahead unless LITERAL+ (or,
// for a short one, LITERAL-) lets it follow at once. A refusal before the end is put
// into *early and the rest is not sent.
QByteArray TImapSession::Send(const TCommand& command, TImapResponse* early)
{
    const QByteArray tag = 'A' + QByteArray::number(m_nextTag++);
    QByteArray out = tag + ' ';
    for (qsizetype i = 0; i < command.texts.size(); ++i) {
        out += command.texts[i];
        // Past the last literal, the rest of the text and the line end finish the command: for
        // texts ["LOGIN \"u\" ", ""] the first pass writes A3 LOGIN "u" {5} and the password, and
        // the second writes the empty line end.
        if (i >= command.literals.size()) {
            Writeln(out);
            break;
        }
        const QByteArray& literal = command.literals[i];
        // LITERAL+ lets a literal of any size follow at once, LITERAL- only one of up to 4096
        // bytes; any other literal waits for the server's "+".
        const bool nonSynchronizing =
            HasCapability("LITERAL+") || (HasCapability("LITERAL-") && literal.size() <= 4096);
        out += '{' + QByteArray::number(literal.size()) + (nonSynchronizing ? "+}" : "}");
        Writeln(out);
        if (!nonSynchronizing) {
            for (;;) {
                TImapResponse response = ReadResponse();
                if (response.kind == TImapResponse::Kind::Continuation)
                    break;
                // The command's own tagged answer before the go-ahead is a refusal: it is handed
                // back and the literal is never sent. early must not be null here.
                if (response.kind == TImapResponse::Kind::Tagged && response.tag == tag) {
                    *early = std::move(response);
                    return tag;
                }
            }
        }
        // Written without a line end, since the next text goes on the same line after the
        // literal's bytes.
        Write(literal);
        out.clear();
    }
    return tag;
}

TImapResponse TImapSession::WaitFor(const QByteArray& tag, const TUntagged& untagged)
{
    // An answer read earlier while waiting for another tag is returned without reading.
    if (const auto early = m_answered.find(tag); early != m_answered.end()) {
        TImapResponse response = std::move(*early);
        m_answered.erase(early);
        return response;
    }
    for (;;) {
        TImapResponse response = ReadResponse();
        if (response.kind == TImapResponse::Kind::Tagged) {
            ReportStatus(1, response.line);
            if (response.tag == tag)
                return response;
            // Answers to other tags wait for a later WaitFor, up to 1000 of them; beyond that they
            // are dropped.
            if (m_answered.size() < 1000)
                m_answered.insert(response.tag, std::move(response));
            continue;
        }
        if (response.kind == TImapResponse::Kind::Untagged && untagged)
            untagged(response);
    }
}

TImapResponse TImapSession::Execute(const TCommand& command, const TUntagged& untagged)
{
    TImapResponse early;
    const QByteArray tag = Send(command, &early);
    // A non-empty tag means Send already has the server's verdict.
    if (!early.tag.isEmpty())
        return early;
    return WaitFor(tag, untagged);
}

TImapResponse TImapSession::Execute(const QByteArray& text, const TUntagged& untagged)
{
    return WaitFor(SendLine(text), untagged);
}

void TImapSession::Connect()
{
    bool asked = false;
    // The handler is asked at most once; after that the loop ends even if a field is still empty,
    // and log-in goes ahead with what there is.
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

    const bool wasBusy = m_sessionBusy;
    m_sessionBusy = true;
    // The flag is set for the whole connection so public operations called from callbacks return
    // early, and it is restored to its earlier value rather than cleared.
    auto busy = qScopeGuard([&] { m_sessionBusy = wasBusy; });
    bool loggedIn = false;
    std::exception_ptr failure;
    OpenSession();
    try {
        if (!m_preauth) {
            // LogIn returns false only after the first refusal, once OnAuthenticationFailed
            // supplied new credentials; a second refusal throws, so there are at most two
            // attempts.
            for (int refusals = 0;; ++refusals) {
                if (LogIn(refusals))
                    break;
            }
        } else {
            // A PREAUTH greeting means the server logged the connection in already.
            m_mechanism = "PREAUTH";
        }
        SelectFolder();
        loggedIn = true;
    } catch (...) {
        failure = std::current_exception();
        // Closes the session while keeping the failure to rethrow after OnConnect is decided.
        QuitAfterFailure();
    }
    // The guard is dismissed and the flag restored by hand so that OnConnect runs with the earlier
    // busy state.
    busy.dismiss();
    m_sessionBusy = wasBusy;
    if (loggedIn && OnConnect)
        OnConnect();
    if (failure)
        std::rethrow_exception(failure);
}

// Connects (TLS from the first byte when asked for), reads the greeting and the
// capabilities and, for StartTls, protects the session before anything else is sent.
// A certificate refused is offered to OnCertificateRejected once.
void TImapSession::OpenSession()
{
    OpenTrusting([this] {
        // Each connection starts with fresh tags, no stored answers, no logout under way and no
        // capabilities.
        TLineSocket::Connect();
        m_nextTag = 1;
        m_answered.clear();
        m_loggingOut = false;
        m_capabilities.clear();
        try {
            // Read directly, not through ReadResponse, so a BYE greeting is reported here with its
            // own message instead of by TakeUntagged.
            const TImapResponse greeting = m_reader.Read();
            if (greeting.kind != TImapResponse::Kind::Untagged
                || (greeting.status != "OK" && greeting.status != "PREAUTH")) {
                DropConnection();
                throw Exception(greeting.status == "BYE"
                                    ? "The server refused the connection: " + greeting.text
                                    : "The server did not greet as an IMAP server does: " + greeting.line);
            }
            m_preauth = greeting.status == "PREAUTH";
            TakeCodes(greeting);
            // The greeting's CAPABILITY code may already have filled the list; otherwise the
            // untagged reply to CAPABILITY fills it.
            if (m_capabilities.isEmpty())
                Execute("CAPABILITY");
            if (!m_capabilities.contains("IMAP4REV1") && !m_capabilities.contains("IMAP4REV2"))
                throw Exception("The server does not speak IMAP4rev1. Check the port and the protocol.");
            if (Security == TSecurity::StartTls)
                StartTls();
        } catch (const ECertificateRejected&) {
            // A rejected certificate passes on without closing the session, so the caller can
            // offer it.
            throw;
        } catch (...) {
            QuitAfterFailure();
            throw;
        }
    });
}

// STARTTLS, then the capabilities again: those sent in clear text may have been forged.
void TImapSession::StartTls()
{
    if (m_preauth) {
        DropConnection();
        throw Exception("The server logged this connection in before STARTTLS (PREAUTH), so it cannot be "
                        "protected. Choose TLS (port 993) or no security for this account.");
    }
    if (!HasCapability("STARTTLS")) {
        DropConnection();
        throw Exception("The server does not offer STARTTLS, so the password would cross the network "
                        "unencrypted. It was not sent. Choose TLS (port 993) or, if you accept the risk, "
                        "no security for this account.");
    }
    const TImapResponse reply = Execute("STARTTLS");
    if (reply.status != "OK")
        throw Exception("The server refused STARTTLS: " + reply.text);
    StartClientTls();
    // The list sent in clear text is dropped and asked for again under TLS.
    m_capabilities.clear();
    Execute("CAPABILITY");
}

// One log-in attempt by the mechanism the method and the server's offer give.
bool TImapSession::LogIn(int refusals)
{
    if (LoginMethod == TLoginMethod::Apop)
        throw Exception("APOP is a log-in method of POP3 only. Choose Automatic or Password as the log-in "
                        "method in the account's properties.");
    QByteArray mechanisms;
    for (const QByteArray& capability : m_capabilities) {
        // "AUTH=PLAIN" and "AUTH=SCRAM-SHA-256" make the offer "SASL PLAIN SCRAM-SHA-256".
        if (capability.startsWith("AUTH="))
            mechanisms += ' ' + capability.mid(5);
    }
    TServerOffer offer{{}, {"SASL" + mechanisms}, true, {}};
    QByteArray mechanism = ChooseMechanism(LoginMethod, offer);
    const bool loginDisabled = HasCapability("LOGINDISABLED");
    TImapResponse reply;
    // The mechanism "USER" takes the plain LOGIN command; any other goes through AUTHENTICATE.
    if (mechanism == "USER") {
        if (loginDisabled) {
            throw Exception(Security == TSecurity::None
                                ? "The server takes no password on a connection without encryption "
                                  "(LOGINDISABLED), and offers no other log-in method this program knows. "
                                  "Nothing was sent. Choose TLS (port 993) or STARTTLS for this account."
                                : "The server takes no password by LOGIN (LOGINDISABLED) and offers no other "
                                  "log-in method this program knows. Nothing was sent.");
        }
        m_mechanism = "LOGIN";
        TCommand login;
        login.Add("LOGIN");
        login.AddString(UserID);
        login.AddString(Password);
        reply = Execute(login);
    } else {
        m_mechanism = mechanism;
        reply = Authenticate(mechanism);
    }
    return CheckLogin(reply, refusals);
}

bool TImapSession::CheckLogin(const TImapResponse& reply, int refusals)
{
    if (reply.status == "OK") {
        // An OK carrying a CAPABILITY code has already updated the list through TakeCodes.
        if (reply.code != "CAPABILITY") {
            // The capabilities may change with the log-in.
            m_capabilities.clear();
            Execute("CAPABILITY");
        }
        return true;
    }
    if (IsRefusalOfAnotherKind(reply.code)) {
        QByteArray advice;
        if (reply.code == "UNAVAILABLE")
            advice = "The server has a temporary problem. Try again later.";
        else if (reply.code == "INUSE" || reply.code == "LIMIT")
            advice = "The mailbox is in use by other sessions (another mail program may be checking it). "
                     "Try again when they have finished.";
        else
            advice = "The server cannot let this account log in now; the password was not the problem.";
        // Raised without OnAuthenticationFailed, since new credentials would not help.
        throw ELoginRefused(advice + ServerSaid(reply), reply.code, -1);
    }
    const QByteArray failed = "Authentication failed" + ServerSaid(reply);
    if (refusals > 0 || !OnAuthenticationFailed)
        throw Exception(failed);
    bool handled = false;
    OnAuthenticationFailed(handled);
    if (!handled)
        throw Exception(failed);
    // New credentials from the handler are checked as strictly as the first ones in Connect.
    if (HoldsLineBreakOrNul(UserID) || HoldsLineBreakOrNul(Password))
        throw Exception("The user name or the password contains a line break or a NUL character");
    // Tells Connect to call LogIn again, now with refusals at 1.
    return false;
}

// AUTHENTICATE (RFC 3501 6.2.2): the initial response on the command line with SASL-IR
// (RFC 4959), challenge and response until the server's tagged verdict.
TImapResponse TImapSession::Authenticate(const QByteArray& mechanism)
{
    TSaslClient client(mechanism, UserID, Password);
    const QByteArray initial = client.InitialResponse();
    // With SASL-IR the initial response goes on the command line, "=" standing for an empty one;
    // without it, the response is sent at the first continuation, round 0.
    const bool inlined = HasCapability("SASL-IR");
    const QByteArray tag =
        SendLine("AUTHENTICATE " + mechanism + (inlined ? ' ' + (initial.isEmpty() ? QByteArray("=") : initial) : ""));
    for (int round = 0;; ++round) {
        TImapResponse reply = ReadResponse();
        if (reply.kind == TImapResponse::Kind::Tagged && reply.tag == tag) {
            // A SCRAM client that has not completed means the server's signature was not checked,
            // so even an OK closes the session.
            if (reply.status == "OK" && mechanism.startsWith("SCRAM") && !client.Complete()) {
                DropConnection();
                throw Exception("The server accepted the log-in without proving that it knows the password "
                                "(its SCRAM signature is missing). The session was closed.");
            }
            return reply;
        }
        // Untagged responses were already handled by ReadResponse and are skipped.
        if (reply.kind != TImapResponse::Kind::Continuation)
            continue;
        QByteArray response;
        try {
            // Twenty continuations bound an exchange that never ends.
            if (round == 20)
                throw Exception("The server's " + mechanism + " exchange does not end");
            response = round == 0 && !inlined ? initial : StepBesideTheLoop(client, reply.text.trimmed());
        } catch (...) {
            Writeln("*"); // cancels; the server answers with a tagged BAD
            // Reads up to the tagged answer so the session stays in step before the error is
            // rethrown.
            WaitFor(tag);
            throw;
        }
        Writeln(response);
    }
}

void TImapSession::SelectFolder()
{
    // Cleared first so that nothing from an earlier folder or a failed SELECT remains.
    m_folderReadOnly = false;
    m_uidValidity = m_uidValidityNow = 0;
    m_exists = 0;
    m_seqUids.clear();
    m_uids.clear();
    m_sizes.clear();
    const QString folder = QString::fromUtf8(Folder);
    TCommand select;
    select.Add(ReadOnly ? "EXAMINE" : "SELECT");
    // INBOX is matched without regard to case and sent as an atom; other names are encoded and
    // sent quoted or as a literal.
    if (folder.isEmpty() || folder.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        select.Add(" INBOX");
    else
        select.AddString(imap::EncodeMailboxName(folder));
    const TImapResponse reply = Execute(select);
    if (reply.status != "OK")
        throw Exception("The folder \"" + (folder.isEmpty() ? QByteArray("INBOX") : Folder)
                        + "\" cannot be opened." + ServerSaid(reply));
    // EXAMINE opens the folder read-only even when the server sends no READ-ONLY code.
    if (ReadOnly)
        m_folderReadOnly = true;
    m_uidValidity = m_uidValidityNow;
    // The EXISTS count from the SELECT, capped at the largest int.
    m_messageCount = int(std::min<qint64>(m_exists, 0x7fffffff));
}

void TImapSession::Noop()
{
    if (m_sessionBusy)
        return;
    m_sessionBusy = true;
    auto busy = qScopeGuard([this] { m_sessionBusy = false; });
    EnsureConnected();
    // Untagged news that comes with the reply updates the folder state through ReadResponse.
    const TImapResponse reply = Execute("NOOP");
    if (reply.status != "OK")
        throw Exception(reply.line);
}

void TImapSession::Disconnect()
{
    if (!Connected()) {
        TLineSocket::Disconnect();
        return;
    }
    // Lets the BYE that precedes the tagged OK pass without TakeUntagged raising.
    m_loggingOut = true;
    TImapResponse reply;
    try {
        reply = Execute("LOGOUT");
    } catch (const ESockError&) {
        // A server that closes at its BYE without the tagged answer has logged out.
        TLineSocket::Disconnect();
        return;
    } catch (...) {
        TLineSocket::Disconnect();
        throw;
    }
    // The socket is closed on every path before the reply is judged.
    TLineSocket::Disconnect();
    if (reply.status != "OK")
        throw Exception(reply.line);
}

bool TImapSession::QuitAfterFailure()
{
    if (!Connected())
        return false;
    // Errors of the logout are swallowed so that the failure that led here stays the one reported;
    // the result says whether there was a connection.
    try {
        Disconnect();
    } catch (...) {
    }
    return true;
}

QHash<int, QByteArray> TImapSession::UniqueIds()
{
    QHash<int, QByteArray> ids;
    // Keys are 1-based positions and values "validity.uid": with UIDVALIDITY 3 and UID 42 first,
    // the map holds 1 → "3.42"; entries with UID 0 are skipped.
    const QByteArray validity = QByteArray::number(m_uidValidity) + '.';
    for (qsizetype i = 0; i < m_uids.size(); ++i) {
        if (m_uids[i] != 0)
            ids.insert(int(i + 1), validity + QByteArray::number(m_uids[i]));
    }
    return ids;
}

QList<TImapSession::TFolder> TImapSession::ListFolders()
{
    EnsureConnected();
    QList<TFolder> folders;
    // SPECIAL-USE attributes are requested only when the server has both extensions.
    const bool specialUse = HasCapability("SPECIAL-USE") && HasCapability("LIST-EXTENDED");
    const TImapResponse reply =
        Execute(specialUse ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\"", [&](const TImapResponse& r) {
            // A LIST response needs its attribute list, delimiter and name; anything else is
            // ignored, and a NIL delimiter gives empty text.
            if (r.status != "LIST" || r.data.size() < 3 || r.data[0].kind != TImapValue::Kind::List)
                return;
            TFolder folder;
            for (const TImapValue& attribute : r.data[0].items) {
                folder.attributes.append(attribute.text);
                // Every attribute is kept; \Noselect or \NonExistent makes the folder
                // unselectable.
                if (attribute.IsAtom("\\Noselect") || attribute.IsAtom("\\NonExistent"))
                    folder.selectable = false;
            }
            folder.delimiter = r.data[1].text;
            folder.name = r.data[2].text;
            folder.displayName = imap::DecodeMailboxName(folder.name);
            folders.append(folder);
        });
    if (reply.status != "OK")
        throw Exception("The server did not list its folders." + ServerSaid(reply));
    return folders;
}
