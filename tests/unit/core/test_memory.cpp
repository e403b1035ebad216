// The tracked allocator and the growable record arrays.
#include <algorithm>
#include <random>
#include <vector>

#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "structs.h"

namespace vorn::test {
namespace {

class MemoryTest : public VornTest {};

// Entry number (table order) of the entry that holds `area`, or -1.
long entry_of(const void* area) {
    long n = 0;
    for (aMEA* b = mrrec; b != nullptr; b = b->next) {
        for (aME& e : b->mme) {
            if (e.area == area) return n;
            n++;
        }
    }
    return -1;
}

// Entry number of the first free entry in table order, or -1.
long first_free() {
    long n = 0;
    for (aMEA* b = mrrec; b != nullptr; b = b->next) {
        for (aME& e : b->mme) {
            if (e.area == nullptr) return n;
            n++;
        }
    }
    return -1;
}

long entry_blocks() {
    long n = 0;
    for (aMEA* b = mrrec; b != nullptr; b = b->next) n++;
    return n;
}

TEST_F(MemoryTest, BlocksAreCountedAndReleased) {
    std::size_t before = live_blocks();
    char* s = nullptr;
    mstrcpy(&s, "hello");
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(live_blocks(), before + 1);
    MyFree(&s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(live_blocks(), before);
    MyFree(&s);  // a null pointer does nothing
    char** none = nullptr;
    MyFree(none);

    char* keep = reinterpret_cast<char*>(1);
    EXPECT_EQ(mstrcpy(&keep, nullptr), nullptr);  // a null source allocates nothing
    EXPECT_EQ(keep, nullptr);
    EXPECT_EQ(live_blocks(), before);
}

TEST_F(MemoryTest, EntriesRecordSizeTimeAndDoer) {
    now = 123456;
    int marker = 0;
    mallocdoer = &marker;
    void* p = MyMalloc(40);
    EXPECT_EQ(mallocdoer, nullptr);  // one allocation uses it up
    void* q = MyMalloc(8);
    long np = entry_of(p), nq = entry_of(q);
    ASSERT_GE(np, 0);
    ASSERT_GE(nq, 0);
    for (aMEA* b = mrrec; b != nullptr; b = b->next) {
        for (aME& e : b->mme) {
            if (e.area == p) {
                EXPECT_EQ(e.size, 40u);
                EXPECT_EQ(e.when, 123456);
                EXPECT_EQ(e.doer, &marker);
            }
            if (e.area == q) {
                EXPECT_EQ(e.doer, nullptr);
            }
        }
    }
    const auto* bytes = static_cast<const unsigned char*>(p);
    EXPECT_TRUE(std::all_of(bytes, bytes + 40, [](unsigned char c) { return c == 0; }));
    MyFree(&p);
    MyFree(&q);
}

TEST_F(MemoryTest, SecondEntryBlockAndFirstFreeReuse) {
    // Fill every free entry, and at least 200 so that the table spans blocks.
    long free_entries = 0;
    for (aMEA* b = mrrec; b != nullptr; b = b->next) {
        for (aME& e : b->mme) free_entries += e.area == nullptr;
    }
    std::vector<void*> blocks;
    for (long i = 0; i < free_entries || i < 201 || first_free() != -1; i++) {
        blocks.push_back(MyMalloc(1));
    }
    ASSERT_GE(entry_blocks(), 2);
    // The table grows by a whole block of 200 only when every entry is in use.
    EXPECT_EQ(first_free(), -1);
    long before = entry_blocks();
    blocks.push_back(MyMalloc(1));
    EXPECT_EQ(entry_blocks(), before + 1);
    EXPECT_EQ(entry_of(blocks.back()), before * 200);

    // Released entries are reused lowest first, whatever the release order.
    long a = entry_of(blocks[5]), b = entry_of(blocks[3]), c = entry_of(blocks[150]);
    MyFree(&blocks[150]);
    MyFree(&blocks[5]);
    MyFree(&blocks[3]);
    std::vector<long> taken;
    for (int i = 0; i < 3; i++) {
        void* p = MyMalloc(2);
        taken.push_back(entry_of(p));
        blocks.push_back(p);
    }
    std::vector<long> want = {a, b, c};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(taken, want);
    for (void*& p : blocks) MyFree(&p);
}

// 100,000 live blocks, released in random order and taken again: every new
// block takes the first free entry of the table, exactly as a scan would.
TEST_F(MemoryTest, FirstFreeOrderHoldsAcrossManyBlocks) {
    std::vector<void*> blocks(100000);
    for (void*& p : blocks) p = MyMalloc(4);
    EXPECT_GE(entry_blocks(), 500);
    std::mt19937 gen(5);
    std::vector<std::size_t> order(blocks.size());
    for (std::size_t i = 0; i < order.size(); i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), gen);
    for (std::size_t i = 0; i < 5000; i++) MyFree(&blocks[order[i]]);
    for (int i = 0; i < 300; i++) {
        long want = first_free();
        void* p = MyMalloc(4);
        ASSERT_EQ(entry_of(p), want);
        blocks.push_back(p);
    }
    for (void*& p : blocks) MyFree(&p);
}

TEST_F(MemoryTest, TouchMarks) {
    void* p = MyMalloc(4);
    void* q = MyMalloc(4);
    memreset();
    memtouch(p);
    memtouch(nullptr);
    int local = 0;
    memtouch(&local);  // unknown: ignored
    for (aMEA* b = mrrec; b != nullptr; b = b->next) {
        for (aME& e : b->mme) {
            if (e.area == p) {
                EXPECT_EQ(e.touch, 1);
            }
            if (e.area == q) {
                EXPECT_EQ(e.touch, 0);
            }
        }
    }
    MyFree(&p);
    MyFree(&q);
}

TEST_F(MemoryTest, MStrReplacesAndReleases) {
    std::size_t before = live_blocks();
    {
        MStr s("one");
        s = "two";
        EXPECT_STREQ(s.get(), "two");
        EXPECT_EQ(live_blocks(), before + 1);
        s = nullptr;
        EXPECT_FALSE(s);
        EXPECT_EQ(live_blocks(), before);
        s = "three";
    }
    EXPECT_EQ(live_blocks(), before);
}

TEST_F(MemoryTest, StrpListKeepsOrder) {
    aStrp* list = nullptr;
    strp_append(&list, "a");
    strp_append(&list, "bb");
    strp_append(&list, "");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->p, "a");
    EXPECT_STREQ(list->next->p, "bb");
    EXPECT_STREQ(list->next->next->p, "");
    EXPECT_EQ(list->next->next->next, nullptr);
    strp_free(&list);
    EXPECT_EQ(list, nullptr);
}

struct Rec {
    char used;
    int ident;
    int payload;
};

TEST_F(MemoryTest, AddstructGrowsAndReusesSlots) {
    Rec* base = nullptr;
    int num = 0;
    for (int i = 1; i <= 3; i++) addstruct(&base, Rec{1, i, i * 10}, &num);
    EXPECT_EQ(num, 3);
    ASSERT_NE(findstruct(base, num, 2), nullptr);
    EXPECT_EQ(findstruct(base, num, 2)->payload, 20);
    EXPECT_EQ(findstruct(base, num, 9), nullptr);

    findstruct(base, num, 2)->used = 0;  // removed: the slot is free
    EXPECT_EQ(findstruct(base, num, 2), nullptr);
    Rec* old = base;
    Rec* slot = addstruct(&base, Rec{1, 4, 40}, &num);
    EXPECT_EQ(base, old);  // the middle slot is reused without moving
    EXPECT_EQ(slot, &base[1]);
    EXPECT_EQ(num, 3);

    slot = addstruct(&base, Rec{1, 5, 50}, &num);  // full: grows by one
    EXPECT_EQ(num, 4);
    EXPECT_EQ(slot, &base[3]);
    EXPECT_EQ(findstruct(base, num, 1)->payload, 10);
    EXPECT_EQ(findstruct(base, num, 4)->payload, 40);
    EXPECT_EQ(findstruct(base, num, 5)->payload, 50);
    EXPECT_EQ(findstruct<Rec>(nullptr, 0, 1), nullptr);
    MyFree(&base);
}

// A block released through a second copy of its pointer is unknown to the
// table: the process stops with status 1 and the PANIC line in the debug
// log (here the standard error).
TEST_F(MemoryTest, DoubleFreeIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dodebug = 1;
            debug_fd = 2;
            char* a = nullptr;
            mstrcpy(&a, "x");
            char* b = a;
            MyFree(&a);
            MyFree(&a);  // the same, now null, pointer: nothing happens
            MyFree(&b);
        },
        testing::ExitedWithCode(1),
        "\\(MyFree\\) PANIC: MyFree\\(0x[0-9a-f]+\\); Unregistered memory block");
}

}  // namespace
}  // namespace vorn::test
