#pragma once

#include <QDateTime>
#include <QList>

// The learned filter's word on one message, and the cuts between its three verdicts.
enum class TLearnedVerdict {
    None,   // not judged: not scored, or the filter has not learned enough of both kinds
    Ham,    // left as it is
    Unsure, // shown so the eye finds it, never marked by the filter
    Spam,   // marked for the sweep
};

struct TLearnedCuts {
    double spam = 0.999;  // a score at or above it: spam
    double unsure = 0.5;  // at or above it, below the spam cut: unsure
};

// A lesson whose message the filter had judged otherwise: spam it scored below the
// spam cut, or ham it scored at or above it.
struct TLearnedCorrection {
    QDateTime when;
    bool taughtSpam = false;
    double priorScore = 0;
};

// What the filter has learned and how its cuts stand, for the preferences.
struct TLearnedSummary {
    int spamLessons = 0;
    int hamLessons = 0;
    TLearnedCuts automatic;
    bool enoughHam = false; // enough recent ham lessons for the automatic spam cut
    int hamJudged = 0;      // the recent ham lessons with the score given before learning
    int hamAtOrAbove = 0;   // of those, scored at or above the spam cut in use
    QList<TLearnedCorrection> lastCorrections; // the newest first
};
