// The calls of guard/ into the layers above it, filled at start-up by
// wire_layers (app/wiring.cpp); see irc/hooks.h for the rule.
#pragma once

namespace vorn {

struct GuardHooks {
    // Asks the linked bots to op `nick` on `channel` ($NEEDOP, link/).
    void (*link_ask_op)(const char* channel, const char* nick) = [](const char*, const char*) {};
    // A line of the current bot on the partyline (commands/).
    void (*partyline)(const char* text) = [](const char*) {};
};

inline GuardHooks guard_hooks;  // filled once by wire_layers (app/wiring.cpp)

}  // namespace vorn
