#pragma once

#include "judge/authresults.h"
#include "judge/learnedverdict.h"
#include "judge/readabletoken.h"
#include "judge/spamfilter.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <future>
#include <vector>
#include <QString>

class TMemTable;

// The learned filter over a list of messages (the sweeper's list, the checker's): each
// row's score, by its message number, worked out once from the row's header block
// (MM_Header). While a fill adds rows they are scored beside it on worker threads
// (ScoreNewBeside), so that the marks come without a pause at its end and the fill is
// not slowed on a machine of several cores; the filter must not learn meanwhile
// (Wait first).
class TLearnedJudge {
public:
    explicit TLearnedJudge(TSpamFilter& filter) : m_filter(filter) {}
    ~TLearnedJudge() { Wait(); }

    // A new list: nothing scored.
    void Clear();
    // Scores the rows not scored yet, now.
    void ScoreNew(const TMemTable& list);
    // Starts scoring the rows not scored yet on a worker thread.
    void ScoreNewBeside(const TMemTable& list);
    // The scores of the workers taken in (each started batch finished).
    void Wait();
    // The scores of the workers that have finished, taken in without waiting; their
    // message numbers.
    QList<int> TakeReady();
    // The row's score, when it was scored.
    std::optional<double> Score(int number) const;
    // The cuts the verdicts are given by (CutsInUse of the settings).
    void SetCuts(const TLearnedCuts& cuts) { m_cuts = cuts; }
    const TLearnedCuts& Cuts() const { return m_cuts; }
    // The filter's word on the message: None until it is scored and the filter has
    // learned enough of both kinds. A message the user kept (learned as ham) is Ham
    // whatever its score; one from a sender the user kept mail from and never swept
    // is Unsure at most, unless shown forged.
    TLearnedVerdict VerdictOf(int number) const;
    // "learned: 97 % (subject: viagra, sender's domain: spam.example)", "unsure: 82 %
    // (...)", "kept: you kept this message before (99 %)"; while the filter still
    // learns, what it lacks.
    QString Reason(int number) const;
    // The host name of the server each message came from (its account's), whose own
    // Authentication-Results field alone is believed.
    void SetServerOf(std::function<QString(int number)> serverOf) { m_serverOf = std::move(serverOf); }
    // Whether the message's server found it forged: its sender's domain failed DMARC,
    // or SPF and DKIM both failed; why says which.
    bool Forged(int number, QString* why = nullptr) const;
    // A message outside any list (a file, an mbox's message) judged as a row would be,
    // by its header block and its first bodyLines lines: its verdict, score and Why.
    TLearnedVerdict JudgeMessage(const QByteArray& message, int bodyLines, double* score,
                                 QString* reason = nullptr) const;
    // A lesson of the row's message: spam or ham.
    static TSpamFilter::Lesson LessonOf(const TMemTable& list, int row, bool spam);
    // The same of a summary as a row keeps it (MM_Header: the header block, and the
    // body lines of TOP n K after its empty line).
    static TSpamFilter::Lesson LessonOfSummary(const QByteArray& summary, bool spam);
    // The same of a whole message (a file, an mbox's message) judged as the sweeper
    // judges: its header block and its first bodyLines lines.
    static TSpamFilter::Lesson LessonOfMessage(const QByteArray& message, int bodyLines, bool spam);
    // The same lesson by its tokens' hashes alone (TSpamFilter::LessonOfTokens): what
    // learning needs, without a text per token.
    static TSpamFilter::Lesson HashedLessonOfMessage(const QByteArray& message, int bodyLines, bool spam);
    // The tokens LessonOfMessage takes, into a list of the caller's: what judging a
    // message needs (no lesson id).
    static void TokensOfMessage(TSpamTokenList& tokens, const QByteArray& message, int bodyLines);

private:
    struct Scored {
        double score;
        QString words;    // "(subject: viagra, ...)": the tokens that decided
        quint64 address;  // the hashes of its "fa:" and "fd:" tokens (0: none)
        quint64 domain;
        QByteArray fields; // the header block (shared with the list), for what follows
        // The lesson id of its header block and its first Authentication-Results
        // field: worked out with the score where the verdict may need them (a score
        // of at least 0.5), else when first asked.
        mutable std::optional<QByteArray> id;
        mutable std::optional<TAuthResults> auth;
    };
    static const QByteArray& IdOf(const Scored& scored);
    static const TAuthResults& AuthOf(const Scored& scored);
    static QString DecidingWords(const TSpamFilter::Verdict& verdict);
    // The score and what the verdict needs of a header block (the tokens' list is
    // filled again).
    Scored ScoreBlock(TSpamTokenList& tokens, const QByteArray& fields, const QList<QByteArray>& bodyLines) const;
    TLearnedVerdict VerdictOfScored(int number, const Scored& scored) const;
    QString ReasonOfScored(int number, const Scored& scored) const;
    // The user's history with the row's sender: how many of its messages were kept,
    // none ever swept (0 when some were, or none kept); domain tells whether it is the
    // domain's and not the address's.
    int KeptFromSender(const Scored& scored, bool* domain) const;
    bool ForgedScored(int number, const Scored& scored, QString* why) const;
    using Batch = QList<QPair<int, Scored>>;
    // The rows not scored yet nor being scored: their numbers and header blocks.
    QList<QPair<int, QByteArray>> Unscored(const TMemTable& list);
    Batch ScoreAll(const QList<QPair<int, QByteArray>>& rows) const;

    TSpamFilter& m_filter;
    TLearnedCuts m_cuts;
    std::function<QString(int)> m_serverOf;
    QHash<int, Scored> m_scored;
    QSet<int> m_started; // handed to a worker
    std::vector<std::future<Batch>> m_workers;
};

// Lessons gathered and learned (or unlearned) in transactions of batchSize, counting
// what each did. Add and Flush raise as TSpamFilter::Learn does.
class TLessonBatch {
public:
    TLessonBatch(TSpamFilter& filter, int batchSize, bool unlearn = false)
        : m_filter(filter), m_size(batchSize), m_unlearn(unlearn) {}
    ~TLessonBatch(); // waits for a batch being learned beside
    TLessonBatch(const TLessonBatch&) = delete;
    TLessonBatch& operator=(const TLessonBatch&) = delete;
    // Learns each full batch on a worker thread while the caller gathers the next, for a
    // caller that leaves the filter alone until Flush. A failure of that learning is
    // raised by the next Add that fills a batch, or by Flush.
    void LearnBeside() { m_beside = true; }
    void Add(TSpamFilter::Lesson lesson);
    // Learns what is gathered, and commits it (TSpamFilter::Commit).
    void Flush();
    int Learned() const { return m_learned; } // new or moved
    int Known() const { return m_known; }     // learned so before
    int Undone() const { return m_undone; }

private:
    // Learns what was gathered (beside, once the batch before is learned).
    void Send();
    // The batch being learned beside, finished; raises its failure.
    void Wait();
    void Learn(const QList<TSpamFilter::Lesson>& lessons);

    TSpamFilter& m_filter;
    int m_size;
    bool m_unlearn;
    bool m_beside = false;
    QList<TSpamFilter::Lesson> m_lessons;
    std::future<void> m_learning;
    int m_learned = 0, m_known = 0, m_undone = 0;
};
