// The numeric replies of the server: registration, nick collisions, the
// member and ban lists of joined channels, refused joins, and the relays of
// WHOIS, STATS, LUSERS and USERHOST answers to the users who asked.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "irc/account.h"
#include "irc/cap.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/hooks.h"
#include "irc/isupport.h"
#include "irc/lag.h"
#include "irc/output.h"
#include "irc/pace.h"
#include "irc/parse.h"
#include "irc/sasl.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

const ParseStruct pFuncsN[] = {
    {"352", parse_352, 1},    {"211", parse_213, 1},    {"213", parse_213, 1},
    {"214", parse_213, 1},    {"215", parse_213, 1},    {"216", parse_213, 1},
    {"217", parse_213, 1},    {"218", parse_213, 1},    {"219", parse_219, 1},
    {"222", parse_213, 1},    {"223", parse_213, 1},    {"241", parse_213, 1},
    {"242", parse_213, 1},    {"243", parse_243, 1},    {"244", parse_213, 1},
    {"245", parse_213, 1},    {"251", parse_251, 1},    {"252", parse_252, 1},
    {"253", parse_253, 1},    {"254", parse_254, 1},    {"255", parse_255, 1},
    {"301", parse_301, 1},    {"311", parse_311, 1},    {"312", parse_312, 1},
    {"313", parse_313, 1},    {"315", parse_315, 1},    {"317", parse_317, 1},
    {"318", parse_318, 1},    {"319", parse_319, 1},    {"324", parse_324, 1},
    {"367", parse_367, 1},    {"401", parse_401, 1},    {"405", parse_405, 1},
    {"433", parse_433, 1},    {"451", parse_451, 1},    {"471", parse_471, 1},
    {"473", parse_473, 1},    {"474", parse_473, 1},    {"475", parse_475, 1},
    {"476", parse_471, 1},    {"478", parse_478, 1},    {"1", parse_001, 1},
    {"5", parse_005, 1},
#if VORN_LINK
    {"2", parse_002, 1},      {"3", parse_003, 1},
#endif
    {"376", parse_EOMOTD, 1}, {"422", parse_EOMOTD, 1}, {"353", parse_353, 1},
    {"354", parse_354, 1},    {"410", parse_410, 1},    {"421", parse_421, 1},
    {"900", parse_900, 1},    {"902", parse_904, 1},    {"903", parse_903, 1},
    {"904", parse_904, 1},    {"905", parse_904, 1},    {"906", parse_906, 1},
    {"907", parse_907, 1},    {"908", parse_908, 1},    {"4", parse_004, 1},
    {nullptr, nullptr, 0},
};

namespace {

char* skip_colon(char* s) { return *s == ':' ? s + 1 : s; }

// Sends one formatted line to every requester of that kind.
[[gnu::format(printf, 2, 3)]] void relay(int kind, const char* format, ...) {
    if (current->ParseList == nullptr) return;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    for (aTime* t = current->ParseList; t != nullptr; t = t->next) {
        if (t->num == kind) send_to_user(t->name, "%s", msg.text());
    }
}

void drop_requests(int kind) {
    aTime* t = current->ParseList;
    while (t != nullptr) {
        aTime* next = t->next;
        if (t->num == kind) remove_time(&current->ParseList, t);
        t = next;
    }
}

// The first `want` words of `rest` that begin with a digit, as numbers
// (0 for those missing). Kept far below the range of a long so that sums
// cannot overflow.
void numeric_words(char* rest, long* out, int want) {
    for (int i = 0; i < want; i++) out[i] = 0;
    int got = 0;
    while (got < want) {
        char* w = chop(&rest);
        if (w == nullptr) break;
        w = skip_colon(w);
        if (*w < '0' || *w > '9') continue;
        long v = std::strtol(w, nullptr, 10);
        out[got++] = v > 1000000000000L ? 1000000000000L : v;
    }
}

// A refused join: the channel is not joined and may be tried again.
void refused_join(char* rest, bool needkey) {
    chop(&rest);
    char* chan = chop(&rest);
    if (chan == nullptr) return;
    aChan* Chan = find_channel(chan, 3);
    if (Chan == nullptr) return;
    Chan->active = 2;
    Chan->sync = 1;
    if (!VORN_LINK) return;
    if (current->userhost[0] == '\0') {
        to_server("WHOIS %s", current->nick);
        return;
    }
    char buf[MSGBUF];
    std::snprintf(buf, sizeof buf, "%s %s!%s", Chan->name, current->nick, current->userhost);
    if (needkey) {
        irc_hooks.link_needkey(nullptr, buf);
    } else {
        irc_hooks.link_needinvite(nullptr, buf);
    }
}

void learn_server_name(const char* from) {
    aServer* sp = find_server(current->server);
    if (sp != nullptr && sp->realname[0] == '\0' && from != nullptr) stringcpy(sp->realname, from);
}

}  // namespace

// ---------------------------------------------------------------- registration

// :server 001 <nick> :Welcome ...
void parse_001(char* from, char* rest) {
    char* nick = chop(&rest);
    if (nick == nullptr) return;
    if (Strcasecmp(nick, current->nick) != 0) {
        debug("(parse_001) Nick desynch: %s != %s\n", nick, current->nick);
        setbotnick(current, nick);
    }
    learn_server_name(from);
    cap_registered(current);
    for (aService* s = current->ServicesList; s != nullptr; s = s->next) {
        to_server("PRIVMSG %s :%s", s->to, subststrvar(s->msg));
    }
}

#if VORN_LINK
// :server 002 <nick> :Your host is ...
void parse_002(char* from, char* rest) {
    chop(&rest);
    mstrset(&current->saved_002, rest);
}

// :server 003 <nick> :This server was created ...
void parse_003(char* from, char* rest) {
    chop(&rest);
    mstrset(&current->saved_003, rest);
}

#endif

// :server 004 <nick> <server> <version> <umodes> <cmodes>
void parse_004(char* from, char* rest) {
    chop(&rest);
#if VORN_LINK
    mstrset(&current->saved_004, rest);
#endif
    // the send queue's pace by the server's family
    const char* version = std::strchr(rest, ' ');
    version = version != nullptr ? version + 1 : "";
    std::size_t n = std::strcspn(version, " ");
    if (n >= sizeof current->ircd_version) n = sizeof current->ircd_version - 1;
    std::memcpy(current->ircd_version, version, n);
    current->ircd_version[n] = '\0';
    pace_current_server(false);
}

// :server 376 <nick> :End of MOTD  /  :server 422 <nick> :MOTD File is missing
void parse_EOMOTD(char* from, char* rest) {
    if (aServer* sp = find_server(current->server)) {
        learn_server_name(from);
        sp->lastconnect = now;
    }
    current->connect = CN_ONLINE;
    current->ontime = now;
    lag_start(current);
    to_server("WHOIS %s", current->nick);
    current->modes[0] = '\0';
    if (current->modes_to_send[0] != '\0') {
        to_server("MODE %s %s", current->nick, current->modes_to_send);
    }
    // BOT: the server has a user mode that marks bots; this is one
    char bot = current->isupport.botmode;
    if (bot != '\0' && std::strchr(current->modes_to_send, bot) == nullptr) {
        to_server("MODE %s +%c", current->nick, bot);
    }
    // The channels are joined now, whatever the rejoin clock says: that
    // clock paces the channels that refused the bot, not a new connection.
    rejoin_channels();
    current->lastrejoin = now;
}

// :server 433 <nick|*> <wanted> :Nickname is already in use
void parse_433(char* from, char* rest) {
    if (current->connect == CN_ONLINE) return;
    char* nick = current->nick;
    std::size_t len = std::strlen(nick);
    // The server's NICKLEN bounds the appends; without one, 9 is the nick
    // size of classic servers, and a nick that has filled the whole field is
    // treated the same way, so appends stop there
    std::size_t nicklen = static_cast<std::size_t>(current->isupport.nicklen);
    bool room = nicklen > 0 ? len < nicklen : len != 9;
    if (room && len < sizeof current->nick - 1) {
        nick[len] = '_';
        nick[len + 1] = '\0';
    } else {
        char* p = nick;
        while (*p == '_') p++;
        if (*p != '\0') {
            *p = '_';
        } else {
            char base[6];
            stringcpy(base, current->wantnick);
            std::size_t size = sizeof current->nick;
            if (nicklen > 0 && nicklen + 1 < size) size = nicklen + 1;
            std::snprintf(nick, size, "%s%li", base, d() % 10000);
        }
    }
    to_server("NICK %s", nick);
}

// :server 451 * :You have not registered
void parse_451(char* from, char* rest) {
    // "451 * CAP :You have not registered": an old server's word for a
    // command it does not take before registration; NICK and USER are sent.
    chop(&rest);
    if (char* cmd = chop(&rest); cmd != nullptr && Strcasecmp(cmd, "CAP") == 0) {
        cap_unknown(current);
        return;
    }
    to_server("NICK %s\nUSER %s . . :%s\n", current->wantnick, current->login, current->ircname);
}

// :server 401 <nick> <target> :No such nick/channel
void parse_401(char* from, char* rest) {}

// :server 405 <nick> <channel> :You have joined too many channels
void parse_405(char* from, char* rest) {
    chop(&rest);
    char* chan = chop(&rest);
    if (chan == nullptr) return;
    if (aChan* Chan = find_channel(chan, 3)) {
        Chan->active = 2;
        Chan->sync = 1;
    }
}

// :server 471|476 <nick> <channel> :Cannot join channel (+l)
void parse_471(char* from, char* rest) { refused_join(rest, false); }

// :server 473|474 <nick> <channel> :Cannot join channel (+i / +b)
void parse_473(char* from, char* rest) { refused_join(rest, false); }

// :server 475 <nick> <channel> :Cannot join channel (+k)
void parse_475(char* from, char* rest) { refused_join(rest, true); }

// ---------------------------------------------------------------- channels

namespace {

// The member status one PREFIX symbol stands for: op and voice are what the
// model keeps; the other statuses (owner, halfop...) count for nothing, as
// in the MODE handler.
unsigned long status_bit(char symbol) {
    const aIsupport& is = current->isupport;
    const char* at = std::strchr(is.prefix_chars, symbol);
    if (symbol == '\0' || at == nullptr) return 0;
    char letter = is.prefix_modes[at - is.prefix_chars];
    if (letter == 'o') return CU_CHANOP;
    if (letter == 'v') return CU_VOICE;
    return 0;
}

// The status a WHO flags word gives: every PREFIX symbol in it counts, so
// that "H@+" (multi-prefix) is an op who is voiced too, and the other flags
// (H, G, "*" and what servers add) are passed over.
unsigned long who_status(const char* flags) {
    unsigned long status = 0;
    for (const char* p = flags; *p != '\0'; p++) status |= status_bit(*p);
    return status;
}

// The member of a list reply (NAMES, WHO): the one already made from an
// earlier reply, or a new one when the reply gives user and host.
aChanUser* listed_member(aChan* Chan, const char* nick, const char* user, const char* host) {
    if (aChanUser* u = find_chanuser(Chan, nick)) return u;
    if (user == nullptr || host == nullptr) return nullptr;
    CurrentChan = Chan;
    return make_chanuser(nick, user, host);
}

// The latest reply says which statuses the member has; an op on the bot's
// own nick makes the bot an operator there.
void apply_status(aChan* Chan, aChanUser* u, unsigned long status) {
    u->flags = (u->flags & ~(CU_CHANOP | CU_VOICE)) | status;
    if ((status & CU_CHANOP) != 0 && Strcasecmp(u->nick, current->nick) == 0) Chan->bot_is_op = 1;
}

}  // namespace

// :server 352 <nick> <channel> <user> <host> <server> <nick> <flags> :<hops> <name>
void parse_352(char* from, char* rest) {
    chop(&rest);
    char* chan = chop(&rest);
    char* user = chop(&rest);
    char* host = chop(&rest);
    char* server = chop(&rest);
    char* nick = chop(&rest);
    char* flags = chop(&rest);
    if (server == nullptr || nick == nullptr || flags == nullptr) return;
    aChan* Chan = find_channel(chan, 1);
    if (Chan == nullptr) return;
    CurrentChan = Chan;
    if (Chan->whois) return;
    aChanUser* u = listed_member(Chan, nick, user, host);
    if (u != nullptr) apply_status(Chan, u, who_status(flags));
}

// :server 353 <nick> <type> <channel> :[prefixes]<nick>[!<user>@<host>] ...
// While the member list is being built: multi-prefix gives every status of
// a member, userhost-in-names its address (a new member can be made from it).
void parse_353(char* from, char* rest) {
    chop(&rest);
    chop(&rest);
    char* chan = chop(&rest);
    if (chan == nullptr) return;
    aChan* Chan = find_channel(chan, 1);
    if (Chan == nullptr || Chan->whois) return;
    char* names = skip_colon(rest);
    for (char* w = chop(&names); w != nullptr; w = chop(&names)) {
        w = skip_colon(w);
        unsigned long status = 0;
        while (*w != '\0' && std::strchr(current->isupport.prefix_chars, *w) != nullptr) {
            status |= status_bit(*w++);
        }
        if (*w == '\0') continue;
        char* user = nullptr;
        char* host = nullptr;
        if (char* bang = std::strchr(w, '!')) {
            *bang = '\0';
            char* at = std::strchr(bang + 1, '@');
            if (at != nullptr) {
                *at = '\0';
                user = bang + 1;
                host = at + 1;
            }
        }
        if (*w == '\0') continue;
        aChanUser* u = listed_member(Chan, w, user, host);
        if (u != nullptr) {
            apply_status(Chan, u, status);
        } else if ((status & CU_CHANOP) != 0 && Strcasecmp(w, current->nick) == 0) {
            // The bot's own entry, before its WHO reply made it a member:
            // whoever joins meanwhile meets an operator bot.
            Chan->bot_is_op = 1;
        }
    }
}

// :server 354 <nick> <token> <channel> <user> <host> <nick> <flags> <account>
// The answer to the bot's WHOX query (WHO #c %tcuhnfa,<token>): a WHO line
// with the member's account ("0": none). Once the list is complete it only
// refreshes the account of a member.
void parse_354(char* from, char* rest) {
    chop(&rest);
    char* token = chop(&rest);
    if (token == nullptr || std::strcmp(token, WHOX_TOKEN) != 0) return;
    char* chan = chop(&rest);
    char* user = chop(&rest);
    char* host = chop(&rest);
    char* nick = chop(&rest);
    char* flags = chop(&rest);
    char* account = chop(&rest);
    if (account == nullptr) return;
    aChan* Chan = find_channel(chan, 1);
    if (Chan == nullptr) return;
    CurrentChan = Chan;
    aChanUser* u = Chan->whois ? find_chanuser(Chan, nick) : listed_member(Chan, nick, user, host);
    if (u == nullptr) return;
    if (!Chan->whois) apply_status(Chan, u, who_status(flags));
    if (set_member_account(u, skip_colon(account)) && Strcasecmp(nick, current->nick) != 0)
        irc_hooks.on_member_account(Chan, u);
}

// :server 315 <nick> <channel> :End of WHO list
void parse_315(char* from, char* rest) {
    chop(&rest);
    char* chan = chop(&rest);
    if (chan == nullptr) return;
    if (aChan* Chan = find_channel(chan, 1)) {
        Chan->sync = 1;
        Chan->whois = 1;
    }
}

// :server 005 <nick> <token>... :are supported by this server
void parse_005(char* from, char* rest) {
    chop(&rest);
    for (char* w = chop(&rest); w != nullptr && *w != ':'; w = chop(&rest)) {
        isupport_token(current->isupport, w);
        if (std::strcmp(w, "PENALTY") == 0) pace_current_server(true);
    }
}

// :server 324 <nick> <channel> <modes> [params]
void parse_324(char* from, char* rest) {
    chop(&rest);
    char* chan = chop(&rest);
    if (chan == nullptr) return;
    rest = skip_colon(rest);
    CurrentUser = nullptr;
    CurrentShit = nullptr;
    CurrentNick[0] = '\0';
    irc_hooks.on_mode(from, chan, rest);
}

// :server 367 <nick> <channel> <mask> [<setter> [<time>]]
void parse_367(char* from, char* rest) {
    chop(&rest);
    char* chan = chop(&rest);
    char* mask = chop(&rest);
    if (mask == nullptr) return;
    aChan* Chan = find_channel(chan, 1);
    if (Chan == nullptr) return;
    char* setter = chop(&rest);
    char* when = chop(&rest);
    make_ban(&Chan->banned, setter, mask, static_cast<time_t>(reply_number(when, now)));
}

// :server 478 <nick> <channel> <mask> :Channel ban list is full
void parse_478(char* from, char* rest) {
    chop(&rest);
    char* chan = chop(&rest);
    char* mask = chop(&rest);
    if (mask == nullptr) return;
    irc_hooks.on_list_full(chan, mask);
}

// ---------------------------------------------------------------- relays

// :server 2xx <nick> <stats line>
void parse_213(char* from, char* rest) {
    chop(&rest);
    relay(PA_STATS, "[\002%s\002] %s", from, skip_colon(rest));
}

// :server 219 <nick> <letter> :End of /STATS report
void parse_219(char* from, char* rest) { drop_requests(PA_STATS); }

// :server 243 <nick> O <mask> * <name> ...
void parse_243(char* from, char* rest) {
    chop(&rest);
    relay(PA_STATS, "[%s] %s", from, rest);
}

// :server 251 <nick> :There are <u> users and <i> invisible on <s> servers
void parse_251(char* from, char* rest) {
    long n[3];
    numeric_words(rest, n, 3);
    relay(PA_LUSERS, "[\037Lusers status\037]");
    relay(PA_LUSERS, "Users: \002%li\002 Invisible: \002%li\002 Servers: \002%li\002", n[0] + n[1],
          n[1], n[2]);
}

// :server 252 <nick> <n> :operator(s) online
void parse_252(char* from, char* rest) {
    long n;
    numeric_words(rest, &n, 1);
    relay(PA_LUSERS, "IRC Operators \002%li\002", n);
}

// :server 253 <nick> <n> :unknown connection(s)
void parse_253(char* from, char* rest) {
    long n;
    numeric_words(rest, &n, 1);
    relay(PA_LUSERS, "Unknown Connections: \002%li\002", n);
}

// :server 254 <nick> <n> :channels formed
void parse_254(char* from, char* rest) {
    long n;
    numeric_words(rest, &n, 1);
    relay(PA_LUSERS, "Channels: \002%li\002", n);
}

// :server 255 <nick> :I have <c> clients and <s> servers
void parse_255(char* from, char* rest) {
    long n[2];
    numeric_words(rest, n, 2);
    relay(PA_LUSERS, "Clients: \002%li\002 Servers: \002%li\002", n[0], n[1]);
    relay(PA_LUSERS, "[\037End of Lusers\037]");
    drop_requests(PA_LUSERS);
}

// :server 301 <nick> <target> :<away text>
void parse_301(char* from, char* rest) {
    chop(&rest);
    if (chop(&rest) == nullptr) return;
    relay(PA_WHOIS, "Away            - %s", skip_colon(rest));
}

// :server 311 <nick> <target> <user> <host> * :<real name>
void parse_311(char* from, char* rest) {
    chop(&rest);
    char* nick = chop(&rest);
    char* user = chop(&rest);
    char* host = chop(&rest);
    if (host == nullptr) return;
    chop(&rest);
    char* name = skip_colon(rest);
    if (Strcasecmp(nick, current->nick) == 0) {
        std::snprintf(current->userhost, sizeof current->userhost, "%s@%s", user, host);
    }
    aTime* t = current->ParseList;
    while (t != nullptr) {
        aTime* next = t->next;
        if (t->num == PA_WHOIS) {
            send_to_user(t->name, "Whois Info for  - %s", nick);
            send_to_user(t->name, "Address         - %s@%s", user, host);
            send_to_user(t->name, "IRCName         - %s", name);
        } else if (t->num == PA_USERHOST) {
            send_to_user(t->name, "Userhost: %s=%s@%s", nick, user, host);
            remove_time(&current->ParseList, t);
        }
        t = next;
    }
}

// :server 312 <nick> <target> <server> :<server info>
void parse_312(char* from, char* rest) {
    chop(&rest);
    chop(&rest);
    char* server = chop(&rest);
    if (server == nullptr) return;
    char* info = skip_colon(rest);
    relay(PA_WHOIS, "Server          - %s", server);
    relay(PA_WHOIS, "                  (%s)", info);
}

// :server 313 <nick> <target> :is an IRC operator
void parse_313(char* from, char* rest) {
    chop(&rest);
    char* nick = chop(&rest);
    if (nick == nullptr) return;
    rest = skip_colon(rest);
    char text[MSGBUF];
    text[0] = '\0';
    std::size_t len = 0;
    while (char* w = chop(&rest)) {
        int n = std::snprintf(text + len, sizeof text - len, "%s%s", len != 0 ? " " : "", w);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof text - len) break;
        len += static_cast<std::size_t>(n);
    }
    relay(PA_WHOIS, "IRCop           - %s %s", nick, text);
}

// :server 317 <nick> <target> <idle> [<signon>] :seconds idle
void parse_317(char* from, char* rest) {
    chop(&rest);
    chop(&rest);
    long idle = reply_number(chop(&rest), 0);
    long signon = reply_number(chop(&rest), 0);
    if (idle > 2000000000L || idle < 0) idle = 0;
    relay(PA_WHOIS, "Idle            - %i minutes (%li seconds)", static_cast<int>(idle / 60),
          idle);
    if (signon != 0)
        relay(PA_WHOIS, "Signed On       - %s", time2away(static_cast<time_t>(signon)));
}

// :server 318 <nick> <target> :End of WHOIS list
void parse_318(char* from, char* rest) { drop_requests(PA_WHOIS); }

// :server 319 <nick> <target> :<channels>
void parse_319(char* from, char* rest) {
    chop(&rest);
    chop(&rest);
    if (*rest == '\0') return;
    relay(PA_WHOIS, "Channels        - %s", skip_colon(rest));
}

}  // namespace vorn
