#include "sweeper/commandstates.h"

namespace {

// One row per event; one cell per command in TCommand's order: '1' on, '0' off, '-'
// unchanged, 'a' off only when OfflineMode was on, 'b' off only when SwitchClient
// is on. (Blanks only for reading.) Opening a list and the current row's Delete and
// Undelete are set where they happen.
struct Row {
    TCommandEvent event;
    const char* cells;
};

//                                               Op Sa Co Di Of De Un Vi Re Rf SD SR AF Cp SA EC
constexpr Row kTable[] = {
    {TCommandEvent::ProgramStart,             "1  0  1  0  0  0  0  0  0  0  0  0  0  0  0  1"},
    {TCommandEvent::ConnectAccepted,          "0  a  0  a  a  a  a  -  -  -  a  a  a  a  a  b"},
    {TCommandEvent::ConnectFailed,            "1  -  1  -  -  -  -  -  -  -  -  -  -  -  -  1"},
    {TCommandEvent::FillStarts,               "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -  b"},
    {TCommandEvent::FillEndsOnline,           "-  -  -  1  1  1  -  1  1  1  1  1  1  1  1  1"},
    {TCommandEvent::FillEndsOffline,          "-  -  -  -  -  -  -  -  1  -  -  -  -  -  -  1"},
    {TCommandEvent::ConnectedOnline,          "-  -  -  1  1  -  -  -  -  -  -  -  -  -  -  -"},
    {TCommandEvent::DisconnectedReconnecting, "-  0  0  0  0  0  0  0  0  0  0  0  0  0  0  1"},
    {TCommandEvent::DisconnectedOffline,      "1  -  1  -  -  -  -  0  -  0  -  -  -  -  -  1"},
    {TCommandEvent::Disconnected,             "1  0  1  0  0  0  0  0  0  0  0  0  0  0  0  1"},
    {TCommandEvent::SweepStarts,              "-  -  -  -  -  0  0  0  0  0  0  0  0  0  0  b"},
    {TCommandEvent::SweepEnds,                "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -  1"},
    {TCommandEvent::OfflineStarts,            "-  1  1  0  0  0  0  -  -  0  0  0  0  -  -  -"},
};

} // namespace

TCommandChanges CommandChanges(TCommandEvent event, bool offlineModeWas, bool switchClient)
{
    TCommandChanges changes{};
    for (const Row& row : kTable) {
        if (row.event != event)
            continue;
        int command = 0;
        for (const char* cell = row.cells; *cell && command < kCommandCount; ++cell) {
            switch (*cell) {
            case ' ': continue;
            case '1': changes[size_t(command)] = true; break;
            case '0': changes[size_t(command)] = false; break;
            case 'a':
                if (offlineModeWas)
                    changes[size_t(command)] = false;
                break;
            case 'b':
                if (switchClient)
                    changes[size_t(command)] = false;
                break;
            default: break; // '-'
            }
            ++command;
        }
    }
    return changes;
}
