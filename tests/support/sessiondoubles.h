#pragma once

// Test doubles of what the sweeper's session asks of the desktop (dialogs, sounds,
// dial-up), an account file aimed at a local server, and scripts of the fake server.
// Without widgets: the session controller's tests use them too.
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "data/memtable.h"
#include "platform/dialup.h"
#include "platform/sound.h"
#include "sweeper/maindialogs.h"

#include <QStringList>

class Dialogs : public IMainDialogs {
public:
    QList<Answer> answers;
    QStringList asked;
    QList<std::pair<QByteArray, QByteArray>> credentials; // answers of the authentication dialog
    int authentications = 0;
    QStringList authenticationPlaces; // what each authentication dialog named

    Answer Message(const QString& text, const QString&, Icon, Buttons) override
    {
        asked << text;
        return answers.isEmpty() ? Answer::Ok : answers.takeFirst();
    }
    bool AskAuthentication(const QString& place, QByteArray& user, QByteArray& password) override
    {
        ++authentications;
        authenticationPlaces << place;
        if (credentials.isEmpty())
            return false;
        std::tie(user, password) = credentials.takeFirst();
        return true;
    }
    QString openName, saveName; // answers of the file dialogs (empty: Cancel)
    QString suggestedName;      // the name the last save dialog offered
    QString teachPath;          // the answer of "Teach from a mail folder" (empty: Cancel)
    bool teachSpam = true;
    bool AskTeachSource(QString& path, bool& spam) override
    {
        path = teachPath;
        spam = teachSpam;
        return !teachPath.isEmpty();
    }
    QString AskOpenFileName(const QString&, const QString&) override { return openName; }
    QString AskSaveFileName(const QString&, const QString&, const QString& suggested) override
    {
        suggestedName = suggested;
        return saveName;
    }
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

// Appends an account at 127.0.0.1:port with the password scrambled as the file keeps
// it; the row is left in edit for more fields (Post it).
inline void AppendTestAccount(TMemTable& accounts, const QByteArray& name, quint16 port,
                              const QByteArray& password = "secret", const QByteArray& user = "tester",
                              int timeOutMinutes = 1)
{
    accounts.Append();
    accounts.FieldByName("ACC_Name").SetAsString(name);
    accounts.FieldByName("ACC_User").SetAsString(user);
    accounts.FieldByName("ACC_Pass").SetAsString(Encrypt(password, 73));
    accounts.FieldByName("ACC_Host").SetAsString("127.0.0.1");
    accounts.FieldByName("ACC_Port").SetAsInteger(port);
    accounts.FieldByName("ACC_TOut").SetAsInteger(timeOutMinutes);
}

// Writes an accounts file with one default account "Test" at 127.0.0.1:port, a
// time-out of one minute.
inline void WriteTestAccount(const QString& path, quint16 port, const QByteArray& user = "tester",
                             const QByteArray& password = "secret")
{
    TMemTable accounts;
    DefineAccTable(accounts);
    AppendTestAccount(accounts, "Test", port, password, user);
    accounts.FieldByName("ACC_Default").SetAsBoolean(true);
    accounts.Post();
    accounts.SaveToFile(path);
}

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


// Script steps that send text one byte every ms milliseconds: a server that drips its
// reply (the two-character escapes of R:, such as \r, count as one byte).
inline QString DripScript(const QString& text, int ms)
{
    QString script;
    for (int i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '\\' && i + 1 < text.size();
        script += "R: " + (escape ? text.mid(i++, 2) : QString(text[i])) + QString("\nW: %1\n").arg(ms);
    }
    return script;
}
