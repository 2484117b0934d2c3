#include "sweeper/savedfilters.h"

#include "accounts/publish.h"
#include "platform/registry.h"

TFilterCriteria FilterCriteriaOf(const TSettings& s)
{
    TFilterCriteria c;
    c.FilterUseFrom = s.FilterUseFrom;
    c.FilterUseSubject = s.FilterUseSubject;
    c.FilterUsePriority = s.FilterUsePriority;
    c.FilterUseSize = s.FilterUseSize;
    c.FilterFrom = s.FilterFrom;
    c.FilterSubject = s.FilterSubject;
    c.FilterPriority = s.FilterPriority;
    c.FilterSizeMode = s.FilterSizeMode;
    c.FilterSize = s.FilterSize;
    c.FilterAction = s.FilterAction;
    c.FilterFromMode = s.FilterFromMode;
    c.FilterSubjectMode = s.FilterSubjectMode;
    c.FilterFromIgnoreCase = s.FilterFromIgnoreCase;
    c.FilterSubjectIgnoreCase = s.FilterSubjectIgnoreCase;
    return c;
}

void SetFilterCriteria(const TFilterCriteria& c, TSettings& s)
{
    s.FilterUseFrom = c.FilterUseFrom;
    s.FilterUseSubject = c.FilterUseSubject;
    s.FilterUsePriority = c.FilterUsePriority;
    s.FilterUseSize = c.FilterUseSize;
    s.FilterFrom = c.FilterFrom;
    s.FilterSubject = c.FilterSubject;
    s.FilterPriority = c.FilterPriority;
    s.FilterSizeMode = c.FilterSizeMode;
    s.FilterSize = c.FilterSize;
    s.FilterAction = c.FilterAction;
    s.FilterFromMode = c.FilterFromMode;
    s.FilterSubjectMode = c.FilterSubjectMode;
    s.FilterFromIgnoreCase = c.FilterFromIgnoreCase;
    s.FilterSubjectIgnoreCase = c.FilterSubjectIgnoreCase;
}

QList<TSavedFilter> SavedFilters(const TSettings& settings)
{
    TSavedFilter first;
    first.Name = settings.FilterName.isEmpty() ? QStringLiteral("Filter") : QString::fromUtf8(settings.FilterName);
    first.On = settings.FilterOn;
    first.AfterFill = settings.FilterAfterFill;
    first.Criteria = FilterCriteriaOf(settings);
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
    SetFilterCriteria(first.Criteria, settings);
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
