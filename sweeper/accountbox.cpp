/*
 * Keeps a combo box in step with the accounts table: every insert, removal, reset or row change
 * rebuilds the list. Choosing an item either switches to all accounts or makes that account the
 * table's current row. Each item carries its account's bookmark serial as data, and the All
 * accounts item carries none, which is how a choice is told apart. Refilling and showing the
 * current account block the box's signals, so neither looks like a user's choice.
 */
#include "sweeper/accountbox.h"

#include "data/memtable.h"
#include "data/screentext.h"

#include <QSignalBlocker>

#include <algorithm>

TAccountBox::TAccountBox(TMemTable& accounts, QWidget* parent) : QComboBox(parent), m_accounts(accounts)
{
    setObjectName(QStringLiteral("AccViewCombo"));
    setFixedWidth(173);
    setAccessibleName(QStringLiteral("Account"));
    setAccessibleDescription(QStringLiteral("The account that Connect, Refresh and Sweep & Refresh use"));
    connect(this, &QComboBox::activated, this, [this](int index) {
        // An item without data can only be All accounts.
        const bool all = !itemData(index).isValid();
        if (all != m_all) {
            m_all = all;
            emit AllAccountsChosen(all);
        }
        // A stale bookmark is ignored, and with All accounts chosen the table's current row is
        // left where it is.
        const TBookmark account{itemData(index).toULongLong()};
        if (!all && m_accounts.BookmarkValid(account))
            m_accounts.GotoBookmark(account);
    });
    for (auto signal : {&TMemTable::RowInserted, &TMemTable::RowRemoved, &TMemTable::Reset})
        connect(&m_accounts, signal, this, [this] { FillAccountBox(); });
    connect(&m_accounts, &TMemTable::RowChanged, this, [this] { FillAccountBox(); });
}

void TAccountBox::FillAccountBox()
{
    const QSignalBlocker quiet(this);
    clear();
    QList<std::pair<QString, TBookmark>> accounts;
    const int name = m_accounts.FieldNo("ACC_Name");
    for (int row = 0; row < m_accounts.RecordCount(); ++row)
        accounts.append({ScreenText(m_accounts.ValueAt(row, name)), m_accounts.BookmarkAt(row)});
    // stable_sort keeps accounts with equal names in table order.
    std::stable_sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // With no accounts the box stays empty, without an All accounts item either.
    if (!accounts.isEmpty())
        addItem(QStringLiteral("All accounts")); // no data: every account at once
    for (const auto& [text, bookmark] : accounts)
        addItem(text, QVariant::fromValue(qulonglong(bookmark.Serial)));
    ShowCurrentAccount();
}

void TAccountBox::ShowCurrentAccount()
{
    const QSignalBlocker quiet(this);
    // Index 0 is chosen only while All accounts is in force and the list is filled. Otherwise the
    // current account's serial is looked up; one not found gives -1, an empty box.
    if (m_all && count() > 0 && !m_accounts.IsEmpty())
        setCurrentIndex(0);
    else
        setCurrentIndex(findData(QVariant::fromValue(qulonglong(m_accounts.GetBookmark().Serial))));
}
