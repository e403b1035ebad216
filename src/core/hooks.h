// The calls of core/ into the layers above it, filled at start-up by
// wire_layers (app/wiring.cpp); see irc/hooks.h for the rule.
#pragma once

namespace vorn {

struct CoreHooks {
    // Writes the sections of a dump through debug() (app/dump.cpp).
    void (*dump)() = [] {};
    // True when the words after this command word are secrets (the
    // command table's CF_SECRET bit, commands/): the debug log hides them.
    bool (*secret_command)(const char* word) = [](const char*) { return false; };
};

inline CoreHooks core_hooks;  // filled once by wire_layers (app/wiring.cpp)

}  // namespace vorn
