#pragma once

#include <QStringList>

class ISecretStore;
class TAccPropForm;
class TMemTable;

// The folders of the server an account dialog shows, for its "List folders..." button:
// the dialog's host, port, security and user with the password typed there, or, in the
// properties of the account that accTable is on, the stored one while the host and user
// are still the stored ones. OAuth 2.0 log-ins cannot list them here; that is said.
QStringList ServerFolderList(const TAccPropForm& form, TMemTable& accTable, quint16 scrambleKey,
                             ISecretStore& secrets);
