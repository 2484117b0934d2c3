#pragma once

#include "judge/messagefilter.h"
#include "sweeper/settings.h"

#include <QList>

class TRegistry;

// The list as the settings hold it: the first entry is the filter of the Filter...
// values (kept where earlier versions read them), the others come from MoreFilters.
// A MoreFilters that is not a JSON array reads as no further filters.
QList<TSavedFilter> SavedFilters(const TSettings& settings);
// Writes the list back: its first entry into the Filter... values, the rest into
// MoreFilters. An empty list keeps the first filter as it is.
void StoreSavedFilters(const QList<TSavedFilter>& filters, TSettings& settings);

// Gives the checker the filters that are on and apply after each fill: "Filters" in its
// key, a JSON array (empty when there are none). A failed write is left silent: the
// checker then judges with the filters it had.
void PublishAfterFillFilters(const TSettings& settings, TRegistry& registry);
