// DCC chats: the user's offer (the bot connects), the bot's own offer (the
// bot listens), the greeting, and the per-pass reading of every client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "core/debug.h"
#include "core/function.h"
#include "core/socket.h"
#include "dcc/dcc.h"
#include "global.h"
#include "guard/spy.h"
#include "link/link.h"
#include "users/userlist.h"

namespace vorn {

namespace {

constexpr time_t WAIT_LIMIT = 29;    // seconds an unconnected client may wait
constexpr time_t FLOOD_WINDOW = 10;  // seconds within which input adds up
constexpr int FLOOD_RATE = 200;      // bytes per second that never count
constexpr int FLOOD_LIMIT = 2000;    // bytes beyond the allowance that close the chat

// ---------------------------------------------------------------- addresses

bool in_net(uint32_t a, uint32_t net, int bits) {
    return (a >> (32 - bits)) == (net >> (32 - bits));
}

enum class Range { never, loopback, lan, open };

Range range_of(uint32_t a) {
    if (in_net(a, 0x00000000u, 8) || in_net(a, 0xE0000000u, 4) || a == 0xFFFFFFFFu) {
        return Range::never;
    }
    if (in_net(a, 0x7F000000u, 8)) return Range::loopback;
    if (in_net(a, 0x0A000000u, 8) || in_net(a, 0xAC100000u, 12) || in_net(a, 0xC0A80000u, 16) ||
        in_net(a, 0xA9FE0000u, 16) || in_net(a, 0x64400000u, 10)) {
        return Range::lan;
    }
    return Range::open;
}

// The IPv4 ends of current's server connection in host order; 0 for an end
// that is not known (no socket, or not an IPv4 one).
void server_ends(uint32_t* local, uint32_t* peer) {
    *local = *peer = 0;
    if (current->sock < 0) return;
    sockaddr_union so{};
    socklen_t len = sizeof so;
    if (current->ip.sa.sa_family == AF_INET) {
        *local = ntohl(current->ip.sin.sin_addr.s_addr);
    } else if (::getsockname(current->sock, &so.sa, &len) == 0 && so.sa.sa_family == AF_INET) {
        *local = ntohl(so.sin.sin_addr.s_addr);
    }
    len = sizeof so;
    if (::getpeername(current->sock, &so.sa, &len) == 0 && so.sa.sa_family == AF_INET) {
        *peer = ntohl(so.sin.sin_addr.s_addr);
    }
}

// A whole unsigned decimal number no greater than `max`, into *out.
bool read_decimal(const char* s, unsigned long max, unsigned long* out) {
    if (s == nullptr || *s == '\0') return false;
    unsigned long v = 0;
    for (; *s != '\0'; s++) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + static_cast<unsigned long>(*s - '0');
        if (v > max) return false;
    }
    *out = v;
    return true;
}

// ---------------------------------------------------------------- clients

bool has_whole_line(const char* sd) { return std::strpbrk(sd, "\r\n") != nullptr; }

bool is_listed(const aBot* bot, const aDCC* client) {
    for (const aDCC* c = bot->ClientList; c != nullptr; c = c->next) {
        if (c == client) return true;
    }
    return false;
}

// Keeps the loop's wait short while a client of any bot waits for its
// connection (its time limit must be checked in time) or holds a whole line
// that no new bytes will announce.
void update_wait() {
    bool pending = false;
    for (const aBot* bot = botlist; bot != nullptr && !pending; bot = bot->next) {
        for (const aDCC* c = bot->ClientList; c != nullptr; c = c->next) {
            if ((c->flags & DCC_WAIT) || ((c->flags & DCC_ACTIVE) && has_whole_line(c->sd))) {
                pending = true;
                break;
            }
        }
    }
    if (pending) {
        short_tv |= TV_DCC;
    } else {
        short_tv &= ~TV_DCC;
    }
}

// A new client of current for `from`, at the head of the list.
aDCC* new_client(const char* from, int flags) {
    auto* c = new aDCC{};
    c->sock = -1;
    c->flags = flags;
    stringcpy(c->user, from);
    c->lasttime = now;
    add_client(c);
    short_tv |= TV_DCC;
    return c;
}

// Marks `user` as the sender of the line about to be dispatched.
void set_sender(const char* user) {
    CurrentUser = find_user(user, nullptr);
    CurrentShit = find_shit(user, nullptr);
    stringcpy(CurrentNick, getnick(user));
}

// A connected chat has read `line`: the flood allowance, then the dispatch.
void run_chat_line(aDCC* client, char* line) {
    const int len = static_cast<int>(std::strlen(line));
    time_t since = now - client->lasttime;
    if (since < 0) since = 0;  // a clock set back gives no extra credit, and no debt
    if (since <= FLOOD_WINDOW) {
        client->inputcount += len;
        if (client->inputcount - FLOOD_RATE * static_cast<int>(since) > FLOOD_LIMIT) {
            debug("(process_incoming_chat) %s flooded the chat\n", client->user);
            client->flags = DCC_DELETE;
            return;
        }
    } else {
        client->inputcount = len;
    }
    client->lasttime = now;
    char user[NAMEBUF];
    stringcpy(user, client->user);
    telnet_cmd = (client->flags & DCC_TELNET) != 0;
    set_sender(user);
    char* text = line;
    if (text[0] == '\001') {  // an action typed in the chat client
        text += std::strcspn(text, " ");
        text += std::strspn(text, " ");
        text[std::strcspn(text, "\001")] = '\0';
    }
    char to[NICKBUF];
    stringcpy(to, current->nick);
    on_msg(user, to, text);
    telnet_cmd = 0;
}

// The DCC work of current for one pass; stops early where a client ends
// the pass (a failed greeting, a time-out) or a command removed it.
void serve_clients() {
    aBot* bot = current;
    for (aDCC* c = bot->ClientList; c != nullptr; c = c->next) {
        if ((c->flags & DCC_ASYNC) && fd_isset(c->sock, &write_fds)) {
            debug("(parse_dcc_input) chat connected [ASYNC]\n");
            c->flags = (c->flags & ~(DCC_ASYNC | DCC_WAIT)) | DCC_ACTIVE;
            c->lasttime = now;
            std::memset(c->sd, 0, sizeof c->sd);
            if (!announce_connection(c)) {
                c->flags = DCC_DELETE;
                return;
            }
        }
        // A line already buffered is served without new bytes: one per pass.
        const bool ready =
            fd_isset(c->sock, &read_fds) || ((c->flags & DCC_ACTIVE) && has_whole_line(c->sd));
        if (ready && (c->flags & DCC_CHAT)) {
            process_incoming_chat(c);
            current = bot;
            if (!is_listed(bot, c)) return;
            if (c->rest[0] != '\0' && (c->flags & DCC_ACTIVE)) {
                char user[NAMEBUF];
                char line[SOCKBUF];
                char to[] = "-";
                stringcpy(user, c->user);
                stringcpy(line, c->rest);
                c->rest[0] = '\0';
                set_sender(user);
                on_msg(user, to, line);
                current = bot;
                if (!is_listed(bot, c)) return;
            }
        }
        if ((c->flags & DCC_WAIT) && now - c->lasttime > WAIT_LIMIT) {
            debug("(parse_dcc_input) connection timed out (%s)\n", c->user);
            c->flags = DCC_DELETE;
            return;
        }
    }
}

}  // namespace

int announce_connection(aDCC* c) {
    char user[NAMEBUF];
    char nick[NAMEBUF];
    stringcpy(user, c->user);
    stringcpy(nick, getnick(user));
    const int level = client_level(c);
    link_dccuser(nick, 1);
    char text[MSGBUF];
    std::snprintf(text, sizeof text, "[%s] %s[%i] has connected", current->nick, nick, level);
    const char* when = time2medium(now);
    if (send_to_socket(c->sock, "[%s] %s\n", when != nullptr ? when : "", text) == -1) return 0;
    send_global_statmsg("%s", text);
    if (level == LEVEL_SUPER) {
        char to[NICKBUF];
        stringcpy(to, current->nick);
        do_statmsg(user, to, nullptr, LEVEL_SUPER);
    }
    return 1;
}

bool dcc_address_allowed(uint32_t addr, uint32_t local, uint32_t peer) {
    const Range offered = range_of(addr);
    const Range near = range_of(local);
    const Range far = range_of(peer);
    // An offer arrives over the server connection; while its ends are not
    // known nobody can tell what the person meant: no offer is taken.
    if (local == 0 || peer == 0) return false;
    const bool on_loopback = near == Range::loopback && far == Range::loopback;
    const auto local_net = [](Range r) { return r == Range::loopback || r == Range::lan; };
    switch (offered) {
        case Range::never:
            return false;
        case Range::loopback:
            return on_loopback;
        case Range::lan:
            return local_net(near) && local_net(far);
        case Range::open:
            return true;
    }
    return false;
}

void dcc_connect(const char* from, const char* rest) {
    if (current == nullptr || from == nullptr) return;
    if (search_list(from, DCC_CHAT) != nullptr) return;
    if (password_needed(from) && !verified(from)) {
        send_to_user(from, "Use \"VERIFY\" to get verified first");
        return;
    }
    char words[MSGBUF];
    stringcpy(words, rest != nullptr ? rest : "");
    char* p = words;
    chop(&p);  // the chat type
    char* addr = chop(&p);
    char* port = chop(&p);
    unsigned long portnum = 0;
    unsigned long ipnum = 0;
    if (port == nullptr || !read_decimal(port, 65535, &portnum) || portnum < 1024) {
        debug("(dcc_connect) %s: no usable port\n", from);
        return;
    }
    if (!read_decimal(addr, 0xFFFFFFFFul, &ipnum)) {
        debug("(dcc_connect) %s: no usable address\n", from);
        return;
    }
    in_addr ia{};
    ia.s_addr = htonl(static_cast<uint32_t>(ipnum));
    char dotted[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &ia, dotted, sizeof dotted) == nullptr) return;
    uint32_t local = 0;
    uint32_t peer = 0;
    server_ends(&local, &peer);
    if (!dcc_address_allowed(static_cast<uint32_t>(ipnum), local, peer)) {
        debug("(dcc_connect) %s: address %s refused\n", from, dotted);
        return;
    }
    debug("(dcc_connect) %s [%s,%s]\n", from, dotted, port);
    aDCC* c = new_client(from, DCC_CHAT | DCC_WAIT | DCC_ASYNC);
    c->sock = SockConnect(dotted, static_cast<int>(portnum), 0);
    if (c->sock < 0) c->flags = DCC_DELETE;
}

void dcc_chat(const char* from, const char* rest) {
    if (current == nullptr || from == nullptr) return;
    if (search_list(from, DCC_CHAT) != nullptr) return;
    aDCC* c = new_client(from, DCC_CHAT | DCC_WAIT);
    stringcpy(c->rest, rest != nullptr ? rest : "");
    c->sock = SockListener(0);
    sockaddr_union so{};
    socklen_t len = sizeof so.sin;
    if (c->sock < 0 || ::getsockname(c->sock, &so.sa, &len) < 0) {
        c->flags = DCC_DELETE;
        return;
    }
    const unsigned long ip =
        current->ip.sa.sa_family == AF_INET ? ntohl(current->ip.sin.sin_addr.s_addr) : 0;
    char nick[NAMEBUF];
    stringcpy(nick, getnick(from));
    send_ctcp(nick, "DCC CHAT CHAT %lu %i", ip, static_cast<int>(ntohs(so.sin.sin_port)));
}

void process_incoming_chat(aDCC* client) {
    if (client == nullptr) return;
    if ((client->flags & DCC_WAIT) && !(client->flags & DCC_ASYNC)) {
        debug("(process_incoming_chat) new user connecting\n");
        const int s = sock_accept(client->sock);
        close_socket(&client->sock);
        if (s < 0) {
            client->flags = DCC_DELETE;
            return;
        }
        client->sock = s;
        std::memset(client->sd, 0, sizeof client->sd);
        client->flags = (client->flags & ~DCC_WAIT) | DCC_ACTIVE;
        client->lasttime = now;
        if (!announce_connection(client)) client->flags = DCC_DELETE;
        return;
    }
    if (!(client->flags & DCC_ACTIVE)) return;
    char line[SOCKBUF];
    errno = EAGAIN;
    char* got = sockread(client->sock, client->sd, line);
    if (got == nullptr) {
        if (errno != EINTR && errno != EAGAIN) client->flags = DCC_DELETE;
        return;
    }
    run_chat_line(client, got);
}

void parse_dcc_input() {
    if (current == nullptr) return;
    aBot* bot = current;
    serve_clients();
    current = bot;
    update_wait();
}

}  // namespace vorn
