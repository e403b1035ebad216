// Tokens, numbers, link escaping, greeting templates, command aliases and
// random-reply lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "commands/commands.h"
#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/combot.h"
#include "net/socket.h"
#include "scratch_dir.h"
#include "server_pipe.h"

namespace vorn::test {
namespace {

class TextTest : public VornTest {};

TEST_F(TextTest, Utf8CutKeepsCharactersWhole) {
    const struct {
        const char* text;
        std::size_t max, cut;
    } rows[] = {
        {"abcdef", 4, 4},
        {"abc", 5, 3},                  // short enough: whole
        {"ab\xC3\xA9z", 3, 2},          // inside "é": before it
        {"ab\xC3\xA9z", 4, 4},          // right after it
        {"a\xE2\x82\xAC", 2, 1},        // after the lead of "€"
        {"a\xE2\x82\xAC", 3, 1},        // after its second byte
        {"\xF0\x9F\x98\x80x", 3, 0},    // inside a 4-byte character
        {"ab\x80\x80\x80\x80z", 4, 4},  // continuation bytes without a lead: as asked
        {"a\xC3\x80\x80z", 3, 3},       // a 2-byte lead cannot own two: as asked
    };
    for (const auto& r : rows)
        EXPECT_EQ(utf8_cut(r.text, std::strlen(r.text), r.max), r.cut) << r.text << " " << r.max;
}

TEST_F(TextTest, GetTokenSkipsRunsOfSeparators) {
    char text[] = "  a,,b ";
    char* p = text;
    EXPECT_STREQ(get_token(&p, " ,"), "a");
    EXPECT_STREQ(p, "b ");
    EXPECT_STREQ(get_token(&p, " ,"), "b");
    EXPECT_EQ(get_token(&p, " ,"), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "");

    char last[] = "word";
    p = last;
    EXPECT_STREQ(get_token(&p, " "), "word");
    EXPECT_STREQ(p, "");
    EXPECT_EQ(get_token(&p, " "), nullptr);

    char* null_cursor = nullptr;
    EXPECT_EQ(get_token(&null_cursor, " "), nullptr);
    EXPECT_EQ(get_token(nullptr, " "), nullptr);
}

TEST_F(TextTest, ChopTakesSpaceWords) {
    char text[] = "one   two three";
    char* p = text;
    EXPECT_STREQ(chop(&p), "one");
    EXPECT_STREQ(p, "two three");
    EXPECT_STREQ(chop(&p), "two");
    EXPECT_STREQ(chop(&p), "three");
    EXPECT_STREQ(p, "");
    EXPECT_EQ(chop(&p), nullptr);

    char blanks[] = "    ";
    p = blanks;
    EXPECT_EQ(chop(&p), nullptr);
    char tabbed[] = "a\tb c";
    p = tabbed;
    EXPECT_STREQ(chop(&p), "a\tb");  // only the space separates
}

TEST_F(TextTest, TerminateAndStrcatAndRight) {
    char line[] = "PRIVMSG #c :hi\r\n";
    EXPECT_STREQ(terminate(line, "\r\n"), "PRIVMSG #c :hi");
    char plain[] = "abc";
    EXPECT_STREQ(terminate(plain, "xyz"), "abc");
    EXPECT_STREQ(terminate(nullptr, "x"), "");
    EXPECT_STREQ(terminate(plain, nullptr), "");

    char buf[32] = "ab";
    char* end = Strcat(buf, "cd");
    EXPECT_EQ(end, buf + 4);
    end = Strcat(end, "ef");
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(*end, '\0');

    char small[6] = "ab";
    char* e = Strcat(small, "cdefgh", small + sizeof small);
    EXPECT_STREQ(small, "abcde");  // cut, never past the end
    EXPECT_EQ(e, small + 5);
    EXPECT_EQ(Strcat(e, "x", small + sizeof small), small + 5);
    EXPECT_STREQ(small, "abcde");

    EXPECT_STREQ(right("abcdef", 3), "def");
    EXPECT_STREQ(right("ab", 3), "ab");
    EXPECT_STREQ(right("ab", 0), "");
}

TEST_F(TextTest, AtoiIsStrict) {
    struct Row {
        const char* in;
        bool ok;
        int value;
    };
    const Row rows[] = {
        {"-12", true, -12},
        {"0", true, 0},
        {"007", true, 7},
        {"-", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},  // does not fit an int
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"12a", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"--5", false, 0},
        {"", false, 0},
    };
    for (const Row& r : rows) {
        int* v = Atoi(r.in);
        if (!r.ok) {
            EXPECT_EQ(v, nullptr) << r.in;
            continue;
        }
        EXPECT_NE(v, nullptr) << r.in;
        if (v != nullptr) {
            EXPECT_EQ(*v, r.value) << r.in;
        }
    }
    EXPECT_EQ(Atoi(nullptr), nullptr);
}

TEST_F(TextTest, NumcharAndCapslevel) {
    EXPECT_EQ(numchar("aAbA", 'a'), 3);
    EXPECT_EQ(numchar("aAbA", 'A'), 3);
    EXPECT_EQ(numchar("[{", '['), 1);  // ASCII folding only
    EXPECT_EQ(numchar("", 'a'), 0);

    EXPECT_EQ(capslevel("HELLO world"), 45);
    EXPECT_EQ(capslevel("ABC"), 100);
    EXPECT_EQ(capslevel("!!!"), 0);
    EXPECT_EQ(capslevel("Ab"), 50);
    EXPECT_EQ(capslevel("ABc"), 66);  // rounded down
    EXPECT_EQ(capslevel(""), 0);
    EXPECT_EQ(capslevel(nullptr), 0);
}

TEST_F(TextTest, CheckForNumberTellsTheCaller) {
    aBot* bot = add_bot("Vorn");
    current = bot;
    ServerPipe pipe(bot);
    EXPECT_EQ(check_for_number("joe!j@h", "42 more"), 0);
    pipe.expect_nothing();
    EXPECT_EQ(check_for_number("joe!j@h", "x42"), 1);
    EXPECT_EQ(check_for_number("joe!j@h", nullptr), 1);
    pipe.expect_sent({"NOTICE joe :A number is expected instead of a string",
                      "NOTICE joe :A number is expected instead of a string"});
    no_info("joe!j@h", "ghost");
    pipe.expect_sent({"NOTICE joe :No information found for ghost"});
}

TEST_F(TextTest, EscapeRoundTrip) {
    EXPECT_STREQ(escape_string("a b\\c\r\nd"), "a\\sb\\\\c\\r\\nd");
    char back[] = "a\\sb\\\\c\\r\\nd\\x";
    EXPECT_STREQ(unescape_string(back), "a b\\c\r\ndx");

    std::mt19937 gen(3);
    const char alphabet[] = " \\\r\nabsnr";
    for (int round = 0; round < 2000; round++) {
        std::string line;
        for (std::size_t i = gen() % 40; i > 0; i--) line += alphabet[gen() % 9];
        std::string escaped = escape_string(line.c_str());
        EXPECT_EQ(escaped.find_first_of(" \r\n"), std::string::npos);  // one word
        EXPECT_EQ(std::string(unescape_string(escaped.data())), line);
    }
}

TEST_F(TextTest, EscapeCutsWholePairs) {
    std::string spaces(3000, ' ');
    std::string escaped = escape_string(spaces.c_str());
    EXPECT_EQ(escaped.size(), 2046u);  // 1023 pairs, none split
    EXPECT_EQ(std::string(unescape_string(escaped.data())), std::string(1023, ' '));
    std::string odd = std::string(2046, 'a') + " ";
    EXPECT_EQ(std::string(escape_string(odd.c_str())), std::string(2046, 'a'));
}

TEST_F(TextTest, Formatgreet) {
    const std::pair<const char*, const char*> rows[] = {
        {"Hi %n, 100%% sure", "Hi Joe, 100% sure"},
        {"50%", "50%"},  // a lone % at the end stays
        {"%x and %n%n", "%x and JoeJoe"},
        {"", ""},
    };
    for (const auto& [fmt, want] : rows) EXPECT_STREQ(formatgreet(fmt, "Joe"), want) << fmt;
    EXPECT_EQ(formatgreet(nullptr, "Joe"), nullptr);
    EXPECT_EQ(formatgreet("%n", nullptr), nullptr);
    std::string big(600, 'n');
    EXPECT_EQ(std::strlen(formatgreet("%n%n", big.c_str())), 511u);
}

void noop(char*, char*, char*, int) {}

class AliasTest : public VornTest {
protected:
    OnMsg table[4] = {{"OP", nullptr, noop, 0},
                      {"VOICE", nullptr, noop, 0},
                      {"KICK", nullptr, noop, 0},
                      {nullptr, nullptr, nullptr, 0}};
    void TearDown() override {
        for (OnMsg& row : table) MyFree(&row.alias);
        VornTest::TearDown();
    }
    std::string alias(const char* line) {
        std::string copy = line;
        testing::internal::CaptureStdout();
        add_alias_to(table, copy.data());
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(AliasTest, RegistersAndRefuses) {
    EXPECT_EQ(alias("VOICE OP"), "init: Alias replacing original command (ignored)\n");
    EXPECT_EQ(table[1].alias, nullptr);

    EXPECT_EQ(alias("VOICE = v"), "");
    ASSERT_NE(table[1].alias, nullptr);
    EXPECT_STREQ(table[1].alias, "V");  // upper-cased

    EXPECT_EQ(alias("VOICE V"), "init: Alias V already exists (ignored)\n");
    EXPECT_EQ(alias("OP\tV\r\n"), "init: Alias V already exists (ignored)\n");
    EXPECT_EQ(table[0].alias, nullptr);

    EXPECT_EQ(alias("voice VV"), "");  // replaces the row's previous alias
    EXPECT_STREQ(table[1].alias, "VV");
    EXPECT_EQ(alias("NOSUCH X"), "");
    EXPECT_EQ(alias("KICK"), "");
    EXPECT_EQ(table[2].alias, nullptr);
}

class RandTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        ASSERT_TRUE(dir_.create("vorn-rand"));
    }
    void TearDown() override {
        dir_.release();
        VornTest::TearDown();
    }
    std::string file(const std::string& name, const std::string& content) {
        dir_.put(name, content);
        return dir_ / name;
    }
    ScratchDir dir_;
};

TEST_F(RandTest, NeverTheLastOfSeveralLines) {
    std::string path = file("three.q", "X\n\nY\nZ\n");
    std::set<std::string> seen;
    for (unsigned seed = 1; seed <= 200; seed++) {
        seed_random(seed);
        const char* line = randstring(path.c_str());
        ASSERT_NE(line, nullptr);
        seen.insert(line);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"X", "Y"}));
}

TEST_F(RandTest, OneLineEmptyAndMissingFiles) {
    std::string one = file("one.q", "\nonly line\n\n");
    std::string empty = file("empty.q", "");
    std::string blank = file("blank.q", "\n\n\n");
    for (unsigned seed = 1; seed <= 20; seed++) {
        seed_random(seed);
        EXPECT_STREQ(randstring(one.c_str()), "only line");
    }
    EXPECT_EQ(randstring(empty.c_str()), nullptr);
    EXPECT_EQ(randstring(blank.c_str()), nullptr);

    ASSERT_STREQ(randstring(one.c_str()), "only line");
    EXPECT_EQ(randstring((dir_ / "missing.q").c_str()), nullptr);
    EXPECT_STREQ(r_str, "only line");  // a missing file keeps the previous line
}

TEST_F(RandTest, ShippedFilesHoldLines) {
    for (const char* name : {"randkicks.q", "randsignoff.q", "randaway.q", "randversions.q",
                             "randinsult.q", "randpickup.q", "randsay.q"}) {
        std::string path = std::string(VORN_SOURCE_DIR) + "/examples/randfiles/" + name;
        r_ct = 0;
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << path;
        readline(fd, randstring_count);
        ::close(fd);
        EXPECT_GE(r_ct, 10) << name;
        EXPECT_NE(randstring(path.c_str()), nullptr) << name;
    }
}

}  // namespace
}  // namespace vorn::test
