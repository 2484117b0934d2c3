#include "accounts/accountstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

void DefineAccTable(TMemTable& accTable)
{
    accTable.SetFieldDefs({{"ACC_Name", TFieldType::ftString, 255},
                           {"ACC_User", TFieldType::ftString, 255},
                           {"ACC_Pass", TFieldType::ftString, 255},
                           {"ACC_Host", TFieldType::ftString, 255},
                           {"ACC_Port", TFieldType::ftInteger, 0},
                           {"ACC_TOut", TFieldType::ftInteger, 0},
                           {"ACC_Default", TFieldType::ftBoolean, 0},
                           // Added later: files without them load, and their accounts
                           // read as clear text without a trusted certificate.
                           {"ACC_Security", TFieldType::ftInteger, 0, true},
                           {"ACC_Fingerprint", TFieldType::ftString, 255, true},
                           // Later still: files without them log in as before (Automatic),
                           // with the password in ACC_Pass.
                           {"ACC_Login", TFieldType::ftInteger, 0, true},
                           {"ACC_Key", TFieldType::ftString, 64, true},
                           {"ACC_OAuth", TFieldType::ftString, 4000, true},
                           // Left out of "All accounts" (and qrsweep --all); files
                           // without it include every account.
                           {"ACC_NotInAll", TFieldType::ftBoolean, 0, true},
                           // Watch in Tidewatch: 0 as the default account is (files
                           // without it watch the default account alone), 1 on, 2 off.
                           {"ACC_Watch", TFieldType::ftInteger, 0, true},
                           // The protocol (0 POP3, 1 IMAP), the IMAP folder to sweep
                           // (empty: INBOX) and where its sweep puts mail (0 delete,
                           // 1 the Junk folder, 2 Trash). Files of earlier versions
                           // have none of them: POP3.
                           {"ACC_Protocol", TFieldType::ftInteger, 0, true},
                           {"ACC_Folder", TFieldType::ftString, 255, true},
                           {"ACC_SweepTo", TFieldType::ftInteger, 0, true}});
    accTable.SetDisplayFields({{"ACC_Name", {}, {}, {}, {}},
                               {"ACC_User", {}, {}, {}, {}},
                               {"ACC_Pass", {}, {}, {}, {}},
                               {"ACC_Host", {}, {}, {}, {}},
                               {"ACC_Port", {}, {}, {}, {}},
                               {"ACC_TOut", {}, {}, {}, {}},
                               {"ACC_Default", {}, {}, {}, "Default; "},
                               {"ACC_Security", {}, {}, {}, {}},
                               {"ACC_Fingerprint", {}, {}, {}, {}},
                               {"ACC_Login", {}, {}, {}, {}},
                               {"ACC_Key", {}, {}, {}, {}},
                               {"ACC_OAuth", {}, {}, {}, {}},
                               {"ACC_NotInAll", {}, {}, {}, {}},
                               {"ACC_Watch", {}, {}, {}, {}},
                               {"ACC_Protocol", {}, {}, {}, {}},
                               {"ACC_Folder", {}, {}, {}, {}},
                               {"ACC_SweepTo", {}, {}, {}, {}}});
}

QString AccountsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Tarnwick Software/Quarrow/accounts.dat");
}

QString LoadAccounts(TMemTable& accTable, const QString& path)
{
    QString failure;
    // A table without fields would take the file's own, and a file written before the
    // later fields would then lack them: the account fields always, missing ones null.
    if (accTable.FieldDefs().isEmpty())
        DefineAccTable(accTable);
    if (QFileInfo::exists(path)) {
        try {
            accTable.LoadFromFile(path);
        } catch (const Exception& error) {
            failure = QString::fromLocal8Bit(error.Message()).trimmed();
        }
    }
    if (!accTable.IsEmpty())
        LocateDefaultAccount(accTable);
    return failure;
}

void SaveAccounts(TMemTable& accTable, const QString& path)
{
    try {
        if (accTable.State() != TDataSetState::dsBrowse)
            accTable.Post();
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir(folder).exists()) {
            QDir().mkpath(folder);
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        }
        accTable.SaveToFile(path, true);
    } catch (const Exception&) {
        // The change stays in memory for this run.
    }
}

bool WatchedInTidewatch(const TMemTable& accTable, int position)
{
    switch (accTable.IntegerAt(position, accTable.FieldNo("ACC_Watch"))) {
    case 1: return true;
    case 2: return false;
    default: return accTable.BooleanAt(position, accTable.FieldNo("ACC_Default"));
    }
}

void LocateDefaultAccount(TMemTable& accTable)
{
    accTable.First();
    while (!accTable.Eof() && !accTable.FieldByName("ACC_Default").AsBoolean())
        accTable.Next();
}

void MakeDefaultAccount(TMemTable& accTable)
{
    const TBookmark current = accTable.GetBookmark();
    for (accTable.First(); !accTable.Eof(); accTable.Next()) {
        accTable.Edit();
        accTable.FieldByName("ACC_Default").SetAsBoolean(false);
        accTable.Post();
    }
    accTable.GotoBookmark(current);
    accTable.Edit();
    accTable.FieldByName("ACC_Default").SetAsBoolean(true);
    accTable.Post();
}
