// The send queue of a server connection: every line towards the server
// passes it (net/socket.cpp), so that the bot stays inside what the
// server's connect class allows and its protection lines leave first.
//
// A token bucket paces the lines: `burst` lines at once, then `rate` lines
// per second, and a byte budget (what the server holds unprocessed before it
// drops the client) refilled over the same time as the lines. The bucket is
// filled on the process clock `now`, by whole seconds: at one line per
// second that is exactly the server's own pace, and the loop wakes at the
// next second when a line waits (sendq_due), so the tests drive it by
// setting `now`. With the queue empty and the bucket not spent a line leaves
// at once. Lines that wait leave by class (SQ_PROT, SQ_OPS, SQ_TALK), in
// order within a class. PONG, QUIT and the registration lines never wait.
#pragma once

#include <cstddef>
#include <ctime>

#include "structs.h"

namespace vorn {

// The bucket of a server that names none: the strictest class common
// servers give a client (InspIRCd: 10 lines, then one per second, 4096
// bytes of receive queue).
inline constexpr int SENDQ_BURST = 10;
inline constexpr int SENDQ_RATE = 1000;  // thousandths of a line per second
inline constexpr int SENDQ_BUDGET = 4096;

// The bound of one queue: past it the lowest class gives way first.
inline constexpr int SENDQ_MAX_LINES = 512;
inline constexpr int SENDQ_MAX_BYTES = 65536;

// A fresh connection's queue: empty, the bucket full. Zero arguments take
// the defaults. Called when a connection starts.
void sendq_start(aSendQ& q, int burst, int rate, int budget, time_t when);

// Releases every waiting line (the connection closed).
void sendq_clear(aSendQ& q);

// The class of one line by its command word: KICK protects, PRIVMSG and
// NOTICE talk, everything else goes with the modes.
int sendq_class_of(const char* line, std::size_t len);

// True for a line that never waits: PONG, QUIT, PASS, CAP, AUTHENTICATE,
// and NICK and USER before the connection is registered.
bool sendq_bypass(const char* line, std::size_t len, bool registered);

// Fills the bucket up to `when`; true when a line of `len` bytes (without
// its line end) may leave now.
bool sendq_allows(aSendQ& q, std::size_t len, time_t when);

// Takes a sent line of `len` bytes from the bucket (lines that bypass the
// queue too: the server counts them all). The bucket may go into debt.
void sendq_charge(aSendQ& q, std::size_t len);

// Queues a line of class `cls`. A full queue drops the lowest class first:
// the new line itself when its class is the lowest waiting, else the oldest
// line of the lowest class; each drop writes a debug line. False when the
// new line was dropped.
bool sendq_push(aSendQ& q, int cls, const char* line, std::size_t len);

// The line that leaves next (the oldest of the highest class), or null.
const aQLine* sendq_front(const aSendQ& q);

// Removes and releases the front line.
void sendq_pop(aSendQ& q);

// The second at which the front line may leave (at most `when` + 1 while
// tokens are short, since the bucket fills by whole seconds); 0 with an
// empty queue. doit_fill_sets wakes the loop by it.
time_t sendq_due(aSendQ& q, time_t when);

// Marks the queue's lines for the leak walk.
void touch_sendq(const aSendQ& q);

}  // namespace vorn
