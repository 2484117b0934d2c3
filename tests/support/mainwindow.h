#pragma once

// The sweeper's main window with test doubles for its dialogs, sounds and dial-up,
// and one account aimed at a local server.
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "data/tablemodel.h"
#include "data/widgets/messagegrid.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "sweeper/mainform.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class Dialogs : public IMainDialogs {
public:
    QList<Answer> answers;
    QStringList asked;
    QList<std::pair<QByteArray, QByteArray>> credentials; // answers of the authentication dialog
    int authentications = 0;

    Answer Message(const QString& text, const QString&, Icon, Buttons) override
    {
        asked << text;
        return answers.isEmpty() ? Answer::Ok : answers.takeFirst();
    }
    bool AskAuthentication(const QString&, QByteArray& user, QByteArray& password) override
    {
        ++authentications;
        if (credentials.isEmpty())
            return false;
        std::tie(user, password) = credentials.takeFirst();
        return true;
    }
    QString openName, saveName; // answers of the file dialogs (empty: Cancel)
    QString AskOpenFileName(const QString&, const QString&) override { return openName; }
    QString AskSaveFileName(const QString&, const QString&) override { return saveName; }
};

class Sounds : public ISoundPlayer {
public:
    QStringList played;
    void MessageBeep(unsigned type) override { played << QString::number(type); }
    void PlayFile(const QString& path) override { played << path; }
};

class DialUp : public IDialUpService {
public:
    int hangUps = 0;
    QList<TDialUpConnection> ActiveConnections(int) override { return {{"ppp0", "ppp"}, {"ppp1", "ppp"}}; }
    void HangUp(const TDialUpConnection& connection) override
    {
        ++hangUps;
        last = connection.handle;
    }
    QString last;
};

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
        QVERIFY(form->MailDiscImage->isVisible());
        QVERIFY(!form->MailConImage->isVisible() && !form->MailCheckImage->isVisible()
                && !form->MailOffImage->isVisible());
        QCOMPARE(Commands(), QString("1010000000000001"));
        QCOMPARE(form->MemoryData->RecordCount(), 0);
        QVERIFY(!form->MailChecker->Connected());
    }

    Window(quint16 port, const QByteArray& user = "tester", const QByteArray& password = "secret")
    {
        registry = std::make_unique<TRegistry>(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
        TMemTable accounts;
        DefineAccTable(accounts);
        accounts.Append();
        accounts.FieldByName("ACC_Name").SetAsString("Test");
        accounts.FieldByName("ACC_User").SetAsString(user);
        accounts.FieldByName("ACC_Pass").SetAsString(Encrypt(password, 73));
        accounts.FieldByName("ACC_Host").SetAsString("127.0.0.1");
        accounts.FieldByName("ACC_Port").SetAsInteger(port);
        accounts.FieldByName("ACC_TOut").SetAsInteger(1);
        accounts.FieldByName("ACC_Default").SetAsBoolean(true);
        accounts.Post();
        accounts.SaveToFile(dir.filePath("accounts.dat"));
        form = std::make_unique<TMainForm>(
            TMainForm::Services{&dialogs, &sounds, &dialUp, registry.get(), dir.filePath("accounts.dat")});
        form->show();
    }
    QString Panel(int n) const { return form->StatusPanel[n]->text(); }
    void SelectRows(const QList<int>& rows)
    {
        // As the mouse does it: a click on the first row, Ctrl+clicks on the others.
        auto* selection = form->MailMemoryGrid->selectionModel();
        selection->setCurrentIndex(form->MemoryModel->index(rows.first(), 1),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        for (int row : rows.mid(1))
            selection->setCurrentIndex(form->MemoryModel->index(row, 1),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QByteArray MessageIdOfRow(int row) const
    {
        const QByteArray header = form->MemoryData->ValueAt(row, form->MemoryData->FieldNo("MM_Header"));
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
        for (QAction* a : {form->OpenButton, form->SaveButton, form->ConnectButton, form->DisconnectButton,
                           form->OfflineButton, form->DeleteButton, form->UndeleteButton, form->ViewMsgButton,
                           form->ReplyButton, form->RefreshButton, form->SweepButton, form->SRButton,
                           form->ApplyFilterButton, form->CPButton, form->MMSelectAllItem, form->MMEmailClientItem})
            on += a->isEnabled() ? '1' : '0';
        return on;
    }
};

// The commands at program start and whenever the window is back to Disconnected.
inline const char kStart[] = "1010000000000001";

// The login and a list of messages with the given subjects (\xHH escapes as the fake
// server reads them), 10 bytes each.
inline QString MessagesWithSubjects(const QStringList& subjects)
{
    QString script = QString("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK %1 %2\n")
                         .arg(subjects.size())
                         .arg(subjects.size() * 10);
    for (int n = 1; n <= subjects.size(); ++n)
        script += QString("C: TOP %1 0\nS: +OK\nR: Subject: %2\\r\\n\nS: \nS: .\nC: LIST %1\nS: +OK %1 10\n")
                      .arg(n)
                      .arg(subjects[n - 1]);
    return script;
}

// The login and a list of three messages with the given subjects.
inline QString ThreeMessages(const QStringList& subjects)
{
    return MessagesWithSubjects(subjects.mid(0, 3));
}

