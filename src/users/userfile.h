// The userlist file of each bot: reader (keyword table userlist_cmds) and
// writer. Both work on the bot in `current` and its `Userfile`.
#pragma once

#include "structs.h"

namespace vorn {

// The reader keeps the ident of the record being filled in cfgUser (global.h).

// The userlist keyword table, ended by an all-null row.
extern const CommandStruct userlist_cmds[];

// Replaces current's whole store with the file's records: 1 when the file was
// opened and read, 0 (store untouched) when it could not be opened. Removes
// the temporary of a save that died, if one was left.
int readuserlist();

// One line of a userlist file; always 0 so that reading goes on.
int readuserlist_callback(char* line);

// Writes current's store to its Userfile through a temporary file beside it
// (the name plus ".saving", replacing any left there) that is flushed to disk
// and renamed over the old one. 1 on success; 0 when anything failed, the old
// file then left whole.
// Callers report 0 with "Lists could not be saved to file %s".
int saveuserlist();

// Writes current's store to `path` the same way. With `replace` 0 an
// existing file is never replaced (errno EEXIST). 1 on success, 0 with errno
// set on failure. saveuserlist and the seedlist tool use it.
int save_userlist_file(const char* path, int replace);

// Userlist keyword handlers (each gets the rest of the line).
void cfg_addhandle(char* rest);
void cfg_addmask(char* rest);
void cfg_uchannel(char* rest);
void cfg_access(char* rest);
void cfg_aop(char* rest);
void cfg_avoice(char* rest);
void cfg_echo(char* rest);
void cfg_prot(char* rest);
void cfg_passwd(char* rest);
void cfg_addks(char* rest);
void cfg_addshit(char* rest);
void cfg_who(char* rest);
void cfg_time(char* rest);
void cfg_reason(char* rest);
void cfg_expire(char* rest);

}  // namespace vorn
