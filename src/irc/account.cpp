// The account table: each account name once, in a chained hash table whose
// bucket array grows with the names held and goes away when the last name
// does (so an idle process holds no block for it).
#include "irc/account.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "irc/channel.h"

namespace vorn {

namespace {

// `buckets` and `cap` change together: while `cap` is 0 there is no array, and masking a hash with
// `cap - 1` would give a meaningless index. `count` is the number of distinct names, not of
// members holding them.
struct AccountTable {
    aAccount** buckets = nullptr;  // tracked block of `cap` heads
    std::uint32_t cap = 0;         // a power of two, or 0 without buckets
    std::uint32_t count = 0;
};

AccountTable table;

constexpr std::uint32_t MIN_BUCKETS = 64;

// FNV-1a over the bytes, taken as unsigned so the result does not depend on the sign of char. The
// final shift folds high bits into the low ones, the only ones a bucket mask looks at.
std::uint32_t name_hash(const char* name) {
    std::uint32_t h = 2166136261u;
    for (auto* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; p++) {
        h ^= *p;
        h *= 16777619u;
    }
    return h ^ (h >> 15);
}

// Relinks the records into a new array without moving them, so the pointers members hold stay
// valid. `cap` must be a power of two for the mask to work, and nothing here clears the new slots:
// they must come from MyMalloc as null.
void rehash(std::uint32_t cap) {
    // A table of pointers: its slots are pointer-sized.
    auto* fresh = static_cast<aAccount**>(
        MyMalloc(sizeof(aAccount*) * cap));  // NOLINT(bugprone-sizeof-expression)
    for (std::uint32_t i = 0; i < table.cap; i++) {
        for (aAccount* a = table.buckets[i]; a != nullptr;) {
            // Saved first, because the next line overwrites the link to the rest of the old chain.
            aAccount* next = a->next;
            a->next = fresh[a->hash & (cap - 1)];
            fresh[a->hash & (cap - 1)] = a;
            a = next;
        }
    }
    MyFree(&table.buckets);
    table.buckets = fresh;
    table.cap = cap;
}

// The shared record of `name` with one more holder (made when new).
aAccount* hold(const char* name) {
    std::uint32_t h = name_hash(name);
    if (table.cap != 0) {
        for (aAccount* a = table.buckets[h & (table.cap - 1)]; a != nullptr; a = a->next) {
            if (a->hash == h && std::strcmp(a->name, name) == 0) {
                a->refs++;
                return a;
            }
        }
    }
    if (table.cap == 0) {
        rehash(MIN_BUCKETS);
    } else if (table.count >= table.cap) {
        // Grows only for a new name: with 64 names in 64 buckets, the 65th makes 128. This must
        // precede the insertion below, which picks its bucket by the new `cap`.
        rehash(table.cap * 2);
    }
    std::size_t len = std::strlen(name);
    alloc_by(&set_member_account);
    // The name is stored inside the record, so "alice" takes the bytes before `name` plus 6.
    auto* a = static_cast<aAccount*>(MyMalloc(offsetof(aAccount, name) + len + 1));
    std::memcpy(a->name, name, len + 1);
    a->hash = h;
    a->refs = 1;
    a->next = table.buckets[h & (table.cap - 1)];
    table.buckets[h & (table.cap - 1)] = a;
    table.count++;
    return a;
}

void release(aAccount* a) {
    if (a == nullptr || --a->refs != 0) return;
    // Walks the links rather than the records, so unlinking the head of a chain needs no special
    // case.
    for (aAccount** pp = &table.buckets[a->hash & (table.cap - 1)]; *pp != nullptr;
         pp = &(*pp)->next) {
        if (*pp == a) {
            *pp = a->next;
            break;
        }
    }
    MyFree(&a);
    if (--table.count == 0) {
        MyFree(&table.buckets);
        // Makes the next hold() start again with MIN_BUCKETS instead of searching the freed array.
        table.cap = 0;
    }
}

// "nick!user@host": true when the member is that client (user@host null:
// any). Compared by the server's case rules, as the server tells names apart.
bool same_client(const aChanUser* u, const char* uh) {
    if (uh == nullptr) return true;
    const char* at = std::strchr(uh, '@');
    if (at == nullptr) return false;
    char user[NAMEBUF];
    std::size_t ulen = static_cast<std::size_t>(at - uh);
    // An overlong user is refused, not cut, since a cut one could match another client.
    if (ulen >= sizeof user) return false;
    stringcpy(user, uh, ulen + 1);
    return Strcasecmp(u->user, user) == 0 && Strcasecmp(u->host, at + 1) == 0;
}

}  // namespace

const char* member_account(const aChanUser* u) {
    return u != nullptr && u->account != nullptr ? u->account->name : nullptr;
}

bool set_member_account(aChanUser* u, const char* name) {
    if (u == nullptr) return false;
    if (!valid_account(name)) name = nullptr;
    const char* old = member_account(u);
    // Case matters here: "Bob" after "bob" is a change.
    if (old == nullptr ? name == nullptr : name != nullptr && std::strcmp(old, name) == 0) {
        return false;
    }
    // Held before the old name is released, so that replacing the only name in the table does not
    // free the bucket array and build it again.
    aAccount* fresh = name != nullptr ? hold(name) : nullptr;
    release(u->account);
    u->account = fresh;
    return true;
}

void drop_member_account(aChanUser* u) {
    if (u == nullptr) return;
    release(u->account);
    // A second call then releases nothing.
    u->account = nullptr;
}

bool set_nick_account(const char* nick, const char* uh, const char* name) {
    if (current == nullptr || nick == nullptr) return false;
    bool changed = false;
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        if (c->active != 1) continue;
        aChanUser* u = find_chanuser(c, nick);
        // There is no early return: the client's record in each active channel has to be updated.
        if (u != nullptr && same_client(u, uh) && set_member_account(u, name)) changed = true;
    }
    return changed;
}

const char* account_of(const char* address) {
    if (address == nullptr || current == nullptr) return nullptr;
    // The account of the line being handled comes first and needs no shared channel. Either way
    // the caller gets a borrowed pointer; one from a member record lasts only while some member
    // holds that name.
    if (CurrentAccount != nullptr && CurrentTagFrom != nullptr &&
        Strcasecmp(address, CurrentTagFrom) == 0) {
        return CurrentAccount;
    }
    const char* bang = std::strchr(address, '!');
    if (bang == nullptr) return nullptr;
    char nick[NICKBUF * 2];
    std::size_t n = static_cast<std::size_t>(bang - address);
    if (n == 0 || n >= sizeof nick) return nullptr;
    stringcpy(nick, address, n + 1);
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        if (c->active != 1) continue;
        const aChanUser* u = find_chanuser(c, nick);
        // A matching member without an account does not end the search, as another channel's
        // record may have it.
        if (u != nullptr && u->account != nullptr && same_client(u, bang + 1)) {
            return u->account->name;
        }
    }
    return nullptr;
}

std::size_t account_count() { return table.count; }

std::size_t account_bytes() {
    std::size_t bytes = sizeof(aAccount*) * table.cap;  // NOLINT(bugprone-sizeof-expression)
    for (std::uint32_t i = 0; i < table.cap; i++) {
        for (const aAccount* a = table.buckets[i]; a != nullptr; a = a->next) {
            bytes += offsetof(aAccount, name) + std::strlen(a->name) + 1;
        }
    }
    return bytes;
}

// Covers both kinds of block the table owns, the bucket array and the records.
void touch_accounts() {
    memtouch(table.buckets);
    for (std::uint32_t i = 0; i < table.cap; i++) {
        for (const aAccount* a = table.buckets[i]; a != nullptr; a = a->next) memtouch(a);
    }
}

}  // namespace vorn
