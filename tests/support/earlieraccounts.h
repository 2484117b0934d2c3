#pragma once

#include "data/memtable.h"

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
