// spambench CORPUS [--warm N] [--body K]: the learned filter on real mail, judged as the
// user's sweeps would teach it. CORPUS holds ham/ and spam/ with one message per file.
// The messages are put in the order of their Date fields; the first N (default: a
// fifth) are learned first, then each of the rest is judged and afterwards learned as
// what it truly is. Prints the share of spam marked and of ham marked across
// thresholds, the threshold that marks no ham; at the defaults (the automatic cuts as
// they stood before each lesson, kept messages and senders), the spam and ham marked
// and unsure; and the speed and size figures: judging
// 10,000 header blocks (and the floor under it: hashing their tokens alone), learning
// one message, the database after all of them, opening it again.
#include "judge/learnedjudge.h"
#include "judge/spamfilter.h"
#include "judge/spamtokens.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Mail {
    QByteArray header;
    QList<QByteArray> body;
    bool spam = false;
    QDateTime date;
    QString path;
    QByteArray bytes;
};

QDateTime DateOf(const QByteArray& header)
{
    for (const QByteArray& line : header.split('\n')) {
        if (!line.toLower().startsWith("date:"))
            continue;
        QByteArray text = line.mid(5).trimmed();
        if (const qsizetype comment = text.indexOf('('); comment > 0)
            text.truncate(comment);
        QDateTime at = QDateTime::fromString(QString::fromLatin1(text.simplified()), Qt::RFC2822Date);
        return at.isValid() ? at.toUTC() : QDateTime();
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: spambench CORPUS [--warm N] [--body K]\n");
        return 2;
    }
    const QString corpus = args.takeFirst();
    int warm = -1, bodyLines = 0;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--warm"))
            warm = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--body"))
            bodyLines = args[i + 1].toInt();
    }
    QList<Mail> mails;
    for (const char* kind : {"ham", "spam"}) {
        const QDir dir(corpus + QLatin1Char('/') + QLatin1String(kind));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            Mail mail{HeaderBlockOf(bytes), FirstBodyLines(bytes, bodyLines), kind[0] == 's', {}, file.fileName(), bytes};
            mail.date = DateOf(mail.header);
            mails << mail;
        }
    }
    if (mails.isEmpty()) {
        std::fprintf(stderr, "spambench: no mail in %s\n", qPrintable(corpus));
        return 1;
    }
    // Undated mail keeps its place after the dated mail before it.
    std::stable_sort(mails.begin(), mails.end(), [](const Mail& a, const Mail& b) {
        return a.date.isValid() && b.date.isValid() && a.date < b.date;
    });
    if (warm < 0)
        warm = int(mails.size()) / 5;

    QElapsedTimer clock;
    clock.start();
    QList<QList<QByteArray>> tokens;
    for (const Mail& mail : mails)
        tokens << SpamTokens(mail.header, mail.body);
    const double tokenMs = clock.nsecsElapsed() / 1e6;

    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath(QLatin1String(TSpamFilter::FileName)));
    if (!filter.Open()) {
        std::fprintf(stderr, "spambench: the database cannot be opened\n");
        return 1;
    }
    QList<TSpamFilter::Lesson> first;
    for (int i = 0; i < warm && i < mails.size(); ++i)
        first << TSpamFilter::Lesson{TSpamFilter::DigestId(mails[i].header), tokens[i], mails[i].spam};
    filter.Learn(first);

    struct Judged {
        double score;
        bool spam;
        int index;
        TLearnedVerdict verdict; // at the defaults
    };
    QList<Judged> judged;
    qint64 learnNs = 0;
    TLearnedJudge judge(filter);
    for (int i = warm; i < mails.size(); ++i) {
        judge.SetCuts(filter.AutomaticCuts());
        double score = 0;
        const TLearnedVerdict verdict = judge.JudgeMessage(mails[i].bytes, bodyLines, &score);
        judged << Judged{filter.Judge(tokens[i]).score, mails[i].spam, i, verdict};
        clock.restart();
        filter.Learn({{TSpamFilter::DigestId(mails[i].header), tokens[i], mails[i].spam}});
        learnNs += clock.nsecsElapsed();
    }
    const int spamTotal = int(std::count_if(judged.begin(), judged.end(), [](const Judged& j) { return j.spam; }));
    const int hamTotal = int(judged.size()) - spamTotal;
    std::printf("%lld messages (%d learned first, then %d judged: %d spam, %d ham), body lines %d\n",
                qlonglong(mails.size()), warm, int(judged.size()), spamTotal, hamTotal, bodyLines);
    std::printf("threshold  spam marked  ham marked (per 1000)\n");
    double highestHam = 0;
    for (const Judged& j : judged) {
        if (!j.spam)
            highestHam = std::max(highestHam, j.score);
    }
    QList<double> thresholds{0.5, 0.6, 0.65, 0.7, 0.8, 0.9, 0.95, 0.97, 0.98, 0.99, 0.995, 0.999};
    thresholds << std::min(1.0, highestHam + 1e-4);
    std::sort(thresholds.begin(), thresholds.end());
    for (const double t : thresholds) {
        int spam = 0, ham = 0;
        for (const Judged& j : judged)
            (j.spam ? spam : ham) += j.score >= t ? 1 : 0;
        std::printf("%9.4f  %10.1f %%  %d (%.1f)%s\n", t, 100.0 * spam / std::max(1, spamTotal), ham,
                    1000.0 * ham / std::max(1, hamTotal), t == std::min(1.0, highestHam + 1e-4) ? "  <- no ham marked" : "");
    }
    // At the defaults: what the user would see.
    int spamMarked = 0, spamUnsure = 0, hamMarked = 0, hamUnsure = 0;
    for (const Judged& j : judged) {
        if (j.verdict == TLearnedVerdict::Spam)
            (j.spam ? spamMarked : hamMarked) += 1;
        else if (j.verdict == TLearnedVerdict::Unsure)
            (j.spam ? spamUnsure : hamUnsure) += 1;
    }
    const TLearnedCuts cuts = filter.AutomaticCuts();
    std::printf("at the defaults (automatic cuts, kept messages and senders): spam marked %.1f %%, unsure %.1f %%; "
                "ham marked %d (%.1f per 1000), unsure %d (%.1f %%); the cuts at the end: spam %.4f, unsure %.4f\n",
                100.0 * spamMarked / std::max(1, spamTotal), 100.0 * spamUnsure / std::max(1, spamTotal), hamMarked,
                1000.0 * hamMarked / std::max(1, hamTotal), hamUnsure, 100.0 * hamUnsure / std::max(1, hamTotal),
                cuts.spam, cuts.unsure);
    if (qEnvironmentVariableIsSet("SPAMBENCH_SHOW")) {
        // The hardest cases, for whoever tunes the tokens.
        std::sort(judged.begin(), judged.end(), [](const Judged& a, const Judged& b) { return a.score > b.score; });
        for (const Judged& j : judged) {
            if (!j.spam && j.score > 0.5)
                std::printf("ham %.4f %s\n", j.score, qPrintable(mails[j.index].path));
        }
    }

    // Speed: 10,000 header blocks tokenized and judged; the database's size.
    clock.restart();
    double sum = 0;
    TSpamTokenList list;
    for (int i = 0; i < 10000; ++i) {
        const Mail& mail = mails[i % mails.size()];
        CollectSpamTokens(list, mail.header, mail.body);
        sum += filter.Judge(list).score;
    }
    const double judgeMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    for (int i = 0; i < 10000; ++i) {
        const Mail& mail = mails[i % mails.size()];
        CollectSpamTokens(list, mail.header, mail.body);
        sum += double(list.size());
    }
    const double scoreMs = judgeMs - clock.nsecsElapsed() / 1e6;
    // What the verdicts add to each row beside its score: its lesson id (whether the
    // user kept it) and its Authentication-Results field.
    clock.restart();
    qsizetype idBytes = 0;
    for (int i = 0; i < 10000; ++i)
        idBytes += TSpamFilter::DigestId(mails[i % mails.size()].header).size();
    const double idMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    for (int i = 0; i < 10000; ++i)
        idBytes += FirstAuthResults(mails[i % mails.size()].header).authservId.size();
    const double authMs = clock.nsecsElapsed() / 1e6;
    // The floor under that figure: only hashing the same tokens, their texts made ready
    // beforehand and laid out one after another, as the stored hashes need them.
    std::string texts;
    std::vector<size_t> ends, lastOfMail;
    for (const Mail& mail : mails) {
        CollectSpamTokens(list, mail.header, mail.body);
        for (qsizetype t = 0; t < list.size(); ++t) {
            texts.append(list.Text(t).data(), size_t(list.Text(t).size()));
            ends.push_back(texts.size());
        }
        lastOfMail.push_back(ends.size());
    }
    clock.restart();
    quint64 hashes = 0;
    for (int i = 0; i < 10000; ++i) {
        const size_t mail = size_t(i) % lastOfMail.size();
        size_t token = mail == 0 ? 0 : lastOfMail[mail - 1];
        for (size_t start = token == 0 ? 0 : ends[token - 1]; token < lastOfMail[mail]; start = ends[token++])
            hashes += SpamTokenHash(QByteArrayView(texts.data() + start, qsizetype(ends[token] - start)));
    }
    const double hashMs = clock.nsecsElapsed() / 1e6;
    qint64 bytes = 0;
    for (const char* suffix : {"", "-wal"})
        bytes += QFileInfo(filter.Path() + QLatin1String(suffix)).size();
    std::printf("tokens of %lld messages: %.1f ms; 10,000 judged: %.1f ms (of which scoring %.1f ms)%s\n",
                qlonglong(mails.size()), tokenMs, judgeMs, scoreMs, sum < 0 ? "!" : "");
    std::printf("the floor: only hashing their %.1f tokens a message (%.1f bytes each), made ready: %.1f ms%s\n",
                double(ends.size()) / double(lastOfMail.size()), double(texts.size()) / double(std::max<size_t>(1, ends.size())),
                hashMs, hashes == 1 ? "!" : "");
    std::printf("of 10,000 header blocks, the lesson ids: %.1f ms; the Authentication-Results fields: %.1f ms%s\n",
                idMs, authMs, idBytes < 0 ? "!" : "");
    std::printf("learning one message: %.3f ms on average; database: %.1f MB, %d tokens\n",
                learnNs / 1e6 / std::max<qsizetype>(1, judged.size()), bytes / 1e6, filter.TokenCount());
    // Opening it again: the checks and the counts read into memory, as at a start.
    clock.restart();
    TSpamFilter again(filter.Path());
    const bool opened = again.Open();
    std::printf("opening it again (checked, counts read into memory): %.1f ms%s", clock.nsecsElapsed() / 1e6,
                opened ? "" : " (failed)");
    clock.restart();
    TSpamFilter reader(filter.Path(), true);
    const bool read = reader.Open();
    std::printf("; read only, as the checker: %.1f ms%s\n", clock.nsecsElapsed() / 1e6, read ? "" : " (failed)");
    return 0;
}
