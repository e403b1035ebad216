// The calls of irc/ into the layers above it.
//
// A lower layer never names an upper one. Where a server line ends in work
// of a layer above (a join in the protection rules, a message in the command
// dispatcher, a reply in a DCC chat or over the link), irc/ calls through a
// slot of `irc_hooks`, which the upper layers' functions fill at start-up
// (app/wiring.cpp, wire_layers). Until then every slot does nothing and
// answers "no", so a test of this layer alone needs no upper layer.
#pragma once

#include "structs.h"

namespace vorn {

struct IrcHooks {
    // ---------------------------------------------------------------- replies (irc/output.cpp)
    // Delivers `text` to the DCC chat of `to` (dcc/): 1 when there is one.
    int (*send_chat)(const char* to, const char* text) = [](const char*, const char*) { return 0; };
    // Relays one reply line to a user of another bot of the link network (link/).
    void (*link_reply)(aBotLink* from, char* line) = [](aBotLink*, char*) {};
};

inline IrcHooks irc_hooks;  // filled once by wire_layers (app/wiring.cpp)

}  // namespace vorn
