// The send queue of a server connection and its token bucket.
#include "net/sendq.h"

#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "core/tracked.h"

namespace vorn {

namespace {

constexpr long long MILLI = 1000;

// The word of a line up to its first space, compared without regard to case.
bool word_is(const char* line, std::size_t len, const char* word) {
    std::size_t n = std::strlen(word);
    if (len < n || (len > n && line[n] != ' ')) return false;
    for (std::size_t i = 0; i < n; i++) {
        if (ascii_upper(line[i]) != word[i]) return false;
    }
    return true;
}

long long line_cap(const aSendQ& q) { return static_cast<long long>(q.burst) * MILLI; }
long long byte_cap(const aSendQ& q) { return static_cast<long long>(q.budget) * MILLI; }

// Byte tokens (thousandths) the bucket gains per second: the budget over the
// time the burst takes to refill.
long long byte_rate(const aSendQ& q) {
    return static_cast<long long>(q.budget) * q.rate / (q.burst > 0 ? q.burst : 1);
}

// The byte tokens a line of `len` needs; never more than the budget, so a
// line longer than a small budget still leaves once the bucket is full.
long long byte_cost(const aSendQ& q, std::size_t len) {
    long long cost = static_cast<long long>(len + 1) * MILLI;
    return cost < byte_cap(q) ? cost : byte_cap(q);
}

void fill(aSendQ& q, time_t when) {
    if (when <= q.last) return;
    long long secs = static_cast<long long>(when - q.last);
    q.last = when;
    // a long pause fills the bucket whatever the rates
    if (secs > 3600) secs = 3600;
    q.tokens += secs * q.rate;
    if (q.tokens > line_cap(q)) q.tokens = line_cap(q);
    q.room += secs * byte_rate(q);
    if (q.room > byte_cap(q)) q.room = byte_cap(q);
}

// Seconds until `have` reaches `need` at `per_second`, at least 1.
time_t seconds_until(long long have, long long need, long long per_second) {
    if (have >= need) return 0;
    if (per_second <= 0) return 1;
    long long s = (need - have + per_second - 1) / per_second;
    return static_cast<time_t>(s < 1 ? 1 : s);
}

int lowest_waiting(const aSendQ& q) {
    for (int c = SQ_CLASSES - 1; c >= 0; c--) {
        if (q.head[c] != nullptr) return c;
    }
    return -1;
}

void drop_head(aSendQ& q, int cls) {
    aQLine* l = q.head[cls];
    q.head[cls] = l->next;
    if (q.head[cls] == nullptr) q.tail[cls] = nullptr;
    q.lines--;
    q.bytes -= l->len;
    MyFree(&l);
}

}  // namespace

void sendq_start(aSendQ& q, int burst, int rate, int budget, time_t when) {
    sendq_clear(q);
    q.burst = burst > 0 ? burst : SENDQ_BURST;
    q.rate = rate > 0 ? rate : SENDQ_RATE;
    q.budget = budget > 0 ? budget : SENDQ_BUDGET;
    q.tokens = line_cap(q);
    q.room = byte_cap(q);
    q.last = when;
    q.dropped = 0;
}

void sendq_clear(aSendQ& q) {
    for (int c = 0; c < SQ_CLASSES; c++) {
        while (q.head[c] != nullptr) drop_head(q, c);
    }
    q.lines = 0;
    q.bytes = 0;
}

int sendq_class_of(const char* line, std::size_t len) {
    if (word_is(line, len, "KICK")) return SQ_PROT;
    if (word_is(line, len, "PRIVMSG") || word_is(line, len, "NOTICE")) return SQ_TALK;
    return SQ_OPS;
}

bool sendq_bypass(const char* line, std::size_t len, bool registered) {
    static const char* const always[] = {"PONG", "QUIT", "PASS", "CAP", "AUTHENTICATE"};
    for (const char* w : always) {
        if (word_is(line, len, w)) return true;
    }
    return !registered && (word_is(line, len, "NICK") || word_is(line, len, "USER"));
}

bool sendq_allows(aSendQ& q, std::size_t len, time_t when) {
    if (q.burst <= 0) sendq_start(q, 0, 0, 0, when);  // a bot never started
    fill(q, when);
    return q.tokens >= MILLI && q.room >= byte_cost(q, len);
}

void sendq_charge(aSendQ& q, std::size_t len) {
    q.tokens -= MILLI;
    q.room -= static_cast<long long>(len + 1) * MILLI;
    // the debt of lines that bypassed the queue is bounded by one bucket
    if (q.tokens < -line_cap(q)) q.tokens = -line_cap(q);
    if (q.room < -byte_cap(q)) q.room = -byte_cap(q);
}

bool sendq_push(aSendQ& q, int cls, const char* line, std::size_t len) {
    if (cls < 0 || cls >= SQ_CLASSES) cls = SQ_TALK;
    if (len > 0xffff) len = 0xffff;
    while (q.lines >= SENDQ_MAX_LINES || q.bytes + static_cast<int>(len) > SENDQ_MAX_BYTES) {
        int low = lowest_waiting(q);
        if (low < 0) break;
        q.dropped++;
        if (low <= cls) {
            debug("[SQ] queue full (%i lines, %i bytes): dropped a new line of class %i\n", q.lines,
                  q.bytes, cls);
            return false;
        }
        debug("[SQ] queue full (%i lines, %i bytes): dropped a waiting line of class %i\n", q.lines,
              q.bytes, low);
        drop_head(q, low);
    }
    alloc_by(&sendq_push);
    auto* l = static_cast<aQLine*>(MyMalloc(sizeof(aQLine) + len));
    std::memcpy(l->text, line, len);
    l->text[len] = '\0';
    l->len = static_cast<unsigned short>(len);
    if (q.tail[cls] != nullptr) {
        q.tail[cls]->next = l;
    } else {
        q.head[cls] = l;
    }
    q.tail[cls] = l;
    q.lines++;
    q.bytes += static_cast<int>(len);
    return true;
}

const aQLine* sendq_front(const aSendQ& q) {
    for (int c = 0; c < SQ_CLASSES; c++) {
        if (q.head[c] != nullptr) return q.head[c];
    }
    return nullptr;
}

void sendq_pop(aSendQ& q) {
    for (int c = 0; c < SQ_CLASSES; c++) {
        if (q.head[c] != nullptr) {
            drop_head(q, c);
            return;
        }
    }
}

time_t sendq_due(aSendQ& q, time_t when) {
    const aQLine* front = sendq_front(q);
    if (front == nullptr) return 0;
    fill(q, when);
    time_t a = seconds_until(q.tokens, MILLI, q.rate);
    time_t b = seconds_until(q.room, byte_cost(q, front->len), byte_rate(q));
    return when + (a > b ? a : b);
}

void touch_sendq(const aSendQ& q) {
    for (int c = 0; c < SQ_CLASSES; c++) {
        for (const aQLine* l = q.head[c]; l != nullptr; l = l->next) memtouch(l);
    }
}

}  // namespace vorn
