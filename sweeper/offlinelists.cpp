// The offline lists: Open reads a saved list for browsing without a server (as long
// local work, the window responsive); Save as writes the list shown offline.
#include "sweeper/mainform.h"

#include "data/screentext.h"
#include "data/widgets/messagegrid.h"

#include <QAction>
#include <QLabel>

void TMainForm::OpenButtonClick()
{
    if (Controller->CommandRunning())
        return;
    const QString path = m_services.dialogs->AskOpenFileName(QStringLiteral("Quarrow lists (*.qrl)"), QStringLiteral("qrl"));
    if (path.isEmpty())
        return;
    if (Settings.SwitchClient)
        MMEmailClientItem->setEnabled(false);
    // All rows or none: a failed or stopped load keeps the list shown. A big list is
    // read as local work, the window responsive.
    m_localWork->Begin();
    const auto progress = [this](qint64 done, qint64 total) {
        return m_localWork->Step(QStringLiteral("Reading the list (Esc stops it)"), done, total);
    };
    QString failure;
    bool canceled = false;
    try {
        MemoryData->LoadFromFile(path, progress);
    } catch (const ELoadCanceled&) {
        canceled = true;
    } catch (const std::exception& error) {
        failure = ScreenText(QByteArray(error.what()).trimmed());
    }
    m_localWork->End();
    if (canceled || !failure.isEmpty()) {
        MMEmailClientItem->setEnabled(true);
        if (!canceled)
            Say(QStringLiteral("Error reading file\n\n") + failure, IUserDialogs::Icon::Stop);
        Controller->EndHeldWork();
        return;
    }
    MMEmailClientItem->setEnabled(true);
    // A list saved from All accounts keeps each row's account (older lists have none).
    const int accountField = MemoryData->FieldNo("MM_Account");
    m_listOfAccounts = false;
    for (int row = 0; row < MemoryData->RecordCount() && !m_listOfAccounts; ++row)
        m_listOfAccounts = !MemoryData->ValueAt(row, accountField).isEmpty();
    ShowAccountColumn();
    ShowPicture(TSessionPicture::Offline);
    Controller->SetOfflineMode(true);
    StatusPanel[0]->setText(QStringLiteral("Local"));
    StatusPanel[1]->setText(QStringLiteral("Total:%1").arg(MemoryData->RecordCount()));
    if (MemoryData->IsEmpty()) {
        ReplyButton->setEnabled(false);
    } else {
        SetCodepageCommand(true);
        MMSelectAllItem->setEnabled(true);
        ReplyButton->setEnabled(true);
    }
    SaveButton->setEnabled(true);
    MemoryData->First();
    MemoryDataAfterScroll();
    MailMemoryGrid->viewport()->update();
    Controller->EndHeldWork();
}

void TMainForm::SaveButtonClick()
{
    if (!Controller->OfflineMode())
        return;
    const QString path = m_services.dialogs->AskSaveFileName(QStringLiteral("Quarrow lists (*.qrl)"), QStringLiteral("qrl"));
    if (path.isEmpty())
        return;
    try {
        if (MemoryData->State() != TDataSetState::dsBrowse)
            MemoryData->Post();
        MemoryData->SaveToFile(path);
    } catch (const std::exception& error) {
        Say(QStringLiteral("Error saving file\n\n") + ScreenText(QByteArray(error.what()).trimmed()),
            IUserDialogs::Icon::Stop);
    }
}
