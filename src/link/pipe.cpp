// Pipe users (full build): an IRC client that connects to the link port as
// if it were a server, registers with PASS bot,handle,password, NICK and
// USER, and then takes a seat in one bot's own server connection: it gets
// every line the bot's server sends and the partyline, and what it sends
// goes to that server (JOIN, PART, PRIVMSG, NICK and QUIT are handled here).
//
// One registration at a time holds the process's pending nick (PUnick); it
// belongs to the link record that sent it (PUnick_owner) and, once that
// record is a pipe user, to its bot (PUnick_bot), so a welcome always goes
// to the client that chose the nick. A record that goes away releases it.
//
// Lines from the client are whole lines of the line reader: they never hold
// CR or LF, and at most 510 characters of a line count, so each reaches the
// server as exactly one line.
#include "link/link.h"

#if VORN_LINK

#include <cerrno>
#include <cstring>
#include <string>

#include "core/debug.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/output.h"
#include "link/link_internal.h"
#include "net/socket.h"
#include "net/tls.h"
#include "users/throttle.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// Lowest level that may attach, on every channel ("*").
constexpr int PIPE_MIN_LEVEL = 100;

using PipeFunc = void (*)(char* rest);

// A row of the pipe-user command table.
struct PipeCmdStruct {
    const char* name;
    PipeFunc func;
};

void pu_user(char* rest);
void pu_nick(char* rest);
void pu_quit(char* rest);
void pu_join(char* rest);
void pu_part(char* rest);
void pu_privmsg(char* rest);

// clang-format off
const PipeCmdStruct pucmd[] = {
    {"USER", pu_user},
    {"NICK", pu_nick},
    {"QUIT", pu_quit},
    {"JOIN", pu_join},
    {"PART", pu_part},
    {"PRIVMSG", pu_privmsg},
    {nullptr, nullptr},
};
// clang-format on

void release_punick() {
    MyFree(&PUnick);
    PUnick_owner = 0;
    PUnick_bot = nullptr;
}

void release_pipeuser(aBot* bot) {
    if (bot->pipeuser == nullptr) return;
    if (PUnick_bot == bot) release_punick();
    close_socket(&bot->pipeuser->sock);
    delete bot->pipeuser;
    bot->pipeuser = nullptr;
}

// The first word of `text`, one leading ":" skipped; null when none.
char* first_word(char** text) {
    if (*text != nullptr && **text == ':') (*text)++;
    return chop(text);
}

// The first channel of a comma-separated list; what follows the comma is
// left in *after (null when there is no comma).
char* first_channel(char** rest, char** after) {
    char* list = first_word(rest);
    *after = nullptr;
    if (list == nullptr) return nullptr;
    if (char* comma = std::strchr(list, ',')) {
        *comma = '\0';
        *after = comma + 1;
    }
    return list;
}

// The welcome needs the bot registered with a server it knows.
aServer* welcome_server(const aBot* bot) {
    if (bot->connect != CN_ONLINE) return nullptr;
    return find_server(bot->server);
}

// current's first joined channel becomes its current one (none if none).
void pick_current_channel() {
    current->CurrentChan = nullptr;
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        if (c->active == 1) {
            current->CurrentChan = c;
            return;
        }
    }
}

// Refuses a registration: the connection is closed, and the nick it sent,
// if any, released with it (clear_link). Another client's pending nick
// stays: a stranger's refusal must not undo someone else's registration.
void refuse(aBotLink* Link) { clear_link(Link); }

// The bot of that nick or wanted nick.
aBot* find_pipe_bot(const char* nick) {
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (Strcasecmp(bot->nick, nick) == 0 || Strcasecmp(bot->wantnick, nick) == 0) return bot;
    }
    return nullptr;
}

// The handle's verdict, with its reason in the debug log; current is the bot.
// Every refusal costs one password check, so that its time does not tell a
// missing handle or a low level from a wrong password.
bool pass_accepted(const aBotLink* Link, const char* handle, const char* password) {
    const aUser* user = find_handle(handle);
    if (user == nullptr) {
        debug("[PLI] {%i} No such user: %s\n", Link->sock, handle);
        pass_dummy_check(password);
        return false;
    }
    if (user->chanp == nullptr || std::strcmp(user->chanp, "*") != 0) {
        debug("[PLI] {%i} User %s doesn't have global access\n", Link->sock, handle);
        pass_dummy_check(password);
        return false;
    }
    const int level = static_cast<int>(user->access);
    if (level < PIPE_MIN_LEVEL || user->pass[0] == '\0') {
        debug("[PLI] {%i} Access below 100 (%i) or password mismatch\n", Link->sock, level);
        pass_dummy_check(password);
        return false;
    }
    if (!passmatch(password, user->pass)) {
        debug("[PLI] {%i} Access below 100 (%i) or password mismatch\n", Link->sock, level);
        return false;
    }
    return true;
}

// PASS bot,handle,password: the record becomes the bot's pipe user.
void pipe_pass(aBotLink* Link, char* text) {
    if (*text == ':') text++;
    const std::string peer = link_peer(Link);
    // Split at the first two commas only: the password is the rest as it is.
    char* botnick = text;
    char* handle = std::strchr(botnick, ',');
    char* password = handle != nullptr ? std::strchr(handle + 1, ',') : nullptr;
    if (handle != nullptr) *handle++ = '\0';
    if (password != nullptr) *password++ = '\0';
    if (*botnick == '\0' || handle == nullptr || *handle == '\0' || password == nullptr) {
        throttle_failure(peer.c_str());
        refuse(Link);
        return;
    }
    // A throttled address, or one over the second's budget, is refused
    // before any password is hashed.
    if (!throttle_admit(peer.c_str())) {
        debug("[PLI] {%i} Too many failed logins from %s\n", Link->sock, peer.c_str());
        throttle_failure(peer.c_str());
        refuse(Link);
        return;
    }
    aBot* bot = find_pipe_bot(botnick);
    if (bot == nullptr) {
        debug("[PLI] {%i} No matching botnick found for pipeuser request\n", Link->sock);
        pass_dummy_check(password);
        throttle_failure(peer.c_str());
        refuse(Link);
        return;
    }
    {
        BotSwitch sw(bot);
        if (!pass_accepted(Link, handle, password)) {
            throttle_failure(peer.c_str());
            refuse(Link);
            return;
        }
    }
    throttle_success(peer.c_str());
    if (bot->pipeuser != nullptr) {
        send_to_socket(Link->sock, "NOTICE %s :(%s) Pipe is already in use by %s\n", handle,
                       bot->nick, bot->pipeuser->name);
        refuse(Link);
        return;
    }
    auto* pu = new aPipeUser{};
    pu->sock = Link->sock;
    // The client may have sent more lines in the same packet: they are the
    // pipe user's now.
    std::memcpy(pu->sd, Link->sd, sizeof pu->sd);
    stringcpy(pu->name, handle);
    pu->lasttime = now;
    bot->pipeuser = pu;
    if (PUnick != nullptr && PUnick_owner == Link->ident) {
        PUnick_owner = 0;
        PUnick_bot = bot;
    }
    Link->sock = -1;
    debug("[PLI] {%i} Link converted to pipeuser: %s\n", pu->sock, handle);
    clear_link(Link);
}

// Sends current's pipe user the welcome for `nick` and the bot's channels;
// false (nothing sent) while the bot is not registered with its server.
bool pipeuser_refresh(const char* nick) {
    aPipeUser* pu = current->pipeuser;
    const aServer* sp = welcome_server(current);
    if (pu == nullptr || sp == nullptr) return false;
    const char* server = sp->realname[0] != '\0' ? sp->realname : sp->name;
    auto text = [](const char* s) { return s != nullptr ? s : ""; };
    pu->has_nick = 1;
    send_to_socket(pu->sock, ":%s 001 %s :Welcome to the Internet Relay Network %s\n", server, nick,
                   nick);
    send_to_socket(pu->sock, ":%s 002 %s %s\n", server, nick, text(current->saved_002));
    send_to_socket(pu->sock, ":%s 003 %s %s\n", server, nick, text(current->saved_003));
    send_to_socket(pu->sock, ":%s 004 %s %s\n", server, nick, text(current->saved_004));
    send_to_socket(pu->sock, ":%s!%s NICK :%s\n", nick, current->userhost, current->nick);
    for (const aChan* c = current->Channels; c != nullptr; c = c->next) {
        if (c->active != 1) continue;
        to_server("NAMES %s", c->name);
        send_to_socket(pu->sock, ":%s!%s JOIN %s\n", current->nick, current->userhost, c->name);
    }
    return true;
}

// USER ...
void pu_user(char*) {}

// NICK <nick>
void pu_nick(char* rest) {
    char* nick = first_word(&rest);
    if (nick == nullptr) return;
    if (!current->pipeuser->has_nick) {
        // PASS came first: this completes the registration. A bot not yet
        // on its server welcomes the client once it is.
        if (pipeuser_refresh(nick)) return;
        if (PUnick == nullptr || PUnick_bot == current) {
            mstrcpy(&PUnick, nick);
            PUnick_owner = 0;
            PUnick_bot = current;
        }
        return;
    }
    if (isnick(nick)) {
        stringcpy(current->wantnick, nick);
        to_server("NICK %s", nick);
    } else {
        send_to_socket(current->pipeuser->sock, ":%s NOTICE %s :%s: Illegal nick\n", PUMASK,
                       current->nick, nick);
    }
}

// JOIN <#channel>[,...] [key]
void pu_join(char* rest) {
    char* after = nullptr;
    char* channel = first_channel(&rest, &after);
    if (channel == nullptr || channel[0] != '#') return;
    if (find_channel(channel, 1) != nullptr) return;
    // Whatever follows the first channel is its key.
    char* key = after != nullptr ? chop(&after) : chop(&rest);
    // A channel the bot keeps for itself (not joined just now but to be
    // rejoined) stays the bot's: a QUIT must not take it away.
    const aChan* before = find_channel(channel, 3);
    const bool own = before != nullptr && before->rejoin;
    join_channel(channel, key, 1);
    aChan* Chan = find_channel(channel, 3);
    if (Chan != nullptr && !own) Chan->pipeuser = 1;
}

// PART <#channel>[,...] [:reason]
void pu_part(char* rest) {
    char* after = nullptr;
    char* channel = first_channel(&rest, &after);
    if (channel == nullptr || channel[0] != '#') return;
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr) return;
    Chan->active = 2;
    Chan->rejoin = 0;
    Chan->pipeuser = 0;
    to_server("PART %s", Chan->name);
    if (current->CurrentChan == Chan) pick_current_channel();
}

// PRIVMSG <target> :<text>
void pu_privmsg(char* rest) {
    char* target = chop(&rest);
    // "0" is the partyline's pseudo nick: nobody on the server.
    if (target == nullptr || std::strcmp(target, "0") == 0) return;
    to_server("PRIVMSG %s %s", target, rest != nullptr ? rest : "");
}

// QUIT [:reason]: the bot leaves the channels it joined for the pipe user;
// the socket is closed here and the pipe user released by the reader.
void pu_quit(char*) {
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        if (!c->pipeuser) continue;
        c->pipeuser = 0;
        c->active = 2;
        c->rejoin = 0;
        to_server("PART %s", c->name);
    }
    if (current->CurrentChan == nullptr || current->CurrentChan->active != 1)
        pick_current_channel();
    close_socket(&current->pipeuser->sock);
}

bool has_line(const aPipeUser* pu) { return std::strpbrk(pu->sd, "\r\n") != nullptr; }

bool welcome_due(const aBot* bot) {
    return !bot->pipeuser->has_nick && PUnick != nullptr && PUnick_bot == bot &&
           welcome_server(bot) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- registration

void pipe_handshake(aBotLink* Link, char* verb, char* rest) {
    if (strcasecmp(verb, "USER") == 0) return;
    if (strcasecmp(verb, "CAP") == 0) {
        // Today's clients ask for capabilities first; a server without any
        // answers 421 and the client registers as before.
        send_to_socket(Link->sock, ":quillvorn 421 * CAP :Unknown command\n");
        return;
    }
    if (strcasecmp(verb, "NICK") == 0) {
        char* nick = first_word(&rest);
        if (PUnick != nullptr || nick == nullptr) {
            // One registration at a time: both give up.
            release_punick();
            clear_link(Link);
            return;
        }
        mstrcpy(&PUnick, nick);
        PUnick_owner = Link->ident;
        PUnick_bot = nullptr;
        Link->nodetype = LN_PIPE_HASNICK;
        debug("[PLI] {%i} Saving nick for pipeuser; %s\n", Link->sock, PUnick);
        return;
    }
    if (strcasecmp(verb, "PASS") == 0 && rest != nullptr && *rest != '\0') {
        pipe_pass(Link, rest);
        return;
    }
    refuse(Link);
}

void pipe_link_gone(const aBotLink* Link) {
    if (PUnick != nullptr && PUnick_owner != 0 && Link->used && Link->ident == PUnick_owner)
        release_punick();
}

bool pipe_pending_input() {
    for (const aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (bot->pipeuser == nullptr || bot->pipeuser->sock == -1) continue;
        if (has_line(bot->pipeuser) || welcome_due(bot) || tls_sock_pending(bot->pipeuser->sock))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- reading

void parse_pipe_input() {
    aBot* bot = current;
    aPipeUser* pu = bot->pipeuser;
    if (pu == nullptr) return;
    if (welcome_due(bot)) {
        pipeuser_refresh(PUnick);
        release_punick();
    }
    char line[SOCKBUF];
    errno = 0;
    char* got = sockread(pu->sock, pu->sd, line);
    const int err = errno;
    if (got != nullptr) {
        char* rest = line;
        char* word = chop(&rest);
        if (word == nullptr) return;
        const PipeCmdStruct* row = pucmd;
        while (row->name != nullptr && strcasecmp(row->name, word) != 0) row++;
        if (row->name != nullptr) {
            row->func(rest);
        } else if (rest != nullptr && *rest != '\0') {
            to_server("%s %s", word, rest);
        } else {
            to_server("%s", word);
        }
        // QUIT closed the socket; a handler may also have lost the server.
        if (bot->pipeuser != nullptr && bot->pipeuser->sock == -1) release_pipeuser(bot);
        return;
    }
    if (err == 0 || err == EINTR || err == EAGAIN || err == EWOULDBLOCK) return;
    debug("[PPI] Closing connection to pipeuser\n");
    release_pipeuser(bot);
}

// ---------------------------------------------------------------- what the others feed it

void bot_fill_pipe(aBot* bot, int* hisock) {
    if (bot->pipeuser == nullptr) return;
    fd_add(bot->pipeuser->sock, &read_fds, hisock);
    // On a TLS link port the copied server lines may wait inside TLS.
    if (tls_sock_wants_write(bot->pipeuser->sock)) fd_add(bot->pipeuser->sock, &write_fds, hisock);
}

void bot_read_pipe(aBot* bot) {
    aPipeUser* pu = bot->pipeuser;
    if (pu == nullptr || pu->sock == -1) return;
    if (fd_isset(pu->sock, &write_fds) && tls_sock_wants_write(pu->sock) &&
        tls_sock_flush(pu->sock) < 0) {
        debug("[PSI] {%i} TLS write failed; closing pipeuser connection\n", pu->sock);
        release_pipeuser(bot);
        return;
    }
    if (fd_isset(pu->sock, &read_fds) || has_line(pu) || welcome_due(bot) ||
        tls_sock_pending(pu->sock))
        parse_pipe_input();
}

void pipe_copy_line(aBot* bot, const char* line) {
    if (bot->pipeuser == nullptr || bot->pipeuser->sock == -1) return;
    if (send_to_socket(bot->pipeuser->sock, "%s\n", line) >= 0) return;
    debug("[PSI] {%i} errno = %i; closing pipeuser connection\n", bot->pipeuser->sock, errno);
    release_pipeuser(bot);
}

void pipe_partyline(aBot* bot, const char* text) {
    if (bot->pipeuser == nullptr || bot->pipeuser->sock < 0) return;
    send_to_socket(bot->pipeuser->sock, ":%s PRIVMSG %s :%s\n", PUMASK, bot->nick, text);
}

void pipe_signoff(aBot* bot) {
    debug("(signoff) Removing pipuser stuff...\n");
    if (bot->pipeuser != nullptr && bot->pipeuser->sock != -1) {
        killsock(bot->pipeuser->sock);
        bot->pipeuser->sock = -1;
    }
}

void free_link_state(aBot* bot) {
    release_pipeuser(bot);
    free_link_auths(bot);
    MyFree(&bot->saved_002);
    MyFree(&bot->saved_003);
    MyFree(&bot->saved_004);
}

}  // namespace vorn

#endif
