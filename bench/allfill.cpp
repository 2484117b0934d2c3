// allfill RUNS PORT...: the fill of All accounts against the fill of one account alone.
// One account "A1".."An" per port (user tester, password secret, on 127.0.0.1); each
// run connects A1 alone, then every account at once, through the window's own
// controller, and times each connect from the command to the list's end. Prints each
// run and the medians; the first run warms the servers up and is not counted.
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "sweeper/sessioncontroller.h"
#include "sweeper/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Answers every message with No and refuses every log-in, printing each to standard error, so a
// run never stops at a dialog.
class TSayingDialogs : public IMainDialogs {
public:
    Answer Message(const QString& text, const QString&, Icon, Buttons) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return Answer::No;
    }
    bool AskAuthentication(const QString& place, QByteArray&, QByteArray&) override
    {
        std::fprintf(stderr, "log-in refused: %s\n", qPrintable(place));
        return false;
    }
};

// Seconds from the command to its end.
double Timed(TSessionController& controller, TServerCommand command)
{
    // Measures wall-clock time from just before the command until the controller reports it no
    // longer running; each event-loop wait lasts at most 100 ms, so the end is noticed promptly.
    QElapsedTimer timer;
    timer.start();
    controller.RunServerCommand(command);
    while (controller.CommandRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return timer.nsecsElapsed() / 1e9;
}

// For an even count this takes the upper of the two middle values: with four runs, the third
// smallest. An empty list gives 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: allfill RUNS PORT...\n");
        return 2;
    }
    // A RUNS value below 1, or one that is not a number, becomes 1.
    const int runs = std::max(1, std::atoi(argv[1]));
    QTemporaryDir dir;
    const QString accountsPath = dir.filePath("accounts.dat");
    {
        TMemTable accounts;
        DefineAccTable(accounts);
        // Each PORT argument becomes one account; argv[2] gives A1, the only default.
        for (int i = 2; i < argc; ++i) {
            accounts.Append();
            accounts.FieldByName("ACC_Name").SetAsString("A" + QByteArray::number(i - 1));
            accounts.FieldByName("ACC_User").SetAsString("tester");
            accounts.FieldByName("ACC_Pass").SetAsString(Encrypt("secret", 73));
            accounts.FieldByName("ACC_Host").SetAsString("127.0.0.1");
            accounts.FieldByName("ACC_Port").SetAsInteger(std::atoi(argv[i]));
            accounts.FieldByName("ACC_TOut").SetAsInteger(2);
            accounts.FieldByName("ACC_Default").SetAsBoolean(i == 2);
            accounts.Post();
        }
        accounts.SaveToFile(accountsPath);
    }
    // The registry store lives inside the temporary directory and is removed with it when the
    // program ends.
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    TSayingDialogs dialogs;
    TSilentPlayer silence;
    TNoDialUp noDialUp;
    TSettings settings;
    settings.Offline = false;
    TSessionController::Services services;
    services.dialogs = &dialogs;
    services.sound = &silence;
    services.dialUp = &noDialUp;
    services.registry = &registry;
    services.accountsPath = accountsPath;
    services.rulesFolder = dir.path();
    TSessionController controller(services, settings);
    controller.LearnedSettings().on = false; // the fill alone
    controller.Accounts().LoadFile();
    // Starts on the first row, A1.
    controller.Accounts().Table().First();

    std::vector<double> one, all;
    // Runs RUNS+1 rounds; round 0 is the warm-up, printed but left out of the medians.
    for (int run = 0; run <= runs; ++run) {
        // Each connect is followed by a disconnect, so the next connect starts afresh.
        controller.SetAllAccounts(false);
        const double single = Timed(controller, TServerCommand::Connect);
        const int singleRows = controller.Messages()->RecordCount();
        Timed(controller, TServerCommand::Disconnect);
        controller.SetAllAccounts(true);
        const double every = Timed(controller, TServerCommand::Connect);
        const int everyRows = controller.Messages()->RecordCount();
        Timed(controller, TServerCommand::Disconnect);
        std::printf("%s: one account %d messages in %.3f s; %d accounts %d messages in %.3f s\n",
                    run == 0 ? "warm-up" : qPrintable(QStringLiteral("run %1").arg(run)), singleRows, single,
                    argc - 2, everyRows, every);
        if (run > 0) {
            one.push_back(single);
            all.push_back(every);
        }
    }
    // A ratio above 1 means connecting all accounts took longer: 0.5 s for one and 1.2 s for all
    // gives 2.40.
    std::printf("median of %d: one account %.3f s, all %d accounts %.3f s, ratio %.2f\n", runs, Median(one), argc - 2,
                Median(all), Median(all) / Median(one));
    return 0;
}
