// The fill as the window does it, with the list shown:
//   guifill HOST PORT USER PASS [LEARNED.db]
// (with a learned filter's database, copied beside the accounts: the rows are scored
// and marked as they come; the pause from the fill's end to the marks is printed.)
// Prints "guifill: N messages in S s" (from Connect to the end of Disconnect), the
// number of times the list was painted meanwhile, the header bytes listed, and the
// process's peak memory against them: all of it, and the growth from the window's
// start (its resident size just before Connect) to the peak.
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "data/widgets/messagegrid.h"
#include "sweeper/mainform.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class Quiet : public IMainDialogs, public ISoundPlayer, public IDialUpService {
public:
    Answer Message(const QString& text, const QString&, Icon, Buttons) override
    {
        std::fprintf(stderr, "guifill: %s\n", qPrintable(text));
        return Answer::Ok;
    }
    bool AskAuthentication(const QString&, QByteArray&, QByteArray&) override { return false; }
    void MessageBeep(unsigned) override {}
    void PlayFile(const QString&) override {}
    QList<TDialUpConnection> ActiveConnections(int) override { return {}; }
    void HangUp(const TDialUpConnection&) override {}
};

// Counts the paints of the list while the fill runs.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The resident size now, from /proc (bytes; 0 where it cannot be read).
double ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024.0;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 && args.size() != 6) {
        std::fprintf(stderr, "usage: guifill HOST PORT USER PASS [LEARNED.db]\n");
        return 2;
    }
    QTemporaryDir dir;
    TMemTable accounts;
    DefineAccTable(accounts);
    accounts.Append();
    accounts.FieldByName("ACC_Name").SetAsString("Bench");
    accounts.FieldByName("ACC_User").SetAsString(args[3].toLatin1());
    accounts.FieldByName("ACC_Pass").SetAsString(Encrypt(args[4].toLatin1(), kDefaultScrambleKey));
    accounts.FieldByName("ACC_Host").SetAsString(args[1].toLatin1());
    accounts.FieldByName("ACC_Port").SetAsInteger(args[2].toInt());
    accounts.FieldByName("ACC_TOut").SetAsInteger(1);
    accounts.FieldByName("ACC_Default").SetAsBoolean(true);
    accounts.Post();
    accounts.SaveToFile(dir.filePath("accounts.dat"));
    if (args.size() == 6 && !QFile::copy(args[5], dir.filePath("Learned.db"))) {
        std::fprintf(stderr, "guifill: %s cannot be copied\n", qPrintable(args[5]));
        return 1;
    }
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    Quiet quiet;
    TMainForm form({&quiet, &quiet, &quiet, &registry, dir.filePath("accounts.dat")});
    form.show();
    QApplication::processEvents();
    PaintCounter counter;
    form.findChild<TMessageGrid*>("MailMemoryGrid")->viewport()->installEventFilter(&counter);
    const double before = ResidentBytes();
    QElapsedTimer clock;
    QElapsedTimer sinceFillEnd;
    double pauseMs = -1;
    QObject::connect(form.Controller, &TSessionController::FillEnds, [&] { sinceFillEnd.start(); });
    QObject::connect(form.Controller, &TSessionController::ListRedrawn, [&] {
        if (pauseMs < 0 && sinceFillEnd.isValid())
            pauseMs = sinceFillEnd.nsecsElapsed() / 1e6;
    });
    clock.start();
    form.findChild<QAction*>("ConnectButton")->trigger();
    const int rows = form.Controller->Messages()->RecordCount();
    qint64 headerBytes = 0;
    const int header = form.Controller->Messages()->FieldNo("MM_Header");
    for (int row = 0; row < rows; ++row)
        headerBytes += form.Controller->Messages()->ValueAt(row, header).size();
    form.findChild<QAction*>("DisconnectButton")->trigger();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = double(usage.ru_maxrss) * 1024.0;
    const double bytes = headerBytes > 0 ? double(headerBytes) : 1.0;
    std::printf("guifill: %d messages in %.3f s, list painted %d times, header bytes %.1f MB, peak RSS %.1f MB "
                "(%.2fx the header bytes), %.1f MB at the start, growth %.1f MB (%.2fx the header bytes)\n",
                rows, seconds, counter.paints, double(headerBytes) / 1e6, peak / 1e6, peak / bytes, before / 1e6,
                (peak - before) / 1e6, (peak - before) / bytes);
    if (pauseMs >= 0)
        std::printf("guifill: from the fill's end to the marks %.1f ms, %d row(s) marked\n", pauseMs,
                    int(form.Controller->Reasons().size()));
    return rows > 0 ? 0 : 1;
}
