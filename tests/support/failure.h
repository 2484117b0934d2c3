#pragma once

#include "platform/exception.h"

#include <QByteArray>

// Runs f and returns the message of the exception of type E that it raises, or
// "<no exception>" when it raises none (so a comparison fails with a clear text).
template <typename E = Exception, typename F>
QByteArray FailureOf(F&& f)
{
    try {
        f();
    } catch (const E& error) {
        return error.Message();
    }
    return "<no exception>";
}
