// The tracked allocator: every block of the process state is registered in
// the entry table headed by `mrrec` (blocks of 200 entries, never released).
//
// The table is indexed by address, and the free entries are kept in a
// min-heap of entry numbers, so allocation takes the first free entry in
// table order (the reuse order of the design) and release finds its entry,
// both without a scan.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "debug.h"
#include "global.h"
#include "structs.h"
#include "tracked.h"

namespace vorn {

namespace {

struct Tracker {
    std::unordered_map<const void*, std::size_t> by_area;  // area -> entry number
    std::vector<aME*> entries;  // entry number -> entry
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> free_entries;
    aMEA* last = nullptr;
};

// The tracker's own bookkeeping lives in ordinary memory, outside the table.
Tracker& tracker() {
    static Tracker* t = new Tracker;  // never released: it outlives every block
    return *t;
}

void add_entry_block(Tracker& t) {
    auto* blk = static_cast<aMEA*>(std::calloc(1, sizeof(aMEA)));
    if (blk == nullptr) {
        std::fputs("(MyMalloc) out of memory\n", stderr);
        std::_Exit(1);
    }
    if (t.last == nullptr) {
        mrrec = blk;
    } else {
        t.last->next = blk;
    }
    t.last = blk;
    for (aME& e : blk->mme) {
        t.free_entries.push(t.entries.size());
        t.entries.push_back(&e);
    }
}

}  // namespace

void* MyMalloc(std::size_t size) {
    Tracker& t = tracker();
    if (t.free_entries.empty()) add_entry_block(t);
    void* area = std::calloc(1, size == 0 ? 1 : size);
    if (area == nullptr) {
        out_of_memory();
    }
    std::size_t n = t.free_entries.top();
    t.free_entries.pop();
    aME* e = t.entries[n];
    e->area = area;
    e->size = size;
    e->when = now;
    e->doer = mallocdoer;
    e->touch = 0;
    mallocdoer = nullptr;
    t.by_area.emplace(area, n);
    return area;
}

void MyFreeBlock(void* block) {
    if (block == nullptr) return;
    Tracker& t = tracker();
    auto it = t.by_area.find(block);
    if (it == t.by_area.end()) {
        debug("(MyFree) PANIC: MyFree(0x%.8lx); Unregistered memory block\n",
              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block)));
        std::exit(1);
    }
    std::size_t n = it->second;
    aME* e = t.entries[n];
    t.by_area.erase(it);
    e->area = nullptr;
    e->size = 0;
    e->when = 0;
    e->doer = nullptr;
    e->touch = 0;
    t.free_entries.push(n);
    std::free(block);
}

char* mstrcpy(char** dest, const char* src) {
    if (src == nullptr) {
        *dest = nullptr;
        return nullptr;
    }
    std::size_t len = std::strlen(src);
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
    auto& m = tracker().by_area;
    auto it = m.find(addr);
    if (it != m.end()) tracker().entries[it->second]->touch = 1;
}

aStrp* strp_make(const char* text) {
    std::size_t len = std::strlen(text);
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
