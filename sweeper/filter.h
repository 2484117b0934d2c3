#pragma once

#include "data/memtable.h"
#include "sweeper/settings.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <vector>

// The filter of the settings, ready to test rows of the message table. Sender and
// subject are compared as the list shows them (without the blank the header kept
// after its colon) with the filter text as typed: "is" the whole text, case counting;
// "contains" a part of it; "matches" a regular expression.
class TMessageFilter {
public:
    explicit TMessageFilter(const TSettings& settings);

    // How far one pattern may search one text (PCRE2's match limit): far beyond what
    // an ordinary pattern needs on a header, small enough that a pattern that
    // backtracks without end gives up within about a millisecond.
    static constexpr int kMatchLimit = 200000;

    enum class TVerdict { No, Yes, OverBudget };

    // Some criterion is on.
    bool Active() const;
    bool Matches(const TMemTable& table, int row) const;
    // As Matches; OverBudget when a pattern ran out of its match limit before it could
    // tell, with the criterion's name ("sender", "subject") in criterion.
    TVerdict Judge(const TMemTable& table, int row, const char** criterion = nullptr) const;

    // A text criterion's regular expression for the given mode and case option; the
    // error message of QRegularExpression when the pattern is not valid.
    static QRegularExpression Pattern(int mode, const QByteArray& text, bool ignoreCase);

private:
    TVerdict TextVerdict(const QByteArray& stored, int mode, const QByteArray& text,
                         const QRegularExpression& pattern) const;

    TSettings m_settings;
    QRegularExpression m_from;
    QRegularExpression m_subject;
};

struct TSavedFilter;
class TSenderRules;

// The rules applied in steps, so that the window stays responsive on a long list: the
// rows are taken by bookmark when it starts (a sort meanwhile changes nothing), judged
// a time slice at a time, and marked (or, by a filter with FilterAction off, unmarked)
// only by Finish. For each row, in order: a friend's message is never marked by a rule
// (a filter may still unmark it); a blocklisted sender's is marked unless the row is
// among keep (the user's own marks); else the first filter that matches decides. A row
// a pattern could not judge within its budget keeps its mark.
class TFilterRun {
public:
    // The one filter of the settings, as Apply filter used it before the list.
    TFilterRun(const TMemTable& table, const TSettings& settings);
    // The filters of the list that are on (with afterFillOnly, those also applied
    // after each fill), and the senders' rules when given.
    TFilterRun(const TMemTable& table, const QList<TSavedFilter>& filters, bool afterFillOnly,
               TSenderRules* senders = nullptr, QSet<int> keep = {});

    bool Active() const;
    // Judges rows for about sliceMs milliseconds (at least one row); true when every
    // row is judged.
    bool Step(const TMemTable& table, int sliceMs);
    int Judged() const { return int(m_next); }
    int Total() const { return int(m_rows.size()); }
    // Sets the marks the rules decided on the rows that still exist, first to last in
    // the order shown; the cursor ends on the last row. Other rows keep their mark.
    // With reasons: message number -> why the rules marked it ("blocklist: @x.example",
    // "filter: Newsletters"); an unmarked row loses its entry.
    void Finish(TMemTable& table, QHash<int, QString>* reasons = nullptr) const;
    // The rows left unjudged because a pattern ran out of budget, and the criteria
    // whose patterns did.
    int OverBudget() const { return m_overBudget; }
    QStringList OverBudgetCriteria() const { return m_overBudgetCriteria; }

private:
    struct Filter {
        TMessageFilter filter;
        bool mark;
        QString reason;
    };
    struct Decision {
        TBookmark row;
        bool mark;
        QString reason;
    };
    void TakeRows(const TMemTable& table);

    std::vector<Filter> m_filters;
    TSenderRules* m_senders = nullptr;
    QSet<int> m_keep;
    std::vector<TBookmark> m_rows;
    std::vector<Decision> m_decisions;
    size_t m_next = 0;
    int m_overBudget = 0;
    QStringList m_overBudgetCriteria;
};

// Applies the filter to every row at once (a TFilterRun run to its end).
void ApplyFilter(TMemTable& table, const TSettings& settings);
