/*
 * A label that paints its text cut from the left with an ellipsis to fit its contents width, while
 * text() still returns the whole string.
 */
#include "sweeper/statepanel.h"

#include <QPainter>
#include <QStyle>

TStatePanel::TStatePanel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QString TStatePanel::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideLeft, contentsRect().width());
}

QSize TStatePanel::minimumSizeHint() const
{
    // It may give way down to a few letters; the bar decides how much.
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026Mmm")), QLabel::minimumSizeHint().height()};
}

void TStatePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Draws ShownText() in place of QLabel's own painting, which would draw the whole text.
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}
