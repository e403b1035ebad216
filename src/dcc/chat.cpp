// DCC chats: the user's offer (the bot connects), the bot's own offer (the
// bot listens), the greeting, and the per-pass reading of every client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "dcc/dcc.h"
#include "dcc/hooks.h"
#include "global.h"
#include "irc/output.h"
#include "irc/spy.h"
#include "net/socket.h"
#include "net/tls.h"
#include "users/userlist.h"

namespace vorn {

namespace {

constexpr time_t WAIT_LIMIT = 29;  // seconds an unconnected client may wait
constexpr int FLOOD_RATE = 200;    // bytes per second that never count
constexpr int FLOOD_LIMIT = 2000;  // bytes beyond the allowance that close the chat

// ---------------------------------------------------------------- addresses

bool in_net(uint32_t a, uint32_t net, int bits) {
    return (a >> (32 - bits)) == (net >> (32 - bits));
}

enum class Range { never, loopback, lan, open };

Range range_of(uint32_t a) {
    // 0/8, multicast 224/4 and the reserved 240/4 (broadcast included).
    if (in_net(a, 0x00000000u, 8) || in_net(a, 0xE0000000u, 4) || in_net(a, 0xF0000000u, 4)) {
        return Range::never;
    }
    if (in_net(a, 0x7F000000u, 8)) return Range::loopback;
    if (in_net(a, 0x0A000000u, 8) || in_net(a, 0xAC100000u, 12) || in_net(a, 0xC0A80000u, 16) ||
        in_net(a, 0xA9FE0000u, 16) || in_net(a, 0x64400000u, 10)) {
        return Range::lan;
    }
    return Range::open;
}

// The family-neutral range of an IPv6 address; an IPv4-mapped one is never
// seen here (it is read as its IPv4 address).
Range range_of6(const unsigned char* b) {
    static const unsigned char zero[16] = {};
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) {
        return b[15] == 0 ? Range::never : Range::loopback;  // :: and ::1
    }
    // An IPv4 address inside IPv6, IPv4-compatible (::a.b.c.d) or NAT64
    // (64:ff9b::a.b.c.d), is in the range of that IPv4 address.
    static const unsigned char nat64[12] = {0x00, 0x64, 0xFF, 0x9B};
    if (std::memcmp(b, zero, 12) == 0 || std::memcmp(b, nat64, 12) == 0) {
        return range_of((static_cast<uint32_t>(b[12]) << 24) |
                        (static_cast<uint32_t>(b[13]) << 16) | (static_cast<uint32_t>(b[14]) << 8) |
                        static_cast<uint32_t>(b[15]));
    }
    if (b[0] == 0xFF) return Range::never;                         // ff00::/8 multicast
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return Range::lan;  // fe80::/10 link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return Range::lan;  // fec0::/10 site-local
    if ((b[0] & 0xFE) == 0xFC) return Range::lan;                  // fc00::/7 unique local
    return Range::open;
}

uint32_t v4_of(const DccAddr& a) {
    return (static_cast<uint32_t>(a.bytes[0]) << 24) | (static_cast<uint32_t>(a.bytes[1]) << 16) |
           (static_cast<uint32_t>(a.bytes[2]) << 8) | static_cast<uint32_t>(a.bytes[3]);
}

DccAddr v4_addr(uint32_t a) {
    DccAddr out{};
    if (a == 0) return out;  // not known
    out.family = AF_INET;
    out.bytes[0] = static_cast<unsigned char>(a >> 24);
    out.bytes[1] = static_cast<unsigned char>(a >> 16);
    out.bytes[2] = static_cast<unsigned char>(a >> 8);
    out.bytes[3] = static_cast<unsigned char>(a);
    return out;
}

// An IPv6 address as a DccAddr; an IPv4-mapped one as its IPv4 address.
DccAddr v6_addr(const in6_addr& a6) {
    DccAddr out{};
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        out.family = AF_INET;
        std::memcpy(out.bytes, a6.s6_addr + 12, 4);
    } else {
        out.family = AF_INET6;
        std::memcpy(out.bytes, a6.s6_addr, 16);
    }
    return out;
}

DccAddr addr_of(const sockaddr_union& so) {
    if (so.sa.sa_family == AF_INET) return v4_addr(ntohl(so.sin.sin_addr.s_addr));
    if (so.sa.sa_family == AF_INET6) return v6_addr(so.sin6.sin6_addr);
    return DccAddr{};
}

Range range_of(const DccAddr& a) {
    return a.family == AF_INET ? range_of(v4_of(a)) : range_of6(a.bytes);
}

// The ends of current's server connection; family 0 for an end that is not
// known (no socket).
void server_ends(DccAddr* local, DccAddr* peer) {
    *local = *peer = DccAddr{};
    if (current->sock < 0) return;
    sockaddr_union so{};
    socklen_t len = sizeof so;
    if (current->ip.sa.sa_family == AF_INET || current->ip.sa.sa_family == AF_INET6) {
        *local = addr_of(current->ip);
    } else if (::getsockname(current->sock, &so.sa, &len) == 0) {
        *local = addr_of(so);
    }
    len = sizeof so;
    if (::getpeername(current->sock, &so.sa, &len) == 0) *peer = addr_of(so);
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
            if ((c->flags & DCC_WAIT) || ((c->flags & DCC_ACTIVE) && has_whole_line(c->sd)) ||
                tls_sock_pending(c->sock)) {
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
    // inputcount is the input beyond the allowance: it drains at FLOOD_RATE
    // bytes a second, so a steady FLOOD_RATE never adds up.
    const long long drained =
        static_cast<long long>(client->inputcount) - static_cast<long long>(FLOOD_RATE) * since;
    client->inputcount = static_cast<int>(drained > 0 ? drained : 0) + len;
    if (client->inputcount > FLOOD_LIMIT) {
        debug("(process_incoming_chat) %s flooded the chat\n", client->user);
        client->flags = DCC_DELETE;
        return;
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
    dcc_hooks.on_msg(user, to, text);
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
        // Output waiting inside TLS (a telnet chat) goes once it can.
        if (!(c->flags & DCC_ASYNC) && fd_isset(c->sock, &write_fds) &&
            tls_sock_wants_write(c->sock) && tls_sock_flush(c->sock) < 0) {
            c->flags = DCC_DELETE;
            return;
        }
        // A line already buffered is served without new bytes: one per pass;
        // so are bytes that TLS holds.
        const bool ready = fd_isset(c->sock, &read_fds) ||
                           ((c->flags & DCC_ACTIVE) && has_whole_line(c->sd)) ||
                           tls_sock_pending(c->sock);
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
                dcc_hooks.on_msg(user, to, line);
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
    dcc_hooks.link_dccuser(nick, 1);
    char text[MSGBUF];
    std::snprintf(text, sizeof text, "[%s] %s[%i] has connected", current->nick, nick, level);
    const char* when = time2medium(now);
    if (send_to_socket(c->sock, "[%s] %s\n", when != nullptr ? when : "", text) == -1) return 0;
    send_global_statmsg("%s", text);
    if (level == LEVEL_SUPER) {
        char to[NICKBUF];
        stringcpy(to, current->nick);
        dcc_hooks.do_statmsg(user, to, nullptr, LEVEL_SUPER);
    }
    return 1;
}

bool dcc_address_allowed(const DccAddr& addr, const DccAddr& local, const DccAddr& peer) {
    // An offer arrives over the server connection; while its ends are not
    // known nobody can tell what the person meant: no offer is taken.
    if (addr.family == 0 || local.family == 0 || peer.family == 0) return false;
    const Range offered = range_of(addr);
    const Range near = range_of(local);
    const Range far = range_of(peer);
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

bool dcc_address_allowed(uint32_t addr, uint32_t local, uint32_t peer) {
    DccAddr a = v4_addr(addr);
    if (addr == 0) a.family = AF_INET;  // 0.0.0.0 offered: never taken
    return dcc_address_allowed(a, v4_addr(local), v4_addr(peer));
}

bool dcc_parse_address(const char* word, DccAddr* out) {
    *out = DccAddr{};
    if (word == nullptr) return false;
    unsigned long ipnum = 0;
    if (read_decimal(word, 0xFFFFFFFFul, &ipnum)) {
        *out = v4_addr(static_cast<uint32_t>(ipnum));
        out->family = AF_INET;  // 0 too: an address, one that is never taken
        return true;
    }
    in6_addr a6{};
    if (std::strchr(word, ':') == nullptr || ::inet_pton(AF_INET6, word, &a6) != 1) return false;
    *out = v6_addr(a6);
    return true;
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
    if (port == nullptr || !read_decimal(port, 65535, &portnum) || portnum < 1024) {
        debug("(dcc_connect) %s: no usable port\n", from);
        return;
    }
    DccAddr offered{};
    if (!dcc_parse_address(addr, &offered)) {
        debug("(dcc_connect) %s: no usable address\n", from);
        return;
    }
    char dotted[INET6_ADDRSTRLEN];
    if (::inet_ntop(offered.family, offered.bytes, dotted, sizeof dotted) == nullptr) return;
    DccAddr local{};
    DccAddr peer{};
    server_ends(&local, &peer);
    if (!dcc_address_allowed(offered, local, peer)) {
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
    // The offer names the bot's own end of its server connection, so the
    // person's client reaches it by the same family: an IPv6 literal when
    // that end is IPv6, else the IPv4 address as one decimal number.
    DccAddr local{};
    DccAddr peer{};
    server_ends(&local, &peer);
    const bool v6 = local.family == AF_INET6;
    c->sock = SockListenerFamily(v6 ? AF_INET6 : AF_INET, 0);
    sockaddr_union so{};
    socklen_t len = sizeof so;
    if (c->sock < 0 || ::getsockname(c->sock, &so.sa, &len) < 0) {
        c->flags = DCC_DELETE;
        return;
    }
    char nick[NAMEBUF];
    stringcpy(nick, getnick(from));
    // the offer to a user of the userlist leaves with the answers: the
    // partyline stays reachable in a storm
    const int cls = reply_class(from);
    if (v6) {
        char text[INET6_ADDRSTRLEN];
        if (::inet_ntop(AF_INET6, local.bytes, text, sizeof text) == nullptr) {
            c->flags = DCC_DELETE;
            return;
        }
        to_server_class(cls, "PRIVMSG %s :\001DCC CHAT CHAT %s %i\001", nick, text,
                        static_cast<int>(ntohs(so.sin6.sin6_port)));
        return;
    }
    const unsigned long ip = local.family == AF_INET ? v4_of(local) : 0;
    to_server_class(cls, "PRIVMSG %s :\001DCC CHAT CHAT %lu %i\001", nick, ip,
                    static_cast<int>(ntohs(so.sin.sin_port)));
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

// \001DCC <type> [<arguments>]\001
void ctcp_dcc(const char* from, const char* to, const char* rest) {
    if (rest == nullptr || *rest == '\0') return;
    char words[MSGBUF];
    stringcpy(words, rest);
    char* p = words;
    char* type = chop(&p);
    if (type == nullptr) return;
    ascii_upper_text(type);
    const int level = max_userlevel(from);
    send_statmsg("[DCC] :%s[%i]: Requested DCC %s [%s]", CurrentNick, level, type,
                 *p != '\0' ? p : "<NULL>");
    if (level > 9 && level != 200 && std::strcmp(type, "CHAT") == 0) dcc_connect(from, p);
}

}  // namespace vorn
