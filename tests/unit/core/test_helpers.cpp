// The shared helpers of core/function.h and the handlers' argument check:
// the printf-style buffer, the ASCII folds, one number rule per purpose.
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "core/function.h"
#include "fixture.h"

namespace vorn::test {
namespace {

class HelpersTest : public VornTest {};

template <std::size_t N>
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const BasicFormatBuf<N> msg(format, ap);
    va_end(ap);
    EXPECT_EQ(msg.len(), std::strlen(msg.text()));
    return msg.text();
}

TEST_F(HelpersTest, FormatBufFormatsAndCutsAtItsSize) {
    EXPECT_EQ(formatted<MSGBUF>("%s=%i", "n", 42), "n=42");
    EXPECT_EQ(formatted<MSGBUF>("%s", ""), "");
    EXPECT_EQ(formatted<6>("%s", "abcdef"), "abcde");
    EXPECT_EQ(formatted<6>("%s", "abcde"), "abcde");
    const std::string longer(MSGBUF + 10, 'x');
    EXPECT_EQ(formatted<MSGBUF>("%s", longer.c_str()).size(), static_cast<std::size_t>(MSGBUF - 1));
}

TEST_F(HelpersTest, AsciiFoldsTouchOnlyLetters) {
    struct Row {
        char in, upper, lower;
    };
    const Row rows[] = {{'a', 'A', 'a'}, {'z', 'Z', 'z'},         {'A', 'A', 'a'}, {'Z', 'Z', 'z'},
                        {'@', '@', '@'}, {'[', '[', '['},         {'`', '`', '`'}, {'{', '{', '{'},
                        {'0', '0', '0'}, {'\xc3', '\xc3', '\xc3'}};
    for (const Row& r : rows) {
        EXPECT_EQ(ascii_upper(r.in), r.upper) << r.in;
        EXPECT_EQ(ascii_lower(r.in), r.lower) << r.in;
        EXPECT_EQ(ascii_lower(static_cast<unsigned char>(r.in)),
                  static_cast<unsigned char>(r.lower));
    }
    char word[] = "Help-me_[x]\xc3\xa9";
    ascii_upper_text(word);
    EXPECT_STREQ(word, "HELP-ME_[X]\xc3\xa9");
}

TEST_F(HelpersTest, ArgumentCheckWantsEveryWordNonEmpty) {
    EXPECT_TRUE(need_args(nullptr, "CLVL", {"a", "b"}));
    EXPECT_FALSE(need_args(nullptr, "CLVL", {"a", nullptr}));
    EXPECT_FALSE(need_args(nullptr, "CLVL", {"", "b"}));
    EXPECT_TRUE(need_word(nullptr, "x", NO_NICK));
    EXPECT_FALSE(need_word(nullptr, nullptr, NO_NICK));
    EXPECT_FALSE(need_word(nullptr, "", NO_NICK));
}

// A command's number argument: sign and leading digits, saturating, 0 for none.
TEST_F(HelpersTest, CommandNumber) {
    struct Row {
        const char* in;
        int value;
    };
    const Row rows[] = {
        {"12", 12},
        {"007", 7},
        {"+7", 7},
        {"-3", -3},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {" 5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
    };
    for (const Row& r : rows) EXPECT_EQ(command_number(r.in), r.value) << r.in;
    EXPECT_EQ(command_number(nullptr), 0);
}

// The code of a numeric server word: digits only, up to six; -1 otherwise.
TEST_F(HelpersTest, NumericCode) {
    struct Row {
        const char* in;
        long value;
    };
    const Row rows[] = {
        {"001", 1},     {"433", 433},    {"0", 0},   {"999999", 999999},
        {"0000001", 1}, {"1000000", -1}, {"", -1},   {"PRIVMSG", -1},
        {"12a", -1},    {"-1", -1},      {"+1", -1}, {" 1", -1},
    };
    for (const Row& r : rows) EXPECT_EQ(numeric_code(r.in), r.value) << r.in;
}

// A number word of a server reply: the whole word as strtol reads it, else the fallback.
TEST_F(HelpersTest, ReplyNumber) {
    struct Row {
        const char* in;
        long value;
    };
    const Row rows[] = {
        {"42", 42},
        {"-5", -5},
        {"+5", 5},
        {" 7", 7},
        {"7 ", -9},
        {"12x", -9},
        {"x", -9},
        {" ", -9},
        {"-", -9},
        {"", -9},
        {"99999999999999999999", LONG_MAX},
    };
    for (const Row& r : rows) EXPECT_EQ(reply_number(r.in, -9), r.value) << r.in;
    EXPECT_EQ(reply_number(nullptr, 3), 3);
}

// A setting's number: strtol's leading number, clamped to int, 0 for none.
TEST_F(HelpersTest, SettingNumber) {
    struct Row {
        const char* in;
        int value;
    };
    const Row rows[] = {
        {"12", 12},
        {"  12", 12},
        {"12abc", 12},
        {"abc", 0},
        {"+3", 3},
        {"-3", -3},
        {"0x10", 0},
        {"", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Row& r : rows) EXPECT_EQ(setting_number(r.in), r.value) << r.in;
    EXPECT_EQ(setting_number(nullptr), 0);
}

// A configuration number in a range with up to `decimals` decimals, scaled.
TEST_F(HelpersTest, FixedNumber) {
    struct Row {
        const char* in;
        int decimals;
        long long lo, hi, value;
    };
    const Row rows[] = {
        {"5", 0, 1, 1000, 5},
        {"1000", 0, 1, 1000, 1000},
        {"0", 0, 1, 1000, -1},     // below the range
        {"1001", 0, 1, 1000, -1},  // above it
        {"1.5", 0, 1, 1000, -1},   // no decimals allowed
        {"-1", 0, 1, 1000, -1},
        {"99999999999999999999", 0, 1, 1000, -1},
        {"2.5", 3, 1, 1000000, 2500},
        {"0.001", 3, 1, 1000000, 1},
        {"0.0001", 3, 1, 1000000, -1},  // one decimal too many
        {"1.", 3, 1, 1000000, 1000},
        {".5", 3, 1, 1000000, 500},
        {"1.2.3", 3, 1, 1000000, -1},
        {"1000", 3, 1, 1000000, 1000000},
        {"1000.001", 3, 1, 1000000, -1},
        {"1e3", 3, 1, 1000000, -1},
        {"", 0, 1, 1000, -1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(fixed_number(r.in, r.decimals, r.lo, r.hi), r.value) << r.in;
    }
    EXPECT_EQ(fixed_number(nullptr, 0, 1, 1000), -1);
}

}  // namespace
}  // namespace vorn::test
