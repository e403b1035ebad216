// Line assembly: the one reader of lines from sockets, TLS connections and
// files.
#include "core/lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "core/secrets.h"
#include "global.h"

namespace vorn {

namespace {

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// rest[SOCKBUF - 1] never holds text (rest keeps at most MAXLINE characters
// and a NUL): it remembers that a NUL was seen and the rest of that line,
// up to its end, is being dropped.
constexpr int DROP_FLAG = SOCKBUF - 1;

// Takes the first line of rest (which holds a line end) into line; skips
// the line ends after it and moves the remainder to the front.
void take_line(char* rest, char* line) {
    std::size_t len = std::strlen(rest);
    std::size_t cut = 0;
    while (cut < len && !is_line_end(rest[cut])) cut++;
    std::memcpy(line, rest, cut);
    line[cut] = '\0';
    std::size_t next = cut;
    while (next < len && is_line_end(rest[next])) next++;
    std::memmove(rest, rest + next, len - next + 1);
}

// Appends read data to rest. Up to the first line end the data continues
// rest's line (characters beyond MAXLINE are dropped); that line is taken
// into `line`. What follows the line ends is kept in rest. A NUL byte drops
// itself and what follows it up to the line end. Returns true when a line
// was taken.
bool append_data(char* rest, char* line, const char* data, std::size_t n) {
    std::size_t rl = std::strlen(rest);
    bool dropping = rest[DROP_FLAG] != 0;
    bool got_line = false;
    std::size_t i = 0;
    for (; i < n && !got_line; i++) {
        char c = data[i];
        if (is_line_end(c)) {
            dropping = false;
            rest[rl] = '\0';
            std::memcpy(line, rest, rl + 1);
            rl = 0;
            got_line = true;
            while (i + 1 < n && is_line_end(data[i + 1])) i++;
        } else if (c == '\0') {
            dropping = true;
        } else if (!dropping && rl < static_cast<std::size_t>(MAXLINE)) {
            rest[rl++] = c;
        }
    }
    for (; i < n; i++) {  // the bytes after the line: kept whole for later calls
        char c = data[i];
        if (is_line_end(c)) {
            dropping = false;
        } else if (c == '\0') {
            dropping = true;
            continue;
        } else if (dropping) {
            continue;
        }
        if (rl < static_cast<std::size_t>(MAXLINE)) rest[rl++] = c;
    }
    rest[rl] = '\0';
    rest[DROP_FLAG] = dropping ? 1 : 0;
    return got_line;
}

bool is_socket(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

ssize_t plain_read(void* ctx, char* buf, std::size_t n) {
    return ::read(*static_cast<int*>(ctx), buf, n);
}

// Empty lines are never delivered: they are skipped and reading goes on, so
// that lines behind them in rest do not wait for the next data.
ReadResult read_line(RawRead reader, void* ctx, int s, char* rest, char* line) {
    for (;;) {
        if (std::strpbrk(rest, "\r\n") != nullptr) {
            take_line(rest, line);
        } else {
            char buf[SOCKBUF];  // only the n bytes read are looked at
            ssize_t n = reader(ctx, buf, MAXLINE);
            if (n < 0)
                return (errno == EAGAIN || errno == EWOULDBLOCK) ? ReadResult::WouldBlock
                                                                 : ReadResult::Error;
            if (n == 0) return ReadResult::End;
            if (!append_data(rest, line, buf, static_cast<std::size_t>(n)))
                return ReadResult::Partial;
        }
        if (line[0] != '\0') {
            if (dodebug) {
                char shown[MSGBUF];
                // A telnet password typed at its prompt is a line of its own.
                debug("[SoR] {%i} %s\n", s,
                      s == secret_read_sock ? "[hidden]"
                                            : redact_secrets(line, SOCKBUF, shown, sizeof shown));
            }
            return ReadResult::Line;
        }
    }
}

void readline(int fd, int (*callback)(char* line)) {
    char rest[SOCKBUF] = {};
    char line[SOCKBUF];
    for (;;) {
        ReadResult r = read_line(plain_read, &fd, fd, rest, line);
        if (r == ReadResult::Line) {
            if (callback(line) == 1) break;
            continue;
        }
        if (r == ReadResult::Partial) continue;
        // A file edited by hand may lack its last line end: that line still
        // counts. A stream that ends inside a line has lost it.
        if (r == ReadResult::End && rest[0] != '\0' && !is_socket(fd)) {
            stringcpy(line, rest, sizeof line);
            callback(line);
        }
        break;
    }
    debug("(readline) done reading lines\n");
}

}  // namespace vorn
