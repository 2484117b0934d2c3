// dialog-shots FOLDER: pictures of the sweeper's dialogs as they open with the
// default settings: filter.png, preferences-1.png .. preferences-5.png, about.png.
#include "platform/sound.h"
#include "sweeper/aboutform.h"
#include "sweeper/filterform.h"
#include "sweeper/maindialogs.h"
#include "sweeper/propform.h"
#include "sweeper/settings.h"

#include <QApplication>
#include <QTabWidget>
#include <QTest>

namespace {

class NoDialogs : public IMainDialogs {
public:
    Answer Message(const QString&, const QString&, Icon, Buttons) override { return Answer::Ok; }
    bool AskAuthentication(const QString&, QByteArray&, QByteArray&) override { return false; }
};

class NoSound : public ISoundPlayer {
public:
    void MessageBeep(unsigned) override {}
    void PlayFile(const QString&) override {}
};

bool Shoot(QWidget& widget, const QString& path)
{
    widget.show();
    QTest::qWait(300);
    return widget.grab().save(path);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    NoDialogs dialogs;
    NoSound sound;
    TSettings settings;
    bool ok = true;
    TFilterForm filter(dialogs);
    filter.Fill(settings);
    ok &= Shoot(filter, folder + "/filter.png");
    filter.hide();
    TPropForm preferences(settings, dialogs, sound);
    for (int page = 0; page < preferences.PropPageControl->count(); ++page) {
        preferences.PropPageControl->setCurrentIndex(page);
        ok &= Shoot(preferences, folder + QStringLiteral("/preferences-%1.png").arg(page + 1));
    }
    preferences.hide();
    TAboutForm about;
    ok &= Shoot(about, folder + "/about.png");
    return ok ? 0 : 1;
}
