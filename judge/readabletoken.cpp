#include "judge/readabletoken.h"

#include "data/screentext.h"

#include <QList>
#include <QPair>

QString ReadableToken(const QByteArray& token)
{
    static const QList<QPair<QByteArray, QString>> kinds{
        {"s:", QStringLiteral("subject")},          {"n:", QStringLiteral("sender's name")},
        {"fa:", QStringLiteral("sender")},          {"fd:", QStringLiteral("sender's domain")},
        {"fs:", QStringLiteral("sender's shape")},  {"rt:", QStringLiteral("Reply-To")},
        {"rp:", QStringLiteral("Return-Path")},     {"to:", QStringLiteral("To")},
        {"h:", QStringLiteral("field")},            {"o:", QStringLiteral("field order")},
        {"ip:", QStringLiteral("relay network")},   {"rh:", QStringLiteral("relay")},
        {"rs:", QStringLiteral("relay name shape")}, {"rw:", QStringLiteral("relay protocol")},
        {"cs:", QStringLiteral("charset")},         {"8bit:", QStringLiteral("8-bit field")},
        {"mid:", QStringLiteral("Message-ID shape")}, {"midd:", QStringLiteral("Message-ID domain")},
        {"m:", QStringLiteral("mailer")},           {"ct:", QStringLiteral("content type")},
        {"ctc:", QStringLiteral("charset")},        {"ctb:", QStringLiteral("boundary shape")},
        {"cte:", QStringLiteral("transfer encoding")}, {"dz:", QStringLiteral("time zone")},
        {"dd:", QStringLiteral("Date")},            {"date:", QStringLiteral("Date")},
        {"nrcv:", QStringLiteral("relays")},        {"l:", QStringLiteral("list")},
        {"b:", QStringLiteral("body")},             {"u:", QStringLiteral("link")},
    };
    for (const auto& [prefix, name] : kinds) {
        if (token.startsWith(prefix))
            return name + QStringLiteral(": ") + OneLine(RawScreenText(token.mid(prefix.size())));
    }
    return OneLine(RawScreenText(token));
}
