// The link commands (full build): LINK, which lists, adds, removes, links
// and unlinks the configured peers and moves the link port, and CMD, which
// runs a command on another bot of this process or of the network.
#include "commands/commands.h"

#if VORN_LINK

#include <cstdio>
#include <cstring>

#include "commands/dispatch.h"
#include "commands/help.h"
#include "config/vars.h"
#include "core/debug.h"
#include "core/secrets.h"
#include "global.h"
#include "irc/output.h"
#include "link/link.h"
#include "net/socket.h"
#include "net/tls.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// What the password column shows for every peer: never the password, and
// nothing of its length either.
constexpr const char* PASS_MASK = "********";

// Searches the configured peers, linked or not, ignoring case. The result points into the table
// itself, so link_del can clear the row through it; null means no such entry.
aLinkConf* find_linkconf(const char* name) {
    for (int i = 0; i < linkconfSIZE; i++) {
        if (linkconfBASE[i].used && Strcasecmp(linkconfBASE[i].name, name) == 0)
            return &linkconfBASE[i];
    }
    return nullptr;
}

// Searches the link table, not the configuration, so that link_up does not start a second link to
// a peer that already has one.
bool any_link_named(const char* name) {
    for (int i = 0; i < botlinkSIZE; i++) {
        if (botlinkBASE[i].used && Strcasecmp(botlinkBASE[i].nick, name) == 0) return true;
    }
    return false;
}

void link_list(const char* from) {
    send_to_user(from, "--[Entity]-----[Password]-----[Host]--------------------------[Port]--");
    int total = 0;
    for (int i = 0; i < linkconfSIZE; i++) {
        const aLinkConf& lc = linkconfBASE[i];
        if (!lc.used) continue;
        total++;
        char port[16];
        // Port 0 stands for no linkport. Otherwise the column uses the same form LINK ADD accepts:
        // a TLS peer on port 7000 shows as "+7000".
        if (lc.port == 0) {
            stringcpy(port, "none");
        } else {
            std::snprintf(port, sizeof port, "%s%i", lc.tls ? "+" : "", lc.port);
        }
        send_to_user(from, "  %-11s  %-13s  %-30s  %s", lc.name, PASS_MASK, lc.host, port);
    }
    send_to_user(from, "-- Total: %i known entities --", total);
}

void link_up(const char* from, const char* entity) {
    if (entity == nullptr) {
        send_to_user(from, "Usage: LINK UP <entity>");
        return;
    }
    const aLinkConf* lc = find_linkconf(entity);
    // The order of the tests matters: the bot's own name is caught even when it has no configured
    // entry, and the null test must come before `lc` is read.
    if (Strcasecmp(entity, my_entity) == 0) {
        send_to_user(from, "Entity \"%s\" is ME!", entity);
    } else if (lc == nullptr) {
        send_to_user(from, "Unknown entity \"%s\"", entity);
    } else if (lc->host[0] == '\0') {
        send_to_user(from, "Entry for \"%s\" is missing hostname", entity);
    } else if (lc->port == 0) {
        send_to_user(from, "Entity \"%s\" has no linkport!", entity);
    } else if (any_link_named(entity)) {
        send_to_user(from, "Entity \"%s\" is already linked!", entity);
    } else {
        link_connect(lc, 0);
        send_to_user(from, "Trying to link to entity \"%s\"", entity);
    }
}

void link_add(const char* from, char* rest) {
    char* entity = chop(&rest);
    char* pass = chop(&rest);
    char* host = chop(&rest);
    char* port = chop(&rest);
    if (!need_args(from, "LINK-ADD", {entity, pass})) return;
    const int tls = port != nullptr && port[0] == '+' ? 1 : 0;
    unsigned char pin[32];
    char* word = chop(&rest);
    const int used = tls_fingerprint_option(word, rest, pin);
    if (used < 0 || (tls && used == 0)) {
        send_to_user(from,
                     "A TLS link needs the fingerprint of the peer's certificate (64 hex digits)");
        return;
    }
    addlinkconf(entity, pass, host != nullptr ? host : "none",
                port != nullptr ? setting_number(port + tls) : 0, tls, used > 0 ? pin : nullptr);
    send_to_user(from, "Entity \"%s\" added", entity);
}

void link_del(const char* from, const char* entity) {
    if (!need_args(from, "LINK-DEL", {entity})) return;
    aLinkConf* lc = find_linkconf(entity);
    if (lc == nullptr) {
        send_to_user(from, "Entity \"%s\" not found", entity);
        return;
    }
    std::memset(static_cast<void*>(lc), 0, sizeof *lc);
    send_to_user(from, "Entity \"%s\" removed", entity);
}

void link_down(const char* from, const char* entity) {
    aBotLink* ent = entity != nullptr ? find_entity(entity, LN_ENTITY) : nullptr;
    if (ent == nullptr) {
        send_to_user(from, "Unknown entity \"%s\"", entity != nullptr ? entity : "");
        return;
    }
    // The ident is kept because the broadcast may change the link table; the link is looked up
    // again by it afterwards, and `ent` is not used any more.
    const int ident = ent->ident;
    const aUser* user = find_user(from, nullptr);
    // Sent before the link is removed, so the peer being dropped is still in the table when the
    // notice goes out. A caller without a user record is shown with level 0.
    link_bcast(nullptr, "$MSG $ Forced delink of \"%s\" by %s[%i] @ %s\n", entity, getnick(from),
               user != nullptr ? static_cast<int>(user->access) : 0, my_entity);
    if (aBotLink* again = find_link(ident)) remlink(again, nullptr);
    send_to_user(from, "Entity \"%s\" unlinked", entity);
}

// The port word when it is wholly a number from 1 to 65535, else 0.
int port_number(const char* word) {
    // At most five digits means `value` cannot exceed 99999, so the sum below cannot overflow;
    // "70000" is then turned down by the final range test.
    if (word == nullptr || *word == '\0' || std::strlen(word) > 5) return 0;
    int value = 0;
    for (const char* p = word; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
    }
    return value <= 65535 ? value : 0;
}

void link_port(const char* from, const char* word) {
    if (!need_args(from, "LINK-PORT", {word})) return;
    const int tls = word[0] == '+' ? 1 : 0;
    const int port = port_number(word + tls);
    debug("(do_linkcmd) linkport, ps = %s, port = %i\n", word, port);
    if (port == 0) {
        send_to_user(from, "Port number must be in the range 1-65535");
        return;
    }
    if (tls && !tls_link_ready()) {
        send_to_user(from, "A TLS linkport needs a LINKCERT");
        return;
    }
    send_to_user(from, "Changing linkport to %s%i", tls ? "+" : "", port);
    close_socket(&linksock);
    linkport = port;
    linktls = tls;
}

}  // namespace

// LINK [UP|DOWN|ADD|DEL|PORT] [...]
void do_link(char* from, char* to, char* rest, int cmdlevel) {
    // The log shows "ADD <entity>" without the password behind it.
    char line[MSGBUF];
    format_into(line, sizeof line, "LINK %s", rest != nullptr ? rest : "");
    char shown[MSGBUF];
    redact_secrets(line, sizeof line, shown, sizeof shown);
    const bool add = rest != nullptr && strncasecmp(rest, "add ", 4) == 0;
    debug("(do_link) %s\n", rest == nullptr ? "(null)" : add ? shown + 5 : rest);
    if (my_entity == nullptr || *my_entity == '\0') {
        send_to_user(from, "No entity name set, no linking possible");
        return;
    }
    char* sub = chop(&rest);
    if (sub == nullptr) {
        link_list(from);
    } else if (strcasecmp(sub, "UP") == 0) {
        link_up(from, chop(&rest));
    } else if (strcasecmp(sub, "ADD") == 0) {
        link_add(from, rest);
    } else if (strcasecmp(sub, "DEL") == 0) {
        link_del(from, chop(&rest));
    } else if (strcasecmp(sub, "DOWN") == 0) {
        link_down(from, chop(&rest));
    } else if (strcasecmp(sub, "PORT") == 0) {
        link_port(from, chop(&rest));
    } else {
        usage(from, "LINK");
    }
}

// CMD [=botnick] <command>
void do_linkcmd(char* from, char* to, char* rest, int cmdlevel) {
    if (!need_args(from, "CMD", {rest})) return;
    char target[NICKBUF] = "*";
    if (rest[0] == '=') {
        rest++;
        char* word = chop(&rest);
        if (!need_args(from, "CMD", {word, rest})) return;
        stringcpy(target, word);
    }
    char cmd[MSGBUF];
    stringcpy(cmd, rest);
    char caller[MSGBUF];
    stringcpy(caller, from);
    aBot* origin = current;
    bool found = false;
    for (aBot* bot = botlist; bot != nullptr && !found; bot = bot->next) {
        if (target[0] != '*' && Strcasecmp(bot->nick, target) != 0) continue;
        // The bot that received CMD is current again once this returns.
        BotSwitch sw(bot);
        CurrentUser = find_user(caller, to);
        CurrentShit = nullptr;
        stringcpy(CurrentNick, getnick(caller));
        char line[MSGBUF];
        format_into(line, sizeof line, "%c%s", bot->cmdchar, cmd);
        char who[MSGBUF];
        stringcpy(who, caller);
        char botnick[NICKBUF];
        stringcpy(botnick, bot->nick);
        on_msg(who, botnick, line);
        found = target[0] != '*';
    }
    if (target[0] != '*' && found) return;
    current = origin;
    link_bcast(nullptr, "$CMD $%s@%s %s %s\n", origin->nick, caller, target, cmd);
    char shown[MSGBUF];
    redact_secrets(cmd, sizeof cmd, shown, sizeof shown);
    debug("(do_linkcmd) $CMD $%s@%s %s %s\n", origin->nick, caller, target, shown);
}

}  // namespace vorn

#endif
