/*
 * Parses integers strictly, builds the conversion error's message, and keeps a replaceable
 * process-wide handler for errors that escape event handlers.
 */
#include "platform/exception.h"

#include <QtGlobal>

#include <limits>

EConvertError EConvertError::NotAnInteger(const QByteArray& text)
{
    return EConvertError("'" + text + "' is not a valid integer value");
}

namespace platform {

bool ParseInteger(QByteArrayView text, int& value, bool allowSign)
{
    qsizetype i = 0;
    bool negative = false;
    if (allowSign && !text.isEmpty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Empty text or a sign alone is not a number.
    if (i == text.size())
        return false;
    qint64 result = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
        // One past the int maximum is let through so that "-2147483648" parses; "2147483648" also
        // passes here and is refused after the sign is applied.
        if (result > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    if (negative)
        result = -result;
    if (result > std::numeric_limits<int>::max())
        return false;
    value = int(result);
    return true;
}

namespace {
void WarnUnhandled(const std::exception& error)
{
    qWarning("Unhandled error: %s", error.what());
}
UnhandledErrorHandler g_handler = &WarnUnhandled;
} // namespace

void SetUnhandledErrorHandler(UnhandledErrorHandler handler)
{
    // A null handler brings back the default warning.
    g_handler = handler ? handler : &WarnUnhandled;
}

void ReportUnhandled(const std::exception& error)
{
    g_handler(error);
}

} // namespace platform
