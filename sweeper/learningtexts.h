#pragma once

#include "accounts/learnedsettings.h"
#include "judge/learnedverdict.h"

#include <QLocale>
#include <QString>

// What Preferences > Learning says of the learned filter, in the user's words: built
// from the filter's summary and the settings as the page shows them.
struct TLearningTexts {
    QString lessons;     // how much was learned, and what the filter waits for
    QString spamCut;     // the spam cut in use and what it marks of the mail kept
    QString unsureCut;   // the unsure cut in use
    QString corrections; // the last corrections, one a line; empty when there are none
};

// The lowest spam cut a user may fix by hand.
constexpr double kLowestFixedSpamCut = TLearnedSettings::MinThreshold;

// The spam cut the settings ask for: the automatic one, or the one fixed by hand.
double SpamCutOf(const TLearnedSettings& settings, const TLearnedSummary& summary);
// The unsure cut the settings ask for, never above the spam cut.
double UnsureCutOf(const TLearnedSettings& settings, const TLearnedSummary& summary);
// "99.7 %", "65 %": a score as a percentage, to at most two decimals.
QString PercentText(double score, const QLocale& locale = QLocale());
TLearningTexts LearningTexts(const TLearnedSummary& summary, const TLearnedSettings& settings,
                             const QLocale& locale = QLocale());
// Whether two settings judge alike (the cuts as finely as they are stored).
bool SameLearnedSettings(const TLearnedSettings& a, const TLearnedSettings& b);
