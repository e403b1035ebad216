// Command handlers of the command table `mcmd` (cmdtable.cpp).
//
// Every handler has the CmdFunc shape: `from` the caller's nick!user@host
// ("$" first for a user on another bot of the link network), `to` where the
// line was addressed (a channel, the bot's nick, or "-" for a command
// replayed when a DCC chat connects), `rest` the text after the command word
// or null, `cmdlevel` the row's current level. The dispatcher (on_msg) has
// already checked level, verification, DCC and arguments; handlers answer
// through send_to_user and return nothing.
//
// Declared elsewhere, by their modules: do_rehash2 (admin.h); do_chaccess, do_savelevels,
// do_loadlevels (dispatch.h); do_usage, do_help (help.h).
#pragma once

#include <initializer_list>

#include "structs.h"

namespace vorn {

// The command table: 113 rows and the end row (null name) in the full
// build, 111 and the end row without CMD and LINK in the reduced one.
// Only the level byte of `flags` and `alias` change at run time.
extern OnMsg mcmd[];

// Number of command rows in mcmd (the end row not counted).
int mcmd_count();

// ---------------------------------------------------------------- shared by the handlers
// (helpers.cpp) The required-argument check: true when every one of `words` is given (not null, not
// empty); else sends `from` the usage line of `command` and returns false, so a handler reads
//     if (!need_args(from, "CLVL", {handle, levelword})) return;
bool need_args(const char* from, const char* command, std::initializer_list<const char*> words);
// The same for one word whose absence has a reply of its own in place of the
// usage line: one of the texts below.
bool need_word(const char* from, const char* word, const char* missing);
inline constexpr const char* NO_TARGET = "No nick or userhost specified";
inline constexpr const char* NO_NICK = "No nick specified";
inline constexpr const char* NO_LEVEL = "No level specified";
inline constexpr const char* NO_REASON = "No reason specified";
inline constexpr const char* NO_KICKSAY = "No kicksay string specified";
// 0 when `string` begins with a digit; else tells `from` a number is expected: 1.
int check_for_number(const char* from, const char* string);
// A full address for what a user typed, or null ("No information found"
// is sent to `from` for an unknown nick). `nick` itself when it holds "!".
// Static result (128).
char* find_userhost(const char* from, char* nick);
// Like find_userhost, reduced to a ban mask when type is not 0. Static (2048).
char* nick2uh(const char* from, char* userhost, int type);
// The optional channel argument of a command (chopped off *rest when given).
char* get_channel(char* to, char** rest);
// The same, also taking a "*" word.
char* get_channel2(char* to, char** rest);
// "No information found for <nick>" to `who`.
void no_info(const char* who, const char* nick);
// ALIAS from the configuration: "COMMAND ALIAS" (or "COMMAND = ALIAS"),
// against the command table mcmd.
void add_alias(const char* from, char* data, int type);
// The same against any command table ending with a null-name row.
void add_alias_to(OnMsg* table, char* data);

// ---------------------------------------------------------------- channel commands
void do_ban(char* from, char* to, char* rest, int cmdlevel);          // BAN
void do_banlist(char* from, char* to, char* rest, int cmdlevel);      // BANLIST
void do_cchan(char* from, char* to, char* rest, int cmdlevel);        // CCHAN
void do_cycle(char* from, char* to, char* rest, int cmdlevel);        // CYCLE
void do_deop(char* from, char* to, char* rest, int cmdlevel);         // DEOP
void do_deopme(char* from, char* to, char* rest, int cmdlevel);       // DOWN
void do_forget(char* from, char* to, char* rest, int cmdlevel);       // FORGET
void do_incident(char* from, char* to, char* rest, int cmdlevel);     // INCIDENT
void do_insult(char* from, char* to, char* rest, int cmdlevel);       // INSULT
void do_invite(char* from, char* to, char* rest, int cmdlevel);       // INVITE
void do_join(char* from, char* to, char* rest, int cmdlevel);         // JOIN
void do_kickban(char* from, char* to, char* rest, int cmdlevel);      // KB
void do_kick(char* from, char* to, char* rest, int cmdlevel);         // KICK
void do_me(char* from, char* to, char* rest, int cmdlevel);           // ME
void do_mode(char* from, char* to, char* rest, int cmdlevel);         // MODE
void do_msg(char* from, char* to, char* rest, int cmdlevel);          // MSG
void do_names(char* from, char* to, char* rest, int cmdlevel);        // NAMES
void do_op(char* from, char* to, char* rest, int cmdlevel);           // OP
void do_part(char* from, char* to, char* rest, int cmdlevel);         // PART
void do_pickup(char* from, char* to, char* rest, int cmdlevel);       // PICKUP
void do_randomtopic(char* from, char* to, char* rest, int cmdlevel);  // RT
void do_say(char* from, char* to, char* rest, int cmdlevel);          // SAY
void do_screwban(char* from, char* to, char* rest, int cmdlevel);     // SCREW
void do_siteban(char* from, char* to, char* rest, int cmdlevel);      // SITEBAN
void do_sitekickban(char* from, char* to, char* rest, int cmdlevel);  // SITEKB
void do_topic(char* from, char* to, char* rest, int cmdlevel);        // TOPIC
void do_unban(char* from, char* to, char* rest, int cmdlevel);        // UNBAN
void do_unvoice(char* from, char* to, char* rest, int cmdlevel);      // UNVOICE
void do_opme(char* from, char* to, char* rest, int cmdlevel);         // UP
void do_voice(char* from, char* to, char* rest, int cmdlevel);        // VOICE
void do_wall(char* from, char* to, char* rest, int cmdlevel);         // WALL
void do_showusers(char* from, char* to, char* rest, int cmdlevel);    // WHO
void do_channels(char* from, char* to, char* rest, int cmdlevel);     // CHANNELS

// ---------------------------------------------------------------- user and list commands
void do_access(char* from, char* to, char* rest, int cmdlevel);     // ACCESS
void do_add(char* from, char* to, char* rest, int cmdlevel);        // ADD
void do_clearshit(char* from, char* to, char* rest, int cmdlevel);  // CLEARSHIT
void do_clvl(char* from, char* to, char* rest, int cmdlevel);       // CLVL
void do_del(char* from, char* to, char* rest, int cmdlevel);        // DEL
void do_idle(char* from, char* to, char* rest, int cmdlevel);       // IDLE
void do_kicksay(char* from, char* to, char* rest, int cmdlevel);    // KS
void do_kslist(char* from, char* to, char* rest, int cmdlevel);     // KSLIST
void do_last(char* from, char* to, char* rest, int cmdlevel);       // LAST
void do_loadall(char* from, char* to, char* rest, int cmdlevel);    // LOAD
void do_loadlists(char* from, char* to, char* rest, int cmdlevel);  // LOADLISTS
void do_passwd(char* from, char* to, char* rest, int cmdlevel);     // PASSWD
void do_qshit(char* from, char* to, char* rest, int cmdlevel);      // QSHIT
void do_rkicksay(char* from, char* to, char* rest, int cmdlevel);   // RKS
void do_rshit(char* from, char* to, char* rest, int cmdlevel);      // RSHIT
void do_rspy(char* from, char* to, char* rest, int cmdlevel);       // RSPY
void do_rspymsg(char* from, char* to, char* rest, int cmdlevel);    // RSPYMSG
void do_rstatmsg(char* from, char* to, char* rest, int cmdlevel);   // RSTATMSG
void do_saveall(char* from, char* to, char* rest, int cmdlevel);    // SAVE
void do_savelists(char* from, char* to, char* rest, int cmdlevel);  // SAVELISTS
void do_setpass(char* from, char* to, char* rest, int cmdlevel);    // SETPASS
void do_shit(char* from, char* to, char* rest, int cmdlevel);       // SHIT
void do_shitlist(char* from, char* to, char* rest, int cmdlevel);   // SHITLIST
void do_cslvl(char* from, char* to, char* rest, int cmdlevel);      // SHITLVL
void do_showidle(char* from, char* to, char* rest, int cmdlevel);   // SHOWIDLE
void do_spy(char* from, char* to, char* rest, int cmdlevel);        // SPY
void do_spylist(char* from, char* to, char* rest, int cmdlevel);    // SPYLIST
void do_spymsg(char* from, char* to, char* rest, int cmdlevel);     // SPYMSG
void do_statmsg(char* from, char* to, char* rest, int cmdlevel);    // STATMSG
void do_unverify(char* from, char* to, char* rest, int cmdlevel);   // UNVERIFY
void do_user(char* from, char* to, char* rest, int cmdlevel);       // USER
void do_stats(char* from, char* to, char* rest, int cmdlevel);      // USTATS
void do_auth(char* from, char* to, char* rest, int cmdlevel);       // VERIFY
void do_host(char* from, char* to, char* rest, int cmdlevel);       // HOST
void do_userlist(char* from, char* to, char* rest, int cmdlevel);   // USERLIST

// ---------------------------------------------------------------- settings
void do_set(char* from, char* to, char* rest, int cmdlevel);     // SET
void do_toggle(char* from, char* to, char* rest, int cmdlevel);  // TOG
void do_report(char* from, char* to, char* rest, int cmdlevel);  // REPORT

// ---------------------------------------------------------------- bot administration commands
void do_addserver(char* from, char* to, char* rest, int cmdlevel);   // ADDSERVER
void do_away(char* from, char* to, char* rest, int cmdlevel);        // AWAY
void do_boot(char* from, char* to, char* rest, int cmdlevel);        // BOOT
void do_dcc_kill(char* from, char* to, char* rest, int cmdlevel);    // BYE
void do_chat(char* from, char* to, char* rest, int cmdlevel);        // CHAT
void do_check(char* from, char* to, char* rest, int cmdlevel);       // CHECK
void do_cmdchar(char* from, char* to, char* rest, int cmdlevel);     // CMDCHAR
void do_core(char* from, char* to, char* rest, int cmdlevel);        // CORE
void do_cserv(char* from, char* to, char* rest, int cmdlevel);       // CSERV
void do_ctcp(char* from, char* to, char* rest, int cmdlevel);        // CTCP
void do_delserver(char* from, char* to, char* rest, int cmdlevel);   // DELSERVER
void do_die(char* from, char* to, char* rest, int cmdlevel);         // DIE
void do_do(char* from, char* to, char* rest, int cmdlevel);          // DO
void do_echo(char* from, char* to, char* rest, int cmdlevel);        // ECHO
void do_lusers(char* from, char* to, char* rest, int cmdlevel);      // LUSERS
void do_nextserver(char* from, char* to, char* rest, int cmdlevel);  // NEXTSERVER
void do_nick(char* from, char* to, char* rest, int cmdlevel);        // NICK
void do_ontime(char* from, char* to, char* rest, int cmdlevel);      // ONTIME
void do_reset(char* from, char* to, char* rest, int cmdlevel);       // RESET
void do_server(char* from, char* to, char* rest, int cmdlevel);      // SERVER
void do_serverlist(char* from, char* to, char* rest, int cmdlevel);  // SERVERLIST
void do_service(char* from, char* to, char* rest, int cmdlevel);     // SERVICE
void do_shutdown(char* from, char* to, char* rest, int cmdlevel);    // SHUTDOWN
void do_servstats(char* from, char* to, char* rest, int cmdlevel);   // STATS
void do_time(char* from, char* to, char* rest, int cmdlevel);        // TIME
void do_uptime(char* from, char* to, char* rest, int cmdlevel);      // UPTIME
void do_userhost(char* from, char* to, char* rest, int cmdlevel);    // USERHOST
void do_vers(char* from, char* to, char* rest, int cmdlevel);        // VER
void do_virtual(char* from, char* to, char* rest, int cmdlevel);     // VIRTUAL
void do_whois_irc(char* from, char* to, char* rest, int cmdlevel);   // WHOIS
void do_whom(char* from, char* to, char* rest, int cmdlevel);        // WHOM

// ---------------------------------------------------------------- esay
void do_esay(char* from, char* to, char* rest, int cmdlevel);  // ESAY
// ---------------------------------------------------------------- other families
// DEBUG: the dump of debug.h, in the command shape.
void do_debug(char* from, char* to, char* rest, int cmdlevel);  // DEBUG
void do_uset(char* from, char* to, char* rest, int cmdlevel);   // USET
// The link commands exist in the full build only (no table rows otherwise).
void do_link(char* from, char* to, char* rest, int cmdlevel);     // LINK
void do_linkcmd(char* from, char* to, char* rest, int cmdlevel);  // CMD

}  // namespace vorn
