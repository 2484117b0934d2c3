#include "accounts/accform.h"
#include "accounts/accountsecrets.h"
#include "accounts/accountstore.h"
#include "accounts/accpropform.h"
#include "accounts/encryptit.h"
#include "accounts/oauth.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "sweeper/mainform.h"
#include "transport/login.h"
#include "transport/mailbox.h"
#include "transport/security.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/mnemonics.h"
#include "tests/support/modal.h"
#include "tests/support/secretdoubles.h"
#include "tests/support/windowparts.h"

#include <QAction>
#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

// The help pages are resources of a static library: registered by hand.
static void InitHelpResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

// A control's or the help's name of a command: without its Alt-key mark and a trailing
// "..." or ":".
QString PlainName(QString text)
{
    text.replace(QLatin1String("&&"), QLatin1String("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QChar('&'));
    text = text.simplified();
    for (const char* tail : {"...", ":"}) {
        if (text.endsWith(QLatin1String(tail)))
            text.chop(int(qstrlen(tail)));
    }
    return text;
}

// The names the help page puts in bold in the section of a topic.
QStringList HelpNames(int topic)
{
    QFile page(":/help/quarrow.html");
    if (!page.open(QIODevice::ReadOnly))
        return {QStringLiteral("(the help page cannot be read)")};
    const QString html = QString::fromUtf8(page.readAll());
    const qsizetype start = html.indexOf(QStringLiteral("<a name=\"topic-%1\">").arg(topic));
    const qsizetype end = html.indexOf(QStringLiteral("<h2>"), start);
    const QString section = html.mid(start, end < 0 ? -1 : end - start);
    QStringList names;
    const QRegularExpression bold(QStringLiteral("<b>(.*?)</b>"), QRegularExpression::DotMatchesEverythingOption);
    for (auto match = bold.globalMatch(section); match.hasNext();)
        names << PlainName(match.next().captured(1).replace(QLatin1String("&amp;"), QLatin1String("&&")));
    return names;
}

// What a dialog's buttons, boxes, labels, groups and choices say.
QSet<QString> ControlTexts(const QWidget* dialog)
{
    QSet<QString> texts;
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        texts << PlainName(button->text());
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        texts << PlainName(label->text());
    for (const QGroupBox* group : dialog->findChildren<QGroupBox*>())
        texts << PlainName(group->title());
    for (const QComboBox* combo : dialog->findChildren<QComboBox*>()) {
        for (int i = 0; i < combo->count(); ++i)
            texts << PlainName(combo->itemText(i));
    }
    return texts;
}

// The help's names that no control of the dialog bears.
QStringList UnknownNames(const QStringList& names, const QSet<QString>& controls)
{
    QStringList unknown;
    for (const QString& name : names) {
        if (!controls.contains(name))
            unknown << name;
    }
    return unknown;
}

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

// Counts "QR_ACCNOTIFY" signals on the private bus.
class Listener : public QObject {
    Q_OBJECT
public:
    int seen = 0;
public slots:
    void Seen() { ++seen; }
};

struct Account {
    QString name, user, password, host;
    int port = 110;
    int timeOut = 4;
    bool makeDefault = false;
    int security = -1; // a TSecurity number; -1 keeps what the dialog shows
};

void Fill(TAccPropForm* form, const Account& a)
{
    form->NameEdit->setText(a.name);
    form->UserEdit->setText(a.user);
    form->PassEdit->setText(a.password);
    form->HostEdit->setText(a.host);
    if (a.security >= 0)
        form->SecurityCombo->setCurrentIndex(a.security); // before the port: it moves a default port
    form->PortEdit->setValue(a.port);
    form->TOEdit->setValue(a.timeOut);
    if (form->DefCheckBox->isEnabled())
        form->DefCheckBox->setChecked(a.makeDefault);
}

} // namespace

class TestAccountDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void accountsThroughTheDialogs();
    void refusesIncompleteAndUnsafeInput();
    void selectorChoosesTheAccount();
    void untouchedValuesStay();
    void damagedSettingsStore_data();
    void damagedSettingsStore();
    void damagedAccountsFile_data();
    void damagedAccountsFile();
    void secretsAndLogInThroughTheDialogs();
    void refusedPasswordSaidOnceAndKeptInTheFile();
    void everyCommandHasItsOwnAltKey();
    void helpNamesTheRealControls();
    void propertiesFitASmallScreen_data();
    void propertiesFitASmallScreen();

private:
    struct Published {
        QByteArray user, host, pass;
        int port = -1, timeOut = -1, security = -1;
        QByteArray fingerprint;
    };
    Published Read();
    void MakeForm();
    // Opens the accounts list, runs steps on it, closes it.
    void WithAccounts(const std::function<void(TAccForm*)>& steps);
    QList<QByteArray> StoredNames();

    QProcess m_daemon;
    QString m_address;
    Listener m_listener;
    QTemporaryDir* m_dir = nullptr;
    Dialogs m_dialogs;
    Quiet m_quiet;
    MemorySecrets m_secrets; // no keyring unless a test says otherwise
    std::unique_ptr<TRegistry> m_registry;
    std::unique_ptr<TMainForm> m_form;
};

void TestAccountDialogs::initTestCase()
{
    m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(m_daemon.waitForReadyRead(10000));
    m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
    QDBusConnection listen = QDBusConnection::connectToBus(m_address, "listener");
    QVERIFY(listen.connect(QString(), "/org/tarnwick/Quarrow", "org.tarnwick.Quarrow", "QR_ACCNOTIFY", &m_listener,
                           SLOT(Seen())));
}

void TestAccountDialogs::cleanupTestCase()
{
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

void TestAccountDialogs::init()
{
    m_dir = new QTemporaryDir;
    m_registry = std::make_unique<TRegistry>(TRootKey::HKEY_LOCAL_MACHINE, m_dir->filePath("registry"));
    m_dialogs.asked.clear();
    m_secrets = MemorySecrets();
    m_secrets.available = false;
    MakeForm();
}

void TestAccountDialogs::MakeForm()
{
    m_form.reset();
    m_form = std::make_unique<TMainForm>(TMainForm::Services{&m_dialogs, &m_quiet, &m_quiet, m_registry.get(),
                                                             m_dir->filePath("accounts.dat"),
                                                             QDBusConnection::connectToBus(m_address, "sweeper"),
                                                             &m_secrets});
}

void TestAccountDialogs::cleanup()
{
    m_form.reset();
    delete m_dir;
}

TestAccountDialogs::Published TestAccountDialogs::Read()
{
    Published p;
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_dir->filePath("registry"));
    if (!registry.OpenKey("Software\\Tarnwick Software\\Quarrow\\Tidewatch", false))
        return p;
    p.user = registry.ReadString("User");
    p.host = registry.ReadString("Host");
    p.pass = registry.ReadString("Pass");
    p.port = registry.ReadInteger("Port");
    p.timeOut = registry.ReadInteger("TOut");
    if (registry.ValueExists("Security")) {
        p.security = registry.ReadInteger("Security");
        p.fingerprint = registry.ReadString("Fingerprint");
    }
    return p;
}

void TestAccountDialogs::WithAccounts(const std::function<void(TAccForm*)>& steps)
{
    const int before = m_listener.seen;
    WhenShown<TAccForm>([steps](TAccForm* form) {
        steps(form);
        form->CloseButton->click();
    });
    Part(m_form.get(), "MMAccItem")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_listener.seen, before + 1, 5000); // one broadcast per close
}

QList<QByteArray> TestAccountDialogs::StoredNames()
{
    TMemTable stored;
    DefineAccTable(stored);
    stored.LoadFromFile(m_dir->filePath("accounts.dat"));
    QList<QByteArray> names;
    for (stored.First(); !stored.Eof(); stored.Next())
        names << stored.FieldByName("ACC_Name").AsString() + (stored.FieldByName("ACC_Default").AsBoolean() ? "*" : "");
    return names;
}

void TestAccountDialogs::accountsThroughTheDialogs()
{
    // Closing with nothing changed still saves and publishes the empty values.
    WithAccounts([](TAccForm* form) {
        QVERIFY(!form->DelButton->isEnabled() && !form->PropButton->isEnabled() && !form->DefaultButton->isEnabled());
    });
    Published p = Read();
    QCOMPARE(p.user, QByteArray());
    QCOMPARE(p.port, 110);
    QCOMPARE(p.timeOut, 0);

    // The first account is the default although its box cannot be changed.
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            QVERIFY(prop->DefCheckBox->isChecked() && !prop->DefCheckBox->isEnabled());
            QCOMPARE(prop->PortEdit->value(), 110);
            QCOMPARE(prop->TOEdit->value(), 4);
            QCOMPARE(prop->SecurityCombo->currentText(), QString("STARTTLS")); // new accounts are protected
            // The port follows the choice while it is a default one.
            prop->SecurityCombo->setCurrentIndex(2);
            QCOMPARE(prop->PortEdit->value(), 995);
            prop->SecurityCombo->setCurrentIndex(0);
            QCOMPARE(prop->PortEdit->value(), 110);
            prop->PortEdit->setValue(2110);
            prop->SecurityCombo->setCurrentIndex(2);
            QCOMPARE(prop->PortEdit->value(), 2110); // the user's own port stays
            prop->SecurityCombo->setCurrentIndex(1);
            Fill(prop, {"Home", "ann", "pw1", "pop.home.example", 110, 2});
            prop->OKButton->click();
        });
        form->NewButton->click();
    });
    QCOMPARE(StoredNames(), QList<QByteArray>{"Home*"});
    p = Read();
    QCOMPARE(p.user, QByteArray("ann"));
    QCOMPARE(p.host, QByteArray("pop.home.example"));
    QCOMPARE(p.pass, Encrypt("pw1", 73)); // the stored, scrambled text
    QCOMPARE(p.timeOut, 2);
    QCOMPARE(p.security, 1);
    QCOMPARE(p.fingerprint, QByteArray());

    // A second one with Default checked takes the flag.
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            QVERIFY(!prop->DefCheckBox->isChecked() && prop->DefCheckBox->isEnabled());
            Fill(prop, {"Work", "bob", "pw2", "pop.work.example", 995, 3, true, 2});
            prop->OKButton->click();
        });
        form->NewButton->click();
    });
    QCOMPARE(StoredNames(), (QList<QByteArray>{"Home", "Work*"}));
    QCOMPARE(Read().user, QByteArray("bob"));
    QCOMPARE(Read().port, 995);
    QCOMPARE(Read().security, 2);

    // Properties of "Home" with Default checked, then Cancel: nothing changes.
    WithAccounts([](TAccForm* form) {
        form->AccDBGrid->selectRow(0);
        QVERIFY(form->DefaultButton->isEnabled());
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            QCOMPARE(prop->PassEdit->text(), QString("pw1")); // unscrambled for editing
            prop->DefCheckBox->setChecked(true);
            prop->CancelButton->click();
        });
        form->PropButton->click();
    });
    QCOMPARE(StoredNames(), (QList<QByteArray>{"Home", "Work*"}));

    // Tidewatch watches the default account until another is chosen too; an account
    // left out of All accounts is marked so.
    auto published = [this] {
        m_registry->OpenKey(QLatin1String(kCheckerKey), false);
        const QJsonArray list = QJsonDocument::fromJson(m_registry->ReadString("Accounts")).array();
        m_registry->CloseKey();
        QStringList names;
        for (const QJsonValue& account : list)
            names << QString::fromUtf8(QByteArray::fromBase64(account["Name"].toString().toLatin1()));
        return names;
    };
    QCOMPARE(published(), QStringList{"Work"});
    WithAccounts([](TAccForm* form) {
        form->AccDBGrid->selectRow(0);
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            QVERIFY(!prop->WatchCheckBox->isChecked() && prop->AllCheckBox->isChecked());
            prop->WatchCheckBox->setChecked(true);
            prop->AllCheckBox->setChecked(false);
            prop->OKButton->click();
        });
        form->PropButton->click();
    });
    QCOMPARE(published(), (QStringList{"Home", "Work"}));
    TMemTable stored;
    DefineAccTable(stored);
    stored.LoadFromFile(m_dir->filePath("accounts.dat"));
    QCOMPARE(stored.BooleanAt(0, stored.FieldNo("ACC_NotInAll")), true);
    QCOMPARE(stored.BooleanAt(1, stored.FieldNo("ACC_NotInAll")), false);

    // Deleting the default account leaves none flagged: the last row is published.
    WithAccounts([](TAccForm* form) {
        form->AccDBGrid->selectRow(1);
        form->DelButton->click();
    });
    QCOMPARE(StoredNames(), QList<QByteArray>{"Home"});
    QCOMPARE(Read().user, QByteArray("ann"));

    // Deleting the last account publishes the empty values.
    WithAccounts([](TAccForm* form) {
        form->DelButton->click();
        QVERIFY(!form->DelButton->isEnabled() && !form->PropButton->isEnabled());
    });
    QCOMPARE(StoredNames(), QList<QByteArray>{});
    p = Read();
    QCOMPARE(p.user, QByteArray());
    QCOMPARE(p.host, QByteArray());
    QCOMPARE(p.pass, QByteArray());
    QCOMPARE(p.port, 110);
    QCOMPARE(p.timeOut, 0);
}

void TestAccountDialogs::refusesIncompleteAndUnsafeInput()
{
    WithAccounts([this](TAccForm* form) {
        WhenShown<TAccPropForm>([this](TAccPropForm* prop) {
            QCOMPARE(prop->SecretNote->text(), QString("no keyring: stored in the settings file, scrambled only"));
            Fill(prop, {"Home", "ann", "pw", ""});
            prop->OKButton->click();
            QVERIFY(prop->isVisible()); // the dialog stays open
            QCOMPARE(m_dialogs.asked.value(0), QString("All account properties should be defined"));
            Fill(prop, {"Home", "ann\r\nDELE 1", "pw", "pop.example"});
            prop->OKButton->click();
            QVERIFY(prop->isVisible());
            QVERIFY(m_dialogs.asked.value(1).contains("line breaks"));
            prop->UserEdit->setText("ann");
            prop->OKButton->click();
        });
        form->NewButton->click();
    });
    QCOMPARE(StoredNames(), QList<QByteArray>{"Home*"});
}

void TestAccountDialogs::selectorChoosesTheAccount()
{
    FakePop3Server fake;
    fake.Load("S: +OK\nC: USER zed\nS: +OK\nC: PASS pz\nS: +OK\nC: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK");
    const QString port = QString::number(fake.Port());
    WithAccounts([port](TAccForm* form) {
        for (const Account& a : {Account{"Zulu", "zed", "pz", "127.0.0.1", port.toInt(), 1, false, 0},
                                 Account{"Alpha", "al", "pa", "127.0.0.1", port.toInt(), 1, true, 0}}) {
            WhenShown<TAccPropForm>([a](TAccPropForm* prop) {
                Fill(prop, a);
                prop->OKButton->click();
            });
            form->NewButton->click();
        }
    });
    TMemTable* table = &m_form->Controller->Accounts().Table();
    LocateDefaultAccount(*table);
    QComboBox* box = Part<QComboBox>(m_form.get(), "AccViewCombo");
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemText(0), QString("All accounts")); // at the top
    QCOMPARE(box->itemText(1), QString("Alpha"));        // sorted
    QCOMPARE(box->itemText(2), QString("Zulu"));
    QCOMPARE(box->currentText(), QString("Alpha")); // the current row
    // All accounts is shown while chosen, whatever row is current.
    box->setCurrentIndex(0);
    emit box->activated(0);
    table->Last();
    QCOMPARE(box->currentText(), QString("All accounts"));
    box->setCurrentIndex(2);
    emit box->activated(2);
    QCOMPARE(m_form->Controller->Accounts().Table().FieldByName("ACC_Name").AsString(), QByteArray("Zulu"));
    Part(m_form.get(), "ConnectButton")->trigger();
    QCOMPARE(Part<QLabel>(m_form.get(), "StatusPanel0")->text(), QString("Connected"));
    Part(m_form.get(), "DisconnectButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000); // the server saw "zed"
}

// Every TCP port is accepted, and OK without a change keeps every stored value, even
// one the dialog cannot show (a time-out above its range).
void TestAccountDialogs::untouchedValuesStay()
{
    TMemTable* table = &m_form->Controller->Accounts().Table();
    table->Append();
    table->FieldByName("ACC_Name").SetAsString("Odd");
    table->FieldByName("ACC_User").SetAsString("ann");
    table->FieldByName("ACC_Pass").SetAsString(Encrypt("pw", 73));
    table->FieldByName("ACC_Host").SetAsString("pop.example");
    table->FieldByName("ACC_Port").SetAsInteger(40110);
    table->FieldByName("ACC_TOut").SetAsInteger(30);
    table->FieldByName("ACC_Default").SetAsBoolean(true);
    table->FieldByName("ACC_Security").SetAsInteger(int(TSecurity::Tls));
    table->FieldByName("ACC_Fingerprint").SetAsString("ab12");
    table->Post();
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            QCOMPARE(prop->PortEdit->value(), 40110); // the choice shown did not move it
            QCOMPARE(prop->SecurityCombo->currentText(), QString("TLS"));
            prop->OKButton->click();
        });
        form->PropButton->click();
    });
    QCOMPARE(table->FieldByName("ACC_Port").AsInteger(), 40110);
    QCOMPARE(table->FieldByName("ACC_TOut").AsInteger(), 30);
    QCOMPARE(Read().port, 40110);
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            prop->PortEdit->setValue(65535);
            prop->OKButton->click();
        });
        form->PropButton->click();
    });
    QCOMPARE(table->FieldByName("ACC_Port").AsInteger(), 65535);
    QCOMPARE(table->FieldByName("ACC_TOut").AsInteger(), 30); // still untouched
    // The trusted certificate stays while the host does, and is published with it.
    QCOMPARE(table->FieldByName("ACC_Fingerprint").AsString(), QByteArray("ab12"));
    QCOMPARE(Read().fingerprint, QByteArray("ab12"));
    QCOMPARE(Read().security, int(TSecurity::Tls));
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            prop->HostEdit->setText("pop.other.example");
            prop->OKButton->click();
        });
        form->PropButton->click();
    });
    QCOMPARE(table->FieldByName("ACC_Fingerprint").AsString(), QByteArray()); // not trusted for another server
    QCOMPARE(Read().fingerprint, QByteArray());
}

namespace {

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList Beside(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath()).entryList({info.fileName() + ".damaged-*"}, QDir::Files);
}

} // namespace

// A settings store that cannot be read, or is not ours, through the window's start
// and close: never written over; another program's file is kept aside, said so.
void TestAccountDialogs::damagedSettingsStore_data()
{
    QTest::addColumn<bool>("folder"); // a folder at the store's path instead of binary garbage
    QTest::newRow("binary garbage") << false;
    QTest::newRow("a folder at its path") << true;
}

void TestAccountDialogs::damagedSettingsStore()
{
    QFETCH(bool, folder);
    const QString store = m_dir->filePath("registry");
    const QByteArray garbage("\x00\x01\x02 binary \xff\xfe", 14);
    m_form.reset();
    QFile::remove(store); // the one the first window's start wrote
    if (folder)
        QVERIFY(QDir().mkpath(store));
    else
        Put(store, garbage);
    m_registry = std::make_unique<TRegistry>(TRootKey::HKEY_LOCAL_MACHINE, store);
    m_dialogs.asked.clear();
    MakeForm();
    QCOMPARE(m_dialogs.asked.size(), 1);
    if (folder) {
        QCOMPARE(m_dialogs.asked.first(), QString("Error in system registry"));
    } else {
        QVERIFY2(m_dialogs.asked.first().contains("was kept as"), qPrintable(m_dialogs.asked.first()));
        QCOMPARE(Beside(store).size(), 1);
        QCOMPARE(Contents(m_dir->filePath(Beside(store).first())), garbage);
    }
    Part(m_form.get(), "MMBreakRCItem")->trigger();
    QVERIFY(m_form->close());
    if (folder) {
        QVERIFY(QFileInfo(store).isDir()); // nothing written by this run
    } else {
        // A fresh store, holding this run's settings.
        TRegistry fresh(TRootKey::HKEY_LOCAL_MACHINE, store);
        QVERIFY(fresh.OpenKey("Software\\Tarnwick Software\\Quarrow", false));
        QVERIFY(!fresh.ReadBool("BreakRC"));
    }
}

// An accounts file that fails to load: said once, never saved over, moved aside only
// when new accounts are saved; the published account stays meanwhile.
void TestAccountDialogs::damagedAccountsFile_data()
{
    QTest::addColumn<int>("kind"); // 0 truncated, 1 garbage, 2 a file of other fields
    QTest::newRow("truncated") << 0;
    QTest::newRow("garbage") << 1;
    QTest::newRow("a table of other fields") << 2;
}

void TestAccountDialogs::damagedAccountsFile()
{
    QFETCH(int, kind);
    const QString path = m_dir->filePath("accounts.dat");
    {
        TMemTable table;
        if (kind == 2) {
            table.SetFieldDefs({{"Other", TFieldType::ftString, 20}});
        } else {
            DefineAccTable(table);
        }
        for (int i = 0; i < 59; ++i) {
            table.Append();
            table.FieldByName(kind == 2 ? "Other" : "ACC_Name").SetAsString("account " + QByteArray::number(i));
            table.Post();
        }
        table.SaveToFile(path);
    }
    QByteArray bytes = Contents(path);
    if (kind == 0)
        bytes.truncate(bytes.size() / 2);
    else if (kind == 1)
        bytes = QByteArray(4096, '\x5a');
    Put(path, bytes);
    {
        TRegistry published(TRootKey::HKEY_LOCAL_MACHINE, m_dir->filePath("registry"));
        QVERIFY(published.OpenKey("Software\\Tarnwick Software\\Quarrow\\Tidewatch", true));
        published.WriteString("User", "kept");
        published.WriteString("Host", "pop.kept");
        published.WriteString("Pass", "x");
        published.WriteInteger("Port", 110);
        published.WriteInteger("TOut", 1);
    }
    m_dialogs.asked.clear();
    MakeForm();
    QCOMPARE(m_dialogs.asked.size(), 1);
    QVERIFY2(m_dialogs.asked.first().contains(path) && m_dialogs.asked.first().contains("kept"),
             qPrintable(m_dialogs.asked.first()));
    QVERIFY(m_form->Controller->Accounts().Table().IsEmpty());

    // Closing the list without a change saves and publishes nothing.
    const int broadcasts = m_listener.seen;
    WhenShown<TAccForm>([](TAccForm* form) { form->CloseButton->click(); });
    Part(m_form.get(), "MMAccItem")->trigger();
    QCOMPARE(Contents(path), bytes);
    QCOMPARE(Read().user, QByteArray("kept"));
    QTest::qWait(100);
    QCOMPARE(m_listener.seen, broadcasts);
    QCOMPARE(m_dialogs.asked.size(), 1); // said once

    // A new account: the old file moves aside whole, the new one holds the account.
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            Fill(prop, {"New", "ann", "pw", "pop.example"});
            prop->OKButton->click();
        });
        form->NewButton->click();
    });
    QCOMPARE(Beside(path).size(), 1);
    QCOMPARE(Contents(m_dir->filePath(Beside(path).first())), bytes);
    QCOMPARE(StoredNames(), QList<QByteArray>{"New*"});
    QCOMPARE(Read().user, QByteArray("ann"));
}

// With a keyring the password leaves the file and the publication; the dialog shows a
// placeholder for it and keeps it when the field stays empty; the log-in choice and
// the OAuth settings are stored with the account; a deleted account's secret goes.
void TestAccountDialogs::secretsAndLogInThroughTheDialogs()
{
    m_secrets.available = true;
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            Fill(prop, {"Home", "ann", "pw", "pop.example", 110, 4, false, int(TSecurity::None)});
            QVERIFY(prop->SecurityNote->isVisible()); // what "None" means
            QVERIFY(prop->SecurityNote->text().contains("crosses the network"));
            QCOMPARE(prop->SecretNote->text(), QString("Kept in the desktop keyring."));
            QVERIFY(!prop->OAuthGroup->isVisible());
            prop->OKButton->click();
        });
        form->NewButton->click();
    });
    QCOMPARE(m_secrets.held.size(), 1);
    const QString key = m_secrets.held.keys().first().section('/', 0, 0);
    QCOMPARE(m_secrets.held.value(PasswordKey(key)), QByteArray("pw"));
    QFile file(m_dir->filePath("accounts.dat"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(Encrypt("pw", 73)));
    QCOMPARE(Read().pass, QByteArray());

    WithAccounts([this](TAccForm* form) {
        WhenShown<TAccPropForm>([this](TAccPropForm* prop) {
            QCOMPARE(prop->PassEdit->text(), QString()); // never shown
            QVERIFY(!prop->PassEdit->placeholderText().isEmpty());
            prop->LoginCombo->setCurrentIndex(int(TLoginMethod::OAuth2));
            QVERIFY(prop->OAuthGroup->isVisible());
            QVERIFY(!prop->PassEdit->isEnabled());
            prop->ProviderCombo->setCurrentIndex(prop->ProviderCombo->findData("microsoft"));
            QVERIFY(prop->AuthUrlEdit->text().startsWith("https://login.microsoftonline.com/"));
            QVERIFY(prop->AuthUrlEdit->isReadOnly());
            prop->OKButton->click(); // no client ID yet
            QVERIFY(prop->isVisible());
            QCOMPARE(m_dialogs.asked.value(0), QString("All account properties should be defined"));
            prop->ClientIdEdit->setText("my-app");
            prop->OKButton->click();
        });
        form->PropButton->click();
    });
    TMemTable stored;
    DefineAccTable(stored);
    stored.LoadFromFile(m_dir->filePath("accounts.dat"));
    QCOMPARE(stored.FieldByName("ACC_Login").AsInteger(), int(TLoginMethod::OAuth2));
    const TOAuthSettings oauth = TOAuthSettings::FromJson(stored.FieldByName("ACC_OAuth").AsString());
    QCOMPARE(oauth.provider, QString("microsoft"));
    QCOMPARE(oauth.clientId, QString("my-app"));
    QCOMPARE(m_secrets.held.value(PasswordKey(key)), QByteArray("pw")); // kept: the field stayed empty

    WithAccounts([](TAccForm* form) { form->DelButton->click(); });
    QVERIFY(m_secrets.held.isEmpty());
}

// A keyring that declines to store: the password stays in the file, the user is told
// once, the dialog says where it is, and the keyring is asked again only when the
// password changes.
void TestAccountDialogs::refusedPasswordSaidOnceAndKeptInTheFile()
{
    m_secrets.available = true;
    m_secrets.refuseWrites = true;
    WithAccounts([](TAccForm* form) {
        WhenShown<TAccPropForm>([](TAccPropForm* prop) {
            Fill(prop, {"Home", "ann", "pw", "pop.example"});
            prop->OKButton->click();
        });
        form->NewButton->click();
    });
    QCOMPARE(m_secrets.writes, 1);
    QCOMPARE(m_dialogs.asked.size(), 1);
    QVERIFY(m_dialogs.asked.first().startsWith("The desktop keyring did not take the password of \"Home\"."));
    QCOMPARE(Read().pass, Encrypt("pw", 73)); // still in the file (and published from it)

    // Opened and closed without a change: the note says where the password is, and
    // neither the keyring nor the user is asked again.
    auto note = [this](const QString& password) {
        QString shown;
        WithAccounts([&](TAccForm* form) {
            WhenShown<TAccPropForm>([&](TAccPropForm* prop) {
                shown = prop->SecretNote->text();
                if (!password.isNull())
                    prop->PassEdit->setText(password);
                prop->OKButton->click();
            });
            form->PropButton->click();
        });
        return shown;
    };
    QCOMPARE(note({}), QString("In the settings file, scrambled only: the desktop keyring has not taken it."));
    WithAccounts([](TAccForm*) {});
    QCOMPARE(m_secrets.writes, 1);
    QCOMPARE(m_dialogs.asked.size(), 1);

    // A changed password is offered again, and refused again is said again.
    note("pw2");
    QCOMPARE(m_secrets.writes, 2);
    QCOMPARE(m_dialogs.asked.size(), 2);
    // Once the keyring takes it, the file keeps none and the dialog says so.
    m_secrets.refuseWrites = false;
    note("pw3");
    QCOMPARE(m_secrets.writes, 3);
    QCOMPARE(m_dialogs.asked.size(), 2);
    QCOMPARE(Read().pass, QByteArray());
    QCOMPARE(note({}), QString("Kept in the desktop keyring."));
    QCOMPARE(m_secrets.writes, 3);
}

// The accounts list and the account's properties (with the OAuth settings shown):
// every button and field has an Alt key, none shared.
void TestAccountDialogs::everyCommandHasItsOwnAltKey()
{
    QStringList listFaults, propertyFaults;
    WithAccounts([&](TAccForm* form) {
        listFaults = MnemonicFaults(MnemonicTexts(form));
        WhenShown<TAccPropForm>([&](TAccPropForm* prop) {
            prop->LoginCombo->setCurrentIndex(int(TLoginMethod::OAuth2));
            prop->ProtocolCombo->setCurrentIndex(int(TMailProtocol::Imap)); // its fields and List folders too
            QVERIFY(prop->ListFoldersButton->isVisibleTo(prop));
            propertyFaults = MnemonicFaults(MnemonicTexts(prop));
            prop->CancelButton->click();
        });
        form->FolderLister = [](const TAccPropForm&) { return QStringList{"INBOX"}; };
        form->NewButton->click();
    });
    QVERIFY2(listFaults.isEmpty(), qPrintable(listFaults.join("; ")));
    QVERIFY2(propertyFaults.isEmpty(), qPrintable(propertyFaults.join("; ")));
}

// Every command, box and choice the help names in bold for the accounts list and the
// account properties is one that the dialog shows, as it shows it.
void TestAccountDialogs::helpNamesTheRealControls()
{
    InitHelpResources();
    const QStringList listNames = HelpNames(37), propertyNames = HelpNames(41);
    QVERIFY(listNames.size() >= 4);
    QVERIFY(propertyNames.size() >= 10);
    QStringList listFaults, propertyFaults;
    WithAccounts([&](TAccForm* form) {
        listFaults = UnknownNames(listNames, ControlTexts(form));
        WhenShown<TAccPropForm>([&](TAccPropForm* prop) {
            propertyFaults = UnknownNames(propertyNames, ControlTexts(prop));
            prop->CancelButton->click();
        });
        form->NewButton->click();
    });
    QVERIFY2(listFaults.isEmpty(), qPrintable("Accounts: " + listFaults.join("; ")));
    QVERIFY2(propertyFaults.isEmpty(), qPrintable("Account properties: " + propertyFaults.join("; ")));
}

void TestAccountDialogs::propertiesFitASmallScreen_data()
{
    QTest::addColumn<int>("login");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<int>("protocol");
    const int pop3 = int(TMailProtocol::Pop3), imap = int(TMailProtocol::Imap);
    QTest::newRow("password") << int(TLoginMethod::Automatic) << QString() << pop3;
    QTest::newRow("OAuth, Google") << int(TLoginMethod::OAuth2) << QString("google") << pop3;
    QTest::newRow("OAuth, other provider") << int(TLoginMethod::OAuth2) << QString("other") << pop3;
    QTest::newRow("OAuth, token from a command") << int(TLoginMethod::OAuth2) << QString("command") << pop3;
    QTest::newRow("IMAP, password") << int(TLoginMethod::Automatic) << QString() << imap;
    QTest::newRow("IMAP, OAuth, other provider") << int(TLoginMethod::OAuth2) << QString("other") << imap;
}

// On a screen of 1024 x 600 the whole dialog shows, its buttons too, with every note.
void TestAccountDialogs::propertiesFitASmallScreen()
{
    QFETCH(int, login);
    QFETCH(QString, provider);
    QFETCH(int, protocol);
    TAccPropForm prop(TAccountMode::Properties, m_dialogs);
    prop.SecurityCombo->setCurrentIndex(int(TSecurity::None)); // its note shows
    prop.ProtocolCombo->setCurrentIndex(protocol);
    prop.SetFolderLister([] { return QStringList(); });
    prop.SetPasswordStored(true);
    prop.LoginCombo->setCurrentIndex(login);
    if (!provider.isEmpty())
        prop.ProviderCombo->setCurrentIndex(prop.ProviderCombo->findData(provider));
    prop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&prop));
    QCOMPARE(prop.OAuthGroup->isVisible(), login == int(TLoginMethod::OAuth2));
    QVERIFY(prop.SecurityNote->isVisible());
    QVERIFY2(prop.frameGeometry().height() <= 600 && prop.frameGeometry().width() <= 1024,
             qPrintable(QString("%1 x %2").arg(prop.frameGeometry().width()).arg(prop.frameGeometry().height())));
    QVERIFY(prop.rect().contains(prop.Help->geometry()));
    QCOMPARE(prop.SweepCombo->isVisible(), protocol == int(TMailProtocol::Imap));
}

QTEST_MAIN(TestAccountDialogs)
#include "tst_accountdialogs.moc"
