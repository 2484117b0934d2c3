#pragma once

#include <QString>

// Every modal message or question of the programs goes through this interface, so
// that tests answer them without a modal loop. The windows install the QMessageBox
// implementation; tests a scripted one.
class IUserDialogs {
public:
    enum class Icon { Information, Stop, Question, Warning };
    enum class Buttons { Ok, YesNo, OkCancel };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~IUserDialogs() = default;
    virtual Answer Message(const QString& text, const QString& caption, Icon icon, Buttons buttons) = 0;
};
