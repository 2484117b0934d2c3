// Table files: one SQLite database per file, marked as ours by its application id
// and format version, with the field definitions and the rows in insertion order.
#include "data/memtable.h"

#include "platform/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

// SaveToFile stores this as the application_id and LoadFromFile refuses any file whose id differs,
// before reading a table.
constexpr int kApplicationId = 0x51525442; // "QRTB"
// Stored as user_version. A load names the other number in its refusal rather than trying to read
// the file.
constexpr int kFormatVersion = 1;

// Closes the database on every way out.
struct Database {
    sqlite3* db = nullptr;
    // sqlite3_close_v2 accepts null, so a failed open still unwinds cleanly.
    ~Database() { sqlite3_close_v2(db); }
    // A failed open can leave no handle when SQLite could not allocate one, which is the case this
    // text covers.
    QByteArray Error() const { return db ? QByteArray(sqlite3_errmsg(db)) : QByteArray("out of memory"); }
};

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    // sqlite3_finalize accepts null, so a failed Prepare needs no special case.
    ~Statement() { sqlite3_finalize(stmt); }
};

[[noreturn]] void Fail(const QString& path, const QByteArray& reason, const char* what)
{
    // For example, "Cannot load '/x/list.db': no such file".
    throw EDatabaseError(QByteArray(what) + " '" + QFile::encodeName(QDir::toNativeSeparators(path)) + "': " + reason);
}

void Exec(Database& d, const QByteArray& sql, const QString& path, const char* what)
{
    char* message = nullptr;
    // Runs all the statements in sql one after another. SQLite's own message is preferred and must
    // be freed with sqlite3_free.
    if (sqlite3_exec(d.db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QByteArray reason = message ? QByteArray(message) : d.Error();
        sqlite3_free(message);
        Fail(path, reason, what);
    }
}

void Prepare(Database& d, Statement& s, const QByteArray& sql, const QString& path, const char* what)
{
    if (sqlite3_prepare_v2(d.db, sql.constData(), int(sql.size()), &s.stmt, nullptr) != SQLITE_OK)
        Fail(path, d.Error(), what);
}

int PragmaInt(Database& d, const char* pragma, const QString& path)
{
    Statement s;
    // Used for application_id and user_version, which each give one integer row.
    Prepare(d, s, QByteArray("PRAGMA ") + pragma, path, "Cannot read");
    if (sqlite3_step(s.stmt) != SQLITE_ROW)
        Fail(path, d.Error(), "Cannot read");
    return sqlite3_column_int(s.stmt, 0);
}

// The work a load may do: SQLite's virtual machine calls back every kStepsPerCall
// instructions, and a file of n bytes gets kCallsBase + n / kBytesPerCall calls, far
// more than reading the rows of a list needs, so a file crafted to loop ends early.
constexpr int kStepsPerCall = 1000;
// For example, an 80,000-byte file gets 10,000 + 10,000 = 20,000 calls, about 20 million
// instructions.
constexpr qint64 kCallsBase = 10000;
constexpr qint64 kBytesPerCall = 8;

struct LoadBudget {
    // Goes below zero on the call that stops the work, which LoadFromFile checks to tell a stopped
    // read from a damaged one.
    qint64 callsLeft = 0;
};

int SpendBudget(void* budget)
{
    // A nonzero return interrupts the running statement, so its step no longer returns
    // SQLITE_DONE.
    return --static_cast<LoadBudget*>(budget)->callsLeft < 0 ? 1 : 0;
}

// Only what SQLite itself stores is run: no trigger, view or function of the file
// takes part, and no write of any kind.
void OpenDefensively(Database& d)
{
    // Set before any statement of the file runs, so the checks that follow already run under these
    // limits.
    sqlite3_db_config(d.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(d.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(d.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(d.db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(d.db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

// The three tables of a table file, each a plain table of its own (not a view, a
// virtual table or anything else by that name).
void CheckShape(Database& d, const QString& path, const char* what)
{
    Statement s;
    // sqlite_schema holds one entry per name, so exactly three matches means all three tables
    // exist.
    Prepare(d, s, "SELECT name, type, sql FROM sqlite_schema WHERE name IN ('fields', 'indexes', 'rows')", path, what);
    int tables = 0;
    int step;
    while ((step = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        const QByteArray type(reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 1)));
        const QByteArray sql = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 2))).simplified();
        // Only a CREATE TABLE is accepted, which rejects views and virtual tables.
        if (type != "table" || !sql.toUpper().startsWith("CREATE TABLE"))
            Fail(path, "the file is damaged or is not a message list or account file", what);
        ++tables;
    }
    if (step != SQLITE_DONE || tables != 3)
        Fail(path, "the file is damaged or is not a message list or account file", what);
}

// Files store the enum's number and a load casts it back, so reordering TFieldType would change
// what saved files mean.
int TypeCode(TFieldType type)
{
    return int(type);
}

} // namespace

void TMemTable::SaveToFile(const QString& path, bool ownerOnly) const
{
    const char* what = "Cannot save";
    const QFileInfo target(path);
    // A file the user may not write is refused before anything is written; one that
    // is replaced keeps its permissions (an owner-only file stays owner-only).
    platform::TReplacement replacement;
    // PrepareReplacement's non-empty text becomes the refusal reason before any temporary file
    // exists.
    if (const QString refused =
            platform::PrepareReplacement(path, ownerOnly ? 0600 : platform::UserFileMode(), replacement);
        !refused.isEmpty())
        Fail(path, refused.toLocal8Bit(), what);
    // Written beside the target and renamed over it only when complete and on disk.
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    // Any throw before the rename removes the temporary file.
    temporary.setAutoRemove(true);
    if (!temporary.open())
        Fail(path, temporary.errorString().toLocal8Bit(), what);
    // The file is closed so SQLite can open it by name; a zero-length file opens as an empty
    // database.
    const QString temporaryPath = temporary.fileName();
    temporary.close();

    {
        Database d;
        // No create flag: the file already exists.
        if (sqlite3_open_v2(QFile::encodeName(temporaryPath).constData(), &d.db, SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK)
            Fail(path, d.Error(), what);
        // No journal and no per-statement sync: a failure only ever leaves the temporary behind,
        // and the fsync below puts the whole file on disk once.
        Exec(d,
             "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA application_id=" + QByteArray::number(kApplicationId)
                 + "; PRAGMA user_version=" + QByteArray::number(kFormatVersion)
                 + "; BEGIN;"
                   "CREATE TABLE fields(position INTEGER PRIMARY KEY, name BLOB NOT NULL, type INTEGER NOT NULL,"
                   " size INTEGER NOT NULL);"
                   "CREATE TABLE indexes(position INTEGER PRIMARY KEY, name BLOB NOT NULL, field BLOB NOT NULL,"
                   " descending INTEGER NOT NULL);",
             path, what);
        QByteArray columns;
        QByteArray parameters;
        // Columns are named by position. For three fields this gives "CREATE TABLE rows(id INTEGER
        // PRIMARY KEY, c0, c1, c2)" and "VALUES(?, ?, ?, ?)".
        for (int i = 0; i < m_fieldDefs.size(); ++i) {
            columns += ", c" + QByteArray::number(i);
            parameters += ", ?";
        }
        Exec(d, "CREATE TABLE rows(id INTEGER PRIMARY KEY" + columns + ");", path, what);
        {
            Statement s;
            Prepare(d, s, "INSERT INTO fields VALUES(?, ?, ?, ?)", path, what);
            for (int i = 0; i < m_fieldDefs.size(); ++i) {
                const TFieldDef& def = m_fieldDefs[i];
                sqlite3_bind_int(s.stmt, 1, i);
                // SQLITE_STATIC is enough because the def outlives the step, and reset comes
                // before the next bind.
                sqlite3_bind_blob(s.stmt, 2, def.Name.constData(), int(def.Name.size()), SQLITE_STATIC);
                sqlite3_bind_int(s.stmt, 3, TypeCode(def.DataType));
                sqlite3_bind_int(s.stmt, 4, def.Size);
                if (sqlite3_step(s.stmt) != SQLITE_DONE)
                    Fail(path, d.Error(), what);
                sqlite3_reset(s.stmt);
            }
        }
        {
            Statement s;
            Prepare(d, s, "INSERT INTO indexes VALUES(?, ?, ?, ?)", path, what);
            for (int i = 0; i < m_indexDefs.size(); ++i) {
                const TIndexDef& def = m_indexDefs[i];
                sqlite3_bind_int(s.stmt, 1, i);
                sqlite3_bind_blob(s.stmt, 2, def.Name.constData(), int(def.Name.size()), SQLITE_STATIC);
                sqlite3_bind_blob(s.stmt, 3, def.Field.constData(), int(def.Field.size()), SQLITE_STATIC);
                sqlite3_bind_int(s.stmt, 4, def.Descending ? 1 : 0);
                if (sqlite3_step(s.stmt) != SQLITE_DONE)
                    Fail(path, d.Error(), what);
                sqlite3_reset(s.stmt);
            }
        }
        {
            Statement s;
            Prepare(d, s, "INSERT INTO rows VALUES(?" + parameters + ")", path, what);
            qint64 id = 0;
            for (const auto& row : m_rows) {
                // Ids count from 1 in m_rows order, which LoadFromFile restores with ORDER BY id.
                sqlite3_bind_int64(s.stmt, 1, ++id);
                for (int i = 0; i < m_fieldDefs.size(); ++i) {
                    // Parameter 1 is the id, so field i binds at i + 2.
                    const Cell& cell = row->cells[size_t(i)];
                    if (cell.null)
                        sqlite3_bind_null(s.stmt, i + 2);
                    else if (IsTextField(i))
                        // A zero-length blob is stored as such, never as NULL.
                        sqlite3_bind_blob(s.stmt, i + 2, cell.text.isEmpty() ? "" : cell.text.constData(),
                                          int(cell.text.size()), SQLITE_STATIC);
                    else
                        sqlite3_bind_int(s.stmt, i + 2, cell.number);
                }
                if (sqlite3_step(s.stmt) != SQLITE_DONE)
                    Fail(path, d.Error(), what);
                sqlite3_reset(s.stmt);
            }
        }
        Exec(d, "COMMIT;", path, what);
        // Close must succeed before fsync. The handle is nulled so the destructor does not close
        // it again.
        if (sqlite3_close(d.db) != SQLITE_OK)
            Fail(path, d.Error(), what);
        d.db = nullptr;
    }

    QFile written(temporaryPath);
    // Reopened only to fsync the finished file, so it is on disk before it replaces the target.
    if (!written.open(QIODevice::ReadWrite) || ::fsync(written.handle()) != 0)
        Fail(path, "cannot write the file to disk", what);
    // The error text from ApplyReplacement, when non-empty, becomes the refusal reason.
    if (const QString error = platform::ApplyReplacement(written.handle(), replacement); !error.isEmpty())
        Fail(path, error.toLocal8Bit(), what);
    written.close();

    std::error_code error;
    // One rename replaces the target, so a reader sees either the old file or the new one whole.
    std::filesystem::rename(QFile::encodeName(temporaryPath).toStdString(), QFile::encodeName(path).toStdString(), error);
    if (error)
        Fail(path, QByteArray::fromStdString(error.message()), what);
    // The temporary name no longer exists after the rename; turning auto-removal off keeps the
    // destructor from acting on it.
    temporary.setAutoRemove(false);
}

void TMemTable::LoadFromFile(const QString& path, const std::function<bool(qint64, qint64)>& progress)
{
    const char* what = "Cannot load";
    // Refuses folders and missing paths with a plain reason rather than SQLite's.
    if (!QFileInfo(path).isFile())
        Fail(path, "no such file", what);
    Database d;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        Fail(path, d.Error(), what);
    OpenDefensively(d);
    // The budget is fixed from the file's size before any of its content is read.
    LoadBudget budget{kCallsBase + QFileInfo(path).size() / kBytesPerCall};
    sqlite3_progress_handler(d.db, kStepsPerCall, SpendBudget, &budget);
    const char* notOurs = "not a message list or account file";
    int applicationId = 0;
    int version = 0;
    // A file that is not a database fails here; its reason is replaced by one the user can act on.
    try {
        applicationId = PragmaInt(d, "application_id", path);
        version = PragmaInt(d, "user_version", path);
    } catch (const EDatabaseError&) {
        Fail(path, QByteArray("the file is damaged or is ") + notOurs, what);
    }
    if (applicationId != kApplicationId)
        Fail(path, notOurs, what);
    if (version != kFormatVersion)
        Fail(path, "written by another version of the program (format " + QByteArray::number(version) + ")", what);
    {
        Statement s;
        // quick_check returns the single row "ok" when it finds no damage.
        Prepare(d, s, "PRAGMA quick_check", path, what);
        if (sqlite3_step(s.stmt) != SQLITE_ROW
            || QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0))) != "ok")
            Fail(path, "the file is damaged", what);
    }
    CheckShape(d, path, what);

    // The file's fields, matched to the table's by name and type.
    QList<TFieldDef> fileDefs;
    {
        Statement s;
        Prepare(d, s, "SELECT name, type, size FROM fields ORDER BY position", path, what);
        int step;
        while ((step = sqlite3_step(s.stmt)) == SQLITE_ROW) {
            const int type = sqlite3_column_int(s.stmt, 1);
            // Bounds the number before the cast, so every loaded type is one of TFieldType's
            // values.
            if (type < 0 || type > int(TFieldType::ftMemo))
                Fail(path, "the file is damaged (unknown field type)", what);
            fileDefs.append({QByteArray(static_cast<const char*>(sqlite3_column_blob(s.stmt, 0)),
                                        sqlite3_column_bytes(s.stmt, 0)),
                             TFieldType(type), sqlite3_column_int(s.stmt, 2)});
        }
        if (step != SQLITE_DONE)
            Fail(path, d.Error(), what);
    }
    // A table with no fields takes the file's; otherwise the file must fit the table's own
    // definitions.
    const bool adopt = m_fieldDefs.isEmpty();
    const QList<TFieldDef>& defs = adopt ? fileDefs : m_fieldDefs;
    std::vector<int> columnOf(size_t(defs.size()), -1);
    for (int i = 0; i < defs.size(); ++i) {
        for (int j = 0; j < fileDefs.size(); ++j) {
            // A file field counts only when both its name and its type match.
            if (fileDefs[j].Name == defs[i].Name && fileDefs[j].DataType == defs[i].DataType)
                columnOf[size_t(i)] = j;
        }
        // Optional fields may be absent and load as null.
        if (columnOf[size_t(i)] < 0 && !defs[i].Optional)
            Fail(path, "the file holds other fields than this list (no '" + defs[i].Name + "')", what);
    }
    // Every field of the file must be one of the table's.
    if (fileDefs.size() != qsizetype(std::count_if(columnOf.begin(), columnOf.end(), [](int c) { return c >= 0; })))
        Fail(path, "the file holds other fields than this list", what);

    qint64 total = 0;
    // Counting rows costs a pass, so it is done only when progress is reported. Otherwise the
    // reserve is zero.
    if (progress) {
        Statement s;
        Prepare(d, s, "SELECT count(*) FROM rows", path, what);
        if (sqlite3_step(s.stmt) != SQLITE_ROW)
            Fail(path, "the file is damaged: " + d.Error(), what);
        total = sqlite3_column_int64(s.stmt, 0);
    }
    std::vector<std::unique_ptr<Row>> rows;
    rows.reserve(size_t(total));
    quint64 serial = 0;
    {
        Statement s;
        Prepare(d, s, "SELECT * FROM rows ORDER BY id", path, what);
        // The id column plus one per file field; a mismatch would read the wrong columns.
        if (sqlite3_column_count(s.stmt) != fileDefs.size() + 1)
            Fail(path, "the file is damaged (wrong number of columns)", what);
        int step;
        while ((step = sqlite3_step(s.stmt)) == SQLITE_ROW) {
            auto row = std::make_unique<Row>();
            // Serials start at 1. ReplaceRows gets serial + 1 as the next free one.
            row->serial = ++serial;
            row->cells.resize(defs.size());
            for (int i = 0; i < defs.size(); ++i) {
                if (columnOf[size_t(i)] < 0)
                    continue; // an optional field the file does not hold: null
                const int column = columnOf[size_t(i)] + 1;
                Cell& cell = row->cells[size_t(i)];
                const int type = sqlite3_column_type(s.stmt, column);
                if (type == SQLITE_NULL)
                    continue;
                const bool text = defs[i].DataType == TFieldType::ftString || defs[i].DataType == TFieldType::ftMemo;
                // TEXT is read as bytes too, so a text field written by another SQLite tool still
                // loads.
                if (text && (type == SQLITE_BLOB || type == SQLITE_TEXT)) {
                    const void* bytes = sqlite3_column_blob(s.stmt, column);
                    cell.text = QByteArray(static_cast<const char*>(bytes), sqlite3_column_bytes(s.stmt, column));
                } else if (!text && type == SQLITE_INTEGER) {
                    cell.number = sqlite3_column_int(s.stmt, column);
                } else {
                    Fail(path, "the file is damaged (a value of the wrong type)", what);
                }
                cell.null = false;
            }
            rows.push_back(std::move(row));
            // Asked every 4096 rows. Canceling throws before the table is touched, because rows
            // are still local.
            if (progress && serial % 4096 == 0 && !progress(qint64(serial), total))
                throw ELoadCanceled(QByteArray("Loading '") + QFile::encodeName(QDir::toNativeSeparators(path))
                                    + "' was canceled");
        }
        // A negative budget means the progress handler stopped the read, not damage in the file.
        if (step != SQLITE_DONE)
            Fail(path,
                 budget.callsLeft < 0 ? QByteArray("reading it takes far more work than a list of its size needs")
                                      : "the file is damaged: " + d.Error(),
                 what);
    }

    // Everything read: only now does the table change.
    Cancel();
    // Definitions taken from the file invalidate any index set on the table, so it is cleared.
    if (adopt) {
        m_fieldDefs = fileDefs;
        m_indexName.clear();
        m_indexField = -1;
    }
    ReplaceRows(std::move(rows), serial + 1);
}
