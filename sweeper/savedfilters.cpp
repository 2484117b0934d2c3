#include "sweeper/savedfilters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString FirstName(const QByteArray& stored)
{
    return stored.isEmpty() ? QStringLiteral("Filter") : QString::fromUtf8(stored);
}

QJsonObject ToJson(const TSavedFilter& f)
{
    const TSettings& c = f.Criteria;
    return QJsonObject{
        {"name", f.Name},
        {"on", f.On},
        {"afterFill", f.AfterFill},
        {"useFrom", c.FilterUseFrom},
        {"from", QString::fromUtf8(c.FilterFrom)},
        {"fromMode", c.FilterFromMode},
        {"fromIgnoreCase", c.FilterFromIgnoreCase},
        {"useSubject", c.FilterUseSubject},
        {"subject", QString::fromUtf8(c.FilterSubject)},
        {"subjectMode", c.FilterSubjectMode},
        {"subjectIgnoreCase", c.FilterSubjectIgnoreCase},
        {"usePriority", c.FilterUsePriority},
        {"priority", c.FilterPriority},
        {"useSize", c.FilterUseSize},
        {"sizeMode", c.FilterSizeMode},
        {"size", c.FilterSize},
        {"mark", c.FilterAction},
    };
}

TSavedFilter FromJson(const QJsonObject& o)
{
    TSavedFilter f;
    TSettings& c = f.Criteria;
    f.Name = o.value("name").toString();
    f.On = o.value("on").toBool(true);
    f.AfterFill = o.value("afterFill").toBool(false);
    c.FilterUseFrom = o.value("useFrom").toBool();
    c.FilterFrom = o.value("from").toString().toUtf8();
    c.FilterFromMode = o.value("fromMode").toInt();
    c.FilterFromIgnoreCase = o.value("fromIgnoreCase").toBool();
    c.FilterUseSubject = o.value("useSubject").toBool();
    c.FilterSubject = o.value("subject").toString().toUtf8();
    c.FilterSubjectMode = o.value("subjectMode").toInt();
    c.FilterSubjectIgnoreCase = o.value("subjectIgnoreCase").toBool();
    c.FilterUsePriority = o.value("usePriority").toBool();
    c.FilterPriority = o.value("priority").toInt(c.FilterPriority);
    c.FilterUseSize = o.value("useSize").toBool();
    c.FilterSizeMode = o.value("sizeMode").toInt(c.FilterSizeMode);
    c.FilterSize = o.value("size").toInt(c.FilterSize);
    c.FilterAction = o.value("mark").toBool(true);
    return f;
}

} // namespace

void CopyFilterCriteria(const TSettings& from, TSettings& to)
{
    to.FilterUseFrom = from.FilterUseFrom;
    to.FilterUseSubject = from.FilterUseSubject;
    to.FilterUsePriority = from.FilterUsePriority;
    to.FilterUseSize = from.FilterUseSize;
    to.FilterFrom = from.FilterFrom;
    to.FilterSubject = from.FilterSubject;
    to.FilterPriority = from.FilterPriority;
    to.FilterSizeMode = from.FilterSizeMode;
    to.FilterSize = from.FilterSize;
    to.FilterAction = from.FilterAction;
    to.FilterFromMode = from.FilterFromMode;
    to.FilterSubjectMode = from.FilterSubjectMode;
    to.FilterFromIgnoreCase = from.FilterFromIgnoreCase;
    to.FilterSubjectIgnoreCase = from.FilterSubjectIgnoreCase;
}

QList<TSavedFilter> SavedFilters(const TSettings& settings)
{
    TSavedFilter first;
    first.Name = FirstName(settings.FilterName);
    first.On = settings.FilterOn;
    first.AfterFill = settings.FilterAfterFill;
    CopyFilterCriteria(settings, first.Criteria);
    QList<TSavedFilter> filters{first};
    const QJsonArray more = QJsonDocument::fromJson(settings.MoreFilters).array();
    for (const QJsonValue& value : more) {
        if (value.isObject())
            filters.append(FromJson(value.toObject()));
    }
    return filters;
}

void StoreSavedFilters(const QList<TSavedFilter>& filters, TSettings& settings)
{
    if (filters.isEmpty())
        return;
    const TSavedFilter& first = filters.first();
    settings.FilterName = first.Name == QLatin1String("Filter") ? QByteArray() : first.Name.toUtf8();
    settings.FilterOn = first.On;
    settings.FilterAfterFill = first.AfterFill;
    CopyFilterCriteria(first.Criteria, settings);
    QJsonArray more;
    for (qsizetype i = 1; i < filters.size(); ++i)
        more.append(ToJson(filters[i]));
    settings.MoreFilters = more.isEmpty() ? QByteArray() : QJsonDocument(more).toJson(QJsonDocument::Compact);
}
