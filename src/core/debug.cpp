// The debug log. The structured dump of the process state is a placeholder
// until the diagnostics land: do_debug writes nothing yet.
#include "core/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "global.h"

namespace vorn {

void debug(const char* format, ...) {
    if (!dodebug) return;
    if (debug_fd == -1) {
        if (debugfile[0] != '\0') {
            debug_fd = ::open(debugfile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (debug_fd < 0) {
                debug_fd = -1;
                dodebug = 0;
                return;
            }
        } else {
            debug_fd = 0;  // in debug mode descriptor 0 is the terminal
        }
    }
    char debugbuf[2048];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(debugbuf, sizeof debugbuf, format, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len =
        static_cast<size_t>(n) < sizeof debugbuf ? static_cast<size_t>(n) : sizeof debugbuf - 1;
    if (::write(debug_fd, debugbuf, len) < 0) dodebug = 0;
}

// PLACEHOLDER: the dump of the process state belongs to the diagnostics
// work; until then it writes nothing.
void do_debug(const char* from) { (void)from; }

void out_of_memory() {
    do_debug(nullptr);
    std::_Exit(1);
}

}  // namespace vorn
