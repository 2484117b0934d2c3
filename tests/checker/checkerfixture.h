#pragma once

// The tray checker with its test doubles: a published account aimed at a local
// server, its registry and files in a temporary folder of its own, and scripts of
// the fake server.
#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "checker/checkerform.h"
#include "checker/messagesform.h"
#include "data/memtable.h"
#include "platform/registry.h"
#include "platform/userdialogs.h"
#include "tests/support/sessiondoubles.h"

#include <QDBusConnection>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

class Messages : public IUserDialogs {
public:
    QStringList asked;
    Answer Message(const QString& text, const QString&, Icon, Buttons) override
    {
        asked << text;
        return Answer::Ok;
    }
};

// A checker whose published account aims at port, with its doubles.
struct Checker {
    QTemporaryDir dir;
    Messages dialogs;
    Sounds sounds;
    DialUp dialUp;
    std::unique_ptr<TRegistry> registry;
    std::unique_ptr<TCheckerForm> form;
    QStringList notified;
    std::function<void(const QString&, const QString&)> realNotify; // the checker's own

    explicit Checker(quint16 port, const QByteArray& user = "tester", const QByteArray& password = "secret",
                     QDBusConnection bus = QDBusConnection(QString()))
    {
        registry = std::make_unique<TRegistry>(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
        if (port) {
            registry->OpenKey(QLatin1String(kCheckerKey), true);
            registry->WriteString("User", user);
            registry->WriteString("Host", "127.0.0.1");
            registry->WriteInteger("Port", port);
            registry->WriteString("Pass", Encrypt(password, 73));
            registry->WriteInteger("TOut", 1);
            registry->CloseKey();
        }
        Start(bus);
    }
    void Start(QDBusConnection bus = QDBusConnection(QString()))
    {
        form.reset();
        TCheckerForm::Services services{&dialogs, &sounds, &dialUp, registry.get(), bus,
                                        [] { return QString("/snd/new.wav"); }};
        services.seenPath = dir.filePath("Seen.json");
        services.rulesFolder = dir.path();
        form = std::make_unique<TCheckerForm>(services);
        realNotify = std::move(form->Notify);
        form->Notify = [this](const QString& title, const QString&) { notified << title; };
    }
    // One tick of the interval timer, waited out: the tick returns at once and each
    // account's check ends on its own.
    bool Check()
    {
        form->CheckTimerTimer();
        return QTest::qWaitFor([this] { return !form->CheckInProgress(); }, 20000);
    }
    TMemTable* Table() const { return form->MailTable; }
    QString Caption() const { return form->MessagesForm->windowTitle(); }
};

inline QString Login(int count)
{
    return QString("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK %1 100\n").arg(count);
}

inline QString Summary(int n, const QString& subject)
{
    return QString("C: TOP %1 0\nS: +OK\nS: Subject: %2\nS: From: a@b.c\nS: \nS: .\nC: LIST %1\nS: +OK %1 1000\n")
        .arg(n)
        .arg(subject);
}
