#pragma once

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

class TMainForm;

// Draws the mark pictures of the list's column 0 (marked, not marked, offline), the
// bold face of marked rows, and the Spam cell of a row the learned filter is unsure
// of: amber behind it and a question mark beside the score.
class TMarkDelegate : public QStyledItemDelegate {
public:
    explicit TMarkDelegate(TMainForm* form);

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    void LoadMarks();
    void FreeMarks() { m_marks.clear(); }

    int SpamColumn = -1;

private:
    TMainForm* m_form;
    QHash<QByteArray, QPixmap> m_marks;
};
