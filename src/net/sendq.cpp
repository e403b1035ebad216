// The send queue of a server connection and its token bucket.
#include "net/sendq.h"

#include <cstring>
#include <string>
#include <string_view>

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

bool fair_class(int cls) { return cls == SQ_REPLY || cls == SQ_TALK; }

// Unlinks `l` (after `prev`, null at the head) from class `cls` and frees it;
// a line that leaves (or is dropped at the head) is the turn served, one
// dropped from the end of its class is not.
void unlink_line(aSendQ& q, int cls, aQLine* prev, aQLine* l, bool served = true) {
    (prev != nullptr ? prev->next : q.head[cls]) = l->next;
    if (q.tail[cls] == l) q.tail[cls] = prev;
    q.lines--;
    q.bytes -= l->len;
    if (fair_class(cls) && served) q.served[cls] = l->tag;
    if (q.head[cls] == nullptr) q.served[cls] = 0;  // the turns start again
    MyFree(&l);
}

void drop_head(aSendQ& q, int cls) { unlink_line(q, cls, nullptr, q.head[cls]); }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

unsigned hash_of(const char* s, std::size_t n) {
    unsigned h = 2166136261u;
    for (std::size_t i = 0; i < n; i++)
        h = (h ^ static_cast<unsigned char>(fold(s[i]))) * 16777619u;
    return h;
}

bool same_text(const char* a, std::size_t an, const char* b, std::size_t bn) {
    if (an != bn) return false;
    for (std::size_t i = 0; i < an; i++) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// A piece of a line.
struct Span {
    const char* p = nullptr;
    std::size_t n = 0;
};

// The next word of line[*i..len) (blanks before it skipped).
Span next_word(const char* line, std::size_t len, std::size_t* i) {
    while (*i < len && line[*i] == ' ') (*i)++;
    Span w{line + *i, 0};
    while (*i < len && line[*i] != ' ') {
        (*i)++;
        w.n++;
    }
    return w;
}

// A channel change: 'M' a channel MODE, 'K' a KICK, kind 0 any other line;
// `merges` when a waiting line can take it in or it can take in others (a
// MODE whose every mode letter has its parameter, a KICK with a ":" reason
// or none).
struct Change {
    char kind = 0;
    bool merges = false;
    Span chan;
    Span modes;   // M: the mode word
    Span args;    // M: the parameters as written; K: the nicks, comma separated
    Span reason;  // K: the text after " :"
    bool has_reason = false;
    int count = 0;  // M: parameters; K: nicks
};

bool is_chan(Span w) { return w.n > 0 && std::strchr("#&!+", w.p[0]) != nullptr; }

Change parse_change(const char* line, std::size_t len) {
    Change c;
    std::size_t i = 0;
    Span word = next_word(line, len, &i);
    const bool mode = same_text(word.p, word.n, "MODE", 4);
    const bool kick = same_text(word.p, word.n, "KICK", 4);
    if (!mode && !kick) return c;
    c.chan = next_word(line, len, &i);
    if (!is_chan(c.chan)) return c;
    c.kind = mode ? 'M' : 'K';
    if (mode) {
        c.modes = next_word(line, len, &i);
        if (c.modes.n == 0 || (c.modes.p[0] != '+' && c.modes.p[0] != '-')) return c;
        int letters = 0;
        for (std::size_t k = 0; k < c.modes.n; k++) {
            char m = c.modes.p[k];
            if (m == '+' || m == '-') continue;
            if (!((m >= 'a' && m <= 'z') || (m >= 'A' && m <= 'Z'))) return c;
            letters++;
        }
        while (i < len && line[i] == ' ') i++;
        c.args = {line + i, len - i};
        while (i < len) {
            Span a = next_word(line, len, &i);
            if (a.n == 0) break;
            if (a.p[0] == ':') return c;
            c.count++;
        }
        while (c.args.n > 0 && c.args.p[c.args.n - 1] == ' ') c.args.n--;
        c.merges = letters > 0 && letters == c.count;
        return c;
    }
    c.args = next_word(line, len, &i);
    if (c.args.n == 0 || c.args.p[0] == ':') return c;
    c.count = 1;
    for (std::size_t k = 0; k < c.args.n; k++) c.count += c.args.p[k] == ',' ? 1 : 0;
    while (i < len && line[i] == ' ') i++;
    if (i < len) {
        if (line[i] != ':') return c;  // a reason without its colon: left alone
        c.has_reason = true;
        c.reason = {line + i + 1, len - i - 1};
    }
    c.merges = true;
    return c;
}

// Room for one more change in a line of `len` bytes that carries `c`.
bool has_room(const Change& c, std::size_t len, const SqLimits& lim) {
    if (!c.merges) return false;
    if (c.kind == 'M') return c.count < lim.modes && len + 12 <= SENDQ_MERGE_LINE;
    if (c.kind == 'K') return c.count < lim.kicks && len + 12 <= SENDQ_MERGE_LINE;
    return false;
}

bool same_reason(const Change& a, const Change& b) {
    return a.has_reason == b.has_reason &&
           std::string_view(a.reason.p, a.reason.n) == std::string_view(b.reason.p, b.reason.n);
}

bool nick_listed(Span list, Span nick) {
    std::size_t start = 0;
    for (std::size_t k = 0; k <= list.n; k++) {
        if (k == list.n || list.p[k] == ',') {
            if (same_text(list.p + start, k - start, nick.p, nick.n)) return true;
            start = k + 1;
        }
    }
    return false;
}

// The text of `old` (carrying `a`) with `b` taken in, or empty when they do
// not go into one line.
std::string merged(const Change& a, const Change& b, const SqLimits& lim) {
    std::string out;
    if (a.kind == 'M') {
        if (a.count + b.count > lim.modes) return out;
        char sign = 0;
        for (std::size_t k = 0; k < a.modes.n; k++) {
            if (a.modes.p[k] == '+' || a.modes.p[k] == '-') sign = a.modes.p[k];
        }
        out.append("MODE ").append(a.chan.p, a.chan.n).append(" ").append(a.modes.p, a.modes.n);
        std::size_t skip = b.modes.p[0] == sign ? 1 : 0;
        out.append(b.modes.p + skip, b.modes.n - skip);
        out.append(" ").append(a.args.p, a.args.n).append(" ").append(b.args.p, b.args.n);
    } else {
        if (!same_reason(a, b)) return out;
        std::string nicks(a.args.p, a.args.n);
        int count = a.count;
        std::size_t start = 0;
        for (std::size_t k = 0; k <= b.args.n; k++) {
            if (k < b.args.n && b.args.p[k] != ',') continue;
            Span nick{b.args.p + start, k - start};
            start = k + 1;
            if (nick.n == 0 || nick_listed(a.args, nick)) continue;
            if (++count > lim.kicks) return out;
            nicks.append(",").append(nick.p, nick.n);
        }
        out.append("KICK ").append(a.chan.p, a.chan.n).append(" ").append(nicks);
        if (a.has_reason) out.append(" :").append(a.reason.p, a.reason.n);
    }
    if (out.size() > SENDQ_MERGE_LINE) out.clear();
    return out;
}

// The hash of the target of a PRIVMSG or NOTICE line (0 for other lines):
// the turns of the fair order go by it.
unsigned target_of(const char* line, std::size_t len) {
    std::size_t i = 0;
    next_word(line, len, &i);
    Span t = next_word(line, len, &i);
    return t.n > 0 ? hash_of(t.p, t.n) : 0;
}

aQLine* new_line(const char* line, std::size_t len, std::size_t cap) {
    if (cap < len) cap = len;
    alloc_by(&sendq_push);
    auto* l = static_cast<aQLine*>(MyMalloc(sizeof(aQLine) + cap));
    std::memcpy(l->text, line, len);
    l->text[len] = '\0';
    l->len = static_cast<unsigned short>(len);
    l->cap = static_cast<unsigned short>(cap);
    return l;
}

// Makes room for `len` more bytes by the bound; false when the new line of
// class `cls` is the one to go.
// The turn a new line to `target` would take in fair class `cls`: after the
// target's waiting lines and not before the turn served.
unsigned next_tag(const aSendQ& q, int cls, unsigned target) {
    unsigned tag = q.served[cls];
    for (const aQLine* w = q.head[cls]; w != nullptr; w = w->next) {
        if (w->target == target && w->tag > tag) tag = w->tag;
    }
    return tag + 1;
}

// True when `a` leaves before `b` in a fair class: an earlier turn, or the
// same turn and a higher rank.
bool goes_before(const aQLine* a, const aQLine* b) {
    return a->tag < b->tag || (a->tag == b->tag && a->rank > b->rank);
}

// Drops the last line of fair class `cls` (the latest turn) when `l` would
// leave before it: a full queue then loses the deepest backlog of one
// target, not the first answer to another.
bool drop_latest_for(aSendQ& q, int cls, const aQLine* l) {
    aQLine* prev = nullptr;
    aQLine* last = q.head[cls];
    if (last == nullptr) return false;
    while (last->next != nullptr) {
        prev = last;
        last = last->next;
    }
    if (!goes_before(l, last)) return false;
    debug("[SQ] queue full (%i lines, %i bytes): dropped the latest line of class %i\n", q.lines,
          q.bytes, cls);
    unlink_line(q, cls, prev, last, false);
    return true;
}

bool make_room(aSendQ& q, int cls, const aQLine* l) {
    while (q.lines >= SENDQ_MAX_LINES || q.bytes + static_cast<int>(l->len) > SENDQ_MAX_BYTES) {
        int low = lowest_waiting(q);
        if (low < 0) break;
        q.dropped++;
        if (low == cls && fair_class(cls) && drop_latest_for(q, cls, l)) continue;
        if (low <= cls) {
            debug("[SQ] queue full (%i lines, %i bytes): dropped a new line of class %i\n", q.lines,
                  q.bytes, cls);
            return false;
        }
        debug("[SQ] queue full (%i lines, %i bytes): dropped a waiting line of class %i\n", q.lines,
              q.bytes, low);
        drop_head(q, low);
    }
    return true;
}

// Puts `l` into class `cls`: at its end, or in a fair class after every
// line whose turn is not later than its own. The turn of a target's line
// comes after the target's waiting lines and not before the turn served.
void link_line(aSendQ& q, int cls, aQLine* l) {
    q.lines++;
    q.bytes += l->len;
    l->next = nullptr;
    if (fair_class(cls)) {
        l->tag = next_tag(q, cls, l->target);
        aQLine* prev = nullptr;
        // Within one turn the answer to a user of a higher level goes first.
        for (aQLine* w = q.head[cls];
             w != nullptr && (w->tag < l->tag || (w->tag == l->tag && w->rank >= l->rank));
             w = w->next)
            prev = w;
        l->next = prev != nullptr ? prev->next : q.head[cls];
        (prev != nullptr ? prev->next : q.head[cls]) = l;
        if (l->next == nullptr) q.tail[cls] = l;
        return;
    }
    if (q.tail[cls] != nullptr) {
        q.tail[cls]->next = l;
    } else {
        q.head[cls] = l;
    }
    q.tail[cls] = l;
}

bool push_line(aSendQ& q, int cls, const char* line, std::size_t len, std::size_t cap, time_t hold,
               time_t when) {
    if (cls < 0 || cls >= SQ_CLASSES) cls = SQ_TALK;
    if (len > 0xffff) len = 0xffff;
    if (cap > 0xffff) cap = 0xffff;
    aQLine* l = new_line(line, len, cap);
    l->hold = hold;
    l->since = when;
    l->target = fair_class(cls) ? target_of(line, len) : 0;
    l->rank = cls == SQ_REPLY ? static_cast<unsigned char>(q.rank < 0     ? 0
                                                           : q.rank > 255 ? 255
                                                                          : q.rank)
                              : 0;
    l->tag = fair_class(cls) ? next_tag(q, cls, l->target) : 0;
    if (!make_room(q, cls, l)) {
        MyFree(&l);
        return false;
    }
    link_line(q, cls, l);
    return true;
}

bool held(const aQLine* l, time_t when) { return l->hold != 0 && l->hold > when; }

// The first line of class `cls` that may leave at `when` and the one before it.
aQLine* first_free(const aSendQ& q, int cls, time_t when, aQLine** prev) {
    aQLine* before = nullptr;
    for (aQLine* l = q.head[cls]; l != nullptr; before = l, l = l->next) {
        if (!held(l, when)) {
            if (prev != nullptr) *prev = before;
            return l;
        }
    }
    return nullptr;
}

// The line that leaves next at `when`, its class and the line before it.
aQLine* pick(const aSendQ& q, time_t when, int* cls, aQLine** prev) {
    aQLine* before = nullptr;
    int c = SQ_PROT;
    aQLine* duty = first_free(q, SQ_PROT, when, &before);
    if (duty == nullptr) {
        c = SQ_OPS;
        duty = first_free(q, SQ_OPS, when, &before);
    }
    aQLine* reply = q.head[SQ_REPLY];
    if (duty != nullptr && (reply == nullptr || q.since_reply < SENDQ_REPLY_EVERY - 1)) {
        *cls = c;
        *prev = before;
        return duty;
    }
    *prev = nullptr;
    *cls = reply != nullptr ? SQ_REPLY : SQ_TALK;
    return q.head[*cls];
}

// The line of `c`'s channel in class `cls` that the change would join, or
// null: for a MODE the channel's last MODE line; for a KICK the last KICK
// line of its reason after the channel's last MODE line (a kick never goes
// before the ban sent ahead of it). `held_at` is the hold of the channel's
// held lines in the class (0 none).
aQLine* merge_target(const aSendQ& q, int cls, const Change& c, Change* found, time_t* held_at,
                     time_t when) {
    aQLine* target = nullptr;
    *held_at = 0;
    for (aQLine* l = q.head[cls]; l != nullptr; l = l->next) {
        Change w = parse_change(l->text, l->len);
        if (w.kind == 0 || !same_text(w.chan.p, w.chan.n, c.chan.p, c.chan.n)) continue;
        if (held(l, when)) *held_at = l->hold;
        if (w.kind == 'M') {
            target = c.kind == 'M' && w.merges ? l : nullptr;
        } else if (c.kind == 'K' && w.merges && same_reason(w, c)) {
            target = l;
        }
        if (target == l) *found = w;
    }
    return target;
}

// A held line that is full leaves without waiting, and so do the lines of
// its channel held behind it to keep their order.
void release_after(aQLine* full, const Change& c) {
    for (aQLine* l = full; l != nullptr; l = l->next) {
        if (l == full) {
            l->hold = 0;
            continue;
        }
        Change w = parse_change(l->text, l->len);
        if (w.kind != 0 && same_text(w.chan.p, w.chan.n, c.chan.p, c.chan.n)) l->hold = 0;
    }
}

// A line of `c`'s channel, kind and class left in this second or the one
// before, by another write call: the channel is in a storm of changes.
bool gone_lately(const aSendQ& q, const Change& c, int cls, time_t when) {
    const unsigned chan = hash_of(c.chan.p, c.chan.n);
    for (const aSqGone& g : q.gone) {
        if (g.at != 0 && g.at >= when - 1 && g.at <= when && g.chan == chan && g.kind == c.kind &&
            g.cls == cls && g.write != q.writes)
            return true;
    }
    return false;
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
        q.served[c] = 0;
    }
    q.lines = 0;
    q.bytes = 0;
    q.since_reply = SENDQ_REPLY_EVERY;
    for (aSqGone& g : q.gone) g = {};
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
    return push_line(q, cls, line, len, len, 0, q.last);
}

void sendq_begin_write(aSendQ& q) { q.writes++; }

SqOffer sendq_offer(aSendQ& q, int cls, const char* line, std::size_t len, const SqLimits& lim,
                    time_t when) {
    if (cls < 0 || cls >= SQ_CLASSES) cls = SQ_TALK;
    if (len > MAXLINE) len = MAXLINE;
    const Change c = parse_change(line, len);
    time_t hold = 0;
    if (c.kind != 0) {  // also a channel line that cannot merge: it keeps its place
        Change w;
        aQLine* target = merge_target(q, cls, c, &w, &hold, when);
        if (target != nullptr && c.merges) {
            std::string text = merged(w, c, lim);
            if (!text.empty() && text.size() <= target->cap) {
                q.bytes += static_cast<int>(text.size()) - target->len;
                std::memcpy(target->text, text.c_str(), text.size() + 1);
                target->len = static_cast<unsigned short>(text.size());
                // a held line waits a second more after each change it takes
                // in, within SENDQ_HOLD_MOST; a full one no longer
                if (target->hold != 0) {
                    const time_t last = target->since + SENDQ_HOLD_MOST;
                    target->hold = when + 1 < last ? when + 1 : last;
                }
                if (target->hold != 0 &&
                    !has_room(parse_change(target->text, target->len), target->len, lim)) {
                    release_after(target, c);
                }
                return SqOffer::Merged;
            }
        }
    }
    const bool room = has_room(c, len, lim);
    if (hold == 0 && sendq_front(q, when) == nullptr && sendq_allows(q, len, when)) {
        // a line of the channel's kind left in this second or the last: a
        // storm, so this one waits while it has room, and the changes that
        // follow share it
        if (room && q.burst <= SENDQ_HOLD_BURST && gone_lately(q, c, cls, when)) {
            hold = when + 1;
        } else {
            return SqOffer::Send;
        }
    }
    return push_line(q, cls, line, len, room ? SENDQ_MERGE_LINE : len, hold, when)
               ? SqOffer::Queued
               : SqOffer::Dropped;
}

void sendq_sent(aSendQ& q, int cls, const char* line, std::size_t len, time_t when) {
    const Change c = parse_change(line, len);
    if (!c.merges) return;
    const unsigned chan = hash_of(c.chan.p, c.chan.n);
    // the channel's entry, else the oldest: more channels in a storm than
    // places forget one, whose next change then leaves at once
    aSqGone* slot = &q.gone[0];
    for (aSqGone& g : q.gone) {
        if (g.chan == chan && g.kind == c.kind && g.cls == cls) {
            slot = &g;
            break;
        }
        if (g.at < slot->at) slot = &g;
    }
    *slot = {when, chan, q.writes, c.kind, static_cast<char>(cls)};
}

const aQLine* sendq_front(const aSendQ& q, time_t when, int* cls) {
    int c = 0;
    aQLine* prev = nullptr;
    const aQLine* l = pick(q, when, &c, &prev);
    if (cls != nullptr) *cls = c;
    return l;
}

void sendq_pop(aSendQ& q, time_t when) {
    int cls = 0;
    aQLine* prev = nullptr;
    aQLine* l = pick(q, when, &cls, &prev);
    if (l == nullptr) return;
    if (cls == SQ_REPLY) {
        q.since_reply = 0;
    } else if (cls != SQ_TALK && q.since_reply < SENDQ_REPLY_EVERY) {
        q.since_reply++;
    }
    unlink_line(q, cls, prev, l);
}

time_t sendq_due(aSendQ& q, time_t when) {
    const aQLine* front = sendq_front(q, when);
    time_t at = when;
    if (front == nullptr) {
        // only held lines: the earliest of them
        for (int c = 0; c < SQ_CLASSES; c++) {
            for (const aQLine* l = q.head[c]; l != nullptr; l = l->next) {
                if (held(l, when) && (front == nullptr || l->hold < at)) {
                    front = l;
                    at = l->hold;
                }
            }
        }
        if (front == nullptr) return 0;
    }
    fill(q, when);
    time_t a = seconds_until(q.tokens, MILLI, q.rate);
    time_t b = seconds_until(q.room, byte_cost(q, front->len), byte_rate(q));
    time_t tokens_at = when + (a > b ? a : b);
    return tokens_at > at ? tokens_at : at;
}

void touch_sendq(const aSendQ& q) {
    for (int c = 0; c < SQ_CLASSES; c++) {
        for (const aQLine* l = q.head[c]; l != nullptr; l = l->next) memtouch(l);
    }
}

}  // namespace vorn
