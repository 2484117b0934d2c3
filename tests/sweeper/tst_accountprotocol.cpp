// The account dialogs' protocol: POP3 or IMAP, the port following protocol and
// security, the IMAP folder (listed from the server by the owner's lister) and where
// the sweep puts mail; accounts files of earlier versions read as POP3.
#include "accounts/accform.h"
#include "accounts/accountstore.h"
#include "accounts/accpropform.h"
#include "accounts/encryptit.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "sweeper/mainform.h"
#include "transport/login.h"
#include "transport/mailbox.h"
#include "transport/security.h"
#include "tests/support/earlieraccounts.h"
#include "tests/support/modal.h"
#include "tests/support/secretdoubles.h"
#include "tests/support/windowparts.h"

#include <QAction>
#include <QComboBox>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

namespace {

class Dialogs : public IMainDialogs {
public:
    QStringList asked;
    Answer Message(const QString& text, const QString&, Icon, Buttons) override
    {
        asked << text;
        return Answer::Ok;
    }
    bool AskAuthentication(const QString&, QByteArray&, QByteArray&) override { return false; }
};

class Quiet : public ISoundPlayer, public IDialUpService {
public:
    void MessageBeep(unsigned) override {}
    void PlayFile(const QString&) override {}
    QList<TDialUpConnection> ActiveConnections(int) override { return {}; }
    void HangUp(const TDialUpConnection&) override {}
};

struct Account {
    QString name, user, password, host;
    int port = 110;
};

void Fill(TAccPropForm* form, const Account& a)
{
    form->NameEdit->setText(a.name);
    form->UserEdit->setText(a.user);
    form->PassEdit->setText(a.password);
    form->HostEdit->setText(a.host);
    form->PortEdit->setValue(a.port);
}

} // namespace

class TestAccountProtocol : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void portFollowsProtocolAndSecurity_data();
    void portFollowsProtocolAndSecurity();
    void imapFieldsOnlyForImap_data();
    void imapFieldsOnlyForImap();
    void imapFieldsSavedAndReadBack_data();
    void imapFieldsSavedAndReadBack();
    void serverFoldersListed();
    void earlierFileReadsAsPop3_data();
    void earlierFileReadsAsPop3();

private:
    void MakeForm();
    // Opens the accounts list from the window's menu, runs steps on it, closes it.
    void WithAccounts(const std::function<void(TAccForm*)>& steps);

    std::unique_ptr<QTemporaryDir> m_dir;
    Dialogs m_dialogs;
    Quiet m_quiet;
    MemorySecrets m_secrets; // no keyring
    std::unique_ptr<TRegistry> m_registry;
    std::unique_ptr<TMainForm> m_form;
};

void TestAccountProtocol::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_registry = std::make_unique<TRegistry>(TRootKey::HKEY_LOCAL_MACHINE, m_dir->filePath("registry"));
    m_dialogs.asked.clear();
    m_secrets = MemorySecrets();
    m_secrets.available = false;
    MakeForm();
}

void TestAccountProtocol::cleanup()
{
    m_form.reset();
    m_registry.reset();
    m_dir.reset();
}

void TestAccountProtocol::MakeForm()
{
    m_form.reset();
    // No bus: the account is published into the store, nothing is broadcast.
    m_form = std::make_unique<TMainForm>(TMainForm::Services{&m_dialogs, &m_quiet, &m_quiet, m_registry.get(),
                                                             m_dir->filePath("accounts.dat"), QDBusConnection(QString()),
                                                             &m_secrets});
}

void TestAccountProtocol::WithAccounts(const std::function<void(TAccForm*)>& steps)
{
    bool shown = false;
    WhenShown<TAccForm>([steps, &shown](TAccForm* form) {
        shown = true;
        steps(form);
        form->CloseButton->click();
    });
    Part(m_form.get(), "MMAccItem")->trigger(); // returns once the list has closed
    QVERIFY(shown);
}

namespace {

// One change in the new account's dialog: "imap", "pop3", "none", "starttls", "tls",
// or "port N" (a port typed by the user).
void Apply(TAccPropForm* prop, const QString& step)
{
    static const QHash<QString, std::pair<QComboBox* TAccPropForm::*, int>> choices{
        {"pop3", {&TAccPropForm::ProtocolCombo, int(TMailProtocol::Pop3)}},
        {"imap", {&TAccPropForm::ProtocolCombo, int(TMailProtocol::Imap)}},
        {"none", {&TAccPropForm::SecurityCombo, int(TSecurity::None)}},
        {"starttls", {&TAccPropForm::SecurityCombo, int(TSecurity::StartTls)}},
        {"tls", {&TAccPropForm::SecurityCombo, int(TSecurity::Tls)}}};
    if (step.startsWith("port "))
        prop->PortEdit->setValue(step.mid(5).toInt());
    else
        (prop->*choices.value(step).first)->setCurrentIndex(choices.value(step).second);
}

std::unique_ptr<TMemTable> StoredAccounts(const QString& path)
{
    auto stored = std::make_unique<TMemTable>();
    DefineAccTable(*stored);
    stored->LoadFromFile(path);
    return stored;
}

} // namespace

// The port follows the protocol and the security while it is a default one (POP3
// 110/995, IMAP 143/993); a port the user typed stays. A new account starts as POP3
// with STARTTLS.
void TestAccountProtocol::portFollowsProtocolAndSecurity_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("protocol");
    const int pop3 = int(TMailProtocol::Pop3), imap = int(TMailProtocol::Imap);
    QTest::newRow("new account") << QStringList{} << 110 << pop3;
    QTest::newRow("IMAP with STARTTLS") << QStringList{"imap"} << 143 << imap;
    QTest::newRow("IMAP with TLS") << QStringList{"imap", "tls"} << 993 << imap;
    QTest::newRow("TLS, then IMAP") << QStringList{"tls", "imap"} << 993 << imap;
    QTest::newRow("IMAP in clear text") << QStringList{"imap", "none"} << 143 << imap;
    QTest::newRow("IMAP with TLS, back to POP3") << QStringList{"imap", "tls", "pop3"} << 995 << pop3;
    QTest::newRow("POP3 with TLS, IMAP, STARTTLS") << QStringList{"tls", "imap", "starttls"} << 143 << imap;
    QTest::newRow("typed port stays through IMAP and TLS")
        << QStringList{"port 2143", "imap", "tls", "pop3"} << 2143 << pop3;
    QTest::newRow("typed after IMAP, stays through TLS") << QStringList{"imap", "port 1993", "tls"} << 1993 << imap;
    QTest::newRow("POP3's default port typed for IMAP stays")
        << QStringList{"imap", "port 110", "tls"} << 110 << imap;
}

void TestAccountProtocol::portFollowsProtocolAndSecurity()
{
    QFETCH(QStringList, steps);
    QFETCH(int, port);
    QFETCH(int, protocol);
    WithAccounts([&](TAccForm* form) {
        WhenShown<TAccPropForm>([&](TAccPropForm* prop) {
            Fill(prop, {"Box", "ann", "pw", "mail.example", prop->PortEdit->value()});
            for (const QString& step : steps)
                Apply(prop, step);
            QCOMPARE(prop->PortEdit->value(), port);
            prop->OKButton->click();
        });
        form->NewButton->click();
    });
    const auto storedFile = StoredAccounts(m_dir->filePath("accounts.dat"));
    const TMemTable& stored = *storedFile;
    QCOMPARE(stored.RecordCount(), 1);
    QCOMPARE(stored.IntegerAt(0, stored.FieldNo("ACC_Port")), port);
    QCOMPARE(stored.IntegerAt(0, stored.FieldNo("ACC_Protocol")), protocol);
}

// The folder, its listing and where the sweep puts mail show for IMAP alone; IMAP
// offers no APOP and names its password log-in LOGIN.
void TestAccountProtocol::imapFieldsOnlyForImap_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("lister");
    QTest::newRow("POP3") << int(TMailProtocol::Pop3) << false;
    QTest::newRow("POP3, folders can be listed") << int(TMailProtocol::Pop3) << true;
    QTest::newRow("IMAP") << int(TMailProtocol::Imap) << false;
    QTest::newRow("IMAP, folders can be listed") << int(TMailProtocol::Imap) << true;
}

void TestAccountProtocol::imapFieldsOnlyForImap()
{
    QFETCH(int, protocol);
    QFETCH(bool, lister);
    TAccPropForm prop(TAccountMode::Properties, m_dialogs);
    prop.LoginCombo->setCurrentIndex(int(TLoginMethod::Apop));
    if (lister)
        prop.SetFolderLister([] { return QStringList{"INBOX"}; });
    prop.ProtocolCombo->setCurrentIndex(protocol);
    const bool imap = protocol == int(TMailProtocol::Imap);
    prop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&prop));
    QCOMPARE(prop.FolderCombo->isVisible(), imap);
    QCOMPARE(prop.SweepCombo->isVisible(), imap);
    QCOMPARE(prop.FolderCombo->isEnabled(), imap);
    QCOMPARE(prop.SweepCombo->isEnabled(), imap);
    QCOMPARE(prop.ListFoldersButton->isVisible(), imap && lister);
    // The rows' labels go with their fields.
    for (QLabel* label : prop.findChildren<QLabel*>()) {
        if (label->buddy() == prop.FolderCombo || label->buddy() == prop.SweepCombo)
            QCOMPARE(label->isVisible(), imap);
    }
    auto* logins = qobject_cast<QStandardItemModel*>(prop.LoginCombo->model());
    QVERIFY(logins);
    QCOMPARE(logins->item(int(TLoginMethod::Apop))->isEnabled(), !imap);
    QCOMPARE(prop.LoginCombo->currentIndex(), int(imap ? TLoginMethod::Automatic : TLoginMethod::Apop));
    QCOMPARE(prop.LoginCombo->itemText(int(TLoginMethod::Password)),
             imap ? QString("Password (LOGIN)") : QString("Password (USER/PASS)"));
    QCOMPARE(prop.SecurityCombo->itemData(int(TSecurity::Tls), Qt::ToolTipRole).toString().contains("993"), imap);
    // Back to POP3: hidden again.
    prop.ProtocolCombo->setCurrentIndex(int(TMailProtocol::Pop3));
    QVERIFY(!prop.FolderCombo->isVisible() && !prop.SweepCombo->isVisible() && !prop.ListFoldersButton->isVisible());
}

// The protocol, the folder and where the sweep puts mail are stored as chosen (a new
// IMAP account moves to the Junk folder), shown again by Properties, and kept by an
// OK without a change.
void TestAccountProtocol::imapFieldsSavedAndReadBack_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("sweepTo"); // -1: as the dialog starts
    QTest::addColumn<QByteArray>("storedFolder");
    QTest::addColumn<int>("storedSweepTo");
    const int pop3 = int(TMailProtocol::Pop3), imap = int(TMailProtocol::Imap);
    QTest::newRow("IMAP, INBOX, as it starts") << imap << QString() << -1 << QByteArray() << int(TSweepTarget::Junk);
    QTest::newRow("IMAP, a spam folder emptied")
        << imap << QString("Spam") << int(TSweepTarget::Delete) << QByteArray("Spam") << int(TSweepTarget::Delete);
    QTest::newRow("IMAP, 8-bit folder, to Trash")
        << imap << QString::fromUtf8("Entw\u00fcrfe/\u041f\u0440\u043e\u0447\u0435\u0435") << int(TSweepTarget::Trash)
        << QByteArray("Entw\xc3\xbcrfe/\xd0\x9f\xd1\x80\xd0\xbe\xd1\x87\xd0\xb5\xd0\xb5") << int(TSweepTarget::Trash);
    QTest::newRow("IMAP, blanks around the folder")
        << imap << QString("  Archive 2026 ") << -1 << QByteArray("Archive 2026") << int(TSweepTarget::Junk);
    QTest::newRow("POP3") << pop3 << QString() << -1 << QByteArray() << int(TSweepTarget::Junk);
}

void TestAccountProtocol::imapFieldsSavedAndReadBack()
{
    QFETCH(int, protocol);
    QFETCH(QString, folder);
    QFETCH(int, sweepTo);
    QFETCH(QByteArray, storedFolder);
    QFETCH(int, storedSweepTo);
    WithAccounts([&](TAccForm* form) {
        WhenShown<TAccPropForm>([&](TAccPropForm* prop) {
            Fill(prop, {"Box", "ann", "pw", "mail.example", 110});
            prop->ProtocolCombo->setCurrentIndex(protocol);
            prop->FolderCombo->setEditText(folder);
            if (sweepTo >= 0)
                prop->SweepCombo->setCurrentIndex(sweepTo);
            prop->OKButton->click();
        });
        form->NewButton->click();
    });
    const auto storedFile = StoredAccounts(m_dir->filePath("accounts.dat"));
    const TMemTable& stored = *storedFile;
    QCOMPARE(stored.IntegerAt(0, stored.FieldNo("ACC_Protocol")), protocol);
    QCOMPARE(stored.ValueAt(0, stored.FieldNo("ACC_Folder")), storedFolder);
    QCOMPARE(stored.IntegerAt(0, stored.FieldNo("ACC_SweepTo")), storedSweepTo);
    // Shown again as stored, and an OK without a change keeps every field.
    WithAccounts([&](TAccForm* form) {
        WhenShown<TAccPropForm>([&](TAccPropForm* prop) {
            QCOMPARE(prop->ProtocolCombo->currentIndex(), protocol);
            QCOMPARE(prop->Folder(), QString::fromUtf8(storedFolder));
            QCOMPARE(prop->SweepCombo->currentIndex(), storedSweepTo);
            QCOMPARE(prop->PortEdit->value(), protocol == int(TMailProtocol::Imap) ? 143 : 110);
            QCOMPARE(prop->FolderCombo->isVisibleTo(prop), protocol == int(TMailProtocol::Imap));
            prop->OKButton->click();
        });
        form->PropButton->click();
    });
    const auto againFile = StoredAccounts(m_dir->filePath("accounts.dat"));
    const TMemTable& again = *againFile;
    QCOMPARE(FieldsNotKept(stored, 0, again, 0), QStringList());
    // The window's session takes the account's protocol.
    QCOMPARE(int(m_form->Controller->Accounts().CurrentProtocol()), protocol);
}

// "List folders..." asks the owner's lister with the account as the dialog shows it
// and offers the folders beneath what was typed; a failure or an empty answer is said.
void TestAccountProtocol::serverFoldersListed()
{
    QStringList hosts;
    int calls = 0;
    WithAccounts([&](TAccForm* form) {
        form->FolderLister = [&](const TAccPropForm& prop) -> QStringList {
            hosts << prop.HostEdit->text();
            switch (calls++) {
            case 0: return {"INBOX", "Junk", "Archive/2026"};
            case 1: throw Exception("a1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n");
            default: return {};
            }
        };
        WhenShown<TAccPropForm>([&](TAccPropForm* prop) {
            Fill(prop, {"Box", "ann", "pw", "imap.example", 143});
            QVERIFY(!prop->ListFoldersButton->isVisibleTo(prop)); // POP3 has only the inbox
            prop->ProtocolCombo->setCurrentIndex(int(TMailProtocol::Imap));
            QVERIFY(prop->ListFoldersButton->isVisibleTo(prop));
            prop->FolderCombo->setEditText("Sp");
            prop->ListFoldersButton->click();
            prop->FolderCombo->hidePopup();
            QCOMPARE(prop->FolderCombo->count(), 3);
            QCOMPARE(prop->FolderCombo->itemText(2), QString("Archive/2026"));
            QCOMPARE(prop->Folder(), QString("Sp")); // what was typed stays until a choice
            prop->FolderCombo->setCurrentIndex(1);
            QCOMPARE(prop->Folder(), QString("Junk"));
            QVERIFY(m_dialogs.asked.isEmpty());
            prop->ListFoldersButton->click();
            QCOMPARE(m_dialogs.asked.size(), 1);
            QVERIFY2(m_dialogs.asked.last().startsWith("The server's folders could not be listed")
                         && m_dialogs.asked.last().contains("[AUTHENTICATIONFAILED] Invalid credentials"),
                     qPrintable(m_dialogs.asked.last()));
            QCOMPARE(prop->Folder(), QString("Junk")); // nothing changed
            prop->ListFoldersButton->click();
            QCOMPARE(m_dialogs.asked.value(1), QString("The server listed no folders."));
            prop->OKButton->click();
        });
        form->NewButton->click();
    });
    QCOMPARE(hosts, (QStringList{"imap.example", "imap.example", "imap.example"}));
    const auto storedFile = StoredAccounts(m_dir->filePath("accounts.dat"));
    const TMemTable& stored = *storedFile;
    QCOMPARE(stored.ValueAt(0, stored.FieldNo("ACC_Folder")), QByteArray("Junk"));
}

// An accounts file of an earlier version: its account reads as POP3, Properties shows
// it so, and the file saved after it keeps every field as it was.
void TestAccountProtocol::earlierFileReadsAsPop3_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("the first version") << 0;
    QTest::newRow("the last before IMAP") << 1;
}

void TestAccountProtocol::earlierFileReadsAsPop3()
{
    QFETCH(int, version);
    const QString path = m_dir->filePath("accounts.dat");
    TMemTable earlier;
    DefineEarlierAccTable(earlier, version);
    earlier.Append();
    FillEveryEarlierField(earlier, "Old", "pop.example", 1110, Encrypt("pw", 73));
    earlier.Post();
    earlier.SaveToFile(path);
    MakeForm();
    QCOMPARE(m_form->Controller->Accounts().CurrentProtocol(), TMailProtocol::Pop3);
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            QCOMPARE(prop->ProtocolCombo->currentText(), QString("POP3"));
            QCOMPARE(prop->PortEdit->value(), 1110);
            QVERIFY(!prop->FolderCombo->isVisibleTo(prop) && !prop->SweepCombo->isVisibleTo(prop));
            prop->OKButton->click();
        });
        form->PropButton->click();
    });
    const auto savedFile = StoredAccounts(path);
    const TMemTable& saved = *savedFile;
    QCOMPARE(saved.RecordCount(), 1);
    QCOMPARE(FieldsNotKept(earlier, 0, saved, 0), QStringList());
    QCOMPARE(MailProtocolFromNumber(saved.IntegerAt(0, saved.FieldNo("ACC_Protocol"))), TMailProtocol::Pop3);
    QCOMPARE(saved.ValueAt(0, saved.FieldNo("ACC_Folder")), QByteArray());

    // Made IMAP later, it sweeps as a new IMAP account would unless chosen otherwise:
    // what the dialog shows is what is stored.
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            prop->ProtocolCombo->setCurrentIndex(int(TMailProtocol::Imap));
            QCOMPARE(prop->SweepCombo->currentIndex(), int(TSweepTarget::Junk));
            QCOMPARE(prop->PortEdit->value(), 1110); // the account's own port stays
            prop->OKButton->click();
        });
        form->PropButton->click();
    });
    const auto imapFile = StoredAccounts(path);
    QCOMPARE(imapFile->IntegerAt(0, imapFile->FieldNo("ACC_Protocol")), int(TMailProtocol::Imap));
    QCOMPARE(imapFile->IntegerAt(0, imapFile->FieldNo("ACC_SweepTo")), int(TSweepTarget::Junk));
    QCOMPARE(imapFile->IntegerAt(0, imapFile->FieldNo("ACC_Port")), 1110);
}

QTEST_MAIN(TestAccountProtocol)
#include "tst_accountprotocol.moc"
