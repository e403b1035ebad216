// Debug log and dumps.
#pragma once

namespace vorn {

// Writes one formatted line to the debug log when debug mode is on; the
// format supplies its own line end.
[[gnu::format(printf, 1, 2)]] void debug(const char* format, ...);

// Writes a dump of the process state; reports to `from` when not null.
void do_debug(const char* from);

// Allocation failure: writes the dump and ends the process with status 1.
[[noreturn]] void out_of_memory();

}  // namespace vorn
