// The command dispatcher, command levels and the levels file.
//
// The channel-event handlers of this module live in events.cpp (events.h).
#pragma once

#include <string>

#include "structs.h"

namespace vorn {

// Dispatches one line from `from` addressed to `to` (a channel, the bot's
// nick, or "-" for a line replayed when a DCC chat connects). `msg` is
// modified in place. CurrentUser, CurrentShit and CurrentNick are set by the
// caller. Called by parse_privmsg, the DCC and telnet input, the hang-up
// command file and the link's remote commands.
void on_msg(char* from, char* to, char* msg);

// The current level of the row named `name` (no regard to case, aliases not
// consulted), or -1 when there is none.
int level_needed(const char* name);

// A line of the current bot on the partyline of every bot (and the link
// network): what the wave detectors tell of their incidents.
void partyline_notice(const char* text);

// The row named `name` or, when `use_alias` is set, whose alias is `name`
// (no regard to case); null when none.
OnMsg* find_command(const char* name, int use_alias);

// Writes the levels file whole through its temporary (core/savefile.h): 1,
// or 0 when it can't be written (the old file then left whole).
int write_levelfile();

// read_levelfile's result for a damaged file.
inline constexpr int LEVELS_DAMAGED = -1;

// Reads the levels file: 1; 0 when it can't be opened (there is none);
// LEVELS_DAMAGED when it is empty, cut short or holds a line that is not a
// command and a level (*why, when given, says which), the table then left
// as it was. Removes the temporary of a save that died.
int read_levelfile(std::string* why = nullptr);

// Opens `path` for reading when it is a regular file: the descriptor, or -1
// (also for a directory, which would read as empty, and a FIFO, whose open
// would wait for a writer). Used for the levels and help files.
int open_regular_file(const char* path);

// Releases every alias of the command table (tests, process end).
void free_aliases();

// Gives every command its built-in level and option bits back (the levels
// file and CHACCESS change them at run time).
void reset_levels();

// CHACCESS, SAVELEVELS, LOADLEVELS.
void do_chaccess(char* from, char* to, char* rest, int cmdlevel);
void do_savelevels(char* from, char* to, char* rest, int cmdlevel);
void do_loadlevels(char* from, char* to, char* rest, int cmdlevel);

}  // namespace vorn
