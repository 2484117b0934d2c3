#pragma once

#include <functional>
#include <utility>

// The one queue of server commands. Every wait of a server command runs the event
// loop, so clicks arrive nested inside it; a second command sent from there would read
// the first one's reply, so none is. An ending command (Disconnect, Offline) asked for
// meanwhile is remembered and run once the running command has stopped after its reply
// in flight; a command asked for while the keep-alive NOOP waits runs after it; any
// other is dropped (its command is off anyway). A close asked for meanwhile is carried
// out first, and never kept for a later session. C is the owner's command (a member
// pointer or an id), compared with ==.
template <typename C>
class TCommandQueue {
public:
    struct Actions {
        std::function<void(C)> run;       // carries one command out (failures handled inside)
        std::function<bool(C)> ending;    // the command ends a session (Disconnect, Offline)
        std::function<bool()> connected;  // a session is open
        std::function<void()> close;      // closes the window
    };

    explicit TCommandQueue(Actions actions) : m_actions(std::move(actions)) {}

    bool Running() const { return m_running; }
    // A close, Disconnect or Offline waits for the running command to stop: a fill, a
    // sweep or local work stops at its next step.
    bool StopAsked() const { return m_closeAsked || m_end != C{}; }
    bool CloseAsked() const { return m_closeAsked; }
    void AskClose() { m_closeAsked = true; }
    // Takes the ending command asked for meanwhile: it is no longer carried out.
    bool TakeEnd() { return std::exchange(m_end, C{}) != C{}; }

    // Runs command now, or keeps it as said above.
    void Run(C command, bool keepAlive = false)
    {
        if (m_running) {
            if (m_actions.ending(command))
                m_end = command;
            else if (m_keepAlive)
                m_deferred = command;
            return;
        }
        m_running = true;
        m_keepAlive = keepAlive;
        m_actions.run(command);
        m_running = false;
        m_keepAlive = false;
        Finish();
    }

    // The keep-alive NOOP has failed: what is asked for from now on is no longer kept
    // for after it.
    void KeepAliveEnded() { m_keepAlive = false; }

    // Work of the owner's that holds the queue like a server command (a filter, a list
    // being read): commands asked for meanwhile are kept or dropped as above.
    void BeginHeld() { m_running = true; }
    void EndHeld()
    {
        m_running = false;
        Finish();
    }

private:
    // What was asked for while a command ran: a close now; an ending command for a
    // session still open; else the command kept while the NOOP waited.
    void Finish()
    {
        const C end = std::exchange(m_end, C{});
        const C deferred = std::exchange(m_deferred, C{});
        if (std::exchange(m_closeAsked, false)) {
            m_actions.close();
            return;
        }
        if (end != C{} && m_actions.connected())
            Run(end);
        else if (deferred != C{})
            Run(deferred);
    }

    Actions m_actions;
    bool m_running = false;
    bool m_keepAlive = false; // the running command is the keep-alive NOOP
    bool m_closeAsked = false;
    C m_end{};      // an ending command asked for meanwhile
    C m_deferred{}; // a command asked for while the NOOP waited
};
