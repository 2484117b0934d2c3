#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "judge/learnedverdict.h"
#include "judge/tokencounts.h"

#include <map>
#include <optional>
#include <vector>

struct sqlite3;
class TSpamTokenList;

// The learned filter: what the user's sweeps and corrections taught, one SQLite
// database for every account ("Learned.db" beside the accounts file), and the score
// of a message from its tokens (SpamTokens).
//
// Each token keeps how many spam and how many ham messages held it; a message's score
// combines the tokens that say most (Robinson's smoothed probabilities, Fisher's
// chi-square combination): 0 sure ham, 1 sure spam. The counts are read into memory
// when the database opens, so judging asks no disk; lessons are written in one
// transaction each (WAL: a reader, the checker, keeps reading meanwhile). A message is
// learned once (by an id: its UIDL or a digest of its header block), and keeps the
// hashes of the tokens it added, so that a lesson of the other kind, or unlearning,
// takes back exactly those. Rare old tokens are pruned past MaxTokens. A database that
// SQLite finds damaged is set aside and a new one started; any other failure leaves
// the file as it is.
class TSpamFilter {
public:
    using Counts = TTokenCounts::Counts;
    // Its file's name, in the folder of the accounts file.
    static constexpr const char* FileName = "Learned.db";
    // readOnly: the checker's way (never writes, sees the writer's commits at Refresh).
    explicit TSpamFilter(QString path, bool readOnly = false);
    ~TSpamFilter();
    TSpamFilter(const TSpamFilter&) = delete;
    TSpamFilter& operator=(const TSpamFilter&) = delete;

    // Opens the database (creating it unless read-only). A file that SQLite reports
    // corrupt or not a database, or a database of another program, is renamed aside
    // with its -wal and -shm files and a new one started; note says so (empty when all
    // went well). False when there is no database to use: error says why (a full disk,
    // a lock held by another program, no permission: the file is left as it is), or is
    // empty when a read-only database does not exist yet. The filter then scores
    // nothing.
    bool Open(QString* note = nullptr, QString* error = nullptr);
    // How long an opening or a lesson waits for another program's lock, in ms.
    void SetBusyTimeout(int milliseconds) { m_busyTimeout = milliseconds; }
    bool IsOpen() const { return m_db != nullptr; }
    // Reads the counts again when another program has written since (the checker).
    void Refresh();
    QString Path() const { return m_path; }

    struct Verdict {
        double score = 0.5;
        // The tokens that moved the score most, the strongest first, with their own
        // probabilities.
        QList<QPair<QByteArray, double>> deciding;
    };
    Verdict Judge(const QList<QByteArray>& tokens) const;
    Verdict Judge(const TSpamTokenList& tokens) const;

    // Until both kinds are learned NeededEach times the filter scores but marks nothing.
    static constexpr int NeededEach = 20;
    bool Ready() const { return m_spamCount >= NeededEach && m_hamCount >= NeededEach; }
    int SpamLearned() const { return m_spamCount; }
    int HamLearned() const { return m_hamCount; }
    int TokenCount() const { return int(m_counts.size()); }
    // How many spam and ham lessons hold the token, as the filter counts them now.
    Counts CountsOf(QByteArrayView token) const;
    // The cuts that the lessons' own scores give: the spam cut marks fewer than 1 in
    // 1,000 of the recent mail learned as ham (RecentHam of them), never below
    // AutomaticFloor, and is StrictCut until EnoughHam of them were judged; the unsure
    // cut, below it, marks fewer than 1 in 100 of them unsure or spam, never below 0.5.
    TLearnedCuts AutomaticCuts() const;
    static constexpr int RecentHam = 2000;
    static constexpr int EnoughHam = 1000;
    static constexpr double StrictCut = 0.999;
    static constexpr double AutomaticFloor = 0.9;
    // The lessons, the automatic cuts and how the recent ham lessons fare at the spam
    // cut in use; the last lastCount corrections.
    TLearnedSummary Summary(double spamCutInUse, int lastCount = 5) const;
    // Whether the message of the id was learned as ham: the user kept it.
    bool Kept(const QByteArray& id) const { return m_keptIds.contains(id); }
    // How many messages of a sender's token ("fa:address", "fd:domain") were learned as
    // spam and as ham, kept apart from the token counts so that pruning loses none.
    Counts SenderCounts(quint64 hash) const;
    // "learning: 7 of 20 spam, 12 of 20 ham" while not Ready; empty once ready.
    QString LearningText() const;

    struct Lesson {
        Lesson() = default;
        Lesson(QByteArray id, QList<QByteArray> tokens, bool spam)
            : id(std::move(id)), tokens(std::move(tokens)), spam(spam)
        {
        }
        QByteArray id; // a UIDL (with its account) or a digest of the header block
        QList<QByteArray> tokens;
        bool spam = true;
        // Where its maker hashed the tokens already (LessonOfTokens): their hashes as kept
        // with a lesson, and those of the sender's address and domain tokens (0: none),
        // in place of the texts. Empty: worked out from tokens.
        QByteArray hashes;
        quint64 senderAddress = 0;
        quint64 senderDomain = 0;
    };
    // A lesson of a message's tokens by their hashes alone, without a text per token.
    static Lesson LessonOfTokens(QByteArray id, const TSpamTokenList& tokens, bool spam);
    enum class Outcome { Learned, Moved, Known };
    // Learns the messages in one transaction: a message learned as the other kind
    // before is moved (the tokens that lesson added taken back: those kept with it, or
    // for a lesson of an earlier version, which kept none, this lesson's); one learned
    // as this kind is left alone.
    // Returns the outcome of each. Raises Exception when the database refuses.
    QList<Outcome> Learn(const QList<Lesson>& lessons);
    // Lessons learned or unlearned one call after another join one transaction until it
    // holds at least this many (0, the default: each call commits its own), or until
    // Commit: their pages are written once. Meanwhile other programs see none of them
    // and wait for the lock; a failure takes back the whole transaction.
    void SetCommitEvery(int lessons) { m_commitEvery = lessons; }
    // Commits the lessons held in a transaction, if any. Raises as Learn does.
    void Commit();
    // Undoes lessons of the kind given (their own tokens taken back, as a move does);
    // a message not learned so is left alone. Returns how many were undone.
    int Unlearn(const QList<Lesson>& lessons);
    // Whether an id was learned, and as what (nullopt: never).
    std::optional<bool> LearnedAsSpam(const QByteArray& id) const;
    // Everything learned goes.
    void Forget();

    static constexpr int MaxTokens = 400000;

    // The id of a message without a UIDL: a digest of its header block.
    static QByteArray DigestId(const QByteArray& headerBlock);

private:
    void Load();
    template <typename Tokens>
    Verdict JudgeTokens(const Tokens& tokens) const;
    // One transaction of lessons (or its part, while SetCommitEvery holds it open):
    // change, then the rows, the totals and pruning; rolled back and read again when
    // anything fails.
    void Write(const std::function<void()>& change, qsizetype lessons = 0);
    // The rows of the tokens and senders counted in this transaction, and the totals.
    void WriteRows();
    // After a failure: the transaction rolled back and the counts read again.
    void Abandon();
    void NoteOwnCommit();
    void Exec(const char* sql);
    // Counts the tokens by their hashes (little-endian 64-bit, as kept with a lesson) in
    // memory; their rows are written by WriteCounts.
    void Count(QByteArrayView hashes, bool spam, int delta);
    // Writes the rows of the tokens counted in this transaction, each once, as its last
    // change left it.
    void WriteCounts();
    // The earlier lesson of an id: its kind and the token hashes kept with it
    // (nullopt for a lesson of an earlier version, which kept none).
    struct Prior {
        bool spam;
        std::optional<QByteArray> hashes;
        qint64 seq = 0; // 0: learned by an earlier version
    };
    std::optional<Prior> PriorLesson(const QByteArray& id) const;
    void Prune();
    enum class OpenResult { Opened, Missing, Damaged, Failed };
    OpenResult OpenFile(QString* failure);
    bool OursOrEmpty();
    bool HasColumn(const char* table, const char* column);
    bool SetAside(QString* aside);
    void Close(bool keepLog = false);

    QString m_path;
    bool m_readOnly;
    int m_busyTimeout = 3000;
    int m_commitEvery = 0;
    bool m_held = false; // a transaction of lessons is open
    qsizetype m_heldLessons = 0;
    sqlite3* m_db = nullptr;
    mutable QHash<const char*, struct sqlite3_stmt*> m_statements; // prepared once per opening
    TTokenCounts m_counts;
    // The tokens counted in this transaction, each once, with the serial of its last
    // change (the lessons learned then, for its row's "last"); m_countedSlots finds a
    // hash among them (open addressing: an index + 1, 0 a free slot; at most half
    // full). Kept from one transaction to the next, so that their room is made once.
    struct Counted {
        quint64 hash;
        qint64 serial;
    };
    std::vector<Counted> m_counted;
    std::vector<quint32> m_countedSlots;
    void NoteCounted(quint64 hash, qint64 serial);
    void ClearCounted();
    int m_spamCount = 0;
    int m_hamCount = 0;
    qint64 m_dataVersion = -1;
    // The ids learned as ham; each lesson's prior score, kind and time by its order.
    QSet<QByteArray> m_keptIds;
    struct Judged {
        bool spam;
        double prior;
        qint64 when; // ms since the epoch
    };
    std::map<qint64, Judged> m_judged;
    qint64 m_lastSeq = 0;
    TTokenCounts m_senders;
    // The senders counted in this transaction; their rows are written by WriteSenders.
    std::vector<quint64> m_sendersCounted;
    void WriteSenders();
    TLearnedCuts m_automatic;
    void LoadLessons();
    void CountSender(const Lesson& lesson, bool spam, int delta);
    void CountSenderHash(quint64 hash, bool spam, int delta);
    void Recut();
};

// The 64-bit hash a token is stored under (FNV-1a: the same on every machine); a hash
// of a token's first part goes on with the rest as the second argument.
constexpr quint64 kSpamHashStart = 14695981039346656037ULL;
inline quint64 SpamTokenHash(QByteArrayView token, quint64 hash = kSpamHashStart)
{
    for (const char c : token) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}
