// PLACEHOLDER: delete_client until its module lands.
#include "dcc/dcc.h"
#include "global.h"
#include "core/socket.h"

namespace vorn {

// Unlinks a client from current's list before freeing it; pp walks the links themselves, so
// removing the head needs no special case.
void delete_client(aDCC** client) {
    aDCC* c = *client;
    if (c == nullptr || current == nullptr) return;
    for (aDCC** pp = &current->ClientList; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == c) {
            *pp = c->next;
            break;
        }
    }
    close_socket(&c->sock);
    delete c;
    *client = nullptr;
}

}  // namespace vorn
