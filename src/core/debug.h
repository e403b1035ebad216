// The debug log and the dump file.
//
// The debug log is a stream of free-form lines written in debug mode. The
// dump is a snapshot of the whole process state (build constants, bots,
// servers, userlists, channels, chats, the link tables in the full build,
// and every tracked block with "(Leak)" on those that nothing reaches),
// written to a new file "debug.<now>" in the working directory. Passwords
// appear in a dump only as "(set)" or "(not set)".
#pragma once

#include <ctime>

#include "structs.h"

namespace vorn {

// Writes one formatted line to the debug log when debug mode is on; the
// format supplies its own line end. The log opens on the first line: the
// -o file (mode 0600; when it cannot be opened debug mode goes off), else
// descriptor 0. A failed write switches debug mode off for good.
[[gnu::format(printf, 1, 2)]] void debug(const char* format, ...);

// Writes a dump to a new file named after `now` (its sections come from
// core_hooks.dump, app/dump.cpp); the running debug log is left as it was.
// False when the file cannot be made. DEBUG, SIGUSR2, the exit path with -X,
// the crash handler and allocation failure call it.
bool do_debug();

// `t` in the form of ctime() without its line end. Static result.
char* atime(time_t t);

// The name of `id` in a table ending with a null name, or "UNKNOWN".
const char* strdef(const DEFstruct* table, int id);

// Allocation failure: writes the dump and ends the process with status 1.
[[noreturn]] void out_of_memory();

}  // namespace vorn
