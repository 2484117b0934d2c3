// Add sender to friends / to blocklist: the addresses of the selected rows' senders go
// into the rule files, which every fill reads again; Friends and blocklist edits both.
#include "sweeper/mainform.h"

#include "data/memtable.h"
#include "data/senderrules.h"
#include "sweeper/rulesform.h"
#include "sweeper/sessioncontroller.h"

void TMainForm::AddSelectedSenders(bool block)
{
    if (MemoryData->IsEmpty())
        return;
    QList<TBookmark> rows = SelectedRows();
    if (rows.size() < 2)
        rows = {MemoryData->GetBookmark()};
    TSenderRules& rules = Controller->Rules();
    QStringList failures, inBoth;
    for (const TBookmark& row : rows) {
        if (!MemoryData->BookmarkValid(row))
            continue;
        const QByteArray from = MemoryData->ValueAt(MemoryData->PositionOf(row), MemoryData->FieldNo("MM_From"));
        QString error;
        if (!(block ? rules.AddBlocked(from, &error) : rules.AddFriend(from, &error))) {
            failures << error;
            continue;
        }
        const TSenderRules::Verdict verdict = rules.Judge(from); // reads the file just written
        if (verdict.friendOf && !verdict.alsoBlockedBy.isEmpty())
            inBoth << SenderAddress(from);
    }
    Controller->RulesChanged();
    if (!failures.isEmpty()) {
        failures.removeDuplicates();
        Say(QStringLiteral("Not every sender could be added:\n") + failures.join(QLatin1Char('\n')),
            IUserDialogs::Icon::Stop);
    }
    if (!inBoth.isEmpty()) {
        inBoth.removeDuplicates();
        Say(QStringLiteral("In the friends and in the blocklist: %1\n\nA friend's mail is never marked by a rule; "
                           "remove the sender from the friends (Tools > Friends and blocklist) to block it.")
                .arg(inBoth.join(QStringLiteral(", "))),
            IUserDialogs::Icon::Information);
    }
}

void TMainForm::MMAddFriendItemClick()
{
    AddSelectedSenders(false);
}

void TMainForm::MMAddBlockedItemClick()
{
    AddSelectedSenders(true);
}

// This is spam / This is not spam: the selected rows (or the current one) teach the
// learned filter at once.
void TMainForm::TeachSelected(bool spam)
{
    if (MemoryData->IsEmpty())
        return;
    QList<TBookmark> rows = SelectedRows();
    if (rows.size() < 2)
        rows = {MemoryData->GetBookmark()};
    Controller->TeachRows(rows, spam);
}

void TMainForm::MMSpamItemClick()
{
    TeachSelected(true);
}

void TMainForm::MMHamItemClick()
{
    TeachSelected(false);
}

void TMainForm::MMRulesItemClick()
{
    TRulesForm form(Controller->Rules(), *m_services.dialogs, this);
    ModalDialog = &form;
    form.exec();
    Controller->RulesChanged();
}
