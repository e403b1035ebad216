// Bots, the shared server list, connecting, signing off and services.
// periodic per-bot work.
#include "irc/combot.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/vars.h"
#include "core/debug.h"
#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/hooks.h"
#include "irc/isupport.h"
#include "irc/output.h"
#include "irc/sasl.h"
#include "irc/spy.h"
#include "net/sendq.h"
#include "net/socket.h"
#include "net/tls.h"
#include "users/userfile.h"
#include "users/userlist.h"

namespace vorn {

// A new state's row goes before the null row, because a reader that stops at the null name never
// reaches anything behind it.
const DEFstruct CNdefs[] = {
    {CN_NOSOCK, "CN_NOSOCK"},         {CN_TRYING, "CN_TRYING"},
    {CN_CONNECTED, "CN_CONNECTED"},   {CN_ONLINE, "CN_ONLINE"},
    {CN_DISCONNECT, "CN_DISCONNECT"}, {CN_BOTDIE, "CN_BOTDIE"},
    {CN_NEXTSERV, "CN_NEXTSERV"},     {0, nullptr},
};

// ---------------------------------------------------------------- bots

aBot* add_bot(const char* nick) {
    alloc_by(&add_bot);
    auto* bot = new aBot{};
    bot->connect = CN_NOSOCK;
    // -1 stands for "no socket": signoff tests for it, and 0 would be a valid descriptor.
    bot->sock = -1;
    bot->cmdchar = '-';
    stringcpy(bot->nick, nick);
    stringcpy(bot->wantnick, nick);
    stringcpy(bot->login, BOTLOGIN);
    std::snprintf(bot->ircname, sizeof bot->ircname, "%s %s", BOTCLASS, VERSION);
    copy_vars(bot->DefaultVars, BinaryDefault);
    bot->uptime = now;
    isupport_reset(bot->isupport);
    bot->next = botlist;
    botlist = bot;
    return bot;
}

// Does not unlink the bot from botlist, so a caller whose bot is still listed takes it out first,
// as signoff does; otherwise the list keeps a pointer to released memory.
void free_bot(aBot* bot) {
    close_socket(&bot->sock);
    sendq_clear(bot->sendq);
    tls_free(bot);
    sasl_free(bot);
    {
        // The chat and channel owners work on `current`.
        BotSwitch sw(bot);
        irc_hooks.close_all_dcc();
        remove_all_channels(bot);
    }
    // The block above has ended by here, so the switch of `current` is over before the bot it
    // names is deleted.
    irc_hooks.free_link_state(bot);
    delete_all_services(&bot->ServicesList);
    free_userlist(bot);
    delete_time(&bot->Auths);
    delete_time(&bot->ParseList);
    MyFree(&bot->msglistBASE);
    bot->msglistSIZE = 0;
    for (char*& cmd : bot->lastcmds) MyFree(&cmd);
    MyFree(&bot->signoff);
    MyFree(&bot->from);
    free_strvars(bot->DefaultVars);
    delete bot;
}

void signoff(const char* from, const char* reason) {
    aBot* bot = current;
    if (bot == nullptr) return;
    if (from != nullptr) {
        send_to_user(from, "Killing vorn: %s", bot->nick);
        send_to_user(from, "Saving the lists...");
    }
    // The save stands first in the condition, so it runs for a null `from` too; only the report of
    // a failure depends on `from`. The levels file below works the same way.
    if (!saveuserlist() && from != nullptr) {
        send_to_user(from, "Lists could not be saved to file %s", bot->Userfile);
    }
    if (!irc_hooks.write_levelfile() && from != nullptr) {
        send_to_user(from, "Levels could not be saved to %s", LEVELFILE);
    }
    if (from != nullptr) send_to_user(from, "Shutdown complete");
    irc_hooks.close_all_dcc();
    delete_all_channels();
    if (bot->sock != -1) {
        if (reason == nullptr || *reason == '\0') {
            reason = randstring("./randfiles/randsignoff.q");
            if (reason == nullptr) reason = "";
        }
        to_server("QUIT :%s", reason);
        // Comes after the QUIT, which still has to travel through the TLS session that is closed
        // here.
        tls_close(bot, true);
        // A failed write has closed the socket already.
        if (bot->sock != -1) killsock(bot->sock);
        // killsock gets the descriptor by value, so the field is reset here; otherwise free_bot
        // would pass the same descriptor to close_socket again.
        bot->sock = -1;
    }
    irc_hooks.pipe_signoff(bot);
    debug("(signoff) Removing userlist...\n");
    debug("(signoff) Removing lastcmd list...\n");
    debug("(signoff) Unlinking bot record from linked list...\n");
    // Walks the addresses of the links rather than the records, so taking out the head needs no
    // special case: the first link is botlist itself.
    for (aBot** pp = &botlist; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == bot) {
            *pp = bot->next;
            break;
        }
    }
    // `from` and `reason` may be the bot's own texts: they are not used again.
    free_bot(bot);
    // `current` still names the released bot at this point. It moves to the new head, which is
    // null after the last bot; that case ends the process below.
    current = botlist;
    if (backup == bot) backup = nullptr;
    if (botlist == nullptr) {
        // Wait for the peers to close the lingering sockets. killsock ends
        // this wait after killsock_limit seconds in all, so a peer that
        // never closes cannot hold the process.
        while (killsock(-2) != 0) {
        }
        irc_hooks.exit_process(0);
    }
    debug("(signoff) All done.\n");
}

// Each signoff unlinks the bot it is given, so the loop always meets a new head. Signing off the
// last bot already exits through the hook; the exit after the loop serves a list that was empty
// from the start.
void kill_all_bots(const char* reason) {
    while (botlist != nullptr) {
        current = botlist;
        signoff(nullptr, reason);
    }
    irc_hooks.exit_process(0);
    // The hook is a plain function pointer that the compiler must assume can return; this call
    // keeps the [[noreturn]] promise whatever is plugged in.
    std::_Exit(0);  // the exit path does not return
}

void setbotnick(aBot* bot, const char* nick) {
    // The comparison is case-sensitive, so a change from "Bot" to "bot" still counts as a rename
    // and is announced.
    if (std::strcmp(bot->nick, nick) == 0) return;
    // The old nick is copied before it is overwritten, because the hook runs after the change and
    // needs both names.
    char oldnick[NICKBUF];
    stringcpy(oldnick, bot->nick);
    stringcpy(bot->nick, nick);
    irc_hooks.bot_renamed(bot, oldnick);
}

// ---------------------------------------------------------------- servers

aServer* add_server(const char* host, int port, const char* pass) {
    if (host == nullptr || *host == '\0') return nullptr;
    if (port == 0) port = 6667;
    // A known server matches by port and by either its configured or its real name. The entry is
    // returned as it stands, so a `pass` given for it is ignored.
    for (int i = 0; i < serverSIZE; i++) {
        aServer& sp = serverBASE[i];
        if (!sp.used || sp.port != port) continue;
        if (Strcasecmp(sp.name, host) == 0 || Strcasecmp(sp.realname, host) == 0) return &sp;
    }
    aServer rec{};
    rec.used = 1;
    rec.ident = serverident++;
    stringcpy(rec.name, host);
    if (pass != nullptr && *pass != '\0') stringcpy(rec.pass, pass);
    rec.port = port;
    return addstruct(&serverBASE, rec, &serverSIZE);
}

const char* server_err_text(int err) {
    // The error code is the index, so the order must follow the SERR_ values and a new code needs
    // its text at the same position. With these 11 texts, 10 is the last valid code and 11 gives
    // "(unknown)".
    static const char* const texts[] = {
        "(never)",
        "(no authorization)",
        "(K-lined)",
        "(connection class full)",
        "(connection timed out)",
        "(unable to connect)",
        "(use a different port)",
        "(certificate not trusted)",
        "(certificate name mismatch)",
        "(TLS handshake failed)",
        "(SASL authentication failed)",
    };
    if (err < 0 || err >= static_cast<int>(sizeof texts / sizeof texts[0])) return "(unknown)";
    return texts[err];
}

ServerPort parse_server_port(const char* word) {
    ServerPort sp{6667, false};
    if (word == nullptr) return sp;
    if (word[0] == '+') {
        sp.tls = true;
        sp.port = 6697;
        word++;
        if (*word == '\0') return sp;
    }
    // A TLS port that is not a number, or 0, keeps 6697.
    if (int* num = Atoi(word); num != nullptr && !(sp.tls && *num == 0)) sp.port = *num;
    return sp;
}

int server_tls_option(aServer* sp, const char* word, const char* next) {
    if (word == nullptr) return 0;
    if (Strcasecmp(word, "noverify") == 0) {
        sp->noverify = 1;
        return 1;
    }
    // The fingerprint is read into a local buffer, so a malformed one returns -1 and leaves the
    // entry's earlier pin as it was.
    unsigned char pin[32];
    const int used = tls_fingerprint_option(word, next, pin);
    if (used <= 0) return used;
    std::memcpy(sp->pin, pin, sizeof pin);
    sp->haspin = 1;
    return used;
}

namespace {

// Connects current to `sp` from its address number `index` on; the socket
// (current->sock), or -1.
int start_connect(aServer* sp, int index) {
    current->addrindex = index;
    // The index is passed by address so that the connect can report which address it used;
    // try_next_address goes on from the one after it.
    current->sock = SockConnectFrom(sp->name, sp->port, 1, &current->addrindex);
    if (current->sock < 0) {
        current->sock = -1;
        sp->err = SERR_NOCONNECT;
        return -1;
    }
    // A new connection starts with an empty rest buffer, including the mark
    // of a line being dropped after a NUL byte.
    std::memset(current->sd, 0, sizeof current->sd);
    isupport_reset(current->isupport, sp->kick_targets);  // each server announces its own
    current->cap = aCap{};                                // and negotiates its own capabilities
    current->ircd_version[0] = '\0';                      // and names its own version (004)
    sendq_start(current->sendq, sp->sq_burst, sp->sq_rate, sp->sq_budget, now);
    if (sp->tls) {
        // A failed TLS start gives the socket back and returns before the state becomes CN_TRYING,
        // so the caller sees the same -1 as for a refused connect.
        if (!tls_begin(current, sp)) {
            close_socket(&current->sock);
            sp->err = SERR_TLS_FAILED;
            return -1;
        }
    } else {
        tls_close(current, false);  // what a TLS connection before left
    }
    current->connect = CN_TRYING;
    return current->sock;
}

}  // namespace

int try_server(aServer* sp) {
    // The attempt is counted and stamped before connecting, so a failing server also loses its
    // place in connect_to_server's choice and is not picked again within the same second.
    sp->lastattempt = now;
    sp->usenum++;
    current->server = sp->ident;
    if (start_connect(sp, 0) < 0) return -1;
    current->away = 0;
    current->conntry = current->activity = now;
    return current->sock;
}

int try_next_address() {
    // Looks the entry up by ident, since the array may have moved since the attempt began; an
    // entry that is gone ends the attempt with -1.
    aServer* sp = find_server(current->server);
    if (sp == nullptr) return -1;
    return start_connect(sp, current->addrindex + 1);
}

void connect_to_server() {
    current->conntry = now;
    if (serverBASE == nullptr || serverSIZE == 0) return;
    if (current->Channels != nullptr) {
        debug("[CtS] Setting rejoin- and synced-status for all channels\n");
        // The new connection is on no channel yet: joined ones become "not joined" and are marked
        // for rejoining, while those already not joined keep their rejoin mark. Op status is
        // cleared for both, as it belonged to the old connection.
        for (aChan* chan = current->Channels; chan != nullptr; chan = chan->next) {
            if (chan->active == 1) {
                chan->active = 2;
                chan->rejoin = 1;
            }
            chan->sync = 1;
            chan->bot_is_op = 0;
        }
    }
    if (current->nextserver != 0) {
        aServer* sp = find_server(current->nextserver);
        // Cleared before the attempt, so a request is used once. If it fails, the scan below takes
        // over and skips that server, whose lastattempt is now the current second.
        current->nextserver = 0;
        if (sp != nullptr && try_server(sp) >= 0) return;
    }
    aServer* best = nullptr;
    for (int i = 0; i < serverSIZE; i++) {
        aServer& sp = serverBASE[i];
        if (!sp.used || sp.lastattempt == now) continue;
        // The strict comparison lets the earlier entry win a tie: use counts 3, 1, 1 pick the
        // second server.
        if (best == nullptr || sp.usenum < best->usenum) best = &sp;
    }
    // Makes one attempt per call; when every entry was already tried in this second, nothing is
    // started.
    if (best != nullptr) try_server(best);
}

// ---------------------------------------------------------------- services

int add_service(aService** list, const char* to, const char* msg) {
    if (to == nullptr || msg == nullptr) return 0;
    alloc_by(&add_service);
    auto* s = new aService{};
    // The record holds its own copies of both texts, which delete_service releases with it.
    mstrcpy(&s->to, to);
    mstrcpy(&s->msg, msg);
    s->next = *list;
    *list = s;
    return 1;
}

int delete_service(aService** list, aService* service) {
    // Finds the record by address, not by content, so an equal entry elsewhere in the list stays.
    // `service` is a copy of the pointer, which is why delete_all_services can pass *list although
    // unlinking overwrites it.
    for (aService** pp = list; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp != service) continue;
        *pp = service->next;
        MyFree(&service->to);
        MyFree(&service->msg);
        delete service;
        return 1;
    }
    return 0;
}

aService* find_service(aService* list, const char* to, const char* msg) {
    if (to == nullptr || msg == nullptr) return nullptr;
    for (aService* s = list; s != nullptr; s = s->next) {
        // Both texts must match, ignoring case; the same target with another message is a
        // different service.
        if (strcasecmp(s->to, to) == 0 && strcasecmp(s->msg, msg) == 0) return s;
    }
    return nullptr;
}

void delete_all_services(aService** list) {
    while (*list != nullptr) delete_service(list, *list);
}

// ---------------------------------------------------------------- diagnostics

void touch_bot(const aBot* bot) {
    // Follows the same ownership as free_bot: a new block owned by the bot needs a line in both,
    // or the leak walk would report it while it is still in use.
    memtouch(bot);
    memtouch(bot->signoff);
    memtouch(bot->from);
    for (const VarStruct& v : bot->DefaultVars) memtouch(v.strvalue);
    for (const aService* s = bot->ServicesList; s != nullptr; s = s->next) {
        memtouch(s);
        memtouch(s->to);
        memtouch(s->msg);
    }
    for (const char* cmd : bot->lastcmds) memtouch(cmd);
    memtouch(bot->msglistBASE);
    for (const aDCC* c = bot->ClientList; c != nullptr; c = c->next) memtouch(c);
    touch_channels(bot);
    touch_userlist(bot);
    touch_times(bot->Auths);
    touch_times(bot->ParseList);
    touch_tls(bot);
    touch_sasl(bot);
    touch_sendq(bot->sendq);
}

}  // namespace vorn
