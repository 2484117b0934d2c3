#pragma once

#include "judge/learnedverdict.h"

#include <QString>

class TRegistry;
class TSpamFilter;

// The learned filter's settings, written by the sweeper's preferences and read by the
// sweeper, the checker and qrlearn alike (their own key, beside the checker's).
struct TLearnedSettings {
    // Scores from 0 to 1; a message at or above the spam cut is marked, one at or above
    // the unsure cut and below the spam cut is unsure.
    static constexpr double DefaultThreshold = 0.65;
    // A spam cut fixed by hand is never below it.
    static constexpr double MinThreshold = 0.5;
    bool on = true;
    // The spam cut: Automatic (AutomaticCuts of the filter) unless fixed by hand. A
    // store of an earlier version, which wrote its threshold at every OK, reads as
    // Automatic.
    bool autoCut = true;
    double threshold = DefaultThreshold; // the spam cut fixed by hand
    bool autoUnsureCut = true;
    double unsureThreshold = 0.5; // the unsure cut fixed by hand; never above the spam cut in use
    bool fromSweeps = true; // swept messages teach spam, those left unmarked ham
    int bodyLines = 0;      // the first lines of each body judged too (TOP n K)
    static constexpr int MaxBodyLines = 50;
};

extern const char* const kLearnedKey;
// Missing or damaged values read as the defaults.
TLearnedSettings ReadLearnedSettings(TRegistry& registry);
void WriteLearnedSettings(TRegistry& registry, const TLearnedSettings& settings);
// The database beside the accounts file (accountsPath: that file).
QString LearnedDatabasePath(const QString& accountsPath);
// The cuts the settings ask for: each Automatic one from the filter's lessons.
TLearnedCuts CutsInUse(const TLearnedSettings& settings, const TSpamFilter& filter);
