#pragma once

#include <QByteArray>
#include <QString>

// A token as the Why names it: "subject: viagra", "sender's domain: spam.example".
QString ReadableToken(const QByteArray& token);
