#include "judge/learnedjudge.h"

#include "data/memtable.h"
#include "data/screentext.h"
#include "judge/spamtokens.h"

#include <cmath>

void TLearnedJudge::Clear()
{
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
    if (number < 0 || header < 0)
        return rows;
    for (int row = 0; row < list.RecordCount(); ++row) {
        const int n = list.IntegerAt(row, number);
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
    for (const auto& [number, header] : rows) {
        CollectSpamTokens(tokens, header, SummaryBodyLines(header)); // the fields end at the empty line
        const TSpamFilter::Verdict verdict = m_filter.Judge(tokens);
        scored.append({number, {verdict.score, LearnedText(verdict)}}); // here, not in the window's pause
    }
    return scored;
}

void TLearnedJudge::ScoreNew(const TMemTable& list)
{
    Wait();
    for (const auto& [number, scored] : ScoreAll(Unscored(list)))
        m_scored.insert(number, scored);
}

void TLearnedJudge::ScoreNewBeside(const TMemTable& list)
{
    QList<QPair<int, QByteArray>> rows = Unscored(list);
    if (!rows.isEmpty())
        m_workers.push_back(std::async(std::launch::async, [this, rows = std::move(rows)] { return ScoreAll(rows); }));
}

QList<int> TLearnedJudge::TakeReady()
{
    QList<int> numbers;
    for (auto worker = m_workers.begin(); worker != m_workers.end();) {
        if (worker->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++worker;
            continue;
        }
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

bool TLearnedJudge::Marks(int number, double threshold) const
{
    const auto score = Score(number);
    return m_filter.Ready() && score && *score >= threshold;
}

TLearnedVerdict TLearnedJudge::VerdictOf(int number) const
{
    const auto score = Score(number);
    if (!m_filter.Ready() || !score)
        return TLearnedVerdict::None;
    if (*score >= m_cuts.spam)
        return TLearnedVerdict::Spam;
    return *score >= m_cuts.unsure ? TLearnedVerdict::Unsure : TLearnedVerdict::Ham;
}

QString TLearnedJudge::Reason(int number) const
{
    const auto found = m_scored.constFind(number);
    if (found == m_scored.constEnd())
        return {};
    return m_filter.Ready() ? found->reason : m_filter.LearningText();
}

QString TLearnedJudge::LearnedText(const TSpamFilter::Verdict& verdict)
{
    QStringList tokens;
    for (const auto& [token, probability] : verdict.deciding) {
        Q_UNUSED(probability);
        tokens << ReadableToken(token);
        if (tokens.size() == 3)
            break;
    }
    QString reason = QStringLiteral("learned: %1 %").arg(int(std::floor(verdict.score * 100)));
    if (!tokens.isEmpty())
        reason += QStringLiteral(" (") + tokens.join(QStringLiteral(", ")) + QLatin1Char(')');
    return reason;
}

TSpamFilter::Lesson TLearnedJudge::LessonOf(const TMemTable& list, int row, bool spam)
{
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

void TLearnedJudge::TokensOfMessage(TSpamTokenList& tokens, const QByteArray& message, int bodyLines)
{
    CollectSpamTokens(tokens, HeaderBlockOf(message), FirstBodyLines(message, bodyLines));
}

TLessonBatch::~TLessonBatch()
{
    if (m_learning.valid())
        m_learning.wait();
}

void TLessonBatch::Add(TSpamFilter::Lesson lesson)
{
    m_lessons << std::move(lesson);
    if (m_lessons.size() >= m_size)
        Send();
}

void TLessonBatch::Flush()
{
    Send();
    Wait();
}

void TLessonBatch::Send()
{
    if (m_lessons.isEmpty())
        return;
    QList<TSpamFilter::Lesson> lessons = std::exchange(m_lessons, {});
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
    if (m_learning.valid())
        m_learning.get();
}

void TLessonBatch::Learn(const QList<TSpamFilter::Lesson>& lessons)
{
    if (m_unlearn) {
        m_undone += m_filter.Unlearn(lessons);
        return;
    }
    for (const TSpamFilter::Outcome outcome : m_filter.Learn(lessons))
        (outcome == TSpamFilter::Outcome::Known ? m_known : m_learned) += 1;
}
