// qrsweep: a sweep without a window, for timers. Each account named (or every one),
// POP3 or IMAP, is connected, filled, judged by the same friends, blocklist, filters
// applied after each fill and learned filter as in the window, and its marked messages
// are swept, the swept-mail bin first; the window's session controller chooses each
// account's session, so nothing here asks which protocol an account speaks. It never asks: what would need the user (a password, a sign-in,
// a certificate not yet trusted, a refused log-in) is that account's error.
//
//   qrsweep [--dry-run] [--json] (--account NAME... | --all)
//
// --all: the accounts included in All accounts (Account properties).
//
// Exit status: 0 every account done; 1 one failed (the others are still swept), the
// accounts file cannot be read, or there is no account to sweep; 2 usage (an unknown
// option or account name).
#include "accounts/accountlock.h"
#include "accounts/accountstore.h"
#include "accounts/oauth.h"
#include "data/memtable.h"
#include "data/screentext.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/secretstore.h"
#include "platform/sound.h"
#include "sweeper/maindialogs.h"
#include "sweeper/sessioncontroller.h"
#include "sweeper/settings.h"
#include "transport/login.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>

#include <cstdio>

namespace {

// The answers of a program that nobody watches: every question declined, every text
// kept as what went wrong.
class TNoQuestions : public IMainDialogs {
public:
    Answer Message(const QString& text, const QString& caption, Icon icon, Buttons buttons) override
    {
        Q_UNUSED(caption);
        if (buttons != Buttons::Ok)
            m_said << QStringLiteral("Needs the user (qrsweep does not ask): %1").arg(text);
        else
            (icon == Icon::Information ? m_notes : m_said) << text;
        return buttons == Buttons::YesNo ? Answer::No : buttons == Buttons::OkCancel ? Answer::Cancel : Answer::Ok;
    }
    bool AskAuthentication(const QString& host, QByteArray& user, QByteArray& password) override
    {
        Q_UNUSED(user);
        Q_UNUSED(password);
        m_said << QStringLiteral("The server %1 refused the log-in.").arg(host);
        return false;
    }
    // What went wrong, on one line; empty when nothing did. Notes (said for the user's
    // information) count only where something failed: withNotes.
    QString Failure(bool withNotes = false) const
    {
        QStringList said = withNotes ? m_notes + m_said : m_said;
        // The session's bare heading says nothing the details after it do not.
        if (said.size() > 1)
            said.removeAll(QStringLiteral("Operation failed"));
        return OneLine(said.join(QLatin1Char(' ')));
    }
    void Clear()
    {
        m_said.clear();
        m_notes.clear();
    }

private:
    QStringList m_said;
    QStringList m_notes;
};

struct Swept {
    QString from, subject, reason;
    int number = 0; // MM_Number of the row
};

struct Outcome {
    QString account;
    bool done = false;
    int messages = 0;
    QList<Swept> swept;
    QString error;
};

// Runs a server command of the controller to its end within the deadline: every wait
// of the command gives up once it has passed (a server that drips its bytes as well),
// so the next account is reached in time. False when it ran out (the session is then
// given up).
bool RunToEnd(TSessionController& controller, TServerCommand command, QDeadlineTimer deadline)
{
    return controller.RunServerCommand(command, deadline);
}

// Why the current account cannot log in from this run although its secret exists: it
// is kept in the desktop keyring alone and no keyring answers here (a timer started
// outside the desktop session has no session bus with one). Empty when it can.
QString KeyringOutOfReach(TMemTable& table, ISecretStore& secrets, const QString& name)
{
    if (table.FieldByName("ACC_Key").AsString().isEmpty())
        return {};
    const bool token = UsesAccessToken(LoginMethodFromNumber(table.FieldByName("ACC_Login").AsInteger()));
    const bool inFile = token ? !TOAuthSettings::FromJson(table.FieldByName("ACC_OAuth").AsString())
                                     .scrambledRefreshToken.isEmpty()
                              : !table.FieldByName("ACC_Pass").AsString().isEmpty();
    if (inFile || secrets.Available())
        return {};
    return QStringLiteral("The %1 of the account %2 is kept in the desktop keyring, which this run cannot reach: no "
                          "keyring answers on its session bus (a timer started outside the desktop session has "
                          "none). Run qrsweep from within your desktop session; for the timer, stay logged in to "
                          "the desktop and give the user manager the session's bus "
                          "(systemctl --user import-environment DBUS_SESSION_BUS_ADDRESS).")
        .arg(token ? QStringLiteral("sign-in (its refresh token)") : QStringLiteral("password"), name);
}

Outcome SweepAccount(const QString& name, bool dryRun, TRegistry& registry, ISecretStore& secrets)
{
    Outcome outcome;
    outcome.account = name;
    TNoQuestions dialogs;
    TSettings settings;
    THeadlessSettingsWindow window;
    LoadSettings(settings, registry, window, dialogs);
    dialogs.Clear();
    settings.ConfirmDelete = false; // nobody to ask: the marks are the rules' own
    settings.Offline = false;
    // No sounds and no dial-up line hung up: nobody is at the desk.
    TSilentPlayer silence;
    TNoDialUp noDialUp;
    TSessionController::Services services{&dialogs,
                                          &silence,
                                          &noDialUp,
                                          &registry,
                                          AccountsFilePath(),
                                          QDBusConnection::sessionBus(),
                                          &secrets,
                                          [](const QUrl&) { return false; }, // a sign-in needs the user
                                          TSenderRules::DefaultFolder()};
    TSessionController controller(services, settings);
    // The rows are judged, not taught: nobody chose what stays unmarked.
    controller.LearnedSettings().fromSweeps = false;
    TSessionAccounts& accounts = controller.Accounts();
    accounts.LoadFile();
    TMemTable& table = accounts.Table();
    const int nameField = table.FieldNo("ACC_Name");
    int position = -1;
    for (int row = 0; row < table.RecordCount() && position < 0; ++row) {
        if (QString::fromUtf8(table.ValueAt(row, nameField)) == name)
            position = row;
    }
    if (position < 0) {
        outcome.error = QStringLiteral("There is no such account.");
        return outcome;
    }
    table.SetRecNo(position + 1);
    // Held by another program (the window, or another qrsweep): left alone. Asked here
    // so that the message says what a run without a window does about it.
    QString holder;
    if (!TAccountLock(AccountsFilePath()).Take(name.toUtf8(), &holder)) {
        outcome.error = QStringLiteral("The account %1 is in use by %2, and was left alone: it is swept by a later "
                                       "run once that program is done with it.")
                            .arg(name, holder);
        return outcome;
    }
    outcome.error = KeyringOutOfReach(table, secrets, name);
    if (!outcome.error.isEmpty())
        return outcome;

    const QDeadlineTimer deadline(std::chrono::minutes(15));
    // What ran out of time says so beside the session's own words.
    const QString givenUp = QStringLiteral("Given up after 15 minutes, the time qrsweep allows each account.");
    const bool connectEnded = RunToEnd(controller, TServerCommand::Connect, deadline);
    if (!connectEnded || !controller.Connected()) {
        outcome.error = dialogs.Failure(true);
        if (!connectEnded)
            outcome.error = (givenUp + QLatin1Char(' ') + outcome.error).trimmed();
        if (outcome.error.isEmpty())
            outcome.error = QStringLiteral("The account could not be connected.");
        return outcome;
    }
    const TMemTable& list = *controller.Messages();
    outcome.messages = list.RecordCount();
    const int deleted = list.FieldNo("Deleted"), from = list.FieldNo("MM_From"), subject = list.FieldNo("MM_Subj"),
              number = list.FieldNo("MM_Number");
    for (int row = 0; row < list.RecordCount(); ++row) {
        if (list.BooleanAt(row, deleted))
            outcome.swept << Swept{OneLine(ScreenText(list.ValueAt(row, from))).trimmed(),
                                   OneLine(ScreenText(list.ValueAt(row, subject))).trimmed(), controller.MarkReason(row),
                                   list.IntegerAt(row, number)};
    }
    const TServerCommand end =
        dryRun || outcome.swept.isEmpty() ? TServerCommand::Disconnect : TServerCommand::SweepAndDisconnect;
    const bool ended = RunToEnd(controller, end, deadline);
    outcome.error = dialogs.Failure();
    if (!ended)
        outcome.error = (givenUp + QLatin1Char(' ') + outcome.error).trimmed();
    outcome.done = outcome.error.isEmpty();
    if (end == TServerCommand::SweepAndDisconnect) {
        // Swept is what the server confirmed: its DELE accepted and the QUIT that
        // followed accepted too (a sweep cut short may still have deleted some).
        const QSet<int> confirmed = controller.Session()->QuitAccepted() ? controller.SweepDeleted() : QSet<int>();
        outcome.swept.removeIf([&](const Swept& s) { return !confirmed.contains(s.number); });
    }
    return outcome;
}

void Print(const QList<Outcome>& outcomes, bool dryRun, bool json)
{
    if (json) {
        QJsonArray accounts;
        for (const Outcome& o : outcomes) {
            QJsonArray swept;
            for (const Swept& s : o.swept)
                swept.append(QJsonObject{{"from", s.from}, {"subject", s.subject}, {"reason", s.reason}});
            // A dry run deletes nothing: its list is what would go.
            QJsonObject account{{"account", o.account},
                                {"done", o.done},
                                {"messages", o.messages},
                                {dryRun ? "wouldSweep" : "swept", swept}};
            if (!o.error.isEmpty())
                account.insert("error", o.error);
            accounts.append(account);
        }
        const QJsonObject all{{"dryRun", dryRun}, {"accounts", accounts}};
        std::fputs(QJsonDocument(all).toJson(QJsonDocument::Indented).constData(), stdout);
        return;
    }
    // A message's line: its fields separated by tabs, none holding a tab of its own.
    auto field = [](const QString& text) { return OneLine(text).replace(QLatin1Char('\t'), QLatin1Char(' ')); };
    for (const Outcome& o : outcomes) {
        const QString account = OneLine(o.account);
        for (const Swept& s : o.swept)
            std::printf("%s\t%s\t%s\t%s\t%s\n", qPrintable(field(o.account)), dryRun ? "would sweep" : "swept",
                        qPrintable(field(s.from)), qPrintable(field(s.subject)), qPrintable(field(s.reason)));
        if (!o.done)
            std::printf("%s: failed: %s\n", qPrintable(account), qPrintable(o.error));
        else
            std::printf("%s: %d of %d message(s) %s\n", qPrintable(account), int(o.swept.size()), o.messages,
                        dryRun ? "would be swept (dry run)" : "swept");
    }
}

// A run that sweeps no account: why, on stderr (or as the JSON of the outcome), and
// the exit status.
int Refuse(const QString& why, int status, bool dryRun, bool json)
{
    if (json) {
        const QJsonObject all{{"dryRun", dryRun}, {"accounts", QJsonArray()}, {"error", why}};
        std::fputs(QJsonDocument(all).toJson(QJsonDocument::Indented).constData(), stdout);
    } else {
        std::fprintf(stderr, "qrsweep: %s\n", qPrintable(why));
    }
    return status;
}

QString Quoted(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted << QLatin1Char('"') + OneLine(name) + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

const char kUsage[] = "usage: qrsweep [--dry-run] [--json] (--account NAME... | --all)\n"
                      "Try 'qrsweep --help' for more.\n";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The name the lock file gives for "who has the account".
    QCoreApplication::setApplicationName(QStringLiteral("qrsweep"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick Software"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARROW_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sweeps the POP3 and IMAP accounts of Quarrow by its rules, without a window.\n"
                       "An IMAP account is swept the same way: its folder (INBOX unless its properties name\n"
                       "another) is listed, and its marked messages move to the Junk folder or to Trash, or\n"
                       "are deleted, as its properties say."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption account(QStringLiteral("account"), QStringLiteral("An account to sweep (repeatable)."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("Sweep every account included in All accounts."));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QStringLiteral("List what would be swept; delete nothing."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Write the outcome as JSON."));
    parser.addOptions({account, all, dryRun, json});
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "qrsweep: %s\n%s", qPrintable(parser.errorText()), kUsage);
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("qrsweep %s\n", QUARROW_VERSION);
        return 0;
    }
    if (parser.isSet(all) == parser.isSet(account) || !parser.positionalArguments().isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const bool dry = parser.isSet(dryRun), asJson = parser.isSet(json);
    TMemTable accounts;
    DefineAccTable(accounts);
    const QString failure = LoadAccounts(accounts, AccountsFilePath());
    if (!failure.isEmpty())
        return Refuse(QStringLiteral("The accounts file is damaged or cannot be read, so no account was swept (%1). "
                                     "Quarrow keeps the file as it is; open Quarrow to see it and to add accounts "
                                     "anew.")
                          .arg(failure),
                      1, dry, asJson);
    QStringList known, included;
    const int nameField = accounts.FieldNo("ACC_Name"), notInAll = accounts.FieldNo("ACC_NotInAll");
    for (int row = 0; row < accounts.RecordCount(); ++row) {
        known << QString::fromUtf8(accounts.ValueAt(row, nameField));
        if (!accounts.BooleanAt(row, notInAll))
            included << known.last();
    }
    if (known.isEmpty())
        return Refuse(QStringLiteral("There is no account to sweep: Quarrow has none yet (add one in its Accounts "
                                     "window)."),
                      1, dry, asJson);
    QStringList names = parser.values(account);
    if (parser.isSet(all)) {
        names = included;
        if (names.isEmpty())
            return Refuse(QStringLiteral("There is no account to sweep: no account is included in All accounts "
                                         "(turn on \"Include in All accounts\" in an account's properties in "
                                         "Quarrow, or name one with --account). The accounts are: %1.")
                              .arg(Quoted(known)),
                          1, dry, asJson);
    }
    names.removeDuplicates();
    QStringList unknown;
    for (const QString& name : std::as_const(names))
        if (!known.contains(name))
            unknown << name;
    if (!unknown.isEmpty())
        return Refuse(QStringLiteral("There is no account named %1. The accounts are: %2.")
                          .arg(Quoted(unknown), Quoted(known)),
                      2, dry, asJson);
    TRegistry registry;
    TKeyring keyring;
    QList<Outcome> outcomes;
    for (const QString& name : names)
        outcomes << SweepAccount(name, dry, registry, keyring);
    Print(outcomes, dry, asJson);
    const bool failed = std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return !o.done; });
    return failed ? 1 : 0;
}
