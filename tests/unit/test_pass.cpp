// Password hashing. The pinned hashes guard every stored userlist: a change
// to the alphabet, the mask or the steps would lock every user out.
#include <cctype>
#include <random>
#include <set>
#include <string>

#include "fixture.h"
#include "function.h"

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

TEST_F(PassTest, HashShapeAndIndependence) {
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::mt19937 gen(11);
    for (int round = 0; round < 500; round++) {
        std::string plain;
        for (std::size_t i = 1 + gen() % 64; i > 0; i--) plain += static_cast<char>(1 + gen() % 255);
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

TEST_F(PassTest, MakepassAndPassmatch) {
    char stored[PASSBUF] = {};
    makepass(stored, "hunter2");
    EXPECT_EQ(std::string(stored).size(), 10u);
    EXPECT_EQ(passmatch("hunter2", stored), 1);
    EXPECT_EQ(passmatch("hunter3", stored), 0);
    EXPECT_EQ(passmatch("Hunter2", stored), 0);

    std::string upper = stored;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(passmatch("hunter2", upper.c_str()), 1);  // stored hash in any case

    EXPECT_EQ(passmatch("", stored), 0);
    EXPECT_EQ(passmatch(nullptr, stored), 0);
    EXPECT_EQ(passmatch("hunter2", ""), 0);
    EXPECT_EQ(passmatch("hunter2", nullptr), 0);
}

}  // namespace
}  // namespace vorn::test
