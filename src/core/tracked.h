// The C++ face of the tracked allocator.
//
// Every heap block of the process state is registered in the tracker so that
// the diagnostics can list every block and mark what nothing reaches:
//  - records derive from Tracked, whose operator new/delete go through
//    MyMalloc/MyFree;
//  - owned texts are tracked `char*` made with mstrcpy and released with
//    MyFree (or held by an MStr);
//  - aStrp keeps link and text in one block (strp_make);
//  - growable ident-addressed arrays use addstruct/findstruct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

namespace vorn {

// Returns a new zero-filled block of `size` bytes, registered in the table.
// Allocation failure writes the dump and ends the process with status 1.
void* MyMalloc(std::size_t size);

// Releases a registered block; an unknown block is a PANIC (status 1).
void MyFreeBlock(void* block);

// Releases *mem when it is not null and sets it to null.
template <class T>
inline void MyFree(T** mem) {
    if (mem != nullptr && *mem != nullptr) {
        MyFreeBlock(const_cast<void*>(static_cast<const void*>(*mem)));
        *mem = nullptr;
    }
}

// Sets *dest to a tracked copy of src (null for a null src) and returns it.
// Does not release what *dest held before.
char* mstrcpy(char** dest, const char* src);

// Number of live tracked blocks (tests check it returns to its baseline).
std::size_t live_blocks();

// Leak check marks (the dump clears all, touches every reachable block).
void memreset();
void memtouch(const void* addr);

// Names `fn` as the owner of the next block (the dump prints its name);
// with `keep_caller` only when no caller has named one yet. Every
// allocation clears the name.
void set_mallocdoer(void* fn, bool keep_caller);

template <class F>
inline void alloc_by(F* fn) {
    set_mallocdoer(reinterpret_cast<void*>(fn), false);
}

// The helper's own name for a block whose caller named no owner.
template <class F>
inline void alloc_by_default(F* fn) {
    set_mallocdoer(reinterpret_cast<void*>(fn), true);
}

// One tracked block, and a block of 200 of them.
struct aME {
    void* area;
    void* doer;
    time_t when;
    std::uint32_t size;  // the block's size, UINT32_MAX for larger ones (only the dump reads it)
    char touch;
};

struct aMEA {
    aMEA* next;
    aME mme[200];
};

// Base of records whose blocks are tracked.
struct Tracked {
    static void* operator new(std::size_t n) { return MyMalloc(n); }
    static void operator delete(void* p) { MyFreeBlock(p); }
};

// An owned tracked text: set = release then copy.
class MStr {
public:
    MStr() = default;
    explicit MStr(const char* s) { mstrcpy(&p_, s); }
    MStr(const MStr&) = delete;
    MStr& operator=(const MStr&) = delete;
    ~MStr() { MyFree(&p_); }
    MStr& operator=(const char* s) {
        char* old = p_;
        p_ = nullptr;
        mstrcpy(&p_, s);
        MyFree(&old);
        return *this;
    }
    char* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives up ownership.
    char* release() {
        char* r = p_;
        p_ = nullptr;
        return r;
    }

private:
    char* p_ = nullptr;
};

// Replaces an owned raw text: releases *dest, then copies src.
inline void mstrset(char** dest, const char* src) {
    char* old = *dest;
    *dest = nullptr;
    mstrcpy(dest, src);
    MyFree(&old);
}

// ---------------------------------------------------------------- aStrp
struct aStrp;

// A new list element holding `text` (link and text in one block).
aStrp* strp_make(const char* text);

// Appends a new element at the end of the list *list; returns it.
aStrp* strp_append(aStrp** list, const char* text);

// Releases every element of *list and sets it to null.
void strp_free(aStrp** list);

// ---------------------------------------------------------------- arrays
// The first of `num` records starting at `base` whose `used` is set and whose
// `ident` equals `ident`; null when none.
template <class T>
T* findstruct(T* base, int num, int ident) {
    for (int i = 0; base != nullptr && i < num; i++) {
        if (base[i].used && base[i].ident == ident) return &base[i];
    }
    return nullptr;
}

// Stores a copy of `rec` in the first free slot of *base (*num slots),
// growing the array by one slot when every slot is used; returns the slot.
// The array may move: keep idents, not pointers, across this call.
template <class T>
T* addstruct(T** base, const T& rec, int* num) {
    if (*base == nullptr || *num <= 0) {
        MyFree(base);
        alloc_by_default(&addstruct<T>);
        *base = static_cast<T*>(MyMalloc(sizeof(T)));
        std::memcpy(static_cast<void*>(*base), &rec, sizeof(T));
        *num = 1;
        return *base;
    }
    for (int i = 0; i < *num; i++) {
        if (!(*base)[i].used) {
            std::memcpy(static_cast<void*>(&(*base)[i]), &rec, sizeof(T));
            return &(*base)[i];
        }
    }
    alloc_by_default(&addstruct<T>);
    T* grown = static_cast<T*>(MyMalloc(sizeof(T) * (static_cast<std::size_t>(*num) + 1)));
    std::memcpy(static_cast<void*>(grown), *base, sizeof(T) * static_cast<std::size_t>(*num));
    MyFree(base);
    *base = grown;
    T* slot = &grown[*num];
    (*num)++;
    std::memcpy(static_cast<void*>(slot), &rec, sizeof(T));
    return slot;
}

}  // namespace vorn
