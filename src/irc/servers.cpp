// The SERVER line of the configuration and of the SERVER command.
#include "irc/servers.h"

#include <cstdio>
#include <cstring>

#include "core/function.h"
#include "global.h"
#include "irc/combot.h"

namespace vorn {

namespace {

constexpr const char* CFGSEP = " =\t\r\n";
constexpr const char* WARN = "init: Warning:";

// The words after a TLS server's port, up to a comment: its options into
// `opts` and the first other word as its password (null when none). The
// number of malformed fingerprints; each is warned about when `host` is
// given.
int tls_server_words(char** args, aServer* opts, char** pass, const char* host) {
    int bad = 0;
    *pass = nullptr;
    char* word = get_token(args, CFGSEP);
    while (word != nullptr && *word != '#') {
        char* next = get_token(args, CFGSEP);
        int r = server_tls_option(opts, word, next);
        if (r < 0) {
            bad++;
            if (host != nullptr) std::printf("%s Bad fingerprint for %s (ignored)\n", WARN, host);
        }
        if (r == 0 && *pass == nullptr) *pass = word;
        if (r == 2 || (r < 0 && Strcasecmp(word, "fingerprint") == 0)) {
            next = get_token(args, CFGSEP);  // the fingerprint was taken (or refused)
        }
        word = next;
    }
    return bad;
}

}  // namespace

bool server_line_pins_ok(const char* line) {
    char copy[MAXLINE + 1];
    stringcpy(copy, line != nullptr ? line : "");
    char* args = copy;
    if (get_token(&args, CFGSEP) == nullptr) return true;
    char* port = get_token(&args, CFGSEP);
    if (port == nullptr || *port == '#' || !parse_server_port(port).tls) return true;
    aServer scratch{};
    char* pass = nullptr;
    return tls_server_words(&args, &scratch, &pass, nullptr) == 0;
}

// SERVER <host> [port] [password]
// SERVER <host> +[port] [password] [noverify] [fingerprint <sha256>]
void cfg_server(char* args) {
    char* host = get_token(&args, CFGSEP);
    if (host == nullptr) return;
    char* port = get_token(&args, CFGSEP);
    ServerPort where = parse_server_port(port != nullptr && *port != '#' ? port : nullptr);
    if (!where.tls) {
        char* pass = get_token(&args, CFGSEP);
        if (port != nullptr && *port == '#') {
            port = nullptr;
            pass = nullptr;
        } else if (pass != nullptr && *pass == '#') {
            pass = nullptr;
        }
        aServer* sp = add_server(host, where.port, pass != nullptr ? pass : "");
        cfg_last_server = sp != nullptr ? sp->ident : -1;
        return;
    }
    // A TLS server: the words after the port are its options and its
    // password, in any order, up to a comment.
    aServer check{};
    char* pass = nullptr;
    tls_server_words(&args, &check, &pass, host);
    aServer* sp = add_server(host, where.port, pass != nullptr ? pass : "");
    cfg_last_server = sp != nullptr ? sp->ident : -1;
    if (sp == nullptr) return;
    sp->tls = 1;
    sp->noverify = check.noverify;
    sp->haspin = check.haspin;
    std::memcpy(sp->pin, check.pin, sizeof sp->pin);
}

}  // namespace vorn
