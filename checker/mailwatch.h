#pragma once

#include "checker/checkersettings.h"
#include "checker/mailcheck.h"
#include "data/seenmessages.h"

#include <QObject>

#include <vector>

class TMemTable;

// Every watched account's check, without widgets: one TMailCheck per account (one
// without an account when none is published), started together at each tick and
// running side by side; their lists merged into one (each row with its account); what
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
    // Starts every account's check (one still running is left to it) and returns
    // once all have ended, events handled meanwhile: each account is told as soon as
    // its own check ends.
    void CheckAll();
    // Gives every check under way up (the program ends).
    void Cancel();
    // The check a row of List came from, and its message number there.
    const TMailCheck* CheckOfRow(int row, int* number) const;
    // The first row of the check's new messages; -1 when none.
    int FirstNewRow(const TMailCheck* check) const;
    // All accounts together: what waits, what is new, what the rules would sweep.
    int Waiting() const;
    int Fresh() const;
    int ForSweep() const;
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
