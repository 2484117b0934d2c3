/*
 * Keeps an in-memory table's rows, each owned once in m_rows, plus a second list m_order of the
 * same rows sorted by the index in force (key, then serial). Every position, cursor move and view
 * signal refers to m_order. Serials are handed out in rising order, so m_bySerial and the cached
 * sort keys in m_sortKeys are plain arrays offset by m_firstSerial, and bookmarks resolve through
 * them. Changes go through the buffer row: Append or Edit fill it, TField setters write into it,
 * and Post stores it and moves the row to its place; each cursor move posts a pending edit first.
 * Views hear of every change of the order through the paired signals, and AfterScroll follows a
 * change of the current row.
 */
#include "data/memtable.h"

#include "data/screentext.h"

#include <QLocale>

#include <algorithm>
#include <cstring>

namespace {

// The length of value's first limit bytes, one to three less where the cut would
// split a UTF-8 character of text that is valid UTF-8 (other text is cut at limit).
qsizetype Utf8SafeCut(QByteArrayView value, qsizetype limit)
{
    if (value.size() <= limit)
        return value.size();
    qsizetype cut = limit;
    // Steps back over continuation bytes (10xxxxxx) from the first byte past the cut, at most
    // three. Example: "abcd" then a two-byte character, limit 5: byte 5 is a continuation byte, so
    // cut becomes 4, where the lead byte stops the loop.
    while (cut > 0 && limit - cut < 3 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    // When IsValidUtf8 rejects the value, the cut stays at limit even if it splits bytes.
    return cut < limit && IsValidUtf8(value) ? cut : limit;
}

int CompareBytes(QByteArrayView a, QByteArrayView b)
{
    // memcmp is skipped when either side is empty, so an empty view's data pointer is never passed
    // to it. Example: "ab" against "abc" ties on two bytes, and the shorter one sorts first (-1).
    const qsizetype common = std::min(a.size(), b.size());
    if (common > 0) {
        if (const int c = std::memcmp(a.constData(), b.constData(), size_t(common)))
            return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool IsText(TFieldType type)
{
    return type == TFieldType::ftString || type == TFieldType::ftMemo;
}

} // namespace

TMemTable::TMemTable(QObject* owner) : QObject(owner)
{
}

TMemTable::~TMemTable() = default;

void TMemTable::SetFieldDefs(const QList<TFieldDef>& defs)
{
    // Clears rows, order, serial map, sort keys, index and cursor. m_firstSerial moves up to
    // m_nextSerial, so serials keep rising and no earlier bookmark resolves afterwards. Display
    // fields and index definitions are kept.
    emit AboutToReset();
    m_state = TDataSetState::dsBrowse;
    m_rows.clear();
    m_order.clear();
    m_bySerial.clear();
    m_sortKeys.clear();
    m_firstSerial = m_nextSerial;
    m_fieldDefs = defs;
    m_indexName.clear();
    m_indexField = -1;
    m_cursor = -1;
    m_eof = m_bof = true;
    emit Reset();
}

void TMemTable::SetDisplayFields(const QList<TFieldDisplay>& fields)
{
    // Every name is checked before anything changes, so a throw leaves the old display fields in
    // force.
    for (const TFieldDisplay& field : fields) {
        if (FieldNo(field.Name) < 0)
            throw EDatabaseError("Field '" + field.Name + "' not found");
    }
    emit AboutToReset();
    m_displayFields = fields;
    emit Reset();
}

void TMemTable::SetIndexDefs(const QList<TIndexDef>& defs)
{
    // All definitions are checked first, so a throw leaves the old ones in force.
    for (const TIndexDef& def : defs) {
        if (FieldNo(def.Field) < 0)
            throw EDatabaseError("Index '" + def.Name + "': field '" + def.Field + "' not found");
    }
    m_indexDefs = defs;
    // Any index in force is dropped, and the table falls back to insertion order.
    SetIndexName({});
}

int TMemTable::FieldNo(QByteArrayView name) const
{
    // Looked up for every cell a fill sets: the sizes and last bytes rule out most
    // fields without a call.
    for (int i = 0; i < m_fieldDefs.size(); ++i) {
        const QByteArray& field = m_fieldDefs[i].Name;
        // An empty name matches only an empty-named field and never calls back(), which an empty
        // array cannot give.
        if (field.size() == name.size() && (name.isEmpty() || field.back() == name.back())
            && std::memcmp(field.constData(), name.data(), size_t(name.size())) == 0)
            return i;
    }
    return -1;
}

// Linear search by name. -1 means the field has no display entry, and DisplayText then uses no
// format or values.
int TMemTable::DisplayFieldOf(int fieldNo) const
{
    for (int i = 0; i < m_displayFields.size(); ++i) {
        if (m_displayFields[i].Name == m_fieldDefs[fieldNo].Name)
            return i;
    }
    return -1;
}

void TMemTable::SetIndexName(const QByteArray& name)
{
    int field = -1;
    bool descending = false;
    // An unknown name throws before any state changes.
    if (!name.isEmpty()) {
        const auto def = std::find_if(m_indexDefs.begin(), m_indexDefs.end(),
                                      [&](const TIndexDef& d) { return d.Name == name; });
        if (def == m_indexDefs.end())
            throw EDatabaseError("Index '" + name + "' not found");
        field = FieldNo(def->Field);
        descending = def->Descending;
        m_indexKey = def->SortKey;
        // A key function always gets a kind of at least 1, since kind 0 in a cached SortKey means
        // no key was made yet.
        m_indexKeyKind = def->SortKey ? std::max(def->SortKeyKind, 1) : 0;
    } else {
        m_indexKey = {};
        m_indexKeyKind = 0;
    }
    // A pending edit or insert is stored first, under the old order, so the new sort includes it.
    if (m_state != TDataSetState::dsBrowse)
        Post();
    // Taken as a pointer before Resort, since the cursor's number changes with the order. With no
    // current row the cursor is left as it was.
    const Row* current = CurrentRow();
    emit AboutToReset();
    m_indexName = name;
    m_indexField = field;
    m_indexDescending = descending;
    Resort();
    // The current row stays current in the new order.
    if (current)
        m_cursor = int(std::find(m_order.begin(), m_order.end(), current) - m_order.begin());
    emit Reset();
    Scrolled();
}

// The text of the row's index field as the index compares it.
const QByteArray& TMemTable::SortText(const Row* row) const
{
    const QByteArray& text = row->cells[size_t(m_indexField)].text;
    if (!m_indexKey)
        return text;
    // Keys are cached by the row's offset from m_firstSerial: serial 12 with m_firstSerial 10 uses
    // slot 2. The array grows to the serial map's size when first needed or after rows were added.
    const size_t at = size_t(row->serial - m_firstSerial);
    if (at >= m_sortKeys.size())
        m_sortKeys.resize(m_bySerial.size());
    SortKey& key = m_sortKeys[at];
    // A cached key is reused only when it was made by the same kind for the same field. Indexes
    // sharing a SortKeyKind thus share keys, while another kind replaces them.
    if (key.kind != m_indexKeyKind || key.field != m_indexField) {
        key.key = m_indexKey(text);
        key.kind = m_indexKeyKind;
        key.field = m_indexField;
    }
    return key.key;
}

void TMemTable::DropSortKey(const Row* row)
{
    // Resetting the slot to kind 0 makes SortText rebuild the key from the row's new text.
    const size_t at = size_t(row->serial - m_firstSerial);
    if (at < m_sortKeys.size())
        m_sortKeys[at] = SortKey{};
}

bool TMemTable::Less(const Row* a, const Row* b) const
{
    if (m_indexField >= 0) {
        const Cell& x = a->cells[size_t(m_indexField)];
        const Cell& y = b->cells[size_t(m_indexField)];
        // Both directions put c through the same flip, so empty fields come first ascending and
        // last descending.
        int c = 0;
        if (x.null != y.null)
            c = x.null ? -1 : 1; // an empty field sorts first
        else if (!x.null)
            c = IsText(m_fieldDefs[m_indexField].DataType)
                    ? CompareBytes(SortText(a), SortText(b))
                    : (x.number < y.number ? -1 : (x.number > y.number ? 1 : 0));
        if (c != 0)
            return m_indexDescending ? c > 0 : c < 0;
    }
    // Equal keys keep their order of insertion, whichever the direction.
    return a->serial < b->serial;
}

int TMemTable::InsertPosition(const Row* row) const
{
    // lower_bound needs m_order sorted by Less, which InsertIntoOrder and Resort keep.
    return int(std::lower_bound(m_order.begin(), m_order.end(), row,
                                [this](const Row* a, const Row* b) { return Less(a, b); })
               - m_order.begin());
}

void TMemTable::InsertIntoOrder(Row* row)
{
    // A list filled in its own order grows at its end: no search for that.
    const int position =
        m_order.empty() || Less(m_order.back(), row) ? int(m_order.size()) : InsertPosition(row);
    emit RowAboutToBeInserted(position);
    m_order.insert(m_order.begin() + position, row);
    // The cursor follows the new row, wherever it landed.
    m_cursor = position;
    emit RowInserted();
}

void TMemTable::Resort()
{
    // The keys are taken out once into a compact array (texts copied side by side
    // into one block), so that the sort compares integers (a number, or the first 8
    // bytes of a text) and, on ties, texts that sit close together in memory instead
    // of following pointers into rows spread over the whole heap.
    struct Key {
        quint64 prefix;
        const char* data;
        qsizetype size;
        quint64 serial;
        Row* row;
        bool null;
    };
    std::vector<Key> keys;
    keys.reserve(m_order.size());
    const bool text = m_indexField >= 0 && IsTextField(m_indexField);
    QByteArray arena;
    if (text) {
        qsizetype total = 0;
        for (const Row* row : m_order)
            total += SortText(row).size();
        // Reserving the total once keeps the arena from reallocating, which would leave the data
        // pointers in earlier keys dangling.
        arena.reserve(total);
    }
    for (Row* row : m_order) {
        // With no index field every key stays null with prefix 0, so the sort falls to serials,
        // that is, insertion order.
        Key key{0, nullptr, 0, row->serial, row, true};
        if (m_indexField >= 0) {
            const Cell& cell = row->cells[size_t(m_indexField)];
            key.null = cell.null;
            if (text) {
                const QByteArray& sortText = SortText(row);
                key.data = arena.constData() + arena.size(); // no reallocation: reserved above
                key.size = sortText.size();
                arena.append(sortText);
                // The first 8 bytes are packed big-endian, with short texts padded by zeros, so
                // comparing prefixes as integers follows byte order. "ab" gives
                // 0x6162000000000000.
                for (qsizetype i = 0; i < 8; ++i)
                    key.prefix = (key.prefix << 8) | (i < key.size ? quint64(static_cast<unsigned char>(key.data[i])) : 0);
            } else {
                // Flipping the sign bit maps -1 to 0x7FFFFFFF and 0 to 0x80000000, so negatives
                // stay below positives.
                key.prefix = quint64(quint32(cell.number) ^ 0x80000000U); // signed order as unsigned
            }
        }
        keys.push_back(key);
    }
    const bool descending = m_indexDescending;
    std::sort(keys.begin(), keys.end(), [text, descending](const Key& a, const Key& b) {
        int c = 0;
        if (a.null != b.null)
            c = a.null ? -1 : 1;
        else if (a.prefix != b.prefix)
            c = a.prefix < b.prefix ? -1 : 1;
        else if (text && (a.size > 8 || b.size > 8 || a.size != b.size))
            c = CompareBytes(QByteArrayView(a.data, a.size), QByteArrayView(b.data, b.size));
        if (c != 0)
            return descending ? c > 0 : c < 0;
        return a.serial < b.serial;
    });
    for (size_t i = 0; i < keys.size(); ++i)
        m_order[i] = keys[i].row;
}

const TMemTable::Row* TMemTable::CurrentRow() const
{
    // Null when the cursor is -1 or past the last row.
    return m_cursor >= 0 && m_cursor < int(m_order.size()) ? m_order[size_t(m_cursor)] : nullptr;
}

void TMemTable::Scrolled()
{
    if (AfterScroll)
        AfterScroll();
}

void TMemTable::SetRecNo(int recNo)
{
    if (m_state != TDataSetState::dsBrowse)
        Post();
    if (m_order.empty())
        return;
    // Out-of-range numbers are clamped: 0 goes to the first row, and 500 in a three-row table to
    // the third.
    m_cursor = std::clamp(recNo, 1, int(m_order.size())) - 1;
    m_bof = m_eof = false;
    Scrolled();
}

void TMemTable::First()
{
    if (m_state != TDataSetState::dsBrowse)
        Post();
    m_cursor = m_order.empty() ? -1 : 0;
    // Bof is set even on a non-empty table; Eof is set only when the table is empty.
    m_bof = true;
    m_eof = m_order.empty();
    Scrolled();
}

void TMemTable::Last()
{
    if (m_state != TDataSetState::dsBrowse)
        Post();
    // On an empty table the cursor becomes -1 and both flags stay set.
    m_cursor = int(m_order.size()) - 1;
    m_eof = true;
    m_bof = m_order.empty();
    Scrolled();
}

void TMemTable::Next()
{
    if (m_state != TDataSetState::dsBrowse)
        Post();
    // At the last row the cursor stays, Eof is set and AfterScroll is not raised.
    if (m_cursor + 1 < int(m_order.size())) {
        ++m_cursor;
        m_bof = false;
        Scrolled();
    } else {
        m_eof = true;
    }
}

void TMemTable::Prior()
{
    if (m_state != TDataSetState::dsBrowse)
        Post();
    // At the first row the cursor stays, Bof is set and AfterScroll is not raised.
    if (m_cursor > 0) {
        --m_cursor;
        m_eof = false;
        Scrolled();
    } else {
        m_bof = true;
    }
}

void TMemTable::Append()
{
    if (m_state != TDataSetState::dsBrowse)
        Post();
    // The buffer gets one null cell per field; the row joins the order only at Post.
    m_buffer = Row{};
    m_buffer.cells.resize(m_fieldDefs.size());
    m_state = TDataSetState::dsInsert;
}

void TMemTable::Edit()
{
    if (m_state == TDataSetState::dsEdit)
        return;
    // Edit while inserting stores the new row first, which makes it current, and then edits that
    // row.
    if (m_state == TDataSetState::dsInsert)
        Post();
    const Row* current = CurrentRow();
    if (!current)
        throw EDatabaseError("Cannot edit: the table has no current row");
    m_buffer = *current;
    m_state = TDataSetState::dsEdit;
}

void TMemTable::Post()
{
    if (m_state == TDataSetState::dsBrowse)
        throw EDatabaseError("Dataset not in edit or insert mode");
    if (m_state == TDataSetState::dsInsert) {
        auto row = std::make_unique<Row>(std::move(m_buffer));
        row->serial = m_nextSerial++;
        Row* raw = row.get();
        m_bySerial.push_back(raw); // serial - m_firstSerial == size before
        m_rows.push_back(std::move(row));
        // Browse state is set before the views are told, so field reads made meanwhile go to
        // stored rows, not the buffer.
        m_state = TDataSetState::dsBrowse;
        InsertIntoOrder(raw);
        m_bof = m_eof = false;
        Scrolled();
        return;
    }
    Row* row = m_order[size_t(m_cursor)];
    m_state = TDataSetState::dsBrowse;
    // Only the index field decides whether the row moves; without an index, nothing moves.
    const bool keyChanged = m_indexField >= 0
                            && (row->cells[size_t(m_indexField)].null != m_buffer.cells[size_t(m_indexField)].null
                                || row->cells[size_t(m_indexField)].text != m_buffer.cells[size_t(m_indexField)].text
                                || row->cells[size_t(m_indexField)].number != m_buffer.cells[size_t(m_indexField)].number);
    // The cells as the buffer has them; the key is made anew when next needed.
    auto takeBuffer = [&] {
        row->cells = std::move(m_buffer.cells);
        DropSortKey(row);
    };
    if (!keyChanged) {
        takeBuffer();
        // The row keeps its position, so views only redraw it.
        emit RowChanged(m_cursor);
        return;
    }
    // A changed key moves the row: out of the order, changed, back in its place.
    emit RowAboutToBeRemoved(m_cursor);
    m_order.erase(std::find(m_order.begin(), m_order.end(), row));
    emit RowRemoved();
    takeBuffer();
    // Reinsertion leaves the cursor on the row at its new position.
    InsertIntoOrder(row);
    Scrolled();
}

void TMemTable::Cancel()
{
    // Nothing stored is touched: an appended row that was never posted simply disappears.
    m_state = TDataSetState::dsBrowse;
    m_buffer = Row{};
}

void TMemTable::Delete()
{
    // Delete while inserting drops only the unposted row.
    if (m_state == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    // Pending edits are dropped first, so the current row is deleted as stored.
    Cancel();
    const Row* current = CurrentRow();
    if (!current)
        throw EDatabaseError("Cannot delete: the table has no current row");
    emit RowAboutToBeRemoved(m_cursor);
    // A view may move the cursor while it is told: take the row out where it is.
    m_order.erase(std::find(m_order.begin(), m_order.end(), current));
    // Deleting the last of three rows at cursor 2 leaves cursor 1; deleting the only row leaves
    // -1.
    m_cursor = std::min(m_cursor, int(m_order.size()) - 1);
    // Clearing the serial slot makes every bookmark of this row invalid.
    m_bySerial[size_t(current->serial - m_firstSerial)] = nullptr;
    const auto owned = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& r) { return r.get() == current; });
    // The row is freed only after it has left m_order, and before RowRemoved.
    m_rows.erase(owned);
    emit RowRemoved();
    if (m_cursor >= int(m_order.size()))
        m_cursor = int(m_order.size()) - 1;
    m_eof = m_bof = m_order.empty();
    Scrolled();
}

void TMemTable::EmptyTable()
{
    Cancel();
    // The next serial is kept, so later rows never reuse earlier serials.
    ReplaceRows({}, m_nextSerial);
}

void TMemTable::ReplaceRows(std::vector<std::unique_ptr<Row>> rows, quint64 nextSerial)
{
    emit AboutToReset();
    m_state = TDataSetState::dsBrowse;
    m_rows = std::move(rows);
    m_nextSerial = nextSerial;
    m_order.clear();
    m_order.reserve(m_rows.size());
    // m_firstSerial is the smallest serial present, or nextSerial with no rows. Serials 5 and 7
    // with nextSerial 9 give 4 slots, with slots 0 and 2 filled. Each row's serial must be unique
    // and below nextSerial to get its own slot.
    m_firstSerial = nextSerial;
    for (const auto& row : m_rows)
        m_firstSerial = std::min(m_firstSerial, row->serial);
    m_bySerial.assign(size_t(nextSerial - m_firstSerial), nullptr);
    m_sortKeys.clear();
    for (const auto& row : m_rows) {
        m_order.push_back(row.get());
        m_bySerial[size_t(row->serial - m_firstSerial)] = row.get();
    }
    // Resort breaks ties by serial, so the result does not depend on the order of the given rows.
    Resort();
    m_cursor = m_order.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_order.empty();
    emit Reset();
    Scrolled();
}

TBookmark TMemTable::GetBookmark() const
{
    const Row* current = CurrentRow();
    // Serial 0 when there is no current row.
    return TBookmark{current ? current->serial : 0};
}

int TMemTable::PositionOf(const TBookmark& bookmark) const
{
    // A deleted row's slot is null, and serials outside the array give null too.
    const Row* row = RowOfSerial(bookmark.Serial);
    if (!row)
        return -1;
    // The order is total (key, then serial), so the row stands where it would be inserted.
    return InsertPosition(row);
}

bool TMemTable::BookmarkValid(const TBookmark& bookmark) const
{
    return PositionOf(bookmark) >= 0;
}

void TMemTable::GotoBookmark(const TBookmark& bookmark)
{
    // A pending edit is posted first, so the position is found in the order that includes it.
    if (m_state != TDataSetState::dsBrowse)
        Post();
    const int position = PositionOf(bookmark);
    if (position < 0)
        throw EDatabaseError("Record not found");
    m_cursor = position;
    m_bof = m_eof = false;
    Scrolled();
}

TBookmark TMemTable::BookmarkAt(int position) const
{
    // at() throws std::out_of_range for a position outside the order.
    return TBookmark{m_order.at(size_t(position))->serial};
}

TMemTable::TField TMemTable::FindField(QByteArrayView name)
{
    return TField(this, FieldNo(name));
}

TMemTable::TField TMemTable::Field(int fieldNo)
{
    // A number past the fields becomes -1, and a negative one stays negative; either gives a field
    // that is not valid.
    return TField(this, fieldNo < m_fieldDefs.size() ? fieldNo : -1);
}

TMemTable::TField TMemTable::FieldByName(QByteArrayView name)
{
    const int fieldNo = FieldNo(name);
    if (fieldNo < 0)
        throw EDatabaseError("Field '" + name.toByteArray() + "' not found");
    return TField(this, fieldNo);
}

void TMemTable::CheckFieldNo(int fieldNo) const
{
    if (fieldNo < 0 || fieldNo >= m_fieldDefs.size())
        throw EDatabaseError("Field number " + QByteArray::number(fieldNo) + " not found");
}

const TMemTable::Cell& TMemTable::CellAt(int position, int fieldNo) const
{
    CheckFieldNo(fieldNo);
    // The position is checked by at(), the field number by CheckFieldNo.
    return m_order.at(size_t(position))->cells[size_t(fieldNo)];
}

const TMemTable::Cell* TMemTable::ReadableCell(int fieldNo) const
{
    CheckFieldNo(fieldNo);
    // While editing or inserting, reads go to the buffer, so fields show unposted values. In
    // browse with no current row the result is null, which TField's getters take as a null field.
    if (m_state != TDataSetState::dsBrowse)
        return &m_buffer.cells[size_t(fieldNo)];
    const Row* row = CurrentRow();
    return row ? &row->cells[size_t(fieldNo)] : nullptr;
}

TMemTable::Cell& TMemTable::WritableCell(int fieldNo)
{
    CheckFieldNo(fieldNo);
    // Writes reach only the buffer, never a stored row directly.
    if (m_state == TDataSetState::dsBrowse)
        throw EDatabaseError("Dataset not in edit or insert mode");
    return m_buffer.cells[size_t(fieldNo)];
}

QByteArray TMemTable::ValueAt(int position, int fieldNo) const
{
    const Cell& cell = CellAt(position, fieldNo);
    // Text fields return their text even when null (empty for a cleared cell); numbers return
    // empty when null.
    return IsText(m_fieldDefs[fieldNo].DataType) ? cell.text : (cell.null ? QByteArray() : QByteArray::number(cell.number));
}

bool TMemTable::IsNullAt(int position, int fieldNo) const
{
    return CellAt(position, fieldNo).null;
}

qint32 TMemTable::IntegerAt(int position, int fieldNo) const
{
    // The stored number is returned even for a null cell (0 for a cleared one).
    return CellAt(position, fieldNo).number;
}

bool TMemTable::BooleanAt(int position, int fieldNo) const
{
    return CellAt(position, fieldNo).number != 0;
}

QString TMemTable::DisplayTextAt(int position, int fieldNo) const
{
    CheckFieldNo(fieldNo);
    return DisplayText(m_order.at(size_t(position)), fieldNo);
}

QString TMemTable::DisplayText(const Row* row, int fieldNo) const
{
    CheckFieldNo(fieldNo);
    if (!row)
        return {};
    const Cell& cell = row->cells[size_t(fieldNo)];
    const int display = DisplayFieldOf(fieldNo);
    switch (m_fieldDefs[fieldNo].DataType) {
    case TFieldType::ftString:
        return OneLine(ScreenText(cell.text)); // a cell shows one line
    case TFieldType::ftMemo:
        return ScreenText(cell.text);
    case TFieldType::ftInteger: {
        if (cell.null)
            return {};
        // With no display entry or an empty format, integers show plain digits. With a format, ','
        // turns on the locale's thousands grouping, and a format without '0' shows zero as empty.
        // The size column's "###,###,###,###" thus groups 1234567 and shows 0 as nothing.
        const QByteArray format = display >= 0 ? m_displayFields[display].DisplayFormat : QByteArray();
        if (format.isEmpty())
            return QString::number(cell.number);
        // '#' is an optional digit: a format without '0' shows nothing for zero.
        if (cell.number == 0 && !format.contains('0'))
            return {};
        QLocale locale;
        locale.setNumberOptions(format.contains(',') ? locale.numberOptions() & ~QLocale::OmitGroupSeparator
                                                     : locale.numberOptions() | QLocale::OmitGroupSeparator);
        return locale.toString(cell.number);
    }
    case TFieldType::ftBoolean: {
        if (cell.null)
            return {};
        // DisplayValues "Read;" shows "Read" for true and nothing for false, and ";" shows nothing
        // for either. Values without ';' fall back to True and False.
        const QByteArray values = display >= 0 ? m_displayFields[display].DisplayValues : QByteArray();
        const qsizetype semicolon = values.indexOf(';');
        if (values.isEmpty() || semicolon < 0)
            return cell.number ? QStringLiteral("True") : QStringLiteral("False");
        return ScreenText(cell.number ? values.left(semicolon) : values.mid(semicolon + 1));
    }
    }
    return {};
}

// --- TField

bool TMemTable::TField::IsNull() const
{
    const Cell* cell = m_table->ReadableCell(m_fieldNo);
    return !cell || cell->null;
}

QByteArray TMemTable::TField::AsString() const
{
    const Cell* cell = m_table->ReadableCell(m_fieldNo);
    if (!cell || cell->null)
        return {};
    // Null gives empty; number fields give their decimal digits.
    return IsText(Def().DataType) ? cell->text : QByteArray::number(cell->number);
}

qint32 TMemTable::TField::AsInteger() const
{
    const Cell* cell = m_table->ReadableCell(m_fieldNo);
    if (!cell || cell->null)
        return 0;
    // Text fields are parsed, and text that is not an integer raises EConvertError.
    if (!IsText(Def().DataType))
        return cell->number;
    int value = 0;
    if (!platform::ParseInteger(cell->text, value))
        throw EConvertError::NotAnInteger(cell->text);
    return value;
}

bool TMemTable::TField::AsBoolean() const
{
    const Cell* cell = m_table->ReadableCell(m_fieldNo);
    // Text fields always read false, whatever their text.
    return cell && !cell->null && !IsText(Def().DataType) && cell->number != 0;
}

QString TMemTable::TField::DisplayText() const
{
    // The same split as ReadableCell: the current row in browse, the buffer otherwise.
    if (m_table->m_state == TDataSetState::dsBrowse)
        return m_table->DisplayText(m_table->CurrentRow(), m_fieldNo);
    return m_table->DisplayText(&m_table->m_buffer, m_fieldNo);
}

void TMemTable::TField::SetAsSharedString(const QByteArray& value)
{
    const TFieldType type = Def().DataType;
    // Any memo, and a string within its Size (or with Size 0 or less), is stored as the given
    // array itself, which Qt's implicit sharing lets many rows hold without a copy. Longer strings
    // and non-text fields go through SetAsString.
    const bool whole = type == TFieldType::ftMemo
                       || (type == TFieldType::ftString && (Def().Size <= 0 || value.size() <= Def().Size));
    if (!whole) {
        SetAsString(QByteArrayView(value));
        return;
    }
    Cell& cell = m_table->WritableCell(m_fieldNo);
    cell.text = value;
    cell.null = false;
}

void TMemTable::TField::SetAsString(QByteArrayView value)
{
    Cell& cell = m_table->WritableCell(m_fieldNo);
    switch (Def().DataType) {
    case TFieldType::ftString:
        // A string field holds at most its size in bytes, like the column it stands for;
        // text that is UTF-8 is cut before a character, never inside one.
        cell.text = value.first(Utf8SafeCut(value, Def().Size > 0 ? Def().Size : value.size())).toByteArray();
        break;
    case TFieldType::ftMemo:
        cell.text = value.toByteArray();
        break;
    case TFieldType::ftInteger: {
        int number = 0;
        // A failed parse throws before the cell changes, so it keeps its old value and null flag.
        if (!platform::ParseInteger(value, number))
            throw EConvertError::NotAnInteger(value.toByteArray());
        cell.number = number;
        break;
    }
    case TFieldType::ftBoolean:
        // Only "True" and "1" read as true; any other text, such as "true" or "yes", stores false.
        cell.number = value == QByteArrayView("True") || value == QByteArrayView("1") ? 1 : 0;
        break;
    }
    cell.null = false;
}

void TMemTable::TField::SetAsInteger(qint32 value)
{
    if (IsText(Def().DataType)) {
        // Decimal text, cut to the field's size like any string.
        SetAsString(QByteArray::number(value));
        return;
    }
    Cell& cell = m_table->WritableCell(m_fieldNo);
    // Booleans store 0 or 1, so 5 becomes 1.
    cell.number = Def().DataType == TFieldType::ftBoolean ? (value != 0) : value;
    cell.null = false;
}

void TMemTable::TField::SetAsBoolean(bool value)
{
    if (IsText(Def().DataType)) {
        // "True" and "False" are also the texts that SetAsString reads as true and false on a
        // boolean field.
        SetAsString(value ? "True" : "False");
        return;
    }
    Cell& cell = m_table->WritableCell(m_fieldNo);
    cell.number = value ? 1 : 0;
    cell.null = false;
}

void TMemTable::TField::Clear()
{
    Cell& cell = m_table->WritableCell(m_fieldNo);
    // Back to a default cell: null, empty text, number 0.
    cell = Cell{};
}
