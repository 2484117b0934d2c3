// qrsweep: a sweep without a window, for timers. Each account named (or every one) is
// connected, filled, judged by the same friends, blocklist, filters applied after each
// fill and learned filter as in the window, and its marked messages are swept, the
// swept-mail bin first. It never asks: what would need the user (a password, a sign-in,
// a certificate not yet trusted, a refused log-in) is that account's error.
//
//   qrsweep [--dry-run] [--json] (--account NAME... | --all)
//
// --all: the accounts included in All accounts (Account properties).
//
// Exit status: 0 every account done, 1 one failed (the others are still swept), 2 usage.
#include "accounts/accountstore.h"
#include "data/memtable.h"
#include "data/screentext.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/secretstore.h"
#include "platform/sound.h"
#include "sweeper/maindialogs.h"
#include "sweeper/sessioncontroller.h"
#include "sweeper/settings.h"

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
        const QStringList said = withNotes ? m_notes + m_said : m_said;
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

    const QDeadlineTimer deadline(std::chrono::minutes(15));
    if (!RunToEnd(controller, TServerCommand::Connect, deadline) || !controller.Connected()) {
        outcome.error = dialogs.Failure(true);
        if (outcome.error.isEmpty())
            outcome.error = QStringLiteral("The account could not be connected.");
        return outcome;
    }
    const TMemTable& list = *controller.Messages();
    outcome.messages = list.RecordCount();
    const int deleted = list.FieldNo("Deleted"), from = list.FieldNo("MM_From"), subject = list.FieldNo("MM_Subj");
    for (int row = 0; row < list.RecordCount(); ++row) {
        if (list.BooleanAt(row, deleted))
            outcome.swept << Swept{OneLine(ScreenText(list.ValueAt(row, from))).trimmed(),
                                   OneLine(ScreenText(list.ValueAt(row, subject))).trimmed(), controller.MarkReason(row)};
    }
    const TServerCommand end =
        dryRun || outcome.swept.isEmpty() ? TServerCommand::Disconnect : TServerCommand::SweepAndDisconnect;
    const bool ended = RunToEnd(controller, end, deadline);
    outcome.error = dialogs.Failure();
    if (!ended && outcome.error.isEmpty())
        outcome.error = QStringLiteral("The sweep took longer than 15 minutes and was stopped.");
    outcome.done = outcome.error.isEmpty();
    if (!outcome.done && end == TServerCommand::SweepAndDisconnect)
        outcome.swept.clear(); // what the server deleted before the failure is in the bin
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
            QJsonObject account{{"account", o.account}, {"done", o.done}, {"messages", o.messages}, {"swept", swept}};
            if (!o.error.isEmpty())
                account.insert("error", o.error);
            accounts.append(account);
        }
        const QJsonObject all{{"dryRun", dryRun}, {"accounts", accounts}};
        std::fputs(QJsonDocument(all).toJson(QJsonDocument::Indented).constData(), stdout);
        return;
    }
    for (const Outcome& o : outcomes) {
        const QString account = OneLine(o.account);
        for (const Swept& s : o.swept)
            std::printf("%s: %s\t%s\t%s\t(%s)\n", qPrintable(account), dryRun ? "would sweep" : "swept",
                        qPrintable(s.from), qPrintable(s.subject), qPrintable(s.reason));
        if (!o.done)
            std::printf("%s: failed: %s\n", qPrintable(account), qPrintable(o.error));
        else
            std::printf("%s: %d of %d message(s) %s\n", qPrintable(account), int(o.swept.size()), o.messages,
                        dryRun ? "would be swept (dry run)" : "swept");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The name the lock file gives for "who has the account".
    QCoreApplication::setApplicationName(QStringLiteral("qrsweep"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick Software"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sweeps POP3 accounts of Quarrow by its rules, without a window."));
    parser.addHelpOption();
    const QCommandLineOption account(QStringLiteral("account"), QStringLiteral("An account to sweep (repeatable)."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("Sweep every account included in All accounts."));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QStringLiteral("List what would be swept; delete nothing."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Write the outcome as JSON."));
    parser.addOptions({account, all, dryRun, json});
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "qrsweep: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(all) == parser.isSet(account) || !parser.positionalArguments().isEmpty()) {
        std::fputs("usage: qrsweep [--dry-run] [--json] (--account NAME... | --all)\n", stderr);
        return 2;
    }
    TRegistry registry;
    QStringList names = parser.values(account);
    if (parser.isSet(all)) {
        TMemTable accounts;
        const QString failure = LoadAccounts(accounts, AccountsFilePath());
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "qrsweep: %s\n", qPrintable(failure));
            return 1;
        }
        for (int row = 0; row < accounts.RecordCount(); ++row) {
            if (!accounts.BooleanAt(row, accounts.FieldNo("ACC_NotInAll")))
                names << QString::fromUtf8(accounts.ValueAt(row, accounts.FieldNo("ACC_Name")));
        }
    }
    names.removeDuplicates();
    TKeyring keyring;
    QList<Outcome> outcomes;
    for (const QString& name : names)
        outcomes << SweepAccount(name, parser.isSet(dryRun), registry, keyring);
    Print(outcomes, parser.isSet(dryRun), parser.isSet(json));
    const bool failed = std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return !o.done; });
    return failed ? 1 : 0;
}
