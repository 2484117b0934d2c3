#pragma once

#include <QByteArray>

// Small pieces that the POP3 session's source files share.
namespace pop3 {

// Sets a busy mark and clears it again on every way out.
class BusyMark {
public:
    BusyMark(bool& mark, bool clear = true) : m_mark(mark), m_clear(clear) { m_mark = true; }
    ~BusyMark()
    {
        if (m_clear)
            m_mark = false;
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    bool& m_mark;
    bool m_clear;
};

// A command with a message number: "RETR 7".
inline QByteArray Command(const char* verb, int number)
{
    return QByteArray(verb) + ' ' + QByteArray::number(number);
}

} // namespace pop3
