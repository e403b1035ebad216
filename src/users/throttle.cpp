// The login throttle table (throttle_table in global.h): a fixed array, so a
// flood of addresses costs no memory, scanned in full on each attempt (a
// scan costs far less than one password check).
#include "users/throttle.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/function.h"
#include "global.h"

namespace vorn {

namespace {

// The entry of the key `key`, or null.
aThrottle* find_entry(const char* key) {
    for (aThrottle& t : throttle_table) {
        if (t.addr[0] != '\0' && Strcasecmp(t.addr, key) == 0) return &t;
    }
    return nullptr;
}

// True when the entry can no longer refuse or block anything: not blocked
// and its latest failure out of the window.
bool spent(const aThrottle& t) { return t.until <= now && now - t.last >= THROTTLE_WINDOW; }

// A slot for a new address: a free or spent one; else the oldest entry that
// blocks nothing; only when every entry blocks, the one whose block ends
// first. A flood of new addresses therefore never lifts
// a block while anything else can give way.
aThrottle* take_slot() {
    aThrottle* open = nullptr;
    aThrottle* blocked = nullptr;
    for (aThrottle& t : throttle_table) {
        if (t.addr[0] == '\0' || spent(t)) return &t;
        if (t.until <= now) {
            if (open == nullptr || t.seq < open->seq) open = &t;
        } else if (blocked == nullptr || t.until < blocked->until) {
            blocked = &t;
        }
    }
    return open != nullptr ? open : blocked;
}

}  // namespace

const char* throttle_key(const char* address, char* out, std::size_t size) {
    in6_addr a6{};
    if (std::strchr(address, ':') != nullptr && inet_pton(AF_INET6, address, &a6) == 1) {
        std::memset(a6.s6_addr + 8, 0, 8);
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, &a6, text, sizeof text) != nullptr) {
            format_into(out, size, "%s/64", text);
            return out;
        }
    }
    stringcpy(out, address, size);
    return out;
}

int throttled(const char* address) {
    if (address == nullptr) return 0;
    char key[NAMEBUF];
    const aThrottle* t = find_entry(throttle_key(address, key, sizeof key));
    return t != nullptr && t->until > now ? 1 : 0;
}

int throttle_admit(const char* address) {
    if (address == nullptr || throttled(address)) return 0;
    if (throttle_second != now) {
        throttle_second = now;
        throttle_spent = 0;
    }
    if (throttle_spent >= THROTTLE_BUDGET) return 0;
    throttle_spent++;
    return 1;
}

void throttle_failure(const char* address) {
    if (address == nullptr) return;
    char key[NAMEBUF];
    throttle_key(address, key, sizeof key);
    aThrottle* t = find_entry(key);
    if (t == nullptr) {
        t = take_slot();
        *t = aThrottle{};
        stringcpy(t->addr, key);
        t->seq = throttle_seq++;
    }
    if (t->nfail == THROTTLE_FAILS) {
        std::memmove(&t->fail[0], &t->fail[1], sizeof t->fail - sizeof t->fail[0]);
        t->nfail--;
    }
    t->fail[t->nfail++] = now;
    t->last = now;
    // The oldest of the last THROTTLE_FAILS failures lies within the window:
    // block, and count afresh once the block is over. A refusal during a
    // block counts too, so an address that keeps trying stays refused.
    if (t->nfail == THROTTLE_FAILS && now - t->fail[0] < THROTTLE_WINDOW) {
        t->until = now + THROTTLE_BLOCK;
        t->nfail = 0;
    }
}

void throttle_success(const char* address) {
    if (address == nullptr) return;
    char key[NAMEBUF];
    aThrottle* t = find_entry(throttle_key(address, key, sizeof key));
    if (t != nullptr) *t = aThrottle{};
}

const char* throttle_host(const char* nuh) {
    if (nuh == nullptr) return nullptr;
    const char* at = std::strrchr(nuh, '@');
    return at != nullptr ? at + 1 : nuh;
}

}  // namespace vorn
