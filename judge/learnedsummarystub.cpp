#include "judge/spamfilter.h"

// Until the lessons keep their prior scores: the counts and the automatic cuts alone.
TLearnedSummary TSpamFilter::Summary(double spamCutInUse, int lastCount) const
{
    Q_UNUSED(spamCutInUse);
    Q_UNUSED(lastCount);
    return {SpamLearned(), HamLearned(), AutomaticCuts(), false, 0, 0, {}};
}
