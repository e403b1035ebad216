// USET: the uptime server's port and host, and a report sent at once.
#include <strings.h>

#include <cstring>

#include "commands/commands.h"
#include "commands/help.h"
#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "irc/output.h"
#include "irc/uptime.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

// USET PORT port | SERVER host | SEND
void do_uset(char* from, char* to, char* rest, int cmdlevel) {
    if (get_userlevel(from, nullptr) < cmdlevel) return;
    char* word = chop(&rest);
    if (word != nullptr && ::strcasecmp(word, "PORT") == 0) {
        int* port = Atoi(chop(&rest));
        if (port == nullptr || *port < 1 || *port > 65535) {
            send_to_user(from, "Port number must be in the range 1-65535");
            return;
        }
        uptimeport = *port;
        uptime_forget_address();
    } else if (word != nullptr && ::strcasecmp(word, "SERVER") == 0) {
        // An empty host switches the reports off.
        if (rest != nullptr) {
            std::size_t len = std::strlen(rest);
            while (len > 0 && rest[len - 1] == ' ') rest[--len] = '\0';
        }
        mstrset(&uptimehost, rest != nullptr && *rest != '\0' ? rest : nullptr);
        uptime_forget_address();
    } else if (word != nullptr && ::strcasecmp(word, "SEND") == 0) {
        send_uptime();
    } else {
        usage(from, "USET");
    }
}

}  // namespace vorn
