// The tracked allocator: every block of the process state is registered in
// the entry table headed by `mrrec` (blocks of 200 entries, never released).
//
// The table keeps its order of reuse (the first free entry in table order is
// taken first), but neither allocation nor release walks it: an index by
// address finds the entry of a block, and a summary bitmap of the free
// entries (one bit per entry, one bit per non-empty word above it) finds the
// first free entry in a few word steps, whatever the number of live blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/debug.h"
#include "core/tracked.h"
#include "global.h"
#include "structs.h"

namespace vorn {

namespace {

// A set of entry numbers with the smallest member found by descending the
// summary levels. lv[0] holds a bit per entry; each word of lv[k] summarises
// 64 words of lv[k-1]; the top level is a single word.
class FreeSet {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Makes room for entry numbers below `n` (new numbers are not members).
    void reserve(std::size_t n) {
        if (lv_.empty()) lv_.emplace_back();
        lv_[0].resize((n + 63) / 64);
        for (std::size_t k = 1; lv_[k - 1].size() > 1; k++) {
            std::size_t need = (lv_[k - 1].size() + 63) / 64;
            if (k == lv_.size()) {
                lv_.emplace_back(need, 0);
                for (std::size_t w = 0; w < lv_[k - 1].size(); w++) {
                    if (lv_[k - 1][w] != 0) lv_[k][w / 64] |= bit(w);
                }
            } else {
                lv_[k].resize(need);
            }
        }
    }

    void insert(std::size_t i) {
        for (auto& level : lv_) {
            std::uint64_t& word = level[i / 64];
            bool was_empty = word == 0;
            word |= bit(i);
            if (!was_empty) return;
            i /= 64;
        }
    }

    void erase(std::size_t i) {
        for (auto& level : lv_) {
            std::uint64_t& word = level[i / 64];
            word &= ~bit(i);
            if (word != 0) return;
            i /= 64;
        }
    }

    std::size_t first() const {
        if (lv_.empty() || lv_.back()[0] == 0) return npos;
        std::size_t w = 0;
        for (std::size_t k = lv_.size(); k-- > 0;) {
            w = w * 64 + static_cast<std::size_t>(__builtin_ctzll(lv_[k][w]));
        }
        return w;
    }

private:
    static std::uint64_t bit(std::size_t i) { return std::uint64_t{1} << (i % 64); }
    std::vector<std::vector<std::uint64_t>> lv_;
};

// Entry numbers by block address: open addressing with linear probing, kept
// at most three quarters full (a slot per live block is much of the memory
// a channel member costs); removal shifts the following run back, so there are no
// tombstones and a look-up touches one or two cache lines.
class AreaIndex {
public:
    std::size_t size() const { return count_; }

    // The slot that holds `area`, or npos.
    std::size_t slot_of(const void* area) const {
        if (slots_.empty()) return npos;
        for (std::size_t i = home(area);; i = (i + 1) & mask_) {
            if (slots_[i].area == area) return i;
            if (slots_[i].area == nullptr) return npos;
        }
    }
    std::size_t entry_at(std::size_t slot) const { return slots_[slot].entry; }

    // The entry number of `area`, or npos.
    std::size_t find(const void* area) const {
        std::size_t i = slot_of(area);
        return i == npos ? npos : slots_[i].entry;
    }

    // Starts loading the slot where `area` will be looked for, so that the
    // miss overlaps other work (the addresses are spread over the table).
    void prefetch(const void* area) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[home(area)], 1);
    }

    void insert(const void* area, std::size_t entry) {
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        std::size_t i = home(area);
        while (slots_[i].area != nullptr) i = (i + 1) & mask_;
        slots_[i] = {area, entry};
        count_++;
    }

    // Empties a slot found by slot_of.
    void erase_at(std::size_t i) {
        for (std::size_t j = (i + 1) & mask_; slots_[j].area != nullptr; j = (j + 1) & mask_) {
            std::size_t h = home(slots_[j].area);
            // Move j back into the hole at i unless its home lies in (i, j].
            bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = {};
        count_--;
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    struct Slot {
        const void* area = nullptr;
        std::size_t entry = 0;
    };
    std::size_t home(const void* area) const {
        auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(area));
        return static_cast<std::size_t>((v >> 4) * 0x9E3779B97F4A7C15ull >> shift_);
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        std::size_t cap = old.empty() ? 1024 : old.size() * 2;
        slots_.assign(cap, Slot{});
        mask_ = cap - 1;
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(cap));
        count_ = 0;
        for (const Slot& s : old) {
            if (s.area != nullptr) insert(s.area, s.entry);
        }
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t count_ = 0;
};

constexpr std::size_t kEntries = sizeof(aMEA::mme) / sizeof(aME);

struct Tracker {
    AreaIndex by_area;          // area -> entry number
    std::vector<aMEA*> blocks;  // entry number / 200 -> block
    FreeSet free_entries;
    aME& entry(std::size_t n) { return blocks[n / kEntries]->mme[n % kEntries]; }
};

// The tracker's own bookkeeping lives in ordinary memory, outside the table.
Tracker& tracker() {
    static Tracker* t = new Tracker;  // never released: it outlives every block
    return *t;
}

void add_entry_block(Tracker& t) {
    auto* blk = static_cast<aMEA*>(std::calloc(1, sizeof(aMEA)));
    if (blk == nullptr) out_of_memory();
    if (t.blocks.empty()) {
        mrrec = blk;
    } else {
        t.blocks.back()->next = blk;
    }
    std::size_t first = t.blocks.size() * kEntries;
    t.blocks.push_back(blk);
    t.free_entries.reserve(first + kEntries);
    for (std::size_t i = 0; i < kEntries; i++) t.free_entries.insert(first + i);
}

}  // namespace

void set_mallocdoer(void* fn, bool keep_caller) {
    if (!keep_caller || mallocdoer == nullptr) mallocdoer = fn;
}

void* MyMalloc(std::size_t size) {
    Tracker& t = tracker();
    std::size_t n = t.free_entries.first();
    if (n == FreeSet::npos) {
        add_entry_block(t);
        n = t.free_entries.first();
    }
    void* area = std::calloc(1, size == 0 ? 1 : size);
    if (area == nullptr) out_of_memory();
    t.by_area.prefetch(area);
    t.free_entries.erase(n);
    aME& e = t.entry(n);
    e.area = area;
    e.size = size < UINT32_MAX ? static_cast<std::uint32_t>(size) : UINT32_MAX;
    e.when = now;
    e.doer = mallocdoer;
    e.touch = 0;
    mallocdoer = nullptr;
    t.by_area.insert(area, n);
    return area;
}

void MyFreeBlock(void* block) {
    if (block == nullptr) return;
    Tracker& t = tracker();
    std::size_t slot = t.by_area.slot_of(block);
    if (slot == AreaIndex::npos) {
        debug("(MyFree) PANIC: MyFree(0x%.8lx); Unregistered memory block\n",
              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block)));
        std::_Exit(1);  // as on allocation failure: no destructor runs on a broken heap
    }
    std::size_t n = t.by_area.entry_at(slot);
    aME& e = t.entry(n);
    __builtin_prefetch(&e, 1);  // loads while the index slot is emptied
    t.by_area.erase_at(slot);
    std::free(block);
    e.area = nullptr;
    e.size = 0;
    e.when = 0;
    e.doer = nullptr;
    e.touch = 0;
    t.free_entries.insert(n);
}

char* mstrcpy(char** dest, const char* src) {
    if (src == nullptr) {
        *dest = nullptr;
        return nullptr;
    }
    std::size_t len = std::strlen(src);
    alloc_by_default(&mstrcpy);
    auto* p = static_cast<char*>(MyMalloc(len + 1));
    std::memcpy(p, src, len + 1);
    *dest = p;
    return p;
}

std::size_t live_blocks() { return tracker().by_area.size(); }

void memreset() {
    for (aMEA* b = mrrec; b != nullptr; b = b->next) {
        for (aME& e : b->mme) e.touch = 0;
    }
}

void memtouch(const void* addr) {
    if (addr == nullptr) return;
    std::size_t n = tracker().by_area.find(addr);
    if (n != AreaIndex::npos) tracker().entry(n).touch = 1;
}

aStrp* strp_make(const char* text) {
    std::size_t len = std::strlen(text);
    alloc_by_default(&strp_make);
    auto* s = static_cast<aStrp*>(MyMalloc(sizeof(aStrp) + len));
    std::memcpy(s->p, text, len + 1);
    return s;
}

aStrp* strp_append(aStrp** list, const char* text) {
    aStrp** tail = list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = strp_make(text);
    return *tail;
}

void strp_free(aStrp** list) {
    aStrp* s = *list;
    while (s != nullptr) {
        aStrp* next = s->next;
        MyFree(&s);
        s = next;
    }
    *list = nullptr;
}

}  // namespace vorn
