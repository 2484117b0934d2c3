// Starts and stops a private Dovecot for scripts (benchmarks, the demo):
//   qr-dovecot start FOLDER [MESSAGES [MIN_BYTES MAX_BYTES]]   prints the port
//   qr-dovecot start-tls FOLDER [MESSAGES [MIN_BYTES MAX_BYTES]]
//                                      the same with a certificate for "localhost" of a
//                                      private authority: prints the port (STLS), the
//                                      POP3S port and the authority's PEM file
//   qr-dovecot add FOLDER BYTES      adds a message with a base64 attachment of BYTES
//   qr-dovecot account FILE PORT       writes an account file with a "Demo" account
//   qr-dovecot publish STORE PORT      publishes that account to the checker (as the
//                                      sweeper does), checking every minute
//   qr-dovecot stop FOLDER
#include "tests/support/dovecot.h"

#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool tls = args.size() >= 3 && args[1] == QLatin1String("start-tls");
    if (args.size() >= 3 && (args[1] == QLatin1String("start") || tls)) {
        DovecotServer::Options options;
        if (args.size() >= 4)
            options.messages = args[3].toInt();
        if (args.size() >= 6) {
            options.minBodyBytes = args[4].toInt();
            options.maxBodyBytes = args[5].toInt();
        }
        auto* server = new DovecotServer; // left running on purpose: "stop" ends it
        QString error;
        TestCertificates authority;
        if (tls
            && (!TestCertificates::MakeAuthority(args[2] + QStringLiteral("-certificates"), &authority, &error)
                || !authority.MakeServer(QStringLiteral("server"), "localhost", &options.certificateFile,
                                         &options.keyFile, &error))) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        if (!server->Start(args[2], options, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        if (tls)
            std::printf("%u %u %s\n", unsigned(server->Port()), unsigned(server->TlsPort()),
                        qPrintable(authority.authorityFile));
        else
            std::printf("%u\n", unsigned(server->Port()));
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("account")) {
        // An account file with one default account "Demo" for the private server.
        TMemTable accounts;
        DefineAccTable(accounts);
        accounts.Append();
        accounts.FieldByName("ACC_Name").SetAsString("Demo");
        accounts.FieldByName("ACC_User").SetAsString("tester");
        accounts.FieldByName("ACC_Pass").SetAsString(Encrypt("secret", kDefaultScrambleKey));
        accounts.FieldByName("ACC_Host").SetAsString("127.0.0.1");
        accounts.FieldByName("ACC_Port").SetAsInteger(args[3].toInt());
        accounts.FieldByName("ACC_TOut").SetAsInteger(1);
        accounts.FieldByName("ACC_Default").SetAsBoolean(true);
        accounts.Post();
        QDir().mkpath(QFileInfo(args[2]).absolutePath());
        SaveAccounts(accounts, args[2]);
        return QFileInfo::exists(args[2]) ? 0 : 1;
    }
    if (args.size() == 4 && args[1] == QLatin1String("publish")) {
        TRegistry store(TRootKey::HKEY_LOCAL_MACHINE, args[2]);
        if (!store.OpenKey(QLatin1String(kCheckerKey), true))
            return 1;
        store.BeginUpdate();
        store.WriteString(QStringLiteral("User"), "tester");
        store.WriteString(QStringLiteral("Host"), "127.0.0.1");
        store.WriteInteger(QStringLiteral("Port"), args[3].toInt());
        store.WriteString(QStringLiteral("Pass"), Encrypt("secret", kDefaultScrambleKey));
        store.WriteInteger(QStringLiteral("TOut"), 1);
        store.WriteInteger(QStringLiteral("Timer"), 60000);
        store.EndUpdate();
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
    std::fprintf(stderr, "usage: qr-dovecot start FOLDER [MESSAGES [MIN MAX]] | add FOLDER BYTES | account FILE PORT | publish STORE PORT | stop FOLDER\n");
    return 2;
}
