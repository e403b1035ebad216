// The userlist store of each bot and the lookups that turn an address into a
// record or a level.
//
// Lookups run on every join and every command, over stores of thousands of
// records, so the masks of users and shitlist entries are also kept in an
// index beside the array (store_index below). The array stays the order of
// every scan and listing; the index only narrows which masks are tried, and
// the winner is chosen by the same rule as a full scan: the highest
// num_matches score, the lower slot on equal scores.
#include "users/userlist.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/debug.h"
#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "net/socket.h"
#include "users/hooks.h"

namespace vorn {

namespace {

constexpr bool kLinkBuild = VORN_LINK != 0;
constexpr const char* TELNET_UH = "telnet@quillvorn";

// ---------------------------------------------------------------- mask index
// Which masks a lookup tries. Every literal run of a mask (the characters
// between wildcards and backslashes) must appear, ASCII case folded, in any
// address the mask matches: at the start when the mask begins with it, at
// the end when the mask ends with it, somewhere otherwise. So each mask is
// filed under one key drawn from its literal runs: its anchored head or tail
// (up to kKeyLen characters), or one of its inner kGram- or kSmallGram-
// character pieces; of the possible keys the one shared by the fewest masks
// of the store is chosen. A lookup computes every key the address could
// produce (heads, tails and all pieces) and tries the masks filed under
// them. Masks without a usable literal run ("*!*@*") stay on the loose list
// and are always tried.
constexpr std::size_t kKeyLen = 8;
constexpr std::size_t kGram = 8;
constexpr std::size_t kSmallGram = 4;
constexpr std::size_t kMaxIndexed = 300;  // longer addresses try every mask

enum KeyKind : int { K_TAIL = 0, K_HEAD = 1, K_GRAM = 2, K_SMALL = 3, K_ACCOUNT = 4 };

// An account mask ("$a:name") is filed under one key of its own kind, the
// name folded by rfc1459 (which folds at least what every casemapping folds,
// so the key holds whatever CASEMAPPING the server names); host lookups
// never produce such a key, and account lookups produce only it.
// An account match outranks every host match: the server vouches for the
// account, while a host mask is a guess at who is behind it.
constexpr int kAccountScore = 1 << 24;

// The index follows the store in place: a mask added since the last build
// goes on the short `recent` list, tried on every lookup; an entry counts
// only while its slot holds the record of its ident, so removing a record
// leaves dead entries whose masks are never read; a deleted mask is taken
// out at once. A full rebuild (on the next lookup) happens only when the
// recent list is full or dead entries pile up, as when a file is read.
constexpr int kRecentMax = 64;

struct IdxEntry {
    std::uint64_t key;
    int slot;
    int ident;  // the record's ident when the entry was made
    const char* mask;
};

// A bit per key hash of the keyed entries, so that a lookup searches only
// for the few keys of an address that some mask may be filed under (a bit
// left by a removed entry only costs a search).
constexpr std::size_t kFilterBits = 8192;
constexpr int kMemoMax = 16;

struct UserIndex : Tracked {
    UserIndex* next;
    const aBot* bot;
    bool stale;       // rebuilt before the next lookup
    IdxEntry* keyed;  // tracked, sorted by key then slot
    int nkeyed;
    IdxEntry* loose;  // tracked, in slot order
    int nloose;
    IdxEntry* recent;  // tracked, kRecentMax entries: masks added since the build
    int nrecent;
    int dead;      // entries of records removed since the build
    int naccount;  // account masks filed (counting is enough: 0 skips account lookups)
    std::uint64_t filter[kFilterBits / 64];  // the keys of `keyed`, by filter_bit
    // The keyed entries found for the last address looked up: one line is
    // looked up several times (its user, its shitlist entry, its levels).
    // Any change of the index forgets it.
    bool memo_valid;
    char memo_address[kMaxIndexed + 1];
    int nmemo;
    IdxEntry memo[kMemoMax];
};

inline std::size_t filter_bit(std::uint64_t key) {
    return static_cast<std::size_t>(key ^ (key >> 13) ^ (key >> 37)) & (kFilterBits - 1);
}

UserIndex* indexes = nullptr;

std::uint64_t make_key(int kind, const char* p, std::size_t n) {
    std::uint64_t h = 1469598103934665603ULL;
    for (std::size_t i = 0; i < n; i++) {
        h ^= ascii_lower(static_cast<unsigned char>(p[i]));
        h *= 1099511628211ULL;
    }
    return (h & ~std::uint64_t{0xFF}) | (static_cast<std::uint64_t>(kind) << 4) | n;
}

inline bool is_wild(char c) { return c == '*' || c == '?' || c == '\\'; }

std::uint64_t account_key(const char* name) {
    std::uint64_t h = 1469598103934665603ULL;
    for (auto* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; p++) {
        h ^= tolowertab[*p];
        h *= 1099511628211ULL;
    }
    return (h & ~std::uint64_t{0xFF}) | (static_cast<std::uint64_t>(K_ACCOUNT) << 4);
}

inline bool is_account_mask(const char* m) { return m[0] == '$' && mask_account(m) != nullptr; }

// Calls fn(key) for every key a mask may be filed under (none: loose).
template <class Fn>
void mask_keys(const char* m, Fn fn) {
    if (const char* account = mask_account(m)) {
        fn(account_key(account));
        return;
    }
    std::size_t len = std::strlen(m);
    std::size_t head = 0;
    while (head < len && !is_wild(m[head])) head++;
    if (head == len) {  // no wildcard at all: the whole text is head and tail
        std::size_t n = std::min(len, kKeyLen);
        if (n > 0) fn(make_key(K_TAIL, m + len - n, n));
        if (n > 0) fn(make_key(K_HEAD, m, n));
    } else {
        if (head > 0) fn(make_key(K_HEAD, m, std::min(head, kKeyLen)));
        std::size_t t = len;
        while (t > 0 && !is_wild(m[t - 1])) t--;
        if (t < len) {
            std::size_t n = std::min(len - t, kKeyLen);
            fn(make_key(K_TAIL, m + len - n, n));
        }
    }
    // Inner pieces of every literal run, a few per run.
    for (std::size_t i = 0; i < len;) {
        while (i < len && is_wild(m[i])) i++;
        std::size_t j = i;
        while (j < len && !is_wild(m[j])) j++;
        std::size_t run = j - i;
        std::size_t g = run >= kGram ? kGram : (run >= kSmallGram ? kSmallGram : 0);
        if (g > 0) {
            int kind = g == kGram ? K_GRAM : K_SMALL;
            std::size_t last = run - g;
            std::size_t step = last / 4 + 1;
            for (std::size_t p = 0; p < last; p += step) fn(make_key(kind, m + i + p, g));
            fn(make_key(kind, m + i + last, g));
        }
        i = j;
    }
}

void free_index_arrays(UserIndex* ix) {
    MyFree(&ix->keyed);
    MyFree(&ix->loose);
    MyFree(&ix->recent);
    ix->nkeyed = ix->nloose = ix->nrecent = ix->dead = ix->naccount = 0;
}

// The masks of a record that the index covers: users and shitlist entries.
template <class Fn>
void for_each_mask(const aUser& u, Fn fn) {
    if (!u.used) return;
    if (u.type == USERLIST_USER) {
        for (const aStrp* m = u.parm.umask; m != nullptr; m = m->next) fn(m->p);
    } else if (u.type == USERLIST_SHIT && u.parm.shitmask != nullptr) {
        fn(u.parm.shitmask);
    }
}

void build_index(UserIndex* ix, const aBot* bot) {
    free_index_arrays(ix);
    ix->memo_valid = false;
    // Roughly how many masks could be filed under each key: counters by key
    // hash (collisions only make a key look more common than it is).
    std::size_t buckets = 1024;
    while (buckets < (1u << 16) && buckets < static_cast<std::size_t>(bot->userlistSIZE) * 16)
        buckets *= 2;
    std::vector<std::uint32_t> counts(buckets, 0);
    auto bucket = [buckets](std::uint64_t k) {
        return static_cast<std::size_t>((k >> 8) ^ (k >> 40)) & (buckets - 1);
    };
    int nmasks = 0;
    for (int i = 0; i < bot->userlistSIZE; i++) {
        for_each_mask(bot->userlistBASE[i], [&](const char* m) {
            nmasks++;
            if (is_account_mask(m)) ix->naccount++;
            mask_keys(m, [&](std::uint64_t k) { counts[bucket(k)]++; });
        });
    }
    auto count = [&](std::uint64_t k) { return static_cast<int>(counts[bucket(k)]); };
    if (nmasks > 0) ix->keyed = static_cast<IdxEntry*>(MyMalloc(sizeof(IdxEntry) * nmasks));
    for (int i = 0; i < bot->userlistSIZE; i++) {
        for_each_mask(bot->userlistBASE[i], [&](const char* m) {
            std::uint64_t best = 0;
            int best_count = INT_MAX;
            mask_keys(m, [&](std::uint64_t k) {
                int c = count(k);
                if (c < best_count) {
                    best_count = c;
                    best = k;
                }
            });
            if (best != 0) {
                ix->keyed[ix->nkeyed++] = IdxEntry{best, i, bot->userlistBASE[i].ident, m};
            } else {
                if (ix->loose == nullptr)
                    ix->loose = static_cast<IdxEntry*>(MyMalloc(sizeof(IdxEntry) * nmasks));
                ix->loose[ix->nloose++] = IdxEntry{0, i, bot->userlistBASE[i].ident, m};
            }
        });
    }
    std::sort(ix->keyed, ix->keyed + ix->nkeyed, [](const IdxEntry& a, const IdxEntry& b) {
        return a.key != b.key ? a.key < b.key : a.slot < b.slot;
    });
    std::fill(std::begin(ix->filter), std::end(ix->filter), 0);
    for (int i = 0; i < ix->nkeyed; i++) {
        std::size_t b = filter_bit(ix->keyed[i].key);
        ix->filter[b / 64] |= std::uint64_t{1} << (b % 64);
    }
    ix->stale = false;
}

// The up-to-date index of current's store.
UserIndex* store_index() {
    UserIndex* ix = indexes;
    while (ix != nullptr && ix->bot != current) ix = ix->next;
    if (ix == nullptr) {
        ix = new UserIndex{};
        ix->bot = current;
        ix->stale = true;
        ix->next = indexes;
        indexes = ix;
    }
    if (ix->stale) build_index(ix, current);
    return ix;
}

// The live index of the store that holds `user`, or null (none built yet,
// or one that is rebuilt anyway before its next use).
UserIndex* index_holding(const aUser* user) {
    std::less<const aUser*> before;
    for (UserIndex* ix = indexes; ix != nullptr; ix = ix->next) {
        const aUser* base = ix->bot->userlistBASE;
        if (base != nullptr && !before(user, base) && before(user, base + ix->bot->userlistSIZE)) {
            return ix->stale ? nullptr : ix;
        }
    }
    return nullptr;
}

// A mask of the record in `slot` was added.
void index_added(UserIndex* ix, int slot, int ident, const char* mask) {
    if (ix == nullptr) return;
    ix->memo_valid = false;
    if (ix->nrecent == kRecentMax) {
        ix->stale = true;
        return;
    }
    if (ix->recent == nullptr)
        ix->recent = static_cast<IdxEntry*>(MyMalloc(sizeof(IdxEntry) * kRecentMax));
    ix->recent[ix->nrecent++] = IdxEntry{0, slot, ident, mask};
    if (is_account_mask(mask)) ix->naccount++;
}

// Removes the entries that `pred` picks from one list (keeping its order);
// returns how many went.
template <class Pred>
int drop_entries(IdxEntry* list, int* n, Pred pred) {
    int before = *n;
    if (list != nullptr) *n = static_cast<int>(std::remove_if(list, list + *n, pred) - list);
    return before - *n;
}

// The mask text at `mask`, of a record that stays, is about to be released:
// its entry must go, or a lookup would read the freed text. A mask has one
// entry, in one of the lists.
void index_mask_gone(UserIndex* ix, const char* mask) {
    if (ix == nullptr) return;
    ix->memo_valid = false;
    auto same = [mask](const IdxEntry& e) { return e.mask == mask; };
    if (drop_entries(ix->recent, &ix->nrecent, same) > 0) return;
    if (drop_entries(ix->loose, &ix->nloose, same) > 0) return;
    drop_entries(ix->keyed, &ix->nkeyed, same);
}

// The record `user`, with `nmasks` indexed masks, is being removed: its
// recent entries go, its other entries are dead from now on (idents never
// repeat).
void index_record_gone(UserIndex* ix, const aUser* user, int nmasks) {
    if (ix == nullptr || nmasks == 0) return;
    ix->memo_valid = false;
    const int slot = static_cast<int>(user - ix->bot->userlistBASE);
    const int ident = user->ident;
    nmasks -= drop_entries(ix->recent, &ix->nrecent, [slot, ident](const IdxEntry& e) {
        return e.slot == slot && e.ident == ident;
    });
    ix->dead += nmasks;
    if (ix->dead > kRecentMax + (ix->nkeyed + ix->nloose) / 8) ix->stale = true;
}

void drop_index(const aBot* bot) {
    for (UserIndex** p = &indexes; *p != nullptr; p = &(*p)->next) {
        if ((*p)->bot == bot) {
            UserIndex* ix = *p;
            *p = ix->next;
            free_index_arrays(ix);
            delete ix;
            return;
        }
    }
}

// Calls fn(slot, mask) for every indexed host mask that may match
// `address`: a superset of the masks that do. Each mask is visited at most
// once; account masks never are.
template <class Fn>
void for_each_candidate(const char* address, Fn fn) {
    if (current == nullptr || current->userlistSIZE <= 0) return;
    UserIndex* ix = store_index();
    const aUser* base = current->userlistBASE;
    const int size = current->userlistSIZE;
    auto visit = [&](const IdxEntry& e) {
        if (e.slot < size && base[e.slot].used && base[e.slot].ident == e.ident &&
            !is_account_mask(e.mask)) {
            fn(e.slot, e.mask);
        }
    };
    for (int i = 0; i < ix->nloose; i++) visit(ix->loose[i]);
    for (int i = 0; i < ix->nrecent; i++) visit(ix->recent[i]);
    if (ix->nkeyed == 0) return;
    std::size_t len = std::strlen(address);
    if (len > kMaxIndexed) {
        for (int i = 0; i < ix->nkeyed; i++) visit(ix->keyed[i]);
        return;
    }
    if (ix->memo_valid && std::strcmp(ix->memo_address, address) == 0) {
        for (int i = 0; i < ix->nmemo; i++) visit(ix->memo[i]);
        return;
    }
    ix->memo_valid = false;
    int found = 0;
    // Only the keys that pass the filter are searched for (and sorted, so
    // that a key the address yields twice is searched once).
    std::uint64_t keys[2 * kKeyLen + 2 * kMaxIndexed];
    std::size_t nk = 0;
    auto probe = [&](std::uint64_t key) {
        std::size_t b = filter_bit(key);
        if ((ix->filter[b / 64] >> (b % 64)) & 1) keys[nk++] = key;
    };
    for (std::size_t n = 1; n <= kKeyLen && n <= len; n++) {
        probe(make_key(K_TAIL, address + len - n, n));
        probe(make_key(K_HEAD, address, n));
    }
    for (std::size_t p = 0; p + kGram <= len; p++) probe(make_key(K_GRAM, address + p, kGram));
    for (std::size_t p = 0; p + kSmallGram <= len; p++) {
        probe(make_key(K_SMALL, address + p, kSmallGram));
    }
    std::sort(keys, keys + nk);
    nk = static_cast<std::size_t>(std::unique(keys, keys + nk) - keys);
    const IdxEntry* end = ix->keyed + ix->nkeyed;
    for (std::size_t i = 0; i < nk; i++) {
        const IdxEntry* lo =
            std::lower_bound(static_cast<const IdxEntry*>(ix->keyed), end, keys[i],
                             [](const IdxEntry& e, std::uint64_t key) { return e.key < key; });
        for (; lo != end && lo->key == keys[i]; ++lo) {
            if (found < kMemoMax) ix->memo[found] = *lo;
            found++;
            visit(*lo);
        }
    }
    // `fn` only reads: the index is unchanged since the search.
    if (found <= kMemoMax) {
        std::memcpy(ix->memo_address, address, len + 1);
        ix->nmemo = found;
        ix->memo_valid = true;
    }
}

// True when current's store holds account masks at all (so that lookups
// without them cost nothing more).
bool store_has_accounts() {
    return current != nullptr && current->userlistSIZE > 0 && store_index()->naccount > 0;
}

// Calls fn(slot) for every record with a mask naming `account` (the
// server's CASEMAPPING decides what is the same name).
template <class Fn>
void for_each_account_record(const char* account, Fn fn) {
    if (!store_has_accounts()) return;
    const UserIndex* ix = store_index();
    const aUser* base = current->userlistBASE;
    const int size = current->userlistSIZE;
    auto visit = [&](const IdxEntry& e) {
        if (e.slot >= size || !base[e.slot].used || base[e.slot].ident != e.ident) return;
        const char* named = mask_account(e.mask);
        if (named != nullptr && Strcasecmp(named, account) == 0) fn(e.slot);
    };
    for (int i = 0; i < ix->nloose; i++) visit(ix->loose[i]);
    for (int i = 0; i < ix->nrecent; i++) visit(ix->recent[i]);
    const std::uint64_t key = account_key(account);
    const IdxEntry* end = ix->keyed + ix->nkeyed;
    const IdxEntry* lo =
        std::lower_bound(static_cast<const IdxEntry*>(ix->keyed), end, key,
                         [](const IdxEntry& e, std::uint64_t k) { return e.key < k; });
    for (; lo != end && lo->key == key; ++lo) visit(*lo);
}

// The account whose records an address stands for: the account a
// "$a:name" form names itself (looking up the record of that form), else
// the account the channel model knows for the client; null when none.
const char* lookup_account(const char* address) {
    if (const char* named = mask_account(address)) return named;
    return store_has_accounts() ? users_hooks.account_of(address) : nullptr;
}

// The pseudo addresses of the command file and of telnet logins count only
// while such a line is being handled: a host that an IRC network lets a user
// choose must never pass for one of them.
bool is_telnet(const char* address) {
    return telnet_cmd && Strcasecmp(getuh(address), TELNET_UH) == 0;
}

bool is_shell(const char* address) { return shell_cmd && Strcasecmp(address, SHELLMASK) == 0; }

// "$<bot>@<address>": the address; null when there is no "@". Only the full
// build calls it.
[[maybe_unused]] const char* skip_link_prefix(const char* address) {
    if (address[0] != '$') return address;
    const char* at = std::strchr(address, '@');
    return at != nullptr ? at + 1 : nullptr;
}

// The channel fit of a telnet user's record: no channel asked for, a record
// for every channel, or the same channel (unlike chan_fits, a channel asked
// for as "*" does not fit every record).
bool telnet_fits(const char* channel, const char* chanp) {
    if (channel == nullptr) return true;
    return chanp != nullptr && (chanp[0] == '*' || Strcasecmp(chanp, channel) == 0);
}

bool own_nick(const char* address) {
    return current != nullptr && Strcasecmp(getnick(address), current->nick) == 0;
}

}  // namespace

// ---------------------------------------------------------------- store
const char* mask_account(const char* mask) {
    if (mask == nullptr || mask[0] != '$' || (mask[1] != 'a' && mask[1] != 'A') || mask[2] != ':') {
        return nullptr;
    }
    const char* name = mask + 3;
    if (!valid_account(name) || std::strpbrk(name, "!@*?") != nullptr) return nullptr;
    return name;
}

bool chan_fits(const char* channel, const char* chanp) {
    if (chanp == nullptr) return false;  // a record without a channel fits none
    if (channel == nullptr || chanp[0] == '*' || channel[0] == '*') return true;
    return Strcasecmp(channel, chanp) == 0;
}

aUser* add_record(const aUser& rec) {
    int cu = CurrentUser != nullptr ? CurrentUser->ident : 0;
    int cs = CurrentShit != nullptr ? CurrentShit->ident : 0;
    aUser* added = addstruct(&current->userlistBASE, rec, &current->userlistSIZE);
    const int slot = static_cast<int>(added - current->userlistBASE);
    if (cu) CurrentUser = findstruct(current->userlistBASE, current->userlistSIZE, cu);
    if (cs) CurrentShit = findstruct(current->userlistBASE, current->userlistSIZE, cs);
    UserIndex* ix = index_holding(added);
    for_each_mask(*added, [&](const char* m) { index_added(ix, slot, added->ident, m); });
    return added;
}

aUser* add_to_userlist(const char* handle, int axs, int aop, int prot, const char* chan,
                       const char* pass) {
    if (handle == nullptr || *handle == '\0' || chan == nullptr || *chan == '\0') {
        debug("(add_to_userlist) PANIC: never happen scenario\n");
        return nullptr;
    }
    aUser rec{};
    rec.used = 1;
    rec.ident = userident++;
    rec.access = static_cast<unsigned>(axs) & 0xFF;
    rec.aop = aop != 0;
    rec.prot = static_cast<unsigned>(std::clamp(prot, 0, 4));
    stringcpy(rec.name, handle);
    mstrcpy(&rec.chanp, chan);
    if (pass != nullptr && *pass != '\0') stringcpy(rec.pass, pass);
    rec.type = USERLIST_USER;
    return add_record(rec);
}

void remove_user(aUser* user) {
    if (user == nullptr || !user->used) return;
    int nmasks = 0;
    for_each_mask(*user, [&nmasks](const char*) { nmasks++; });
    index_record_gone(index_holding(user), user, nmasks);
    MyFree(&user->chanp);
    MyFree(&user->whoadd);
    MyFree(&user->reason);
    if (user->type == USERLIST_USER) {
        strp_free(&user->parm.umask);
    } else {
        MyFree(&user->parm.shitmask);  // shitmask and kicksay share the cell
    }
    if (CurrentUser == user) CurrentUser = nullptr;
    if (CurrentShit == user) CurrentShit = nullptr;
    std::memset(static_cast<void*>(user), 0, sizeof(aUser));
}

void free_userlist(aBot* bot) {
    if (bot == nullptr) return;
    for (int i = 0; i < bot->userlistSIZE; i++) remove_user(&bot->userlistBASE[i]);
    MyFree(&bot->userlistBASE);
    bot->userlistSIZE = 0;
    drop_index(bot);
}

aUser* find_ident(int ident) {
    if (current == nullptr) return nullptr;
    return findstruct(current->userlistBASE, current->userlistSIZE, ident);
}

aUser* find_handle(const char* handle) {
    if (current == nullptr || handle == nullptr) return nullptr;
    for (int i = 0; i < current->userlistSIZE; i++) {
        aUser& u = current->userlistBASE[i];
        if (u.used && u.type == USERLIST_USER && Strcasecmp(u.name, handle) == 0) return &u;
    }
    return nullptr;
}

// ---------------------------------------------------------------- lookups

int is_localbot(const char* nuh) {
    if (nuh == nullptr) {
        debug("(is_localbot) PANIC: called with a NULL arg!\n");
        std::abort();
    }
    char nick[80];
    stringcpy(nick, getnick(nuh));
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (bot->connect != CN_ONLINE || Strcasecmp(nick, bot->nick) != 0) continue;
        if (bot->userhost[0] != '\0' && Strcasecmp(getuh(nuh), bot->userhost) != 0) continue;
        return 1;
    }
    return 0;
}

aUser* best_match(const char* address, const char* channel, int type) {
    if (address == nullptr || current == nullptr) return nullptr;
    int best_score = 0;
    int best_slot = INT_MAX;
    aUser* base = current->userlistBASE;
    auto consider = [&](int slot, int score) {
        if (score > best_score || (score > 0 && score == best_score && slot < best_slot)) {
            best_score = score;
            best_slot = slot;
        }
    };
    auto fits = [&](const aUser& u) {
        return u.used && u.type == static_cast<unsigned>(type) && chan_fits(channel, u.chanp);
    };
    if (mask_account(address) == nullptr) {
        for_each_candidate(address, [&](int slot, const char* mask) {
            if (fits(base[slot])) consider(slot, num_matches(mask, address));
        });
    }
    if (const char* account = lookup_account(address)) {
        for_each_account_record(account, [&](int slot) {
            if (fits(base[slot])) consider(slot, kAccountScore);
        });
    }
    return best_score > 0 ? &base[best_slot] : nullptr;
}

aUser* find_user(const char* address, const char* channel) {
    if (address == nullptr || current == nullptr) return nullptr;
    if (is_telnet(address)) {
        aUser* u = find_handle(getnick(address));
        return u != nullptr && telnet_fits(channel, u->chanp) ? u : nullptr;
    }
    return best_match(address, channel, USERLIST_USER);
}

namespace {

// The steps get_userlevel and max_userlevel share: a link prefix is skipped
// (full build; none without "@" gives 0), the shell gives 100, this
// process's bots 200, an empty store 0. True when one of them decides, with
// *level set; else *address is the address to look up.
bool fixed_level(const char** address, int* level) {
    *level = 0;
    if (*address == nullptr || current == nullptr) return true;
    if constexpr (kLinkBuild) {
        *address = skip_link_prefix(*address);
        if (*address == nullptr) return true;
    }
    if (is_shell(*address)) {
        *level = LEVEL_SUPER;
    } else if (is_localbot(*address)) {
        *level = LEVEL_BOT;
    } else if (current->userlistSIZE != 0) {
        return false;
    }
    return true;
}

}  // namespace

int get_userlevel(const char* address, const char* channel) {
    int level = 0;
    if (fixed_level(&address, &level)) return level;
    if (is_telnet(address)) {
        aUser* u = find_handle(getnick(address));
        if (u != nullptr) {
            if (telnet_fits(channel, u->chanp)) return u->access;
            debug("[GuL] (telnet user %s[%i]) \"%s\" != \"%s\"\n", u->name, u->access,
                  channel != nullptr ? channel : "<NULL>",
                  u->chanp != nullptr ? u->chanp : "<NULL>");
        }
    }
    aUser* u = find_user(address, channel);
    return u != nullptr ? u->access : 0;
}

int max_userlevel(const char* address) {
    int level = 0;
    if (fixed_level(&address, &level)) return level;
    if (kLinkBuild && is_telnet(address)) {
        aUser* u = find_handle(getnick(address));
        level = u != nullptr ? u->access : 0;
    } else {
        const aUser* base = current->userlistBASE;
        for_each_candidate(address, [&](int slot, const char* mask) {
            const aUser& u = base[slot];
            if (u.used && u.type == USERLIST_USER && static_cast<int>(u.access) > level &&
                matches(mask, address) == 0) {
                level = u.access;
            }
        });
        if (const char* account = lookup_account(address)) {
            for_each_account_record(account, [&](int slot) {
                const aUser& u = base[slot];
                if (u.type == USERLIST_USER && static_cast<int>(u.access) > level) level = u.access;
            });
        }
    }
    debug("[MuL] %s == %i\n", address, level);
    return level;
}

int is_aop(const char* address, const char* channel) {
    if (address == nullptr) return 0;
    if (own_nick(address)) return 100;
    const aUser* u = find_user(address, channel);
    return u != nullptr ? u->aop : 0;
}

int is_avoice(const char* address, const char* channel) {
    const aUser* u = find_user(address, channel);
    return u != nullptr ? u->avoice : 0;
}

int is_user(const char* address, const char* channel) {
    if (address == nullptr) return 0;
    if (is_localbot(address)) return 1;
    const aUser* u = find_user(address, channel);
    return u != nullptr ? u->access : 0;
}

int get_protlevel(const char* address, const char* channel) {
    if (address == nullptr) return 0;
    if (own_nick(address)) return 1;
    const aUser* u = find_user(address, channel);
    return u != nullptr ? u->prot : 0;
}

int get_protuseraccess(const char* mask, const char* channel) {
    debug("(get_protuseraccess) userhost = '%s', channel = '%s'\n",
          mask != nullptr ? mask : "<NULL>", channel != nullptr ? channel : "<NULL>");
    if (mask == nullptr || current == nullptr) return 0;
    for (aChan* ch = current->Channels; ch != nullptr; ch = ch->next) {
        for (aChanUser* m = ch->users; m != nullptr; m = m->next) {
            char nuh[MSGBUF];
            stringcpy(nuh, get_nuh(m));
            if (matches(mask, nuh) != 0) continue;
            int prot = get_protlevel(nuh, channel);
            if (prot != 0) return prot;
        }
    }
    return 0;
}

aUser* get_shituser(const char* mask, const char* channel) {
    debug("(get_shituser) userhost = '%s', channel = '%s'\n", mask != nullptr ? mask : "<NULL>",
          channel != nullptr ? channel : "<NULL>");
    if (mask == nullptr || current == nullptr) return nullptr;
    if (own_nick(mask)) return nullptr;
    for (aChan* ch = current->Channels; ch != nullptr; ch = ch->next) {
        for (aChanUser* m = ch->users; m != nullptr; m = m->next) {
            char nuh[MSGBUF];
            stringcpy(nuh, get_nuh(m));
            if (matches(mask, nuh) != 0) continue;
            aUser* shit = find_shit(nuh, channel);
            if (shit != nullptr) return shit;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- passwords
int verified(const char* address) {
    if (address == nullptr || current == nullptr) return 0;
    if (is_telnet(address)) return find_handle(getnick(address)) != nullptr;
    // A caller relayed over the link counts as verified only by a $VRFY
    // through the connection it came by, never by a VERIFY on IRC here.
    if (kLinkBuild && address[0] == '$') return users_hooks.link_auth_verified(address);
    return find_time(&current->Auths, address) != nullptr;
}

int password_needed(const char* address) {
    const aUser* u = find_user(address, "*");
    return u != nullptr && u->pass[0] != '\0';
}

int correct_password(const char* address, const char* password) {
    aUser* u = find_user(address, nullptr);
    if (u == nullptr) return 0;
    if (u->pass[0] == '\0') return 1;
    if (!passmatch(password, u->pass)) return 0;
    if (pass_needs_upgrade(u->pass)) makepass(u->pass, password);
    return 1;
}

// ---------------------------------------------------------------- masks
void addmasktouser(aUser* user, const char* mask) {
    if (user == nullptr || mask == nullptr) return;
    for (const aStrp* m = user->parm.umask; m != nullptr; m = m->next) {
        if (Strcasecmp(m->p, mask) == 0) return;
    }
    const aStrp* added = strp_append(&user->parm.umask, mask);
    if (user->used && user->type == USERLIST_USER) {
        UserIndex* ix = index_holding(user);
        if (ix != nullptr)
            index_added(ix, static_cast<int>(user - ix->bot->userlistBASE), user->ident, added->p);
    }
}

void delmaskfromuser(aUser* user, const char* mask) {
    if (user == nullptr || mask == nullptr) return;
    for (aStrp** p = &user->parm.umask; *p != nullptr; p = &(*p)->next) {
        if (Strcasecmp((*p)->p, mask) == 0) {
            aStrp* gone = *p;
            index_mask_gone(index_holding(user), gone->p);
            *p = gone->next;
            MyFree(&gone);
            return;
        }
    }
}

const char* record_channel(const char* chanp) {
    return (chanp == nullptr || chanp[0] == '*') ? "-" : chanp;
}

// ---------------------------------------------------------------- diagnostics

void touch_userlist(const aBot* bot) {
    if (bot == nullptr) return;
    memtouch(bot->userlistBASE);
    for (int i = 0; i < bot->userlistSIZE; i++) {
        const aUser& u = bot->userlistBASE[i];
        if (!u.used) continue;
        memtouch(u.chanp);
        memtouch(u.whoadd);
        memtouch(u.reason);
        if (u.type == USERLIST_USER) {
            for (const aStrp* m = u.parm.umask; m != nullptr; m = m->next) memtouch(m);
        } else {
            memtouch(u.parm.kicksay);  // the pattern or the mask: one member of the union
        }
    }
    for (const UserIndex* ix = indexes; ix != nullptr; ix = ix->next) {
        if (ix->bot != bot) continue;
        memtouch(ix);
        memtouch(ix->keyed);
        memtouch(ix->loose);
        memtouch(ix->recent);
    }
}

}  // namespace vorn
