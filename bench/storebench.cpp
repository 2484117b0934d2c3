// storebench MB: the settings store with MB megabytes of other programs' values
// beside the sweeper's key. Times a start's reads (the scramble key and every
// setting) and a close's save, and counts the file reads and writes of each.
#include "accounts/encryptit.h"
#include "platform/registry.h"
#include "platform/userdialogs.h"
#include "sweeper/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

// A window of a size, for the geometry the save writes.
class NoWindow : public THeadlessSettingsWindow {
public:
    int CurrentGridWidth() const override { return 420; }
    int CurrentGridHeight() const override { return 200; }
    int ColumnWidth(int) const override { return 80; }
    QRect CurrentBounds() const override { return {50, 50, 700, 400}; }
};

class NoDialogs : public IUserDialogs {
public:
    Answer Message(const QString& text, const QString&, Icon, Buttons) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return Answer::Ok;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 1;
    QTemporaryDir dir;
    const QString path = dir.filePath("registry");
    {
        // Other programs' keys, written as the store's own format.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("# Settings of Quarrow and Quarrow Tidewatch. Written by the programs; keep the format.\n");
        const qint64 target = qint64(megabytes * 1024 * 1024);
        for (int key = 0; file.size() < target; ++key) {
            QByteArray section = "\n[HKEY_LOCAL_MACHINE\\Software\\Other\\Key" + QByteArray::number(key) + "]\n";
            for (int v = 0; v < 100; ++v)
                section += "\"Value" + QByteArray::number(v) + "\"=\"" + QByteArray(80, 'x') + "\"\n";
            file.write(section);
        }
    }
    NoWindow window;
    NoDialogs dialogs;
    TSettings settings;
    {
        // The first run's writes, so the start below reads a full key.
        TRegistry first(TRootKey::HKEY_LOCAL_MACHINE, path);
        LoadSettings(settings, first, window, dialogs);
    }
    // As an older store: a file changed a moment ago is read afresh each time.
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    file.close();

    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, path);
    QElapsedTimer timer;
    timer.start();
    ReadScrambleKey(registry);
    LoadSettings(settings, registry, window, dialogs);
    const qint64 start = timer.elapsed();
    const int startReads = registry.FileReads();
    timer.restart();
    SaveSettings(settings, registry, window);
    const qint64 save = timer.elapsed();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("store %.1f MB: start %lld ms (%d file reads), save %lld ms (%d file reads, %d writes), "
                "peak RSS %.1f MB\n",
                double(QFile(path).size()) / 1048576.0, static_cast<long long>(start), startReads,
                static_cast<long long>(save), registry.FileReads() - startReads, registry.FileWrites(),
                double(usage.ru_maxrss) / 1024.0);
    return 0;
}
