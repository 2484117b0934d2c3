#pragma once

// The Alt keys of a window (its buttons and the labels of its fields) or of a menu:
// what has none, and which key two items share.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QStringList>
#include <QWidget>

// The key of "&Save as..." is 's'; none for a text without one ("&&" is a plain &).
inline QChar MnemonicOf(const QString& text)
{
    for (qsizetype at = text.indexOf(QLatin1Char('&')); at >= 0 && at + 1 < text.size();
         at = text.indexOf(QLatin1Char('&'), at + 2)) {
        if (text[at + 1] != QLatin1Char('&'))
            return text[at + 1].toLower();
    }
    return {};
}

// "no key: Help", "shared d: &Delete, &Default"; empty when every text has a key of
// its own.
inline QStringList MnemonicFaults(const QStringList& texts)
{
    QStringList faults;
    QMap<QChar, QStringList> byKey;
    for (const QString& text : texts) {
        const QChar key = MnemonicOf(text);
        if (key.isNull())
            faults << QStringLiteral("no key: ") + text;
        else
            byKey[key] << text;
    }
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        if (it.value().size() > 1)
            faults << QStringLiteral("shared %1: %2").arg(it.key()).arg(it.value().join(QStringLiteral(", ")));
    }
    return faults;
}

// The texts that take an Alt key in a window: its buttons (but OK and Cancel, which
// answer to Return and Escape), and the labels that name a field, shown with the window.
inline QStringList MnemonicTexts(const QWidget* window)
{
    QStringList texts;
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        const QString text = button->text();
        if (button->isVisibleTo(window) && !text.isEmpty() && text != QLatin1String("OK")
            && text != QLatin1String("Cancel"))
            texts << text;
    }
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->buddy() && label->isVisibleTo(window))
            texts << label->text();
    }
    return texts;
}

// The items of a menu.
inline QStringList MnemonicTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isVisible())
            texts << action->text();
    }
    return texts;
}
