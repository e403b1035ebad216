// The channel, member and ban model of each bot.
//
// Members: the list `users` keeps the order (newest first); the index beside
// it is an open-addressing table (linear probing, backward-shift removal) of
// slots keyed by the IRC-folded nick. A slot also holds the member's
// predecessor in the list, so a member leaves the singly linked list without
// a walk, and an insertion number, so that among members of one nick (the
// model makes no duplicate check) the newest one is found, as a walk of the
// list would find it.
#include "irc/channel.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/vars.h"
#include "core/debug.h"
#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "irc/account.h"
#include "irc/combot.h"
#include "irc/isupport.h"
#include "irc/output.h"
#include "irc/wavestate.h"
#include "net/sendq.h"
#include "net/socket.h"

namespace vorn {

// The hash is kept beside the pointer so that resize() and erase_pos() can find a slot's home
// without reading the nick again. It must match the member's current nick, which is why a rename
// takes the slot out and puts it in again.
struct MemberSlot {
    aChanUser* u;     // null: free slot
    aChanUser* prev;  // the member before u in the list, null at the head
    std::uint32_t hash;
    std::uint32_t seq;  // insertion number: larger is newer
};

// `cap` must stay a power of two, because `hash & (cap - 1)` picks the home slot. At least one
// slot must stay free, or the probe loops would not end; insert_slot() sees to that. `seq` is the
// last number given out and does not go down when members leave.
struct MemberIndex : Tracked {
    MemberSlot* slots;  // tracked block of `cap` slots
    std::uint32_t cap;  // a power of two
    std::uint32_t count;
    std::uint32_t seq;
};

namespace {

// This is both the size of a new table and the floor for shrinking in remove_chanuser().
constexpr std::uint32_t MIN_CAP = 16;

// FNV-1a over the bytes folded by tolowertab. The folding has to agree with Strcasecmp: if two
// spellings of one nick hashed differently, a lookup would probe the wrong run and miss the
// member.
std::uint32_t nick_hash(const char* nick) {
    std::uint32_t h = 2166136261u;
    for (auto* p = reinterpret_cast<const unsigned char*>(nick); *p != '\0'; p++) {
        h ^= tolowertab[*p];
        h *= 16777619u;
    }
    // The home slot comes from the low bits alone, so some of the high bits are mixed into them.
    return h ^ (h >> 15);
}

// A slot with a null `u` counts as free and nothing here clears the block, so the table relies on
// MyMalloc returning zeroed memory.
MemberSlot* alloc_slots(std::uint32_t cap) {
    return static_cast<MemberSlot*>(MyMalloc(sizeof(MemberSlot) * cap));
}

// Places a slot in the first free position of its probe sequence.
void place(MemberIndex* ix, const MemberSlot& s) {
    std::uint32_t mask = ix->cap - 1;
    // With 16 slots the mask is 15, so a hash of 47 has its home at 15; if that is taken, the
    // probe wraps round to 0.
    std::uint32_t i = s.hash & mask;
    while (ix->slots[i].u != nullptr) i = (i + 1) & mask;
    ix->slots[i] = s;
}

// Every used slot is placed anew by its stored hash and keeps its `prev` and `seq`. Positions
// change, so one found before this call must not be used after it. The new size must be a power of
// two and larger than `count`.
void resize(MemberIndex* ix, std::uint32_t cap) {
    MemberSlot* old = ix->slots;
    std::uint32_t oldcap = ix->cap;
    ix->slots = alloc_slots(cap);
    ix->cap = cap;
    for (std::uint32_t i = 0; i < oldcap; i++) {
        if (old[i].u != nullptr) place(ix, old[i]);
    }
    MyFree(&old);
}

// The index is made when the first member is added. Until then it is null, and the other member
// functions have to cope with that.
MemberIndex* index_of(aChan* Chan) {
    if (Chan->index == nullptr) {
        Chan->index = new MemberIndex{};
        Chan->index->slots = alloc_slots(MIN_CAP);
        Chan->index->cap = MIN_CAP;
    }
    return Chan->index;
}

// The nick must already be in place, as it is hashed here. With 16 slots the 12th member still
// fits (12 * 4 = 48, not above 48); the 13th gives 52 and doubles the table to 32 before its slot
// is placed.
void insert_slot(MemberIndex* ix, aChanUser* u, aChanUser* prev, std::uint32_t seq) {
    // keep the load at most 3/4
    if ((ix->count + 1) * 4 > ix->cap * 3) resize(ix, ix->cap * 2);
    place(ix, MemberSlot{u, prev, nick_hash(u->nick), seq});
    ix->count++;
}

// The position of the newest member of that nick, or -1.
long find_pos(const MemberIndex* ix, const char* nick) {
    std::uint32_t h = nick_hash(nick);
    std::uint32_t mask = ix->cap - 1;
    long best = -1;
    // The walk goes on to the first free slot even after a match. Removals and resizes can change
    // the order of equal nicks within a run, so only `seq` tells which of them is the newest.
    for (std::uint32_t i = h & mask; ix->slots[i].u != nullptr; i = (i + 1) & mask) {
        const MemberSlot& s = ix->slots[i];
        if (s.hash == h && Strcasecmp(s.u->nick, nick) == 0 &&
            (best < 0 || s.seq > ix->slots[best].seq)) {
            best = static_cast<long>(i);
        }
    }
    return best;
}

// The position of the slot of exactly this member, or -1.
long pos_of(const MemberIndex* ix, const aChanUser* u) {
    std::uint32_t mask = ix->cap - 1;
    // The probe starts from the nick the member has now. If the text were changed before the slot
    // was looked up, the walk could start in another run and miss it.
    for (std::uint32_t i = nick_hash(u->nick) & mask; ix->slots[i].u != nullptr;
         i = (i + 1) & mask) {
        if (ix->slots[i].u == u) return static_cast<long>(i);
    }
    return -1;
}

// Frees position `pos`, shifting later slots of the probe run back.
void erase_pos(MemberIndex* ix, std::uint32_t pos) {
    std::uint32_t mask = ix->cap - 1;
    std::uint32_t i = pos;
    // `i` is the hole and `j` looks for a slot to fill it. Simply emptying a position in the
    // middle of a run would end later probes there and hide the members behind it.
    for (std::uint32_t j = (i + 1) & mask; ix->slots[j].u != nullptr; j = (j + 1) & mask) {
        // Example with 16 slots and the hole at 14, looking at position 1: a slot whose home is 15
        // stays, since its probe never passes 14; one whose home is 13 moves into the hole, since
        // its probe does.
        std::uint32_t home = ix->slots[j].hash & mask;
        // the slot at j may move to i unless its home lies cyclically in (i, j]
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        ix->slots[i] = ix->slots[j];
        i = j;
    }
    // Each move shifted the hole further along, so only its last position becomes free.
    ix->slots[i] = MemberSlot{};
    ix->count--;
}

void set_prev(MemberIndex* ix, aChanUser* u, aChanUser* prev) {
    long p = pos_of(ix, u);
    if (p >= 0) ix->slots[p].prev = prev;
}

// A member's nick lives in its own block behind user and host, until a
// rename to a longer nick gives it a block of its own.
char* inline_nick(aChanUser* u) { return u->host + std::strlen(u->host) + 1; }
// The test works out the address from `host`, so `host` must keep pointing into the member's block
// and its text must keep its length.
bool nick_inline(const aChanUser* u) { return u->nick == u->host + std::strlen(u->host) + 1; }

void free_member(aChanUser* u) {
    drop_member_account(u);
    // An inline nick is part of the member's block and must not be freed by itself. The test reads
    // `host`, so it has to come before the block is freed.
    if (!nick_inline(u)) MyFree(&u->nick);
    MyFree(&u);
}

// The caller has already taken the channel off its list; this releases what the channel owns and
// then the channel itself. A new allocated field of aChan needs a line here and one in
// touch_channels().
void free_channel(aBot* bot, aChan* Chan) {
    delete_chanusers(Chan);
    delete_bans(&Chan->banned);
    MyFree(&Chan->name);
    MyFree(&Chan->key);
    MyFree(&Chan->topic);
    MyFree(&Chan->kickedby);
    free_strvars(Chan->Vars);
    strp_free(&Chan->avoice);
    drop_pending(Chan);
    free_waves(Chan);
    delete_all_services(&Chan->ServicesList);
    Chan->nextservice = nullptr;
    // Both the bot's current channel and the global one may point here, and either would be left
    // dangling after the delete.
    if (bot != nullptr && bot->CurrentChan == Chan) bot->CurrentChan = nullptr;
    if (CurrentChan == Chan) CurrentChan = nullptr;
    delete Chan;
}

// Replaces the stored key unless `key` is missing or is the stored text.
void take_key(aChan* Chan, const char* key) {
    // rejoin_channels() hands the channel's own key back through join_channel(), so the pointer
    // comparison keeps mstrset from getting its own target as the source. An empty key leaves the
    // stored one as it is.
    if (key == nullptr || key[0] == '\0' || key == Chan->key) return;
    mstrset(&Chan->key, key);
}

// A name longer than the server's CHANNELLEN cannot be joined there: the
// bot does not try, and stops trying again.
void send_join(aChan* Chan) {
    const int channellen = current->isupport.channellen;
    if (channellen > 0 && std::strlen(Chan->name) > static_cast<std::size_t>(channellen)) {
        debug("(send_join) %s is longer than CHANNELLEN %i\n", Chan->name, channellen);
        // With `rejoin` cleared, rejoin_channels() passes the channel over. `sync` is set because
        // no JOIN is outstanding, so a later explicit join_channel() comes here again and repeats
        // the length check.
        Chan->rejoin = 0;
        Chan->sync = 1;
        return;
    }
    to_server("JOIN %s %s", Chan->name, Chan->key != nullptr ? Chan->key : "");
    // While `sync` is 0, join_channel() sends no second JOIN for this channel.
    Chan->sync = 0;
}

}  // namespace

// ---------------------------------------------------------------- channels

aChan* find_channel(const char* name, int active) {
    if (current == nullptr || name == nullptr) return nullptr;
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        // `active` is matched as bits: 1 finds channels the bot is on, 2 those it only remembers
        // or wants to join, and 3 finds both. A channel with active 2 is therefore not found by a
        // search for 1.
        if ((c->active & active) != 0 && Strcasecmp(c->name, name) == 0) return c;
    }
    return nullptr;
}

// A channel the bot is on only becomes the current one and may take the key. A known but inactive
// one is marked for rejoining, and a JOIN goes out if none is pending. An unknown one is created
// at the head of the list with a copy of the bot's default variables.
void join_channel(const char* name, const char* key, int dojoin) {
    if (current == nullptr || !is_channel_name(name)) return;
    aChan* Chan = find_channel(name, 3);
    if (Chan != nullptr && Chan->active == 1) {
        current->CurrentChan = Chan;
        take_key(Chan, key);
        return;
    }
    if (Chan != nullptr) {
        take_key(Chan, key);
        Chan->rejoin = 1;
        if (dojoin != 0 && Chan->sync) send_join(Chan);
        return;
    }
    alloc_by(&join_channel);
    Chan = new aChan{};
    mstrcpy(&Chan->name, name);
    if (key != nullptr && key[0] != '\0') mstrcpy(&Chan->key, key);
    copy_vars(Chan->Vars, current->DefaultVars);
    Chan->last_needop = 0;
    Chan->last_limit = 0;
    Chan->active = 2;
    Chan->rejoin = 1;
    Chan->next = current->Channels;
    current->Channels = Chan;
    if (dojoin == 0) {
        // No JOIN was sent, so the channel is marked as having none pending; otherwise a later
        // call with `dojoin` set would send nothing.
        Chan->sync = 1;
        return;
    }
    send_join(Chan);
}

int delete_channel(aChan** l_list, aChan* Chan) {
    if (l_list == nullptr || Chan == nullptr) return 0;
    // Walking the links instead of the nodes lets the head be removed like any other entry.
    for (aChan** pp = l_list; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == Chan) {
            *pp = Chan->next;
            aBot* owner = nullptr;
            for (aBot* b = botlist; b != nullptr; b = b->next) {
                // The owner is recognised by the address of its list head, so the caller must pass
                // the bot's own `Channels` field, not a copy of the pointer. If no bot matches,
                // `current` is used.
                if (&b->Channels == l_list) owner = b;
            }
            free_channel(owner != nullptr ? owner : current, Chan);
            return 1;
        }
    }
    return 0;
}

void remove_all_channels(aBot* bot) {
    if (bot == nullptr) return;
    while (bot->Channels != nullptr) {
        aChan* c = bot->Channels;
        // Each channel leaves the list before it is freed, so the list holds no freed entry at any
        // point.
        bot->Channels = c->next;
        free_channel(bot, c);
    }
    bot->CurrentChan = nullptr;
}

void delete_all_channels() { remove_all_channels(current); }

void rejoin_channels() {
    if (current == nullptr) return;
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        if (c->active != 1 && c->rejoin) {
            c->retry = 1;
            // The name is already in the list, so this call creates no channel and the walk stays
            // valid. It sends a JOIN only when `sync` is set.
            join_channel(c->name, c->key, 1);
        }
    }
}

void cycle_channel(const char* channel) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr || !Chan->sync) return;
    // PART and JOIN go out in one write, separated by the line feed, so the rejoin does not wait
    // for the server's answer to the PART.
    to_server("PART %s\nJOIN %s %s", Chan->name, Chan->name, Chan->key != nullptr ? Chan->key : "");
    Chan->rejoin = 1;
}

// ---------------------------------------------------------------- members

aChanUser* find_chanuser(aChan* Chan, const char* nick) {
    if (Chan == nullptr || nick == nullptr) return nullptr;
    // Repeated lookups of one nick are answered from the cached member. Whoever frees a member
    // must therefore clear `cacheuser`, as remove_chanuser() and delete_chanusers() do. A failed
    // lookup leaves the cache as it was.
    if (Chan->cacheuser != nullptr && Strcasecmp(Chan->cacheuser->nick, nick) == 0) {
        return Chan->cacheuser;
    }
    aChanUser* found = nullptr;
    if (Chan->index != nullptr) {
        long p = find_pos(Chan->index, nick);
        if (p >= 0) found = Chan->index->slots[p].u;
    } else {
        for (aChanUser* u = Chan->users; u != nullptr; u = u->next) {
            if (u != Chan->cacheuser && Strcasecmp(u->nick, nick) == 0) {
                found = u;
                break;
            }
        }
    }
    if (found != nullptr) Chan->cacheuser = found;
    return found;
}

// The member is added to the global CurrentChan, which the caller must have set; without one the
// result is null. A missing user or host is stored as empty text. There is no check for a member
// of the same nick.
aChanUser* make_chanuser(const char* nick, const char* user, const char* host) {
    aChan* Chan = CurrentChan;
    if (Chan == nullptr || nick == nullptr) return nullptr;
    if (user == nullptr) user = "";
    if (host == nullptr) host = "";
    std::size_t ulen = std::strlen(user);
    std::size_t hlen = std::strlen(host);
    std::size_t nlen = std::strlen(nick);
    // User, host and nick lie one after another in the member's own block. For "bob", "a.b" and
    // "Al" that is 4 + 4 + 3 = 11 bytes from the offset of `user`.
    std::size_t size = offsetof(aChanUser, user) + ulen + 1 + hlen + 1 + nlen + 1;
    // Short texts could make the block smaller than the struct itself, so the size is raised to
    // cover it.
    if (size < sizeof(aChanUser)) size = sizeof(aChanUser);
    alloc_by(&make_chanuser);
    auto* u = static_cast<aChanUser*>(MyMalloc(size));
    std::memcpy(u->user, user, ulen + 1);
    u->host = u->user + ulen + 1;
    std::memcpy(u->host, host, hlen + 1);
    u->nick = inline_nick(u);
    std::memcpy(u->nick, nick, nlen + 1);
    u->idletime = now;  // the counting windows start empty

    MemberIndex* ix = index_of(Chan);
    aChanUser* oldhead = Chan->users;
    u->next = oldhead;
    Chan->users = u;
    insert_slot(ix, u, nullptr, ++ix->seq);
    // The old head now has a predecessor. If its slot still held null, removing it later would
    // treat it as the head and cut the newer members off the list.
    if (oldhead != nullptr) set_prev(ix, oldhead, u);
    return u;
}

// The result is 1 in every case, so it does not tell whether the nick was found.
int remove_chanuser(aChan* Chan, const char* nick) {
    if (Chan == nullptr || nick == nullptr) return 1;
    aChanUser* u = nullptr;
    aChanUser* prev = nullptr;
    if (Chan->index != nullptr) {
        long p = find_pos(Chan->index, nick);
        if (p < 0) return 1;
        u = Chan->index->slots[p].u;
        prev = Chan->index->slots[p].prev;
        // The member and its predecessor are copied out first, because the shift may put another
        // slot at this position.
        erase_pos(Chan->index, static_cast<std::uint32_t>(p));
    } else {
        for (aChanUser* w = Chan->users; w != nullptr; prev = w, w = w->next) {
            if (Strcasecmp(w->nick, nick) == 0) {
                u = w;
                break;
            }
        }
        if (u == nullptr) return 1;
    }
    if (prev == nullptr) {
        Chan->users = u->next;
    } else {
        prev->next = u->next;
    }
    // The successor's slot still names the member about to be freed, so it gets the new
    // predecessor before that.
    if (u->next != nullptr && Chan->index != nullptr) set_prev(Chan->index, u->next, prev);
    if (Chan->cacheuser == u) Chan->cacheuser = nullptr;
    free_member(u);
    MemberIndex* ix = Chan->index;
    // The table halves when less than an eighth is used: 7 members in 64 slots (56 < 64) shrink it
    // to 32, while 8 members do not. The halved table is then less than a quarter full, far from
    // the 3/4 that makes it grow, so joins and parts near the limit do not resize it back and
    // forth.
    if (ix != nullptr && ix->cap > MIN_CAP && ix->count * 8 < ix->cap) resize(ix, ix->cap / 2);
    return 1;
}

void delete_chanusers(aChan* Chan) {
    if (Chan == nullptr) return;
    aChanUser* u = Chan->users;
    while (u != nullptr) {
        aChanUser* next = u->next;
        free_member(u);
        u = next;
    }
    Chan->users = nullptr;
    Chan->cacheuser = nullptr;
    // The whole table goes at once, so the slots need no update for each member; the next
    // make_chanuser() builds a new one.
    if (Chan->index != nullptr) {
        MyFree(&Chan->index->slots);
        delete Chan->index;
        Chan->index = nullptr;
    }
}

namespace {

// A nick no longer than the one in the member's block takes its place.
void set_member_nick(aChanUser* u, const char* newnick) {
    if (!nick_inline(u)) {
        mstrset(&u->nick, newnick);
    } else if (std::strlen(newnick) <= std::strlen(u->nick)) {
        // The room is measured by the nick now stored, not by the first one: after "Robert" became
        // "Bob" in place, a change back to "Robert" gets its own block. memmove allows `newnick`
        // to overlap the old text.
        std::memmove(u->nick, newnick, std::strlen(newnick) + 1);
    } else {
        // The old nick is a part of the member's block, so the pointer simply moves to a new copy
        // and the old bytes stay unused until the member is freed.
        mstrcpy(&u->nick, newnick);
    }
}

}  // namespace

void rename_chanuser(aChan* Chan, aChanUser* User, const char* newnick) {
    if (Chan == nullptr || User == nullptr || newnick == nullptr) return;
    MemberIndex* ix = Chan->index;
    // The slot has to be found while the old nick is still in place, since pos_of() hashes the
    // member's present nick.
    long p = ix != nullptr ? pos_of(ix, User) : -1;
    if (p < 0) {
        set_member_nick(User, newnick);
        return;
    }
    // The slot is copied because erase_pos() overwrites it. Putting it back with the same `prev`
    // and `seq` leaves the member's place in the list and its age among equal nicks unchanged.
    MemberSlot s = ix->slots[p];
    erase_pos(ix, static_cast<std::uint32_t>(p));
    set_member_nick(User, newnick);
    insert_slot(ix, User, s.prev, s.seq);
}

int count_chanusers(const aChan* Chan) {
    if (Chan == nullptr) return 0;
    if (Chan->index != nullptr) return static_cast<int>(Chan->index->count);
    int n = 0;
    for (const aChanUser* u = Chan->users; u != nullptr; u = u->next) n++;
    return n;
}

// The first channel in the bot's list that has the nick supplies the answer; the result is null
// when none does.
char* find_nuh(const char* nick) {
    if (current == nullptr) return nullptr;
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        if (aChanUser* u = find_chanuser(c, nick)) return get_nuh(u);
    }
    return nullptr;
}

// A result of 0 can mean an unknown channel, an absent nick or a member without flags.
int usermode(const char* channel, const char* nick) {
    aChanUser* u = find_chanuser(find_channel(channel, 1), nick);
    return u != nullptr ? static_cast<int>(u->flags) : 0;
}

void add_mode(aChan* Chan, unsigned long mode, const char* param) {
    if (aChanUser* u = find_chanuser(Chan, param)) u->flags |= mode;
}

void del_mode(aChan* Chan, unsigned long mode, const char* param) {
    if (aChanUser* u = find_chanuser(Chan, param)) u->flags &= ~mode;
}

// ---------------------------------------------------------------- bans

aBan* find_ban(aBan** b_list, const char* banstring) {
    if (b_list == nullptr || banstring == nullptr) return nullptr;
    for (aBan* b = *b_list; b != nullptr; b = b->next) {
        if (Strcasecmp(b->banstring, banstring) == 0) return b;
    }
    return nullptr;
}

void make_ban(aBan** b_list, const char* from, const char* banstring, time_t thetime) {
    // A mask that is already listed, compared without regard to case, keeps its first setter and
    // time.
    if (b_list == nullptr || banstring == nullptr || find_ban(b_list, banstring) != nullptr) return;
    alloc_by(&make_ban);
    auto* b = new aBan{};
    mstrcpy(&b->banstring, banstring);
    mstrcpy(&b->bannedby, from != nullptr ? from : "<UNKNOWN>");
    b->time = thetime;
    b->next = *b_list;
    if (*b_list != nullptr) (*b_list)->prev = b;
    *b_list = b;
}

// The ban must belong to this list: with a null `prev` it is taken for the head, and the list
// pointer is overwritten with its successor.
void remove_ban(aBan** b_list, aBan* cptr) {
    if (b_list == nullptr || cptr == nullptr) return;
    if (cptr->prev != nullptr) {
        cptr->prev->next = cptr->next;
    } else {
        *b_list = cptr->next;
    }
    if (cptr->next != nullptr) cptr->next->prev = cptr->prev;
    MyFree(&cptr->banstring);
    MyFree(&cptr->bannedby);
    delete cptr;
}

int delete_ban(aBan** b_list, const char* banstring) {
    aBan* b = find_ban(b_list, banstring);
    if (b == nullptr) return 0;
    remove_ban(b_list, b);
    return 1;
}

void delete_bans(aBan** b_list) {
    if (b_list == nullptr) return;
    while (*b_list != nullptr) remove_ban(b_list, *b_list);
}

int num_banned(const char* channel) {
    aChan* Chan = find_channel(channel, 1);
    int n = 0;
    if (Chan != nullptr) {
        for (aBan* b = Chan->banned; b != nullptr; b = b->next) n++;
    }
    return n;
}

// ---------------------------------------------------------------- listings

char* chan_modestr(const aChan* Chan) {
    // The text lives in one static buffer that the next call overwrites, so a caller that needs it
    // longer has to copy it.
    static char modestr[SOCKBUF];
    char letters[16];
    int n = 0;
    letters[n++] = '+';
    if (Chan->private_) letters[n++] = 'p';
    if (Chan->secret) letters[n++] = 's';
    if (Chan->moderated) letters[n++] = 'm';
    if (Chan->topprot) letters[n++] = 't';
    if (Chan->invite) letters[n++] = 'i';
    if (Chan->nomsg) letters[n++] = 'n';
    bool showlimit = Chan->limitmode && Chan->limit != 0;
    if (showlimit) letters[n++] = 'l';
    if (Chan->keymode) letters[n++] = 'k';
    letters[n] = '\0';
    char limit[16] = "";
    if (showlimit) std::snprintf(limit, sizeof limit, " %i", Chan->limit);
    std::snprintf(modestr, sizeof modestr, "%s%s%s%s", letters, limit, Chan->keymode ? " " : "",
                  Chan->keymode ? (Chan->key != nullptr ? Chan->key : "???") : "");
    return modestr;
}

int show_names_on_channel(const char* from, const char* channel) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan != nullptr) {
        send_to_user(from, "Names on %s:", Chan->name);
    } else {
        send_to_user(from, "I'm not on %s, checking old channels...", channel);
        Chan = find_channel(channel, 2);
        if (Chan == nullptr) {
            send_to_user(from, "Nope...not found");
            return 0;
        }
        send_to_user(from, "Users on %s the last time I was there:", Chan->name);
    }
    char line[MSGBUF];
    std::size_t len = 0;
    line[0] = '\0';
    for (aChanUser* u = Chan->users; u != nullptr; u = u->next) {
        // The length is checked before a nick is added, so no nick is split between two messages;
        // a line may run past 400 by its last entry.
        if (len >= 400) {
            send_to_user(from, "%s", line);
            len = 0;
            line[0] = '\0';
        }
        int n = std::snprintf(line + len, sizeof line - len, "%s%s%s ",
                              (u->flags & CU_VOICE) ? "+" : "", (u->flags & CU_CHANOP) ? "@" : "",
                              u->nick);
        if (n > 0) len += static_cast<std::size_t>(n);
        // snprintf returns the length the full text would have had. Without this cap, `len` could
        // pass the end of the buffer and `sizeof line - len` would wrap to a huge size.
        if (len >= sizeof line) len = sizeof line - 1;
    }
    if (len > 0) send_to_user(from, "%s", line);
    return 1;
}

// ---------------------------------------------------------------- diagnostics

void touch_channels(const aBot* bot) {
    if (bot == nullptr) return;
    for (const aChan* c = bot->Channels; c != nullptr; c = c->next) {
        memtouch(c);
        memtouch(c->name);
        memtouch(c->key);
        memtouch(c->topic);
        memtouch(c->kickedby);
        for (const VarStruct& v : c->Vars) memtouch(v.strvalue);
        for (const aStrp* s = c->avoice; s != nullptr; s = s->next) memtouch(s);
        for (const aPendMode* p = c->pending; p != nullptr; p = p->next) memtouch(p);
        for (const aService* s = c->ServicesList; s != nullptr; s = s->next) {
            memtouch(s);
            memtouch(s->to);
            memtouch(s->msg);
        }
        for (const aBan* b = c->banned; b != nullptr; b = b->next) {
            memtouch(b);
            memtouch(b->banstring);
            memtouch(b->bannedby);
        }
        for (const aChanUser* u = c->users; u != nullptr; u = u->next) {
            memtouch(u);
            // An inline nick has no block of its own to touch.
            if (!nick_inline(u)) memtouch(u->nick);
        }
        if (c->index != nullptr) {
            memtouch(c->index);
            memtouch(c->index->slots);
        }
        touch_waves(c->waves);
    }
    touch_accounts();  // the names the members share
}

std::size_t chan_index_bytes(const aChan* Chan) {
    if (Chan == nullptr || Chan->index == nullptr) return 0;
    return sizeof(MemberIndex) + sizeof(MemberSlot) * Chan->index->cap;
}

// ---------------------------------------------------------------- the pass's modes

namespace {

// The longest MODE or KICK line a batch writes, as long as a merge in the
// send queue makes one.
constexpr std::size_t BATCH_LINE = SENDQ_MERGE_LINE;

// Appends one line and its line end to the text of a batch's write.
[[gnu::format(printf, 2, 3)]] void add_line(std::string& out, const char* format, ...) {
    char line[MSGBUF];
    va_list ap;
    va_start(ap, format);
    std::size_t n = vformat(line, sizeof line, format, ap);
    va_end(ap);
    out.append(line, n).append("\n");
}

aPendMode* make_pending(aChan* Chan, int prio, int sign, int letter, const char* param,
                        const char* reason) {
    std::size_t plen = std::strlen(param);
    std::size_t rlen = reason != nullptr ? std::strlen(reason) : 0;
    if (plen > MAXLINE) plen = MAXLINE;
    if (rlen > MAXLINE) rlen = MAXLINE;
    alloc_by_default(&make_pending);
    auto* p = static_cast<aPendMode*>(MyMalloc(sizeof(aPendMode) + plen + 1 + rlen + 1));
    p->prio = static_cast<unsigned char>(prio);
    p->sign = static_cast<char>(sign);
    p->letter = static_cast<char>(letter);
    std::memcpy(p->text, param, plen);
    p->text[plen] = '\0';
    // `reason` is an offset into `text`, not a pointer. The parameter "bob" with the reason "spam"
    // is stored as "bob", a zero byte, "spam" and a zero byte, so the offset is 4. Without a
    // reason the offset leads to an empty string.
    p->reason = static_cast<unsigned short>(plen + 1);
    if (reason != nullptr) std::memcpy(p->text + plen + 1, reason, rlen);
    p->text[plen + 1 + rlen] = '\0';
    if (Chan->pending_tail != nullptr) {
        Chan->pending_tail->next = p;
    } else {
        Chan->pending = p;
    }
    Chan->pending_tail = p;
    return p;
}

bool same_entry(const aPendMode* a, const aPendMode* b) {
    return a->sign == b->sign && a->letter == b->letter && a->prio == b->prio &&
           Strcasecmp(a->text, b->text) == 0 &&
           (a->sign != 0 || std::strcmp(a->text + a->reason, b->text + b->reason) == 0);
}

// The MODE lines of the entries of class `prio`, added to `out`: sign
// changes written once, at most `per_line` modes with a parameter a line
// (modes without one ride along), and no line longer than BATCH_LINE.
void send_mode_lines(const char* name, const aPendMode* list, int prio, int per_line,
                     std::string& out) {
    std::string modes;
    std::string params;
    int count = 0;
    int sign = 0;
    // After a line is written the sign is forgotten as well, so the next line begins with its own
    // '+' or '-'.
    auto flush = [&] {
        if (modes.empty()) return;
        add_line(out, "MODE %s %s%s", name, modes.c_str(), params.c_str());
        modes.clear();
        params.clear();
        count = 0;
        sign = 0;
    };
    // Example with three modes a line: +o a, +o b, -v c, +o d become "+oo-v a b c" and, because
    // the count has reached 3, a second line "+o d".
    for (const aPendMode* p = list; p != nullptr; p = p->next) {
        if (p->prio != prio || p->sign == 0) continue;
        bool repeated = false;
        for (const aPendMode* q = list; q != p && !repeated; q = q->next)
            repeated = same_entry(q, p);
        if (repeated) continue;
        const bool has_param = p->text[0] != '\0';
        const std::size_t plen = has_param ? std::strlen(p->text) + 1 : 0;
        // The 8 covers "MODE ", the blank after the name, and a possible sign and letter; `plen`
        // already counts the blank before the parameter.
        if ((has_param && count == per_line) ||
            std::strlen(name) + modes.size() + params.size() + plen + 8 > BATCH_LINE) {
            flush();
        }
        if (p->sign != sign) {
            modes += p->sign;
            sign = static_cast<unsigned char>(p->sign);  // '+' or '-'
        }
        modes += p->letter;
        if (has_param) {
            params += ' ';
            params += p->text;
            count++;
        }
    }
    flush();
}

// The KICK lines, added to `out`: the nicks kicked for one reason share a
// line, up to `per_line` of them (1: a line each).
void send_kick_lines(const char* name, aPendMode* list, int per_line, std::string& out) {
    // Example: kicks of a and c for one reason and of b for another give a line for "a,c" and then
    // a line for "b". A cleared `letter` marks an entry as sent, so the outer loop does not write
    // c again.
    for (aPendMode* p = list; p != nullptr; p = p->next) {
        if (p->sign != 0 || p->letter == 0) continue;
        const char* reason = p->text + p->reason;
        std::string nicks = p->text;
        p->letter = 0;  // sent
        int count = 1;
        for (aPendMode* q = p->next; q != nullptr && count < per_line; q = q->next) {
            if (q->sign != 0 || q->letter == 0 || std::strcmp(q->text + q->reason, reason) != 0) {
                continue;
            }
            if (std::strlen(name) + nicks.size() + std::strlen(q->text) + std::strlen(reason) + 10 >
                BATCH_LINE) {
                // The search ends at the first nick that does not fit, even if a later one is
                // shorter. The nicks left over keep their letter and start a line of their own
                // later.
                break;
            }
            nicks += ',';
            nicks += q->text;
            q->letter = 0;
            count++;
        }
        add_line(out, "KICK %s %s :%s", name, nicks.c_str(), reason);
    }
}

}  // namespace

void drop_pending(aChan* Chan) {
    for (aPendMode* p = Chan->pending; p != nullptr;) {
        aPendMode* next = p->next;
        MyFree(&p);
        p = next;
    }
    Chan->pending = nullptr;
    Chan->pending_tail = nullptr;
}

void rename_pending(aChan* Chan, const char* oldnick, const char* newnick) {
    for (aPendMode** link = &Chan->pending; *link != nullptr;) {
        aPendMode* p = *link;
        // Only kicks and prefix modes have a nick as their parameter. The parameter of another
        // mode may happen to read the same and must stay unchanged.
        const bool names_nick = p->sign == 0 || is_prefix_mode(current->isupport, p->letter);
        if (!names_nick || Strcasecmp(p->text, oldnick) != 0) {
            link = &p->next;
            continue;
        }
        // the same entry with the new nick, in the old one's place
        aPendMode* tail = Chan->pending_tail;
        // The entry holds its text within its own block, so a new nick needs a new entry.
        // make_pending() appends it at the end, from where it is unhooked and linked in at the old
        // place.
        aPendMode* q = make_pending(Chan, p->prio, p->sign, p->letter, newnick,
                                    p->sign == 0 ? p->text + p->reason : nullptr);
        tail->next = nullptr;
        Chan->pending_tail = tail == p ? q : tail;
        // This must follow the clearing of `tail->next`: if the old entry was the last one, its
        // `next` pointed to the new entry, which would otherwise be linked to itself.
        q->next = p->next;
        *link = q;
        MyFree(&p);
        link = &q->next;
    }
}

int kick_batch_size() {
    const int kicks = current != nullptr ? current->isupport.kick_targets : 0;
    return kicks > 1 ? kicks : 1;
}

int mode_batch_size() {
    // The server's advertised limit comes first, then the bot's VAR_OPMODES setting; if that is
    // not positive either, one mode a line is used.
    int modes = current != nullptr ? current->isupport.modes : 0;
    if (modes == MODES_UNLIMITED) return MODES_NO_LIMIT;
    if (modes <= 0) modes = get_int_varc(nullptr, VAR_OPMODES);
    return modes > 0 ? modes : 1;
}

void queue_mode(aChan* Chan, int prio, int sign, int letter, const char* param) {
    if (Chan == nullptr || (sign != '+' && sign != '-') || letter <= ' ') return;
    // Any priority other than SQ_PROT is filed as SQ_OPS, since flush_channel_modes() sends just
    // these two classes and then frees the entries.
    make_pending(Chan, prio == SQ_PROT ? SQ_PROT : SQ_OPS, sign, letter,
                 param != nullptr ? param : "", nullptr);
    // Outside a ModeBatchScope the entry is sent at once; inside one it waits and can share a line
    // with others.
    if (batch_depth == 0) flush_channel_modes(Chan);
}

void queue_kick(aChan* Chan, const char* nick, const char* reason) {
    if (Chan == nullptr || nick == nullptr || nick[0] == '\0') return;
    for (const aPendMode* p = Chan->pending; p != nullptr; p = p->next) {
        if (p->sign == 0 && Strcasecmp(p->text, nick) == 0) return;  // one kick a pass
    }
    // The sign 0 marks the entry as a kick. The letter only has to be non-zero, as
    // send_kick_lines() clears it once the nick is sent.
    make_pending(Chan, SQ_PROT, 0, 'K', nick, reason != nullptr ? reason : "");
    if (batch_depth == 0) flush_channel_modes(Chan);
}

void flush_channel_modes(aChan* Chan) {
    if (Chan == nullptr || Chan->pending == nullptr) return;
    aPendMode* list = Chan->pending;
    // The list is detached before anything is sent, so an entry queued meanwhile would start a new
    // list and not join the one being freed.
    Chan->pending = nullptr;
    Chan->pending_tail = nullptr;
    const int per_line = mode_batch_size();
    std::string prot;
    std::string ops;
    send_mode_lines(Chan->name, list, SQ_PROT, per_line, prot);
    // Kicks share the text of the protective modes and follow them, so those modes reach the
    // server first.
    send_kick_lines(Chan->name, list, kick_batch_size(), prot);
    send_mode_lines(Chan->name, list, SQ_OPS, per_line, ops);
    // each class in one write: the lines of one batch never wait for each other
    if (!prot.empty()) to_server_lines(SQ_PROT, prot.data(), prot.size() - 1);
    // Each line was added with its line end; the last one is left out of the length passed on.
    if (!ops.empty()) to_server_lines(SQ_OPS, ops.data(), ops.size() - 1);
    for (aPendMode* p = list; p != nullptr;) {
        aPendMode* next = p->next;
        MyFree(&p);
        p = next;
    }
}

ModeBatchScope::ModeBatchScope() { batch_depth++; }

ModeBatchScope::~ModeBatchScope() {
    // Scopes may nest: going from 2 to 1 sends nothing, and only the end of the outermost scope
    // sends the modes of all bots.
    if (--batch_depth == 0) flush_all_modes();
}

void flush_all_modes() {
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        // The flush reads the channels and the server's limits through `current`, so each bot has
        // to be made current before its turn.
        BotSwitch sw(bot);
        flush_bot_modes();
    }
}

void flush_bot_modes() {
    if (current == nullptr) return;
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        flush_channel_modes(Chan);
    }
}

// ---------------------------------------------------------------- variables by channel name

namespace {

// The channel's own copy of `which` when `name` is a channel of current
// that keeps it per channel; else null (current's default holds).
const VarStruct* channel_copy(const char* name, int which) {
    if (which < 0 || which >= SIZE_VARS || name == nullptr) return nullptr;
    const aChan* chan = find_channel(name, 3);
    // A variable marked GLOBAL_VAR has one value for the whole bot, so the channel's copy is
    // passed over and the callers take the default.
    if (chan == nullptr || (chan->Vars[which].type & GLOBAL_VAR) != 0) return nullptr;
    return &chan->Vars[which];
}

}  // namespace

int get_int_var(const char* name, int which) {
    const VarStruct* v = channel_copy(name, which);
    return v != nullptr ? v->value : get_int_varc(nullptr, which);
}

// The result is the stored pointer, not a copy, so it must not be freed by the caller or kept
// beyond the life of the channel or a change of the value.
char* get_str_var(const char* name, int which) {
    const VarStruct* v = channel_copy(name, which);
    return v != nullptr ? v->strvalue : get_str_varc(nullptr, which);
}

// Unlike channel_copy(), this returns the channel's entry even for a GLOBAL_VAR, and it can be
// written through. It does not fall back to the default, so callers have to handle null.
VarStruct* find_var(const char* name, int which) {
    if (name == nullptr || current == nullptr || which < 0 || which >= SIZE_VARS) return nullptr;
    aChan* chan = find_channel(name, 3);
    return chan != nullptr ? &chan->Vars[which] : nullptr;
}

}  // namespace vorn
