#pragma once

#include <QByteArray>

#include <exception>

// The base exception of the system. Its message is kept as bytes so that a server's
// reply line travels unchanged, CR LF included.
class Exception : public std::exception {
public:
    explicit Exception(QByteArray message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.constData(); }
    const QByteArray& Message() const noexcept { return m_message; }

private:
    QByteArray m_message;
};

// A text that should have been a number: "'%s' is not a valid integer value".
class EConvertError : public Exception {
public:
    using Exception::Exception;
    static EConvertError NotAnInteger(const QByteArray& text);
};

namespace platform {

// Parses an optionally signed decimal integer that fills the whole text: no blanks,
// no other characters, no overflow. Returns false otherwise and leaves value alone.
bool ParseInteger(QByteArrayView text, int& value, bool allowSign = true);

// The application's general error display: where a failure that escapes an event
// handler ends up. The windows install their own; the default writes a warning.
using UnhandledErrorHandler = void (*)(const std::exception& error);
void SetUnhandledErrorHandler(UnhandledErrorHandler handler);
void ReportUnhandled(const std::exception& error);

} // namespace platform
