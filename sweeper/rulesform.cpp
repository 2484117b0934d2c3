/*
 * Builds a dialog that edits the friends list and the blocklist of a TSenderRules as two
 * plain-text tabs, with a live entry count for the tab shown and OK, Cancel and Help buttons. The
 * constructor loads each list's file text. ShowCount reruns whenever the tab or either editor's
 * text changes. On OK, friends then blocklist are written only where their text differs from the
 * file. The first failed write switches to that tab, shows the error and keeps the dialog open.
 * Cancel rejects without writing anything.
 */
#include "sweeper/rulesform.h"

#include "judge/senderrules.h"
#include "platform/userdialogs.h"
#include "platform/widgets/headings.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Returns an editor with no parent, so the caller must put it into a layout or tab. The fixed font
// and no wrapping keep each entry on a line of its own. Tab moves the focus instead of typing a
// tab character.
QPlainTextEdit* ListEdit(const QByteArray& text, const QString& accessibleName)
{
    // The file bytes are decoded as UTF-8, the same encoding OKButtonClick uses when it compares
    // the editor's text with the file and when it saves.
    auto* edit = new QPlainTextEdit(QString::fromUtf8(text));
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setTabChangesFocus(true);
    edit->setAccessibleName(accessibleName);
    return edit;
}

} // namespace

TRulesForm::TRulesForm(TSenderRules& rules, IUserDialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_rules(rules), m_dialogs(dialogs)
{
    setWindowTitle(QStringLiteral("Friends and blocklist"));
    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    // Stretch 1 gives the text column the extra width, and the buttons keep their own size.
    columns->addLayout(left, 1);
    auto* note = new QLabel(QStringLiteral(
        "One entry a line: an address (name@example.org), a domain with its subdomains (@example.org) or a "
        "pattern with * and ?. # starts a comment. A friend's messages are never marked by a rule; the "
        "blocklist's are marked after every fill."));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    left->addWidget(note);
    ListTabs = new QTabWidget;
    // The bool picks the list: false is friends and true is the blocklist, the same meaning
    // ShowCount and OKButtonClick give it.
    FriendsEdit = ListEdit(rules.FileText(false), QStringLiteral("Friends"));
    BlocklistEdit = ListEdit(rules.FileText(true), QStringLiteral("Blocklist"));
    ListTabs->addTab(FriendsEdit, QStringLiteral("&Friends"));
    ListTabs->addTab(BlocklistEdit, QStringLiteral("&Blocklist"));
    left->addWidget(ListTabs, 1);
    CountLabel = new QLabel;
    CountLabel->setTextFormat(Qt::PlainText);
    left->addWidget(CountLabel);
    // OK and Cancel are connected just below, so this call must come before those connects.
    AddOkCancelHelp(columns, OKButton, CancelButton, HelpButton, 17);
    connect(OKButton, &QPushButton::clicked, this, &TRulesForm::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The lambda drops the new index; ShowCount reads the current tab itself.
    connect(ListTabs, &QTabWidget::currentChanged, this, [this] { ShowCount(); });
    for (QPlainTextEdit* edit : {FriendsEdit, BlocklistEdit})
        connect(edit, &QPlainTextEdit::textChanged, this, [this] { ShowCount(); });
    // No signal has fired yet, so the label is filled once here.
    ShowCount();
    resize(520, 420);
}

void TRulesForm::ShowCount()
{
    // Index 1 is the blocklist only because it was added second. Reordering the addTab calls would
    // swap the label's wording.
    const bool blocklist = ListTabs->currentIndex() == 1;
    const QPlainTextEdit* edit = blocklist ? BlocklistEdit : FriendsEdit;
    // Counts entries in the unsaved editor text, so the number follows the user's edits before
    // anything is written.
    CountLabel->setText(QStringLiteral("%1 entries in the %2")
                            .arg(TSenderRules::EntriesIn(edit->toPlainText().toUtf8()))
                            .arg(blocklist ? QStringLiteral("blocklist") : QStringLiteral("friends list")));
}

void TRulesForm::OKButtonClick()
{
    // Friends are written before the blocklist. If the blocklist write fails, the friends file
    // already written stays written.
    const std::pair<bool, QPlainTextEdit*> lists[] = {{false, FriendsEdit}, {true, BlocklistEdit}};
    for (const auto& [blocklist, edit] : lists) {
        const QByteArray text = edit->toPlainText().toUtf8();
        if (text == m_rules.FileText(blocklist))
            continue; // unchanged: the file (and its time) stays as it is
        QString error;
        if (!m_rules.SaveFile(blocklist, text, &error)) {
            ListTabs->setCurrentWidget(edit);
            m_dialogs.Message(QStringLiteral("The %1 could not be saved: %2")
                                  .arg(blocklist ? QStringLiteral("blocklist") : QStringLiteral("friends list"), error),
                              QStringLiteral("Quarrow"), IUserDialogs::Icon::Stop, IUserDialogs::Buttons::Ok);
            // Leaving without accept() keeps the dialog open, so the user can correct the list or
            // cancel.
            return;
        }
    }
    accept();
}
