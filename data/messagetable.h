#pragma once

#include <functional>

#include "data/memtable.h"

// The message table both programs keep their waiting messages in: MemoryData in the
// sweeper, MailTable (a subset of the fields) in the checker.
namespace messagetable {

// Gives an empty table the fields, display fields and the twelve indexes of MemoryData.
void DefineMemoryData(TMemTable& table);
// Likewise for the checker's MailTable.
void DefineMailTable(TMemTable& table);
// The checker's list window of every watched account: MailTable's fields, each row's
// account name (MM_Account), the index of its account's check (MM_Check) and why the
// rules would sweep it (MM_Sweep, empty when they would not), which sorts by codes 12
// and 13.
void DefineWatchTable(TMemTable& table);
// Appends every row of from (or those that take(position) takes) to to, field by field
// (to has every field of from; the rest of its fields stay empty, as do null ones);
// set(to) fills them before each row is posted.
void CopyRows(const TMemTable& from, TMemTable& to, const std::function<void(TMemTable& to)>& set = {},
              const std::function<bool(int position)>& take = {});

// The index name stored as a sort code (0 to 11); empty for any other code.
QByteArray IndexNameForSortCode(int sortCode);
// The sort code of an index name; -1 for the empty name or an unknown one.
int SortCodeForIndexName(QByteArrayView indexName);
// The sort code a click on a column title selects: the column's ascending order
// (sortBase), or its descending one when the ascending order is in force.
int SortCodeAfterTitleClick(QByteArrayView currentIndexName, int sortBase);

} // namespace messagetable
