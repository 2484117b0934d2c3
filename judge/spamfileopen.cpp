// Opening the learned filter's database: made when missing, checked, and set aside
// with its log when SQLite finds it damaged; any other failure leaves the file alone.
#include "judge/spamdatabase.h"
#include "judge/spamfilter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace spamdb;

TSpamFilter::TSpamFilter(QString path, bool readOnly) : m_path(std::move(path)), m_readOnly(readOnly) {}

TSpamFilter::~TSpamFilter()
{
    Close();
}

void TSpamFilter::Close(bool keepLog)
{
    for (sqlite3_stmt* statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    // A damaged file is set aside as it was found: its write-ahead log is not folded
    // into it.
    if (m_db && keepLog)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (m_db)
        sqlite3_close_v2(m_db); // a transaction still held is rolled back
    m_db = nullptr;
    m_held = false;
    m_heldLessons = 0;
    m_counts.Clear();
    m_spamCount = m_hamCount = 0;
    m_dataVersion = -1;
    m_keptIds.clear();
    m_judged.clear();
    m_lastSeq = 0;
    m_senders.Clear();
    m_automatic = {};
}

void TSpamFilter::Exec(const char* sql)
{
    char* error = nullptr;
    const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        const QByteArray text = error ? QByteArray(error) : QByteArray(sqlite3_errmsg(m_db));
        sqlite3_free(error);
        throw EDatabaseError(sqlite3_extended_errcode(m_db), text);
    }
}

bool TSpamFilter::HasColumn(const char* table, const char* column)
{
    TStatement columns(m_db, m_statements, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    sqlite3_bind_text(*columns, 1, table, -1, SQLITE_STATIC);
    sqlite3_bind_text(*columns, 2, column, -1, SQLITE_STATIC);
    const bool found = columns.Step();
    sqlite3_reset(*columns);
    return found;
}

bool TSpamFilter::OursOrEmpty()
{
    // The filter's tables and the columns it needs of each (a lesson's tokens came
    // later and are added when missing). Other tables beside them are a later
    // version's and left alone; tables without any of them are another program's.
    struct Table {
        const char* name;
        std::initializer_list<const char*> columns;
    };
    static const Table kTables[] = {{"tokens", {"hash", "spam", "ham", "last"}},
                                    {"lessons", {"id", "spam"}},
                                    {"totals", {"kind", "value"}}};
    QList<QByteArray> names;
    {
        TStatement tables(m_db, m_statements,
                          "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) != 'sqlite_'");
        while (tables.Step())
            names << QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(*tables, 0)));
    }
    int ours = 0;
    for (const Table& table : kTables) {
        if (!names.contains(QByteArray(table.name)))
            continue;
        for (const char* column : table.columns) {
            if (!HasColumn(table.name, column))
                return false;
        }
        ++ours;
    }
    return names.isEmpty() || ours > 0;
}

TSpamFilter::OpenResult TSpamFilter::OpenFile(QString* failure)
{
    if (m_readOnly && !QFileInfo::exists(m_path))
        return OpenResult::Missing;
    if (!m_readOnly)
        QDir().mkpath(QFileInfo(m_path).absolutePath());
    const int flags = m_readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db, flags, nullptr) != SQLITE_OK) {
        *failure = QString::fromUtf8(sqlite3_errmsg(m_db));
        Close();
        return OpenResult::Failed;
    }
    sqlite3_busy_timeout(m_db, m_busyTimeout);
    try {
        // Read before anything is written: a damaged file or another program's
        // database is set aside as it was found.
        if (!OursOrEmpty()) {
            *failure = QStringLiteral("it is not the learned filter's database");
            Close(true);
            return OpenResult::Damaged;
        }
        // The writer checks the whole file (it keeps lessons there); a reader checks
        // what it reads into memory, which the lessons' token hashes do not slow.
        const QList<const char*> checks = m_readOnly
                                              ? QList<const char*>{"PRAGMA quick_check(tokens)", "PRAGMA quick_check(totals)"}
                                              : QList<const char*>{"PRAGMA quick_check"};
        for (const char* sql : checks) {
            TStatement check(m_db, m_statements, sql);
            if (!check.Step() || QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(*check, 0))) != "ok") {
                *failure = QStringLiteral("it fails its integrity check");
                Close(true);
                return OpenResult::Damaged;
            }
        }
        if (!m_readOnly) {
            Exec("PRAGMA journal_mode=WAL");
            Exec("PRAGMA synchronous=NORMAL");
            // Room for the pages a batch of lessons changes (the default 2 MB spills them
            // to the log mid-transaction and reads them back), and a log of up to 16 MB
            // between checkpoints: a page changed by several batches is copied back and
            // synced once.
            Exec("PRAGMA cache_size=-16000");
            Exec("PRAGMA wal_autocheckpoint=4000");
            Exec("CREATE TABLE IF NOT EXISTS tokens(hash INTEGER PRIMARY KEY, spam INTEGER NOT NULL, "
                 "ham INTEGER NOT NULL, last INTEGER NOT NULL)");
            // tokens: the hashes of the tokens the lesson added (NULL in a database of an
            // earlier version, whose moves fall back to the new lesson's tokens).
            Exec("CREATE TABLE IF NOT EXISTS lessons(id BLOB PRIMARY KEY, spam INTEGER NOT NULL, tokens BLOB) "
                 "WITHOUT ROWID");
            if (!HasColumn("lessons", "tokens"))
                Exec("ALTER TABLE lessons ADD COLUMN tokens BLOB");
            // prior: the score the filter gave the message before learning it (NULL when
            // it did not judge yet, and for a lesson of an earlier version); learned: when
            // (ms since the epoch); seq: the order of the lessons.
            if (!HasColumn("lessons", "prior"))
                Exec("ALTER TABLE lessons ADD COLUMN prior REAL");
            if (!HasColumn("lessons", "learned"))
                Exec("ALTER TABLE lessons ADD COLUMN learned INTEGER");
            if (!HasColumn("lessons", "seq"))
                Exec("ALTER TABLE lessons ADD COLUMN seq INTEGER");
            // The senders' history: how many messages of an address ("fa:") or a domain
            // ("fd:") were learned as spam and as ham, by the token's hash. Pruning
            // the tokens leaves it.
            Exec("CREATE TABLE IF NOT EXISTS senders(hash INTEGER PRIMARY KEY, spam INTEGER NOT NULL, "
                 "ham INTEGER NOT NULL)");
            Exec("CREATE TABLE IF NOT EXISTS totals(kind TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID");
        }
        Load();
    } catch (const EDatabaseError& error) {
        *failure = error.Reason();
        Close(error.Damaged());
        return error.Damaged() ? OpenResult::Damaged : OpenResult::Failed;
    } catch (const std::exception& error) {
        *failure = QString::fromUtf8(error.what());
        Close();
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

bool TSpamFilter::SetAside(QString* aside)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    *aside = m_path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(*aside) && n < 100; ++n)
        *aside = m_path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(m_path, *aside))
        return false;
    // The log goes with it (it may hold committed lessons), and its shared memory: a
    // log left behind would be read into the new database.
    for (const char* suffix : {"-wal", "-shm"}) {
        if (QFileInfo::exists(m_path + suffix) && !QFile::rename(m_path + suffix, *aside + suffix))
            QFile::remove(m_path + suffix);
    }
    return true;
}

bool TSpamFilter::Open(QString* note, QString* error)
{
    Close();
    QString failure;
    switch (OpenFile(&failure)) {
    case OpenResult::Opened:
        return true;
    case OpenResult::Missing:
        return false;
    case OpenResult::Failed:
        if (error)
            *error = failure;
        return false;
    case OpenResult::Damaged:
        break;
    }
    // A reader never moves the writer's file.
    if (m_readOnly) {
        if (error)
            *error = failure;
        return false;
    }
    // Damaged: kept aside for whoever wants to look, and a new one begun.
    QString aside;
    if (!SetAside(&aside)) {
        if (error)
            *error = failure + QStringLiteral(", and it cannot be renamed aside");
        return false;
    }
    if (note)
        *note = QStringLiteral("The learned filter's database \"%1\" cannot be read (%2). It is kept as \"%3\", and "
                               "the filter starts learning afresh.")
                    .arg(m_path, failure, aside);
    QString again;
    if (OpenFile(&again) == OpenResult::Opened)
        return true;
    if (error)
        *error = again;
    return false;
}
