/*
 * Keeps one TMailCheck per watched account and folds what they find into one table and a few
 * totals for the tray and the list window. SetAccounts reuses or creates the checks and wires
 * their signals, StartChecks starts them, and each check's Checked or Ended rebuilds the merged
 * list through MergeLists. Every check shares the watch's single seen record. Each merged row
 * stores its check's position in m_checks, so CheckOfRow and FirstNewRow are only correct while
 * the list was merged after the last change to m_checks.
 */
#include "checker/mailwatch.h"

#include "data/memtable.h"
#include "data/messagetable.h"
#include "data/screentext.h"

TMailWatch::TMailWatch(TMailCheck::Services services, const TCheckerSettings& settings, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_settings(settings),
      m_seen(TMailCheck::SeenPath(m_services.seenPath)),
      m_list(new TMemTable(this))
{
    // Must come before any check is made: each check copies the services and so writes to this one
    // record.
    m_services.seen = &m_seen;
    messagetable::DefineWatchTable(*m_list);
}

void TMailWatch::SetAccounts(const QList<TWatchedAccount>& watched)
{
    QList<TWatchedAccount> accounts = watched;
    if (accounts.isEmpty())
        accounts.append(TWatchedAccount{});
    std::vector<TMailCheck*> checks;
    for (const TWatchedAccount& account : accounts) {
        // A check goes on while it watches the same mailbox; another protocol needs a
        // session of its own.
        auto same = std::find_if(m_checks.begin(), m_checks.end(), [&](const TMailCheck* c) {
            // All three must match; the same mailbox under another protocol gets a new check.
            return c->Account().Name == account.Name && c->Account().SeenKey() == account.SeenKey()
                   && c->Account().Protocol == account.Protocol;
        });
        TMailCheck* check = nullptr;
        if (same != m_checks.end()) {
            check = *same;
            // Erasing the match keeps a duplicate account from taking the same check twice, and
            // leaves only the dropped checks in m_checks.
            m_checks.erase(same);
            check->SetAccount(account);
        } else {
            check = new TMailCheck(m_services, m_settings, account, this);
            connect(check, &TMailCheck::Checked, this, [this, check] {
                MergeLists();
                // The merge runs before the signal, so a slot that reads List sees this check's
                // rows.
                emit Checked(check);
            });
            connect(check, &TMailCheck::StateChanged, this, &TMailWatch::StateChanged);
            // A check that failed in its fill too: the rows it read stay in view.
            connect(check, &TMailCheck::Ended, this, &TMailWatch::MergeLists);
        }
        checks.push_back(check);
    }
    for (TMailCheck* gone : m_checks) {
        // A check under way may be on the stack: it is given up and goes later.
        gone->disconnect(this);
        gone->Cancel();
        gone->deleteLater();
    }
    m_checks = std::move(checks);
    // Re-merging rewrites every MM_Check to the new order.
    MergeLists();
}

bool TMailWatch::InProgress() const
{
    return std::any_of(m_checks.begin(), m_checks.end(), [](const TMailCheck* c) { return c->InProgress(); });
}

void TMailWatch::StartChecks()
{
    // A start may wait for a token and meanwhile take in a new account list: only the
    // checks still listed start.
    const std::vector<TMailCheck*> checks = m_checks;
    for (TMailCheck* check : checks) {
        if (std::find(m_checks.begin(), m_checks.end(), check) != m_checks.end())
            check->Check();
    }
}

void TMailWatch::Looked()
{
    for (TMailCheck* check : m_checks)
        check->Looked();
}

void TMailWatch::ShowLooked()
{
    for (TMailCheck* check : m_checks)
        check->ShowLooked();
}

void TMailWatch::Cancel()
{
    for (TMailCheck* check : m_checks)
        check->Cancel();
}

// Every account's list, one after another, each row with its account's name and its
// check's index.
void TMailWatch::MergeLists()
{
    m_list->EmptyTable();
    for (size_t index = 0; index < m_checks.size(); ++index) {
        const TMailCheck* check = m_checks[index];
        const QByteArray name = check->Account().Name.toUtf8();
        messagetable::CopyRows(*check->List(), *m_list, [&](TMemTable& row) {
            row.FieldByName("MM_Account").SetAsString(name);
            // The row's position in m_checks at merge time, read back by CheckOfRow.
            row.FieldByName("MM_Check").SetAsInteger(int(index));
            // Kept with the row, so that the list sorts by it.
            const int number = row.FieldByName("MM_Number").AsInteger();
            // Reasons are cut to 255 bytes.
            row.FieldByName("MM_Sweep").SetAsString(check->SweepReasons().value(number).toUtf8().left(255));
        });
    }
    if (!m_list->IsEmpty())
        m_list->First();
}

const TMailCheck* TMailWatch::CheckOfRow(int row, int* number) const
{
    // An out-of-range row returns null and leaves *number untouched.
    if (row < 0 || row >= m_list->RecordCount())
        return nullptr;
    const int index = m_list->IntegerAt(row, m_list->FieldNo("MM_Check"));
    *number = m_list->IntegerAt(row, m_list->FieldNo("MM_Number"));
    // An index from a list merged before the checks changed yields null instead of a wrong check.
    return index >= 0 && size_t(index) < m_checks.size() ? m_checks[size_t(index)] : nullptr;
}

int TMailWatch::FirstNewRow(const TMailCheck* check) const
{
    for (int row = 0; row < m_list->RecordCount(); ++row) {
        int number = 0;
        // The row counts only when its check matches and its number was first seen by that check's
        // last check.
        if (CheckOfRow(row, &number) == check && check->FreshNumbers().contains(number))
            return row;
    }
    return -1;
}

int TMailWatch::Waiting() const
{
    int count = 0;
    for (const TMailCheck* check : m_checks)
        count += std::max(check->Waiting(), 0);
    return count;
}

int TMailWatch::Fresh() const
{
    int count = 0;
    for (const TMailCheck* check : m_checks)
        count += int(check->NewNumbers().size());
    return count;
}

int TMailWatch::ForSweep() const
{
    int count = 0;
    for (const TMailCheck* check : m_checks)
        count += int(check->SweepReasons().size());
    return count;
}

int TMailWatch::Unsure() const
{
    int count = 0;
    for (const TMailCheck* check : m_checks)
        count += int(check->UnsureReasons().size());
    return count;
}

QByteArray TMailWatch::Face(bool disabled) const
{
    if (disabled)
        return "QRTW_ICON_DISABLED";
    if (Waiting() > 0)
        return Fresh() > 0 ? "QRTW_ICON_NEW_MAIL" : "QRTW_ICON_MAIL";
    return "QRTW_ICON_ENABLED";
}

QString TMailWatch::Hint(bool disabled) const
{
    // What one check found; with several accounts each is named, a failing one too.
    auto state = [](const TMailCheck* check) {
        if (check->SignInNeeded())
            return QStringLiteral("sign-in needed. Connect in Quarrow to sign in with your mail provider.");
        QString text;
        const int waiting = check->Waiting();
        if (waiting < 0)
            text = QStringLiteral("not checked yet");
        else if (waiting == 0)
            text = QStringLiteral("no mail waits");
        else
            text = QStringLiteral("%1 message(s) wait, %2 new").arg(waiting).arg(check->NewNumbers().size());
        if (check->LastFailed())
            text += QStringLiteral("; the last check failed: ") + check->FailureText();
        return text;
    };
    const QString title = disabled ? QStringLiteral("Quarrow Tidewatch (disabled)") : QStringLiteral("Quarrow Tidewatch");
    if (m_checks.size() == 1) {
        // A sign-in message always uses the bare name, even when disabled.
        if (m_checks.front()->SignInNeeded())
            return QStringLiteral("Quarrow Tidewatch: ") + state(m_checks.front());
        return title + QStringLiteral(": ") + state(m_checks.front());
    }
    QStringList parts;
    for (const TMailCheck* check : m_checks)
        parts << OneLine(check->Account().Name) + QStringLiteral(": ") + state(check);
    return title + QStringLiteral("\n") + parts.join(QLatin1Char('\n'));
}

QString TMailWatch::NewTitle(const TMailCheck* check) const
{
    // Both counts over the same messages: the new ones.
    QString title = QStringLiteral("%1 new").arg(check->FreshNumbers().size());
    if (const int newForSweep = check->NewForSweep(); newForSweep > 0)
        title += QStringLiteral(", %1 for the sweep").arg(newForSweep);
    if (const int newUnsure = check->NewUnsure(); newUnsure > 0)
        title += QStringLiteral(", %1 unsure").arg(newUnsure);
    if (m_checks.size() > 1)
        title = OneLine(check->Account().Name) + QStringLiteral(": ") + title;
    return title;
}
