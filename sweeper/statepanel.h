#pragma once

#include <QLabel>

// The status bar's state panel: as wide as its text where the bar has room. Where it
// has not, the start of the text gives way ("…of 3 accounts (Old failed)"), so that
// its end, which names the accounts that failed, stays in sight. text() keeps the
// whole text (a screen reader reads it; the tool tip gives the reasons).
class TStatePanel : public QLabel {
    Q_OBJECT
public:
    explicit TStatePanel(const QString& text, QWidget* parent = nullptr);

    // The text as the panel draws it at its present width.
    QString ShownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
