#pragma once

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

class TMainForm;

// Draws the mark pictures of the list's column 0 (marked, not marked, offline) and
// the bold face of marked rows.
class TMarkDelegate : public QStyledItemDelegate {
public:
    explicit TMarkDelegate(TMainForm* form);

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    void LoadMarks();
    void FreeMarks() { m_marks.clear(); }

private:
    TMainForm* m_form;
    QHash<QByteArray, QPixmap> m_marks;
};
