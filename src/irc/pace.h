// The default pace of the send queue by the kind of server the bot is on:
// what its 004 (name and version) and 005 (PENALTY) say, and what that
// family publishes about the lines a client may send. A server line's
// SENDQ setting always wins; a server of no known family gets the cautious
// pace of SERVER_PACE_UNKNOWN.
#pragma once

#include "structs.h"

namespace vorn {

// The bucket one family of servers allows a client: `burst` lines at once,
// then `rate` thousandths of a line per second, `budget` bytes unparsed.
struct ServerPace {
    const char* family;
    int burst;
    int rate;
    int budget;
};

// A server that says nothing known: 5 lines at once, then one a second.
inline constexpr ServerPace SERVER_PACE_UNKNOWN = {"unknown", 5, 1000, 2048};

// The pace of the server whose 004 version word is `version` (null or empty
// when unknown); `penalty` when its 005 named PENALTY (the IRCnet rules of a
// command's cost in seconds).
ServerPace server_pace(const char* version, bool penalty);

// Applies `p` to a running queue: the new burst, rate and byte budget, the
// tokens it holds cut to the new burst and budget. Waiting lines stay.
void sendq_pace(aSendQ& q, const ServerPace& p);

// The current bot's queue takes the pace of its server from the version
// word of its 004 (ircd_version) and `penalty`, unless the server's SENDQ
// set one.
// Called at the 004 and at a 005 that names PENALTY.
void pace_current_server(bool penalty);

}  // namespace vorn
