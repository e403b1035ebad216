// The dump of the process state: build constants, bots, servers, userlists,
// channels, chats, the link tables in the full build, and every tracked
// block with "(Leak)" on those that nothing reaches. Passwords appear only
// as "(set)" or "(not set)". do_debug (core/debug.h) writes it to its file.
#pragma once

#include "structs.h"

namespace vorn {

// Every section, through debug(): what core_hooks.dump calls.
void dump_process_state();

// The three sections of a dump.
void debug_core();
void debug_links();  // full build; nothing in the reduced one
void debug_memory();

// One server record in the dump, each line after `prefix`.
void debug_server(const aServer* server, const char* prefix);

// The name of a function that allocates tracked blocks, or null.
const char* proc_lookup(const void* address);

// The link states and node types (CNdefs, the bot states, is in combot.h).
extern const DEFstruct LNdefs[];

}  // namespace vorn
