// Helpers shared by the user, list and spy command handlers (users.cpp,
// lists.cpp, spy.cpp). The handlers themselves are declared in commands.h.
#pragma once

#include "structs.h"

namespace vorn {

// The caller's level for an action on `channel`. A channel argument of "*"
// (every channel) counts only the caller's records for all channels (the
// lookup channel "-"), so that a master of one channel cannot act on all
// of them; any other channel is get_userlevel's answer.
int caller_level(const char* from, const char* channel);

// time2str of `when`, or "" when it cannot be formatted (time 0).
const char* time_text(time_t when);

}  // namespace vorn
