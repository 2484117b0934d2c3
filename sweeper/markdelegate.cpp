/*
 * Styles and draws the message list's cells. initStyleOption runs first and sets the bold face and
 * the amber unsure look. The base paint then draws the cell, and paint lays one mark picture over
 * each column-0 cell. paint reads the pictures from the name-to-picture table that LoadMarks
 * fills; before LoadMarks or after FreeMarks, a lookup gives an empty pixmap.
 */
#include "sweeper/markdelegate.h"

#include "resources/pictures.h"
#include "sweeper/mainform.h"

#include <QPainter>

TMarkDelegate::TMarkDelegate(TMainForm* form) : QStyledItemDelegate(form), m_form(form) {}

void TMarkDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (m_form->RowDrawnBold(index.row(), option->state & QStyle::State_Selected))
        option->font.setBold(true);
    // SpamColumn starts at -1, so no cell gets the unsure look until the form sets a column.
    if (index.column() == SpamColumn && m_form->Controller->Unsure(index.row())) {
        // Half-transparent: it reads on a light and on a dark list alike.
        option->backgroundBrush = QColor(255, 170, 0, 110);
        option->text += QStringLiteral(" ?");
    }
}

void TMarkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const TMemTable* table = m_form->Controller->Messages();
    if (index.column() != 0 || table->IsEmpty())
        return;
    const char* name = m_form->Controller->OfflineMode()                             ? "X_QRGLYPH_NEUTRAL"
                       : table->BooleanAt(index.row(), table->FieldNo("Deleted")) ? "X_QRGLYPH_DELETE"
                                                                                   : "X_QRGLYPH_NORMAL";
    const QRect cell = option.rect;
    // Centres a 14-pixel picture in the cell: for left 0 and right 39, x is (0 + 39 - 14) / 2 =
    // 12.
    const QPoint corner((cell.left() + cell.right() - 14) / 2, (cell.top() + cell.bottom() - 14) / 2);
    painter->drawPixmap(corner, m_marks.value(name));
}

void TMarkDelegate::LoadMarks()
{
    for (const char* name : {"X_QRGLYPH_DELETE", "X_QRGLYPH_NORMAL", "X_QRGLYPH_NEUTRAL"})
        m_marks.insert(name, pictures::Mark(name));
}
