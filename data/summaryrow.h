#pragma once

#include "data/memtable.h"
#include "transport/summary.h"

#include <functional>

class TMailbox;

// The priority text of a message: the X-Priority value, completed by the
// X-MSMail-Priority value for " 1", " 3" and " 5", " 3 (Normal)" when there is none.
QByteArray PriorityText(const THeaderList& header);

// Appends and stores one row for the summary of message `number`. Fills the fields
// the table has (MemoryData: all of them; MailTable: no header, no deletion mark).
void FillMessageRow(TMemTable& table, const TSummary& summary, int number);

// The fill: for each message from 1 to the session's count, its summary and its row.
// progress, when set, is called with the number before each summary is asked for.
// A failure ends the walk; the rows stored until then stay.
void FillMessageTable(TMailbox& session, TMemTable& table, const std::function<void(int)>& progress = {});
