/*
 * Tests rows of the message table against filter criteria and runs a list of saved filters, with
 * optional sender rules, over the table a time slice at a time. Saved filters are read from and
 * written to a compact JSON array. Each TMessageFilter builds its sender and subject patterns
 * once, with a PCRE2 match limit in front, and Judge tests sender, subject, priority and size in
 * that order. TFilterRun keeps the enabled filters that test something, takes the rows by bookmark
 * in its constructor, records decisions in Step, and writes them to the Deleted field only in
 * Finish. Finish and MarkCount cover only what Step has judged, so Step must run until it returns
 * true.
 */
#include "judge/messagefilter.h"

#include "data/screentext.h"
#include "judge/senderrules.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Indexed by FilterPriority 0 to 2 and compared byte for byte with the stored MM_Priority value,
// leading blank included; Judge checks the index range before using it.
const char* const kPriorityTexts[] = {" 1 (Low)", " 3 (Normal)", " 5 (High)"};

// The pattern with the match limit in front, where PCRE2 reads its start-of-pattern
// settings.
QRegularExpression Budgeted(const QRegularExpression& pattern)
{
    // An invalid pattern passes unchanged so that its error stays visible and TextVerdict answers
    // No; the empty pattern that Pattern gives for mode 0 also stays as it is.
    if (!pattern.isValid() || pattern.pattern().isEmpty())
        return pattern;
    // With kMatchLimit 200000, the pattern "a+b" becomes "(*LIMIT_MATCH=200000)a+b", and the case
    // option carries over.
    return QRegularExpression(QStringLiteral("(*LIMIT_MATCH=%1)").arg(TMessageFilter::kMatchLimit) + pattern.pattern(),
                              pattern.patternOptions());
}

} // namespace

namespace {

// The keys mirror those FromJson reads; FilterAction is stored as "mark", and the UTF-8 byte texts
// become JSON strings.
QJsonObject ToJson(const TSavedFilter& f)
{
    const TFilterCriteria& c = f.Criteria;
    return QJsonObject{
        {"name", f.Name},
        {"on", f.On},
        {"afterFill", f.AfterFill},
        {"useFrom", c.FilterUseFrom},
        {"from", QString::fromUtf8(c.FilterFrom)},
        {"fromMode", c.FilterFromMode},
        {"fromIgnoreCase", c.FilterFromIgnoreCase},
        {"useSubject", c.FilterUseSubject},
        {"subject", QString::fromUtf8(c.FilterSubject)},
        {"subjectMode", c.FilterSubjectMode},
        {"subjectIgnoreCase", c.FilterSubjectIgnoreCase},
        {"usePriority", c.FilterUsePriority},
        {"priority", c.FilterPriority},
        {"useSize", c.FilterUseSize},
        {"sizeMode", c.FilterSizeMode},
        {"size", c.FilterSize},
        {"mark", c.FilterAction},
    };
}

// A missing key gives "on" true, "afterFill" false and "mark" true. Priority, size mode and size
// keep the TFilterCriteria defaults (3, 2 and 100). Every other flag reads false, the modes read 0
// and the texts read empty.
TSavedFilter FromJson(const QJsonObject& o)
{
    TSavedFilter f;
    TFilterCriteria& c = f.Criteria;
    f.Name = o.value("name").toString();
    f.On = o.value("on").toBool(true);
    f.AfterFill = o.value("afterFill").toBool(false);
    c.FilterUseFrom = o.value("useFrom").toBool();
    c.FilterFrom = o.value("from").toString().toUtf8();
    c.FilterFromMode = o.value("fromMode").toInt();
    c.FilterFromIgnoreCase = o.value("fromIgnoreCase").toBool();
    c.FilterUseSubject = o.value("useSubject").toBool();
    c.FilterSubject = o.value("subject").toString().toUtf8();
    c.FilterSubjectMode = o.value("subjectMode").toInt();
    c.FilterSubjectIgnoreCase = o.value("subjectIgnoreCase").toBool();
    c.FilterUsePriority = o.value("usePriority").toBool();
    c.FilterPriority = o.value("priority").toInt(c.FilterPriority);
    c.FilterUseSize = o.value("useSize").toBool();
    c.FilterSizeMode = o.value("sizeMode").toInt(c.FilterSizeMode);
    c.FilterSize = o.value("size").toInt(c.FilterSize);
    c.FilterAction = o.value("mark").toBool(true);
    return f;
}

} // namespace

// Text that does not parse, or parses to something other than an array, yields an empty array and
// so no filters. Elements that are not objects are skipped.
QList<TSavedFilter> SavedFiltersFromJson(const QByteArray& json)
{
    QList<TSavedFilter> filters;
    for (const QJsonValue& value : QJsonDocument::fromJson(json).array()) {
        if (value.isObject())
            filters.append(FromJson(value.toObject()));
    }
    return filters;
}

QByteArray SavedFiltersToJson(const QList<TSavedFilter>& filters)
{
    QJsonArray array;
    for (const TSavedFilter& filter : filters)
        array.append(ToJson(filter));
    // An empty list writes an empty byte array rather than "[]". SavedFiltersFromJson reads that
    // back as no filters, so the round trip still holds.
    return array.isEmpty() ? QByteArray() : QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Both patterns are built once here and reused for every row. The copied settings keep the texts
// for the "is" comparison, which uses no pattern.
TMessageFilter::TMessageFilter(const TFilterCriteria& settings)
    : m_settings(settings),
      m_from(Budgeted(Pattern(settings.FilterFromMode, settings.FilterFrom, settings.FilterFromIgnoreCase))),
      m_subject(Budgeted(Pattern(settings.FilterSubjectMode, settings.FilterSubject, settings.FilterSubjectIgnoreCase)))
{
}

// Mode 1 escapes the text so that every character is literal; an unanchored match then means
// "contains". Mode 2 uses the text as typed. Any other mode returns an empty pattern, which
// TextVerdict never consults.
QRegularExpression TMessageFilter::Pattern(int mode, const QByteArray& text, bool ignoreCase)
{
    const QRegularExpression::PatternOptions options =
        ignoreCase ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
    if (mode == 1)
        return QRegularExpression(QRegularExpression::escape(QString::fromUtf8(text)), options);
    if (mode == 2)
        return QRegularExpression(QString::fromUtf8(text), options);
    return {};
}

// Only the Use flags count; the action on its own does not make a filter active.
bool TMessageFilter::Active() const
{
    return m_settings.FilterUseFrom || m_settings.FilterUseSubject || m_settings.FilterUsePriority
           || m_settings.FilterUseSize;
}

TMessageFilter::TVerdict TMessageFilter::TextVerdict(const QByteArray& stored, int mode, const QByteArray& text,
                                                     const QRegularExpression& pattern) const
{
    // The text as the list shows it, without the blank the header kept after its colon.
    QString shown = OneLine(ScreenText(stored));
    // Only one leading blank is removed; further blanks stay part of the compared text.
    if (shown.startsWith(QLatin1Char(' ')))
        shown.remove(0, 1);
    // The "is" comparison is exact, so the ignore-case option has no effect in this mode.
    if (mode != 1 && mode != 2) // "is", and any mode this program does not know
        return shown == QString::fromUtf8(text) ? TVerdict::Yes : TVerdict::No;
    // A regular expression that does not compile, such as one with unbalanced brackets in mode 2,
    // never matches.
    if (!pattern.isValid())
        return TVerdict::No;
    const QRegularExpressionMatch match = pattern.match(shown);
    // A match that is not valid from a valid pattern is PCRE2 giving up (its limit).
    if (!match.isValid())
        return TVerdict::OverBudget;
    return match.hasMatch() ? TVerdict::Yes : TVerdict::No;
}

// The criteria combine with AND. The first text criterion whose verdict is not Yes ends the
// judgment with that verdict, so OverBudget on the sender means the subject is never tested.
// Priority and size are tested only after every text criterion in use has answered Yes.
TMessageFilter::TVerdict TMessageFilter::Judge(const TMemTable& table, int row, const char** criterion) const
{
    // References into m_settings and the built patterns let one loop serve both text criteria;
    // they remain valid for the duration of this call.
    const struct {
        bool use;
        const char* field;
        int mode;
        const QByteArray& text;
        const QRegularExpression& pattern;
        const char* name;
    } texts[] = {
        {m_settings.FilterUseFrom, "MM_From", m_settings.FilterFromMode, m_settings.FilterFrom, m_from, "sender"},
        {m_settings.FilterUseSubject, "MM_Subj", m_settings.FilterSubjectMode, m_settings.FilterSubject, m_subject,
         "subject"},
    };
    for (const auto& t : texts) {
        if (!t.use)
            continue;
        const TVerdict verdict = TextVerdict(table.ValueAt(row, table.FieldNo(t.field)), t.mode, t.text, t.pattern);
        // criterion is written only on OverBudget and is otherwise left as the caller set it.
        if (verdict == TVerdict::OverBudget && criterion)
            *criterion = t.name;
        if (verdict != TVerdict::Yes)
            return verdict;
    }
    if (m_settings.FilterUsePriority) {
        const int choice = m_settings.FilterPriority;
        // Choice 1 requires the stored value " 3 (Normal)". A choice outside 0 to 2 never matches,
        // so kPriorityTexts is never read out of range.
        if (choice < 0 || choice > 2 || table.ValueAt(row, table.FieldNo("MM_Priority")) != kPriorityTexts[choice])
            return TVerdict::No;
    }
    if (m_settings.FilterUseSize) {
        // Integer division truncates, so 2047 bytes counts as 1 KB, and "equal to 1" covers 1024
        // to 2047 bytes.
        const qint64 kilobytes = table.IntegerAt(row, table.FieldNo("MM_Bytes")) / 1024;
        const qint64 size = m_settings.FilterSize;
        bool matches = false;
        // An unknown size mode leaves matches false, so the row does not match.
        switch (m_settings.FilterSizeMode) {
        case 0: matches = kilobytes > size; break;
        case 1: matches = kilobytes < size; break;
        case 2: matches = kilobytes == size; break;
        default: break;
        }
        return matches ? TVerdict::Yes : TVerdict::No;
    }
    // When no criterion is on, the verdict is Yes; TFilterRun keeps only active filters, so it
    // never uses such a filter.
    return TVerdict::Yes;
}

bool TMessageFilter::Matches(const TMemTable& table, int row) const
{
    // OverBudget counts as no match here.
    return Judge(table, row) == TVerdict::Yes;
}

// Filters that are off, or that lack AfterFill when afterFillOnly is set, are skipped, as are
// filters with no criterion on. The list order is kept, and in Step the first filter that answers
// decides.
TFilterRun::TFilterRun(const TMemTable& table, const QList<TSavedFilter>& filters, bool afterFillOnly,
                       TSenderRules* senders, QSet<int> keep)
    : m_senders(senders), m_keep(std::move(keep))
{
    for (const TSavedFilter& saved : filters) {
        if (!saved.On || (afterFillOnly && !saved.AfterFill))
            continue;
        TMessageFilter filter(saved.Criteria);
        if (filter.Active())
            m_filters.push_back({std::move(filter), saved.Criteria.FilterAction, QStringLiteral("filter: ") + saved.Name});
    }
    // Rows are taken at construction time, so the run sees the table as it stands now.
    TakeRows(table);
}

bool TFilterRun::Active() const
{
    // Sender rules with entries make the run active even when it has no filter.
    if (m_senders && m_senders->HasEntries())
        return true;
    // m_filters holds only active filters, so this is true whenever it is non-empty.
    return std::any_of(m_filters.begin(), m_filters.end(), [](const Filter& f) { return f.filter.Active(); });
}

void TFilterRun::TakeRows(const TMemTable& table)
{
    // The rules are refreshed before Active is asked, so HasEntries sees their current state.
    if (m_senders)
        m_senders->Refresh();
    // An inactive run takes no rows, so Total is 0 and the first Step returns true.
    if (!Active())
        return;
    // Bookmarks rather than positions are stored, so a later sort does not change which rows are
    // judged.
    m_rows.reserve(size_t(table.RecordCount()));
    for (int position = 0; position < table.RecordCount(); ++position)
        m_rows.push_back(table.BookmarkAt(position));
}

// The do-while judges at least one row per call, even with sliceMs 0. Field numbers are looked up
// once per slice.
bool TFilterRun::Step(const TMemTable& table, int sliceMs)
{
    QElapsedTimer clock;
    clock.start();
    const int fromField = table.FieldNo("MM_From");
    const int numberField = table.FieldNo("MM_Number");
    do {
        if (m_next >= m_rows.size())
            return true;
        // m_next advances before any check, so a row that has vanished still counts as judged.
        const TBookmark row = m_rows[m_next++];
        const int position = table.PositionOf(row);
        if (position < 0)
            continue; // the row is gone
        // Without sender rules, the verdict stays default-constructed and the code reads it as
        // neither blocked nor a friend.
        TSenderRules::Verdict sender;
        if (m_senders)
            sender = m_senders->Judge(table.ValueAt(position, fromField));
        // A friend overrides the blocklist. A blocked row is settled here and no filter runs on
        // it; when its number is in m_keep, no decision is recorded, so it keeps its current mark.
        if (!sender.blockedBy.isEmpty() && !sender.friendOf) {
            if (!m_keep.contains(table.IntegerAt(position, numberField)))
                m_decisions.push_back({row, true, QStringLiteral("blocklist: ") + sender.blockedBy});
            continue;
        }
        for (const Filter& f : m_filters) {
            // Only marking filters skip friends; an unmarking filter still applies to them.
            if (f.mark && sender.friendOf)
                continue; // a friend's message is never marked by a rule
            const char* criterion = nullptr;
            const TMessageFilter::TVerdict verdict = f.filter.Judge(table, position, &criterion);
            if (verdict == TMessageFilter::TVerdict::No)
                continue;
            if (verdict == TMessageFilter::TVerdict::Yes) {
                m_decisions.push_back({row, f.mark, f.reason});
            } else {
                // An over-budget row is counted and gets no decision. The break that follows also
                // stops later filters, so the row keeps its mark.
                ++m_overBudget;
                if (criterion && !m_overBudgetCriteria.contains(QLatin1String(criterion)))
                    m_overBudgetCriteria << QLatin1String(criterion);
            }
            // The first filter whose answer is not No ends the search.
            break;
        }
    } while (clock.elapsed() < sliceMs);
    return m_next >= m_rows.size();
}

// Decisions are applied in the order they were recorded, which is the order of the rows when the
// run took them.
void TFilterRun::Finish(TMemTable& table, QHash<int, QString>* reasons) const
{
    if (!Active() || table.IsEmpty())
        return;
    // The row the user sees as current stays current: a command after the run must
    // act on that row, not on the last one the run touched.
    const TBookmark current = table.GetBookmark();
    for (const Decision& d : m_decisions) {
        // Rows deleted since the run took them are skipped.
        if (!table.BookmarkValid(d.row))
            continue;
        table.GotoBookmark(d.row);
        table.Edit();
        // A marking filter sets Deleted to true; an unmarking one sets it to false.
        table.FieldByName("Deleted").SetAsBoolean(d.mark);
        table.Post();
        if (reasons) {
            // Reasons are keyed by message number. An unmark, or a mark with an empty reason,
            // removes the number's entry.
            const int number = table.FieldByName("MM_Number").AsInteger();
            if (d.mark && !d.reason.isEmpty())
                reasons->insert(number, d.reason);
            else
                reasons->remove(number);
        }
    }
    // When the current row is gone, the cursor goes to the first row.
    if (table.BookmarkValid(current))
        table.GotoBookmark(current);
    else
        table.First();
}

// Works like Finish without changing the table: unmark decisions and rows that no longer exist are
// left out.
QHash<int, QString> TFilterRun::MarkReasons(const TMemTable& table) const
{
    QHash<int, QString> reasons;
    const int numberField = table.FieldNo("MM_Number");
    for (const Decision& d : m_decisions) {
        if (d.mark && table.BookmarkValid(d.row))
            reasons.insert(table.IntegerAt(table.PositionOf(d.row), numberField), d.reason);
    }
    return reasons;
}

int TFilterRun::MarkCount() const
{
    // Counts every mark decision, including those for rows deleted since; MarkReasons skips those
    // rows.
    return int(std::count_if(m_decisions.begin(), m_decisions.end(), [](const Decision& d) { return d.mark; }));
}
