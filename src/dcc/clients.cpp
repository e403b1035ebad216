// The DCC clients of each bot: finding one, writing a chat line to it,
// following its user's nick, and adding and removing clients.
#include "core/function.h"
#include "dcc/dcc.h"
#include "dcc/hooks.h"
#include "global.h"
#include "irc/spy.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

// A client matches when its flags hold each bit of `type`, so DCC_CHAT finds a chat whether it is
// connected or not. `current` must be set, or the answer is null.
aDCC* search_list(const char* user, int type) {
    if (current == nullptr) return nullptr;
    for (aDCC* c = current->ClientList; c != nullptr; c = c->next) {
        if ((c->flags & type) == type && Strcasecmp(c->user, user) == 0) return c;
    }
    return nullptr;
}

int send_chat(const char* to, const char* text) {
    aDCC* c = search_list(to, DCC_CHAT);
    if (c == nullptr || !(c->flags & DCC_ACTIVE)) return 0;
    if (send_to_socket(c->sock, "%s\n", text) == -1) {
        // Marked here, not freed, so a caller walking the list keeps a valid node. The assignment
        // replaces the other flags too, DCC_ACTIVE among them.
        c->flags = DCC_DELETE;
        return 0;
    }
    c->lasttime = now;
    return 1;
}

int client_level(const aDCC* c) {
    const int saved = telnet_cmd;
    // max_userlevel() takes no client, so the telnet state travels through the global, which is
    // put back for the line being handled.
    telnet_cmd = (c->flags & DCC_TELNET) != 0;
    const int level = max_userlevel(c->user);
    telnet_cmd = saved;
    return level;
}

void add_client(aDCC* client) {
    if (current == nullptr || client == nullptr) return;
    client->next = current->ClientList;
    current->ClientList = client;
}

void delete_client(aDCC** client) {
    aDCC* c = *client;
    if (c == nullptr || current == nullptr) return;
    char nick[NAMEBUF];
    stringcpy(nick, getnick(c->user));
    dcc_hooks.link_dccuser(nick, 0);
    for (aDCC** pp = &current->ClientList; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == c) {
            *pp = c->next;
            break;
        }
    }
    del_msglist_who(c->user);
    send_global_statmsg("[%s] %s[%i] has disconnected", current->nick, nick, client_level(c));
    close_socket(&c->sock);
    delete c;
    *client = nullptr;
}

void close_all_dcc() {
    while (current != nullptr && current->ClientList != nullptr) {
        aDCC* c = current->ClientList;
        // Each call unlinks the head, which ends the loop. The local pointer takes the null that
        // delete_client() writes, not the list head.
        delete_client(&c);
    }
}

void change_dccnick(const char* olduser, const char* newnuh) {
    if (current == nullptr || olduser == nullptr || newnuh == nullptr) return;
    for (aDCC* c = current->ClientList; c != nullptr; c = c->next) {
        if (Strcasecmp(c->user, olduser) == 0) stringcpy(c->user, newnuh);
    }
}

}  // namespace vorn
