// Telnet logins on the link port (full build): a connection that said
// nothing in its first second is asked for a handle and a password and, when
// both are right, becomes a DCC chat client of the bot that knows the
// handle. An unknown handle is asked for its password all the same, and
// every refusal closes the connection without a word, so the prompts never
// tell whether a handle exists.
#include "link/link.h"

#if VORN_LINK

#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "dcc/dcc.h"
#include "global.h"
#include "irc/spy.h"
#include "link/link_internal.h"
#include "net/socket.h"
#include "users/throttle.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// Lowest level that may log in by telnet.
constexpr int TELNET_MIN_LEVEL = 10;

bool bot_in_list(const aBot* bot) {
    for (const aBot* b = botlist; b != nullptr; b = b->next) {
        if (b == bot) return true;
    }
    return false;
}

// The handle prompt's answer: remember who it names, if anyone.
void take_handle(aBotLink* Link, const char* word) {
    Link->nick[0] = '\0';
    Link->bot = nullptr;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        BotSwitch sw(bot);
        const aUser* user = find_handle(word);
        if (user == nullptr) continue;
        stringcpy(Link->nick, user->name);
        Link->bot = bot;
        debug("[PLI] Telnet login for %s (%s[%i])\n", word, user->name,
              static_cast<int>(user->access));
        break;
    }
    if (Link->bot == nullptr) debug("[PLI] Telnet login for %s (<NO MATCH>)\n", word);
    send_to_socket(Link->sock, "Please enter your password.\n");
    Link->nodetype = LN_PASSWAIT;
}

// The level of the handle when `pass` lets it in; 0 when not. `current`
// is the handle's bot. Every refusal costs one password check, so that its
// time does not tell which handles exist.
int login_level(const aBotLink* Link, const char* pass) {
    const aUser* user = find_handle(Link->nick);
    const int level = user != nullptr ? static_cast<int>(user->access) : 0;
    if (user == nullptr || level < TELNET_MIN_LEVEL || level == LEVEL_BOT ||
        user->pass[0] == '\0') {
        pass_dummy_check(pass);
        return 0;
    }
    return passmatch(pass, user->pass) ? level : 0;
}

// Hands the connection over to a new DCC chat client of current, greeted
// and announced like any chat.
void convert_login(aBotLink* Link, int level) {
    char handle[NICKBUF];
    stringcpy(handle, Link->nick);
    char address[NAMEBUF];
    format_into(address, sizeof address, "%s!telnet@quillvorn", handle);
    debug("[PLI] Making telnet %s[%i] -> %s\n", handle, level, address);
    auto* client = new aDCC{};
    client->sock = Link->sock;
    Link->sock = -1;
    client->flags = DCC_CHAT | DCC_ACTIVE | DCC_TELNET;
    stringcpy(client->user, address);
    client->lasttime = now;
    add_client(client);
    if (!announce_connection(client)) client->flags = DCC_DELETE;
    debug("[PLI] Conversion done\n");
    clear_link(Link);
}

}  // namespace

void telnet_input(aBotLink* Link, char* word) {
    if (Link->nodetype == LN_UNKNOWN) {
        take_handle(Link, word);
        return;
    }
    debug("[PLI] Passwait: Link->nick = %s, Link->uplink = %i\n", Link->nick, Link->uplink);
    // A throttled address is refused without looking at the password; an
    // unknown handle does the work of a check and is counted like a wrong
    // password.
    const std::string peer = link_peer(Link);
    if (!throttle_admit(peer.c_str())) {
        throttle_failure(peer.c_str());
        clear_link(Link);
        return;
    }
    aBot* bot = Link->bot;
    if (Link->nick[0] == '\0' || bot == nullptr || !bot_in_list(bot)) {
        pass_dummy_check(word);
        throttle_failure(peer.c_str());
        clear_link(Link);
        return;
    }
    BotSwitch sw(bot);
    const int level = login_level(Link, word);
    if (level == 0) {
        throttle_failure(peer.c_str());
        clear_link(Link);
        return;
    }
    throttle_success(peer.c_str());
    convert_login(Link, level);
}

}  // namespace vorn

#endif
