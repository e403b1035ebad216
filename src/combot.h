// Bots, servers, services, the periodic work and server input.
#pragma once

#include "structs.h"

namespace vorn {

// A new bot at the head of botlist.
aBot* add_bot(const char* nick);

// Releases everything a bot owns (channels, users, chats, lists, variables)
// and the bot itself, without any output. signoff() and the test reset use it.
void free_bot(aBot* bot);

}  // namespace vorn

namespace vorn {

// Reads and handles what current's server socket has (connect completion,
// registration, every complete line, end of stream).
void parse_server_input();

}  // namespace vorn
