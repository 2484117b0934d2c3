#pragma once

#include "checker/checkersettings.h"
#include "checker/mailcheck.h"
#include "data/seenmessages.h"

#include <QObject>

#include <vector>

class TMemTable;

// Every watched account's check, without widgets: one TMailCheck per account (one
// without an account when none is published), each started at a tick unless its own
// check still runs, each ending on its own, so a slow account holds up only itself;
// their lists merged into one (each row with its account); what
// they found summed up for the tray and the list window; one record of the messages
// every account announced. The windows show it (Checked, StateChanged).
class TMailWatch : public QObject {
    Q_OBJECT
public:
    // services.seen is the watch's own record; settings: the checker's record.
    TMailWatch(TMailCheck::Services services, const TCheckerSettings& settings, QObject* parent = nullptr);

    // The accounts to watch: the checks of accounts still watched keep what they found.
    void SetAccounts(const QList<TWatchedAccount>& accounts);
    const std::vector<TMailCheck*>& Checks() const { return m_checks; }
    // The list of every account: MailTable's fields, MM_Account and MM_Check.
    TMemTable* List() const { return m_list; }
    bool InProgress() const;
    // Starts the check of every account whose last check has ended (one still running
    // is left to it) and returns at once: each account is told (Checked) as soon as
    // its own check ends.
    void StartChecks();
    // The user has looked at the list: no message listed is new for a later check.
    void Looked();
    // The new marks of what the user has looked at go from the list.
    void ShowLooked();
    // Gives every check under way up (the program ends).
    void Cancel();
    // The check a row of List came from, and its message number there.
    const TMailCheck* CheckOfRow(int row, int* number) const;
    // The first row of the messages the check saw first; -1 when none.
    int FirstNewRow(const TMailCheck* check) const;
    // All accounts together: what waits, what is new, what the rules would sweep.
    int Waiting() const;
    int Fresh() const;
    int ForSweep() const;
    // What the learned filter is unsure of: never for the sweep.
    int Unsure() const;
    // The tray's picture name (QRTW_ICON_...) and hint.
    QByteArray Face(bool disabled) const;
    QString Hint(bool disabled) const;
    // The notification's title for the check's new messages ("Work: 3 new, 1 for the
    // sweep"; the account named when several are watched).
    QString NewTitle(const TMailCheck* check) const;

signals:
    void Checked(TMailCheck* check); // its list was filled, judged and merged
    void StateChanged();

private:
    void MergeLists();

    TMailCheck::Services m_services;
    const TCheckerSettings& m_settings;
    TSeenMessages m_seen;
    TMemTable* m_list;
    std::vector<TMailCheck*> m_checks;
};
