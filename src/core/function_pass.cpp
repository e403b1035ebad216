// Password hashing. New passwords are stored as salted Argon2id strings
// (libsodium); the 10-character results of the old scrambler below are still
// accepted, so userlist files of earlier versions keep working and upgrade as
// their users log in. pctab and K must never change: every old stored
// password depends on them.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/debug.h"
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

namespace {

// Argon2id for a bot: about 19 MiB and 2 passes (one lane), a few tens of
// milliseconds per check. libsodium takes the memory for each call and gives
// it back before returning.
constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19u << 20;

// Bounds on the parameters of a stored string that a check will run with, so
// that a doctored file cannot make one check take gigabytes or minutes.
constexpr long kMaxMemKiB = 65536;
constexpr long kMaxPasses = 8;
constexpr long kMaxLanes = 8;

// libsodium's set-up (done once; later calls return at once). A failure
// leaves no way to hash.
void sodium_ready() {
    if (sodium_init() < 0) out_of_memory();
}

// Reads "<key>=<decimal>" at *p (then one `end` character); false when absent.
bool param(const char** p, char key, char end, long* value) {
    const char* s = *p;
    if (s[0] != key || s[1] != '=' || s[2] < '0' || s[2] > '9') return false;
    long v = 0;
    for (s += 2; *s >= '0' && *s <= '9'; s++) {
        if (v > 100000000) return false;
        v = v * 10 + (*s - '0');
    }
    if (*s != end) return false;
    *value = v;
    *p = s + 1;
    return true;
}

// True when `encoded` names Argon2id parameters within the bounds above.
bool argon2id_params_sane(const char* encoded) {
    const char* p = encoded + std::strlen(ARGON2ID_PREFIX);
    long version = 0, mem = 0, passes = 0, lanes = 0;
    if (!param(&p, 'v', '$', &version)) return false;
    if (!param(&p, 'm', ',', &mem) || !param(&p, 't', ',', &passes) || !param(&p, 'p', '$', &lanes))
        return false;
    return mem <= kMaxMemKiB && passes >= 1 && passes <= kMaxPasses && lanes >= 1 &&
           lanes <= kMaxLanes;
}

// ASCII letters folded to lower case without a branch on the value.
unsigned char fold(unsigned char c) {
    return static_cast<unsigned char>(c + 32u * (static_cast<unsigned>(c - 'A') < 26u ? 1u : 0u));
}

// The comparison of secret_equal, optionally without regard to ASCII case.
int equal_in_constant_time(const char* offered, const char* stored, bool nocase) {
    if (offered == nullptr || stored == nullptr) return 0;
    const std::size_t lo = std::strlen(offered);
    const std::size_t ls = std::strlen(stored);
    unsigned diff = lo != ls ? 1u : 0u;
    for (std::size_t i = 0; i < lo; i++) {
        auto a = static_cast<unsigned char>(offered[i]);
        auto b = static_cast<unsigned char>(i < ls ? stored[i] : 0);
        if (nocase) {
            a = fold(a);
            b = fold(b);
        }
        diff |= static_cast<unsigned>(a ^ b);
    }
    return diff == 0 ? 1 : 0;
}

}  // namespace

bool is_argon2id(const char* encoded) {
    return encoded != nullptr &&
           std::strncmp(encoded, ARGON2ID_PREFIX, std::strlen(ARGON2ID_PREFIX)) == 0;
}

void makepass(char (&encoded)[PASSBUF], const char* plain) {
    if (plain == nullptr || *plain == '\0') {
        encoded[0] = '\0';
        return;
    }
    static_assert(PASSBUF >= crypto_pwhash_STRBYTES);
    sodium_ready();
    char out[crypto_pwhash_STRBYTES];
    // Fails only when the memory for the hash cannot be had.
    if (crypto_pwhash_str_alg(out, plain, std::strlen(plain), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        out_of_memory();
    stringcpy(encoded, out, PASSBUF);
    sodium_memzero(out, sizeof out);
}

int passmatch(const char* plain, const char* encoded) {
    if (plain == nullptr || *plain == '\0' || encoded == nullptr || *encoded == '\0') return 0;
    if (is_argon2id(encoded)) {
        if (!argon2id_params_sane(encoded)) return 0;
        if (std::strlen(encoded) >= crypto_pwhash_STRBYTES) return 0;
        sodium_ready();
        return crypto_pwhash_str_verify(encoded, plain, std::strlen(plain)) == 0 ? 1 : 0;
    }
    return equal_in_constant_time(cipher(plain), encoded, true);
}

void pass_dummy_check(const char* plain) {
    // Made once, with the parameters of every new password, so that the
    // check costs what a real one costs.
    static char dummy[PASSBUF] = "";
    if (dummy[0] == '\0') makepass(dummy, "no password is this one");
    passmatch(plain != nullptr && *plain != '\0' ? plain : "-", dummy);
}

int pass_needs_upgrade(const char* encoded) {
    if (encoded == nullptr || *encoded == '\0') return 0;
    if (!is_argon2id(encoded)) return 1;
    sodium_ready();
    return crypto_pwhash_str_needs_rehash(encoded, kOpsLimit, kMemLimit) != 0 ? 1 : 0;
}

int secret_equal(const char* offered, const char* stored) {
    return equal_in_constant_time(offered, stored, false);
}

}  // namespace vorn
