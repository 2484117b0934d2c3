#pragma once

#include "platform/userdialogs.h"

#include <QByteArray>
#include <QString>

// The modal questions of the main window: the messages, and the authentication
// dialog after a refused log-in. Tests answer them with a script.
class IMainDialogs : public IUserDialogs {
public:
    // Shows the authentication dialog for host with the user name and password
    // filled in; false on Cancel, else the corrected values are in user and password.
    virtual bool AskAuthentication(const QString& host, QByteArray& user, QByteArray& password) = 0;
    // The standard open and save dialogs, with one filter ("Quarrow lists (*.qrl)")
    // and the suffix added to a name typed without one; the save dialog does not
    // ask before replacing a file; suggested is the name it offers. An empty text when
    // the user cancels.
    virtual QString AskOpenFileName(const QString& filter, const QString& suffix)
    {
        Q_UNUSED(filter);
        Q_UNUSED(suffix);
        return {};
    }
    // Where to teach the learned filter from (a folder or file) and as what; false on
    // Cancel.
    virtual bool AskTeachSource(QString& path, bool& spam)
    {
        Q_UNUSED(path);
        Q_UNUSED(spam);
        return false;
    }
    virtual QString AskSaveFileName(const QString& filter, const QString& suffix, const QString& suggested = {})
    {
        Q_UNUSED(filter);
        Q_UNUSED(suffix);
        Q_UNUSED(suggested);
        return {};
    }
};
