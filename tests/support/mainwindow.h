#pragma once

// The sweeper's main window with test doubles for its dialogs, sounds and dial-up,
// and one account aimed at a local server.
#include "data/tablemodel.h"
#include "data/widgets/messagegrid.h"
#include "platform/registry.h"
#include "sweeper/headerpane.h"
#include "sweeper/mainform.h"
#include "sweeper/viewmsgform.h"
#include "tests/support/sessiondoubles.h"
#include "tests/support/windowparts.h"

#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A window with one account aimed at port, and its doubles.
struct Window {
    QTemporaryDir dir;
    Dialogs dialogs;
    Sounds sounds;
    DialUp dialUp;
    std::unique_ptr<TRegistry> registry;
    std::unique_ptr<TMainForm> form;

    // The state of a window that has no session and no list, whatever brought it there.
    void VerifyDisconnected() const
    {
        QVERIFY(!form->Controller->Busy());
        QVERIFY(!form->Controller->Reconnecting());
        QCOMPARE(Panel(0), QString("Disconnected"));
        QCOMPARE(Panel(1), QString());
        QVERIFY(Part<QLabel>("MailDiscImage")->isVisible());
        QVERIFY(!Part<QLabel>("MailConImage")->isVisible() && !Part<QLabel>("MailCheckImage")->isVisible()
                && !Part<QLabel>("MailOffImage")->isVisible());
        QCOMPARE(Commands(), QString("1010000000000001"));
        QCOMPARE(form->Controller->Messages()->RecordCount(), 0);
        QVERIFY(!form->Controller->Session()->Connected());
    }

    Window(quint16 port, const QByteArray& user = "tester", const QByteArray& password = "secret",
           const QDBusConnection& bus = QDBusConnection::sessionBus())
    {
        registry = std::make_unique<TRegistry>(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
        WriteTestAccount(dir.filePath("accounts.dat"), port, user, password);
        services.dialogs = &dialogs;
        services.sound = &sounds;
        services.dialUp = &dialUp;
        services.registry = registry.get();
        services.accountsPath = dir.filePath("accounts.dat");
        services.rulesFolder = dir.path(); // friends.txt and blocklist.txt of the test's own
        services.bus = bus;
        Start();
    }
    // The program closed (its settings saved) and started again on the same files.
    void Restart()
    {
        form->close();
        form.reset();
        Start();
    }
    void Start()
    {
        form = std::make_unique<TMainForm>(services);
        // The scripted servers of these tests speak of DELE alone; the swept-mail bin
        // has tests of its own.
        form->Settings.KeepSwept = false;
        form->show();
    }
    TMainForm::Services services;
    template <typename T = QAction>
    T* Part(const char* name) const
    {
        return ::Part<T>(form.get(), name);
    }
    TMessageGrid* Grid() const { return Part<TMessageGrid>("MailMemoryGrid"); }
    QString Panel(int n) const { return Part<QLabel>(qPrintable(QStringLiteral("StatusPanel%1").arg(n)))->text(); }
    // The account's connection security, and its time-out in minutes (0: no limit).
    void SetSecurity(int security, int timeOut = 1)
    {
        form->Controller->Accounts().Table().Edit();
        form->Controller->Accounts().Table().FieldByName("ACC_Security").SetAsInteger(security);
        form->Controller->Accounts().Table().FieldByName("ACC_TOut").SetAsInteger(timeOut);
        form->Controller->Accounts().Table().Post();
    }
    void SelectRows(const QList<int>& rows)
    {
        // As the mouse does it: a click on the first row, Ctrl+clicks on the others.
        auto* selection = Grid()->selectionModel();
        selection->setCurrentIndex(Grid()->Model()->index(rows.first(), 1),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        for (int row : rows.mid(1))
            selection->setCurrentIndex(Grid()->Model()->index(row, 1),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QByteArray MessageIdOfRow(int row) const
    {
        const QByteArray header = form->Controller->Messages()->ValueAt(row, form->Controller->Messages()->FieldNo("MM_Header"));
        const qsizetype at = header.indexOf("Message-ID: ");
        return header.mid(at + 12, header.indexOf("\r\n", at) - at - 12);
    }
    // Which commands are on, as one text in the order of the command-state table:
    // Open, Save as, Connect, Disconnect, Offline, Delete, Undelete, View, Reply,
    // Refresh, Sweep & Disconnect, Sweep & Refresh, Apply filter, Codepage,
    // Select all, E-mail client.
    QString Commands() const
    {
        QString on;
        for (QAction* a : {Part("OpenButton"), Part("SaveButton"), Part("ConnectButton"), Part("DisconnectButton"),
                           Part("OfflineButton"), Part("DeleteButton"), Part("UndeleteButton"), Part("ViewMsgButton"),
                           Part("ReplyButton"), Part("RefreshButton"), Part("SweepButton"), Part("SRButton"),
                           Part("ApplyFilterButton"), Part("CPButton"), Part("MMSelectAllItem"), Part("MMEmailClientItem")})
            on += a->isEnabled() ? '1' : '0';
        return on;
    }
};

// The commands at program start and whenever the window is back to Disconnected.
inline const char kStart[] = "1010000000000001";
