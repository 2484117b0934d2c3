#pragma once

#include <QComboBox>

class TMemTable;

// The tool bar's account box: "All accounts" at the top, then every account's name,
// sorted, showing the current account; choosing one makes it current. It follows the
// accounts table by itself.
class TAccountBox : public QComboBox {
    Q_OBJECT
public:
    explicit TAccountBox(TMemTable& accounts, QWidget* parent = nullptr);

    // Rebuilds the list. Reads the rows by position, so the current row does not move.
    void FillAccountBox();
    void ShowCurrentAccount();
    bool AllChosen() const { return m_all; }

signals:
    // "All accounts" was chosen (true), or one account (false).
    void AllAccountsChosen(bool all);

private:
    TMemTable& m_accounts;
    bool m_all = false;
};
