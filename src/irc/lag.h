// The round trip to the server, measured with the bot's own PING: one soon
// after the bot has registered, then one a minute.
#pragma once

#include <ctime>

#include "structs.h"

namespace vorn {

inline constexpr time_t LAG_FIRST = 5;                // seconds from registration to the first PING
inline constexpr time_t LAG_INTERVAL = 60;            // seconds between two PINGs
inline constexpr const char* LAG_TOKEN = "vorn-lag";  // what the PING carries

// A new connection has registered: the old measurement goes, the first
// PING is due LAG_FIRST seconds later.
void lag_start(aBot* bot);

// Sends the next PING of `current` when it is due and none is unanswered
// (one unanswered for LAG_INTERVAL is given up and sent again).
void lag_upkeep();

// When the loop must wake for `bot`'s next PING; 0 when it is not online.
time_t lag_due(const aBot* bot);

// PONG <server> :<token>: the answer to the bot's PING.
void parse_pong(char* from, char* rest);

}  // namespace vorn
