#pragma once

#include "platform/userdialogs.h"

#include <QList>
#include <QStringList>

// Answers every message with the next scripted answer (Ok when the script is used up)
// and records what was asked: "caption|text|icon|buttons".
class ScriptedDialogs : public IUserDialogs {
public:
    QList<Answer> answers;
    QStringList asked;

    Answer Message(const QString& text, const QString& caption, Icon icon, Buttons buttons) override
    {
        asked << QStringLiteral("%1|%2|%3|%4").arg(caption, text).arg(int(icon)).arg(int(buttons));
        return answers.isEmpty() ? Answer::Ok : answers.takeFirst();
    }
};
