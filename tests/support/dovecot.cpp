/*
 * Runs a throwaway Dovecot POP3 and IMAP server for tests and writes every file it needs: a
 * deterministic maildir of generated messages, a passwd-file, a configuration and, for TLS,
 * certificates signed by a private openssl authority. Start lays out the folder, writes the
 * messages, picks ports, writes the configuration, launches the daemon and waits for its POP3
 * greeting. Stop and StopIn end the server through the PID in run/master.pid. MakeMessage and
 * AttachmentOf derive each message from its number alone, so a test can rebuild the expected bytes
 * without reading the mailbox. The static helpers work from a folder path, so another process can
 * add mail to a server or stop one it did not start.
 */
#include "tests/support/dovecot.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Senders come in several forms: plain, quoted, bare, encoded-word, raw 8-bit and a folded header
// line. This way header decoding meets each form.
const char* const kNames[] = {
    "\"Ivan Petrov\" <ivan.petrov@example.ru>",
    "Anna Schmidt <anna.schmidt@example.de>",
    "newsletter@shop.example.com",
    "\"Support Team\" <support@service.example.org>",
    "=?koi8-r?B?88XSx8XKIOnXwc7P1w==?= <sergey@example.ru>",
    "\xf3\xc5\xd2\xc7\xc5\xca <sergey2@example.ru>", // KOI8-R bytes, unencoded
    "John O'Neil <john@example.ie>",
    "=?UTF-8?Q?Jos=C3=A9_Garc=C3=ADa?=\n <jose@example.es>", // encoded, and folded
};
// Subjects are picked the same way as senders. MakeMessage appends " #n" to each one, so every
// subject stays distinct even when two messages pick the same entry.
const char* const kSubjects[] = {
    "Quarterly report",
    "Re: meeting on Tuesday",
    "\xf0\xd2\xc9\xd7\xc5\xd4 \xc9\xda \xed\xcf\xd3\xcb\xd7\xd9", // KOI8-R, unencoded
    "=?koi8-r?B?8NLJ18XUIMnaIO3P08vX2Q==?=",
    "Your order has shipped",
    "Fwd: photos",
    "WIN A PRIZE NOW!!!",
    "Invoice 2026-11",
    "=?UTF-8?B?0J/RgNC40LLQtdGCLCDQvNC40YA=?=",        // UTF-8 encoded word
    "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln",            // raw UTF-8
};
// These values are written only for messages whose r is divisible by 3, which is about a third of
// them. The last entry is a bare number without its label.
const char* const kPriorities[] = {"1 (Highest)", "2 (High)", "3 (Normal)", "4 (Low)", "5 (Lowest)", "3"};

// A small deterministic generator, so every run makes the same mailbox.
quint32 Mix(quint32 x)
{
    // Each step either folds high bits into low ones or multiplies, so neighbouring inputs such as
    // n and n+1 give unrelated outputs. The result depends on x alone.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Replaces the file's whole contents, and a short write counts as a failure. The reason goes into
// *error, which must not be null here.
bool WriteFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString ReadLog(const QString& folder)
{
    QFile log(folder + QStringLiteral("/dovecot.log"));
    // Only the last 4000 bytes are taken, so an error message that carries the log stays short. A
    // missing or unreadable log gives an empty string.
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(4000)) : QString();
}

bool ProcessAlive(qint64 pid)
{
    // Signal 0 only probes the process. EPERM means the process exists but this user may not
    // signal it, so it still counts as alive. The pid > 0 test is needed because kill with 0 or a
    // negative number addresses process groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString DovecotBinary()
{
    // The known install paths are tried first. Otherwise the bare name is returned, and QProcess
    // looks it up on PATH.
    for (const char* path : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"}) {
        if (QFile::exists(QLatin1String(path)))
            return QLatin1String(path);
    }
    return QStringLiteral("dovecot");
}

void ChownTree(const QString& path, uid_t uid, gid_t gid)
{
    // A failed chown is only warned about, and the walk goes on.
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
        qWarning("chown %s failed", qPrintable(path));
    const QDir dir(path);
    // A plain file is no directory, so the recursion ends there. Hidden entries are included so
    // that nothing under the tree keeps its old owner.
    if (!dir.exists())
        return;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        ChownTree(entry.absoluteFilePath(), uid, gid);
}

} // namespace

QByteArray DovecotServer::MakeMessage(int n, const Options& options)
{
    // Every choice for message n comes from this one value. AttachmentOf computes it the same way,
    // and the two must stay in step or the attachment a test expects will differ from the stored
    // one.
    const quint32 r = Mix(quint32(n) * 2654435761U + 12345U);
    const QByteArray from = kNames[r % std::size(kNames)];
    const QByteArray subject = kSubjects[(r >> 8) % std::size(kSubjects)];
    // Messages are 97 seconds apart from a fixed start. For example, n = 3 is dated 291 s later,
    // at 08:04:51 UTC.
    const QDateTime when = QDateTime(QDate(2026, 11, 1), QTime(8, 0), Qt::UTC).addSecs(qint64(n) * 97);
    // span is at least 1, so the modulo below never divides by zero. With the defaults 200 and
    // 4000, span is 3800 and bodyBytes falls in 200..3999. If max is not above min, every body is
    // minBodyBytes long.
    const int span = std::max(1, options.maxBodyBytes - options.minBodyBytes);
    const int bodyBytes = options.minBodyBytes + int((r >> 4) % quint32(span));
    // Messages 5, 10, 15 and so on are multipart with an attachment; all others are plain text.
    const bool multipart = n % 5 == 0;

    QByteArray m;
    m += "Return-Path: <bounce@example.net>\n";
    m += "Received: from mx.example.net (mx.example.net [192.0.2.1])\n\tby pop.example.test with ESMTP id "
         + QByteArray::number(r, 16) + ";\n\t" + when.toString(Qt::RFC2822Date).toLatin1() + "\n";
    m += "Date: " + when.toString(Qt::RFC2822Date).toLatin1() + "\n";
    m += "From: " + from + "\n";
    m += "To: tester@example.test\n";
    m += "Subject: " + subject + " #" + QByteArray::number(n) + "\n";
    m += "Message-ID: <quarrow-" + QByteArray::number(n) + "@example.test>\n";
    // The two optional headers test different divisors of r, so a message may carry both, one or
    // neither.
    if (r % 3 == 0)
        m += "X-Priority: " + QByteArray(kPriorities[(r >> 12) % std::size(kPriorities)]) + "\n";
    if (r % 7 == 0)
        m += "X-MSMail-Priority: High\n";
    m += "MIME-Version: 1.0\n";

    QByteArray text;
    static const char kWords[] = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod ";
    // Whole 51-byte lines are added until the size is reached, so the text can exceed bodyBytes by
    // up to 50 bytes.
    for (int line = 0; text.size() < bodyBytes; ++line) {
        // offset runs from 0 to 19 and kWords holds 70 characters, so each 50-byte slice stays
        // inside the string.
        const int offset = int((r + quint32(line) * 7U) % 20U);
        text += QByteArray(kWords + offset, 50) + "\n";
    }
    if (!multipart) {
        m += "Content-Type: text/plain; charset=us-ascii\n\n" + text;
        return m;
    }
    const QByteArray boundary = "----=_Part_" + QByteArray::number(n);
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
    m += "This is a multi-part message in MIME format.\n\n";
    // The text part keeps only the first half of bodyBytes; the attachment, bodyBytes / 2 bytes
    // long, fills the other half.
    m += "--" + boundary + "\nContent-Type: text/plain; charset=us-ascii\n\n" + text.left(bodyBytes / 2) + "\n";
    const QByteArray attachment = AttachmentOf(n, options);
    m += "--" + boundary + "\nContent-Type: application/octet-stream; name=\"data" + QByteArray::number(n)
         + ".bin\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"data"
         + QByteArray::number(n) + ".bin\"\n\n";
    const QByteArray encoded = attachment.toBase64();
    // Base64 is cut into 76-character lines. For example, a 3000-byte attachment encodes to 4000
    // characters: 52 full lines and one line of 48.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        m += encoded.mid(i, 76) + "\n";
    m += "--" + boundary + "--\n";
    return m;
}

QByteArray DovecotServer::AttachmentOf(int n, const Options& options)
{
    // Recomputes r and bodyBytes exactly as MakeMessage does, so the result equals the decoded
    // attachment of message n. MakeMessage calls this only for multipart messages.
    const quint32 r = Mix(quint32(n) * 2654435761U + 12345U);
    const int span = std::max(1, options.maxBodyBytes - options.minBodyBytes);
    const int bodyBytes = options.minBodyBytes + int((r >> 4) % quint32(span));
    QByteArray attachment;
    attachment.reserve(bodyBytes / 2);
    for (int i = 0; i < bodyBytes / 2; ++i)
        attachment += char(Mix(quint32(n * 131 + i)) & 0xff);
    return attachment;
}

bool DovecotServer::Start(const QString& folder, const Options& options, QString* error)
{
    QString ignored;
    // A null error is allowed: failures are then written into a local string and discarded.
    if (!error)
        error = &ignored;
    // Any server this object started before is stopped first, so one object never runs two
    // servers.
    Stop();
    QDir root(folder);
    // The maildir's new, cur and tmp, plus Dovecot's run and state folders, all live under the one
    // folder.
    if (!root.mkpath(QStringLiteral("home/Maildir/new")) || !root.mkpath(QStringLiteral("home/Maildir/cur"))
        || !root.mkpath(QStringLiteral("home/Maildir/tmp")) || !root.mkpath(QStringLiteral("run"))
        || !root.mkpath(QStringLiteral("state"))) {
        *error = QStringLiteral("cannot create folders in %1").arg(folder);
        return false;
    }
    // The absolute path is kept because the configuration, the passwd-file home and every later
    // path are built from it. The folder is then opened to other users for the mail user's sake.
    m_folder = root.absolutePath();
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);

    // The mail user cannot be root: as root the mailbox belongs to "nobody".
    const bool asRoot = ::geteuid() == 0;
    // Without root, the mail user is simply the caller's effective uid and gid.
    uid_t mailUid = ::geteuid();
    gid_t mailGid = ::getegid();
    QByteArray internalUser, loginUser, internalGroup = "dovecot";
    if (asRoot) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            *error = QStringLiteral("no user 'nobody' on this machine");
            return false;
        }
        // The mail process runs as "nobody" and must be able to walk down to the mailbox.
        for (QDir up(m_folder); !up.isRoot(); up.cdUp()) {
            // Each ancestor up to, but not including, the root directory must let others pass
            // through. A folder that cannot be stat'ed is skipped.
            struct stat info {};
            if (::stat(QFile::encodeName(up.absolutePath()).constData(), &info) == 0 && !(info.st_mode & S_IXOTH)) {
                *error = QStringLiteral("%1 is closed to other users; the mail user 'nobody' cannot reach the mailbox")
                             .arg(up.absolutePath());
                return false;
            }
        }
        // As root, the mailbox is owned by nobody's uid and gid, and Dovecot's internal and login
        // processes use the accounts named here.
        mailUid = nobody->pw_uid;
        mailGid = nobody->pw_gid;
        internalUser = "dovecot";
        loginUser = "dovenull";
    } else {
        const passwd* me = ::getpwuid(::geteuid());
        // Without root, every Dovecot process runs as the caller. A uid or gid with no entry in
        // the user database is written as its number.
        internalUser = loginUser = me ? QByteArray(me->pw_name) : QByteArray::number(::geteuid());
        const group* mine = ::getgrgid(::getegid());
        internalGroup = mine ? QByteArray(mine->gr_name) : QByteArray::number(::getegid());
    }

    const QString maildir = m_folder + QStringLiteral("/home/Maildir");
    for (int n = 1; n <= options.messages; ++n) {
        const QByteArray message = MakeMessage(n, options);
        // W counts each LF as CRLF, while S is the size on disk. For example, 1000 bytes in 30
        // lines give S=1000,W=1030.
        const qsizetype virtualSize = message.size() + message.count('\n');
        const QString name = QStringLiteral("%1.M%2P1.quarrow,S=%3,W=%4")
                                 .arg(1700000000 + n)
                                 .arg(n)
                                 .arg(message.size())
                                 .arg(virtualSize);
        // Each message goes straight into new/, as if it had just been delivered.
        if (!WriteFile(maildir + QStringLiteral("/new/") + name, message, error))
            return false;
    }

    // Pick free ports; the short gap until Dovecot binds them is harmless in practice.
    {
        // Listening on port 0 lets the system choose a free port. All four probes stay open
        // together, so the four ports differ, and they close at the end of this block, just before
        // Dovecot is told to bind them.
        QTcpServer probe;
        QTcpServer tlsProbe;
        if (!probe.listen(QHostAddress::LocalHost, 0) || !tlsProbe.listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no free port: %1").arg(probe.errorString());
            return false;
        }
        QTcpServer imapProbe;
        QTcpServer imapTlsProbe;
        if (!imapProbe.listen(QHostAddress::LocalHost, 0) || !imapTlsProbe.listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no free port: %1").arg(imapProbe.errorString());
            return false;
        }
        m_port = probe.serverPort();
        // Without a certificate, the TLS ports are 0. This also keeps the pop3s and imaps
        // listeners out of the configuration.
        m_tlsPort = options.certificateFile.isEmpty() ? 0 : tlsProbe.serverPort();
        m_imapPort = imapProbe.serverPort();
        m_imapTlsPort = options.certificateFile.isEmpty() ? 0 : imapTlsProbe.serverPort();
    }

    const QByteArray dir = QFile::encodeName(m_folder);
    // Builds one passwd-file line: name:password:uid:gid::home::. The home is folder/home, where
    // mail_location finds ~/Maildir.
    auto userLine = [&](const QByteArray& user, const QByteArray& password) {
        return user + ":" + password + ":" + QByteArray::number(mailUid) + ":" + QByteArray::number(mailGid)
               + "::" + dir + "/home::\n";
    };
    // Only the main user's password gets the {PLAIN} prefix. The extra users' fields are written
    // as given, so they carry their own scheme.
    QByteArray passwdLine = userLine(options.user, "{PLAIN}" + options.password);
    for (const auto& [user, password] : options.moreUsers)
        passwdLine += userLine(user, password);
    QByteArray config;
    config += "base_dir = " + dir + "/run\n";
    config += "state_dir = " + dir + "/state\n";
    // The POP3 port is part of the instance name, so servers started from different folders get
    // different names.
    config += "instance_name = quarrow-test-" + QByteArray::number(m_port) + "\n";
    // All three logs go to one file, which Log and ReadLog read.
    config += "log_path = " + dir + "/dovecot.log\n";
    config += "info_log_path = " + dir + "/dovecot.log\n";
    config += "debug_log_path = " + dir + "/dovecot.log\n";
    config += "protocols = pop3 imap\n";
    config += "listen = 127.0.0.1\n";
    if (options.certificateFile.isEmpty()) {
        config += "ssl = no\n";
    } else {
        config += "ssl = yes\n";
        config += "ssl_cert = <" + QFile::encodeName(options.certificateFile) + "\n";
        config += "ssl_key = <" + QFile::encodeName(options.keyFile) + "\n";
    }
    // Allows passwords over connections without TLS, which the plain ports need.
    config += "disable_plaintext_auth = no\n";
    config += "auth_mechanisms = " + options.mechanisms + "\n";
    config += "default_internal_user = " + internalUser + "\n";
    config += "default_login_user = " + loginUser + "\n";
    config += "default_internal_group = " + internalGroup + "\n";
    // Allows any uid except 0 as a mail user.
    config += "first_valid_uid = 1\n";
    // Refused log-ins are answered at once instead of after a delay.
    config += "auth_failure_delay = 0\n";
    config += "mail_location = maildir:~/Maildir\n";
    config += "pop3_uidl_format = %08Xu%08Xv\n";
    if (!options.introspectionUrl.isEmpty()) {
        // The token passdb is written before the passwd-file one and limited to the two token
        // mechanisms. It reads its settings from oauth2.conf, which is written below.
        config += "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " + dir + "/oauth2.conf\n}\n";
        const QByteArray oauth = "introspection_url = " + options.introspectionUrl
                                 + "\nintrospection_mode = post\nusername_attribute = username\n"
                                   "active_attribute = active\nactive_value = true\n";
        // The file is made readable by all because, as root, Dovecot's processes read it as
        // another user.
        if (!WriteFile(m_folder + QStringLiteral("/oauth2.conf"), oauth, error))
            return false;
        ::chmod(QFile::encodeName(m_folder + QStringLiteral("/oauth2.conf")).constData(), 0644);
    }
    config += "passdb {\n  driver = passwd-file\n  args = " + dir + "/passwd\n}\n";
    config += "userdb {\n  driver = passwd-file\n  args = " + dir + "/passwd\n}\n";
    config += "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = "
              + QByteArray::number(m_port) + "\n  }\n";
    if (m_tlsPort != 0)
        config += "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = " + QByteArray::number(m_tlsPort)
                  + "\n    ssl = yes\n  }\n";
    config += "}\n";
    config += "service imap-login {\n  chroot =\n  inet_listener imap {\n    address = 127.0.0.1\n    port = "
              + QByteArray::number(m_imapPort) + "\n  }\n";
    if (m_imapTlsPort != 0)
        config += "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " + QByteArray::number(m_imapTlsPort)
                  + "\n    ssl = yes\n  }\n";
    config += "}\n";
    // The special folders an IMAP sweep moves to, marked as RFC 6154 says.
    config += "namespace inbox {\n  inbox = yes\n  separator = /\n"
              "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n"
              "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n}\n";
    // No growing delay after refused log-ins from one address (the tests refuse on purpose).
    config += "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    // The passwd-file is made readable by all for the same reason as oauth2.conf.
    if (!WriteFile(m_folder + QStringLiteral("/passwd"), passwdLine, error)
        || !WriteFile(m_folder + QStringLiteral("/dovecot.conf"), config, error))
        return false;
    ::chmod(QFile::encodeName(m_folder + QStringLiteral("/passwd")).constData(), 0644);
    // As root, the whole home tree, including the messages written above, is handed to the mail
    // user.
    if (asRoot)
        ChownTree(m_folder + QStringLiteral("/home"), mailUid, mailGid);

    QProcess launch;
    // Dovecot's master forks into the background and the launcher exits, so this waits only for
    // the launch. A non-zero exit, a crash or a 20 s timeout fails with stderr and the log's tail.
    launch.start(DovecotBinary(), {QStringLiteral("-c"), m_folder + QStringLiteral("/dovecot.conf")});
    if (!launch.waitForFinished(20000) || launch.exitStatus() != QProcess::NormalExit || launch.exitCode() != 0) {
        *error = QStringLiteral("dovecot did not start: %1 %2\n%3")
                     .arg(launch.errorString(), QString::fromLocal8Bit(launch.readAllStandardError()), ReadLog(m_folder));
        return false;
    }

    // Ready when the greeting arrives; bounded to 15 s.
    QElapsedTimer clock;
    clock.start();
    // Readiness is retried for up to 15 s in all. Each pass may spend 1 s connecting and 2 s
    // waiting for data, then sleeps 50 ms.
    while (clock.elapsed() < 15000) {
        QFile pidFile(m_folder + QStringLiteral("/run/master.pid"));
        // The PID is read once and kept. The file may not exist yet on the first passes.
        if (m_pid == 0 && pidFile.open(QIODevice::ReadOnly))
            m_pid = pidFile.readAll().trimmed().toLongLong();
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        // Readiness needs both a PID and a POP3 "+OK" greeting; the IMAP listeners are not probed.
        if (m_pid > 0 && probe.waitForConnected(1000) && probe.waitForReadyRead(2000)
            && probe.readAll().startsWith("+OK"))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("dovecot did not answer on port %1\n%2").arg(m_port).arg(ReadLog(m_folder));
    // m_folder is already set at this point, so Stop can find the PID file and end the
    // half-started server.
    Stop();
    return false;
}

QString DovecotServer::Log() const
{
    // Unlike ReadLog, this returns the whole log.
    QFile log(m_folder + QStringLiteral("/dovecot.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

QByteArray DovecotServer::HashPassword(const QByteArray& scheme, const QByteArray& password)
{
    QProcess pw;
    pw.start(QStringLiteral("doveadm"), {QStringLiteral("pw"), QStringLiteral("-s"), QString::fromLatin1(scheme),
                                         QStringLiteral("-p"), QString::fromLatin1(password)});
    // Returns empty on a 20 s timeout or a non-zero exit code.
    if (!pw.waitForFinished(20000) || pw.exitCode() != 0)
        return {};
    return pw.readAllStandardOutput().trimmed();
}

QByteArray DovecotServer::LargeAttachment(qint64 bytes)
{
    QByteArray attachment(bytes, Qt::Uninitialized);
    // A linear congruential sequence seeded with the size, taking the top byte of each step. The
    // same size always yields the same bytes, so a test can call this again to compare.
    quint32 x = quint32(bytes);
    for (qint64 i = 0; i < bytes; ++i) {
        x = x * 1664525U + 1013904223U;
        attachment[i] = char(x >> 24);
    }
    return attachment;
}

bool DovecotServer::AddLargeMessage(const QString& folder, qint64 attachmentBytes, QString* error)
{
    const QByteArray encoded = LargeAttachment(attachmentBytes).toBase64();
    QByteArray m = "From: Big Sender <big@example.com>\nTo: tester@example.test\nSubject: Large attachment\n"
                   "Message-ID: <large-" + QByteArray::number(attachmentBytes) + "@example.test>\nMIME-Version: 1.0\n"
                   "Content-Type: multipart/mixed; boundary=\"LARGE\"\n\n--LARGE\nContent-Type: text/plain\n\n"
                   "The file is attached.\n--LARGE\nContent-Type: application/octet-stream; name=\"large.bin\"\n"
                   "Content-Transfer-Encoding: base64\n\n";
    // Reserves room for every encoded line, its LF and the closing boundary, so the loop below
    // does not reallocate.
    m.reserve(m.size() + encoded.size() + encoded.size() / 76 + 64);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        m.append(QByteArrayView(encoded).sliced(i, std::min<qsizetype>(76, encoded.size() - i))).append('\n');
    m += "--LARGE--\n";
    const qsizetype virtualSize = m.size() + m.count('\n');
    // The P2 tag and the size-based parts keep this name apart from the generated P1 names. Adding
    // a second message of the same size truncates and rewrites the same file.
    const QString name = QStringLiteral("%1.M%2P2.quarrow,S=%3,W=%4")
                             .arg(1800000000 + attachmentBytes % 100000000)
                             .arg(attachmentBytes)
                             .arg(m.size())
                             .arg(virtualSize);
    const QString maildir = folder + QStringLiteral("/home/Maildir/new/");
    if (!WriteFile(maildir + name, m, error))
        return false;
    // As root, the new file gets the owner of the Maildir folder, so that the mail user can read
    // it.
    if (::geteuid() == 0) {
        QFileInfo owner(folder + QStringLiteral("/home/Maildir"));
        ChownTree(maildir + name, owner.ownerId(), owner.groupId());
    }
    return true;
}

void DovecotServer::Stop()
{
    // With no folder set, nothing was started here, so there is nothing to stop.
    if (m_folder.isEmpty())
        return;
    // Failures are ignored; the object forgets the server either way.
    StopIn(m_folder, nullptr);
    m_pid = 0;
    m_folder.clear();
}

bool DovecotServer::StopIn(const QString& folder, QString* error)
{
    QFile pidFile(folder + QStringLiteral("/run/master.pid"));
    // A missing PID file is the only case that returns false.
    if (!pidFile.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("no dovecot runs in %1").arg(folder);
        return false;
    }
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    // A PID that is unreadable or whose process has already ended counts as stopped.
    if (pid <= 0 || !ProcessAlive(pid))
        return true;
    ::kill(pid_t(pid), SIGTERM);
    // Dovecot gets 10 s to exit after SIGTERM, checked every 20 ms. After that it is sent SIGKILL,
    // and the function returns without waiting again.
    QElapsedTimer clock;
    clock.start();
    while (ProcessAlive(pid) && clock.elapsed() < 10000)
        QThread::msleep(20);
    if (ProcessAlive(pid))
        ::kill(pid_t(pid), SIGKILL);
    return true;
}

QSet<QByteArray> DovecotServer::MessageIdsInMailbox() const
{
    QSet<QByteArray> ids;
    // Messages still in tmp/ are not counted.
    for (const char* sub : {"/home/Maildir/cur", "/home/Maildir/new"}) {
        const QDir dir(m_folder + QLatin1String(sub));
        for (const QFileInfo& entry : dir.entryInfoList(QDir::Files)) {
            QFile file(entry.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Only the header block is read. The scan ends at the first Message-ID line or at the
            // blank line after the headers, so an ID inside a body is never taken. The match is
            // case-sensitive with one space, and the angle brackets are kept in the stored value.
            while (!file.atEnd()) {
                const QByteArray line = file.readLine();
                if (line.startsWith("Message-ID: ")) {
                    ids.insert(line.mid(12).trimmed());
                    break;
                }
                if (line == "\n")
                    break;
            }
        }
    }
    return ids;
}

namespace {

bool RunOpenssl(const QStringList& arguments, QString* error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // A 30 s timeout, a crash or a non-zero exit all fail with the arguments and openssl's stderr.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2 %3")
                     .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(),
                          QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

} // namespace

QByteArray TestCertificates::FingerprintOf(const QString& certificateFile)
{
    // The file is read as PEM, and only the first certificate counts. toHex gives lower-case
    // digits.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile);
    return certificates.isEmpty() ? QByteArray()
                                  : certificates.first().digest(QCryptographicHash::Sha256).toHex();
}

void DovecotServer::LetMailUserThrough(const QString& folder)
{
    // Adds only the execute bits, so other users can pass through the folder but cannot list it.
    QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ExeGroup | QFile::ExeOther);
}

bool TestCertificates::MakeAuthority(const QString& folder, TestCertificates* made, QString* error)
{
    QDir().mkpath(folder);
    made->folder = folder;
    made->authorityFile = folder + QStringLiteral("/ca.pem");
    // Makes a self-signed authority with a 2048-bit RSA key, stored unencrypted in ca.key and
    // valid for two days. made is filled before openssl runs, so the paths are set even when it
    // fails.
    return RunOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Quarrow Test Authority"),
                       QStringLiteral("-keyout"), folder + QStringLiteral("/ca.key"), QStringLiteral("-out"),
                       made->authorityFile},
                      error);
}

bool TestCertificates::MakeServer(const QString& name, const QByteArray& dnsName, QString* certificateFile,
                                  QString* keyFile, QString* error) const
{
    *certificateFile = folder + QLatin1Char('/') + name + QStringLiteral(".pem");
    *keyFile = folder + QLatin1Char('/') + name + QStringLiteral(".key");
    const QString request = folder + QLatin1Char('/') + name + QStringLiteral(".csr");
    const QString extensions = folder + QLatin1Char('/') + name + QStringLiteral(".ext");
    // The subjectAltName extension carries the DNS name; it is applied when the authority signs
    // the request below.
    if (!WriteFile(extensions, "subjectAltName = DNS:" + dnsName + "\n", error))
        return false;
    // Makes a fresh unencrypted key and a signing request whose common name is the DNS name.
    if (!RunOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                     QStringLiteral("-nodes"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=") + QString::fromLatin1(dnsName), QStringLiteral("-keyout"), *keyFile,
                     QStringLiteral("-out"), request},
                    error))
        return false;
    // The authority signs the request. -CAcreateserial makes the authority's serial file if it is
    // missing, so any number of servers can be signed in one folder.
    if (!RunOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                     QStringLiteral("-CA"), authorityFile, QStringLiteral("-CAkey"), folder + QStringLiteral("/ca.key"),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                     QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), *certificateFile},
                    error))
        return false;
    // Dovecot's processes read them as another user when the tests run as root.
    ::chmod(QFile::encodeName(*keyFile).constData(), 0644);
    ::chmod(QFile::encodeName(*certificateFile).constData(), 0644);
    return true;
}
