#pragma once

#include "platform/exception.h"

#include <QAbstractSocket>
#include <QByteArray>

// A failure of the connection itself (look-up, connect, send, read).
class ESockError : public Exception {
public:
    using Exception::Exception;
};

// A wait that was ended by Cancel.
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};

// A wait that ended because the time allowed for the whole operation (the socket's
// Deadline) ran out; the connection has been dropped.
class EDeadlineExpired : public ESockError {
public:
    using ESockError::ESockError;
};

// The socket error text for a WinSock error number: "10061:Connection refused".
// 0 gives an empty text; a number outside the table "Unknown Error No. <n>".
QByteArray LookupErrorMessage(int errorNumber);

// The WinSock error number that stands for one of Qt's socket errors.
int WinsockErrorNumber(QAbstractSocket::SocketError error);
