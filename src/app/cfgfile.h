// The configuration file: keyword table, handlers and the reader.
#pragma once

#include "structs.h"

namespace vorn {

// The configuration keywords, ended by a row with a null name. The reduced
// build lacks the link keywords.
extern const CommandStruct config_cmds[];

// Reads `configfile` once at start-up; returns with at least one bot defined
// or ends the process through exit_process. Messages go to standard output.
void readcfgfile();

// Handles one configuration line (modifiable); always 0 so reading goes on.
int readcfgfile_callback(char* line);

// Keyword handlers; each takes the rest of the line after the keyword.
void cfg_hasonotice(char* args);
void cfg_nosignals(char* args);
void cfg_noshellcmd(char* args);
void cfg_autolink(char* args);
void cfg_entity(char* args);
void cfg_linkpass(char* args);
void cfg_linkport(char* args);
void cfg_linkconf(char* args);
void cfg_usersfile(char* args);
void cfg_nickname(char* args);
void cfg_cmdchar(char* args);
void cfg_login(char* args);
void cfg_ircname(char* args);
void cfg_channel(char* args);
void cfg_enftopic(char* args);
void cfg_tog(char* args);
void cfg_set(char* args);
// SENDQ <burst> <lines per second> [<bytes>]: the send queue's bucket for
// the server of the SERVER line before it (net/sendq.h).
void cfg_sendq(char* args);
// KICKTARGETS <nicks>: the nicks one KICK line may name on the server of the
// SERVER line before it, while the server announces no TARGMAX.
void cfg_kicktargets(char* args);
// The SENDQ words into `sp` (the rate may have up to three decimals: 0.5);
// false, with `sp` unchanged, when a word is missing or out of range.
bool parse_sendq(aServer* sp, char* args);
// The KICKTARGETS word (1 to 20) into `sp`; false, `sp` unchanged, when bad.
bool parse_kicktargets(aServer* sp, char* args);
void cfg_sigmaster(char* args);
void cfg_modes(char* args);
void cfg_virtual(char* args);
void cfg_die(char* args);
void cfg_alias(char* args);
void cfg_service(char* args);
void cfg_clientcert(char* args);
void cfg_sasl(char* args);
void cfg_saslfail(char* args);
void cfg_tlscafile(char* args);

}  // namespace vorn
