// Add sender to friends / to blocklist: the addresses of the selected rows' senders go
// into the rule files, which every fill reads again; Friends and blocklist edits both.
// This is spam / not spam and Teach from a mail folder teach the learned filter; Select
// unsure picks the rows it is unsure of.
#include "sweeper/mainform.h"

#include "data/memtable.h"
#include "data/mailfolder.h"
#include "data/tablemodel.h"
#include "judge/senderrules.h"
#include "judge/learnedjudge.h"
#include "sweeper/localwork.h"
#include "data/widgets/messagegrid.h"
#include "sweeper/rulesform.h"
#include "sweeper/sessioncontroller.h"

#include <QItemSelection>
#include <QStatusBar>

void TMainForm::AddSelectedSenders(bool block)
{
    if (MemoryData->IsEmpty())
        return;
    const QList<TBookmark> rows = SelectedOrCurrentRows();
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
    const QList<TBookmark> rows = SelectedOrCurrentRows();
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

void TMainForm::MMSelectUnsureItemClick()
{
    QItemSelection unsure;
    int first = -1;
    const int lastColumn = MemoryModel->columnCount() - 1;
    for (int row = 0; row < MemoryData->RecordCount(); ++row) {
        if (!Controller->Unsure(row))
            continue;
        if (first < 0)
            first = row;
        unsure.select(MemoryModel->index(row, 0), MemoryModel->index(row, lastColumn));
    }
    if (first < 0) {
        statusBar()->showMessage(QStringLiteral("The learned filter is unsure of no message in the list."), 5000);
        return;
    }
    QItemSelectionModel* selection = MailMemoryGrid->selectionModel();
    selection->setCurrentIndex(MemoryModel->index(first, 1), QItemSelectionModel::NoUpdate);
    selection->select(unsure, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    MailMemoryGrid->scrollTo(MemoryModel->index(first, 1));
}

// Tools > Teach from a mail folder: every message of a junk folder (spam) or an inbox
// (not spam), learned in batches with the gauge moving; Esc stops after the batch.
void TMainForm::MMTeachItemClick()
{
    QString path;
    bool spam = true;
    if (!m_services.dialogs->AskTeachSource(path, spam))
        return;
    const QString noMail = NoMailAt(path); // the dialog said it already, unless the folder changed since
    if (!noMail.isEmpty()) {
        Say(noMail, IUserDialogs::Icon::Warning);
        return;
    }
    const int total = CountMailAt(path);
    if (total < 0) {
        Say(QStringLiteral("\"%1\" cannot be read.").arg(path), IUserDialogs::Icon::Stop);
        return;
    }
    TSpamFilter& filter = Controller->LearnedFilter();
    if (!filter.IsOpen())
        return; // said when it failed to open
    const int bodyLines = Controller->LearnedSettings().bodyLines;
    int done = 0;
    bool stopped = false;
    QString failure;
    TLessonBatch batch(filter, 200);
    auto learn = [&](auto&& step) {
        try {
            step();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
    };
    QStringList unread; // files that could not be read or were too large, with why
    QStringList notMail;
    int notMailFiles = 0, notMailInMbox = 0;
    m_localWork->Begin();
    ReadMailAt(path, [&](const QByteArray& message, const QString&) {
        learn([&] { batch.Add(TLearnedJudge::LessonOfMessage(message, bodyLines, spam)); });
        ++done;
        if (!failure.isEmpty())
            return false;
        if (!m_localWork->Step(QStringLiteral("Learning from the mail folder: %1 of %2").arg(done).arg(total), done,
                               total)) {
            stopped = true;
            return false;
        }
        return true;
    }, nullptr, [&unread](const QString& name, const QString& reason) { unread << name + QStringLiteral(": ") + reason; },
       [&](const QString& name, bool inMbox) {
           notMail << name;
           ++(inMbox ? notMailInMbox : notMailFiles);
       });
    learn([&] { batch.Flush(); });
    m_localWork->End();
    Controller->EndHeldWork();
    Controller->LearnedChanged();
    QString text = QStringLiteral("%1 learned as %2, %3 known already")
                       .arg(CountedText(batch.Learned(), QStringLiteral("message"), QStringLiteral("messages")))
                       .arg(spam ? QStringLiteral("spam") : QStringLiteral("not spam"))
                       .arg(batch.Known());
    if (!notMail.isEmpty())
        text += QStringLiteral(", ") + NotMailText(notMailFiles, notMailInMbox);
    text += QLatin1Char('.');
    if (stopped)
        text += QStringLiteral(" Stopped after %1 of %2.").arg(done).arg(total);
    if (!notMail.isEmpty())
        text += QStringLiteral("\n\nNot mail (%1):\n").arg(notMail.size())
                + QStringList(notMail.mid(0, 5)).join(QLatin1Char('\n'))
                + (notMail.size() > 5 ? QStringLiteral("\n...") : QString());
    if (!unread.isEmpty())
        text += QStringLiteral("\n\nNot read (%1):\n").arg(unread.size()) + QStringList(unread.mid(0, 5)).join(QLatin1Char('\n'))
                + (unread.size() > 5 ? QStringLiteral("\n...") : QString());
    if (!failure.isEmpty())
        text = failure + QStringLiteral("\n\n") + text;
    IUserDialogs::Icon icon = IUserDialogs::Icon::Information;
    if (!failure.isEmpty())
        icon = IUserDialogs::Icon::Stop;
    else if (!unread.isEmpty() || !notMail.isEmpty())
        icon = IUserDialogs::Icon::Warning;
    Say(text, icon);
}

void TMainForm::MMRulesItemClick()
{
    TRulesForm form(Controller->Rules(), *m_services.dialogs, this);
    ModalDialog = &form;
    form.exec();
    Controller->RulesChanged();
}
