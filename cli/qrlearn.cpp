// qrlearn: the learned filter of Quarrow for scripts. It teaches the same database the
// sweeper and Tidewatch use, and judges exactly what they judge: the header block, and
// the first body lines only when the preferences ask for them.
//
//   qrlearn [--db PATH] learn --spam|--ham FILE|DIR...
//   qrlearn [--db PATH] unlearn --spam|--ham FILE...
//   qrlearn [--db PATH] score [--threshold T] FILE...   ("spam|ham SCORE PATH" per message)
//   qrlearn [--db PATH] stats
//
// Exit status: 0 done, 1 an input could not be read (named on stderr), 2 usage.
#include "accounts/accountstore.h"
#include "accounts/learnedsettings.h"
#include "data/learnedjudge.h"
#include "data/mailfolder.h"
#include "data/spamfilter.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

const char kUsage[] = "usage: qrlearn [--db PATH] learn --spam|--ham FILE|DIR...\n"
                      "       qrlearn [--db PATH] unlearn --spam|--ham FILE|DIR...\n"
                      "       qrlearn [--db PATH] score [--threshold T] FILE|DIR...\n"
                      "       qrlearn [--db PATH] stats\n";

int Usage(const char* why = nullptr)
{
    if (why)
        std::fprintf(stderr, "qrlearn: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

// Lessons are written in batches of this many messages, one transaction each.
constexpr int kBatch = 500;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quarrow"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick Software"));
    QStringList args = app.arguments().mid(1);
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
    double threshold = settings.threshold;
    bool spam = false, kindGiven = false;
    QStringList inputs;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if ((command == QLatin1String("learn") || command == QLatin1String("unlearn"))
            && (arg == QLatin1String("--spam") || arg == QLatin1String("--ham"))) {
            spam = arg == QLatin1String("--spam");
            kindGiven = true;
        } else if (command == QLatin1String("score") && arg == QLatin1String("--threshold") && i + 1 < args.size()) {
            bool number = false;
            threshold = args[++i].toDouble(&number);
            if (!number || threshold < 0 || threshold > 1)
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
    if (!teaching && command != QLatin1String("score") && command != QLatin1String("stats"))
        return Usage(qPrintable(QStringLiteral("unknown command %1").arg(command)));

    TSpamFilter filter(db.isEmpty() ? LearnedDatabasePath(AccountsFilePath()) : db, !teaching);
    QString note;
    if (!filter.Open(&note) && teaching) {
        std::fprintf(stderr, "qrlearn: the database %s cannot be opened\n", qPrintable(filter.Path()));
        return 1;
    }
    if (!note.isEmpty())
        std::fprintf(stderr, "qrlearn: %s\n", qPrintable(note));
    if (command == QLatin1String("stats")) {
        std::printf("database %s\nspam learned %d\nham learned %d\ntokens %d\nthreshold %.4f\nbody lines %d\n%s",
                    qPrintable(filter.Path()), filter.SpamLearned(), filter.HamLearned(), filter.TokenCount(),
                    settings.threshold, settings.bodyLines,
                    filter.Ready() ? "" : qPrintable(filter.LearningText() + QLatin1Char('\n')));
        return 0;
    }

    int status = 0;
    TLessonBatch batch(filter, kBatch, command == QLatin1String("unlearn"));
    try {
        for (const QString& input : inputs) {
            QString error;
            const bool read = ReadMailAt(input, [&](const QByteArray& message, const QString& name) {
                TSpamFilter::Lesson lesson = TLearnedJudge::LessonOfMessage(message, settings.bodyLines, spam);
                if (teaching) {
                    batch.Add(std::move(lesson));
                } else {
                    const double score = filter.Judge(lesson.tokens).score;
                    std::printf("%s %.4f %s\n", score >= threshold ? "spam" : "ham", score, qPrintable(name));
                }
                return true;
            }, &error);
            if (!read) {
                std::fprintf(stderr, "qrlearn: %s: %s\n", qPrintable(input), qPrintable(error));
                status = 1;
            }
        }
        batch.Flush();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qrlearn: %s\n", error.what());
        return 1;
    }
    if (command == QLatin1String("learn"))
        std::fprintf(stderr, "qrlearn: %d learned as %s, %d known already\n", batch.Learned(), spam ? "spam" : "ham",
                     batch.Known());
    else if (command == QLatin1String("unlearn"))
        std::fprintf(stderr, "qrlearn: %d lessons undone\n", batch.Undone());
    return status;
}
