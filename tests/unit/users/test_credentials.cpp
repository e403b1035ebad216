// Stored passwords and password checks: userlists of earlier versions load,
// verify and upgrade themselves to Argon2id; malformed stored strings never
// match; VERIFY is throttled by host, in a table of bounded size.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "usercmds_fixture.h"
#include "users/throttle.h"

// GCC 12 optimizing `"text" + std::string` reports a false -Wrestrict inside
// libstdc++ (the memcpy of basic_string::_M_replace); this file builds
// strings that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace vorn::test {
namespace {

constexpr const char* ANN = "ann!ann@ann.example.org";  // old hash of "secret"
constexpr const char* CAL = "cal!cal@cal.example.org";  // old hash of "password123", #c

// The text without its lines that begin with "#".
std::string without_comments(const std::string& text) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind('#', 0) != 0) out += line + "\n";
    }
    return out;
}

class CredentialsTest : public UserCmdsTest {
protected:
    // Replaces the store with the userlist of an earlier version.
    void load_old_list() {
        std::filesystem::copy_file(VORN_SOURCE_DIR "/tests/fixtures/usercmds/oldhash.list",
                                   userfile_, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(readuserlist(), 1);
    }
    // A user of the store whose password is the old hash of `plain`.
    static void old_pass(const char* handle, const char* plain) {
        stringcpy(find_handle(handle)->pass, cipher(plain));
    }
    static int used_throttle_slots() {
        return static_cast<int>(
            std::count_if(std::begin(throttle_table), std::end(throttle_table),
                          [](const aThrottle& t) { return t.addr[0] != '\0'; }));
    }
};

// An old file loads as before and verifies; the users who verify are
// upgraded in memory and in the next saved file, every other line of which
// is unchanged; the saved file loads again and verifies both kinds.
TEST_F(CredentialsTest, OldUserlistLoadsVerifiesAndUpgrades) {
    ASSERT_NO_FATAL_FAILURE(load_old_list());
    const std::string old_text = without_comments(read_file(userfile_));
    EXPECT_STREQ(find_handle("ann")->pass, "0JnCerEwDd");
    EXPECT_STREQ(find_handle("dee")->pass, "MWBP3W496D");
    ASSERT_EQ(saveuserlist(), 1);
    EXPECT_EQ(read_file(userfile_), old_text);  // read exactly as before

    EXPECT_EQ(cmd(ANN, "verify Secret"), Lines{"Incorrect password, not authorized"});
    EXPECT_STREQ(find_handle("ann")->pass, "0JnCerEwDd");  // a failure changes nothing
    EXPECT_EQ(cmd(ANN, "verify secret"), Lines{"You are now officially immortal"});
    const std::string upgraded = find_handle("ann")->pass;
    EXPECT_TRUE(is_argon2id(upgraded.c_str())) << upgraded;
    EXPECT_EQ(passmatch("secret", upgraded.c_str()), 1);
    EXPECT_EQ(passmatch("Secret", upgraded.c_str()), 0);  // the new hash keeps case
    // The old hash stored in upper case still verifies (its comparison folds case).
    EXPECT_EQ(passmatch("Quillvorn", find_handle("dee")->pass), 1);

    ASSERT_EQ(saveuserlist(), 1);
    std::string want = old_text;
    const std::string line = "pass\t\t0JnCerEwDd\n";
    want.replace(want.find(line), line.size(), "pass\t\t" + upgraded + "\n");
    EXPECT_EQ(read_file(userfile_), want);

    EXPECT_EQ(cmd(ANN, "-unverify"), Lines{"You are now mortal"});
    ASSERT_EQ(readuserlist(), 1);
    EXPECT_EQ(std::string(find_handle("ann")->pass), upgraded);
    EXPECT_STREQ(find_handle("cal")->pass, "aAQhto7d0l");
    EXPECT_EQ(cmd(ANN, "verify secret"), Lines{"You are now officially immortal"});
    EXPECT_EQ(cmd(CAL, "verify password123"), Lines{"You are now officially immortal"});
    EXPECT_TRUE(is_argon2id(find_handle("cal")->pass));
}

// A PASS line of either kind as the reader takes it: an Argon2id string whole
// (with its "=" and ","), an old value as one token cut at 20 characters.
TEST_F(CredentialsTest, PassLinesOfBothKinds) {
    const std::string argon =
        "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$" + std::string(43, 'h');
    const struct {
        std::string line;
        std::string want;
    } rows[] = {
        {"pass\t\t" + argon, argon},
        {"PASS = " + argon + " trailing", argon},
        {"pass\t\t" + argon + std::string(100, 'x'),
         (argon + std::string(100, 'x')).substr(0, 127)},
        {"pass\t\t0JnCerEwDd", "0JnCerEwDd"},
        {"pass=abc=def", "abc"},
        {"pass\t\t" + std::string(30, 'k'), std::string(20, 'k')},
    };
    for (const auto& r : rows) {
        std::string text = "handle\t\tzed\n" + r.line + "\nchannel\t\t*\n";
        { std::ofstream(userfile_) << text; }
        ASSERT_EQ(readuserlist(), 1);
        ASSERT_NE(find_handle("zed"), nullptr);
        EXPECT_EQ(std::string(find_handle("zed")->pass), r.want) << r.line;
    }
}

// Malformed stored strings never match the password and never change the
// record, whatever the password offered; a parameter set outside the
// bounds is refused without running the hash.
TEST_F(CredentialsTest, MalformedStoredPasswordsNeverMatch) {
    aUser* u = add_to_userlist("mal", 50, 0, 0, "*", "");
    addmasktouser(u, "*!mal@mal.example.org");
    const int ident = u->ident;
    const char* MAL = "mal!mal@mal.example.org";
    char good[PASSBUF];
    makepass(good, "hunter22");
    const std::string g = good;
    const std::string params = "$argon2id$v=19$m=19456,t=2,p=1$";
    std::vector<std::string> rows = {
        "$argon2id$",
        "$argon2id",
        "$argon2id$v=19",
        "$argon2id$v=19$m=19456,t=2,p=1",
        params,
        params + "$",
        g.substr(0, params.size() + 10),
        g.substr(0, g.rfind('$')),
        g.substr(0, g.rfind('$') + 1),
        g.substr(0, g.size() - 1),
        g + "A",
        g.substr(0, g.size() - 1) + (g.back() == 'A' ? "B" : "A"),
        "$argon2id$v=19$m=4194304,t=2,p=1$" + g.substr(params.size()),  // 4 GiB
        "$argon2id$v=19$m=19456,t=4000000,p=1$" + g.substr(params.size()),
        "$argon2id$v=19$m=19456,t=0,p=1$" + g.substr(params.size()),
        "$argon2id$v=19$m=19456,t=2,p=0$" + g.substr(params.size()),
        "$argon2id$v=19$m=99999999999999999999,t=2,p=1$" + g.substr(params.size()),
        "$argon2id$v=19$m=-5,t=2,p=1$" + g.substr(params.size()),
        "$argon2i$v=19$m=19456,t=2,p=1$" + g.substr(params.size()),
        "$argon2id$$$$$$$$$$$$$$$$$",
        "$argon2id$v=19$m=19456,t=2,p=1$!!!!$!!!!",
        std::string(PASSBUF - 1, '$'),
        std::string(PASSBUF - 1, 'x'),
        "0JnCerEwD",
        "0JnCerEwDd0",
        "",
    };
    std::mt19937 gen(22);
    for (int i = 0; i < 300; i++) {  // garbage behind the prefix
        std::string s = "$argon2id$";
        for (std::size_t n = gen() % 100; n > 0; n--) s += static_cast<char>(1 + gen() % 255);
        rows.push_back(s);
    }
    for (const std::string& stored : rows) {
        u = find_ident(ident);
        stringcpy(u->pass, stored.c_str());
        const std::string before = u->pass;
        for (const char* offered : {"hunter22", "0JnCerEwDd", before.c_str()}) {
            // An empty stored password means none is needed: no row may turn
            // into that, and no other row may accept a password.
            EXPECT_EQ(correct_password(MAL, offered), before.empty() ? 1 : 0) << before;
            EXPECT_EQ(passmatch(offered, before.c_str()), 0) << before;
        }
        EXPECT_EQ(std::string(find_ident(ident)->pass), before);
    }
    u = find_ident(ident);
    stringcpy(u->pass, good);
    EXPECT_EQ(correct_password(MAL, "hunter22"), 1);  // the well-formed string does match
}

// Three wrong passwords from one host within the minute: a fourth attempt,
// even the right one, gets the wrong-password answer without a check (the
// old hash is not upgraded) until the block has run out. Other hosts are
// not delayed; failures spread over more than the minute block nothing.
TEST_F(CredentialsTest, VerifyIsThrottledByHost) {
    const time_t start = now;
    old_pass("locked", "sekrit");
    for (const char* guess : {"verify wrong1", "verify wrong2", "verify wrong3"}) {
        EXPECT_EQ(cmd(LOCKED, guess), Lines{"Incorrect password, not authorized"});
        now += 10;
    }
    EXPECT_EQ(cmd(LOCKED, "verify sekrit"), Lines{"Incorrect password, not authorized"});
    EXPECT_EQ(cmd("other!locked@locked.example.org", "verify sekrit"),
              Lines{"Incorrect password, not authorized"});  // the host, not the nick
    EXPECT_EQ(bot->Auths, nullptr);
    EXPECT_STREQ(find_handle("locked")->pass, cipher("sekrit"));  // no check was made

    old_pass("op50", "opsecret");
    EXPECT_EQ(cmd(OP50, "verify opsecret"), Lines{"You are now officially immortal"});

    now = start + 20 + THROTTLE_BLOCK - 1;  // the third failure was at start + 20
    EXPECT_TRUE(throttled("locked.example.org"));
    now = start + 20 + THROTTLE_BLOCK;
    EXPECT_EQ(cmd(LOCKED, "verify sekrit"), Lines{"You are now officially immortal"});
    EXPECT_TRUE(is_argon2id(find_handle("locked")->pass));

    old_pass("low", "lowsecret");
    for (time_t at : {0, 40, 70, 110}) {  // never three within 60 seconds
        now = start + 200 + at;
        EXPECT_EQ(cmd(LOW, "verify nope"), Lines{"Incorrect password, not authorized"}) << at;
    }
    now += 1;
    EXPECT_EQ(cmd(LOW, "verify lowsecret"), Lines{"You are now officially immortal"});
}

// A flood of new addresses never lifts a block while other entries can give
// way; IPv6 addresses count by their /64; refusals count like failures; and
// over all addresses at most THROTTLE_BUDGET checks start in one second.
TEST_F(CredentialsTest, ThrottleKeepsItsBlocksAndItsBudget) {
    for (int i = 0; i < THROTTLE_FAILS; i++) throttle_failure("blocked.example.org");
    ASSERT_TRUE(throttled("blocked.example.org"));
    for (int i = 0; i < 1100; i++) {
        throttle_failure(("churn" + std::to_string(i) + ".example.net").c_str());
        if (i % 100 == 99) now += 1;
    }
    EXPECT_TRUE(throttled("blocked.example.org")) << "the churn of 1,100 addresses lifted it";

    for (const char* a : {"2001:db8:1:2::a", "2001:db8:1:2::b", "2001:db8:1:2:ffff::c"})
        throttle_failure(a);
    EXPECT_TRUE(throttled("2001:db8:1:2:dead:beef:0:1"));
    EXPECT_FALSE(throttled("2001:db8:1:3::a"));
    char key[NAMEBUF];
    EXPECT_STREQ(throttle_key("2001:db8:1:2::a", key, sizeof key), "2001:db8:1:2::/64");
    EXPECT_STREQ(throttle_key("192.0.2.7", key, sizeof key), "192.0.2.7");

    // A block refuses without a check, and each refusal counts: trying on
    // through the block keeps the address blocked.
    const time_t blocked_at = now;
    for (int i = 0; i < THROTTLE_FAILS; i++) throttle_failure("stubborn.example.org");
    now = blocked_at + THROTTLE_BLOCK - 5;
    for (int i = 0; i < THROTTLE_FAILS; i++) {
        EXPECT_FALSE(throttle_admit("stubborn.example.org"));
        throttle_failure("stubborn.example.org");
    }
    now = blocked_at + THROTTLE_BLOCK + 1;
    EXPECT_TRUE(throttled("stubborn.example.org"));

    now += 1000;
    int admitted = 0;
    for (int i = 0; i < 3 * THROTTLE_BUDGET; i++)
        admitted += throttle_admit(("budget" + std::to_string(i) + ".example.net").c_str());
    EXPECT_EQ(admitted, THROTTLE_BUDGET);
    now += 1;
    EXPECT_TRUE(throttle_admit("next-second.example.net"));
}

// 2,000 hosts guessing once each: the table holds its bound, keeps the
// latest hosts and has dropped the first; spent entries are reused.
TEST_F(CredentialsTest, ManyHostsKeepTheTableAtItsBound) {
    aUser* u = add_to_userlist("anyone", 10, 0, 0, "*", cipher("guessme"));
    addmasktouser(u, "*!guess@*");
    auto host = [](int i) { return "h" + std::to_string(i) + ".example.net"; };
    for (int i = 0; i < 2000; i++) {
        const std::string from = "g" + std::to_string(i) + "!guess@" + host(i);
        ASSERT_EQ(cmd(from.c_str(), "verify wrong"), Lines{"Incorrect password, not authorized"});
    }
    EXPECT_EQ(used_throttle_slots(), THROTTLE_MAX);
    int kept = 0;
    for (const aThrottle& t : throttle_table) {
        const int i = std::atoi(t.addr + 1);
        if (i >= 2000 - THROTTLE_MAX) kept++;
    }
    EXPECT_EQ(kept, THROTTLE_MAX);  // the latest hosts, the earliest dropped

    // Once their failures are out of the window, entries make room again.
    now += THROTTLE_WINDOW;
    throttle_failure("late.example.net");
    EXPECT_EQ(used_throttle_slots(), THROTTLE_MAX);
    int late = 0;
    for (const aThrottle& t : throttle_table) late += std::strcmp(t.addr, "late.example.net") == 0;
    EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace vorn::test
