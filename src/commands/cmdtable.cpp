// The command table: every command word, its handler, its default level
// and its option bits, in the order HELP lists them.
#include "commands/admin.h"
#include "commands/commands.h"
#include "commands/dispatch.h"
#include "commands/help.h"
#include "config/vars.h"
#include "core/debug.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "structs.h"
#include "users/userlist.h"

namespace vorn {

// clang-format off
OnMsg mcmd[] = {
    {"ACCESS", nullptr, do_access, 10 | CF_CC | CF_PASS},
    {"ADD", nullptr, do_add, 60 | CF_CC | CF_PASS | CF_ARGS | CF_SECRET | CF_LINKGUARD},
    {"ADDSERVER", nullptr, do_addserver, 80 | CF_CC | CF_PASS | CF_ARGS | CF_LINKGUARD},
    {"AWAY", nullptr, do_away, 80 | CF_CC | CF_PASS},
    {"BAN", nullptr, do_ban, 40 | CF_CC | CF_PASS},
    {"BANLIST", nullptr, do_banlist, 40 | CF_DCC | CF_CC | CF_PASS},
    {"BOOT", nullptr, do_boot, 100 | CF_CC | CF_PASS},
    {"BYE", nullptr, do_dcc_kill, 10 | CF_CC},
    {"CCHAN", nullptr, do_cchan, 40 | CF_CC | CF_PASS},
    {"CHACCESS", nullptr, do_chaccess, 90 | CF_CC | CF_PASS | CF_LINKGUARD},
    {"CHANNELS", nullptr, do_channels, 40 | CF_DCC | CF_CC | CF_PASS},
    {"CHAT", nullptr, do_chat, 10 | CF_CC | CF_PASS | CF_NOLINK},
    {"CHECK", nullptr, do_check, 80 | CF_CC | CF_PASS},
    {"CLEARSHIT", nullptr, do_clearshit, 90 | CF_CC | CF_PASS},
    {"CLVL", nullptr, do_clvl, 60 | CF_CC | CF_PASS | CF_LINKGUARD},
#if VORN_LINK
    {"CMD", nullptr, do_linkcmd, 40 | CF_CC | CF_PASS | CF_NOLINK},
#endif
    {"CMDCHAR", nullptr, do_cmdchar, 10 | CF_CC | CF_PASS},
    {"CORE", nullptr, do_core, 100 | CF_DCC | CF_CC | CF_PASS},
    {"CSERV", nullptr, do_cserv, 40 | CF_CC | CF_PASS},
    {"CTCP", nullptr, do_ctcp, 60 | CF_CC | CF_PASS | CF_ARGS},
    {"CYCLE", nullptr, do_cycle, 70 | CF_CC | CF_PASS},
    {"DEBUG", nullptr, do_debug, 100 | CF_CC | CF_PASS | CF_LINKGUARD},
    {"DEL", nullptr, do_del, 60 | CF_CC | CF_PASS},
    {"DELSERVER", nullptr, do_delserver, 80 | CF_CC | CF_PASS | CF_ARGS},
    {"DEOP", nullptr, do_deop, 40 | CF_CC | CF_PASS},
    {"DIE", nullptr, do_die, 100 | CF_CC | CF_PASS | CF_LINKGUARD},
    {"DO", nullptr, do_do, 90 | CF_CC | CF_PASS | CF_LINKGUARD},
    {"DOWN", nullptr, do_deopme, 10 | CF_CC},
    {"ECHO", nullptr, do_echo, 10 | CF_CC | CF_PASS},
    {"ESAY", nullptr, do_esay, 70 | CF_CC | CF_PASS},
    {"FORGET", nullptr, do_forget, 80 | CF_CC | CF_PASS},
    {"HELP", nullptr, do_help, 10 | CF_DCC | CF_CC | CF_PASS},
    {"HOST", nullptr, do_host, 20 | CF_CC | CF_PASS},
    {"IDLE", nullptr, do_idle, 40 | CF_CC | CF_PASS | CF_ARGS},
    {"INCIDENT", nullptr, do_incident, 40 | CF_CC | CF_PASS},
    {"INSULT", nullptr, do_insult, 50 | CF_CC | CF_PASS},
    {"INVITE", nullptr, do_invite, 40 | CF_CC | CF_PASS},
    {"JOIN", nullptr, do_join, 70 | CF_CC | CF_PASS},
    {"KB", nullptr, do_kickban, 40 | CF_CC | CF_PASS},
    {"KICK", nullptr, do_kick, 40 | CF_CC | CF_PASS},
    {"KS", nullptr, do_kicksay, 70 | CF_CC | CF_PASS},
    {"KSLIST", nullptr, do_kslist, 70 | CF_DCC | CF_CC | CF_PASS},
    {"LAST", nullptr, do_last, 80 | CF_DCC | CF_CC | CF_PASS},
#if VORN_LINK
    {"LINK", nullptr, do_link, 90 | CF_CC | CF_PASS | CF_LINKGUARD},
#endif
    {"LOAD", nullptr, do_loadall, 80 | CF_CC | CF_PASS},
    {"LOADLEVELS", nullptr, do_loadlevels, 80 | CF_CC | CF_PASS | CF_LINKGUARD},
    {"LOADLISTS", nullptr, do_loadlists, 80 | CF_CC | CF_PASS},
    {"LUSERS", nullptr, do_lusers, 40 | CF_DCC | CF_CC | CF_PASS},
    {"ME", nullptr, do_me, 80 | CF_CC | CF_PASS},
    {"MODE", nullptr, do_mode, 40 | CF_CC | CF_PASS},
    {"MSG", nullptr, do_msg, 80 | CF_CC | CF_PASS | CF_ARGS},
    {"NAMES", nullptr, do_names, 40 | CF_CC | CF_PASS},
    {"NEXTSERVER", nullptr, do_nextserver, 80 | CF_CC | CF_PASS},
    {"NICK", nullptr, do_nick, 90 | CF_CC | CF_PASS},
    {"ONTIME", nullptr, do_ontime, 20 | CF_CC | CF_PASS},
    {"OP", nullptr, do_op, 40 | CF_CC | CF_PASS},
    {"PART", nullptr, do_part, 70 | CF_CC | CF_PASS},
    {"PASSWD", nullptr, do_passwd, 10 | CF_PASS | CF_NOPUB | CF_SECRET},
    {"PICKUP", nullptr, do_pickup, 50 | CF_CC | CF_PASS},
    {"QSHIT", nullptr, do_qshit, 50 | CF_CC | CF_PASS},
    {"REHASH", nullptr, do_rehash2, 80 | CF_CC | CF_PASS},
    {"REPORT", nullptr, do_report, 80 | CF_DCC | CF_CC | CF_PASS},
    {"RESET", nullptr, do_reset, 100 | CF_CC | CF_PASS | CF_NOLINK},
    {"RKS", nullptr, do_rkicksay, 70 | CF_CC | CF_PASS},
    {"RSHIT", nullptr, do_rshit, 50 | CF_CC | CF_PASS},
    {"RSPY", nullptr, do_rspy, 90 | CF_CC | CF_PASS},
    {"RSPYMSG", nullptr, do_rspymsg, 90 | CF_CC | CF_PASS},
    {"RSTATMSG", nullptr, do_rstatmsg, 80 | CF_DCC | CF_CC | CF_PASS},
    {"RT", nullptr, do_randomtopic, 40 | CF_CC | CF_PASS},
    {"SAVE", nullptr, do_saveall, 80 | CF_CC | CF_PASS},
    {"SAVELEVELS", nullptr, do_savelevels, 80 | CF_CC | CF_PASS},
    {"SAVELISTS", nullptr, do_savelists, 80 | CF_CC | CF_PASS},
    {"SAY", nullptr, do_say, 80 | CF_CC | CF_PASS},
    {"SCREW", nullptr, do_screwban, 40 | CF_CC | CF_PASS},
    {"SERVER", nullptr, do_server, 80 | CF_CC | CF_PASS | CF_LINKGUARD},
    {"SERVERLIST", nullptr, do_serverlist, 80 | CF_DCC | CF_CC | CF_PASS},
    {"SERVICE", nullptr, do_service, 100 | CF_DCC | CF_CC | CF_PASS},
    {"SET", nullptr, do_set, 90 | CF_CC | CF_PASS},
    {"SETPASS", nullptr, do_setpass, 70 | CF_CC | CF_PASS | CF_NOPUB | CF_SECRET | CF_LINKGUARD},
    {"SHIT", nullptr, do_shit, 50 | CF_CC | CF_PASS},
    {"SHITLIST", nullptr, do_shitlist, 50 | CF_DCC | CF_CC | CF_PASS},
    {"SHITLVL", nullptr, do_cslvl, 50 | CF_CC | CF_PASS},
    {"SHOWIDLE", nullptr, do_showidle, 60 | CF_DCC | CF_CC | CF_PASS},
    {"SHUTDOWN", nullptr, do_shutdown, 100 | CF_CC | CF_PASS | CF_NOPUB | CF_NOLINK},
    {"SITEBAN", nullptr, do_siteban, 40 | CF_CC | CF_PASS},
    {"SITEKB", nullptr, do_sitekickban, 40 | CF_CC | CF_PASS},
    {"SPY", nullptr, do_spy, 90 | CF_DCC | CF_CC | CF_PASS},
    {"SPYLIST", nullptr, do_spylist, 90 | CF_DCC | CF_CC | CF_PASS},
    {"SPYMSG", nullptr, do_spymsg, 90 | CF_CC | CF_PASS},
    {"STATMSG", nullptr, do_statmsg, 80 | CF_DCC | CF_CC | CF_PASS},
    {"STATS", nullptr, do_servstats, 80 | CF_DCC | CF_CC | CF_PASS},
    {"TIME", nullptr, do_time, 40 | CF_CC | CF_PASS},
    {"TOG", nullptr, do_toggle, 90 | CF_CC | CF_PASS},
    {"TOPIC", nullptr, do_topic, 40 | CF_CC | CF_PASS},
    {"UNBAN", nullptr, do_unban, 40 | CF_CC | CF_PASS},
    {"UNVERIFY", nullptr, do_unverify, 10 | CF_CC | CF_PASS},
    {"UNVOICE", nullptr, do_unvoice, 40 | CF_CC | CF_PASS},
    {"UP", nullptr, do_opme, 40 | CF_CC | CF_PASS},
    {"UPTIME", nullptr, do_uptime, 20 | CF_CC | CF_PASS},
    {"USAGE", nullptr, do_usage, 10 | CF_CC | CF_PASS},
    {"USER", nullptr, do_user, 60 | CF_CC | CF_PASS | CF_ARGS | CF_LINKGUARD},
    {"USERHOST", nullptr, do_userhost, 80 | CF_CC | CF_PASS},
    {"USERLIST", nullptr, do_userlist, 60 | CF_DCC | CF_CC | CF_PASS},
    {"USET", nullptr, do_uset, 100 | CF_CC | CF_PASS | CF_LINKGUARD},
    {"USTATS", nullptr, do_stats, 60 | CF_DCC | CF_CC | CF_PASS},
    {"VER", nullptr, do_vers, 20 | CF_CC | CF_PASS},
    {"VERIFY", nullptr, do_auth, 10 | CF_NOPUB | CF_SECRET},
    {"VIRTUAL", nullptr, do_virtual, 80 | CF_CC | CF_PASS},
    {"VOICE", nullptr, do_voice, 40 | CF_CC | CF_PASS},
    {"WALL", nullptr, do_wall, 40 | CF_CC | CF_PASS | CF_ARGS},
    {"WHO", nullptr, do_showusers, 40 | CF_DCC | CF_CC | CF_PASS},
    {"WHOIS", nullptr, do_whois_irc, 40 | CF_DCC | CF_CC | CF_PASS},
    {"WHOM", nullptr, do_whom, 20 | CF_DCC | CF_CC | CF_PASS},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

int mcmd_count() { return static_cast<int>(sizeof mcmd / sizeof mcmd[0]) - 1; }

// DEBUG writes the dump and tells the caller about it.
void do_debug(char* from, char* to, char* rest, int cmdlevel) {
    // The call without arguments is the overload from core/debug.h that writes the dump; the
    // four-argument function around it only gives it the handler shape that the DEBUG row needs.
    // Overload resolution keeps the two apart, so this is no recursion, but giving the handler
    // default arguments would make the call ambiguous. The dump is made while the arguments of
    // send_to_user are evaluated, so it has been tried before the reply goes out, and its result
    // picks the text. Only `from` is used; words typed after DEBUG have no effect.
    send_to_user(from, "%s",
                 do_debug() ? "Debug information has been written to file"
                            : "Unable to write debug information to file\n");
}

}  // namespace vorn
