// PLACEHOLDER: send_chat until its module lands.
#include "dcc/dcc.h"
#include "global.h"
#include "core/socket.h"

namespace vorn {

// Sends a line to an active chat client, returning 0 when none matches.
int send_chat(const char* to, const char* text) {
    aDCC* c = search_list(to, DCC_CHAT);
    if (c == nullptr || !(c->flags & DCC_ACTIVE)) return 0;
    if (send_to_socket(c->sock, "%s\n", text) == -1) {
        // Overwriting the flags also clears DCC_CHAT, so search_list skips this client afterwards.
        c->flags = DCC_DELETE;
        return 0;
    }
    c->lasttime = now;
    return 1;
}

}  // namespace vorn
