#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include "data/tokencounts.h"

#include <optional>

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
// learned once (by an id: its UIDL or a digest of its header block); a lesson of the
// other kind moves it. Rare old tokens are pruned past MaxTokens. A damaged database
// is set aside and a new one started.
class TSpamFilter {
public:
    // Its file's name, in the folder of the accounts file.
    static constexpr const char* FileName = "Learned.db";
    // readOnly: the checker's way (never writes, sees the writer's commits at Refresh).
    explicit TSpamFilter(QString path, bool readOnly = false);
    ~TSpamFilter();
    TSpamFilter(const TSpamFilter&) = delete;
    TSpamFilter& operator=(const TSpamFilter&) = delete;

    // Opens the database (creating it unless read-only). A database that cannot be read
    // is renamed aside and a new one started; the text says so (empty when all went
    // well). False when there is no database to use (a read-only one that does not
    // exist yet, a folder that cannot be written): the filter then scores nothing.
    bool Open(QString* note = nullptr);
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
    // "learning: 7 of 20 spam, 12 of 20 ham" while not Ready; empty once ready.
    QString LearningText() const;

    struct Lesson {
        QByteArray id; // a UIDL (with its account) or a digest of the header block
        QList<QByteArray> tokens;
        bool spam = true;
    };
    enum class Outcome { Learned, Moved, Known };
    // Learns the messages in one transaction: a message learned as the other kind
    // before is moved (that lesson undone); one learned as this kind is left alone.
    // Returns the outcome of each. Raises Exception when the database refuses.
    QList<Outcome> Learn(const QList<Lesson>& lessons);
    // Undoes lessons of the kind given; a message not learned so is left alone.
    // Returns how many were undone.
    int Unlearn(const QList<Lesson>& lessons);
    // Whether an id was learned, and as what (nullopt: never).
    std::optional<bool> LearnedAsSpam(const QByteArray& id) const;
    // Everything learned goes.
    void Forget();

    static constexpr int MaxTokens = 400000;

    // The id of a message without a UIDL: a digest of its header block.
    static QByteArray DigestId(const QByteArray& headerBlock);

private:
    using Counts = TTokenCounts::Counts;
    void Load();
    template <typename Tokens>
    Verdict JudgeTokens(const Tokens& tokens) const;
    // One transaction of lessons: change, then the totals (and pruning); rolled back
    // and read again when anything fails.
    void Write(const std::function<void()>& change);
    void Exec(const char* sql);
    void Count(const QList<QByteArray>& tokens, bool spam, int delta);
    void Prune();
    bool OpenFile(QString* failure);
    void Close();

    QString m_path;
    bool m_readOnly;
    sqlite3* m_db = nullptr;
    mutable QHash<const char*, struct sqlite3_stmt*> m_statements; // prepared once per opening
    TTokenCounts m_counts;
    int m_spamCount = 0;
    int m_hamCount = 0;
    qint64 m_dataVersion = -1;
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
