#pragma once

#include "data/spamfilter.h"

#include <QHash>
#include <QString>

class TMemTable;

// The learned filter over a list of messages (the sweeper's list, the checker's): each
// row's score, by its message number, worked out once from the row's header block
// (MM_Header). Rows can be scored while a fill adds them, so that the marks come
// without a pause at its end.
class TLearnedJudge {
public:
    explicit TLearnedJudge(TSpamFilter& filter) : m_filter(filter) {}

    // A new list: nothing scored.
    void Clear() { m_scored.clear(); }
    // Scores the rows not scored yet.
    void ScoreNew(const TMemTable& list);
    // The row's score, when it was scored.
    std::optional<double> Score(int number) const;
    // Whether the filter marks the message at threshold: scored at or above it, and
    // the filter has learned enough of both kinds.
    bool Marks(int number, double threshold) const;
    // "learned: 97 % (subject: viagra, sender's domain: spam.example)"; while the filter
    // still learns, what it lacks.
    QString Reason(int number) const;
    // A lesson of the row's message: spam or ham.
    static TSpamFilter::Lesson LessonOf(const TMemTable& list, int row, bool spam);

private:
    struct Scored {
        double score;
        QList<QPair<QByteArray, double>> deciding;
    };
    TSpamFilter& m_filter;
    QHash<int, Scored> m_scored;
};

// A token as the Why names it: "subject: viagra", "sender's domain: spam.example".
QString ReadableToken(const QByteArray& token);
