// The debug log and the dump file.
#include "core/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/function.h"
#include "core/hooks.h"
#include "global.h"

namespace vorn {

// ---------------------------------------------------------------- the log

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
    // On the stack: the crash handler may log in the middle of another line.
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    if (msg.len() == 0) return;
    if (::write(debug_fd, msg.text(), msg.len()) < 0) dodebug = 0;
}

// ---------------------------------------------------------------- helpers

char* atime(time_t t) {
    // Shared by all calls: the next one overwrites the result, so two times cannot go into one
    // debug call. ctime_r needs 26 bytes.
    static char buf[32];
    if (::ctime_r(&t, buf) == nullptr) {
        stringcpy(buf, "(no time)");
    } else {
        // Removes the newline that ctime_r puts at the end, so the text fits inside a line.
        buf[std::strcspn(buf, "\n")] = '\0';
    }
    return buf;
}

const char* strdef(const DEFstruct* table, int id) {
    // The end is the null `idstr`, not a zero id, so a table may have a real entry for 0.
    for (; table->idstr != nullptr; table++) {
        if (table->id == id) return table->idstr;
    }
    return "UNKNOWN";
}

// ---------------------------------------------------------------- the dump

bool do_debug() {
    debug("(do_debug) init...\n");
    int saved_dodebug = dodebug;
    int saved_fd = debug_fd;
    char name[64];
    std::snprintf(name, sizeof name, "debug.%lu", static_cast<unsigned long>(now));
    // Only the owner may read it: the dump tells who the users are.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    debug_fd = fd;
    dodebug = 1;
    core_hooks.dump();
    ::close(fd);
    dodebug = saved_dodebug;
    debug_fd = saved_fd;
    debug("(do_debug) all done.\n");
    return true;
}

void out_of_memory() {
    do_debug();
    std::_Exit(1);
}

}  // namespace vorn
