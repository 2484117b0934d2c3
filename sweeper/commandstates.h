#pragma once

#include <array>
#include <optional>

// The main window's commands, in the order of the command-state table. A command is
// its toolbar button with its main-menu item.
enum class TCommand {
    Open,
    SaveAs,
    Connect,
    Disconnect,
    Offline,
    Delete,
    Undelete,
    View,
    Reply,
    Refresh,
    SweepAndDisconnect,
    SweepAndRefresh,
    ApplyFilter,
    Codepage,
    SelectAll,
    EmailClient,
};
constexpr int kCommandCount = 16;

// The events of the command-state table, in the order of a typical session.
enum class TCommandEvent {
    ProgramStart,
    ConnectAccepted,
    ConnectFailed,
    FillStarts,
    FillEndsOnline,  // the Offline setting off
    FillEndsOffline, // the Offline setting on
    ConnectedOnline, // connected, the Offline setting off (after a fill, or no messages)
    DisconnectedReconnecting,
    DisconnectedOffline,
    Disconnected,
    SweepStarts,
    SweepEnds,     // run to its end or stopped, not failed
    OfflineStarts, // Offline: the session ends, the list stays
};

using TCommandChanges = std::array<std::optional<bool>, kCommandCount>;

// What an event does to each command (indexed by TCommand): on, off, or nothing.
// offlineModeWas is OfflineMode as the event found it; switchClient the setting.
TCommandChanges CommandChanges(TCommandEvent event, bool offlineModeWas, bool switchClient);
