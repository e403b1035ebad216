// The wildcard matcher behind every userlist, shitlist, kicksay and ban
// decision: `*` any run, `?` one character, a backslash makes a following
// `*` or `?` literal; letters fold by ASCII only (not the IRC mapping).
#include "core/function.h"
#include "global.h"

namespace vorn {

namespace {

// ASCII lower-casing as a table: A-Z to a-z, every other byte itself.
constexpr struct FoldTable {
    unsigned char t[256];
    constexpr FoldTable() : t() {
        for (int i = 0; i < 256; i++) {
            t[i] = ascii_lower(static_cast<unsigned char>(i));
        }
    }
} kFold;

inline unsigned char fold(unsigned char c) { return kFold.t[c]; }

int match_steps(const char* ma, const char* na, int& count);

}  // namespace

// Returns 0 when `na` matches `ma`, 1 otherwise. Iterative, allocation-free,
// backtracking only to the most recent `*`, so the worst case is the product
// of the two lengths. `nummatch` counts every successful character step of
// the call, those of abandoned attempts included (num_matches scores by it).
int matches(const char* ma, const char* na) {
    int count = 0;  // kept in a register; the global is written once
    int r = match_steps(ma, na, count);
    nummatch = count;
    return r;
}

namespace {

int match_steps(const char* ma, const char* na, int& count) {
    if (ma == nullptr || na == nullptr) return 1;
    const auto* mask = reinterpret_cast<const unsigned char*>(ma);
    const auto* m = mask;
    const auto* n = reinterpret_cast<const unsigned char*>(na);
    const unsigned char* sm = m;
    const unsigned char* sn = n;
    bool wild = false;
    bool resume = false;  // resuming after a full mask: skip the end tests
    // The character an attempt from sm must begin with (0: any). A start
    // whose first character differs fails at once without counting a step,
    // so such starts are skipped in one sweep.
    unsigned char lead = 0;
    auto next_start = [&]() {
        sn++;
        if (lead != 0) {
            while (*sn != '\0' && fold(*sn) != lead) sn++;
        }
        m = sm;
        n = sn;
    };

    for (;;) {
        if (!resume) {
            if (*m == '\0') {
                if (*n == '\0') return 0;
                // A trailing `*`, perhaps followed by `?`s, absorbs the rest.
                if (m > mask) {
                    const unsigned char* p = m - 1;
                    while (p > mask && *p == '?') p--;
                    if (*p == '*' && p > mask && p[-1] != '\\') return 0;
                }
                if (!wild) return 1;
                if (*sn == '\0') return 1;  // nothing left to give the last `*`
                next_start();
                if (lead != 0 && *sn == '\0') return 1;
                resume = true;
                continue;
            }
            if (*n == '\0') {
                while (*m == '*') m++;
                return *m == '\0' ? 0 : 1;
            }
        }
        resume = false;

        if (*m == '*') {
            while (*m == '*') m++;
            wild = true;
            sm = m;
            sn = n;
            if (*m == '\\' && (m[1] == '*' || m[1] == '?')) {
                lead = m[1];
            } else {
                lead = *m == '?' ? 0 : fold(*m);
            }
        }
        bool escaped = false;
        if (*m == '\\' && (m[1] == '*' || m[1] == '?')) {
            m++;
            escaped = true;
        }
        if (fold(*m) == fold(*n) || (*m == '?' && !escaped)) {
            count++;
            if (*m != '\0') m++;
            if (*n != '\0') n++;
            continue;
        }
        if (!wild) return 1;
        if (*sn == '\0') return 1;  // the name is used up: no later start
        next_start();
        if (lead != 0 && *sn == '\0') return 1;
    }
}

}  // namespace

int num_matches(const char* spec, const char* what) {
    return matches(spec, what) == 0 ? nummatch + 1 : 0;
}

}  // namespace vorn
