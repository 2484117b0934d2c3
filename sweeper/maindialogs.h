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
};
