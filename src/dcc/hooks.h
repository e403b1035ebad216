// The calls of dcc/ into the layers above it, filled at start-up by
// wire_layers (app/wiring.cpp); see irc/hooks.h for the rule.
#pragma once

namespace vorn {

struct DccHooks {
    // A line typed in a chat: a command or partyline talk (commands/).
    void (*on_msg)(char* from, char* to, char* msg) = [](char*, char*, char*) {};
    // STATMSG for a superuser who just connected: the status relay on (commands/).
    void (*do_statmsg)(char* from, char* to, char* rest, int cmdlevel) = [](char*, char*, char*,
                                                                            int) {};
    // Announces a partyline user joining (add_del 1) or leaving (0) to the
    // linked bots (link/).
    void (*link_dccuser)(const char* nick, int add_del) = [](const char*, int) {};
};

inline DccHooks dcc_hooks;  // filled once by wire_layers (app/wiring.cpp)

}  // namespace vorn
