// The main window's commands: one table says what each is (its caption, hint, key and
// what it does); the menus, the tool bar and the list's popup are built from it.
#include "sweeper/serverfolderlist.h"
#include "sweeper/mainform.h"

#include "accounts/accform.h"
#include "data/widgets/messagegrid.h"
#include "platform/widgets/helpviewer.h"

#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>

namespace {

using Action = QAction* TMainForm::*;
using Handler = void (TMainForm::*)();

// What a command does: a handler of the window, a server command (run by the
// controller, one at a time), or nothing here (wired where it is built).
struct Command {
    // Points to the window's QAction field; BuildCommands stores the action it creates for this
    // command there.
    Action action;
    // The object name given to the action, matching the field's name.
    const char* name;
    // The caption, read as UTF-8; "&" marks the mnemonic and "&&" shows a literal ampersand.
    const char* caption;
    // Used both as the status tip and as the tool tip.
    const char* hint;
    // A key sequence in portable text. The empty default means no shortcut, which BuildCommands
    // tests by looking at the first character.
    const char* key = "";
    // Run through Guarded when the action is triggered. When a handler is set, it is used instead
    // of server.
    Handler handler = nullptr;
    // Passed to the controller's RunServerCommand when there is no handler. With neither set, the
    // action is left unconnected here.
    TServerCommand server = TServerCommand::None;
};

// The menus and the tool bar, as lists of commands; nullptr is a separator, and
// kCodepage the code-page submenu (or the tool bar's code-page button).
struct Menu {
    const char* title;
    // Each entry names a window field filled by BuildCommands, so BuildCommands must run before
    // these lists are read.
    std::initializer_list<Action> items;
};
// The list's popup: its own items, each triggering its command.
struct PopupItem {
    // The popup's own field, which BuildMenus fills with a new action.
    Action item;
    // The command the popup item forwards to; its caption, shortcut and status tip are copied onto
    // the popup item.
    Action command;
    const char* name;
};

} // namespace

// The part of the command table that builds the menus and the tool bar (a friend of
// the window: it fills the window's own fields).
struct TMainCommandTable {
    // Needs the actions made by BuildCommands. Fills MMCodepageItem, GridPopupMenu, GPCodepageItem
    // and the GP fields.
    static void BuildMenus(TMainForm& form);
    // Needs Controller and CPButton in place. Fills MainToolBar and AccViewCombo.
    static void BuildToolBar(TMainForm& form);
};

// The menu bar and the list's popup.
void TMainCommandTable::BuildMenus(TMainForm& form)
{
    // Serves only as a marker: the lists below compare member pointers, and the field itself is
    // filled when the submenu is built.
    static const Action kCodepage = &TMainForm::MMCodepageItem;
    static const Menu kMenus[] = {
        {"&File",
         {&TMainForm::OpenButton, &TMainForm::SaveButton, nullptr, &TMainForm::MMAccItem, nullptr, &TMainForm::MMPropItem,
          nullptr, &TMainForm::MMExitItem}},
        {"&Connection",
         {&TMainForm::ConnectButton, &TMainForm::DisconnectButton, &TMainForm::OfflineButton, nullptr,
          &TMainForm::MMBreakRCItem, &TMainForm::MMOfflinebrowsingItem}},
        {"&Message",
         {&TMainForm::MMSelectAllItem, &TMainForm::MMSelectUnsureItem, &TMainForm::DeleteButton, &TMainForm::UndeleteButton, &TMainForm::ViewMsgButton,
          &TMainForm::ReplyButton, nullptr, &TMainForm::MMAddFriendItem, &TMainForm::MMAddBlockedItem,
          &TMainForm::MMSpamItem, &TMainForm::MMHamItem, nullptr,
          &TMainForm::RefreshButton, &TMainForm::SweepButton, &TMainForm::SRButton, nullptr, kCodepage}},
        {"&Tools", {&TMainForm::MMDefFilterItem, &TMainForm::ApplyFilterButton, &TMainForm::MMRulesItem, nullptr,
                    &TMainForm::MMSweptMailItem, &TMainForm::MMTeachItem,
                    nullptr, &TMainForm::MMEmailClientItem}},
        {"&?", {&TMainForm::MMContItem, &TMainForm::MMAboutItem}},
    };
    // Every entry other than nullptr and kCodepage must have a row in kGridPopupCommands, because
    // the loop below uses the row it finds.
    static const std::initializer_list<Action> kGridPopup = {
        &TMainForm::GPSelectAllItem, &TMainForm::GPDeleteItem,  &TMainForm::GPUndeleteItem, &TMainForm::GPViewItem,
        &TMainForm::GPReplyItem,     nullptr,                   &TMainForm::GPAddFriendItem, &TMainForm::GPAddBlockedItem,
        &TMainForm::GPSpamItem,      &TMainForm::GPHamItem,
        nullptr,                     &TMainForm::GPRefreshItem, &TMainForm::GPSweepItem,    &TMainForm::GPSRItem,
        nullptr,                     kCodepage,
    };
    // Maps each popup field to the command it forwards to. It is searched one row at a time for
    // each item.
    static const PopupItem kGridPopupCommands[] = {
        {&TMainForm::GPSelectAllItem, &TMainForm::MMSelectAllItem, "GPSelectAllItem"},
        {&TMainForm::GPDeleteItem, &TMainForm::DeleteButton, "GPDeleteItem"},
        {&TMainForm::GPUndeleteItem, &TMainForm::UndeleteButton, "GPUndeleteItem"},
        {&TMainForm::GPViewItem, &TMainForm::ViewMsgButton, "GPViewItem"},
        {&TMainForm::GPReplyItem, &TMainForm::ReplyButton, "GPReplyItem"},
        {&TMainForm::GPAddFriendItem, &TMainForm::MMAddFriendItem, "GPAddFriendItem"},
        {&TMainForm::GPAddBlockedItem, &TMainForm::MMAddBlockedItem, "GPAddBlockedItem"},
        {&TMainForm::GPSpamItem, &TMainForm::MMSpamItem, "GPSpamItem"},
        {&TMainForm::GPHamItem, &TMainForm::MMHamItem, "GPHamItem"},
        {&TMainForm::GPRefreshItem, &TMainForm::RefreshButton, "GPRefreshItem"},
        {&TMainForm::GPSweepItem, &TMainForm::SweepButton, "GPSweepItem"},
        {&TMainForm::GPSRItem, &TMainForm::SRButton, "GPSRItem"},
    };

    // Menus go onto the menu bar in table order, and their items in list order.
    for (const Menu& m : kMenus) {
        QMenu* menu = form.menuBar()->addMenu(QString::fromUtf8(m.title));
        for (Action item : m.items) {
            if (!item) {
                menu->addSeparator();
            } else if (item == kCodepage) {
                // The submenu's own action becomes MMCodepageItem, so enabling or disabling that
                // field acts on the whole submenu.
                QMenu* codepage = menu->addMenu(QStringLiteral("&Codepage"));
                form.MMCodepageItem = codepage->menuAction();
                form.MMCodepageItem->setObjectName(QStringLiteral("MMCodepageItem"));
                form.MMCodepageItem->setStatusTip(QStringLiteral("Select codepage"));
                // The menu's code-page pair is MMCPWinItem and MMCPKOIItem, kept apart from the
                // pairs used by the tool bar and the popup.
                codepage->addAction(form.MMCPWinItem);
                codepage->addAction(form.MMCPKOIItem);
            } else {
                // The same QAction the tool bar adds where both list it, so its enabled state and
                // shortcut show in both places.
                menu->addAction(form.*item);
            }
        }
    }

    // The grid's popup: its own items, recomputed each time it opens.
    form.GridPopupMenu = new QMenu(&form);
    form.GridPopupMenu->setObjectName(QStringLiteral("GridPopupMenu"));
    for (Action item : kGridPopup) {
        if (!item) {
            form.GridPopupMenu->addSeparator();
        } else if (item == kCodepage) {
            // Like the menu's submenu, but holding the grid's own code-page pair.
            QMenu* codepage = form.GridPopupMenu->addMenu(QStringLiteral("&Codepage"));
            form.GPCodepageItem = codepage->menuAction();
            codepage->addAction(form.CPWinGridItem);
            codepage->addAction(form.CPKOIGridItem);
        } else {
            const PopupItem* entry = nullptr;
            // The last matching row wins; each item appears once in the table.
            for (const PopupItem& candidate : kGridPopupCommands)
                if (candidate.item == item)
                    entry = &candidate;
            QAction* command = form.*entry->command;
            // The popup gets a new action rather than the command's own, so its items can be
            // enabled apart from the menu bar and the tool bar.
            QAction* target = form.GridPopupMenu->addAction(command->text());
            target->setObjectName(QLatin1String(entry->name));
            form.*item = target;
            // Shortcut, caption and status tip are copied once at build time; later changes to the
            // command do not reach the popup item.
            target->setShortcut(command->shortcut());
            target->setStatusTip(command->statusTip());
            // Triggering the popup item triggers the command, which runs its handler or server
            // command.
            QObject::connect(target, &QAction::triggered, command, &QAction::trigger);
        }
    }
    // Runs just before each showing, which is where the popup's items get their state.
    QObject::connect(form.GridPopupMenu, &QMenu::aboutToShow, &form, [&form] { form.GridPopupMenuPopup(); });
}

// The tool bar, the account box first.
void TMainCommandTable::BuildToolBar(TMainForm& form)
{
    static const Action kCodepage = &TMainForm::MMCodepageItem;
    // The leading nullptr puts a separator right after the account box, which is added before the
    // loop.
    static const Action kToolBar[] = {
        nullptr, // after the account box
        &TMainForm::OpenButton,
        &TMainForm::SaveButton,
        nullptr,
        &TMainForm::ConnectButton,
        &TMainForm::DisconnectButton,
        &TMainForm::OfflineButton,
        nullptr,
        &TMainForm::DeleteButton,
        &TMainForm::UndeleteButton,
        &TMainForm::ViewMsgButton,
        &TMainForm::ReplyButton,
        nullptr,
        &TMainForm::RefreshButton,
        &TMainForm::SweepButton,
        &TMainForm::SRButton,
        nullptr,
        &TMainForm::ApplyFilterButton,
        nullptr,
        kCodepage,
        nullptr,
        &TMainForm::HelpButton,
    };

    form.MainToolBar = form.addToolBar(QStringLiteral("Tool bar"));
    form.MainToolBar->setObjectName(QStringLiteral("MainToolBar"));
    form.MainToolBar->setMovable(false);
    form.MainToolBar->setIconSize(QSize(16, 16));
    form.MainToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The box is built over the controller's accounts table, so Controller must exist before the
    // tool bar is built.
    form.AccViewCombo = new TAccountBox(form.Controller->Accounts().Table());
    // Choosing All accounts in the box switches the controller to all accounts through
    // SetAllAccounts.
    QObject::connect(form.AccViewCombo, &TAccountBox::AllAccountsChosen, form.Controller,
                     &TSessionController::SetAllAccounts);
    form.MainToolBar->addWidget(form.AccViewCombo);
    for (Action item : kToolBar) {
        if (!item) {
            form.MainToolBar->addSeparator();
        } else if (item == kCodepage) {
            // The tool bar's choices are CPWinItem and CPKOIItem in a menu on CPButton. Before the
            // menu opens, the grid's ShowCodePageChecks sets their checks.
            auto* codepages = new QMenu(&form);
            codepages->setObjectName(QStringLiteral("CPPopupMenu"));
            codepages->addAction(form.CPWinItem);
            codepages->addAction(form.CPKOIItem);
            form.CPButton->setMenu(codepages);
            QObject::connect(codepages, &QMenu::aboutToShow, &form,
                             [&form] { form.MailMemoryGrid->ShowCodePageChecks(form.CPWinItem, form.CPKOIItem); });
            form.MainToolBar->addAction(form.CPButton);
            // InstantPopup opens the menu on a click anywhere on the button; CPButton itself has
            // no handler.
            if (auto* button = qobject_cast<QToolButton*>(form.MainToolBar->widgetForAction(form.CPButton)))
                button->setPopupMode(QToolButton::InstantPopup);
        } else {
            form.MainToolBar->addAction(form.*item);
        }
    }
}

// Creates every command's action from the table, connects it, sets the checkable items and the
// keys, and only then builds the menus and the tool bar, which read the fields filled here.
void TMainForm::BuildCommands()
{
    // Each row must name a distinct field, because the menus, the tool bar and the popup look
    // actions up by field.
    static const Command kCommands[] = {
        {&TMainForm::OpenButton, "OpenButton", "&Open...", "Load saving messages list", "Ctrl+O",
         &TMainForm::OpenButtonClick},
        {&TMainForm::SaveButton, "SaveButton", "&Save as...", "Save messages list", "Ctrl+S", &TMainForm::SaveButtonClick},
        {&TMainForm::ConnectButton, "ConnectButton", "&Connect", "Connect to server", "Ctrl+T",
         &TMainForm::ConnectButtonClick},
        {&TMainForm::DisconnectButton, "DisconnectButton", "&Disconnect", "Disconnect from server", "Ctrl+I", nullptr,
         TServerCommand::Disconnect},
        {&TMainForm::OfflineButton, "OfflineButton", "&Offline", "Go to offline mode", "", nullptr,
         TServerCommand::Offline},
        {&TMainForm::DeleteButton, "DeleteButton", "&Delete", "Delete selected messages", "Ctrl+D",
         &TMainForm::DeleteButtonClick},
        {&TMainForm::UndeleteButton, "UndeleteButton", "&Undelete", "Undelete selected messages", "Ctrl+U",
         &TMainForm::UndeleteButtonClick},
        {&TMainForm::ViewMsgButton, "ViewMsgButton", "&View", "View selected message body", "Ctrl+V", nullptr,
         TServerCommand::View},
        {&TMainForm::ReplyButton, "ReplyButton", "&Reply", "Reply to selected messages sender", "Ctrl+R",
         &TMainForm::ReplyToSelected},
        {&TMainForm::RefreshButton, "RefreshButton", "Re&fresh", "Refresh messages list", "", nullptr,
         TServerCommand::Refresh},
        {&TMainForm::SweepButton, "SweepButton", "&Sweep && Disconnect",
         "Delete selected messages from server and disconnect", "", nullptr, TServerCommand::SweepAndDisconnect},
        {&TMainForm::SRButton, "SRButton", "Sweep && R&efresh", "Delete selected messages from server and refresh", "",
         nullptr, TServerCommand::SweepAndRefresh},
        {&TMainForm::ApplyFilterButton, "ApplyFilterButton", "&Apply filter", "Apply defined filter", "",
         &TMainForm::ApplyFilterButtonClick},
        {&TMainForm::CPButton, "CPButton", "Codepage", "Codepage"},
        {&TMainForm::HelpButton, "HelpButton", "Help", "Help", "", &TMainForm::MMContItemClick},
        {&TMainForm::MMSelectAllItem, "MMSelectAllItem", "Select &all", "Select all messages", "",
         &TMainForm::MMSelectAllItemClick},
        {&TMainForm::MMSelectUnsureItem, "MMSelectUnsureItem", "Selec&t unsure",
         "Select the messages the learned filter is unsure of", "Ctrl+Shift+U", &TMainForm::MMSelectUnsureItemClick},
        {&TMainForm::MMEmailClientItem, "MMEmailClientItem", "E-mail &client", "Open default E-mail client", "",
         &TMainForm::OpenMailClient},
        {&TMainForm::MMBreakRCItem, "MMBreakRCItem", "Break &remote connection", "Break remote connection on disconnect",
         "", &TMainForm::MMBreakRCItemClick},
        {&TMainForm::MMOfflinebrowsingItem, "MMOfflinebrowsingItem", "Offline &browsing",
         "Automatically go to offline mode", "", &TMainForm::MMOfflinebrowsingItemClick},
        {&TMainForm::MMAccItem, "MMAccItem", "&Accounts...", "Open accounts dialog", "", &TMainForm::MMAccItemClick},
        {&TMainForm::MMPropItem, "MMPropItem", "&Preferences...", "Change setting that affect Quarrow operations", "",
         &TMainForm::MMLayoutItemClick},
        {&TMainForm::MMExitItem, "MMExitItem", "E&xit", "Close Quarrow"},
        {&TMainForm::MMDefFilterItem, "MMDefFilterItem", "&Define filter...", "Select filter parameters", "",
         &TMainForm::MMDefFilterItemClick},
        {&TMainForm::MMAddFriendItem, "MMAddFriendItem", "Add sender to fr&iends",
         "Never let the rules mark messages of the selected senders", "", &TMainForm::MMAddFriendItemClick},
        {&TMainForm::MMAddBlockedItem, "MMAddBlockedItem", "Add sender to &blocklist",
         "Mark messages of the selected senders after every fill", "", &TMainForm::MMAddBlockedItemClick},
        {&TMainForm::MMSpamItem, "MMSpamItem", "This is s&pam",
         "Teach the learned filter that the selected messages are spam, and mark them", "Ctrl+J",
         &TMainForm::MMSpamItemClick},
        {&TMainForm::MMHamItem, "MMHamItem", "This is &not spam",
         "Teach the learned filter that the selected messages are not spam, and unmark them", "Ctrl+Shift+J",
         &TMainForm::MMHamItemClick},
        {&TMainForm::MMRulesItem, "MMRulesItem", "F&riends and blocklist...",
         "Edit the senders never marked by a rule and those marked after every fill", "",
         &TMainForm::MMRulesItemClick},
        {&TMainForm::MMTeachItem, "MMTeachItem", "&Teach from a mail folder...",
         "Teach the learned filter from a junk folder (spam) or an inbox (not spam)", "",
         &TMainForm::MMTeachItemClick},
        {&TMainForm::MMSweptMailItem, "MMSweptMailItem", "S&wept mail...",
         "Show the swept messages the swept-mail bin keeps", "", &TMainForm::MMSweptMailItemClick},
        {&TMainForm::MMContItem, "MMContItem", "&Contents", "Display the help contents page for Quarrow", "",
         &TMainForm::MMContItemClick},
        {&TMainForm::MMAboutItem, "MMAboutItem", "&About...", "Display general information about Quarrow", "",
         &TMainForm::MMAboutItemClick},
        // The code-page items of the tool bar's button, the Message menu and the popup.
        {&TMainForm::CPWinItem, "CPWinItem", "&Windows", "Windows codepage"},
        {&TMainForm::CPKOIItem, "CPKOIItem", "KOI&8-R", "KOI8-R codepage"},
        {&TMainForm::MMCPWinItem, "MMCPWinItem", "&Windows", "Windows codepage"},
        {&TMainForm::MMCPKOIItem, "MMCPKOIItem", "KOI&8-R", "КОИ8-Р codepage"},
        {&TMainForm::CPWinGridItem, "CPWinGridItem", "&Windows", "Windows codepage"},
        {&TMainForm::CPKOIGridItem, "CPKOIGridItem", "KOI&8-R", "KOI8-R codepage"},
    };
    for (const Command& c : kCommands) {
        QAction* action = new QAction(QString::fromUtf8(c.caption), this);
        // The new action goes into its field; the window is its parent and owns it.
        this->*c.action = action;
        action->setObjectName(QLatin1String(c.name));
        action->setStatusTip(QString::fromUtf8(c.hint));
        action->setToolTip(QString::fromUtf8(c.hint));
        // A shortcut is set only when the key text is not empty.
        if (*c.key)
            action->setShortcut(QKeySequence(QLatin1String(c.key)));
        // A handler is captured by value and run through Guarded. A server command goes to the
        // controller, which runs these one at a time.
        if (c.handler)
            connect(action, &QAction::triggered, this, [this, h = c.handler] { Guarded([&] { (this->*h)(); }); });
        else if (c.server != TServerCommand::None)
            connect(action, &QAction::triggered, this, [this, s = c.server] { Controller->RunServerCommand(s); });
    }
    // Exit has neither a handler nor a server command, so it is connected here to close the
    // window.
    connect(MMExitItem, &QAction::triggered, this, &QWidget::close);
    // Select unsure is on where Select all is.
    connect(MMSelectAllItem, &QAction::changed, MMSelectUnsureItem,
            [this] { MMSelectUnsureItem->setEnabled(MMSelectAllItem->isEnabled()); });
    MMBreakRCItem->setCheckable(true);
    MMOfflinebrowsingItem->setCheckable(true);
    // Three separate pairs, one for each place, each in its own group.
    for (auto [windows, koi] : {std::pair{CPWinItem, CPKOIItem}, std::pair{MMCPWinItem, MMCPKOIItem},
                                std::pair{CPWinGridItem, CPKOIGridItem}}) {
        auto* group = new QActionGroup(this);
        // ExclusiveOptional allows at most one item checked but also none, and clicking the
        // checked item unchecks it.
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        windows->setCheckable(true);
        koi->setCheckable(true);
        group->addAction(windows);
        group->addAction(koi);
        // Every pair calls the same two handlers, whichever place was clicked.
        connect(windows, &QAction::triggered, this, [this] { Guarded([this] { CPWinItemClick(); }); });
        connect(koi, &QAction::triggered, this, [this] { Guarded([this] { CPKOIItemClick(); }); });
    }
    // F1 shows the window's own help topic.
    auto* helpKey = new QShortcut(QKeySequence::HelpContents, this);
    connect(helpKey, &QShortcut::activated, this, [] { help::ShowTopic(21); });
    // Esc stops long local work: a filter being applied, a big list being read.
    StopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    StopKey->setObjectName(QStringLiteral("StopKey"));
    // Disabled until TLocalWork::Begin enables it, so Esc does nothing outside local work.
    StopKey->setEnabled(false);
    // Cancel only sets a flag, which the work reads at its next Step; m_localWork must exist once
    // the key is enabled.
    connect(StopKey, &QShortcut::activated, this, [this] { m_localWork->Cancel(); });

    // Both read the actions created above, so this call must stay after the table loop.
    TMainCommandTable::BuildMenus(*this);
    TMainCommandTable::BuildToolBar(*this);
}

void TMainForm::ConnectButtonClick()
{
    // With at least one account, Connect goes straight to the controller.
    if (!AccTable->IsEmpty()) {
        Controller->RunServerCommand(TServerCommand::Connect);
        return;
    }
    // No account yet (a first start): the way to one is offered, and Connect goes on
    // with the account the user adds.
    if (m_services.dialogs->Message(QStringLiteral("There is no account yet. Add one now?"), QStringLiteral("Quarrow"),
                                    IUserDialogs::Icon::Question, IUserDialogs::Buttons::YesNo)
        != IUserDialogs::Answer::Yes)
        return;
    // Set for as long as the accounts dialog is open and cleared once it has closed.
    AccountsDialogOpen = true;
    {
        // The dialog lives only inside this block; AccForm points to it while it exists.
        TAccForm form(*AccTable, Controller->Accounts().ScrambleKey(), *m_services.dialogs,
                      Controller->Accounts().Secrets(), this);
        AccForm = &form;
        // Lets the account dialog list the server's folders for the account it shows, using the
        // same table, scramble key and secrets.
        form.FolderLister = [this](const TAccPropForm& shown) {
            return ServerFolderList(shown, *AccTable, Controller->Accounts().ScrambleKey(),
                                    Controller->Accounts().Secrets());
        };
        // The new account's dialog alone, over this window; the list behind it stays hidden.
        form.move(frameGeometry().center() - form.rect().center());
        // Opens the new-account dialog directly; the accounts list itself is not shown.
        form.NewButtonClick();
    }
    AccountsDialogOpen = false;
    // The edits are saved whether or not an account was added.
    Controller->Accounts().SaveEdited();
    // Connects only if an account now exists; if the new-account dialog was canceled, the table is
    // still empty and nothing more happens.
    if (!AccTable->IsEmpty())
        Controller->RunServerCommand(TServerCommand::Connect);
}

void TMainForm::ShowFromAnotherStart()
{
    // The window as it was before it was minimized, in front, with the focus.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    // raise and activateWindow bring the window to the front with the focus.
    raise();
    activateWindow();
}
