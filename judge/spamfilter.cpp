#include "judge/spamfilter.h"

#include "judge/spamdatabase.h"
#include "judge/sha256.h"
#include "judge/spamtokens.h"
#include "judge/spamtokenlist.h"
#include "platform/exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

using namespace spamdb;

namespace {

// Robinson's smoothing: a token seen n times counts as (s x + n p) / (s + n).
constexpr double kUnknownStrength = 0.45;
constexpr double kUnknownProbability = 0.5;
// Tokens nearer 0.5 than this say nothing; at most this many of the strongest count.
constexpr double kMinimumStrength = 0.05;
constexpr int kMaxDeciding = 150;

// 1 / i for the terms of Chi2Q: a multiplication each in place of a division.
constexpr int kMaxDegrees = 2 * kMaxDeciding;
const std::array<double, kMaxDegrees / 2> kInverses = [] {
    std::array<double, kMaxDegrees / 2> inverses{};
    for (size_t i = 1; i < inverses.size(); ++i)
        inverses[i] = 1.0 / double(i);
    return inverses;
}();

// The probability that a chi-square variable of v (even, at most kMaxDegrees) degrees
// exceeds x2.
double Chi2Q(double x2, int v)
{
    const double m = x2 / 2.0;
    double term = std::exp(-m);
    double sum = term;
    for (int i = 1; i < v / 2; ++i) {
        term *= m * kInverses[size_t(i)];
        sum += term;
    }
    return std::min(sum, 1.0);
}

// The hashes of a lesson's tokens as kept with it: 64 bits each, little-endian.
QByteArray HashesOf(const QList<QByteArray>& tokens)
{
    QByteArray hashes(tokens.size() * qsizetype(sizeof(quint64)), Qt::Uninitialized);
    char* out = hashes.data();
    for (const QByteArray& token : tokens) {
        qToLittleEndian(SpamTokenHash(token), out);
        out += sizeof(quint64);
    }
    return hashes;
}

} // namespace

QByteArray TSpamFilter::DigestId(const QByteArray& headerBlock)
{
    // The same block from a file and from a server: line ends and the closing empty
    // line do not count. The block is digested with each CR LF read as LF and its last
    // line ends left out, piece by piece, without a copy.
    const char* data = headerBlock.constData();
    qsizetype end = headerBlock.size();
    while (end > 0 && data[end - 1] == '\n')
        end -= end >= 2 && data[end - 2] == '\r' ? 2 : 1;
    TSha256 hash;
    for (qsizetype at = 0; at < end;) {
        const void* found = std::memchr(data + at, '\r', size_t(end - at));
        if (!found) {
            hash.Add(QByteArrayView(data + at, end - at));
            break;
        }
        const qsizetype cr = static_cast<const char*>(found) - data;
        const bool lineEnd = cr + 1 < end && data[cr + 1] == '\n';
        hash.Add(QByteArrayView(data + at, cr - at + (lineEnd ? 0 : 1)));
        at = cr + 1;
    }
    return "sha256:" + hash.Result().toHex().left(40);
}

void TSpamFilter::Load()
{
    m_counts.Clear();
    m_spamCount = m_hamCount = 0;
    {
        TStatement version(m_db, m_statements, "PRAGMA data_version");
        m_dataVersion = version.Step() ? sqlite3_column_int64(*version, 0) : -1;
    }
    TStatement totals(m_db, m_statements, "SELECT kind, value FROM totals");
    while (totals.Step()) {
        const QByteArray kind(reinterpret_cast<const char*>(sqlite3_column_text(*totals, 0)));
        (kind == "spam" ? m_spamCount : m_hamCount) = int(sqlite3_column_int64(*totals, 1));
    }
    TStatement size(m_db, m_statements, "SELECT count(*) FROM tokens");
    if (size.Step())
        m_counts.Reserve(qsizetype(sqlite3_column_int64(*size, 0)) + 1024);
    TStatement rows(m_db, m_statements, "SELECT hash, spam, ham FROM tokens");
    while (rows.Step()) {
        m_counts.Set(quint64(sqlite3_column_int64(*rows, 0)),
                     {quint32(sqlite3_column_int64(*rows, 1)), quint32(sqlite3_column_int64(*rows, 2))});
    }
    LoadLessons();
}

void TSpamFilter::LoadLessons()
{
    m_keptIds.clear();
    m_judged.clear();
    m_lastSeq = 0;
    m_senders.Clear();
    // A database of an earlier version, open for reading only, has its lessons' ids
    // and kinds alone.
    const bool judged = HasColumn("lessons", "seq");
    {
        TStatement lessons(m_db, m_statements,
                           judged ? "SELECT id, spam, prior, learned, seq FROM lessons"
                                  : "SELECT id, spam, NULL, NULL, NULL FROM lessons");
        while (lessons.Step()) {
            const bool spam = sqlite3_column_int(*lessons, 1) != 0;
            if (!spam) {
                const void* id = sqlite3_column_blob(*lessons, 0);
                m_keptIds.insert(QByteArray(static_cast<const char*>(id), sqlite3_column_bytes(*lessons, 0)));
            }
            if (sqlite3_column_type(*lessons, 4) == SQLITE_NULL)
                continue;
            const qint64 seq = sqlite3_column_int64(*lessons, 4);
            m_lastSeq = std::max(m_lastSeq, seq);
            if (sqlite3_column_type(*lessons, 2) != SQLITE_NULL)
                m_judged[seq] = {spam, sqlite3_column_double(*lessons, 2), sqlite3_column_int64(*lessons, 3)};
        }
    }
    if (HasColumn("senders", "hash")) {
        TStatement senders(m_db, m_statements, "SELECT hash, spam, ham FROM senders");
        while (senders.Step()) {
            m_senders.Set(quint64(sqlite3_column_int64(*senders, 0)),
                          {quint32(sqlite3_column_int64(*senders, 1)), quint32(sqlite3_column_int64(*senders, 2))});
        }
    }
    Recut();
}

void TSpamFilter::Refresh()
{
    if (!m_db)
        return;
    try {
        TStatement version(m_db, m_statements, "PRAGMA data_version");
        if (version.Step() && sqlite3_column_int64(*version, 0) != m_dataVersion)
            Load();
    } catch (const std::exception&) {
        // A read that fails now keeps what was read before.
    }
}

template <typename Tokens>
TSpamFilter::Verdict TSpamFilter::JudgeTokens(const Tokens& tokens) const
{
    Verdict verdict;
    if (m_spamCount == 0 || m_hamCount == 0)
        return verdict;
    struct Clue {
        double probability;
        double strength;
        qsizetype token;
    };
    // At most TSpamTokenList::MaxTokens tokens reach this; a longer list is cut there.
    std::array<Clue, TSpamTokenList::MaxTokens> clues;
    size_t count = 0;
    const qsizetype size = std::min<qsizetype>(tokens.size(), TSpamTokenList::MaxTokens);
    const double perSpam = 1.0 / m_spamCount, perHam = 1.0 / m_hamCount;
    for (qsizetype i = 0; i < size; ++i)
        m_counts.Prefetch(tokens.Hash(i));
    for (qsizetype i = 0; i < size; ++i) {
        const Counts* found = m_counts.Find(tokens.Hash(i));
        if (!found)
            continue;
        // A stored token was seen at least once, so the ratios' sum is above 0.
        const double spamRatio = found->spam * perSpam;
        const double hamRatio = found->ham * perHam;
        // f = (s x + n p) / (s + n) with p = spamRatio / (spamRatio + hamRatio), over one
        // division.
        const double sum = spamRatio + hamRatio;
        const double n = double(found->spam) + found->ham;
        const double f = (kUnknownStrength * kUnknownProbability * sum + n * spamRatio) / ((kUnknownStrength + n) * sum);
        // Written always and kept by the count: whether a token is strong enough is
        // anyone's guess, a branch on it mostly a wrong one.
        clues[count] = {f, std::abs(f - 0.5), i};
        count += clues[count].strength >= kMinimumStrength ? 1 : 0;
    }
    if (count == 0)
        return verdict;
    auto stronger = [](const Clue& a, const Clue& b) { return a.strength > b.strength; };
    if (count > size_t(kMaxDeciding)) {
        std::nth_element(clues.begin(), clues.begin() + kMaxDeciding, clues.begin() + count, stronger);
        count = size_t(kMaxDeciding);
    }
    // Products kept in range by taking out their exponents, in place of a logarithm per
    // clue: ln(product) = ln(mantissa) + exponent * ln 2.
    double spamProduct = 1.0, hamProduct = 1.0;
    int spamExponent = 0, hamExponent = 0;
    for (size_t i = 0; i < count; ++i) {
        spamProduct *= 1.0 - clues[i].probability;
        hamProduct *= clues[i].probability;
        if (spamProduct < 1e-200) {
            int e;
            spamProduct = std::frexp(spamProduct, &e);
            spamExponent += e;
        }
        if (hamProduct < 1e-200) {
            int e;
            hamProduct = std::frexp(hamProduct, &e);
            hamExponent += e;
        }
    }
    const double logSpam = std::log(spamProduct) + spamExponent * M_LN2;
    const double logHam = std::log(hamProduct) + hamExponent * M_LN2;
    const int v = 2 * int(count);
    const double spam = 1.0 - Chi2Q(-2.0 * logSpam, v);
    const double ham = 1.0 - Chi2Q(-2.0 * logHam, v);
    verdict.deciding.reserve(5);
    verdict.score = std::clamp((spam - ham + 1.0) / 2.0, 0.0, 1.0);
    // The few that decided: the strongest on the side of the verdict.
    const bool spammy = verdict.score >= 0.5;
    const auto side = std::partition(clues.begin(), clues.begin() + count,
                                     [&](const Clue& c) { return (c.probability >= 0.5) == spammy; });
    const auto shown = std::min(side, clues.begin() + 5);
    std::partial_sort(clues.begin(), shown, side, stronger);
    for (auto c = clues.begin(); c != shown; ++c)
        verdict.deciding.append({tokens.Text(c->token).toByteArray(), c->probability});
    return verdict;
}

namespace {

// A list of tokens as texts, hashed as they are read.
struct TTextTokens {
    const QList<QByteArray>& list;
    qsizetype size() const { return list.size(); }
    quint64 Hash(qsizetype i) const { return SpamTokenHash(list[i]); }
    QByteArrayView Text(qsizetype i) const { return list[i]; }
};

// A lesson's tokens by their hashes as kept with it; their texts are not at hand.
struct THashTokens {
    QByteArrayView hashes;
    qsizetype size() const { return hashes.size() / qsizetype(sizeof(quint64)); }
    quint64 Hash(qsizetype i) const { return qFromLittleEndian<quint64>(hashes.data() + i * qsizetype(sizeof(quint64))); }
    QByteArrayView Text(qsizetype) const { return {}; }
};

} // namespace

TSpamFilter::Verdict TSpamFilter::Judge(const QList<QByteArray>& tokens) const
{
    return JudgeTokens(TTextTokens{tokens});
}

TSpamFilter::Verdict TSpamFilter::Judge(const TSpamTokenList& tokens) const
{
    return JudgeTokens(tokens);
}

QString TSpamFilter::LearningText() const
{
    if (Ready())
        return {};
    return QStringLiteral("learning: %1 of %2 spam, %3 of %2 ham")
        .arg(std::min(m_spamCount, NeededEach))
        .arg(NeededEach)
        .arg(std::min(m_hamCount, NeededEach));
}

std::optional<bool> TSpamFilter::LearnedAsSpam(const QByteArray& id) const
{
    if (!m_db)
        return std::nullopt;
    TStatement find(m_db, m_statements, "SELECT spam FROM lessons WHERE id = ?");
    sqlite3_bind_blob(*find, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
    if (!find.Step())
        return std::nullopt;
    const bool spam = sqlite3_column_int(*find, 0) != 0;
    sqlite3_reset(*find);
    return spam;
}

TSpamFilter::Counts TSpamFilter::CountsOf(QByteArrayView token) const
{
    return m_counts.Value(SpamTokenHash(token));
}

std::optional<TSpamFilter::Prior> TSpamFilter::PriorLesson(const QByteArray& id) const
{
    TStatement find(m_db, m_statements, "SELECT spam, tokens, seq FROM lessons WHERE id = ?");
    sqlite3_bind_blob(*find, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
    if (!find.Step())
        return std::nullopt;
    Prior prior{sqlite3_column_int(*find, 0) != 0, std::nullopt, sqlite3_column_int64(*find, 2)};
    if (sqlite3_column_type(*find, 1) != SQLITE_NULL) {
        const void* hashes = sqlite3_column_blob(*find, 1);
        prior.hashes = QByteArray(static_cast<const char*>(hashes), sqlite3_column_bytes(*find, 1));
    }
    return prior;
}

void TSpamFilter::Count(QByteArrayView hashes, bool spam, int delta)
{
    const qint64 serial = m_spamCount + m_hamCount;
    for (qsizetype at = 0; at + qsizetype(sizeof(quint64)) <= hashes.size(); at += qsizetype(sizeof(quint64))) {
        const quint64 hash = qFromLittleEndian<quint64>(hashes.data() + at);
        Counts counts = m_counts.Value(hash);
        quint32& count = spam ? counts.spam : counts.ham;
        count = delta > 0 ? count + 1 : (count > 0 ? count - 1 : 0);
        m_counts.Set(hash, counts);
        NoteCounted(hash, serial);
    }
    (spam ? m_spamCount : m_hamCount) += delta;
}

void TSpamFilter::NoteCounted(quint64 hash, qint64 serial)
{
    if (2 * (m_counted.size() + 1) > m_countedSlots.size()) {
        m_countedSlots.assign(std::max<size_t>(4096, 2 * m_countedSlots.size()), 0);
        const size_t mask = m_countedSlots.size() - 1;
        for (size_t i = 0; i < m_counted.size(); ++i) {
            size_t slot = size_t((m_counted[i].hash * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
            while (m_countedSlots[slot] != 0)
                slot = (slot + 1) & mask;
            m_countedSlots[slot] = quint32(i + 1);
        }
    }
    const size_t mask = m_countedSlots.size() - 1;
    for (size_t slot = size_t((hash * 0x9E3779B97F4A7C15ULL) >> 32) & mask;; slot = (slot + 1) & mask) {
        quint32& index = m_countedSlots[slot];
        if (index == 0) {
            m_counted.push_back({hash, serial});
            index = quint32(m_counted.size());
            return;
        }
        if (m_counted[index - 1].hash == hash) {
            m_counted[index - 1].serial = serial;
            return;
        }
    }
}

void TSpamFilter::ClearCounted()
{
    m_counted.clear();
    std::fill(m_countedSlots.begin(), m_countedSlots.end(), 0);
}

void TSpamFilter::WriteCounts()
{
    // A batch of lessons touches the common tokens again and again: each row is written
    // once, in the order of the hashes (the table's own), with its counts as they stand
    // now and the serial of its last change.
    std::sort(m_counted.begin(), m_counted.end(), [](const Counted& a, const Counted& b) { return a.hash < b.hash; });
    TStatement put(m_db, m_statements, "INSERT OR REPLACE INTO tokens(hash, spam, ham, last) VALUES(?, ?, ?, ?)");
    TStatement drop(m_db, m_statements, "DELETE FROM tokens WHERE hash = ?");
    for (const Counted& change : m_counted) {
        const quint64 hash = change.hash;
        const Counts counts = m_counts.Value(hash);
        if (counts.spam == 0 && counts.ham == 0) {
            sqlite3_bind_int64(*drop, 1, qint64(hash));
            drop.Step();
            continue;
        }
        sqlite3_bind_int64(*put, 1, qint64(hash));
        sqlite3_bind_int64(*put, 2, counts.spam);
        sqlite3_bind_int64(*put, 3, counts.ham);
        sqlite3_bind_int64(*put, 4, change.serial);
        put.Step();
    }
    ClearCounted();
}

void TSpamFilter::Write(const std::function<void()>& change, qsizetype lessons)
{
    if (!m_db || m_readOnly)
        throw Exception("The learned filter's database is not open for writing");
    const bool begin = !m_held;
    if (begin)
        Exec("BEGIN IMMEDIATE");
    try {
        if (begin) {
            Refresh(); // another program may have learned since our last reading
            ClearCounted();
            m_sendersCounted.clear();
        }
        change();
        m_heldLessons += lessons;
        m_held = m_heldLessons < m_commitEvery;
        // The rows of a transaction held open are written when it ends, each once, or
        // before pruning, which reads them.
        if (!m_held || m_counts.size() > MaxTokens) {
            WriteRows();
            if (m_counts.size() > MaxTokens)
                Prune();
        }
        if (!m_held) {
            m_heldLessons = 0;
            Exec("COMMIT");
        }
    } catch (...) {
        Abandon();
        throw;
    }
    if (!m_held)
        NoteOwnCommit();
    Recut();
}

void TSpamFilter::WriteRows()
{
    WriteCounts();
    WriteSenders();
    TStatement totals(m_db, m_statements, "INSERT OR REPLACE INTO totals(kind, value) VALUES('spam', ?), ('ham', ?)");
    sqlite3_bind_int64(*totals, 1, m_spamCount);
    sqlite3_bind_int64(*totals, 2, m_hamCount);
    totals.Step();
}

void TSpamFilter::NoteOwnCommit()
{
    // Our own commit is no news at the next Refresh.
    TStatement version(m_db, m_statements, "PRAGMA data_version");
    m_dataVersion = version.Step() ? sqlite3_column_int64(*version, 0) : -1;
}

void TSpamFilter::Abandon()
{
    m_held = false;
    m_heldLessons = 0;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    ClearCounted();
    m_sendersCounted.clear();
    Load();
}

void TSpamFilter::Commit()
{
    if (!m_held)
        return;
    m_held = false;
    m_heldLessons = 0;
    try {
        WriteRows();
        Exec("COMMIT");
    } catch (...) {
        Abandon();
        throw;
    }
    NoteOwnCommit();
}

QList<TSpamFilter::Outcome> TSpamFilter::Learn(const QList<Lesson>& lessons)
{
    QList<Outcome> outcomes;
    Write([&] {
        TStatement record(m_db, m_statements,
                          "INSERT OR REPLACE INTO lessons(id, spam, tokens, prior, learned, seq) VALUES(?, ?, ?, ?, ?, ?)");
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const Lesson& lesson : lessons) {
            const std::optional<Prior> before = PriorLesson(lesson.id);
            if (before && before->spam == lesson.spam) {
                outcomes << Outcome::Known;
                continue;
            }
            const QByteArray hashes = lesson.hashes.isEmpty() ? HashesOf(lesson.tokens) : lesson.hashes;
            // The earlier lesson's own tokens go (they may differ from this one's when
            // the first body lines judged changed since).
            if (before) {
                Count(before->hashes.value_or(hashes), before->spam, -1);
                CountSender(lesson, before->spam, -1); // the same header block: the same sender
                m_judged.erase(before->seq);
            }
            // Judged as the filter would judge it now, unseen: by the counts as they
            // stand after the earlier lessons, and before this one.
            const std::optional<double> prior =
                Ready() ? std::optional<double>(JudgeTokens(THashTokens{hashes}).score) : std::nullopt;
            Count(hashes, lesson.spam, +1);
            CountSender(lesson, lesson.spam, +1);
            const qint64 seq = ++m_lastSeq;
            sqlite3_bind_blob(*record, 1, lesson.id.constData(), int(lesson.id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(*record, 2, lesson.spam ? 1 : 0);
            if (hashes.isEmpty())
                sqlite3_bind_zeroblob(*record, 3, 0); // none, which is not NULL
            else
                sqlite3_bind_blob(*record, 3, hashes.constData(), int(hashes.size()), SQLITE_STATIC);
            if (prior)
                sqlite3_bind_double(*record, 4, *prior);
            sqlite3_bind_int64(*record, 5, now);
            sqlite3_bind_int64(*record, 6, seq);
            record.Step();
            if (prior)
                m_judged[seq] = {lesson.spam, *prior, now};
            if (lesson.spam)
                m_keptIds.remove(lesson.id);
            else
                m_keptIds.insert(lesson.id);
            outcomes << (before ? Outcome::Moved : Outcome::Learned);
        }
    }, lessons.size());
    return outcomes;
}

int TSpamFilter::Unlearn(const QList<Lesson>& lessons)
{
    int undone = 0;
    Write([&] {
        TStatement drop(m_db, m_statements, "DELETE FROM lessons WHERE id = ?");
        for (const Lesson& lesson : lessons) {
            const std::optional<Prior> before = PriorLesson(lesson.id);
            if (!before || before->spam != lesson.spam)
                continue;
            Count(before->hashes.value_or(lesson.hashes.isEmpty() ? HashesOf(lesson.tokens) : lesson.hashes),
                  lesson.spam, -1);
            CountSender(lesson, lesson.spam, -1);
            sqlite3_bind_blob(*drop, 1, lesson.id.constData(), int(lesson.id.size()), SQLITE_TRANSIENT);
            drop.Step();
            m_judged.erase(before->seq);
            m_keptIds.remove(lesson.id);
            ++undone;
        }
    }, lessons.size());
    return undone;
}

void TSpamFilter::Prune()
{
    // The rarest tokens first, of those the oldest: a token seen once long ago says
    // least about the mail to come.
    const qint64 excess = m_counts.size() - qint64(MaxTokens) * 9 / 10;
    TStatement prune(m_db, m_statements, "DELETE FROM tokens WHERE hash IN "
                           "(SELECT hash FROM tokens ORDER BY spam + ham, last LIMIT ?)");
    sqlite3_bind_int64(*prune, 1, excess);
    prune.Step();
    // The counts as they stand inside the transaction.
    const int spam = m_spamCount, ham = m_hamCount;
    m_counts.Clear();
    m_counts.Reserve(MaxTokens);
    TStatement rows(m_db, m_statements, "SELECT hash, spam, ham FROM tokens");
    while (rows.Step()) {
        m_counts.Set(quint64(sqlite3_column_int64(*rows, 0)),
                     {quint32(sqlite3_column_int64(*rows, 1)), quint32(sqlite3_column_int64(*rows, 2))});
    }
    m_spamCount = spam;
    m_hamCount = ham;
}

void TSpamFilter::Forget()
{
    if (!m_db || m_readOnly)
        return;
    Commit(); // lessons held open are kept, and leave nothing to write after the deletion
    Write([&] {
        Exec("DELETE FROM tokens");
        Exec("DELETE FROM lessons");
        Exec("DELETE FROM senders");
        m_counts.Clear();
        m_spamCount = m_hamCount = 0;
    });
    Commit(); // VACUUM works outside a transaction
    Exec("VACUUM");
    Load();
}

void TSpamFilter::CountSender(const Lesson& lesson, bool spam, int delta)
{
    // The address and the sender's own domain (the first "fd:", before its parents),
    // counted in memory; their rows are written once per transaction.
    if (!lesson.hashes.isEmpty()) {
        CountSenderHash(lesson.senderAddress, spam, delta);
        CountSenderHash(lesson.senderDomain, spam, delta);
        return;
    }
    bool address = false, domain = false;
    for (const QByteArray& token : lesson.tokens) {
        const bool isAddress = !address && token.startsWith("fa:") && token != "fa:none";
        const bool isDomain = !domain && token.startsWith("fd:");
        if (!isAddress && !isDomain)
            continue;
        (isAddress ? address : domain) = true;
        CountSenderHash(SpamTokenHash(token), spam, delta);
        if (address && domain)
            break;
    }
}

void TSpamFilter::CountSenderHash(quint64 hash, bool spam, int delta)
{
    if (hash == 0)
        return;
    Counts counts = m_senders.Value(hash);
    quint32& count = spam ? counts.spam : counts.ham;
    count = delta > 0 ? count + 1 : (count > 0 ? count - 1 : 0);
    m_senders.Set(hash, counts);
    m_sendersCounted.push_back(hash);
}

TSpamFilter::Lesson TSpamFilter::LessonOfTokens(QByteArray id, const TSpamTokenList& tokens, bool spam)
{
    Lesson lesson{std::move(id), {}, spam};
    lesson.hashes.resize(tokens.size() * qsizetype(sizeof(quint64)));
    char* out = lesson.hashes.data();
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const quint64 hash = tokens.Hash(i);
        qToLittleEndian(hash, out + i * qsizetype(sizeof(quint64)));
        // The sender's tokens as CountSender finds them among the texts.
        const QByteArrayView text = tokens.Text(i);
        if (lesson.senderAddress == 0 && text.startsWith("fa:") && text != "fa:none")
            lesson.senderAddress = hash;
        else if (lesson.senderDomain == 0 && text.startsWith("fd:"))
            lesson.senderDomain = hash;
    }
    return lesson;
}

void TSpamFilter::WriteSenders()
{
    std::sort(m_sendersCounted.begin(), m_sendersCounted.end());
    m_sendersCounted.erase(std::unique(m_sendersCounted.begin(), m_sendersCounted.end()), m_sendersCounted.end());
    TStatement put(m_db, m_statements, "INSERT OR REPLACE INTO senders(hash, spam, ham) VALUES(?, ?, ?)");
    TStatement drop(m_db, m_statements, "DELETE FROM senders WHERE hash = ?");
    for (const quint64 hash : m_sendersCounted) {
        const Counts counts = m_senders.Value(hash);
        if (counts.spam == 0 && counts.ham == 0) {
            sqlite3_bind_int64(*drop, 1, qint64(hash));
            drop.Step();
        } else {
            sqlite3_bind_int64(*put, 1, qint64(hash));
            sqlite3_bind_int64(*put, 2, counts.spam);
            sqlite3_bind_int64(*put, 3, counts.ham);
            put.Step();
        }
    }
    m_sendersCounted.clear();
}

TSpamFilter::Counts TSpamFilter::SenderCounts(quint64 hash) const
{
    // The token counts hold the history of lessons learned before the senders' own
    // table was kept, until pruned.
    const Counts own = m_senders.Value(hash), token = m_counts.Value(hash);
    return {std::max(own.spam, token.spam), std::max(own.ham, token.ham)};
}

namespace {

// The lowest cut at which fewer than one in per of the scores (sorted, highest first)
// would be at or above it: just above the score that would make it one in per.
std::optional<double> CutAbove(const QList<double>& highestFirst, int per)
{
    const qsizetype allowed = highestFirst.size() / per - 1;
    if (allowed < 0)
        return std::nullopt;
    return std::nextafter(highestFirst[allowed], 2.0);
}

} // namespace

void TSpamFilter::Recut()
{
    QList<double> ham;
    ham.reserve(RecentHam);
    for (auto lesson = m_judged.crbegin(); lesson != m_judged.crend() && ham.size() < RecentHam; ++lesson) {
        if (!lesson->second.spam)
            ham << lesson->second.prior;
    }
    std::sort(ham.begin(), ham.end(), std::greater<double>());
    m_automatic = {};
    if (ham.size() >= EnoughHam)
        m_automatic.spam = std::max(CutAbove(ham, 1000).value_or(StrictCut), AutomaticFloor);
    m_automatic.unsure = std::clamp(CutAbove(ham, 100).value_or(0.5), 0.5, m_automatic.spam);
}

TLearnedCuts TSpamFilter::AutomaticCuts() const
{
    return m_automatic;
}

TLearnedSummary TSpamFilter::Summary(double spamCutInUse, int lastCount) const
{
    TLearnedSummary summary;
    summary.spamLessons = m_spamCount;
    summary.hamLessons = m_hamCount;
    summary.automatic = m_automatic;
    for (auto lesson = m_judged.crbegin(); lesson != m_judged.crend(); ++lesson) {
        const Judged& judged = lesson->second;
        if (!judged.spam && summary.hamJudged < RecentHam) {
            ++summary.hamJudged;
            summary.hamAtOrAbove += judged.prior >= spamCutInUse ? 1 : 0;
        }
        if (summary.lastCorrections.size() < lastCount && judged.spam != (judged.prior >= spamCutInUse))
            summary.lastCorrections << TLearnedCorrection{QDateTime::fromMSecsSinceEpoch(judged.when), judged.spam,
                                                          judged.prior};
    }
    summary.enoughHam = summary.hamJudged >= EnoughHam;
    return summary;
}
