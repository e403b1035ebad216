// Wildcard masks, IRC case, nick!user@host helpers, ban masks, nick syntax,
// the channel argument of commands and the netsplit test.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "server_pipe.h"
#include "users/userlist.h"

namespace vorn::test {
namespace {

class MatchTest : public VornTest {};

struct MatchCase {
    const char* mask;
    const char* name;
    int result;
};

TEST_F(MatchTest, MatchesTable) {
    const MatchCase cases[] = {
        {"*", "", 0},
        {"", "", 0},
        {"", "a", 1},
        {"?", "", 1},
        {"?", "x", 0},
        {"*!*@*.foo.com", "Joe!joe@a.FOO.com", 0},  // ASCII folding
        {"*!*@*.foo.com", "Joe!joe@foo.com", 1},
        {"a[b", "A{B", 1},  // no IRC folding here
        {"a\\*", "a*", 0},
        {"a\\*", "ab", 1},
        {"a\\?", "ab", 1},
        {"a\\?", "a?", 0},
        {"a\\b", "a\\b", 0},  // backslash before another character
        {"a*?", "abcd", 0},
        {"a*?", "a", 1},
        {"a*b*c", "axxbyyc", 0},
        {"a*b*c", "axxbyy", 1},
        {"*ab", "aab", 0},
        {"*a", "bca", 0},
        {"ab", "abc", 1},
        {"abc", "ab", 1},
        {"**", "anything", 0},
        {"*?", "", 1},
        {"j?e!*@*", "JOE!x@y", 0},
        {"*\\*", "x*", 0},
        {"*\\*", "x*y", 1},
        {"\xc4*", "\xe4x", 1},  // bytes above 0x7f do not fold
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(matches(c.mask, c.name), c.result) << c.mask << " vs " << c.name;
    }
    EXPECT_EQ(matches(nullptr, "a"), 1);
    EXPECT_EQ(matches("a", nullptr), 1);
}

TEST_F(MatchTest, NumMatchesScores) {
    EXPECT_EQ(num_matches("*ab", "aab"), 4);  // three steps, one in an abandoned try
    EXPECT_EQ(num_matches("x", "y"), 0);
    EXPECT_EQ(num_matches("*", ""), 1);  // a match scores at least 1
    EXPECT_EQ(num_matches("abc", "ABC"), 4);
    // The more specific mask of two that match scores higher.
    const char* addr = "joe!joe@dial.host.foo.com";
    EXPECT_GT(num_matches("*!*joe@*.host.foo.com", addr), num_matches("*!*@*.foo.com", addr));
    EXPECT_GT(num_matches("*!*@*.foo.com", addr), 0);
}

// A plain recursive glob with the same escape rule, for comparison.
bool glob(const char* m, const char* n) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (*m == '\0') return *n == '\0';
    if (*m == '*') return glob(m + 1, n) || (*n != '\0' && glob(m, n + 1));
    if (*m == '\\' && (m[1] == '*' || m[1] == '?')) {
        return *n == m[1] && glob(m + 2, n + 1);
    }
    if (*n == '\0') return false;
    if (*m == '?' ||
        lower(static_cast<unsigned char>(*m)) == lower(static_cast<unsigned char>(*n))) {
        return glob(m + 1, n + 1);
    }
    return false;
}

// The matching steps written out one by one on indices, with every cursor
// move checked: `past_end` is set (and the walk stops) where a step would
// move the saved name position beyond the terminator.
struct StepResult {
    int result;
    int count;
    bool past_end;
};

StepResult stepwise_match(const std::string& ma, const std::string& na) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    const std::size_t ml = ma.size(), nl = na.size();
    auto mc = [&](std::size_t i) { return i < ml ? ma[i] : '\0'; };
    auto nc = [&](std::size_t i) { return i < nl ? na[i] : '\0'; };
    StepResult r{1, 0, false};
    std::size_t m = 0, n = 0, sm = 0, sn = 0;
    bool wild = false;
    bool skip_end_tests = false;
    for (int guard = 0; guard < 100000; guard++) {
        if (!skip_end_tests) {
            if (m == ml) {  // the mask is used up
                if (n == nl) return r.result = 0, r;
                if (ml > 0) {
                    std::size_t p = ml - 1;
                    while (p > 0 && ma[p] == '?') p--;
                    if (ma[p] == '*' && p > 0 && ma[p - 1] != '\\') return r.result = 0, r;
                }
                if (!wild) return r.result = 1, r;
                if (sn + 1 > nl) return r.past_end = true, r;
                sn++;
                m = sm;
                n = sn;
                skip_end_tests = true;
                continue;
            }
            if (n == nl) {  // the name is used up
                while (m < ml && ma[m] == '*') m++;
                return r.result = m == ml ? 0 : 1, r;
            }
        }
        skip_end_tests = false;
        if (mc(m) == '*') {  // a run of stars: the place to resume from
            while (mc(m) == '*') m++;
            wild = true;
            sm = m;
            sn = n;
        }
        bool escaped = false;  // an escaped wildcard stands for itself
        if (mc(m) == '\\' && (mc(m + 1) == '*' || mc(m + 1) == '?')) {
            m++;
            escaped = true;
        }
        // the same character (or an unescaped "?"): step both
        if (lower(mc(m)) == lower(nc(n)) || (mc(m) == '?' && !escaped)) {
            r.count++;
            if (m < ml) m++;
            if (n < nl) n++;
            continue;
        }
        if (!wild) return r.result = 1, r;  // mismatch: retry one name character on
        if (sn + 1 > nl) return r.past_end = true, r;
        sn++;
        m = sm;
        n = sn;
    }
    ADD_FAILURE() << "no end: " << ma << " vs " << na;
    return r;
}

// Wherever the steps stay inside the name, matches gives their result and
// their count of steps; where they would step past it, the answer is "no
// match" (no such case turns up: a resumption never starts at the name's
// end with mask left to compare). Also compared with a plain glob.
TEST_F(MatchTest, AgreesWithTheStepsWhereverTheyStayInBounds) {
    std::mt19937 gen(19);
    const char alphabet[] = "ab*?\\AB";
    int in_bounds = 0;
    for (int round = 0; round < 200000; round++) {
        std::string mask, name;
        for (std::size_t i = gen() % 10; i > 0; i--) mask += alphabet[gen() % 7];
        for (std::size_t i = gen() % 10; i > 0; i--) name += alphabet[gen() % 7];
        StepResult want = stepwise_match(mask, name);
        auto m = std::make_unique<char[]>(mask.size() + 1);
        auto n = std::make_unique<char[]>(name.size() + 1);
        std::memcpy(m.get(), mask.c_str(), mask.size() + 1);
        std::memcpy(n.get(), name.c_str(), name.size() + 1);
        int got = matches(m.get(), n.get());
        if (want.past_end) {
            ASSERT_EQ(got, 1) << mask << " vs " << name;
            continue;
        }
        in_bounds++;
        ASSERT_EQ(got, want.result) << mask << " vs " << name;
        ASSERT_EQ(nummatch, want.count) << mask << " vs " << name;
        ASSERT_EQ(got == 0, glob(mask.c_str(), name.c_str())) << mask << " vs " << name;
    }
    EXPECT_GT(in_bounds, 190000);
}

// Random masks and names in exactly sized heap blocks: under the sanitizers
// any read past a terminator is caught. The answers agree with a plain glob.
TEST_F(MatchTest, RandomMasksStayInBoundsAndAgreeWithGlob) {
    std::mt19937 gen(7);
    const char mask_chars[] = "ab*?\\A";
    const char name_chars[] = "abB*?\\";
    for (int round = 0; round < 20000; round++) {
        std::size_t ml = gen() % 9;
        std::size_t nl = gen() % 9;
        auto mask = std::make_unique<char[]>(ml + 1);
        auto name = std::make_unique<char[]>(nl + 1);
        for (std::size_t i = 0; i < ml; i++) mask[i] = mask_chars[gen() % 6];
        for (std::size_t i = 0; i < nl; i++) name[i] = name_chars[gen() % 6];
        mask[ml] = name[nl] = '\0';
        int r = matches(mask.get(), name.get());
        ASSERT_EQ(r == 0, glob(mask.get(), name.get())) << mask.get() << " vs " << name.get();
        ASSERT_EQ(num_matches(mask.get(), name.get()) != 0, r == 0);
    }
}

TEST_F(MatchTest, StrcasecmpUsesIrcCase) {
    EXPECT_EQ(Strcasecmp("a[b", "A{B"), 0);
    EXPECT_EQ(Strcasecmp("Nick\\^", "nick|~"), 0);
    EXPECT_LT(Strcasecmp("abc", "abd"), 0);
    EXPECT_GT(Strcasecmp("abcd", "abc"), 0);
    EXPECT_EQ(Strcasecmp("\xe9", "\xe9"), 0);
    EXPECT_GT(Strcasecmp("\xe9", "a"), 0);  // compared as unsigned bytes
    EXPECT_EQ(Strcasecmp(nullptr, nullptr), 0);
    EXPECT_EQ(Strcasecmp(nullptr, "a"), 1);
    EXPECT_EQ(Strcasecmp("a", nullptr), 1);
}

TEST_F(MatchTest, StristrFindsFirstOccurrenceInPlace) {
    char text[] = "say Hello to HELLO";
    EXPECT_EQ(my_stristr(text, "hello"), text + 4);
    EXPECT_EQ(my_stristr(text, "bye"), nullptr);
    EXPECT_EQ(my_stristr(text, "O TO h"), text + 8);
    EXPECT_EQ(my_stristr(text, nullptr), nullptr);
    EXPECT_EQ(my_stristr(nullptr, "a"), nullptr);
    std::string longtext(5000, 'x');
    longtext += "Needle";
    EXPECT_EQ(my_stristr(longtext.data(), "NEEDLE"), longtext.data() + 5000);
}

TEST_F(MatchTest, AddressParts) {
    struct Row {
        const char* nuh;
        const char* nick;
        const char* uh;
        const char* host;
    };
    const Row rows[] = {
        {"joe!j@h.net", "joe", "j@h.net", "h.net"},
        {"joe", "joe", "joe", "joe"},
        {"a!b!c@d@e", "a", "b!c@d@e", "e"},
        {"$Bot@joe!j@h", "joe", "j@h", "h"},  // a command relayed over the link
        {"$Bot", "$Bot", "$Bot", "$Bot"},     // "$" without "@": the ordinary rule
        {"", "", "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(getnick(r.nuh), r.nick) << r.nuh;
        EXPECT_STREQ(getuh(r.nuh), r.uh) << r.nuh;
        EXPECT_STREQ(gethost(r.nuh), r.host) << r.nuh;
    }
    std::string big(300, 'n');
    big += "!u@h";
    EXPECT_EQ(std::string(getnick(big.c_str())), std::string(79, 'n'));
    EXPECT_EQ(std::strlen(getuh(("x!" + std::string(300, 'u')).c_str())), 79u);
}

TEST_F(MatchTest, FindUserhostAndNick2uh) {
    aBot* bot = add_bot("Vorn");
    current = bot;
    ServerPipe pipe(bot);

    char full[] = "joe!j@h";
    EXPECT_EQ(find_userhost("asker!a@b", full), full);  // the argument itself
    char uh[] = "joe@host";
    EXPECT_STREQ(find_userhost(nullptr, uh), "*!*joe@host");
    char starred[] = "*@host";
    EXPECT_STREQ(find_userhost(nullptr, starred), "*!*@host");
    EXPECT_EQ(find_userhost(nullptr, nullptr), nullptr);

    char unknown[] = "ghost";
    EXPECT_EQ(find_userhost("asker!a@b", unknown), nullptr);
    pipe.expect_sent({"NOTICE asker :No information found for ghost"});
    EXPECT_EQ(find_userhost(nullptr, unknown), nullptr);
    pipe.expect_nothing();

    EXPECT_EQ(nick2uh(nullptr, full, 1), full);
    EXPECT_STREQ(nick2uh(nullptr, uh, 0), "*!joe@host");
    char nu[] = "nick!user";
    EXPECT_STREQ(nick2uh(nullptr, nu, 0), "*!*nick!user");
    char empty[] = "";
    EXPECT_EQ(nick2uh(nullptr, empty, 0), nullptr);
    EXPECT_EQ(nick2uh("asker!a@b", unknown, 1), nullptr);
    pipe.expect_sent({"NOTICE asker :No information found for ghost"});
}

TEST_F(MatchTest, BareNickResolvesThroughChannelMembers) {
    aBot* bot = add_bot("Vorn");
    current = bot;
    join_channel("#c", nullptr, 0);
    CurrentChan = find_channel("#c", 3);
    ASSERT_NE(CurrentChan, nullptr);
    make_chanuser("Joe", "~joe", "dial-12.city.foo.com");
    CurrentChan = nullptr;

    char joe[] = "JOE";
    EXPECT_STREQ(find_userhost(nullptr, joe), "Joe!~joe@dial-12.city.foo.com");
    EXPECT_STREQ(nick2uh(nullptr, joe, 0), "Joe!~joe@dial-12.city.foo.com");
    EXPECT_STREQ(nick2uh(nullptr, joe, 1), "*!*joe@*.foo.com");
    EXPECT_STREQ(nick2uh(nullptr, joe, 2), "*!*~joe@*.foo.com");
}

TEST_F(MatchTest, FormatUhMakesBanMasks) {
    struct Row {
        const char* in;
        int type;
        const char* out;
    };
    const Row rows[] = {
        {"Joe!~joe@dial-12.city.foo.com", 1, "*!*joe@*.foo.com"},
        {"Joe!~joe@dial-12.city.foo.com", 2, "*!*~joe@*.foo.com"},
        {"Joe!~joe@dial-12.city.foo.com", 0, "*!*joe@*.foo.com"},
        {"n!~verylonguser@host.foo.net", 1, "*!*ylonguser@*.foo.net"},
        {"n!~verylonguser@host.foo.net", 2, "*!*~verylonguser@*.foo.net"},
        {"n!u@10.1.2.3", 1, "*!*u@10.1.*.*"},
        {"n!@h.a.org", 1, "*!*@*.a.org"},
        {"*!*@anything", 1, "*!*@anything"},  // already a mask
        {"joe@host.com", 1, "joe@host.com"},  // no "!"
        {"n!user", 1, "n!user"},              // no "@"
        {"n!u@", 1, "n!u@"},                  // empty host
    };
    for (const Row& r : rows) EXPECT_STREQ(format_uh(r.in, r.type), r.out) << r.in << " " << r.type;
    std::string big = "n!u@" + std::string(400, 'h') + ".net";
    EXPECT_LT(std::strlen(format_uh(big.c_str(), 1)), 128u);
}

TEST_F(MatchTest, ClusterReducesHosts) {
    const std::pair<const char*, const char*> rows[] = {
        {"dial-12.city.foo.com", "*.foo.com"},
        {"foo.com", "*foo.com"},
        {"host.foo.co.uk", "*.co.uk"},
        {"a.b.com.au", "*.b.com.au"},
        {"x.y.uni.EDU", "*.uni.EDU"},
        {"10.1.2.3", "10.1.*.*"},
        {"10.1", "10.1"},  // a number with fewer than two dots stands as it is
        {"42", "42"},
        {"2001:db8::1", "2001:db8::1"},
        {"", "*"},
        {"localhost", "*localhost"},
        {"~u@dial.foo.com", "~u@*.foo.com"},
        {"u@", "u@*"},
    };
    for (const auto& [in, out] : rows) EXPECT_STREQ(cluster(in), out) << in;
    EXPECT_EQ(cluster(nullptr), nullptr);
    std::string big(2000, 'a');
    big += ".b.c";
    EXPECT_LT(std::strlen(cluster(big.c_str())), 1024u);
}

TEST_F(MatchTest, IsnickChecksSyntax) {
    for (const char* good : {"[Joe]-_", "joe", "`x", "^a9", "{a|b}", "a-"}) {
        EXPECT_EQ(isnick(good), 1) << good;
    }
    for (const char* bad : {"9lives", "-x", "a~b", "", "a b", "j\xe9", "a.b"}) {
        EXPECT_EQ(isnick(bad), 0) << bad;
    }
    EXPECT_EQ(isnick(nullptr), 0);
}

TEST_F(MatchTest, ChannelArgument) {
    aBot* bot = add_bot("Vorn");
    current = bot;
    char to_nick[] = "Vorn";
    char to_chan[] = "#here";

    char a1[] = "#there op joe";
    char* rest = a1;
    EXPECT_STREQ(get_channel(to_nick, &rest), "#there");
    EXPECT_STREQ(rest, "op joe");

    char a2[] = "joe";
    rest = a2;
    EXPECT_EQ(get_channel(to_chan, &rest), to_chan);
    EXPECT_STREQ(rest, "joe");
    EXPECT_EQ(get_channel(to_nick, &rest), to_nick);  // no current channel

    char a3[] = "* AOP";
    rest = a3;
    EXPECT_EQ(get_channel(to_nick, &rest), to_nick);  // "*" is not a channel here
    EXPECT_STREQ(get_channel2(to_nick, &rest), "*");
    EXPECT_STREQ(rest, "AOP");

    char a4[] = "&local";
    rest = a4;
    EXPECT_STREQ(get_channel2(to_chan, &rest), "&local");
    EXPECT_STREQ(rest, "");

    rest = nullptr;
    EXPECT_EQ(get_channel(to_nick, &rest), to_nick);
}

TEST_F(MatchTest, IsLocalbot) {
    aBot* bot = add_bot("Vorn");
    bot->connect = CN_ONLINE;
    EXPECT_EQ(is_localbot("vorn!any@where"), 1);  // user@host unknown yet
    stringcpy(bot->userhost, "qvorn@Bot.Host");
    EXPECT_EQ(is_localbot("VORN!qvorn@bot.host"), 1);
    EXPECT_EQ(is_localbot("Vorn!other@bot.host"), 0);
    EXPECT_EQ(is_localbot("Other!qvorn@bot.host"), 0);
    bot->connect = CN_CONNECTED;
    EXPECT_EQ(is_localbot("Vorn!qvorn@bot.host"), 0);
}

TEST_F(MatchTest, IsLocalbotNullArgumentAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(is_localbot(nullptr), "");
}

TEST_F(MatchTest, Netsplit) {
    const std::pair<const char*, int> rows[] = {
        {"*.net *.split", 1},
        {"irc.one.net irc.two.org", 1},
        {"Quit: irc.one.net irc.two.org", 1},
        {"quit: irc.one.net irc.two.org", 0},
        {"Quit: gone home.", 0},
        {"irc.one.net  irc.two.org", 0},
        {"irc.one.net irc.two.org x.y", 0},
        {"irc.one.net", 0},
        {"ircone irc.two", 0},
        {"irc.one ", 0},
        {" irc.one irc.two", 0},
        {"", 0},
    };
    for (const auto& [msg, want] : rows) EXPECT_EQ(is_netsplit(msg), want) << msg;
}

}  // namespace
}  // namespace vorn::test
