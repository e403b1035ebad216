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
// at once. PONG, QUIT and the registration lines never wait.
//
// Lines that wait leave by class (SQ_PROT, SQ_OPS, SQ_REPLY, SQ_TALK), in
// order within a class, except that while protection or mode lines wait one
// line in SENDQ_REPLY_EVERY is an answer to a user of the userlist, and that
// the answers (and the replies to strangers) take turns by the nick they go
// to, so one caller's flood of answers cannot hold up another's.
//
// A MODE or KICK line that waits takes in the later changes of its kind for
// its channel and class: modes up to the server's MODES, kick nicks of the
// same reason up to its KICK targets, within SENDQ_MERGE_LINE. On a server
// that paces its clients (a burst of SENDQ_HOLD_BURST lines or less), a
// change that finds a line of its kind for its channel sent in this second
// or the one before, by an earlier write, waits while its line has room: to the second
// after the last change the line took in, at most SENDQ_HOLD_MOST seconds.
// So a storm of changes in one channel leaves in full lines instead of one
// line for each change, and the first change of a quiet channel still
// leaves at once.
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

// While lines of SQ_PROT or SQ_OPS wait, at least one line in this many is
// an answer (SQ_REPLY) when one waits.
inline constexpr int SENDQ_REPLY_EVERY = 3;

// The longest line a merge makes: room for the server's prefix when it
// relays the line (nick!user@host) within 512 bytes. The channel batches
// keep to it too.
inline constexpr std::size_t SENDQ_MERGE_LINE = 440;

// Connections whose burst is larger do not hold a change for a merge: their
// server takes the lines as fast as they come.
inline constexpr int SENDQ_HOLD_BURST = 100;

// A held line leaves at the second after the last change it took in, and at
// the latest this many seconds after it was queued.
inline constexpr time_t SENDQ_HOLD_MOST = 2;

// What one merged line may carry: parameter modes of a MODE line, nicks of a
// KICK line (1: KICK lines are not merged).
struct SqLimits {
    int modes;
    int kicks;
};

// What sendq_offer did with a line.
enum class SqOffer { Send, Queued, Merged, Dropped };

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

// Queues a line of class `cls` at the end of its class (in the fair order
// of its target for SQ_REPLY and SQ_TALK). A full queue drops the lowest
// class first: the new line itself when its class is the lowest waiting,
// else the oldest line of the lowest class; each drop writes a debug line.
// False when the new line was dropped.
bool sendq_push(aSendQ& q, int cls, const char* line, std::size_t len);

// Starts a write call: the lines of one call (a channel batch's lines of one
// class) never hold each other back. Called by the socket layer.
void sendq_begin_write(aSendQ& q);

// While one lives, the answers written go in SQ_REPLY with the rank of the
// user answered (their level): within a turn of the fair order, the answer
// to a user of a higher level leaves first, so that a flood of requests by
// many users of a low level cannot hold back the owner's answer.
class SendRank {
public:
    SendRank(aSendQ& q, int level) : q_(q), saved_(q.rank) { q.rank = level; }
    ~SendRank() { q_.rank = saved_; }
    SendRank(const SendRank&) = delete;
    SendRank& operator=(const SendRank&) = delete;

private:
    aSendQ& q_;
    int saved_;
};

// Takes a line of class `cls` that does not bypass the queue: merged into a
// waiting line of its channel (Merged); Send when nothing that may leave
// waits, the bucket allows it and no merge is worth waiting for (the caller
// writes it and calls sendq_sent); else queued at `when` (Queued, or
// Dropped by the bound).
SqOffer sendq_offer(aSendQ& q, int cls, const char* line, std::size_t len, const SqLimits& lim,
                    time_t when);

// Notes a line of class `cls` that was written at `when`: a MODE or KICK
// line is remembered for the second, so the next change of its kind for its
// channel may wait for a merge. Called for every line written from a class.
void sendq_sent(aSendQ& q, int cls, const char* line, std::size_t len, time_t when);

// The line that may leave next at `when`, or null: of SQ_PROT, then SQ_OPS,
// the first not held (lines held past `when` wait), with SQ_REPLY's share;
// then SQ_REPLY, then SQ_TALK. Its class in *cls when given.
const aQLine* sendq_front(const aSendQ& q, time_t when, int* cls = nullptr);

// Removes and releases the line sendq_front(q, when) names.
void sendq_pop(aSendQ& q, time_t when);

// The second at which a waiting line may leave (at most `when` + 1 while
// tokens are short, since the bucket fills by whole seconds; a held line's
// second at the earliest); 0 with an empty queue. doit_fill_sets wakes the
// loop by it.
time_t sendq_due(aSendQ& q, time_t when);

// Marks the queue's lines for the leak walk.
void touch_sendq(const aSendQ& q);

}  // namespace vorn
