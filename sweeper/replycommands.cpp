// Reply (the default mail program's new message to each selected sender) and the
// E-mail client command.
#include "sweeper/mainform.h"

#include "platform/mailclient.h"
#include "sweeper/reply.h"

#include <QDesktopServices>

void TMainForm::ReplyToSelected()
{
    if (MemoryData->IsEmpty())
        return;
    QList<TBookmark> rows = SelectedRows();
    if (rows.size() < 2)
        rows = {MemoryData->GetBookmark()};
    for (const TBookmark& row : rows) {
        if (MemoryData->BookmarkValid(row))
            QDesktopServices::openUrl(ReplyUrl(*MemoryData, MemoryData->PositionOf(row)));
    }
}

void TMainForm::OpenMailClient()
{
    const auto client = FindDefaultMailClient();
    if (!client) {
        Say(QStringLiteral("Unable to find default E-mail client"), IUserDialogs::Icon::Stop);
        return;
    }
    if (Settings.SwitchClient && Settings.ConfirmClient
        && m_services.dialogs->Message(QStringLiteral("Switch to default E-mail client?"), QStringLiteral("Quarrow"),
                                       IUserDialogs::Icon::Question, IUserDialogs::Buttons::YesNo)
               != IUserDialogs::Answer::Yes)
        return;
    StartDesktopCommand(*client); // as the shell's open, the outcome is not examined
    if (Settings.SwitchClient)
        close();
}
