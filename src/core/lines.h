// Line assembly: the one reader of lines from sockets, TLS connections and
// files. Lines end at CR or LF; a line is cut at MAXLINE characters; a NUL
// drops itself and the rest of its line; empty lines are skipped.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vorn {

// A source of bytes for the line reader, like read(): >0 bytes, 0 end of
// stream, -1 with errno.
using RawRead = ssize_t (*)(void* ctx, char* buf, std::size_t n);

// The plain reader: read() on the descriptor *ctx (an int).
ssize_t plain_read(void* ctx, char* buf, std::size_t n);

// Outcome of one attempt to take a line.
enum class ReadResult { Line, Partial, WouldBlock, End, Error };

// Takes the next non-empty line of the stream into `line` (rest and line are
// SOCKBUF-byte buffers; rest keeps what was read after the line); `s` only
// names the stream in the debug log.
ReadResult read_line(RawRead reader, void* ctx, int s, char* rest, char* line);

// Calls `callback` for each non-empty line of a file or stream until the end,
// an error, or a callback result of 1.
void readline(int fd, int (*callback)(char* line));

}  // namespace vorn
