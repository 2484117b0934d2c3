#include "data/messagetable.h"

#include "data/sortkeys.h"

#include <array>

namespace messagetable {
namespace {

// By sort code.
constexpr std::array<const char*, 18> kIndexNames{
    "ANumberIndex", "DNumberIndex", "AFromIndex",    "DFromIndex",    "ASubjIndex",     "DSubjIndex",
    "ABytesIndex",  "DBytesIndex",  "ADTIndex",      "DDTIndex",      "APriorityIndex", "DPriorityIndex",
    "ASpamIndex",   "DSpamIndex",   "AAccountIndex", "DAccountIndex", "AReadIndex",     "DReadIndex",
};

const TFieldDef kNumber{"MM_Number", TFieldType::ftInteger, 0};
// Sender and subject keep 2048 bytes: far more than the 500 characters of a long
// subject as written (list files saved with the former 255 load all the same).
const TFieldDef kFrom{"MM_From", TFieldType::ftString, 2048};
const TFieldDef kSubj{"MM_Subj", TFieldType::ftString, 2048};
const TFieldDef kBytes{"MM_Bytes", TFieldType::ftInteger, 0};
const TFieldDef kDT{"MM_DT", TFieldType::ftString, 255};
const TFieldDef kPriority{"MM_Priority", TFieldType::ftString, 255};
const TFieldDef kDeleted{"Deleted", TFieldType::ftBoolean, 0};
const TFieldDef kKOI{"KOI", TFieldType::ftBoolean, 0};
const TFieldDef kHeader{"MM_Header", TFieldType::ftMemo, 0};
// The learned filter's score in percent; -1 while not scored (lists of older files
// have none).
const TFieldDef kSpam{"MM_Spam", TFieldType::ftInteger, 0, true};
// A list of every account: the row's account, and its number on that account's server
// (MM_Number then numbers the rows of the whole list). Null in a list of one account.
const TFieldDef kAccount{"MM_Account", TFieldType::ftString, 255, true};
const TFieldDef kServerNumber{"MM_ServerNumber", TFieldType::ftInteger, 0, true};
// Read already by another mail program (IMAP's \Seen flag); false on POP3, which does
// not say. Lists saved before it load without it.
const TFieldDef kRead{"MM_Read", TFieldType::ftBoolean, 0, true};

QList<TIndexDef> CommonIndexDefs()
{
    // Sender and subject by the text as shown, the date by its point in time.
    const auto shown = &sortkeys::ShownText;
    const auto time = &sortkeys::DateTime;
    return {
        {"AFromIndex", "MM_From", false, shown, 1},     {"DFromIndex", "MM_From", true, shown, 1},
        {"ASubjIndex", "MM_Subj", false, shown, 1},     {"DSubjIndex", "MM_Subj", true, shown, 1},
        {"ABytesIndex", "MM_Bytes", false},             {"DBytesIndex", "MM_Bytes", true},
        {"ANumberIndex", "MM_Number", false},           {"DNumberIndex", "MM_Number", true},
        {"ADTIndex", "MM_DT", false, time, 2},          {"DDTIndex", "MM_DT", true, time, 2},
        {"APriorityIndex", "MM_Priority", false},       {"DPriorityIndex", "MM_Priority", true},
    };
}

// Both tables list their index definitions in this order; the sweeper's list sorts by
// the learned filter's score too.
QList<TIndexDef> IndexDefs(bool spam = false)
{
    QList<TIndexDef> defs = CommonIndexDefs();
    if (spam)
        defs.append({{"ASpamIndex", "MM_Spam", false},
                     {"DSpamIndex", "MM_Spam", true},
                     {"AAccountIndex", "MM_Account", false, &sortkeys::ShownText, 1},
                     {"DAccountIndex", "MM_Account", true, &sortkeys::ShownText, 1},
                     {"AReadIndex", "MM_Read", false},
                     {"DReadIndex", "MM_Read", true}});
    return defs;
}

} // namespace

void DefineMemoryData(TMemTable& table)
{
    table.SetFieldDefs(
        {kFrom, kSubj, kBytes, kDeleted, kKOI, kHeader, kNumber, kDT, kPriority, kSpam, kAccount, kServerNumber, kRead});
    table.SetDisplayFields({
        {"Deleted", {}, {}, {}, ";"},
        {"MM_Number", "N", {}, {}, {}},
        {"MM_From", "From", {}, {}, {}},
        {"MM_Subj", "Subject", {}, {}, {}},
        {"MM_Bytes", "Size", "###,###,###,###", "############", {}},
        {"MM_DT", {}, {}, {}, {}},
        {"MM_Priority", {}, {}, {}, {}},
        {"KOI", {}, {}, {}, {}},
        {"MM_Header", "Header", {}, {}, {}},
        {"MM_Spam", "Spam", {}, {}, {}},
        {"MM_Account", "Account", {}, {}, {}},
        {"MM_ServerNumber", {}, {}, {}, {}},
        {"MM_Read", "Read", {}, {}, "Read;"},
    });
    table.SetIndexDefs(IndexDefs(true));
}

namespace {

const QList<TFieldDef> kMailFields{kNumber, kFrom, kSubj, kKOI, kBytes, kDT, kPriority, kHeader};
const QList<TFieldDisplay> kMailDisplay{
    {"MM_Number", {}, {}, {}, {}},
    {"MM_From", {}, {}, {}, {}},
    {"MM_Subj", {}, {}, {}, {}},
    {"KOI", {}, {}, {}, {}},
    {"MM_Bytes", {}, {}, {}, {}},
    {"MM_DT", {}, {}, {}, {}},
    {"MM_Priority", {}, {}, {}, {}},
};

} // namespace

void DefineMailTable(TMemTable& table)
{
    table.SetFieldDefs(kMailFields);
    table.SetDisplayFields(kMailDisplay);
    table.SetIndexDefs(IndexDefs());
}

void DefineWatchTable(TMemTable& table)
{
    table.SetFieldDefs(kMailFields
                       + QList<TFieldDef>{{"MM_Account", TFieldType::ftString, 255}, {"MM_Check", TFieldType::ftInteger, 0},
                                          {"MM_Sweep", TFieldType::ftString, 255}});
    table.SetDisplayFields(kMailDisplay
                           + QList<TFieldDisplay>{{"MM_Account", {}, {}, {}, {}}, {"MM_Sweep", {}, {}, {}, {}}});
    // The seventh column sorts by why the rules would sweep the message (codes 12, 13).
    table.SetIndexDefs(IndexDefs()
                       + QList<TIndexDef>{{"ASpamIndex", "MM_Sweep", false, &sortkeys::ShownText, 1},
                                          {"DSpamIndex", "MM_Sweep", true, &sortkeys::ShownText, 1}});
}

void CopyRows(const TMemTable& from, TMemTable& to, const std::function<void(TMemTable& to)>& set,
              const std::function<bool(int position)>& take)
{
    const QList<TFieldDef>& fields = from.FieldDefs();
    for (int row = 0; row < from.RecordCount(); ++row) {
        if (take && !take(row))
            continue;
        to.Append();
        for (int field = 0; field < fields.size(); ++field) {
            if (from.IsNullAt(row, field))
                continue; // stays null (a score not made yet)
            auto target = to.FieldByName(fields[field].Name);
            if (fields[field].DataType == TFieldType::ftInteger)
                target.SetAsInteger(from.IntegerAt(row, field));
            else if (fields[field].DataType == TFieldType::ftBoolean)
                target.SetAsBoolean(from.BooleanAt(row, field));
            else
                target.SetAsString(from.ValueAt(row, field));
        }
        if (set)
            set(to);
        to.Post();
    }
}

QByteArray IndexNameForSortCode(int sortCode)
{
    if (sortCode < 0 || sortCode >= int(kIndexNames.size()))
        return {};
    return kIndexNames[size_t(sortCode)];
}

int SortCodeForIndexName(QByteArrayView indexName)
{
    for (size_t i = 0; i < kIndexNames.size(); ++i) {
        if (indexName == QByteArrayView(kIndexNames[i]))
            return int(i);
    }
    return -1;
}

} // namespace messagetable

int messagetable::SortCodeAfterTitleClick(QByteArrayView currentIndexName, int sortBase)
{
    return currentIndexName == IndexNameForSortCode(sortBase) ? sortBase + 1 : sortBase;
}
