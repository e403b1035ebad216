// The nick and connection commands: NICK, SERVER, NEXTSERVER, ADDSERVER,
// DELSERVER, SERVERLIST, CSERV and VIRTUAL, over the process-wide server
// list of combot.h.
#include "irc/servers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/commands.h"
#include "commands/help.h"
#include "core/function.h"
#include "global.h"
#include "irc/combot.h"
#include "irc/output.h"
#include "net/socket.h"

namespace vorn {

namespace {

constexpr int DEFAULT_PORT = 6667;
constexpr int TLS_PORT = 6697;

// The name a listing shows for a server entry.
const char* shown_name(const aServer& sp) { return sp.realname[0] != '\0' ? sp.realname : sp.name; }

// A port word: its leading digits (0 and none mean `dflt`); -1 when the
// number is not a port.
int port_arg(const char* word, int dflt) {
    long port = 0;
    for (const char* p = word; std::isdigit(static_cast<unsigned char>(*p)); p++) {
        port = port * 10 + (*p - '0');
        if (port > 65535) return -1;
    }
    return port == 0 ? dflt : static_cast<int>(port);
}

// How a listing shows a server's port: "6667", and "+6697" for TLS.
struct PortText {
    char text[16];
    explicit PortText(const aServer& sp) {
        std::snprintf(text, sizeof text, "%s%i", sp.tls ? "+" : "", sp.port);
    }
};

// A given login and IRC name replace the bot's (cut to the bot's fields).
void set_identity(const char* login, const char* ircname) {
    if (login != nullptr && *login != '\0') stringcpy(current->login, login);
    if (ircname != nullptr && *ircname != '\0') stringcpy(current->ircname, ircname);
}

// Drops the current connection so that the connection logic picks the next
// server; a registered connection says why first and lingers until its
// queue is flushed.
void drop_connection(const char* quit) {
    if (current->connect == CN_CONNECTED || current->connect == CN_ONLINE) {
        to_server("QUIT :%s", quit);
        // A failed write has closed the socket already.
        if (current->sock != -1) killsock(current->sock);
        current->sock = -1;
    } else {
        close_socket(&current->sock);
    }
    current->connect = CN_NOSOCK;
}

}  // namespace

// NICK <nick>
void do_nick(char* from, char* to, char* rest, int cmdlevel) {
    char* nick = chop(&rest);
    if (!need_args(from, "NICK", {nick})) return;
    if (!isnick(nick)) {
        send_to_user(from, "Invalid nickname: %s", nick);
        return;
    }
    const int nicklen = current->isupport.nicklen;  // the server's NICKLEN, when named
    if (std::strlen(nick) >= static_cast<std::size_t>(NICKBUF) ||
        (nicklen > 0 && std::strlen(nick) > static_cast<std::size_t>(nicklen))) {
        send_to_user(from, "Nickname too long: %s", nick);
        return;
    }
    stringcpy(current->wantnick, nick);
    to_server("NICK %s", nick);
}

// SERVER <servername> [port] [login] [ircname]
// SERVER <servername> +[port] [noverify] [fingerprint <sha256>] [login] [ircname]
void do_server(char* from, char* to, char* rest, int cmdlevel) {
    char* name = chop(&rest);
    if (!need_args(from, "SERVER", {name})) return;
    if (std::strlen(name) >= static_cast<std::size_t>(SOCKBUF)) {
        send_to_user(from, "Hostname exceeds maximum length");
        return;
    }
    int port = DEFAULT_PORT;
    bool tls = false;
    aServer opts{};  // the TLS options given
    char* login = chop(&rest);
    if (login != nullptr && std::isdigit(static_cast<unsigned char>(*login))) {
        port = port_arg(login, DEFAULT_PORT);
        if (port == -1) {
            usage(from, "SERVER");
            return;
        }
        login = chop(&rest);
    } else if (login != nullptr && *login == '+') {
        tls = true;
        port = port_arg(login + 1, TLS_PORT);
        if (port == -1) {
            usage(from, "SERVER");
            return;
        }
        // Option words come before the login.
        for (login = chop(&rest); login != nullptr; login = chop(&rest)) {
            char* pin = Strcasecmp(login, "fingerprint") == 0 ? chop(&rest) : nullptr;
            int used = server_tls_option(&opts, login, pin);
            if (used < 0) {
                usage(from, "SERVER");
                return;
            }
            if (used == 0) break;
        }
    }
    aServer* sp = add_server(name, port, nullptr);
    if (sp == nullptr) {
        send_to_user(from, "Problem switching servers");
        return;
    }
    if (tls) {
        sp->tls = 1;
        sp->noverify = opts.noverify;
        sp->haspin = opts.haspin;
        std::memcpy(sp->pin, opts.pin, sizeof sp->pin);
    }
    set_identity(login, rest);
    current->nextserver = sp->ident;
    send_to_user(from, "Trying new server: %s on port %s", name, PortText(*sp).text);
    drop_connection("Trying new server, brb...");
}

// NEXTSERVER [login] [ircname]
void do_nextserver(char* from, char* to, char* rest, int cmdlevel) {
    char* login = chop(&rest);
    set_identity(login, rest);
    send_to_user(from, "Switching servers...");
    drop_connection("Switching servers...");
}

// ADDSERVER <host> [port] [password]
// ADDSERVER <host> +[port] [password] [noverify] [fingerprint <sha256>]
void do_addserver(char* from, char* to, char* rest, int cmdlevel) {
    if (!need_args(from, "ADDSERVER", {rest})) return;
    if (std::strlen(rest) > static_cast<std::size_t>(MAXLINE)) {
        send_to_user(from, "Hostname exceeds maximum length");
        return;
    }
    if (!server_line_pins_ok(rest)) {
        usage(from, "ADDSERVER");
        return;
    }
    send_to_user(from, "Attempting to add server %s to server list", rest);
    cfg_server(rest);
}

// DELSERVER <servername> [port]
void do_delserver(char* from, char* to, char* rest, int cmdlevel) {
    int used = 0;
    for (int i = 0; i < serverSIZE; i++) used += serverBASE[i].used ? 1 : 0;
    if (used == 0) {
        send_to_user(from, "No servers in serverlist!");
        return;
    }
    char* name = chop(&rest);
    if (!need_args(from, "DELSERVER", {name})) return;
    char* portword = chop(&rest);
    int port = 0;
    if (portword != nullptr) {
        // A TLS port as the server list shows it: "+6697" ("+" alone: 6697).
        const bool plus = portword[0] == '+';
        int tls_port = TLS_PORT;
        int* n = plus && portword[1] == '\0' ? &tls_port : Atoi(plus ? portword + 1 : portword);
        if (n == nullptr || *n < 0) {
            usage(from, "DELSERVER");
            return;
        }
        port = *n;
    }
    int matches = 0;
    aServer* found = nullptr;
    for (int i = 0; i < serverSIZE; i++) {
        aServer& sp = serverBASE[i];
        if (!sp.used) continue;
        if (Strcasecmp(sp.name, name) != 0 && Strcasecmp(sp.realname, name) != 0) continue;
        if (portword != nullptr && sp.port != port) continue;
        matches++;
        found = &sp;
    }
    if (matches == 0) {
        if (portword != nullptr) {
            send_to_user(from, "No matching entries was found for %s:%i", name, port);
        } else {
            send_to_user(from, "No matching entries was found for %s:*", name);
        }
    } else if (matches > 1) {
        send_to_user(from, "Several entries for %s exists, please specify port also", name);
    } else {
        send_to_user(from, "Server has been deleted: %s:%i", name, found->port);
        *found = aServer{};
    }
}

// SERVERLIST
void do_serverlist(char* from, char* to, char* rest, int cmdlevel) {
    send_to_user(from, "[\037Serverlist\037]\n\n\037Server Name\037%28s    \037Last Connect\037",
                 "\037Port\037");
    for (int i = 0; i < serverSIZE; i++) {
        const aServer& sp = serverBASE[i];
        if (!sp.used) continue;
        const bool was_on = sp.lastconnect != 0;
        send_to_user(from, "%-30s   %-5s   %s%s%s", shown_name(sp), PortText(sp).text,
                     was_on ? idle2str(now - sp.lastconnect, 0) : server_err_text(sp.err),
                     was_on ? " ago" : "", sp.ident == current->server ? " (current)" : "");
    }
    send_to_user(from, "\n[\037End of Serverlist\037]");
}

// CSERV
void do_cserv(char* from, char* to, char* rest, int cmdlevel) {
    const aServer* sp = find_server(current->server);
    if (sp == nullptr) {
        send_to_user(from, "Current Server      (not in serverlist)");
        return;
    }
    send_to_user(from, "Current Server      %s:%i", shown_name(*sp), sp->port);
}

// VIRTUAL <host>
void do_virtual(char* from, char* to, char* rest, int cmdlevel) {
    char* host = chop(&rest);
    if (!need_args(from, "VIRTUAL", {host})) return;
    if (std::strlen(host) > static_cast<std::size_t>(MAXLINE)) {
        send_to_user(from, "Hostnames cannot be longer than %i chars", MAXLINE + 1);
        return;
    }
    stringcpy(current->vhost, host);
    current->vhost_type = 0;
    send_to_user(from, "Virtual host has been set to %s", host);
    send_to_user(from, "Bot must reconnect for this change to take effect");
}

}  // namespace vorn
