// The command table: every command word, its handler, its default level
// and its option bits, in the order HELP lists them. Rows marked PLACEHOLDER
// point at do_pending_command until their handler lands; the owner of the
// handler switches the row.
#include "channel.h"
#include "com-ons.h"
#include "commands.h"
#include "debug.h"
#include "help.h"
#include "structs.h"
#include "userlist.h"
#include "vars.h"

namespace vorn {

// clang-format off
OnMsg mcmd[] = {
    {"ACCESS", nullptr, do_pending_command, 10 | CF_CC | CF_PASS},  // PLACEHOLDER do_access
    {"ADD", nullptr, do_pending_command, 60 | CF_CC | CF_PASS | CF_ARGS},  // PLACEHOLDER do_add
    {"ADDSERVER", nullptr, do_pending_command, 80 | CF_CC | CF_PASS | CF_ARGS},  // PLACEHOLDER do_addserver
    {"AWAY", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_away
    {"BAN", nullptr, do_ban, 40 | CF_CC | CF_PASS},
    {"BANLIST", nullptr, do_banlist, 40 | CF_DCC | CF_CC | CF_PASS},
    {"BOOT", nullptr, do_pending_command, 100 | CF_CC | CF_PASS},  // PLACEHOLDER do_boot
    {"BYE", nullptr, do_pending_command, 10 | CF_CC},  // PLACEHOLDER do_dcc_kill
    {"CCHAN", nullptr, do_cchan, 40 | CF_CC | CF_PASS},
    {"CHACCESS", nullptr, do_chaccess, 90 | CF_CC | CF_PASS},
    {"CHANNELS", nullptr, do_channels, 40 | CF_DCC | CF_CC | CF_PASS},
    {"CHAT", nullptr, do_pending_command, 10 | CF_CC | CF_PASS | CF_NOLINK},  // PLACEHOLDER do_chat
    {"CLEARSHIT", nullptr, do_pending_command, 90 | CF_CC | CF_PASS},  // PLACEHOLDER do_clearshit
    {"CLVL", nullptr, do_pending_command, 60 | CF_CC | CF_PASS},  // PLACEHOLDER do_clvl
#if VORN_LINK
    {"CMD", nullptr, do_pending_command, 40 | CF_CC | CF_PASS | CF_NOLINK},  // PLACEHOLDER do_linkcmd
#endif
    {"CMDCHAR", nullptr, do_pending_command, 10 | CF_CC | CF_PASS},  // PLACEHOLDER do_cmdchar
    {"CORE", nullptr, do_pending_command, 100 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_core
    {"CSERV", nullptr, do_pending_command, 40 | CF_CC | CF_PASS},  // PLACEHOLDER do_cserv
    {"CTCP", nullptr, do_pending_command, 60 | CF_CC | CF_PASS | CF_ARGS},  // PLACEHOLDER do_ctcp
    {"CYCLE", nullptr, do_cycle, 70 | CF_CC | CF_PASS},
    {"DEBUG", nullptr, do_debug, 100 | CF_CC | CF_PASS},
    {"DEL", nullptr, do_pending_command, 60 | CF_CC | CF_PASS},  // PLACEHOLDER do_del
    {"DELSERVER", nullptr, do_pending_command, 80 | CF_CC | CF_PASS | CF_ARGS},  // PLACEHOLDER do_delserver
    {"DEOP", nullptr, do_deop, 40 | CF_CC | CF_PASS},
    {"DIE", nullptr, do_pending_command, 100 | CF_CC | CF_PASS},  // PLACEHOLDER do_die
    {"DO", nullptr, do_pending_command, 90 | CF_CC | CF_PASS},  // PLACEHOLDER do_do
    {"DOWN", nullptr, do_deopme, 10 | CF_CC},
    {"ECHO", nullptr, do_pending_command, 10 | CF_CC | CF_PASS},  // PLACEHOLDER do_echo
    {"ESAY", nullptr, do_pending_command, 70 | CF_CC | CF_PASS},  // PLACEHOLDER do_esay
    {"FORGET", nullptr, do_forget, 80 | CF_CC | CF_PASS},
    {"HELP", nullptr, do_help, 10 | CF_DCC | CF_CC | CF_PASS},
    {"HOST", nullptr, do_host, 20 | CF_CC | CF_PASS},
    {"IDLE", nullptr, do_pending_command, 40 | CF_CC | CF_PASS | CF_ARGS},  // PLACEHOLDER do_idle
    {"INSULT", nullptr, do_insult, 50 | CF_CC | CF_PASS},
    {"INVITE", nullptr, do_invite, 40 | CF_CC | CF_PASS},
    {"JOIN", nullptr, do_join, 70 | CF_CC | CF_PASS},
    {"KB", nullptr, do_kickban, 40 | CF_CC | CF_PASS},
    {"KICK", nullptr, do_kick, 40 | CF_CC | CF_PASS},
    {"KS", nullptr, do_pending_command, 70 | CF_CC | CF_PASS},  // PLACEHOLDER do_kicksay
    {"KSLIST", nullptr, do_pending_command, 70 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_kslist
    {"LAST", nullptr, do_pending_command, 80 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_last
#if VORN_LINK
    {"LINK", nullptr, do_pending_command, 90 | CF_CC | CF_PASS},  // PLACEHOLDER do_link
#endif
    {"LOAD", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_loadall
    {"LOADLEVELS", nullptr, do_loadlevels, 80 | CF_CC | CF_PASS},
    {"LOADLISTS", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_loadlists
    {"LUSERS", nullptr, do_pending_command, 40 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_lusers
    {"ME", nullptr, do_me, 80 | CF_CC | CF_PASS},
    {"MODE", nullptr, do_mode, 40 | CF_CC | CF_PASS},
    {"MSG", nullptr, do_msg, 80 | CF_CC | CF_PASS | CF_ARGS},
    {"NAMES", nullptr, do_names, 40 | CF_CC | CF_PASS},
    {"NEXTSERVER", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_nextserver
    {"NICK", nullptr, do_pending_command, 90 | CF_CC | CF_PASS},  // PLACEHOLDER do_nick
    {"ONTIME", nullptr, do_pending_command, 20 | CF_CC | CF_PASS},  // PLACEHOLDER do_ontime
    {"OP", nullptr, do_op, 40 | CF_CC | CF_PASS},
    {"PART", nullptr, do_part, 70 | CF_CC | CF_PASS},
    {"PASSWD", nullptr, do_pending_command, 10 | CF_PASS | CF_NOPUB},  // PLACEHOLDER do_passwd
    {"PICKUP", nullptr, do_pickup, 50 | CF_CC | CF_PASS},
    {"QSHIT", nullptr, do_pending_command, 50 | CF_CC | CF_PASS},  // PLACEHOLDER do_qshit
    {"REHASH", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_rehash2
    {"REPORT", nullptr, do_report, 80 | CF_DCC | CF_CC | CF_PASS},
    {"RESET", nullptr, do_pending_command, 100 | CF_CC | CF_PASS | CF_NOLINK},  // PLACEHOLDER do_reset
    {"RKS", nullptr, do_pending_command, 70 | CF_CC | CF_PASS},  // PLACEHOLDER do_rkicksay
    {"RSHIT", nullptr, do_pending_command, 50 | CF_CC | CF_PASS},  // PLACEHOLDER do_rshit
    {"RSPY", nullptr, do_pending_command, 90 | CF_CC | CF_PASS},  // PLACEHOLDER do_rspy
    {"RSPYMSG", nullptr, do_pending_command, 90 | CF_CC | CF_PASS},  // PLACEHOLDER do_rspymsg
    {"RSTATMSG", nullptr, do_pending_command, 80 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_rstatmsg
    {"RT", nullptr, do_randomtopic, 40 | CF_CC | CF_PASS},
    {"SAVE", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_saveall
    {"SAVELEVELS", nullptr, do_savelevels, 80 | CF_CC | CF_PASS},
    {"SAVELISTS", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_savelists
    {"SAY", nullptr, do_say, 80 | CF_CC | CF_PASS},
    {"SCREW", nullptr, do_screwban, 40 | CF_CC | CF_PASS},
    {"SERVER", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_server
    {"SERVERLIST", nullptr, do_pending_command, 80 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_serverlist
    {"SERVICE", nullptr, do_pending_command, 100 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_service
    {"SET", nullptr, do_set, 90 | CF_CC | CF_PASS},
    {"SETPASS", nullptr, do_pending_command, 70 | CF_CC | CF_PASS | CF_NOPUB},  // PLACEHOLDER do_setpass
    {"SHIT", nullptr, do_pending_command, 50 | CF_CC | CF_PASS},  // PLACEHOLDER do_shit
    {"SHITLIST", nullptr, do_pending_command, 50 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_shitlist
    {"SHITLVL", nullptr, do_pending_command, 50 | CF_CC | CF_PASS},  // PLACEHOLDER do_cslvl
    {"SHOWIDLE", nullptr, do_pending_command, 60 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_showidle
    {"SHUTDOWN", nullptr, do_pending_command, 100 | CF_CC | CF_PASS | CF_NOPUB | CF_NOLINK},  // PLACEHOLDER do_shutdown
    {"SITEBAN", nullptr, do_siteban, 40 | CF_CC | CF_PASS},
    {"SITEKB", nullptr, do_sitekickban, 40 | CF_CC | CF_PASS},
    {"SPY", nullptr, do_pending_command, 90 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_spy
    {"SPYLIST", nullptr, do_pending_command, 90 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_spylist
    {"SPYMSG", nullptr, do_pending_command, 90 | CF_CC | CF_PASS},  // PLACEHOLDER do_spymsg
    {"STATMSG", nullptr, do_pending_command, 80 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_statmsg
    {"STATS", nullptr, do_pending_command, 80 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_servstats
    {"TIME", nullptr, do_pending_command, 40 | CF_CC | CF_PASS},  // PLACEHOLDER do_time
    {"TOG", nullptr, do_toggle, 90 | CF_CC | CF_PASS},
    {"TOPIC", nullptr, do_topic, 40 | CF_CC | CF_PASS},
    {"UNBAN", nullptr, do_unban, 40 | CF_CC | CF_PASS},
    {"UNVERIFY", nullptr, do_pending_command, 10 | CF_CC | CF_PASS},  // PLACEHOLDER do_unverify
    {"UNVOICE", nullptr, do_unvoice, 40 | CF_CC | CF_PASS},
    {"UP", nullptr, do_opme, 40 | CF_CC | CF_PASS},
    {"UPTIME", nullptr, do_pending_command, 20 | CF_CC | CF_PASS},  // PLACEHOLDER do_uptime
    {"USAGE", nullptr, do_usage, 10 | CF_CC | CF_PASS},
    {"USER", nullptr, do_pending_command, 60 | CF_CC | CF_PASS | CF_ARGS},  // PLACEHOLDER do_user
    {"USERHOST", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_userhost
    {"USERLIST", nullptr, do_userlist, 60 | CF_DCC | CF_CC | CF_PASS},
    {"USET", nullptr, do_pending_command, 100 | CF_CC | CF_PASS},  // PLACEHOLDER do_uset
    {"USTATS", nullptr, do_pending_command, 60 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_stats
    {"VER", nullptr, do_pending_command, 20 | CF_CC | CF_PASS},  // PLACEHOLDER do_vers
    {"VERIFY", nullptr, do_pending_command, 10 | CF_NOPUB},  // PLACEHOLDER do_auth
    {"VIRTUAL", nullptr, do_pending_command, 80 | CF_CC | CF_PASS},  // PLACEHOLDER do_virtual
    {"VOICE", nullptr, do_voice, 40 | CF_CC | CF_PASS},
    {"WALL", nullptr, do_wall, 40 | CF_CC | CF_PASS | CF_ARGS},
    {"WHO", nullptr, do_showusers, 40 | CF_DCC | CF_CC | CF_PASS},
    {"WHOIS", nullptr, do_pending_command, 40 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_whois_irc
    {"WHOM", nullptr, do_pending_command, 20 | CF_DCC | CF_CC | CF_PASS},  // PLACEHOLDER do_whom
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

int mcmd_count() { return static_cast<int>(sizeof mcmd / sizeof mcmd[0]) - 1; }

// DEBUG writes the dump and tells the caller about it.
void do_debug(char* from, char* to, char* rest, int cmdlevel) { do_debug(from); }

}  // namespace vorn
