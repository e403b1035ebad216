// The periodic work of every bot: channel upkeep, the slow steps, the
// status line, saving the lists; driven by `now`.
#pragma once

#include <ctime>

#include "structs.h"

namespace vorn {

// The periodic work of every online bot; once per pass of the main loop.
void reset_botstate();

// The second at which the periodic work next has something for `bot` that
// must not wait for the loop's idle wait: the next rejoin step while a
// channel is to be joined again (after a reconnect, a kick or a refused
// join); 0 when there is none. The main loop takes its wait from it.
time_t bot_next_due(const aBot* bot);

// Sends one batch of the channel's voice queue.
void parse_avoice(aChan* chan);

// Adjusts the channel's +l user limit to its member count.
void check_dynamic(aChan* chan);

}  // namespace vorn
