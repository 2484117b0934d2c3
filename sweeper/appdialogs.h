/*
 * Implements IMainDialogs with real widgets: message boxes go through a TMessageBoxDialogs made
 * for the same parent, and the other questions go through forms.
 */
#pragma once

#include "platform/widgets/messageboxes.h"
#include "sweeper/maindialogs.h"

// The main window's questions as real dialogs.
class TAppDialogs : public IMainDialogs {
public:
    explicit TAppDialogs(QWidget* parent = nullptr) : m_parent(parent), m_boxes(parent) {}
    // Rebuilds the message-box helper as well, so boxes and forms open over the same new parent.
    void SetParent(QWidget* parent) { m_parent = parent; m_boxes = TMessageBoxDialogs(parent); }
    Answer Message(const QString& text, const QString& caption, Icon icon, Buttons buttons) override
    {
        return m_boxes.Message(text, caption, icon, buttons);
    }
    bool AskAuthentication(const QString& host, QByteArray& user, QByteArray& password) override;
    QString AskOpenFileName(const QString& filter, const QString& suffix) override;
    QString AskSaveFileName(const QString& filter, const QString& suffix, const QString& suggested = {}) override;
    bool AskTeachSource(QString& path, bool& spam) override;

private:
    QWidget* m_parent;
    TMessageBoxDialogs m_boxes;
};
