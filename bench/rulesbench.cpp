// Measures the rules of a fill: ROWS messages of many senders judged against a friends
// list and a blocklist of ENTRIES lines (addresses, domains, a few wildcards) and
// FILTERS saved filters applied after each fill, in one pass as after a fill:
//   rulesbench ROWS ENTRIES FILTERS
// Prints the time of the pass (the files read, every row judged, the marks set) and
// how many rows the rules marked.
#include "judge/messagefilter.h"
#include "data/messagetable.h"
#include "judge/senderrules.h"
#include "data/summaryrow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray Address(int n)
{
    return "user" + QByteArray::number(n % 5000) + "@host" + QByteArray::number(n % 300) + ".example";
}

// Every third line of a list is an address of the senders, one in six a domain, one
// in fifty a wildcard; friends and blocklist share the lines.
void WriteLists(const QString& folder, int entries)
{
    QByteArray friends, blocked;
    for (int i = 0; i < entries; ++i) {
        QByteArray line;
        if (i % 50 == 0)
            line = "*spam" + QByteArray::number(i) + "*@*.example";
        else if (i % 6 == 0)
            line = "@host" + QByteArray::number(1000 + i) + ".example";
        else
            line = Address(i * 7 + (i % 3 == 0 ? 0 : 100000));
        (i % 2 ? friends : blocked) += line + "\n";
    }
    for (const auto& [name, text] : {std::pair{"friends.txt", friends}, std::pair{"blocklist.txt", blocked}}) {
        QFile file(folder + '/' + QLatin1String(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
}

// Filters of the three match modes on subject and sender, all applied after each fill.
QList<TSavedFilter> Filters(int count)
{
    QList<TSavedFilter> filters;
    for (int i = 0; i < count; ++i) {
        TSavedFilter f;
        f.Name = QStringLiteral("Filter %1").arg(i + 1);
        f.AfterFill = true;
        TFilterCriteria& c = f.Criteria;
        if (i % 3 == 2) {
            c.FilterUseFrom = true;
            c.FilterFromMode = 2;
            c.FilterFrom = "^news" + QByteArray::number(i) + "@";
        } else {
            c.FilterUseSubject = true;
            c.FilterSubjectMode = i % 3;
            c.FilterSubject = "Offer " + QByteArray::number(i);
            c.FilterSubjectIgnoreCase = true;
        }
        filters << f;
    }
    return filters;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int entries = argc > 2 ? QByteArray(argv[2]).toInt() : 1000;
    const int filters = argc > 3 ? QByteArray(argv[3]).toInt() : 0;
    QTemporaryDir dir;
    WriteLists(dir.path(), entries);
    TMemTable table;
    messagetable::DefineMemoryData(table);
    for (int n = 1; n <= rows; ++n) {
        TSummary s;
        s.From = " \"Sender " + QByteArray::number(n) + "\" <" + Address(n * 13) + ">";
        s.Subject = " Offer " + QByteArray::number(n % 2000) + " for you";
        s.Bytes = 1000 + n % 5000;
        s.Header = {"From:" + s.From, "Subject:" + s.Subject, "", "."};
        FillMessageRow(table, s, n);
    }
    const QList<TSavedFilter> saved = Filters(filters);

    QElapsedTimer clock;
    clock.start();
    TSenderRules rules(dir.path());
    TFilterRun run(table, saved, true, &rules);
    while (!run.Step(table, 1000)) {
    }
    QHash<int, QString> reasons;
    run.Finish(table, &reasons);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("rules: %d messages, %d list entries, %d filters in %.3f s; %lld marked\n", rows, entries, filters,
                seconds, static_cast<long long>(reasons.size()));
    return 0;
}
