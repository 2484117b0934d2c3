// Open of a saved list as the window does it, with the list shown:
//   openbench N
// Writes a list of N messages with realistic header fields, opens it and prints the
// time from Open to the list shown, and the longest time the window's event loop did
// not turn meanwhile (how long the window stood frozen at most).
#include "data/messagetable.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "sweeper/mainform.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

class Quiet : public IMainDialogs, public ISoundPlayer, public IDialUpService {
public:
    QString list;
    Answer Message(const QString& text, const QString&, Icon, Buttons) override
    {
        std::fprintf(stderr, "openbench: %s\n", qPrintable(text));
        return Answer::Ok;
    }
    bool AskAuthentication(const QString&, QByteArray&, QByteArray&) override { return false; }
    QString AskOpenFileName(const QString&, const QString&) override { return list; }
    void MessageBeep(unsigned) override {}
    void PlayFile(const QString&) override {}
    QList<TDialUpConnection> ActiveConnections(int) override { return {}; }
    void HangUp(const TDialUpConnection&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() == 2 ? args[1].toInt() : 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: openbench N\n");
        return 2;
    }
    QTemporaryDir dir;
    Quiet quiet;
    quiet.list = dir.filePath("big.qrl");
    {
        TMemTable list;
        messagetable::DefineMemoryData(list);
        for (int n = 1; n <= count; ++n) {
            list.Append();
            list.FieldByName("MM_Number").SetAsInteger(n);
            list.FieldByName("MM_From").SetAsString(" Sender " + QByteArray::number(n % 977) + " <s"
                                                     + QByteArray::number(n % 977) + "@example.org>");
            list.FieldByName("MM_Subj").SetAsString(" Subject of message " + QByteArray::number(n * 7919 % 100003));
            list.FieldByName("MM_Bytes").SetAsInteger(1000 + n % 50000);
            list.FieldByName("MM_Header").SetAsString(QByteArray(600, 'h'));
            list.Post();
        }
        list.SaveToFile(quiet.list);
    }
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    TMainForm form({&quiet, &quiet, &quiet, &registry, dir.filePath("accounts.dat")});
    form.show();
    QApplication::processEvents();

    // A timer that fires at every turn of the event loop measures the gaps.
    QElapsedTimer clock, sinceTurn;
    qint64 longest = 0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTurn.restart());
    });
    clock.start();
    sinceTurn.start();
    turns.start();
    form.findChild<QAction*>("OpenButton")->trigger();
    longest = std::max(longest, sinceTurn.elapsed());
    const qint64 total = clock.elapsed();
    turns.stop();
    std::printf("openbench: %d rows (%d shown) in %.2f s; longest time without events %lld ms\n", count,
                form.Controller->Messages()->RecordCount(), double(total) / 1000.0, longest);
    return form.Controller->Messages()->RecordCount() == count ? 0 : 1;
}
