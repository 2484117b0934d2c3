// Measures the table engine on a MemoryData of N rows with realistic headers:
//   tablebench N
// Prints one line per figure: select <IndexName>, walk, save, load, data, peak RSS.
#include "data/messagetable.h"
#include "data/summaryrow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double PeakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

quint32 Mix(quint32 x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A summary as a server would give it: about 1 KB of header lines.
TSummary MakeSummary(int n)
{
    static const char* const names[] = {"\"Ivan Petrov\" <ivan@example.ru>", "Anna Schmidt <anna@example.de>",
                                        "newsletter@shop.example.com", "\xf3\xc5\xd2\xc7\xc5\xca <s@example.ru>"};
    static const char* const subjects[] = {"Quarterly report", "Re: meeting on Tuesday", "Your order has shipped",
                                           "\xf0\xd2\xc9\xd7\xc5\xd4 \xc9\xda \xed\xcf\xd3\xcb\xd7\xd9"};
    const quint32 r = Mix(quint32(n));
    TSummary s;
    s.From = QByteArray(" ") + names[r % 4];
    s.Subject = QByteArray(" ") + subjects[(r >> 4) % 4] + " #" + QByteArray::number(n);
    s.Bytes = int(1000 + r % 40000);
    const QByteArray date = " " + QByteArray::number(1 + (r >> 8) % 28) + " Nov 2026 "
                            + QByteArray::number(10 + (r >> 12) % 12) + ":00:00 +0000";
    s.Header = {"Return-Path: <bounce-" + QByteArray::number(r, 16) + "@example.net>",
                "Received: from mx" + QByteArray::number(r % 97) + ".example.net (mx.example.net [192.0.2.1])",
                "\tby pop.example.test (Postfix) with ESMTPS id " + QByteArray::number(r, 16).toUpper(),
                "\tfor <tester@example.test>; Mon," + date,
                "Received: from [10.0.0." + QByteArray::number(r % 250) + "] by smtp.example.net with HTTP;"
                    " Mon," + date,
                "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=mail;",
                "\th=from:to:subject:date:message-id; bh=" + QByteArray(44, char('A' + r % 26)),
                "\tb=" + QByteArray(172, char('a' + (r >> 3) % 26)),
                "Date: Mon," + date,
                "From:" + s.From,
                "To: tester@example.test",
                "Subject:" + s.Subject,
                "Message-ID: <" + QByteArray::number(r, 16) + "." + QByteArray::number(n) + "@example.net>",
                "MIME-Version: 1.0",
                "Content-Type: multipart/alternative; boundary=\"b1_" + QByteArray::number(r, 16) + "\"",
                "X-Mailer: Example Mailer 4.2",
                "X-Priority: " + QByteArray::number(1 + r % 5),
                "",
                "."};
    return s;
}

double Milliseconds(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    QTemporaryDir dir;

    TMemTable table;
    messagetable::DefineMemoryData(table);
    for (int n = 1; n <= rows; ++n)
        FillMessageRow(table, MakeSummary(n), n);

    // The bytes held in the fields.
    double bytes = 0;
    for (int i = 0; i < table.RecordCount(); ++i) {
        for (int f = 0; f < table.FieldDefs().size(); ++f) {
            const TFieldType type = table.FieldDefs()[f].DataType;
            bytes += (type == TFieldType::ftString || type == TFieldType::ftMemo) ? double(table.ValueAt(i, f).size()) : 4.0;
        }
    }

    // Each index is selected three times (from the order of the one before); the
    // median is printed, as single figures on this kind of machine scatter widely.
    // The first selection of an index whose keys are made from the text (the text as
    // shown, a date's point in time) also makes the keys: printed on its own.
    for (int code = 0; code < 12; ++code) {
        const QByteArray name = messagetable::IndexNameForSortCode(code);
        if (code == 2 || code == 4 || code == 8) {
            table.SetIndexName(messagetable::IndexNameForSortCode((code + 11) % 12));
            QElapsedTimer clock;
            clock.start();
            table.SetIndexName(name);
            std::printf("first select %s (keys made): %.1f ms\n", name.constData(), Milliseconds(clock));
        }
        std::vector<double> times;
        for (int round = 0; round < 3; ++round) {
            table.SetIndexName(messagetable::IndexNameForSortCode((code + 11) % 12));
            QElapsedTimer clock;
            clock.start();
            table.SetIndexName(name);
            times.push_back(Milliseconds(clock));
        }
        std::sort(times.begin(), times.end());
        std::printf("select %s: %.1f ms\n", name.constData(), times[1]);
    }

    {
        QElapsedTimer clock;
        clock.start();
        qint64 total = 0;
        auto from = table.FieldByName("MM_From");
        auto size = table.FieldByName("MM_Bytes");
        for (table.First(); !table.Eof(); table.Next())
            total += from.AsString().size() + size.AsInteger();
        std::printf("walk: %.1f ms (%lld)\n", Milliseconds(clock), total);
    }

    const QString path = dir.filePath("bench.qrl");
    {
        QElapsedTimer clock;
        clock.start();
        table.SaveToFile(path);
        std::printf("save: %.1f ms\n", Milliseconds(clock));
    }
    // Loaded into the emptied table: a load builds its rows before it drops the old ones.
    table.EmptyTable();
    {
        QElapsedTimer clock;
        clock.start();
        table.LoadFromFile(path);
        std::printf("load: %.1f ms (%d rows)\n", Milliseconds(clock), table.RecordCount());
    }
    std::printf("data: %.1f MB\n", bytes / 1048576.0);
    std::printf("peak RSS: %.1f MB\n", PeakRssMegabytes());
    return table.RecordCount() == rows ? 0 : 1;
}
