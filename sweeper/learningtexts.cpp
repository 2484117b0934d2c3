/*
 * Builds the sentences Preferences > Learning shows about the learned filter from a
 * TLearnedSummary and the settings: how much was learned and how many lessons are still needed,
 * the spam cut in use and what it would mark of kept mail, the unsure cut, and the last
 * corrections. SpamCutOf and UnsureCutOf pick the cuts these texts quote, and PercentText formats
 * every score. SameLearnedSettings compares two settings with the cuts rounded as finely as they
 * are stored. All numbers go through the given locale.
 */
#include "sweeper/learningtexts.h"

#include "judge/spamfilter.h"

#include <algorithm>
#include <cmath>

namespace {

QString Count(int n, const QLocale& locale)
{
    return locale.toString(n);
}

QString Wanted(int n, const QLocale& locale)
{
    // One message gives the singular; other counts are formatted by the locale, e.g. 1500 in an
    // English locale gives "1,500 wanted messages".
    return n == 1 ? QStringLiteral("1 wanted message") : QStringLiteral("%1 wanted messages").arg(Count(n, locale));
}

QString LessonsText(const TLearnedSummary& s, const QLocale& locale)
{
    const int needed = TSpamFilter::NeededEach;
    if (s.spamLessons == 0 && s.hamLessons == 0)
        return QStringLiteral("Nothing learned yet. The filter marks nothing until it has learned %1 spam and %2.")
            .arg(Count(needed, locale), Wanted(needed, locale));
    const QString text =
        QStringLiteral("Learned %1 spam and %2.").arg(Count(s.spamLessons, locale), Wanted(s.hamLessons, locale));
    // The shortfall of each kind is clamped at zero, so a kind already past the need drops out of
    // the list. For example, with 20 needed and 25 spam and 10 ham learned, spamToGo is 0 and
    // hamToGo is 10, so only "10 wanted messages" is listed as to go.
    const int spamToGo = std::max(0, needed - s.spamLessons), hamToGo = std::max(0, needed - s.hamLessons);
    if (spamToGo == 0 && hamToGo == 0)
        return text;
    QStringList toGo;
    if (spamToGo > 0)
        toGo << QStringLiteral("%1 spam").arg(Count(spamToGo, locale));
    if (hamToGo > 0)
        toGo << Wanted(hamToGo, locale);
    return text
        + QStringLiteral(" The filter marks nothing until it has learned %1 of each: %2 to go.")
              .arg(Count(needed, locale), toGo.join(QStringLiteral(" and ")));
}

// What a spam cut marks of the recent mail the user kept.
QString MarksText(const TLearnedSummary& s, const QLocale& locale)
{
    if (s.hamJudged <= 0)
        return {};
    const QString kept = s.hamJudged == 1
        ? QStringLiteral("the last message you kept")
        : QStringLiteral("the last %1 messages you kept").arg(Count(s.hamJudged, locale));
    if (s.hamAtOrAbove <= 0)
        return QStringLiteral("marks none of %1").arg(kept);
    // "1 in N" only where it reads as a small share.
    if (s.hamJudged < 3 * s.hamAtOrAbove)
        return QStringLiteral("marks %1 of %2").arg(Count(s.hamAtOrAbove, locale), kept);
    // The ratio is rounded to the nearest whole number: 100 kept with 3 marked gives 33.3, so the
    // text reads "about 1 in 33".
    const int oneIn = int(std::lround(double(s.hamJudged) / s.hamAtOrAbove));
    return QStringLiteral("marks about 1 in %1 of the mail you kept (%2 of the last %3)")
        .arg(Count(oneIn, locale), Count(s.hamAtOrAbove, locale), Count(s.hamJudged, locale));
}

QString SpamCutText(const TLearnedSummary& s, const TLearnedSettings& settings, const QLocale& locale)
{
    const QString cut = PercentText(SpamCutOf(settings, s), locale);
    const QString marks = MarksText(s, locale);
    // The automatic cut is not measured yet while hamJudged is short of EnoughHam. The text then
    // gives the cut in use and the count so far, and the marks text is not shown.
    if (settings.autoCut && !s.enoughHam)
        // Only lessons judged before they were learned count: those of an earlier
        // version kept no score.
        return QStringLiteral("Automatic: %1 until the filter has judged %2 before learning them, to measure "
                              "the cut on your own mail (so far %3).")
            .arg(cut, Wanted(TSpamFilter::EnoughHam, locale), Count(s.hamJudged, locale));
    const QString head = settings.autoCut ? QStringLiteral("Automatic: now %1").arg(cut)
                                          : QStringLiteral("Fixed at %1").arg(cut);
    return marks.isEmpty() ? head + QLatin1Char('.') : head + QStringLiteral(": ") + marks + QLatin1Char('.');
}

QString UnsureCutText(const TLearnedSummary& s, const TLearnedSettings& settings, const QLocale& locale)
{
    const double unsure = UnsureCutOf(settings, s);
    // UnsureCutOf caps the unsure cut at the spam cut, so reaching it means there is no band left
    // between the two cuts.
    if (unsure >= SpamCutOf(settings, s))
        return QStringLiteral("Nothing is shown as unsure: this cut is at the spam cut.");
    const QString cut = PercentText(unsure, locale);
    return (settings.autoUnsureCut ? QStringLiteral("Automatic: now %1. ") : QStringLiteral("Fixed at %1. ")).arg(cut)
        + QStringLiteral("A message that scores from %1 up to the spam cut is shown as unsure and never marked.")
              .arg(cut);
}

QString CorrectionsText(const TLearnedSummary& s, const QLocale& locale)
{
    if (s.lastCorrections.isEmpty())
        return {};
    QStringList lines{QStringLiteral("Your last corrections:")};
    for (const TLearnedCorrection& c : s.lastCorrections)
        lines << QStringLiteral("%1: taught as %2; the filter had said %3.")
                     .arg(locale.toString(c.when.toLocalTime().date(), QLocale::ShortFormat) + QLatin1Char(' ')
                              + c.when.toLocalTime().time().toString(QStringLiteral("HH:mm")),
                          c.taughtSpam ? QStringLiteral("spam") : QStringLiteral("wanted mail"),
                          PercentText(c.priorScore, locale));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

double SpamCutOf(const TLearnedSettings& settings, const TLearnedSummary& summary)
{
    // A fixed cut is raised to at least kLowestFixedSpamCut. The automatic cut is taken from the
    // summary as it is.
    return settings.autoCut ? summary.automatic.spam : std::max(settings.threshold, kLowestFixedSpamCut);
}

double UnsureCutOf(const TLearnedSettings& settings, const TLearnedSummary& summary)
{
    const double unsure = settings.autoUnsureCut ? summary.automatic.unsure : settings.unsureThreshold;
    // The min keeps the unsure cut at or below the spam cut; a higher unsure cut collapses onto
    // the spam cut.
    return std::min(unsure, SpamCutOf(settings, summary));
}

QString PercentText(double score, const QLocale& locale)
{
    // Rounds to hundredths of a percent: 0.99734 becomes 9973.4, rounds to 9973, and gives 99.73.
    const double percent = std::round(score * 10000) / 100;
    int decimals = 0;
    // Decimals are counted by scaling the value until it is whole, up to two, with 1e-6 absorbing
    // floating-point error. So 99.7 takes one decimal and 65 takes none, giving "99.7 %" and "65
    // %" rather than trailing zeros.
    for (double scaled = percent; decimals < 2 && std::abs(scaled - std::round(scaled)) > 1e-6; scaled *= 10)
        ++decimals;
    return locale.toString(percent, 'f', decimals) + QStringLiteral(" %");
}

TLearningTexts LearningTexts(const TLearnedSummary& summary, const TLearnedSettings& settings, const QLocale& locale)
{
    // The order matches the fields of TLearningTexts: lessons, spamCut, unsureCut, corrections.
    return {LessonsText(summary, locale), SpamCutText(summary, settings, locale),
            UnsureCutText(summary, settings, locale), CorrectionsText(summary, locale)};
}

bool SameLearnedSettings(const TLearnedSettings& a, const TLearnedSettings& b)
{
    // Cuts are compared as whole ten-thousandths, so 0.95 and 0.9500001 both become 9500 and count
    // as the same.
    auto stored = [](double cut) { return std::lround(cut * 10000); };
    return a.on == b.on && a.autoCut == b.autoCut && stored(a.threshold) == stored(b.threshold)
        && a.autoUnsureCut == b.autoUnsureCut && stored(a.unsureThreshold) == stored(b.unsureThreshold)
        && a.fromSweeps == b.fromSweeps && a.bodyLines == b.bodyLines;
}
