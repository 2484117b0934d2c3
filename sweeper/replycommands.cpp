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
    // Without a program for mailto the desktop's opener fails out of sight: say so here.
    if (!FindDefaultMailClient()) {
        Say(QStringLiteral("No mail program is set up on this desktop to write the reply. Choose one for e-mail "
                           "among the desktop's default applications."),
            IUserDialogs::Icon::Information);
        return;
    }
    const QList<TBookmark> rows = SelectedOrCurrentRows();
    for (const TBookmark& row : rows) {
        if (MemoryData->BookmarkValid(row) && !QDesktopServices::openUrl(ReplyUrl(*MemoryData, MemoryData->PositionOf(row)))) {
            Say(QStringLiteral("The mail program cannot be started to write the reply."), IUserDialogs::Icon::Stop);
            return;
        }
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
