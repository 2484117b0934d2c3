#pragma once

#include "platform/exception.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVarLengthArray>

#include <functional>
#include <memory>
#include <vector>

// A failure of the table engine: a wrong state, an unknown field, a file that is not
// a table file, a failed save.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A load stopped because its progress callback asked so; the table is unchanged.
class ELoadCanceled : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

enum class TFieldType { ftString, ftInteger, ftBoolean, ftMemo };

// What a field holds. ftString is limited to Size bytes; ftMemo is not limited.
struct TFieldDef {
    QByteArray Name;
    TFieldType DataType = TFieldType::ftString;
    int Size = 0;
    // A field added after files were written: a file without it loads, the field null.
    bool Optional = false;
};

// How a field shows: its title, and the formats of integers and booleans.
struct TFieldDisplay {
    QByteArray Name;
    QByteArray DisplayLabel;   // empty: the field name
    QByteArray DisplayFormat;  // integers: "###,###,###,###" groups by thousands, 0 shows empty
    QByteArray EditFormat;
    QByteArray DisplayValues;  // booleans: "true text;false text"
};

// An order of the rows by one field: by its bytes, or by a key made of them (the text
// as shown, a point in time). Keys are made once per value and kept; indexes whose
// keys are made alike share a SortKeyKind above 0.
struct TIndexDef {
    QByteArray Name;
    QByteArray Field;
    bool Descending = false;
    std::function<QByteArray(QByteArrayView)> SortKey = {};
    int SortKeyKind = 0;
};

// Remembers one row; tells whether the row still exists.
struct TBookmark {
    quint64 Serial = 0;
    bool operator==(const TBookmark&) const = default;
};

enum class TDataSetState { dsBrowse, dsEdit, dsInsert };

// An in-memory table: fixed field definitions, named indexes, a current row and its
// browse/edit/insert states, walks in the order of the index in force, and table
// files. Text fields hold bytes; text indexes compare bytes, integer indexes numbers,
// and rows with equal keys keep their order of insertion.
class TMemTable : public QObject {
    Q_OBJECT
public:
    class TField;

    explicit TMemTable(QObject* owner = nullptr);
    ~TMemTable() override;

    // Definitions. Setting the fields empties the table.
    void SetFieldDefs(const QList<TFieldDef>& defs);
    const QList<TFieldDef>& FieldDefs() const { return m_fieldDefs; }
    // Field titles and formats in the order they are shown.
    void SetDisplayFields(const QList<TFieldDisplay>& fields);
    const QList<TFieldDisplay>& DisplayFields() const { return m_displayFields; }
    void SetIndexDefs(const QList<TIndexDef>& defs);
    const QList<TIndexDef>& IndexDefs() const { return m_indexDefs; }
    // The field's number in FieldDefs, or -1.
    int FieldNo(QByteArrayView name) const;

    // The index in force; empty gives insertion order. An unknown name raises.
    const QByteArray& IndexName() const { return m_indexName; }
    void SetIndexName(const QByteArray& name);

    // Field access on the current row (or the row being edited or inserted).
    TField FieldByName(QByteArrayView name);
    TField FindField(QByteArrayView name); // IsValid() false when there is none
    TField Field(int fieldNo); // by FieldNo; -1 gives one that is not valid

    // Rows.
    TDataSetState State() const { return m_state; }
    int RecordCount() const { return int(m_order.size()); }
    bool IsEmpty() const { return m_order.empty(); }
    // 1-based position of the current row in the order in force; 0 when empty.
    int RecNo() const { return m_cursor < 0 ? 0 : m_cursor + 1; }
    void SetRecNo(int recNo);
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }

    void Append();   // starts an empty new row (inserting)
    void Edit();     // starts editing the current row
    void Post();     // stores the new or edited row; back to browsing
    void Cancel();   // drops the new row or the edits
    void Delete();   // removes the current row
    void EmptyTable();

    TBookmark GetBookmark() const;
    bool BookmarkValid(const TBookmark& bookmark) const;
    void GotoBookmark(const TBookmark& bookmark);

    // Table files: definitions and rows. A save replaces the file atomically; a load
    // replaces all rows or none (the file must hold the same fields as the table).
    void SaveToFile(const QString& path, bool ownerOnly = false) const;
    // progress, when set, is called every few thousand rows read with the rows read
    // and the rows in the file; returning false stops the load (ELoadCanceled).
    void LoadFromFile(const QString& path, const std::function<bool(qint64 done, qint64 total)>& progress = {});

    // Read access by position in the order in force, for views. A field number that
    // is not the table's (FieldNo's -1 for a field it lacks) raises EDatabaseError.
    QByteArray ValueAt(int position, int fieldNo) const;
    qint32 IntegerAt(int position, int fieldNo) const;
    bool BooleanAt(int position, int fieldNo) const;
    bool IsNullAt(int position, int fieldNo) const;
    QString DisplayTextAt(int position, int fieldNo) const;
    TBookmark BookmarkAt(int position) const;
    // The position of a bookmarked row, or -1.
    int PositionOf(const TBookmark& bookmark) const;

    // Raised after the current row changed.
    std::function<void()> AfterScroll;

signals:
    // For views: the order of rows changes only between these pairs.
    void RowAboutToBeInserted(int position);
    void RowInserted();
    void RowAboutToBeRemoved(int position);
    void RowRemoved();
    void RowChanged(int position);
    void AboutToReset();
    void Reset();

private:
    friend class TField;
    // A row is held compactly (a list of 100,000 rows holds a million cells); sort
    // keys are kept beside the rows, only while an index needs them.
    struct Cell {
        QByteArray text;
        qint32 number = 0;
        bool null = true;
    };
    struct Row {
        quint64 serial = 0;
        QVarLengthArray<Cell, 9> cells; // a message row's cells inside the row itself
    };
    // The index's key of a row's field text, made when first needed.
    struct SortKey {
        QByteArray key;
        int kind = 0; // which kind of key; 0: none yet
        int field = -1;
    };

    const Row* CurrentRow() const;
    // Raises EDatabaseError unless fieldNo numbers one of the table's fields.
    void CheckFieldNo(int fieldNo) const;
    const Cell& CellAt(int position, int fieldNo) const;
    Cell& WritableCell(int fieldNo);
    const Cell* ReadableCell(int fieldNo) const;
    bool Less(const Row* a, const Row* b) const;
    int InsertPosition(const Row* row) const;
    void InsertIntoOrder(Row* row);
    void Resort();
    void ReplaceRows(std::vector<std::unique_ptr<Row>> rows, quint64 nextSerial);
    void Scrolled();
    QString DisplayText(const Row* row, int fieldNo) const;
    bool IsTextField(int fieldNo) const
    {
        return m_fieldDefs[fieldNo].DataType == TFieldType::ftString || m_fieldDefs[fieldNo].DataType == TFieldType::ftMemo;
    }
    int DisplayFieldOf(int fieldNo) const;

    QList<TFieldDef> m_fieldDefs;
    QList<TFieldDisplay> m_displayFields;
    QList<TIndexDef> m_indexDefs;
    QByteArray m_indexName;
    int m_indexField = -1;
    std::function<QByteArray(QByteArrayView)> m_indexKey;
    int m_indexKeyKind = 0;
    const QByteArray& SortText(const Row* row) const;
    bool m_indexDescending = false;

    // Rows in insertion order (owned) and in the order in force.
    std::vector<std::unique_ptr<Row>> m_rows;
    std::vector<Row*> m_order;
    // Rows by serial (serials are given in order, so this is a plain array from
    // m_firstSerial on; a deleted row leaves nullptr).
    std::vector<Row*> m_bySerial;
    quint64 m_firstSerial = 1;
    quint64 m_nextSerial = 1;
    mutable std::vector<SortKey> m_sortKeys; // by serial as m_bySerial; empty until a key is needed
    void DropSortKey(const Row* row);
    Row* RowOfSerial(quint64 serial) const
    {
        return serial >= m_firstSerial && serial - m_firstSerial < m_bySerial.size()
                   ? m_bySerial[size_t(serial - m_firstSerial)]
                   : nullptr;
    }

    int m_cursor = -1;
    bool m_eof = true;
    bool m_bof = true;
    TDataSetState m_state = TDataSetState::dsBrowse;
    Row m_buffer; // the row being edited or inserted
};

// One field of the current row.
class TMemTable::TField {
public:
    bool IsValid() const { return m_table && m_fieldNo >= 0; }
    // Raises EDatabaseError for a field that is not valid.
    const TFieldDef& Def() const
    {
        if (!m_table)
            throw EDatabaseError("Field not found");
        m_table->CheckFieldNo(m_fieldNo);
        return m_table->m_fieldDefs[m_fieldNo];
    }
    bool IsNull() const;
    QByteArray AsString() const;
    qint32 AsInteger() const;
    bool AsBoolean() const;
    // The text a grid shows: formats applied, bytes turned into screen text.
    QString DisplayText() const;
    void SetAsString(QByteArrayView value);
    // As SetAsString, keeping value's data shared where it is stored whole (a long
    // header block is not copied; one priority text serves every row).
    void SetAsSharedString(const QByteArray& value);
    void SetAsInteger(qint32 value);
    void SetAsBoolean(bool value);
    void Clear();

private:
    friend class TMemTable;
    TField(TMemTable* table, int fieldNo) : m_table(table), m_fieldNo(fieldNo) {}
    TMemTable* m_table = nullptr;
    int m_fieldNo = -1;
};
