// The login throttle table (throttle_table in global.h): a fixed array, so a
// flood of addresses costs no memory, scanned in full on each attempt (a
// scan costs far less than one password check).
#include "users/throttle.h"

#include <cstring>

#include "core/function.h"
#include "global.h"

namespace vorn {

namespace {

// The entry of `address`, or null.
aThrottle* find_entry(const char* address) {
    for (aThrottle& t : throttle_table) {
        if (t.addr[0] != '\0' && Strcasecmp(t.addr, address) == 0) return &t;
    }
    return nullptr;
}

// True when the entry can no longer refuse or block anything: not blocked
// and its latest failure out of the window.
bool spent(const aThrottle& t) { return t.until <= now && now - t.last >= THROTTLE_WINDOW; }

// A slot for a new address: a free or spent one, else the slot at
// throttle_hand, which walks the table in turn. Free slots fill in table
// order, so a full table drops its entries in about the order they were made.
aThrottle* take_slot() {
    for (aThrottle& t : throttle_table) {
        if (t.addr[0] == '\0' || spent(t)) return &t;
    }
    aThrottle* t = &throttle_table[throttle_hand];
    throttle_hand = (throttle_hand + 1) % THROTTLE_MAX;
    return t;
}

}  // namespace

int throttled(const char* address) {
    if (address == nullptr) return 0;
    const aThrottle* t = find_entry(address);
    return t != nullptr && t->until > now ? 1 : 0;
}

void throttle_failure(const char* address) {
    if (address == nullptr) return;
    aThrottle* t = find_entry(address);
    if (t == nullptr) {
        t = take_slot();
        *t = aThrottle{};
        stringcpy(t->addr, address);
    }
    if (t->nfail == THROTTLE_FAILS) {
        std::memmove(&t->fail[0], &t->fail[1], sizeof t->fail - sizeof t->fail[0]);
        t->nfail--;
    }
    t->fail[t->nfail++] = now;
    t->last = now;
    // The oldest of the last THROTTLE_FAILS failures lies within the window:
    // block, and count afresh once the block is over.
    if (t->nfail == THROTTLE_FAILS && now - t->fail[0] < THROTTLE_WINDOW) {
        t->until = now + THROTTLE_BLOCK;
        t->nfail = 0;
    }
}

void throttle_success(const char* address) {
    if (address == nullptr) return;
    aThrottle* t = find_entry(address);
    if (t != nullptr) *t = aThrottle{};
}

const char* throttle_host(const char* nuh) {
    if (nuh == nullptr) return nullptr;
    const char* at = std::strrchr(nuh, '@');
    return at != nullptr ? at + 1 : nuh;
}

}  // namespace vorn
