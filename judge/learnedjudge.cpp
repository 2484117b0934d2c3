/*
 * Scores message rows with the learned spam filter, keeps each result by message number, and turns
 * kept scores into verdicts and reason texts, while TLessonBatch feeds lessons back to the filter
 * in batches. Unscored picks the rows not yet scored or handed out and marks them in m_started.
 * ScoreAll scores them either inline (ScoreNew) or on std::async workers (ScoreNewBeside), and
 * TakeReady or Wait moves finished batches into m_scored. Each row's digest id and
 * Authentication-Results are worked out lazily in mutable fields of Scored, so the const verdict
 * code can fill them.
 */
#include "judge/learnedjudge.h"

#include "data/memtable.h"
#include "data/screentext.h"
#include "judge/spamtokens.h"

#include <cmath>

void TLearnedJudge::Clear()
{
    // Joining the workers first matters: a batch of the old list that finished later would
    // otherwise be taken into the emptied m_scored.
    Wait();
    m_scored.clear();
    m_started.clear();
}

QList<QPair<int, QByteArray>> TLearnedJudge::Unscored(const TMemTable& list)
{
    QList<QPair<int, QByteArray>> rows;
    // Nothing learned of one kind: every score would be the neutral one; the tokens
    // are not worth making.
    if (!m_filter.IsOpen() || m_filter.SpamLearned() == 0 || m_filter.HamLearned() == 0)
        return rows;
    const int number = list.FieldNo("MM_Number");
    const int header = list.FieldNo("MM_Header");
    // A table lacking either field yields nothing to score.
    if (number < 0 || header < 0)
        return rows;
    for (int row = 0; row < list.RecordCount(); ++row) {
        const int n = list.IntegerAt(row, number);
        // m_started is emptied only by Clear, so a row handed to a worker is never queued twice,
        // even before its batch is taken in.
        if (m_scored.contains(n) || m_started.contains(n))
            continue;
        m_started.insert(n);
        rows.append({n, list.ValueAt(row, header)}); // shared, not copied
    }
    return rows;
}

TLearnedJudge::Batch TLearnedJudge::ScoreAll(const QList<QPair<int, QByteArray>>& rows) const
{
    Batch scored;
    scored.reserve(rows.size());
    TSpamTokenList tokens; // filled again for each row
    for (const auto& [number, header] : rows) // here, not in the window's pause
        scored.append({number, ScoreBlock(tokens, header, SummaryBodyLines(header))});
    return scored;
}

TLearnedJudge::Scored TLearnedJudge::ScoreBlock(TSpamTokenList& tokens, const QByteArray& fields,
                                                const QList<QByteArray>& bodyLines) const
{
    CollectSpamTokens(tokens, fields, bodyLines); // the fields end at the empty line
    const TSpamFilter::Verdict verdict = m_filter.Judge(tokens);
    // The sender's tokens: the address, then its own domain before its parents.
    quint64 address = 0, domain = 0;
    // A zero hash means "not found yet", so the loop ends as soon as both hashes are set, and the
    // first matching token of each kind wins.
    for (qsizetype i = 0; i < tokens.size() && (address == 0 || domain == 0); ++i) {
        const QByteArrayView text = tokens.Text(i);
        if (address == 0 && text.startsWith("fa:") && text != "fa:none")
            address = tokens.Hash(i);
        else if (domain == 0 && text.startsWith("fd:"))
            domain = tokens.Hash(i);
    }
    // id and auth start empty; IdOf and AuthOf fill them in place.
    Scored scored{verdict.score, DecidingWords(verdict), address, domain, fields, {}, {}};
    // Below 0.5 the automatic cuts make no message unsure or spam: most rows need
    // neither, and the digest is the dearer part of a row.
    if (verdict.score >= 0.5) {
        IdOf(scored);
        AuthOf(scored);
    }
    return scored;
}

const QByteArray& TLearnedJudge::IdOf(const Scored& scored)
{
    // The digest is computed at most once for each Scored; later calls return the stored one.
    if (!scored.id)
        scored.id = TSpamFilter::DigestId(HeaderBlockOf(scored.fields));
    return *scored.id;
}

const TAuthResults& TLearnedJudge::AuthOf(const Scored& scored)
{
    if (!scored.auth)
        scored.auth = FirstAuthResults(scored.fields);
    return *scored.auth;
}

TLearnedVerdict TLearnedJudge::JudgeMessage(const QByteArray& message, int bodyLines, double* score,
                                            QString* reason) const
{
    TSpamTokenList tokens;
    // A message outside any list gets the number -1, which is what m_serverOf is asked about when
    // forgery is checked.
    const Scored scored = ScoreBlock(tokens, HeaderBlockOf(message), FirstBodyLines(message, bodyLines));
    *score = scored.score;
    if (reason)
        *reason = ReasonOfScored(-1, scored);
    return VerdictOfScored(-1, scored);
}

void TLearnedJudge::ScoreNew(const TMemTable& list)
{
    // Earlier batches are taken in first, so on return every row of the list has its score in
    // m_scored.
    Wait();
    for (const auto& [number, scored] : ScoreAll(Unscored(list)))
        m_scored.insert(number, scored);
}

void TLearnedJudge::ScoreNewBeside(const TMemTable& list)
{
    QList<QPair<int, QByteArray>> rows = Unscored(list);
    // The lambda captures this, so the judge must outlive the worker; the destructor's Wait joins
    // it. The rows are moved in, so the worker owns them.
    if (!rows.isEmpty())
        m_workers.push_back(std::async(std::launch::async, [this, rows = std::move(rows)] { return ScoreAll(rows); }));
}

QList<int> TLearnedJudge::TakeReady()
{
    QList<int> numbers;
    for (auto worker = m_workers.begin(); worker != m_workers.end();) {
        // A zero wait only polls; unfinished workers stay for a later call.
        if (worker->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++worker;
            continue;
        }
        // A future's get may be called only once, which is why the worker is erased right after.
        for (const auto& [number, scored] : worker->get()) {
            m_scored.insert(number, scored);
            numbers << number;
        }
        worker = m_workers.erase(worker);
    }
    return numbers;
}

void TLearnedJudge::Wait()
{
    for (std::future<Batch>& worker : m_workers) {
        // get blocks until the batch is done and rethrows any exception thrown by ScoreAll.
        for (const auto& [number, scored] : worker.get())
            m_scored.insert(number, scored);
    }
    m_workers.clear();
}

std::optional<double> TLearnedJudge::Score(int number) const
{
    const auto found = m_scored.constFind(number);
    if (found == m_scored.constEnd())
        return std::nullopt;
    return found->score;
}

int TLearnedJudge::KeptFromSender(const Scored& scored, bool* domain) const
{
    *domain = false;
    // The address's history decides when it has one; else the domain's.
    if (scored.address != 0) {
        // Any spam from the address returns 0 at once without a look at the domain; an address
        // with neither count falls through to the domain. Example: address ham 0 and spam 0,
        // domain ham 4 and spam 0, gives 4 with *domain true.
        const TSpamFilter::Counts counts = m_filter.SenderCounts(scored.address);
        if (counts.spam > 0)
            return 0;
        if (counts.ham > 0)
            return int(counts.ham);
    }
    if (scored.domain != 0) {
        const TSpamFilter::Counts counts = m_filter.SenderCounts(scored.domain);
        *domain = true;
        return counts.spam == 0 ? int(counts.ham) : 0;
    }
    return 0;
}

bool TLearnedJudge::ForgedScored(int number, const Scored& scored, QString* why) const
{
    // All three are needed: a Forged result, a server lookup set, and an authserv-id that
    // TrustedAuthServ accepts for that server. AuthOf may work out the field here for rows scored
    // below 0.5.
    if (!AuthOf(scored).Forged() || !m_serverOf || !TrustedAuthServ(AuthOf(scored).authservId, m_serverOf(number)))
        return false;
    if (why)
        *why = QStringLiteral("your server %1 found it forged: %2").arg(AuthOf(scored).authservId, AuthOf(scored).FailureText());
    return true;
}

bool TLearnedJudge::Forged(int number, QString* why) const
{
    const auto found = m_scored.constFind(number);
    return found != m_scored.constEnd() && ForgedScored(number, *found, why);
}

TLearnedVerdict TLearnedJudge::VerdictOf(int number) const
{
    const auto found = m_scored.constFind(number);
    return found == m_scored.constEnd() ? TLearnedVerdict::None : VerdictOfScored(number, *found);
}

TLearnedVerdict TLearnedJudge::VerdictOfScored(int number, const Scored& scored) const
{
    // Until the filter is Ready, no verdict is given, whatever the score.
    if (!m_filter.Ready())
        return TLearnedVerdict::None;
    // Below the unsure cut it is ham in any case: no digest to work out.
    if (scored.score < std::min(m_cuts.unsure, m_cuts.spam))
        return TLearnedVerdict::Ham;
    // The user's own word on this very message stands.
    if (m_filter.Kept(IdOf(scored)))
        return TLearnedVerdict::Ham;
    // Example with unsure 0.6 and spam 0.9: 0.4 is Ham; 0.7 is Unsure; 0.95 is Unsure if the
    // sender has kept history and is not shown forged, else Spam. If the unsure cut were above the
    // spam cut, the spam cut would serve as the Ham boundary.
    if (scored.score < m_cuts.spam)
        return TLearnedVerdict::Unsure;
    bool domain;
    if (KeptFromSender(scored, &domain) > 0 && !ForgedScored(number, scored, nullptr))
        return TLearnedVerdict::Unsure;
    return TLearnedVerdict::Spam;
}

QString TLearnedJudge::Reason(int number) const
{
    const auto found = m_scored.constFind(number);
    return found == m_scored.constEnd() ? QString() : ReasonOfScored(number, *found);
}

QString TLearnedJudge::ReasonOfScored(int number, const Scored& scored) const
{
    if (!m_filter.Ready())
        return m_filter.LearningText();
    // Uses floor, not rounding: 0.999 shows as 99 %.
    const int percent = int(std::floor(scored.score * 100));
    // Made where it is said: most rows judged are unsure or ham.
    const auto learned = [&] {
        return QStringLiteral("learned: %1 %").arg(percent)
               + (scored.words.isEmpty() ? QString() : QLatin1Char(' ') + scored.words);
    };
    const TLearnedVerdict verdict = VerdictOfScored(number, scored);
    // Ham at or above the lower cut can come only from the Kept check in VerdictOfScored, so the
    // text names that check.
    if (verdict == TLearnedVerdict::Ham && scored.score >= std::min(m_cuts.unsure, m_cuts.spam))
        return QStringLiteral("kept: you kept this message before (%1 %)").arg(percent);
    bool domain = false;
    // Sender history is looked up only at or above the spam cut, the only case where
    // VerdictOfScored consults it; below that, kept stays 0.
    const int kept = scored.score >= m_cuts.spam ? KeptFromSender(scored, &domain) : 0;
    QString forged;
    if (verdict == TLearnedVerdict::Unsure && kept > 0)
        return QStringLiteral("unsure: %1 %, you kept %2 %3 from this sender%4")
            .arg(percent)
            .arg(kept)
            .arg(kept == 1 ? QStringLiteral("message") : QStringLiteral("messages"),
                 domain ? QStringLiteral("'s domain") : QString());
    if (verdict == TLearnedVerdict::Unsure)
        return QStringLiteral("unsure: %1 %").arg(percent)
               + (scored.words.isEmpty() ? QString() : QLatin1Char(' ') + scored.words);
    // Spam despite kept history means forgery overrode it, so ForgedScored is asked again, this
    // time for its text.
    if (verdict == TLearnedVerdict::Spam && kept > 0 && ForgedScored(number, scored, &forged))
        return learned() + QStringLiteral("; you kept mail from this sender, but ") + forged;
    return learned();
}

QString TLearnedJudge::DecidingWords(const TSpamFilter::Verdict& verdict)
{
    QStringList tokens;
    for (const auto& [token, probability] : verdict.deciding) {
        tokens << ReadableToken(token, probability);
        // At most three tokens are shown, in the order verdict.deciding gives them.
        if (tokens.size() == 3)
            break;
    }
    if (tokens.isEmpty())
        return {};
    return QStringLiteral("(") + tokens.join(QStringLiteral(", ")) + QLatin1Char(')');
}

TSpamFilter::Lesson TLearnedJudge::LessonOf(const TMemTable& list, int row, bool spam)
{
    // Gives the same result as LessonOfSummary on the row's MM_Header value.
    return LessonOfSummary(list.ValueAt(row, list.FieldNo("MM_Header")), spam);
}

TSpamFilter::Lesson TLearnedJudge::LessonOfSummary(const QByteArray& summary, bool spam)
{
    const QByteArray header = HeaderBlockOf(summary);
    return {TSpamFilter::DigestId(header), SpamTokens(header, SummaryBodyLines(summary)), spam};
}

TSpamFilter::Lesson TLearnedJudge::LessonOfMessage(const QByteArray& message, int bodyLines, bool spam)
{
    const QByteArray header = HeaderBlockOf(message);
    return {TSpamFilter::DigestId(header), SpamTokens(header, FirstBodyLines(message, bodyLines)), spam};
}

TSpamFilter::Lesson TLearnedJudge::HashedLessonOfMessage(const QByteArray& message, int bodyLines, bool spam)
{
    // thread_local gives each thread its own list, so concurrent callers on different threads do
    // not share it.
    thread_local TSpamTokenList tokens; // filled again for each message
    const QByteArray header = HeaderBlockOf(message);
    CollectSpamTokens(tokens, header, FirstBodyLines(message, bodyLines));
    return TSpamFilter::LessonOfTokens(TSpamFilter::DigestId(header), tokens, spam);
}

void TLearnedJudge::TokensOfMessage(TSpamTokenList& tokens, const QByteArray& message, int bodyLines)
{
    CollectSpamTokens(tokens, HeaderBlockOf(message), FirstBodyLines(message, bodyLines));
}

TLessonBatch::~TLessonBatch()
{
    // The destructor only waits, without get, so a failure of the last batch is not raised from
    // it.
    if (m_learning.valid())
        m_learning.wait();
}

void TLessonBatch::Add(TSpamFilter::Lesson lesson)
{
    m_lessons << std::move(lesson);
    // Example with m_size 500: the 500th Add sends the batch. A size of 0 or less sends on every
    // Add.
    if (m_lessons.size() >= m_size)
        Send();
}

void TLessonBatch::Flush()
{
    // Send hands over the last partial batch and Wait joins it and raises its failure; only then
    // is Commit called, so nothing is committed while a worker still learns.
    Send();
    Wait();
    m_filter.Commit(); // what the filter held open for more
}

void TLessonBatch::Send()
{
    if (m_lessons.isEmpty())
        return;
    QList<TSpamFilter::Lesson> lessons = std::exchange(m_lessons, {});
    // The previous batch is joined before the next one starts, so at most one batch is learned at
    // a time, in the order gathered.
    Wait();
    if (!m_beside) {
        Learn(lessons);
        return;
    }
    // Only the worker touches the filter and the counts until Wait.
    m_learning = std::async(std::launch::async, [this, lessons = std::move(lessons)] { Learn(lessons); });
}

void TLessonBatch::Wait()
{
    // valid() is false after get, so a second Wait does nothing.
    if (m_learning.valid())
        m_learning.get();
}

void TLessonBatch::Learn(const QList<TSpamFilter::Lesson>& lessons)
{
    if (m_unlearn) {
        // In unlearn mode, the count the filter returns is added to m_undone, and m_learned and
        // m_known stay as they were.
        m_undone += m_filter.Unlearn(lessons);
        return;
    }
    for (const TSpamFilter::Outcome outcome : m_filter.Learn(lessons))
        (outcome == TSpamFilter::Outcome::Known ? m_known : m_learned) += 1;
}
