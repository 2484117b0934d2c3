// Starts and stops a private Dovecot for scripts (benchmarks, the demo):
//   qr-dovecot start FOLDER [MESSAGES [MIN_BYTES MAX_BYTES]]   prints the port
//   qr-dovecot add FOLDER BYTES      adds a message with a base64 attachment of BYTES
//   qr-dovecot stop FOLDER
#include "tests/support/dovecot.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("start")) {
        DovecotServer::Options options;
        if (args.size() >= 4)
            options.messages = args[3].toInt();
        if (args.size() >= 6) {
            options.minBodyBytes = args[4].toInt();
            options.maxBodyBytes = args[5].toInt();
        }
        auto* server = new DovecotServer; // left running on purpose: "stop" ends it
        QString error;
        if (!server->Start(args[2], options, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("%u\n", unsigned(server->Port()));
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("add")) {
        QString error;
        if (!DovecotServer::AddLargeMessage(args[2], args[3].toLongLong(), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (args.size() == 3 && args[1] == QLatin1String("stop")) {
        QString error;
        if (!DovecotServer::StopIn(args[2], &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: qr-dovecot start FOLDER [MESSAGES [MIN MAX]] | add FOLDER BYTES | stop FOLDER\n");
    return 2;
}
