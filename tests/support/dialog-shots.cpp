// dialog-shots FOLDER: pictures of the dialogs as they open with the default
// settings: the sweeper's filter.png, preferences-1.png .. preferences-7.png,
// preferences-learning-early.png, -automatic.png and -fixed.png (made-up lessons),
// about.png, account-properties.png (a new account), account-properties-oauth.png,
// account-properties-imap.png (a new IMAP account, its folders listed), and an
// account's properties as POP3 and IMAP (account-properties-pop3-existing.png,
// account-properties-imap-existing.png), and certificate-question.png, teach.png and teach-no-mail.png (OK on a folder of
// pictures, and what it says); the checker's checker-settings.png (two watched
// accounts), checker-list.png (three sample rows of the two) and checker-tray-menu.png.
#include "accounts/accountstore.h"
#include "accounts/accpropform.h"
#include "accounts/publish.h"
#include "checker/checkerform.h"
#include "checker/messagesform.h"
#include "data/memtable.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "platform/widgets/messageboxes.h"
#include "sweeper/aboutform.h"
#include "sweeper/certificatequestion.h"
#include "sweeper/filterform.h"
#include "sweeper/maindialogs.h"
#include "sweeper/propform.h"
#include "sweeper/settings.h"
#include "sweeper/teachform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QMenu>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

// Answers every message with Ok and refuses authentication, so no form stops to ask the user
// anything.
class NoDialogs : public IMainDialogs {
public:
    Answer Message(const QString&, const QString&, Icon, Buttons) override { return Answer::Ok; }
    bool AskAuthentication(const QString&, QByteArray&, QByteArray&) override { return false; }
};

// One object serves as both the sound player and the dial-up service; it plays nothing and reports
// no connections.
class NoSound : public ISoundPlayer, public IDialUpService {
public:
    void MessageBeep(unsigned) override {}
    void PlayFile(const QString&) override {}
    QList<TDialUpConnection> ActiveConnections(int) override { return {}; }
    void HangUp(const TDialUpConnection&) override {}
};

// Shows the widget, waits 300 ms for layout and painting, then saves a picture of it and returns
// whether the save succeeded.
bool Shoot(QWidget& widget, const QString& path)
{
    widget.show();
    QTest::qWait(300);
    return widget.grab().save(path);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Without a target folder the program exits with 2, which is apart from the 0 or 1 that the
    // pictures decide.
    if (argc < 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    NoDialogs dialogs;
    NoSound sound;
    TSettings settings;
    // ok gathers the result of every save; one failure makes the exit code 1, and the remaining
    // pictures are still taken.
    bool ok = true;
    TFilterForm filter(dialogs);
    // The form is filled from default-constructed settings.
    filter.Fill(settings);
    ok &= Shoot(filter, folder + "/filter.png");
    filter.hide();
    TPropForm preferences(settings, dialogs, sound);
    // One picture per page, numbered from 1, for however many pages the form has.
    for (int page = 0; page < preferences.PropPageControl->count(); ++page) {
        preferences.PropPageControl->setCurrentIndex(page);
        ok &= Shoot(preferences, folder + QStringLiteral("/preferences-%1.png").arg(page + 1));
    }
    // The Learning page with made-up lessons: before enough wanted mail, Automatic, and
    // both cuts fixed by hand with the last corrections.
    preferences.PropPageControl->setCurrentWidget(preferences.findChild<QWidget*>("LearningPage"));
    // summaryOf returns a function of the cut value so that ShowLearned can ask for a summary at
    // any cut; hamAtOrAbove is the given count at cuts of 0.99 and above and six times that below,
    // so with above = 1 it is 1 or 6.
    const auto summaryOf = [](int spam, int ham, bool enough, int judged, int above, bool corrections) {
        return [=](double cut) {
            TLearnedSummary s{};
            s.spamLessons = spam;
            s.hamLessons = ham;
            // An automatic pair of cuts exists only when there is enough wanted mail; otherwise
            // both cuts are default.
            s.automatic = enough ? TLearnedCuts{0.997, 0.92} : TLearnedCuts{};
            s.enoughHam = enough;
            s.hamJudged = judged;
            s.hamAtOrAbove = cut >= 0.99 ? above : above * 6;
            if (corrections) {
                const QDateTime at(QDate(2026, 12, 14), QTime(18, 3));
                // Three made-up corrections at fixed times, so the picture comes out the same on
                // every run.
                s.lastCorrections = {{at, true, 0.42}, {at.addSecs(-3600), false, 0.996}, {at.addDays(-1), true, 0.71}};
            }
            return s;
        };
    };
    // The early state: few lessons and not enough wanted mail.
    preferences.ShowLearned(TLearnedSettings{}, summaryOf(64, 120, false, 120, 0, false));
    ok &= Shoot(preferences, folder + "/preferences-learning-early.png");
    preferences.ShowLearned(TLearnedSettings{}, summaryOf(350, 2100, true, 2000, 1, true));
    ok &= Shoot(preferences, folder + "/preferences-learning-automatic.png");
    TLearnedSettings fixed;
    // Both cuts are set by hand here, so the page shows fixed values instead of automatic ones.
    fixed.autoCut = false;
    fixed.threshold = 0.95;
    fixed.autoUnsureCut = false;
    fixed.unsureThreshold = 0.8;
    preferences.ShowLearned(fixed, summaryOf(350, 2100, true, 2000, 1, true));
    ok &= Shoot(preferences, folder + "/preferences-learning-fixed.png");
    preferences.hide();
    TAboutForm about;
    ok &= Shoot(about, folder + "/about.png");
    TAccPropForm account(TAccountMode::New, dialogs);
    account.PortEdit->setValue(110);
    account.TOEdit->setValue(4);
    account.SecurityCombo->setCurrentIndex(1);
    account.SweepCombo->setCurrentIndex(1); // Junk, as a new account starts
    ok &= Shoot(account, folder + "/account-properties.png");
    account.hide();
    {
        // A new IMAP account, with the folder listing its owner offers.
        TAccPropForm imap(TAccountMode::New, dialogs);
        imap.PortEdit->setValue(110);
        imap.TOEdit->setValue(4);
        imap.SecurityCombo->setCurrentIndex(1);
        imap.SweepCombo->setCurrentIndex(1);
        // The lister returns a fixed folder list, so the folders shown come from this list.
        imap.SetFolderLister([] { return QStringList{"INBOX", "Junk", "Trash", "Archive"}; });
        imap.NameEdit->setText("Work");
        imap.UserEdit->setText("ann@example.org");
        imap.HostEdit->setText("imap.example.org");
        // Index 1 switches the protocol to IMAP, matching the picture's name.
        imap.ProtocolCombo->setCurrentIndex(1);
        ok &= Shoot(imap, folder + "/account-properties-imap.png");
        imap.hide();
        // An account's properties, POP3 and then IMAP with a folder of its own.
        for (const bool isImap : {false, true}) {
            // Each protocol gets a fresh form, so nothing from the POP3 picture carries over into
            // the IMAP one.
            TAccPropForm props(TAccountMode::Properties, dialogs);
            props.NameEdit->setText(isImap ? "Spam folder" : "Home");
            props.UserEdit->setText("ann");
            props.SetPasswordStored(true);
            props.ProtocolCombo->setCurrentIndex(isImap ? 1 : 0);
            props.HostEdit->setText(isImap ? "imap.example.org" : "pop.example.org");
            props.SecurityCombo->setCurrentIndex(2);
            props.PortEdit->setValue(isImap ? 993 : 995);
            props.TOEdit->setValue(2);
            props.FolderCombo->setEditText("Spam");
            props.SweepCombo->setCurrentIndex(0);
            props.DefCheckBox->setEnabled(false);
            props.SetFolderLister([] { return QStringList{"INBOX", "Spam"}; });
            ok &= Shoot(props, folder + (isImap ? "/account-properties-imap-existing.png"
                                                : "/account-properties-pop3-existing.png"));
            props.hide();
        }
    }
    // The first account form was only hidden, so it is shown again here with the OAuth login
    // selected.
    account.LoginCombo->setCurrentIndex(account.LoginCombo->count() - 1); // OAuth 2.0
    account.ProviderCombo->setCurrentIndex(2);                              // another provider
    ok &= Shoot(account, folder + "/account-properties-oauth.png");
    // The question as a real message box: grabbed while it waits for an answer.
    QTimer::singleShot(500, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            ok &= box->grab().save(folder + "/certificate-question.png");
            box->close();
        } else {
            // If no modal box is open the picture is missing, so the run counts as failed.
            ok = false;
        }
    });
    TMessageBoxDialogs boxes;
    // Two certificate problems are listed so that the picture shows how several of them appear
    // together.
    boxes.Message(CertificateQuestion("pop.example.com", false,
                                      {"The host name did not match any of the valid hosts for this certificate",
                                       "The root certificate of the certificate chain is self-signed, and untrusted"},
                                      QByteArray(32, char(0xa5)).toHex()),
                  "Quarrow", IUserDialogs::Icon::Warning, IUserDialogs::Buttons::YesNo);
    about.hide();

    // Holds the pictures folder and the registry file; both are removed when it goes out of scope
    // at the end of main.
    QTemporaryDir store;
    {
        // Teach from a folder of two pictures: OK says there is no mail, the path stays.
        const QString pictures = store.filePath("Pictures");
        QDir().mkpath(pictures);
        // Two small files with fixed bytes under picture names; ok records whether each one was
        // written.
        for (const char* name : {"/beach.png", "/cat.png"}) {
            QFile picture(pictures + name);
            ok &= picture.open(QIODevice::WriteOnly)
                  && picture.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"))
                         > 0;
        }
        TTeachForm teach(boxes);
        teach.PathEdit->setText(pictures);
        teach.show();
        QTest::qWait(300);
        // As with the certificate question, the timer catches the modal box that OK opens, grabs
        // it and closes it.
        QTimer::singleShot(500, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                ok &= box->grab().save(folder + "/teach-no-mail.png");
                box->close();
            } else {
                ok = false;
            }
        });
        teach.OKButton->click();
        // After the box closes, the form must still be visible for its own picture; if it had
        // closed, ok would be false.
        ok &= teach.isVisible() && Shoot(teach, folder + "/teach.png");
    }
    // The same registry goes to PublishDefaultAccount and then to the checker, so both work on one
    // store.
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, store.filePath("registry"));
    {
        // Two watched accounts: Properties lists both, the list has its Account column.
        TMemTable accounts;
        DefineAccTable(accounts);
        // Both accounts are watched; Work is the default, and each user name is the account name
        // in lower case.
        for (const char* name : {"Work", "Home"}) {
            accounts.Append();
            accounts.FieldByName("ACC_Name").SetAsString(name);
            accounts.FieldByName("ACC_User").SetAsString(QByteArray(name).toLower());
            accounts.FieldByName("ACC_Host").SetAsString("pop.example.org");
            accounts.FieldByName("ACC_Port").SetAsInteger(995);
            accounts.FieldByName("ACC_TOut").SetAsInteger(1);
            accounts.FieldByName("ACC_Default").SetAsBoolean(QByteArray(name) == "Work");
            accounts.FieldByName("ACC_Watch").SetAsInteger(1);
            accounts.Post();
        }
        PublishDefaultAccount(accounts, registry, QDBusConnection(QString()));
    }
    // sound is passed twice, once as the sound player and once as the dial-up service.
    TCheckerForm checker({&dialogs, &sound, &sound, &registry, QDBusConnection(QString()), {}});
    ok &= Shoot(checker, folder + "/checker-settings.png");
    checker.hide();
    // Three sample rows of sender, subject and date, each with a leading space kept as given.
    const char* rows[3][3] = {{" Ann Smith <ann@example.org>", " Minutes of Monday", " Mon, 7 Dec 2026 09:12:00 +0100"},
                              {" newsletter@shop.example", " 20% off this week only", " Tue, 8 Dec 2026 18:40:11 +0000"},
                              {" Bob <bob@example.net>", " Re: the report", " Wed, 9 Dec 2026 07:03:52 +0100"}};
    TMemTable* table = checker.MailTable;
    for (int n = 0; n < 3; ++n) {
        table->Append();
        table->FieldByName("MM_Number").SetAsInteger(n + 1);
        table->FieldByName("MM_From").SetAsString(rows[n][0]);
        table->FieldByName("MM_Subj").SetAsString(rows[n][1]);
        // Sizes come out as 3600, 4800 and 6000 bytes for rows 0, 1 and 2.
        table->FieldByName("MM_Bytes").SetAsInteger(1200 * (n + 3));
        table->FieldByName("MM_DT").SetAsString(rows[n][2]);
        table->FieldByName("MM_Priority").SetAsString(" 3 (Normal)");
        table->FieldByName("KOI").SetAsBoolean(false);
        // The middle row belongs to Home and the others to Work, so the Account column shows both.
        table->FieldByName("MM_Account").SetAsString(n == 1 ? "Home" : "Work");
        table->Post();
    }
    checker.MessagesForm->ShowCount(3);
    ok &= Shoot(*checker.MessagesForm, folder + "/checker-list.png");
    checker.MessagesForm->hide();
    // popup shows the menu without blocking, and after 300 ms it is grabbed like the forms.
    checker.TrayPopupMenu->popup(QPoint(200, 200));
    QTest::qWait(300);
    ok &= checker.TrayPopupMenu->grab().save(folder + "/checker-tray-menu.png");
    // The exit code is 0 only if every picture was saved.
    return ok ? 0 : 1;
}
