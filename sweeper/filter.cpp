/*
 * Tests rows of the in-memory message table against the filter held in the settings and marks the
 * rows that match. TMessageFilter compiles the sender and subject patterns once, at construction.
 * Matches then checks each criterion that is on, in the order sender, subject, priority, size, and
 * a row fails at the first one it misses. ApplyFilter walks the table from its first record and
 * sets the Deleted field of every match to the filter's action.
 */
#include "sweeper/filter.h"

#include "data/memtable.h"
#include "data/screentext.h"

namespace {

// Indexed by FilterPriority 0 to 2. Each text starts with a blank because the stored field keeps
// the one after the header's colon, so the stored value is compared unchanged.
const char* const kPriorityTexts[] = {" 1 (Low)", " 3 (Normal)", " 5 (High)"};

} // namespace

TMessageFilter::TMessageFilter(const TSettings& settings)
    : m_settings(settings),
      m_from(Pattern(settings.FilterFromMode, settings.FilterFrom, settings.FilterFromIgnoreCase)),
      m_subject(Pattern(settings.FilterSubjectMode, settings.FilterSubject, settings.FilterSubjectIgnoreCase))
{
}

QRegularExpression TMessageFilter::Pattern(int mode, const QByteArray& text, bool ignoreCase)
{
    const QRegularExpression::PatternOptions options =
        ignoreCase ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
    // Mode 1 (contains) escapes the text so that it matches literally anywhere, and mode 2
    // (matches) uses it as typed. Any other mode gets an empty expression, which TextMatches never
    // consults.
    if (mode == 1)
        return QRegularExpression(QRegularExpression::escape(ScreenText(text)), options);
    if (mode == 2)
        return QRegularExpression(ScreenText(text), options);
    return {};
}

bool TMessageFilter::Active() const
{
    return m_settings.FilterUseFrom || m_settings.FilterUseSubject || m_settings.FilterUsePriority
           || m_settings.FilterUseSize;
}

bool TMessageFilter::TextMatches(const QByteArray& stored, int mode, const QByteArray& text,
                                 const QRegularExpression& pattern) const
{
    if (mode != 1 && mode != 2)
        return stored == " " + text; // "is", and any mode this program does not know
    if (!pattern.isValid())
        return false;
    QString shown = ScreenText(stored);
    // The blank is dropped so that a pattern such as "^Re:" anchors at the first character the
    // list shows.
    if (shown.startsWith(QLatin1Char(' ')))
        shown.remove(0, 1);
    return pattern.match(shown).hasMatch();
}

bool TMessageFilter::Matches(const TMemTable& table, int row) const
{
    if (m_settings.FilterUseFrom
        && !TextMatches(table.ValueAt(row, table.FieldNo("MM_From")), m_settings.FilterFromMode,
                        m_settings.FilterFrom, m_from))
        return false;
    if (m_settings.FilterUseSubject
        && !TextMatches(table.ValueAt(row, table.FieldNo("MM_Subj")), m_settings.FilterSubjectMode,
                        m_settings.FilterSubject, m_subject))
        return false;
    if (m_settings.FilterUsePriority) {
        const int choice = m_settings.FilterPriority;
        if (choice < 0 || choice > 2 || table.ValueAt(row, table.FieldNo("MM_Priority")) != kPriorityTexts[choice])
            return false;
    }
    if (m_settings.FilterUseSize) {
        // Integer division truncates: 1500 bytes counts as 1 KB, so "Equal to 1" holds for 1024 to
        // 2047 bytes.
        const qint64 kilobytes = table.IntegerAt(row, table.FieldNo("MM_Bytes")) / 1024;
        const qint64 size = m_settings.FilterSize;
        // Size is the last criterion, so its result is the row's result. An unknown mode,
        // including -1 for nothing selected, lets no row pass.
        switch (m_settings.FilterSizeMode) {
        case 0:
            return kilobytes > size;
        case 1:
            return kilobytes < size;
        case 2:
            return kilobytes == size;
        default:
            return false;
        }
    }
    return true;
}

void ApplyFilter(TMemTable& table, const TSettings& settings)
{
    const TMessageFilter filter(settings);
    if (!filter.Active())
        return;
    table.First();
    // The loop counts one pass per record instead of testing for the end. RecNo is 1-based, hence
    // the minus one for the row index Matches takes.
    for (int pass = 0; pass < table.RecordCount(); ++pass) {
        if (filter.Matches(table, table.RecNo() - 1)) {
            table.Edit();
            table.FieldByName("Deleted").SetAsBoolean(settings.FilterAction);
            table.Post();
        }
        table.Next();
    }
}
