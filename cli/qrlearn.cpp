// qrlearn: the learned filter of Quarrow for scripts. It teaches the same database the
// sweeper and Tidewatch use, and judges exactly what they judge: the header block, and
// the first body lines only when the preferences ask for them.
//
//   qrlearn [--db PATH] learn --spam|--ham FILE|DIR...
//   qrlearn [--db PATH] unlearn --spam|--ham FILE...
//   qrlearn [--db PATH] score [--threshold T] FILE...   ("spam|unsure|ham SCORE PATH" per message)
//   qrlearn [--db PATH] stats
//   qrlearn --version | --help | -h
//
// Exit status: 0 done, 1 the database cannot be opened (for stats also one never made)
// or an input could not be read, holds no mail or was skipped (a file too large or not
// mail; each named on stderr, the others read all the same), 2 usage.
#include "accounts/accountstore.h"
#include "accounts/learnedsettings.h"
#include "judge/learnedjudge.h"
#include "data/mailfolder.h"
#include "judge/spamfilter.h"
#include "judge/spamtokenlist.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <clocale>
#include <cstdio>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

#ifndef QUARROW_VERSION
#define QUARROW_VERSION "2.0"
#endif

const char kUsage[] = "usage: qrlearn [--db PATH] learn --spam|--ham FILE|DIR...\n"
                      "       qrlearn [--db PATH] unlearn --spam|--ham FILE|DIR...\n"
                      "       qrlearn [--db PATH] score [--threshold T] FILE|DIR...\n"
                      "       qrlearn [--db PATH] stats\n"
                      "       qrlearn --version | --help | -h\n";

int Usage(const char* why = nullptr)
{
    if (why)
        std::fprintf(stderr, "qrlearn: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

// Lessons are learned in batches of this many messages, each beside the reading of the
// next, and committed in transactions of at least kCommitEvery: a page that several
// batches change is written once, and the lock is held for a moment only.
constexpr int kBatch = 500;
constexpr int kCommitEvery = 5000;

} // namespace

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // Batch after batch of lessons is gathered and freed: their memory is kept for the
    // next instead of going back to the system and being faulted in again.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
    QCoreApplication app(argc, argv);
    // Qt takes the user's locale for everything; scores are printed for scripts, with a
    // decimal point whatever the language.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("Quarrow"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick Software"));
    QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && args.first() == QLatin1String("--version")) {
        std::printf("qrlearn (Quarrow) %s\n", QUARROW_VERSION);
        return 0;
    }
    // --help anywhere (but as the value of --db) asks for the usage.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--db")) {
            ++i;
        } else if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QString db;
    if (args.size() >= 2 && args.first() == QLatin1String("--db")) {
        db = args.at(1);
        args = args.mid(2);
    }
    if (args.isEmpty())
        return Usage();
    const QString command = args.takeFirst();
    TRegistry registry;
    const TLearnedSettings settings = ReadLearnedSettings(registry);
    // The spam cut --threshold fixes, if given.
    std::optional<double> threshold;
    bool spam = false, kindGiven = false;
    QStringList inputs;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if ((command == QLatin1String("learn") || command == QLatin1String("unlearn"))
            && (arg == QLatin1String("--spam") || arg == QLatin1String("--ham"))) {
            spam = arg == QLatin1String("--spam");
            kindGiven = true;
        } else if (command == QLatin1String("score") && arg == QLatin1String("--threshold")) {
            bool number = false;
            if (i + 1 < args.size())
                threshold = args[++i].toDouble(&number);
            if (!number || *threshold < 0 || *threshold > 1)
                return Usage("the threshold is a number from 0 to 1");
        } else if (arg.startsWith(QLatin1String("--"))) {
            return Usage(qPrintable(QStringLiteral("unknown option %1").arg(arg)));
        } else {
            inputs << arg;
        }
    }
    const bool teaching = command == QLatin1String("learn") || command == QLatin1String("unlearn");
    if (teaching && (!kindGiven || inputs.isEmpty()))
        return Usage("say --spam or --ham, and which mail");
    if (command == QLatin1String("score") && inputs.isEmpty())
        return Usage("which mail?");
    if (command == QLatin1String("stats") && !inputs.isEmpty())
        return Usage("stats reads no mail");
    if (!teaching && command != QLatin1String("score") && command != QLatin1String("stats"))
        return Usage(qPrintable(QString::fromLatin1(command.startsWith(QLatin1String("--")) ? "unknown option %1"
                                                                                            : "unknown command %1")
                                    .arg(command)));

    TSpamFilter filter(db.isEmpty() ? LearnedDatabasePath(AccountsFilePath()) : db, !teaching);
    QString note, failure;
    bool opened = false;
    if (!db.isEmpty() && !QFileInfo(QFileInfo(db).absolutePath()).isDir())
        failure = QStringLiteral("its folder does not exist"); // a mistyped path is not made
    else
        opened = filter.Open(&note, &failure);
    if (!note.isEmpty())
        std::fprintf(stderr, "qrlearn: %s\n", qPrintable(note));
    // Scoring with the default database before anything was learned finds nothing
    // learned; any other database that cannot be opened ends the run, and so do the
    // counts of a database never made (they are not those of an empty one).
    if (!opened && (teaching || command == QLatin1String("stats") || !db.isEmpty() || !failure.isEmpty())) {
        if (failure.isEmpty())
            failure = QStringLiteral("no such file (nothing has been learned into it)");
        std::fprintf(stderr, "qrlearn: the database %s cannot be opened: %s\n", qPrintable(filter.Path()),
                     qPrintable(failure));
        return 1;
    }
    // The cuts of the preferences, the spam cut as --threshold fixes it.
    TLearnedCuts cuts = CutsInUse(settings, filter);
    if (threshold) {
        cuts.spam = *threshold;
        cuts.unsure = std::min(cuts.unsure, cuts.spam);
    }
    if (command == QLatin1String("stats")) {
        std::printf("database %s\nspam learned %d\nham learned %d\ntokens %d\nthreshold %.4f%s\nunsure from %.4f\n"
                    "body lines %d\n%s",
                    qPrintable(filter.Path()), filter.SpamLearned(), filter.HamLearned(), filter.TokenCount(),
                    cuts.spam, settings.autoCut ? " automatic" : "", cuts.unsure, settings.bodyLines,
                    filter.Ready() ? "" : qPrintable(filter.LearningText() + QLatin1Char('\n')));
        return 0;
    }

    int status = 0;
    int notMailFiles = 0, notMailInMbox = 0;
    filter.SetCommitEvery(kCommitEvery);
    TLessonBatch batch(filter, kBatch, command == QLatin1String("unlearn"));
    batch.LearnBeside(); // the next messages are read and tokenized meanwhile
    TLearnedJudge judge(filter);
    judge.SetCuts(cuts);
    try {
        // Each file that cannot be read, or is skipped, is named; the others are read.
        const auto problem = [&status](const QString& name, const QString& reason) {
            std::fprintf(stderr, "qrlearn: %s: %s\n", qPrintable(name), qPrintable(reason));
            status = 1;
        };
        int notMailHere = 0;
        const auto notMail = [&](const QString& name, bool inMbox) {
            problem(name, QStringLiteral("not mail, skipped"));
            ++(inMbox ? notMailInMbox : notMailFiles);
            if (!inMbox)
                ++notMailHere;
        };
        for (const QString& input : inputs) {
            QString error;
            int mailHere = 0;
            notMailHere = 0;
            const bool read = ReadMailAt(input, [&](const QByteArray& message, const QString& name) {
                ++mailHere;
                if (teaching) {
                    batch.Add(TLearnedJudge::HashedLessonOfMessage(message, settings.bodyLines, spam));
                } else {
                    // As the sweeper judges it: a kept message is ham, a kept sender's
                    // unsure at most; nothing is spam until the filter is ready.
                    double score = 0.5;
                    const TLearnedVerdict verdict = judge.JudgeMessage(message, settings.bodyLines, &score);
                    const char* word = verdict == TLearnedVerdict::Spam     ? "spam"
                                       : verdict == TLearnedVerdict::Unsure ? "unsure"
                                                                            : "ham";
                    std::printf("%s %.4f %s\n", word, score, qPrintable(name));
                }
                return true;
            }, &error, problem, notMail);
            if (!read) {
                if (QFileInfo::exists(input))
                    std::fprintf(stderr, "qrlearn: %s: %s\n", qPrintable(input), qPrintable(error));
                else
                    std::fprintf(stderr, "qrlearn: %s\n", qPrintable(MissingMailPathText(input)));
                status = 1;
            } else if (mailHere == 0 && QFileInfo(input).isDir()) {
                std::fprintf(stderr, "qrlearn: %s\n", qPrintable(NoMailFilesText(input, notMailHere)));
                status = 1;
            }
        }
        batch.Flush();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qrlearn: %s\n", error.what());
        return 1;
    }
    const QString notMailText = NotMailText(notMailFiles, notMailInMbox);
    const QString besides = notMailText.isEmpty() ? QString() : QStringLiteral(", ") + notMailText;
    if (command == QLatin1String("learn"))
        std::fprintf(stderr, "qrlearn: %s learned as %s, %d known already%s\n",
                     qPrintable(CountedText(batch.Learned(), QStringLiteral("message"), QStringLiteral("messages"))),
                     spam ? "spam" : "ham", batch.Known(), qPrintable(besides));
    else if (command == QLatin1String("unlearn"))
        std::fprintf(stderr, "qrlearn: %s undone%s\n",
                     qPrintable(CountedText(batch.Undone(), QStringLiteral("lesson"), QStringLiteral("lessons"))),
                     qPrintable(besides));
    else if (!notMailText.isEmpty())
        std::fprintf(stderr, "qrlearn: %s\n", qPrintable(notMailText));
    return status;
}
