#pragma once

// GMime before Qt: GLib headers use "signals" as a name, which Qt defines as a macro.
#include <gmime/gmime.h>

// GMime's one-time set-up, for the data layer's few functions in front of it.
inline void EnsureGMime()
{
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}
