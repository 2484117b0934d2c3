#pragma once

#include "sweeper/settings.h"

#include <QList>
#include <QString>

// One filter of the saved list: its name, whether Apply filter uses it ("on"), whether
// it marks by itself after each fill, and its criteria and action: the Filter...
// members of a settings record (the record's other members are not used).
struct TSavedFilter {
    QString Name;
    bool On = true;
    bool AfterFill = false;
    TSettings Criteria;
};

// The list as the settings hold it: the first entry is the filter of the Filter...
// values (kept where earlier versions read them), the others come from MoreFilters.
// A MoreFilters that is not a JSON array reads as no further filters.
QList<TSavedFilter> SavedFilters(const TSettings& settings);
// Writes the list back: its first entry into the Filter... values, the rest into
// MoreFilters. An empty list keeps the first filter as it is.
void StoreSavedFilters(const QList<TSavedFilter>& filters, TSettings& settings);
// Copies the criteria and the action of one record into another.
void CopyFilterCriteria(const TSettings& from, TSettings& to);
