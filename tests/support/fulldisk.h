#pragma once

#include <csignal>
#include <sys/resource.h>

// Every write of this process that would take a file past one byte fails, as on a
// full disk, while it lives.
class TFullDisk {
public:
    TFullDisk()
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_signal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~TFullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_signal);
    }
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;

private:
    rlimit m_old{};
    void (*m_signal)(int) = nullptr;
};
