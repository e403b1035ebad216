// The calls of link/ into the layers above it, filled at start-up by
// wire_layers (app/wiring.cpp); see irc/hooks.h for the rule.
#pragma once

#include "structs.h"

namespace vorn {

struct LinkHooks {
    // A command line of a telnet chat, a pipe user or a peer (commands/).
    void (*on_msg)(char* from, char* to, char* msg) = [](char*, char*, char*) {};
    // The row of the command table that a word or its alias names, or null.
    const OnMsg* (*find_command)(const char* word) = [](const char*) -> const OnMsg* {
        return nullptr;
    };
};

inline LinkHooks link_hooks;  // filled once by wire_layers (app/wiring.cpp)

}  // namespace vorn
