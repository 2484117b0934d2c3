// Writes COUNT values into the settings store at STORE, for the two-process test:
//   registry-writer STORE PREFIX COUNT
// Each round writes PREFIX<i> = i and PREFIX"Last" = i.
#include "platform/registry.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, args[1]);
    if (!registry.OpenKey(QStringLiteral("Software\\Shared"), true))
        return 1;
    const int count = args[3].toInt();
    try {
        for (int i = 0; i < count; ++i) {
            registry.WriteInteger(args[2] + QString::number(i), i);
            registry.WriteInteger(args[2] + QStringLiteral("Last"), i);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
