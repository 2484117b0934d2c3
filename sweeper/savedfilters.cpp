/*
 * Converts between the flat filter fields of TSettings and a list of TSavedFilter. The first
 * filter lives in the Filter values and the criteria part of the settings, and the rest live in
 * MoreFilters as JSON. PublishAfterFillFilters writes the filters that are both on and after-fill
 * to the registry.
 */
#include "sweeper/savedfilters.h"

#include "accounts/publish.h"
#include "platform/registry.h"

QList<TSavedFilter> SavedFilters(const TSettings& settings)
{
    TSavedFilter first;
    // An empty stored name reads as "Filter", and StoreSavedFilters writes "Filter" back as empty,
    // so the default name round-trips.
    first.Name = settings.FilterName.isEmpty() ? QStringLiteral("Filter") : QString::fromUtf8(settings.FilterName);
    first.On = settings.FilterOn;
    first.AfterFill = settings.FilterAfterFill;
    first.Criteria = settings; // the criteria part of the record
    return QList<TSavedFilter>{first} + SavedFiltersFromJson(settings.MoreFilters);
}

void StoreSavedFilters(const QList<TSavedFilter>& filters, TSettings& settings)
{
    if (filters.isEmpty())
        return;
    const TSavedFilter& first = filters.first();
    settings.FilterName = first.Name == QLatin1String("Filter") ? QByteArray() : first.Name.toUtf8();
    settings.FilterOn = first.On;
    settings.FilterAfterFill = first.AfterFill;
    // Assigns only the TFilterCriteria base part; every other settings field is left as it was.
    static_cast<TFilterCriteria&>(settings) = first.Criteria;
    settings.MoreFilters = SavedFiltersToJson(filters.mid(1));
}

void PublishAfterFillFilters(const TSettings& settings, TRegistry& registry)
{
    QList<TSavedFilter> afterFill;
    for (const TSavedFilter& filter : SavedFilters(settings)) {
        if (filter.On && filter.AfterFill)
            afterFill << filter;
    }
    try {
        if (!registry.OpenKey(QLatin1String(kCheckerKey), true))
            return;
        registry.WriteString(QStringLiteral("Filters"), SavedFiltersToJson(afterFill));
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
}
