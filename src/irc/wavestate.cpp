// The wave detectors' memory of a channel: allocation, release, departures.
#include "irc/wavestate.h"

#include <cstring>

#include "core/function.h"
#include "global.h"

namespace vorn {

namespace {

// One FNV-1a step: the xor comes before the multiply, and the product wraps modulo 2^32.
unsigned fnv(unsigned h, unsigned char c) { return (h ^ c) * 16777619u; }

// Grows a tracked array of `T` from `cap` to twice as many (16 at first),
// at most `max`; false when it is full.
template <class T>
bool grow(T** arr, int n, int* cap, int max) {
    if (n < *cap) return true;
    // Capacities run 16, 32, 64 and so on up to `max`. At `max` the array is left as it was, and
    // the caller has to make room itself.
    if (*cap >= max) return false;
    int next = *cap == 0 ? 16 : *cap * 2;
    if (next > max) next = max;
    alloc_by(&waves_of);
    auto* bigger = static_cast<T*>(MyMalloc(sizeof(T) * static_cast<std::size_t>(next)));
    // On first use `*arr` may still be null with `n` 0, so there is nothing to copy.
    if (n > 0) std::memcpy(bigger, *arr, sizeof(T) * static_cast<std::size_t>(n));
    MyFree(arr);
    *arr = bigger;
    *cap = next;
    return true;
}

}  // namespace

unsigned wave_member_hash(const char* nick, const char* user, const char* host) {
    unsigned h = 2166136261u;
    for (const char* p = nick; p != nullptr && *p != '\0'; p++) {
        // Nicks equal under IRC case rules must hash alike. The user keeps its case, and the host
        // is folded by ASCII rules only.
        h = fnv(h, tolowertab[static_cast<unsigned char>(*p)]);
    }
    // The separators enter the hash so that "ab" + "c" and "a" + "bc" feed it different bytes.
    h = fnv(h, '!');
    for (const char* p = user; p != nullptr && *p != '\0'; p++) {
        h = fnv(h, static_cast<unsigned char>(*p));
    }
    h = fnv(h, '@');
    for (const char* p = host; p != nullptr && *p != '\0'; p++) {
        h = fnv(h, static_cast<unsigned char>(ascii_lower(*p)));
    }
    return h;
}

unsigned wave_address_hash(const char* nuh) {
    if (nuh == nullptr) return 0;
    char nick[NAMEBUF] = "";
    char user[NAMEBUF] = "";
    const char* bang = std::strchr(nuh, '!');
    const char* at = bang != nullptr ? std::strchr(bang, '@') : nullptr;
    // Text without both marks, in that order, is hashed whole as a nick with empty user and host.
    if (bang == nullptr || at == nullptr) return wave_member_hash(nuh, "", "");
    // Both sizes include the terminator: for "ab!cd@ef", `nl` is 3 and `ul` is 3, each copying two
    // characters.
    std::size_t nl = static_cast<std::size_t>(bang - nuh) + 1;
    std::size_t ul = static_cast<std::size_t>(at - bang);
    stringcpy(nick, nuh, nl < sizeof nick ? nl : sizeof nick);
    stringcpy(user, bang + 1, ul < sizeof user ? ul : sizeof user);
    return wave_member_hash(nick, user, at + 1);
}

aWaves* waves_of(aChan* Chan) {
    if (Chan->waves == nullptr) {
        alloc_by(&waves_of);
        // The parentheses value-initialise the record; grow() relies on null arrays with zero
        // counts and capacities.
        Chan->waves = new aWaves();
    }
    return Chan->waves;
}

void free_incident(aIncident* inc) {
    if (inc == nullptr) return;
    strp_free(&inc->who);
    strp_free(&inc->voiced);
    strp_free(&inc->banmasks);
    delete inc;
}

void free_waves(aChan* Chan) {
    aWaves* w = Chan->waves;
    if (w == nullptr) return;
    MyFree(&w->joins);
    MyFree(&w->lines);
    MyFree(&w->gone);
    for (aIncident* inc = w->incidents; inc != nullptr;) {
        // Read before free_incident() deletes the node holding it.
        aIncident* next = inc->next;
        free_incident(inc);
        inc = next;
    }
    delete w;
    // A later waves_of() then makes a fresh record, and a second release does nothing.
    Chan->waves = nullptr;
}

void touch_waves(const aWaves* w) {
    if (w == nullptr) return;
    memtouch(w);
    memtouch(w->joins);
    memtouch(w->lines);
    memtouch(w->gone);
    for (const aIncident* inc = w->incidents; inc != nullptr; inc = inc->next) {
        memtouch(inc);
        for (const aStrp* s = inc->who; s != nullptr; s = s->next) memtouch(s);
        for (const aStrp* s = inc->voiced; s != nullptr; s = s->next) memtouch(s);
        for (const aStrp* s = inc->banmasks; s != nullptr; s = s->next) memtouch(s);
    }
}

// Survivors are packed to the front in order, so index 0 is the earliest pushed. With `since` 100,
// events at 90, 100 and 110 leave the last two, and `ev` lands at index 2. `ev` must not refer
// into `*arr`, whose elements move and whose block may be replaced.
void wave_push(aWaveEvent** arr, int* n, int* cap, const aWaveEvent& ev, time_t since) {
    int kept = 0;
    for (int i = 0; i < *n; i++) {
        if ((*arr)[i].at >= since) (*arr)[kept++] = (*arr)[i];
    }
    *n = kept;
    if (!grow(arr, *n, cap, WAVE_EVENTS_MAX)) {
        // full of events inside the window: the oldest gives way
        std::memmove(*arr, *arr + 1, sizeof(aWaveEvent) * static_cast<std::size_t>(*n - 1));
        (*n)--;
    }
    (*arr)[(*n)++] = ev;
}

void remember_departure(aChan* Chan, const aChanUser* member, bool split) {
    if (Chan == nullptr || member == nullptr) return;
    aWaves* w = waves_of(Chan);
    unsigned who = wave_member_hash(member->nick, member->user, member->host);
    // A hash has at most one entry; leaving again refreshes its time and split flag in place.
    for (int i = 0; i < w->ngone; i++) {
        if (w->gone[i].who == who) {
            w->gone[i] = {now, who, split ? 1 : 0};
            return;
        }
    }
    // Expired entries are purged only when the array is full, so it grows only if the purge frees
    // no slot.
    if (w->ngone == w->capgone) {
        int kept = 0;
        for (int i = 0; i < w->ngone; i++) {
            if (w->gone[i].at >= now - WAVE_GONE_KEEP) w->gone[kept++] = w->gone[i];
        }
        w->ngone = kept;
    }
    if (!grow(&w->gone, w->ngone, &w->capgone, WAVE_GONE_MAX)) {
        std::memmove(w->gone, w->gone + 1,
                     sizeof(aWaveGone) * static_cast<std::size_t>(w->ngone - 1));
        w->ngone--;
    }
    w->gone[w->ngone++] = {now, who, split ? 1 : 0};
}

// Reads the record directly, so a lookup never creates one. The pointer leads into the `gone`
// array and is good only until the next remember_departure() or free_waves().
const aWaveGone* find_departure(aChan* Chan, unsigned who, time_t seconds) {
    if (Chan == nullptr || Chan->waves == nullptr) return nullptr;
    const aWaves* w = Chan->waves;
    for (int i = 0; i < w->ngone; i++) {
        // Age is checked here because expired entries can linger until a purge. With `now` 1000
        // and `seconds` 600, a departure at 400 still counts, one at 399 does not.
        if (w->gone[i].who == who && w->gone[i].at >= now - seconds) return &w->gone[i];
    }
    return nullptr;
}

}  // namespace vorn
