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

// A lesson whose score before it disagreed with what it taught.
struct TLearnedCorrection {
    QDateTime when;
    bool taughtSpam;
    double priorScore;
};

// What the lessons say of the filter and of the spam cut in use.
struct TLearnedSummary {
    int spamLessons;
    int hamLessons;
    TLearnedCuts automatic;
    bool enoughHam;
    int hamJudged;
    int hamAtOrAbove;
    QList<TLearnedCorrection> lastCorrections;
};
