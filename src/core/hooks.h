// The calls of core/ into the layers above it, filled at start-up by
// wire_layers (app/wiring.cpp); see irc/hooks.h for the rule.
#pragma once

#include "structs.h"

namespace vorn {

struct CoreHooks {
    // Writes the sections of a dump through debug() (app/dump.cpp).
    void (*dump)() = [] {};
    // The row of the command table (commands/) that a command word or its
    // alias names, or null: the debug log hides the words after a command
    // whose row has CF_SECRET.
    const OnMsg* (*find_command)(const char* word) = [](const char*) -> const OnMsg* {
        return nullptr;
    };
};

inline CoreHooks core_hooks;  // filled once by wire_layers (app/wiring.cpp)

}  // namespace vorn
