/*
 * Scores a list's rows with the learned filter by the tokens of each row's header block, and keeps
 * each score with its deciding tokens under the row's message number. ScoreNew must run before
 * Score, Marks or Reason can report a message. Numbers already scored are skipped, so calling
 * ScoreNew again during a fill costs only the new rows. Reason and ReadableToken turn the kept
 * tokens into text.
 */
#include "data/learnedjudge.h"

#include "data/memtable.h"
#include "data/screentext.h"
#include "data/spamtokens.h"

#include <cmath>

void TLearnedJudge::ScoreNew(const TMemTable& list)
{
    // Nothing is scored while the filter is closed or the fields are missing, and a later call
    // scores those rows.
    if (!m_filter.IsOpen())
        return;
    const int number = list.FieldNo("MM_Number");
    const int header = list.FieldNo("MM_Header");
    if (number < 0 || header < 0)
        return;
    for (int row = 0; row < list.RecordCount(); ++row) {
        const int n = list.IntegerAt(row, number);
        // The message number is the key, so a second row with the same number keeps the first
        // row's score.
        if (m_scored.contains(n))
            continue;
        const TSpamFilter::Verdict verdict = m_filter.Judge(SpamTokens(list.ValueAt(row, header)));
        m_scored.insert(n, {verdict.score, verdict.deciding});
    }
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
    // A score is kept even before the filter is Ready, but Marks stays false until it is.
    return m_filter.Ready() && score && *score >= threshold;
}

QString TLearnedJudge::Reason(int number) const
{
    const auto found = m_scored.constFind(number);
    if (found == m_scored.constEnd())
        return {};
    // While the filter still learns, the reason is what it lacks rather than a score.
    if (!m_filter.Ready())
        return m_filter.LearningText();
    QStringList tokens;
    // The first three deciding tokens, in the filter's order, are named; their probabilities are
    // not.
    for (const auto& [token, probability] : found->deciding) {
        Q_UNUSED(probability);
        tokens << ReadableToken(token);
        if (tokens.size() == 3)
            break;
    }
    // The score is floored, so 0.978 shows as 97 % and 0.999 as 99 %.
    QString reason = QStringLiteral("learned: %1 %").arg(int(std::floor(found->score * 100)));
    if (!tokens.isEmpty())
        reason += QStringLiteral(" (") + tokens.join(QStringLiteral(", ")) + QLatin1Char(')');
    return reason;
}

TSpamFilter::Lesson TLearnedJudge::LessonOf(const TMemTable& list, int row, bool spam)
{
    const QByteArray header = list.ValueAt(row, list.FieldNo("MM_Header"));
    return {TSpamFilter::DigestId(header), SpamTokens(header), spam};
}

QString ReadableToken(const QByteArray& token)
{
    static const QList<QPair<QByteArray, QString>> kinds{
        {"s:", QStringLiteral("subject")},          {"n:", QStringLiteral("sender's name")},
        {"fa:", QStringLiteral("sender")},          {"fd:", QStringLiteral("sender's domain")},
        {"fs:", QStringLiteral("sender's shape")},  {"rt:", QStringLiteral("Reply-To")},
        {"rp:", QStringLiteral("Return-Path")},     {"to:", QStringLiteral("To")},
        {"h:", QStringLiteral("field")},            {"o:", QStringLiteral("field order")},
        {"ip:", QStringLiteral("relay network")},   {"rh:", QStringLiteral("relay")},
        {"rs:", QStringLiteral("relay name shape")}, {"rw:", QStringLiteral("relay protocol")},
        {"cs:", QStringLiteral("charset")},         {"8bit:", QStringLiteral("8-bit field")},
        {"mid:", QStringLiteral("Message-ID shape")}, {"midd:", QStringLiteral("Message-ID domain")},
        {"m:", QStringLiteral("mailer")},           {"ct:", QStringLiteral("content type")},
        {"ctc:", QStringLiteral("charset")},        {"ctb:", QStringLiteral("boundary shape")},
        {"cte:", QStringLiteral("transfer encoding")}, {"dz:", QStringLiteral("time zone")},
        {"dd:", QStringLiteral("Date")},            {"date:", QStringLiteral("Date")},
        {"nrcv:", QStringLiteral("relays")},        {"l:", QStringLiteral("list")},
        {"b:", QStringLiteral("body")},             {"u:", QStringLiteral("link")},
    };
    // Every prefix ends in a colon and none begins another, so a token matches at most one kind.
    for (const auto& [prefix, name] : kinds) {
        if (token.startsWith(prefix))
            return name + QStringLiteral(": ") + OneLine(RawScreenText(token.mid(prefix.size())));
    }
    // A token with no known prefix is shown whole.
    return OneLine(RawScreenText(token));
}
