#pragma once

#include "platform/registry.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <climits>
#include <variant>

// One stored setting of a record S: its value name and the member that holds it.
// Flags and integers are 32-bit integers of the store, texts are strings. A number
// (a time, a size, a port) is held within [min, max], the values it can mean, so a
// store edited by hand or by another program cannot make a time overflow or a size
// absurd. A choice among a few values keeps the full range: a value the program does
// not know already reads as its default.
template <typename S>
struct TSettingItem {
    const char* name;
    std::variant<bool S::*, int S::*, QByteArray S::*> member;
    int min = INT_MIN;
    int max = INT_MAX;
};

// The widest a window, a column or a pane may be, and the farthest a window may stand
// from the screen's origin, in pixels.
constexpr int kMaxPixels = 100000;

// Reads one value into the record; a missing or mistyped flag or integer raises
// ERegistryException, a missing text reads as empty, an integer out of its range
// reads as the nearest end of it.
template <typename S>
void ReadSetting(const TRegistry& registry, S& settings, const TSettingItem<S>& item)
{
    const QString name = QLatin1String(item.name);
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(settings.*member)>;
            if constexpr (std::is_same_v<T, bool>)
                settings.*member = registry.ReadBool(name);
            else if constexpr (std::is_same_v<T, int>)
                settings.*member = std::clamp(registry.ReadInteger(name), item.min, item.max);
            else
                settings.*member = registry.ReadString(name);
        },
        item.member);
}

template <typename S>
void WriteSetting(TRegistry& registry, const S& settings, const TSettingItem<S>& item)
{
    const QString name = QLatin1String(item.name);
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(settings.*member)>;
            if constexpr (std::is_same_v<T, bool>)
                registry.WriteBool(name, settings.*member);
            else if constexpr (std::is_same_v<T, int>)
                registry.WriteInteger(name, settings.*member);
            else
                registry.WriteString(name, settings.*member);
        },
        item.member);
}
