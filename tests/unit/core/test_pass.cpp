// Password hashing. The pinned hashes guard every stored userlist: a change
// to the alphabet, the mask or the steps would lock every user out.
#include <cctype>
#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "core/function.h"
#include "fixture.h"

namespace vorn::test {
namespace {

class PassTest : public VornTest {};

TEST_F(PassTest, PinnedHashes) {
    const std::pair<std::string, const char*> rows[] = {
        {"secret", "0JnCerEwDd"},
        {"a", "cbel-h2uxt"},
        {"password123", "aAQhto7d0l"},
        {"Quillvorn", "mWBp3w496d"},
        {std::string(100, 'x'), "J-gxkIunQt"},
        {"\xe9t\xe9", "mX2iOtj1Q-"},  // bytes above 0x7f hash as their 8 bits
    };
    for (const auto& [plain, hash] : rows) EXPECT_STREQ(cipher(plain.c_str()), hash) << plain;
}

// The hash written out on 64-bit registers: shifts on the whole register,
// complement and negation on the halves as the steps say.
std::string hash_by_steps(const std::string& arg) {
    const char pctab[] = "dE2taIkXj9vTl+fPWg3woDQZBc0SA41nRUsuHLrzbC8O5yxmVKqGYpJi7eNhFM6-";
    const std::uint64_t K = 0x00200400u;
    std::uint64_t B1 = 0, B2 = 0, B4 = 0;
    auto halves = [](std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; };
    auto step = [&] {
        B2 = B2 ^ B1 ^ (B2 >> 2);
        auto B2a = static_cast<std::uint32_t>(B2 >> 32), B2b = static_cast<std::uint32_t>(B2);
        auto B4a = static_cast<std::uint32_t>(B4 >> 32), B4b = static_cast<std::uint32_t>(B4);
        B4a = ~B4a ^ B2a;
        B4b = (0u - B4b) ^ B2b;
        B2a = ~B2a ^ B4a;
        B2b = (0u - B2b) ^ B4b;
        B4 = halves(B4a, B4b);
        B2 = halves(B2a, B2b);
        B1 >>= 1;
    };
    for (unsigned char c : arg) {
        for (int bit = 0; bit < 8; bit++) {
            if ((c >> bit) & 1u) B1 |= (K << 32) | K;
            step();
        }
    }
    while (B1 != 0) step();
    std::string out;
    for (int i = 0; i < 10; i++, B4 >>= 6) out += pctab[B4 & 63u];
    return out;
}

TEST_F(PassTest, FollowsTheStepsOnWholeRegisters) {
    std::mt19937 gen(23);
    for (int round = 0; round < 2000; round++) {
        std::string plain;
        for (std::size_t i = 1 + gen() % 40; i > 0; i--)
            plain += static_cast<char>(1 + gen() % 255);
        ASSERT_EQ(cipher(plain.c_str()), hash_by_steps(plain)) << plain;
    }
}

TEST_F(PassTest, HashShapeAndIndependence) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::mt19937 gen(11);
    for (int round = 0; round < 500; round++) {
        std::string plain;
        for (std::size_t i = 1 + gen() % 64; i > 0; i--)
            plain += static_cast<char>(1 + gen() % 255);
        std::string h = cipher(plain.c_str());
        ASSERT_EQ(h.size(), 10u);
        ASSERT_EQ(h.find_first_not_of(alphabet), std::string::npos) << h;
        cipher("something else in between");
        ASSERT_EQ(cipher(plain.c_str()), h);  // no state carried between calls
    }
    std::set<std::string> near;  // passwords one bit or one character apart
    for (const char* p : {"secret", "Secret", "secreu", "secret1", "ssecret", "secre"}) {
        near.insert(cipher(p));
    }
    EXPECT_EQ(near.size(), 6u);
    EXPECT_EQ(cipher(""), nullptr);
    EXPECT_EQ(cipher(nullptr), nullptr);
}

// New passwords: salted Argon2id strings that keep the password's case and
// fit the userlist record and one PASS line.
TEST_F(PassTest, MakepassWritesSaltedArgon2id) {
    char stored[PASSBUF] = {};
    char again[PASSBUF] = {};
    makepass(stored, "hunter2");
    makepass(again, "hunter2");
    const std::string s = stored;
    EXPECT_EQ(s.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << s;
    EXPECT_LT(s.size(), static_cast<std::size_t>(PASSBUF));
    EXPECT_EQ(s.find_first_of(" \t\r\n"), std::string::npos) << s;
    EXPECT_STRNE(stored, again);  // salted: one password, two strings
    EXPECT_EQ(passmatch("hunter2", stored), 1);
    EXPECT_EQ(passmatch("hunter2", again), 1);
    EXPECT_EQ(passmatch("Hunter2", stored), 0);  // case is kept
    EXPECT_EQ(passmatch("hunter3", stored), 0);
    EXPECT_EQ(passmatch("", stored), 0);
    EXPECT_EQ(passmatch(nullptr, stored), 0);
    EXPECT_EQ(pass_needs_upgrade(stored), 0);

    makepass(stored, "");
    EXPECT_STREQ(stored, "");
}

// Hashes of earlier versions keep matching as they always did, stored in
// any letter case, and are due for an upgrade.
TEST_F(PassTest, OldHashesStillMatch) {
    char stored[PASSBUF] = {};
    stringcpy(stored, cipher("hunter2"));
    EXPECT_EQ(passmatch("hunter2", stored), 1);
    EXPECT_EQ(passmatch("hunter3", stored), 0);
    EXPECT_EQ(passmatch("Hunter2", stored), 0);

    std::string upper = stored;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(passmatch("hunter2", upper.c_str()), 1);  // stored hash in any case
    EXPECT_EQ(passmatch("hunter2", (upper + "x").c_str()), 0);
    EXPECT_EQ(passmatch("hunter2", upper.substr(0, 9).c_str()), 0);

    EXPECT_EQ(passmatch("", stored), 0);
    EXPECT_EQ(passmatch(nullptr, stored), 0);
    EXPECT_EQ(passmatch("hunter2", ""), 0);
    EXPECT_EQ(passmatch("hunter2", nullptr), 0);
    EXPECT_EQ(pass_needs_upgrade(stored), 1);
    EXPECT_EQ(pass_needs_upgrade(""), 0);
}

TEST_F(PassTest, SecretEqual) {
    const struct {
        const char* offered;
        const char* stored;
        int want;
    } rows[] = {
        {"linkpass", "linkpass", 1},
        {"linkpass", "Linkpass", 0},
        {"linkpas", "linkpass", 0},
        {"linkpasss", "linkpass", 0},
        {"", "", 1},
        {"", "linkpass", 0},
        {"linkpass", "", 0},
        {nullptr, "linkpass", 0},
        {"linkpass", nullptr, 0},
        {"\xff\x80", "\xff\x80", 1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(secret_equal(r.offered, r.stored), r.want)
            << (r.offered ? r.offered : "(null)") << " / " << (r.stored ? r.stored : "(null)");
    }
}

}  // namespace
}  // namespace vorn::test
