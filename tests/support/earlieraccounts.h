#pragma once

#include "data/memtable.h"

#include <QStringList>

// The fields of an accounts file written before the connection security, the log-in
// method, "Include in All accounts" and the other later fields existed.
inline void DefineEarlierAccTable(TMemTable& accounts)
{
    accounts.SetFieldDefs({{"ACC_Name", TFieldType::ftString, 255},
                           {"ACC_User", TFieldType::ftString, 255},
                           {"ACC_Pass", TFieldType::ftString, 255},
                           {"ACC_Host", TFieldType::ftString, 255},
                           {"ACC_Port", TFieldType::ftInteger, 0},
                           {"ACC_TOut", TFieldType::ftInteger, 0},
                           {"ACC_Default", TFieldType::ftBoolean, 0}});
}

// The fields of an accounts file written before an account could be IMAP: every later
// field but the protocol, the folder and where the sweep puts mail.
inline void DefinePop3OnlyAccTable(TMemTable& accounts)
{
    accounts.SetFieldDefs({{"ACC_Name", TFieldType::ftString, 255},
                           {"ACC_User", TFieldType::ftString, 255},
                           {"ACC_Pass", TFieldType::ftString, 255},
                           {"ACC_Host", TFieldType::ftString, 255},
                           {"ACC_Port", TFieldType::ftInteger, 0},
                           {"ACC_TOut", TFieldType::ftInteger, 0},
                           {"ACC_Default", TFieldType::ftBoolean, 0},
                           {"ACC_Security", TFieldType::ftInteger, 0, true},
                           {"ACC_Fingerprint", TFieldType::ftString, 255, true},
                           {"ACC_Login", TFieldType::ftInteger, 0, true},
                           {"ACC_Key", TFieldType::ftString, 64, true},
                           {"ACC_OAuth", TFieldType::ftString, 4000, true},
                           {"ACC_NotInAll", TFieldType::ftBoolean, 0, true},
                           {"ACC_Watch", TFieldType::ftInteger, 0, true}});
}

// An earlier version's file of the kind: 0 the first version, 1 the last before IMAP.
inline void DefineEarlierAccTable(TMemTable& accounts, int version)
{
    if (version == 0)
        DefineEarlierAccTable(accounts);
    else
        DefinePop3OnlyAccTable(accounts);
}

// Fills the current (appended) row of an earlier version's table with a value of its
// own in every field, so that a test can tell each one kept.
inline void FillEveryEarlierField(TMemTable& accounts, const QByteArray& name, const QByteArray& host, int port,
                                  const QByteArray& scrambledPassword)
{
    for (const TFieldDef& def : accounts.FieldDefs()) {
        auto field = accounts.FieldByName(def.Name);
        if (def.Name == "ACC_Name")
            field.SetAsString(name);
        else if (def.Name == "ACC_Host")
            field.SetAsString(host);
        else if (def.Name == "ACC_Pass")
            field.SetAsString(scrambledPassword);
        else if (def.Name == "ACC_Port")
            field.SetAsInteger(port);
        else if (def.Name == "ACC_User")
            field.SetAsString("tester");
        else if (def.Name == "ACC_TOut")
            field.SetAsInteger(3);
        else if (def.Name == "ACC_Default")
            field.SetAsBoolean(true);
        else if (def.Name == "ACC_Security" || def.Name == "ACC_Login")
            field.SetAsInteger(0);
        else if (def.Name == "ACC_Watch")
            field.SetAsInteger(1);
        else if (def.Name == "ACC_NotInAll")
            field.SetAsBoolean(false);
        else if (def.Name == "ACC_OAuth")
            field.SetAsString(R"({"provider":"other","clientId":"kept-client"})");
        else
            field.SetAsString("kept " + def.Name.toLower());
    }
}

// The fields of the earlier table's row whose value the row of a table read later
// does not hold as it was; empty when every one was kept.
inline QStringList FieldsNotKept(const TMemTable& earlier, int earlierRow, const TMemTable& now, int nowRow)
{
    QStringList changed;
    for (const TFieldDef& def : earlier.FieldDefs()) {
        const int was = earlier.FieldNo(def.Name), is = now.FieldNo(def.Name);
        bool same = is >= 0 && earlier.IsNullAt(earlierRow, was) == now.IsNullAt(nowRow, is);
        if (same) {
            switch (def.DataType) {
            case TFieldType::ftInteger: same = earlier.IntegerAt(earlierRow, was) == now.IntegerAt(nowRow, is); break;
            case TFieldType::ftBoolean: same = earlier.BooleanAt(earlierRow, was) == now.BooleanAt(nowRow, is); break;
            default: same = earlier.ValueAt(earlierRow, was) == now.ValueAt(nowRow, is); break;
            }
        }
        if (!same)
            changed << QString::fromLatin1(def.Name);
    }
    return changed;
}
