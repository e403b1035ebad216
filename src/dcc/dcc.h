// DCC chat clients: the entry points the rest of the process calls.
#pragma once

#include "structs.h"

namespace vorn {

// The first client of current whose flags hold every bit of `type` and whose
// user equals `user` (no regard to case); null when none.
aDCC* search_list(const char* user, int type);

// Writes `text` and a line end to `to`'s connected chat with current: 1 when
// written; 0 when there is no connected chat or the write failed (the client
// is then marked DCC_DELETE).
int send_chat(const char* to, const char* text);

// Removes every DCC client of current.
void close_all_dcc();

// Removes one client from current's list, closes it and frees it; *client
// becomes null.
void delete_client(aDCC** client);

// The per-pass DCC work of current, after the wait.
void parse_dcc_input();

// Offers `from` a DCC chat with current; `rest` (or null) is the command
// line to run once the chat connects.
void dcc_chat(const char* from, const char* rest);

// Every chat client of current whose user is `olduser` (no regard to case)
// takes `newnuh` (the user changed nick).
void change_dccnick(const char* olduser, const char* newnuh);

}  // namespace vorn
