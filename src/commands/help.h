// Usage lines and the HELP command.
#pragma once

namespace vorn {

// The help file, read only.
inline constexpr const char* HELPFILE = "./vorn.help";

// A row of the usage table `ulist`: a command name (or LINK-ADD, LINK-DEL,
// LINK-PORT) and its usage text; "@" in front stands for the key.
struct aUsageList {
    const char* command;
    const char* usage;
};

extern const aUsageList ulist[];

// Sends the usage line of key `arg` to `to`; "Usage: (missing)" for an
// unknown key. Called by nearly every command handler.
void usage(const char* to, const char* arg);

// USAGE and HELP.
void do_usage(char* from, char* to, char* rest, int cmdlevel);
void do_help(char* from, char* to, char* rest, int cmdlevel);

// The HELP line buffer: flushes `line` (lowered outside 0x1F spans) to
// `from` when its length plus `len` exceeds 70; 1 when it flushed.
int print_help(const char* from, char* line, int len);

// The per-line callback of the help-file scan (its state: dh_* in
// global.h); 1 stops the reading.
int do_help_callback(char* line);

}  // namespace vorn
