// Measures the POP3 client.
//   pop3bench fill HOST PORT USER PASS   log in, fetch every summary, log out
//   pop3bench list HOST PORT USER PASS   the same, printing one line per message
//   pop3bench retr HOST PORT USER PASS N FOLDER
//                                        retrieve message N, its files into FOLDER
//   pop3bench burst MEGABYTES            read a reply of that size, sent in one burst
//                                        by a local peer, line by line
#include "data/messagetable.h"
#include "data/screentext.h"
#include "data/summaryrow.h"
#include "data/sweptbin.h"
#include "pop3/pop3session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/resource.h>

#include <cstdio>

namespace {

// The CPU time this process has used so far, in seconds: user and system.
std::pair<double, double> CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
}

double PeakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// HOST PORT USER PASS from the command line; the connection security from
// POP3BENCH_SECURITY (none, starttls, tls), an authority to trust besides the system's
// from POP3BENCH_CA (a PEM file), the log-in from POP3BENCH_AUTH (auto, user, apop,
// plain, scram-sha-256, xoauth2, oauthbearer) and, for the two OAuth methods, the
// access token from POP3BENCH_TOKEN (PASS is then not used).
void Aim(TPop3Session& session, const QStringList& args)
{
    const QByteArray security = qgetenv("POP3BENCH_SECURITY");
    session.Security = security == "tls"        ? TSecurity::Tls
                       : security == "starttls" ? TSecurity::StartTls
                                                : TSecurity::None;
    if (const QString authority = qEnvironmentVariable("POP3BENCH_CA"); !authority.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(authority);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    session.Host = args[2].toLatin1();
    session.Port = args[3].toInt();
    session.UserID = args[4].toLatin1();
    session.Password = args[5].toLatin1();
    session.TimeOut = 60000;
    static const std::pair<const char*, TLoginMethod> kMethods[] = {
        {"auto", TLoginMethod::Automatic},          {"user", TLoginMethod::Password},
        {"apop", TLoginMethod::Apop},               {"plain", TLoginMethod::Plain},
        {"scram-sha-256", TLoginMethod::ScramSha256}, {"xoauth2", TLoginMethod::XOAuth2},
        {"oauthbearer", TLoginMethod::OAuthBearer},
    };
    const QByteArray auth = qgetenv("POP3BENCH_AUTH").toLower();
    if (!auth.isEmpty()) {
        const auto* method = std::find_if(std::begin(kMethods), std::end(kMethods),
                                          [&](const auto& entry) { return auth == entry.first; });
        if (method == std::end(kMethods)) {
            std::fprintf(stderr, "pop3bench: POP3BENCH_AUTH: unknown log-in method %s\n", auth.constData());
            std::exit(2);
        }
        session.LoginMethod = method->second;
    }
    if (UsesAccessToken(session.LoginMethod))
        session.Password = qgetenv("POP3BENCH_TOKEN");
}

int Fill(const QStringList& args, bool print)
{
    TPop3Session session;
    Aim(session, args);
    if (const QByteArray window = qgetenv("POP3BENCH_FILL_WINDOW"); !window.isEmpty())
        session.SummaryWindow = std::max(1, window.toInt());
    // The programs' fill, into the checker's table: pipelined where the server allows.
    TMemTable table;
    messagetable::DefineMailTable(table);
    session.OnConnect = [&session, &table, print] {
        FillMessageTable(session, table, {});
        if (!print)
            return;
        for (int row = 0; row < table.RecordCount(); ++row) {
            // As the list shows them, in the terminal's UTF-8.
            const QByteArray from = ScreenText(table.ValueAt(row, table.FieldNo("MM_From"))).left(40).toUtf8();
            std::printf("%5d %8d %-40s %s\n", table.IntegerAt(row, table.FieldNo("MM_Number")),
                        table.IntegerAt(row, table.FieldNo("MM_Bytes")), from.constData(),
                        ScreenText(table.ValueAt(row, table.FieldNo("MM_Subj"))).toUtf8().constData());
        }
    };
    QElapsedTimer clock;
    clock.start();
    const auto [userBefore, systemBefore] = CpuSeconds();
    try {
        session.Connect();
        session.Disconnect();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pop3bench: %s\n", error.what());
        return 1;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const auto [user, system] = CpuSeconds();
    std::printf("fill: %d messages in %.3f s, peak RSS %.1f MB, CPU %.3f s (user %.3f, system %.3f)\n",
                session.MessageCount(), seconds, PeakRssMegabytes(), user - userBefore + system - systemBefore,
                user - userBefore, system - systemBefore);
    std::fprintf(stderr, "pop3bench: logged in by %s\n", session.LoginMechanism().constData());
    return 0;
}

int Retr(const QStringList& args)
{
    TPop3Session session;
    Aim(session, args);
    QByteArray folder = QFile::encodeName(args[7]);
    if (!folder.endsWith('/'))
        folder += '/';
    session.AttachFilePath = folder;
    // Timed like the floor client: connect, log in, RETR, QUIT.
    QElapsedTimer clock;
    clock.start();
    try {
        session.Connect();
        const QByteArray list = session.Transaction("LIST " + args[6].toLatin1());
        session.RetrieveMessage(args[6].toInt());
        session.Disconnect();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const QByteArray size = list.split(' ').value(2).trimmed();
        std::printf("retr: %s bytes in %.3f s, peak RSS %.1f MB\n", size.constData(), seconds, PeakRssMegabytes());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pop3bench: %s\n", error.what());
        return 1;
    }
    return 0;
}

// Sweep: DELE of messages 1..COUNT and QUIT, as the sweeper sends them (pipelined where
// the server offers it; POP3BENCH_WINDOW sets how many go ahead, 1 for one at a time).
// With POP3BENCH_BIN set to a folder, each message is fetched and kept in a swept-mail
// bin there before its DELE (POP3BENCH_BATCH messages made safe at a time, 64).
int Sweep(const QStringList& args)
{
    TPop3Session session;
    Aim(session, args);
    if (const QByteArray window = qgetenv("POP3BENCH_WINDOW"); !window.isEmpty())
        session.PipelineWindow = std::max(1, window.toInt());
    const int count = args[6].toInt();
    const QString binFolder = qEnvironmentVariable("POP3BENCH_BIN");
    TSweptBin bin(binFolder);
    if (const QByteArray batch = qgetenv("POP3BENCH_BATCH"); !batch.isEmpty())
        session.KeepBatch = std::max(1, batch.toInt());
    // Each message streamed into the bin as the window's sweep keeps it, made safe a
    // batch at a time.
    struct BinKeeper : IMessageKeeper {
        explicit BinKeeper(TSweptBin& bin) : bin(bin), batch(bin) {}
        void Start(int) override { writer = std::make_unique<TSweptWriter>(bin, TSweptItem{}); }
        void Append(QByteArrayView bytes) override { writer->Append(bytes); }
        void Finish(int) override { writer->Finish(batch); }
        void Discard() override { writer.reset(); }
        void Commit() override { batch.Commit(); }
        TSweptBin& bin;
        TSweptBatch batch;
        std::unique_ptr<TSweptWriter> writer;
    } binKeeper(bin);
    IMessageKeeper* keep = binFolder.isEmpty() ? nullptr : &binKeeper;
    QList<TPop3Session::TSweepStep> steps;
    for (int n = 1; n <= count; ++n)
        steps.append({n, false});
    int deleted = 0;
    double beforeQuit = 0; // the server removes the messages at QUIT
    QElapsedTimer clock;
    clock.start();
    try {
        session.Connect();
        session.SweepMessages(steps, keep, {}, [&deleted](int) { ++deleted; });
        beforeQuit = double(clock.nsecsElapsed()) / 1e9;
        session.Disconnect();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pop3bench: %s\n", error.what());
        return 1;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("sweep: %d messages in %.3f s (%s, %s; %.3f s before the QUIT), peak RSS %.1f MB\n", deleted,
                seconds, binFolder.isEmpty() ? "no bin" : "bin",
                session.Pipelining() && session.PipelineWindow > 1 ? "pipelined" : "one at a time", beforeQuit,
                PeakRssMegabytes());
    return 0;
}

int Burst(int megabytes)
{
    // A peer in the same process writes the whole reply at once; the client reads it
    // back line by line. 78 bytes per line, as in a base64 body.
    QByteArray reply = "+OK\r\n";
    const QByteArray line = QByteArray(76, 'A') + "\r\n";
    while (reply.size() < qsizetype(megabytes) * 1024 * 1024)
        reply += line;
    reply += ".\r\n";

    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        peer->write(reply);
    });
    TLineSocket socket;
    socket.Host = "127.0.0.1";
    socket.Port = server.serverPort();
    socket.TimeOut = 60000;
    socket.Connect();
    QElapsedTimer clock;
    clock.start();
    qint64 lines = 0;
    qint64 bytes = 0;
    for (;;) {
        const QByteArray got = socket.ReadLn();
        ++lines;
        bytes += got.size();
        if (got == ".\r\n")
            break;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("burst: %lld lines, %.1f MB in %.3f s, peak RSS %.1f MB\n", lines, double(bytes) / 1048576.0,
                seconds, PeakRssMegabytes());
    return bytes == reply.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && (args[1] == QLatin1String("fill") || args[1] == QLatin1String("list")))
        return Fill(args, args[1] == QLatin1String("list"));
    if (args.size() == 8 && args[1] == QLatin1String("retr"))
        return Retr(args);
    if (args.size() == 7 && args[1] == QLatin1String("sweep"))
        return Sweep(args);
    if (args.size() == 3 && args[1] == QLatin1String("burst"))
        return Burst(args[2].toInt());
    std::fprintf(stderr, "usage: pop3bench fill|list HOST PORT USER PASS | retr HOST PORT USER PASS N FOLDER"
                         " | sweep HOST PORT USER PASS COUNT | burst MEGABYTES\n");
    return 2;
}
