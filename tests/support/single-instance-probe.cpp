// Takes the named lock as the programs do: prints "exists" and ends with 0 when
// another process holds it, else prints "owner" and holds it for SECONDS.
//   single-instance-probe NAME SECONDS
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    TNamedMutex mutex(args[1]);
    if (mutex.AlreadyExists()) {
        std::printf("exists\n");
        return 0;
    }
    std::printf("owner\n");
    std::fflush(stdout);
    QThread::sleep(args[2].toULong());
    return 0;
}
