// The learned filter in the sweeper: scored while a fill adds rows, marking after the
// rules, learning from each sweep and from the user's corrections.
#include "sweeper/sessioncontroller.h"

#include "data/memtable.h"
#include "judge/spamtokens.h"
#include "platform/registry.h"

#include <cmath>

TSpamFilter& TSessionController::LearnedFilter()
{
    // Whoever takes the filter may teach it: no worker reads its counts meanwhile, and
    // the last sweep's lessons are in.
    EnsureLearned();
    WaitSweepLessons();
    m_judge->Wait();
    return *m_learned;
}

void TSessionController::WaitSweepLessons()
{
    if (!m_sweepLessons.valid())
        return;
    const QString failure = m_sweepLessons.get();
    if (!failure.isEmpty())
        Say(QStringLiteral("What the last sweep taught could not be learned: ") + failure, IUserDialogs::Icon::Warning);
    if (m_learned)
        m_learned->Refresh(); // the lessons came through a connection of their own
}

void TSessionController::EnsureLearned()
{
    if (!m_learned) {
        m_learned = std::make_unique<TSpamFilter>(LearnedDatabasePath(m_services.accountsPath));
        QString note, failure;
        if (!m_learned->Open(&note, &failure)) {
            // Said after what was set aside, if anything was.
            note += QLatin1String(note.isEmpty() ? "" : "\n\n")
                    + QStringLiteral("The learned filter's database \"%1\" cannot be opened (%2): the filter does not "
                                     "judge or learn in this run.")
                          .arg(m_learned->Path(), failure);
        }
        if (!note.isEmpty())
            Say(note, IUserDialogs::Icon::Warning);
        m_judge = std::make_unique<TLearnedJudge>(*m_learned);
        m_judge->SetServerOf([this](int number) { return m_rowServers.value(number); });
    }
}

void TSessionController::LearnedSettingsChanged()
{
    WriteLearnedSettings(*m_services.registry, m_learnedSettings);
    if (!m_learnedSettings.on) {
        if (m_judge)
            m_judge->Clear();
        ClearScores();
    } else if (!m_messages->IsEmpty()) {
        ScoreNewRows(); // switched on: the rows not scored yet
        WriteScores();
    }
    JudgeLearned();
    emit ListRedrawn();
}

void TSessionController::PrepareLearnedFill()
{
    if (m_judge)
        m_judge->Clear();
    m_writtenScores.clear();
    WaitSweepLessons();
    if (m_learned)
        m_learned->Refresh(); // qrlearn or another window may have taught it since
}

void TSessionController::ScoreNewRows()
{
    if (!m_learnedSettings.on)
        return;
    EnsureLearned();
    m_judge->ScoreNew(*m_messages);
}

void TSessionController::ScoreRowsBeside()
{
    if (!m_learnedSettings.on)
        return;
    EnsureLearned();
    // The scores done so far go into their rows now, not all at the fill's end.
    if (!m_judge->TakeReady().isEmpty())
        WriteScores();
    m_judge->ScoreNewBeside(*m_messages);
}

void TSessionController::MarkLearned()
{
    if (m_learnedSettings.on && !m_messages->IsEmpty()) {
        ScoreNewRows();
        WriteScores();
    }
    JudgeLearned();
}

namespace {

bool LearnedMark(const QString& reason)
{
    return reason.startsWith(QLatin1String("learned:"));
}

// "unsure: 82 % (...)" of the filter's "learned: 82 % (...)".
QString UnsureText(const QString& reason)
{
    return LearnedMark(reason) ? QStringLiteral("unsure:") + reason.mid(int(qstrlen("learned:"))) : reason;
}

} // namespace

void TSessionController::JudgeLearned()
{
    m_unsure.clear();
    if (m_messages->IsEmpty())
        return;
    const bool judged = m_learnedSettings.on && m_judge && m_learned->IsOpen();
    const int numberField = m_messages->FieldNo("MM_Number");
    const int fromField = m_messages->FieldNo("MM_From");
    const int deletedField = m_messages->FieldNo("Deleted");
    bool friends = false;
    if (judged) {
        m_judge->SetCuts(CutsInUse(m_learnedSettings, *m_learned));
        // Each row's server, for the filter to trust what it wrote: the row's own
        // account with All accounts, else the account in use.
        QHash<QByteArray, QString> hosts;
        TMemTable& accounts = m_accounts.Table();
        for (int row = 0; row < accounts.RecordCount(); ++row)
            hosts.insert(accounts.ValueAt(row, accounts.FieldNo("ACC_Name")),
                         QString::fromUtf8(accounts.ValueAt(row, accounts.FieldNo("ACC_Host"))));
        const QString sessionHost = hosts.value(m_accounts.SessionAccountName());
        const int accountField = m_messages->FieldNo("MM_Account");
        m_rowServers.clear();
        for (int row = 0; row < m_messages->RecordCount(); ++row)
            m_rowServers.insert(m_messages->IntegerAt(row, numberField),
                                m_allMode ? hosts.value(m_messages->ValueAt(row, accountField)) : sessionHost);
        m_rules.Refresh();
        friends = m_rules.HasFriends(); // no sender to look up when there is none
    }
    // The changes are gathered first: a list sorted by the marks moves its rows.
    QList<QPair<TBookmark, bool>> changes;
    for (int row = 0; row < m_messages->RecordCount(); ++row) {
        const int number = m_messages->IntegerAt(row, numberField);
        if (m_userMarked.contains(number))
            continue;
        const bool marked = m_messages->BooleanAt(row, deletedField);
        if (marked && !LearnedMark(m_reasons.value(number)))
            continue; // the rules' mark, or one read with a saved list
        const TLearnedVerdict verdict = judged ? m_judge->VerdictOf(number) : TLearnedVerdict::None;
        // The Why of a mark or of an unsure row; most rows are ham and need none.
        QString why = verdict == TLearnedVerdict::Spam || verdict == TLearnedVerdict::Unsure ? m_judge->Reason(number)
                                                                                              : QString();
        bool spam = verdict == TLearnedVerdict::Spam;
        if (spam && friends && m_rules.Judge(m_messages->ValueAt(row, fromField)).friendOf) {
            QString forged;
            if (m_judge->Forged(number, &forged))
                why += QStringLiteral("; from a friend's address, but ")
                       + (forged.isEmpty() ? QStringLiteral("the message looks forged") : forged);
            else
                spam = false; // a friend's mail is never marked
        }
        if (spam) {
            m_reasons.insert(number, why);
        } else {
            m_reasons.remove(number);
            if (verdict == TLearnedVerdict::Unsure)
                m_unsure.insert(number, UnsureText(why));
        }
        if (spam != marked)
            changes.append({m_messages->BookmarkAt(row), spam});
    }
    if (changes.isEmpty())
        return;
    const TBookmark current = m_messages->GetBookmark();
    for (const auto& [row, spam] : changes) {
        m_messages->GotoBookmark(row);
        m_messages->Edit();
        m_messages->FieldByName("Deleted").SetAsBoolean(spam);
        m_messages->Post();
    }
    if (m_messages->BookmarkValid(current))
        m_messages->GotoBookmark(current);
}

QString TSessionController::SpamText(int row) const
{
    if (row < 0 || row >= m_messages->RecordCount())
        return {};
    return m_messages->DisplayTextAt(row, m_messages->FieldNo("MM_Spam"));
}

void TSessionController::WriteScores()
{
    if (!m_judge)
        return;
    // The scores into the rows (the Spam column sorts by them, a saved list keeps
    // them); a row keeps its value when the score did not change.
    const int numberField = m_messages->FieldNo("MM_Number");
    const TBookmark current = m_messages->GetBookmark();
    QList<QPair<TBookmark, int>> changes;
    for (int row = 0; row < m_messages->RecordCount(); ++row) {
        const int number = m_messages->IntegerAt(row, numberField);
        const auto score = m_judge->Score(number);
        if (!score)
            continue;
        const int percent = int(std::floor(*score * 100));
        if (m_writtenScores.value(number, -1) == percent)
            continue;
        m_writtenScores.insert(number, percent);
        changes.append({m_messages->BookmarkAt(row), percent});
    }
    for (const auto& [row, percent] : changes) {
        m_messages->GotoBookmark(row);
        m_messages->Edit();
        m_messages->FieldByName("MM_Spam").SetAsInteger(percent);
        m_messages->Post();
    }
    if (m_messages->BookmarkValid(current))
        m_messages->GotoBookmark(current);
}

void TSessionController::LearnFromSweep()
{
    // What the user swept is spam. Ham only what the user can be taken to have judged:
    // a row unmarked by hand, or one the filter judged ham; a row left unmarked that
    // the filter was unsure of, or did not judge, teaches nothing. Each message is
    // learned once (a digest of its header block).
    if (!m_learnedSettings.on || !m_learnedSettings.fromSweeps || m_messages->IsEmpty())
        return;
    TSpamFilter& filter = LearnedFilter();
    if (!filter.IsOpen())
        return;
    m_judge->SetCuts(CutsInUse(m_learnedSettings, filter));
    QList<QPair<QByteArray, bool>> summaries;
    const int deletedField = m_messages->FieldNo("Deleted");
    const int headerField = m_messages->FieldNo("MM_Header");
    const int numberField = m_messages->FieldNo("MM_Number");
    for (int row = 0; row < m_messages->RecordCount(); ++row) {
        const bool spam = m_messages->BooleanAt(row, deletedField);
        const int number = m_messages->IntegerAt(row, numberField);
        if (!spam && !m_userMarked.contains(number) && m_judge->VerdictOf(number) != TLearnedVerdict::Ham)
            continue;
        const QByteArray summary = m_messages->ValueAt(row, headerField);
        // A message learned already as this kind is not read again.
        if (filter.LearnedAsSpam(TSpamFilter::DigestId(HeaderBlockOf(summary))) != spam)
            summaries.append({summary, spam});
    }
    if (summaries.isEmpty())
        return;
    // The first sweep of a large mailbox has thousands of lessons: they are learned
    // beside the window, through a connection of their own; the filter takes them in
    // before its next use, and a failure is said then.
    m_sweepLessons = std::async(std::launch::async, [path = filter.Path(), summaries = std::move(summaries)] {
        try {
            TSpamFilter writer(path);
            QString failure;
            if (!writer.Open(nullptr, &failure))
                return QStringLiteral("the database \"%1\" cannot be opened (%2)").arg(path, failure);
            QList<TSpamFilter::Lesson> lessons;
            lessons.reserve(summaries.size());
            for (const auto& [summary, spam] : summaries)
                lessons << TLearnedJudge::LessonOfSummary(summary, spam);
            writer.Learn(lessons);
            return QString();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    });
}

bool TSessionController::LearnLessons(const QList<TSpamFilter::Lesson>& lessons)
{
    try {
        LearnedFilter().Learn(lessons);
        return true;
    } catch (const std::exception& error) {
        Say(QString::fromUtf8(error.what()), IUserDialogs::Icon::Warning);
        return false;
    }
}

void TSessionController::KeptRows(const QList<TBookmark>& rows)
{
    // Whatever marked them, the user keeps them: the message is ham.
    if (!m_learnedSettings.on || rows.isEmpty() || !LearnedFilter().IsOpen())
        return;
    QList<TSpamFilter::Lesson> lessons;
    for (const TBookmark& row : rows) {
        if (m_messages->BookmarkValid(row))
            lessons << TLearnedJudge::LessonOf(*m_messages, m_messages->PositionOf(row), false);
    }
    if (!lessons.isEmpty() && LearnLessons(lessons))
        LearnedChanged();
}

void TSessionController::TeachRows(const QList<TBookmark>& rows, bool spam)
{
    TSpamFilter& filter = LearnedFilter();
    if (!filter.IsOpen() || rows.isEmpty())
        return;
    QList<TSpamFilter::Lesson> lessons;
    for (const TBookmark& row : rows) {
        if (m_messages->BookmarkValid(row))
            lessons << TLearnedJudge::LessonOf(*m_messages, m_messages->PositionOf(row), spam);
    }
    if (!LearnLessons(lessons))
        return;
    // The rows show what the user said, as the user's own marks; the scores follow
    // what was learned.
    const TBookmark current = m_messages->GetBookmark();
    for (const TBookmark& row : rows) {
        if (!m_messages->BookmarkValid(row))
            continue;
        m_messages->GotoBookmark(row);
        m_messages->Edit();
        m_messages->FieldByName("Deleted").SetAsBoolean(spam);
        m_messages->Post();
        UserMarked(m_messages->FieldByName("MM_Number").AsInteger());
    }
    if (m_messages->BookmarkValid(current))
        m_messages->GotoBookmark(current);
    LearnedChanged();
}

void TSessionController::LearnedChanged()
{
    if (m_judge) {
        m_writtenScores.clear();
        m_judge->Clear();
    }
    if (m_learnedSettings.on && !m_messages->IsEmpty()) {
        ScoreNewRows();
        WriteScores();
    }
    JudgeLearned();
    emit ListRedrawn();
}

void TSessionController::ClearScores()
{
    // The rows taken first: a list sorted by the score moves them as they change.
    m_writtenScores.clear();
    const TBookmark current = m_messages->GetBookmark();
    QList<TBookmark> rows;
    const int spamField = m_messages->FieldNo("MM_Spam");
    for (int row = 0; row < m_messages->RecordCount(); ++row) {
        if (!m_messages->IsNullAt(row, spamField))
            rows << m_messages->BookmarkAt(row);
    }
    for (const TBookmark& row : rows) {
        m_messages->GotoBookmark(row);
        m_messages->Edit();
        m_messages->FieldByName("MM_Spam").Clear();
        m_messages->Post();
    }
    if (m_messages->BookmarkValid(current))
        m_messages->GotoBookmark(current);
}

void TSessionController::ForgetLearned()
{
    try {
        LearnedFilter().Forget();
    } catch (const std::exception& error) {
        Say(QString::fromUtf8(error.what()), IUserDialogs::Icon::Warning);
    }
    // Nothing learned: no row keeps a score, and the marks of the filter go.
    ClearScores();
    LearnedChanged();
}
