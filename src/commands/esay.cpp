// Esay: text substitution of the bot's live values. The ESAY command itself
// comes with the administration commands; the service messages need only
// "$nick".
#include "commands/esay.h"

#include <strings.h>

#include <cstddef>
#include <cstring>

#include "global.h"

namespace vorn {

char* subststrvar(const char* text) {
    static char buf[1024];
    std::size_t n = 0;
    const char* nick = current != nullptr ? current->nick : "";
    const std::size_t nicklen = std::strlen(nick);
    for (const char* p = text != nullptr ? text : ""; *p != '\0' && n < sizeof buf - 1;) {
        if (strncasecmp(p, "$nick", 5) == 0) {
            // A nick that does not fit whole is dropped, like any text past the end.
            if (n + nicklen < sizeof buf) {
                std::memcpy(buf + n, nick, nicklen);
                n += nicklen;
            }
            p += 5;
        } else {
            buf[n++] = *p++;
        }
    }
    buf[n] = '\0';
    return buf;
}

}  // namespace vorn
