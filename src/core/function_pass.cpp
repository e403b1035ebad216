// Password hashing: a fixed, unsalted one-way scrambler. The userlist files
// hold its 10-character results, so pctab and K below must never change:
// every stored password depends on them.
#include <cstdint>
#include <cstring>

#include "core/function.h"

namespace vorn {

namespace {

// The output alphabet: letters, digits, '+' and '-' (nothing the userlist
// file treats specially), in this program's own order.
constexpr char pctab[] = "dE2taIkXj9vTl+fPWg3woDQZBc0SA41nRUsuHLrzbC8O5yxmVKqGYpJi7eNhFM6-";
static_assert(sizeof pctab == 65);

// Injected into both words of B1 for every 1 bit of the input: one bit in
// each 16-bit half.
constexpr std::uint32_t K = 0x00200400u;

// The three 64-bit registers, each as a high (a) and a low (b) word.
struct Scrambler {
    std::uint32_t B1a = 0, B1b = 0;  // shift register
    std::uint32_t B2a = 0, B2b = 0;  // accumulator
    std::uint32_t B4a = 0, B4b = 0;  // output

    // One step: accumulate, mix into the output, feed back, shift.
    void step() {
        std::uint32_t B3a = B2a >> 2;
        std::uint32_t B3b = (B2b >> 2) | (B2a << 30);
        B2a = B2a ^ B1a ^ B3a;
        B2b = B2b ^ B1b ^ B3b;
        B4a = ~B4a ^ B2a;
        B4b = (0u - B4b) ^ B2b;
        B2a = ~B2a ^ B4a;
        B2b = (0u - B2b) ^ B4b;
        B1b = (B1b >> 1) | (B1a << 31);
        B1a >>= 1;
    }
    bool b1_empty() const { return B1a == 0 && B1b == 0; }
};

}  // namespace

char* cipher(const char* arg) {
    static char res[40];
    if (arg == nullptr || *arg == '\0') return nullptr;
    Scrambler s;
    for (const auto* p = reinterpret_cast<const unsigned char*>(arg); *p != '\0'; p++) {
        unsigned R1 = *p;
        for (int i = 0; i < 8; i++, R1 >>= 1) {
            if (R1 & 1u) {
                s.B1a |= K;
                s.B1b |= K;
            }
            s.step();
        }
    }
    while (!s.b1_empty()) s.step();
    for (int i = 0; i < 10; i++) {
        res[i] = pctab[s.B4b & 63u];
        s.B4b = (s.B4b >> 6) | (s.B4a << 26);
        s.B4a >>= 6;
    }
    res[10] = '\0';
    return res;
}

void makepass(char* encoded, const char* plain) {
    const char* hash = cipher(plain);
    stringcpy(encoded, hash != nullptr ? hash : "", 11);
}

int passmatch(const char* plain, const char* encoded) {
    if (plain == nullptr || *plain == '\0' || encoded == nullptr) return 0;
    return Strcasecmp(cipher(plain), encoded) == 0 ? 1 : 0;
}

}  // namespace vorn
