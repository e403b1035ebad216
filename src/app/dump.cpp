// The dump of the process state: every record, and every tracked block with
// its leak mark.
#include "app/dump.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/commands.h"
#include "core/debug.h"
#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "irc/account.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "link/link.h"
#include "net/socket.h"
#include "net/tls.h"
#include "users/userlist.h"

namespace vorn {

// clang-format off
const DEFstruct LNdefs[] = {
    {LN_UNKNOWN, "LN_UNKNOWN"},
    {LN_TRYING, "LN_TRYING"},
    {LN_CONNECTED, "LN_CONNECTED"},
    {LN_UPLINK, "LN_UPLINK"},
    {LN_USER, "LN_USER"},
    {LN_REMOTE, "LN_REMOTE"},
    {LN_LINKDEAD, "LN_LINKDEAD"},
    {LN_PASSWAIT, "LN_PASSWAIT"},
    {LN_PIPE_HASNICK, "LN_PIPE_HASNICK"},
    {LN_SAYNICK_SEND, "LN_SAYNICK_SEND"},
    {LN_ENTITY, "LN_ENTITY"},
    {LN_BOT, "LN_BOT"},
    {LN_DCCUSER, "LN_DCCUSER"},
    {0, nullptr},
};
// clang-format on

namespace {

// A type name and its size in bytes, held as an int to suit the %i it is printed with.
struct StructSize {
    const char* name;
    int size;
};

// clang-format off
#define STRUCT_ROW(T) {#T, static_cast<int>(sizeof(T))}
// STRUCT_ROW takes the printed name from the type itself, so the two cannot drift apart. The last
// two rows are written by hand because their names carry a "(*)" mark.
const StructSize StructList[] = {
    STRUCT_ROW(aBan), STRUCT_ROW(aBot), STRUCT_ROW(aBotLink), STRUCT_ROW(aChan),
    STRUCT_ROW(aChanUser), STRUCT_ROW(aDCC), STRUCT_ROW(aKillSock), STRUCT_ROW(aLinkConf),
    STRUCT_ROW(aMsgList), STRUCT_ROW(aPipeUser), STRUCT_ROW(aServer), STRUCT_ROW(aService),
    STRUCT_ROW(aStrp), STRUCT_ROW(aTime), STRUCT_ROW(aUser), STRUCT_ROW(aVarName),
    STRUCT_ROW(aWillWont), STRUCT_ROW(MLStub), STRUCT_ROW(OnMsg), STRUCT_ROW(VarStruct),
    STRUCT_ROW(VarType), {"aME(*)", static_cast<int>(sizeof(aME))},
    {"aMEA(*)", static_cast<int>(sizeof(aMEA))},
};
// clang-format on
#undef STRUCT_ROW

// Maps the address of a function to its name, so that the owner stored with a tracked block can be
// printed as a word.
struct ProcName {
    const void* address;
    const char* name;
};

template <class F>
const void* proc(F* fn) {
    // Turns a function pointer into the plain address that proc_lookup compares. The template
    // deduces the signature, so functions of any type can share one table.
    return reinterpret_cast<const void*>(fn);
}

// The functions that name themselves as the owner of a block (alloc_by).
const ProcName* proc_list() {
    // Each addstruct instantiation is a function of its own with its own address, hence one row
    // per record type. The row of nulls ends the list, and proc_lookup depends on it. An owner
    // missing here is no error: its blocks are shown with a bare address.
    static const ProcName list[] = {
        {proc(&add_bot), "add_bot"},
        {proc(&add_service), "add_service"},
        {proc(&join_channel), "join_channel"},
        {proc(&make_chanuser), "make_chanuser"},
        {proc(&set_member_account), "set_member_account"},
        {proc(&make_ban), "make_ban"},
        {proc(&make_time), "make_time"},
        {proc(&killsock), "killsock"},
        {proc(&mstrcpy), "mstrcpy"},
        {proc(&strp_make), "strp_make"},
        {proc(&addstruct<aServer>), "addstruct(aServer)"},
        {proc(&addstruct<aUser>), "addstruct(aUser)"},
        {proc(&addstruct<aMsgList>), "addstruct(aMsgList)"},
        {proc(&addstruct<aBotLink>), "addstruct(aBotLink)"},
        {proc(&addstruct<aLinkConf>), "addstruct(aLinkConf)"},
        {nullptr, nullptr},
    };
    return list;
}

// Ten tabs, used from the end: `tabs + 10 - n` is a string of n tabs, for n from 0 to 10.
const char tabs[] = "\t\t\t\t\t\t\t\t\t\t";

unsigned long P(const void* p) {
    // Goes through uintptr_t to an unsigned long, the type that the %.8lx formats of this dump
    // expect.
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

const char* flag(bool b) { return b ? "TRUE" : "FALSE"; }

const char* is_set(const char* pass) {
    // Stands in for a password, so that the dump shows whether one exists but not its text. Null
    // and an empty string both count as not set. Use this or pass_line for any new secret field.
    return pass != nullptr && pass[0] != '\0' ? "(set)" : "(not set)";
}

// One "; name value" line of each kind, after an indentation.
void text_line(const char* in, const char* name, const char* value) {
    // A null pointer must not reach %s. The unquoted <NULL> also stays distinct from an empty
    // string, which prints as "".
    if (value == nullptr) {
        debug("%s; %s\t\t<NULL>\n", in, name);
    } else {
        debug("%s; %s\t\t\"%s\"\n", in, name, value);
    }
}
void int_line(const char* in, const char* name, long value) {
    debug("%s; %s\t\t%li\n", in, name, value);
}
void ptr_line(const char* in, const char* name, const void* value) {
    debug("%s; %s\t\t%.8lx\n", in, name, P(value));
}
void flag_line(const char* in, const char* name, bool value) {
    debug("%s; %s\t\t%s\n", in, name, flag(value));
}
void time_line(const char* in, const char* name, time_t value) {
    // Printed as readable text and as the raw number, so that values can be compared exactly.
    debug("%s; %s\t\t%s (%li)\n", in, name, atime(value), static_cast<long>(value));
}
void pass_line(const char* in, const char* name, const char* pass) {
    debug("%s; %s\t\t%s\n", in, name, is_set(pass));
}
void def_line(const char* in, const char* name, const DEFstruct* table, int id) {
    // The number follows the name, so an id can still be read when the table is no help.
    debug("%s; %s\t\t%s (%i)\n", in, name, strdef(table, id), id);
}
void end_line(const char* in) { debug("%s; ---\n", in); }

const char* user_type(int type) {
    switch (type) {
        case USERLIST_USER:
            return "USERLIST_USER";
        case USERLIST_SHIT:
            return "USERLIST_SHIT";
        case USERLIST_KICKSAY:
            return "USERLIST_KICKSAY";
        default:
            return "(unknown)";
    }
}

// The server `ident` of a bot ("server" or "nextserver") and its record.
void bot_server(const char* name, int ident) {
    debug("  > %s\t\t%i\n", name, ident);
    // A bot holds its server as an ident and not as a pointer, so the record is looked up here. If
    // there is none, only the ident line is printed.
    if (const aServer* sp = find_server(ident)) {
        ptr_line("    ", "Server", sp);
        debug_server(sp, "    ");
    }
}

void debug_userlist(const aBot* bot) {
    int_line("  ", "userlistSIZE", bot->userlistSIZE);
    debug("  > userlistBASE\n");
    // Walks every slot of the array, free ones included. For a free slot only the address, the
    // used flag and the type are printed; its other fields are not read.
    for (int i = 0; i < bot->userlistSIZE; i++) {
        const aUser& u = bot->userlistBASE[i];
        ptr_line("    ", "User", &u);
        flag_line("    ", "used", u.used != 0);
        debug("    ; type\t\t%s (%i)\n", user_type(u.type), static_cast<int>(u.type));
        if (u.used) {
            int_line("    ", "ident", u.ident);
            text_line("    ", "chan", u.chanp);
            // The type decides which member of `parm` is read: umask for a user, shitmask for a
            // shit entry, kicksay for a kicksay entry. Keep each read inside the test for its
            // type.
            if (u.type == USERLIST_USER) {
                text_line("    ", "name", u.name);
                pass_line("    ", "pass", u.pass);
                int_line("    ", "access", static_cast<long>(u.access));
                debug("    > mask\n");
                for (const aStrp* m = u.parm.umask; m != nullptr; m = m->next)
                    debug("      ; \"%s\"\n", m->p);
                end_line("      ");
            } else {
                text_line("    ", "whoadd", u.whoadd);
                text_line("    ", "reason", u.reason);
                if (u.type == USERLIST_KICKSAY) text_line("    ", "parm.kicksay", u.parm.kicksay);
                if (u.type == USERLIST_SHIT) {
                    text_line("    ", "parm.shitmask", u.parm.shitmask);
                    time_line("    ", "time", u.time);
                    time_line("    ", "expire", u.expire);
                }
            }
        }
        end_line("    ");
    }
    end_line("  ");
}

void debug_channels(const aBot* bot) {
    debug("  > Channels\n");
    for (const aChan* c = bot->Channels; c != nullptr; c = c->next) {
        ptr_line("    ", "Channel", c);
        text_line("    ", "name", c->name);
        debug("    > users\n");
        for (const aChanUser* u = c->users; u != nullptr; u = u->next) {
            // The account is optional. Without one both trailing %s get an empty string, so the
            // line ends after the host.
            const char* account = member_account(u);
            debug("      ; %s\t\t\"%s@%s\"%s%s\n", u->nick, u->user, u->host,
                  account != nullptr ? "\taccount " : "", account != nullptr ? account : "");
        }
        end_line("      ");
        end_line("    ");
    }
    end_line("  ");
    ptr_line("  ", "CurrentChan", bot->CurrentChan);
    debug("  > ClientList\n");
    for (const aDCC* c = bot->ClientList; c != nullptr; c = c->next) ptr_line("    ", "DCC", c);
    end_line("    ");
}

void debug_bot(const aBot* bot) {
    ptr_line("  ", "Bot", bot);
    ptr_line("  ", "next", bot->next);
    def_line("  ", "connect", CNdefs, bot->connect);
    int_line("  ", "sock", bot->sock);
    // Sized for the longest IPv6 text, which also holds any IPv4 one. The starting text is what
    // gets printed if inet_ntop fails and leaves the buffer alone.
    char ip[INET6_ADDRSTRLEN] = "0.0.0.0";
    // Any family other than AF_INET6 is read as IPv4.
    if (bot->ip.sa.sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &bot->ip.sin6.sin6_addr, ip, sizeof ip);
    } else {
        inet_ntop(AF_INET, &bot->ip.sin.sin_addr, ip, sizeof ip);
    }
    debug("  ; ip\t\t%s\n", ip);
    bot_server("server", bot->server);
    bot_server("nextserver", bot->nextserver);
    text_line("  ", "nick", bot->nick);
    text_line("  ", "wantnick", bot->wantnick);
    text_line("  ", "login", bot->login);
    text_line("  ", "ircname", bot->ircname);
    debug("  ; cmdchar\t\t'%c'\n", bot->cmdchar);
    debug_userlist(bot);
    debug_channels(bot);
    time_line("  ", "lastreset", bot->lastreset);
    time_line("  ", "lastping", bot->lastping);
    time_line("  ", "lastrejoin", bot->lastrejoin);
    time_line("  ", "lastsave", bot->lastsave);
    time_line("  ", "laststatus", bot->laststatus);
    time_line("  ", "lastctcp", bot->lastctcp);
    time_line("  ", "conntry", bot->conntry);
    time_line("  ", "activity", bot->activity);
    time_line("  ", "uptime", bot->uptime);
    time_line("  ", "ontime", bot->ontime);
    end_line("  ");
}

// Marks every block the process state reaches.
void touch_process_state() {
    // A block that is not touched in this function, or by one of the functions it calls, is
    // printed as "(Leak)" by debug_memory. So a new global or bot field that owns tracked memory
    // has to be added here or in touch_bot. The three BASE arrays are one block each, so one call
    // marks all their slots.
    memtouch(serverBASE);
    memtouch(botlinkBASE);
    memtouch(linkconfBASE);
    memtouch(shellmask);
    memtouch(uptimehost);
    memtouch(my_entity);
    memtouch(my_pass);
    memtouch(PUnick);
    memtouch(r_str);
    // These records are linked one by one, each a block of its own, so the whole list is walked.
    for (const aKillSock* k = killsocks; k != nullptr; k = k->next) memtouch(k);
    touch_tls_socks();
    // The command table ends with a null name. Only the alias of each row is touched, not the
    // table.
    for (const OnMsg* m = mcmd; m->name != nullptr; m++) memtouch(m->alias);
    for (const aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        touch_bot(bot);
#if VORN_LINK
        // These fields are touched only in builds with linking, under the same condition that
        // guards the body of debug_links.
        memtouch(bot->pipeuser);
        touch_link_auths(bot);
        memtouch(bot->saved_002);
        memtouch(bot->saved_003);
        memtouch(bot->saved_004);
#endif
    }
}

}  // namespace

// ---------------------------------------------------------------- the dump

void debug_server(const aServer* server, const char* prefix) {
    // The prefix is the indentation of every line, so the same record can be printed under the
    // server list and, deeper, inside a bot.
    flag_line(prefix, "used", server->used != 0);
    int_line(prefix, "ident", server->ident);
    text_line(prefix, "name", server->name);
    pass_line(prefix, "pass", server->pass);
    text_line(prefix, "realname", server->realname);
    int_line(prefix, "usenum", server->usenum);
    int_line(prefix, "port", server->port);
    int_line(prefix, "err", server->err);
    time_line(prefix, "lastconnect", server->lastconnect);
    time_line(prefix, "lastattempt", server->lastattempt);
    debug("%s; maxontime\t\t%s\n", prefix, idle2str(server->maxontime, 0));
    end_line(prefix);
}

void debug_core() {
    debug("; VERSION\t\t\"%s\"\n", VERSION);
    debug("; SRCDATE\t\t\"%s\"\n", SRCDATE);
    debug("; BOTLOGIN\t\t\"%s\"\n", BOTLOGIN);
    debug("; BOTCLASS\t\t\"%s\"\n", BOTCLASS);
    debug("> StructList\n");
    // The sizes help to recognise blocks in the memory section, where a block shows its size but
    // not its type.
    for (const StructSize& s : StructList) debug("  ; %s\t\t%i\n", s.name, s.size);
    end_line("  ");
    ptr_line("", "current", current);
    ptr_line("", "backup", backup);
    text_line("", "executable", executable);
    text_line("", "configfile", configfile);
    debug("> will\n");
    flag_line("  ", "seen", will.seen);
    flag_line("  ", "shellcmd", will.shellcmd);
    flag_line("  ", "signals", will.signals);
    flag_line("  ", "onotice", will.onotice);
    flag_line("  ", "sessions", will.sessions);
    flag_line("  ", "autolink", will.autolink);
    end_line("  ");
    time_line("", "uptime", uptime);
    // Prints the flag together with the wait it stands for: 1 second when set, 30 when not.
    debug("; short_tv\t\t%s (%is wait)\n", flag(short_tv != 0), short_tv != 0 ? 1 : 30);
    int_line("", "userident", userident);
    int_line("", "serverSIZE", serverSIZE);
    debug("> serverBASE\n");
    // All slots are printed, used or not; the "used" line of each record tells them apart.
    for (int i = 0; i < serverSIZE; i++) debug_server(&serverBASE[i], "  ");
    end_line("  ");
    debug("> botlist\n");
    // Follows the links from the head of the list, so bots appear in list order.
    for (const aBot* bot = botlist; bot != nullptr; bot = bot->next) debug_bot(bot);
    end_line("  ");
}

void debug_links() {
#if VORN_LINK
    // In a build without linking this body is empty, so dump_process_state can call the function
    // without a condition.
    text_line("", "my_entity", my_entity);
    pass_line("", "my_pass", my_pass);
    int_line("", "linkport", linkport);
    int_line("", "linksock", linksock);
    time_line("", "last_autolink", last_autolink);
    int_line("", "botlinkident", botlinkident);
    // The nick of the link record an ident names, or <NULL>.
    auto link_ref = [](const char* name, int ident) {
        // The ident is printed in both cases, so a reference to a link that is gone still shows
        // its number, as in "3: <NULL>".
        const aBotLink* l = findstruct(botlinkBASE, botlinkSIZE, ident);
        if (l == nullptr) {
            debug("  ; %s\t\t%i: <NULL>\n", name, ident);
        } else {
            debug("  ; %s\t\t%i: \"%s\"\n", name, ident, l->nick);
        }
    };
    debug("> botlinkBASE\n");
    for (int i = 0; i < botlinkSIZE; i++) {
        const aBotLink& l = botlinkBASE[i];
        ptr_line("  ", "Link", &l);
        flag_line("  ", "used", l.used != 0);
        // The fields of a free slot are left out; its address and flag are still printed, so the
        // count of entries matches the array.
        if (l.used) {
            int_line("  ", "sock", l.sock);
            text_line("  ", "nick", l.nick);
            int_line("  ", "ident", l.ident);
            def_line("  ", "linktype", LNdefs, l.linktype);
            def_line("  ", "nodetype", LNdefs, l.nodetype);
            link_ref("uplink", l.uplink);
            link_ref("sendlink", l.sendlink);
        }
        end_line("  ");
    }
    end_line("  ");
    debug("> linkconfBASE\n");
    for (int i = 0; i < linkconfSIZE; i++) {
        const aLinkConf& c = linkconfBASE[i];
        debug("%-4i: Ptr      = 0x%.8lx\n", i, P(&c));
        // An unused entry ends here, before its strings are read.
        if (!c.used) {
            debug("\tUnused\n");
            continue;
        }
        debug("\tIdent    = %i\n", c.ident);
        debug("\tName     = '%s'\n", c.name);
        // Through is_set like the other passwords, so the text of a link password stays out of the
        // dump.
        debug("\tPass     = %s\n", is_set(c.pass));
        debug("\tHost     = '%s'\n", c.host);
        debug("\tPort     = %i\n", c.port);
        debug("\tAutoIdx  = %i\n", c.autoidx);
    }
    end_line("  ");
#endif
}

void debug_memory() {
    // The order of these steps is what makes the leak mark mean something: clear the marks, touch
    // what the process state reaches, then list the blocks. Whatever is still untouched in the
    // list gets "(Leak)". Listing before touching would mark live blocks.
    memreset();
    touch_process_state();
    debug("> Memory allocations\n");
    // The records sit in groups: each list node holds an array `mme`, and an entry with a null
    // area is an empty place in it.
    for (const aMEA* b = mrrec; b != nullptr; b = b->next) {
        for (const aME& e : b->mme) {
            if (e.area == nullptr) continue;
            // Holds an owner that has no name in the table. The address takes at most 16 hex
            // digits, so 24 bytes are enough.
            char owner[24];
            const char* name = proc_lookup(e.doer);
            if (name == nullptr) {
                std::snprintf(owner, sizeof owner, "%.8lx", P(e.doer));
                name = owner;
            }
            int len = static_cast<int>(std::strlen(name));
            // Lines up the size column 24 places after the start of the name, counting the tab in
            // the format. "mstrcpy" (7) gets (23 - 7) / 8 = 2 extra tabs, "join_channel" (12) gets
            // 1 and "set_member_account" (18) gets 0.
            int pad = len < 23 ? (23 - len) / 8 : 0;
            debug("  ; %.8lx\t\t%s%s\t%lu\t%s\t%s\n", P(e.area), name, tabs + 10 - pad,
                  static_cast<unsigned long>(e.size), e.touch ? "" : "(Leak)", atime(e.when));
        }
    }
    end_line("  ");
}

const char* proc_lookup(const void* address) {
    if (address == nullptr) return nullptr;
    // A plain search from the top, ended by the row with a null name. A null result means the
    // owner is not listed, and the caller has to supply its own text, as debug_memory does with
    // the address.
    for (const ProcName* p = proc_list(); p->name != nullptr; p++) {
        if (p->address == address) return p->name;
    }
    return nullptr;
}

void dump_process_state() {
    // Addresses have the same hex form in the records and in the memory section, so a block listed
    // last can be matched with a bot or channel printed before it.
    debug_core();
    debug_links();
    debug_memory();
}

}  // namespace vorn
