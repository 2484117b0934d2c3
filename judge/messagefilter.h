#pragma once

#include "data/memtable.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <vector>

// What a filter tests and what it does: each test on or off, the sender and subject
// texts exactly as typed (UTF-8) with their match modes (0 "is": the whole text, case
// counting; 1 "contains"; 2 "matches": a regular expression) and case options, the
// priority (0 Low, 1 Normal, 2 High), the size (0 greater than, 1 less than, 2 equal
// to, in KB), and the action (true marks, false unmarks). The names are those of the
// sweeper's stored settings.
struct TFilterCriteria {
    bool FilterUseFrom = false;
    bool FilterUseSubject = false;
    bool FilterUsePriority = false;
    bool FilterUseSize = false;
    QByteArray FilterFrom;
    QByteArray FilterSubject;
    int FilterPriority = 3;
    int FilterSizeMode = 2;
    int FilterSize = 100;
    bool FilterAction = true;
    int FilterFromMode = 0;
    int FilterSubjectMode = 0;
    bool FilterFromIgnoreCase = false;
    bool FilterSubjectIgnoreCase = false;
};

// One filter of the saved list: its name, whether Apply filter uses it ("on"), whether
// it marks by itself after each fill, and its criteria and action.
struct TSavedFilter {
    QString Name;
    bool On = true;
    bool AfterFill = false;
    TFilterCriteria Criteria;
};

// Saved filters as a JSON array (the sweeper's MoreFilters, the checker's published
// filters); text that is not a JSON array reads as no filters.
QList<TSavedFilter> SavedFiltersFromJson(const QByteArray& json);
QByteArray SavedFiltersToJson(const QList<TSavedFilter>& filters); // empty for none

// A filter ready to test rows of the message table. Sender and
// subject are compared as the list shows them (without the blank the header kept
// after its colon) with the filter text as typed: "is" the whole text, case counting;
// "contains" a part of it; "matches" a regular expression.
class TMessageFilter {
public:
    explicit TMessageFilter(const TFilterCriteria& criteria);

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

    TFilterCriteria m_settings;
    QRegularExpression m_from;
    QRegularExpression m_subject;
};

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
    // the order shown; the cursor ends where it was. Other rows keep their mark.
    // With reasons: message number -> why the rules marked it ("blocklist: @x.example",
    // "filter: Newsletters"); an unmarked row loses its entry.
    void Finish(TMemTable& table, QHash<int, QString>* reasons = nullptr) const;
    // The rows left unjudged because a pattern ran out of budget, and the criteria
    // whose patterns did.
    int OverBudget() const { return m_overBudget; }
    // The rows the rules would mark (after every row is judged).
    int MarkCount() const;
    // Those rows without marking them: message number -> why the rules would mark it.
    QHash<int, QString> MarkReasons(const TMemTable& table) const;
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
