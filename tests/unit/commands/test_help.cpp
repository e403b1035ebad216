// Usage lines, USAGE and HELP (listings, patterns and help-file topics).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/help.h"
#include "dispatch_fixture.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;
const std::string U = "\x1f";
const std::string END = "[" + U + "End of Help" + U + "]";

class HelpTest : public DispatchFixture {
protected:
    void SetUp() override {
        DispatchFixture::SetUp();
        ASSERT_TRUE(dir_.enter("vorn-help"));
    }
    void TearDown() override {
        dir_.release();
        DispatchFixture::TearDown();
    }
    static void use_help_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good()) << path;
        std::ofstream("vorn.help", std::ios::binary) << in.rdbuf();
    }
    // HELP as the handler sees it after the dispatcher's checks.
    Lines help(const char* from, const char* args) {
        std::string f(from), t("Vorn"), r(args != nullptr ? args : "");
        do_help(f.data(), t.data(), args != nullptr ? r.data() : nullptr, 10);
        return notices(getnick(from));
    }
    Lines usage_of(const char* key) {
        usage(OWNER, key);
        return notices("owner");
    }

    ScratchDir dir_;
};

TEST_F(HelpTest, UsageLines) {
    struct Case {
        const char* key;
        const char* want;
    };
    const Case cases[] = {
        {"OP", "Usage: OP [channel] [nick|mask]"},
        {"op", "Usage: OP [channel] [nick|mask]"},  // the key as stored
        {"KS", "Usage: KS <channel> <\"String to kick on\"> <\"kick reason\">"},
        {"BYE", "Usage: BYE"},
        {"LINK-ADD",
         "Usage: LINK ADD <entity> <linkpass> <host> <[+]linkport> [fingerprint <sha256>]"},
        {"w2k", "You cant use Windows 2000, dont you know that?"},
        {"W2K", "You cant use Windows 2000, dont you know that?"},
        {"CLEARSHIT", "Usage: (missing)"},
        {"nosuch", "Usage: (missing)"},
        {"", "Usage: (missing)"},
    };
    for (const Case& c : cases) EXPECT_EQ(usage_of(c.key), Lines{c.want}) << c.key;
    // Every command but CLEARSHIT has a row.
    for (int i = 0; i < mcmd_count(); i++) {
        if (std::string(mcmd[i].name) == "CLEARSHIT") continue;
        Lines got = usage_of(mcmd[i].name);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].rfind(std::string("Usage: ") + mcmd[i].name, 0), 0u) << got[0];
    }
}

TEST_F(HelpTest, UsageCommand) {
    mstrcpy(&row("KICK")->alias, "BOOTOUT");
    say(OWNER, "Vorn", "-usage");
    say(OWNER, "Vorn", "-usage kick");
    say(OWNER, "Vorn", "-usage bootout extra words");
    say(OWNER, "Vorn", "-usage nosuch");
    EXPECT_EQ(notices("owner"),
              (Lines{"Usage: USAGE <command>", "Usage: KICK [channel] <nick> [reason]",
                     "Usage: KICK [channel] <nick> [reason]", "Unknown command: nosuch"}));
}

TEST_F(HelpTest, ListingByLevelWrapsAt70Columns) {
    EXPECT_EQ(
        help(HELPER, nullptr),
        (Lines{"[" + U + "Commands available to you" + U + "]",
               U + "Level  10" + U + ": access, bye, chat, cmdchar, down, echo, help, passwd, ",
               "           unverify, usage, verify", END}));
}

TEST_F(HelpTest, ListingForTheOwnerEndsEvenWithoutLevel100Commands) {
    Lines all = help(OWNER, nullptr);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.back(), END);
    EXPECT_NE(
        std::find(all.begin(), all.end(),
                  U + "Level 100" + U + ": boot, core, debug, die, reset, service, shutdown, uset"),
        all.end());
    for (const std::string& l : all) EXPECT_LE(l.size(), 80u) << l;

    // Every level-100 command moved below 100, one pushed to 101 (nobody).
    for (int i = 0; i < mcmd_count(); i++) {
        if ((mcmd[i].flags & CF_LEVEL) == 100) set_level(mcmd[i].name, 95);
    }
    set_level("OP", 101);
    Lines moved = help(OWNER, nullptr);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.back(), END);
    std::string joined;
    for (const std::string& l : moved) joined += l + "\n";
    EXPECT_NE(joined.find(U + "Level  95" + U + ": boot, core"), std::string::npos) << joined;
    EXPECT_EQ(joined.find("Level 100"), std::string::npos);
    EXPECT_EQ(joined.find("Level 101"), std::string::npos);
    EXPECT_EQ(joined.find(" op,"), std::string::npos) << joined;
}

TEST_F(HelpTest, ListingAtALevel) {
    for (int i = 0; i < mcmd_count(); i++) set_level(mcmd[i].name, 60);
    set_level("BAN", 40);
    set_level("OP", 50);
    set_level("VOICE", 10);
    const Lines want50 = {"[" + U + "Commands available at level 50" + U + "]", "ban, op, voice",
                          END};
    EXPECT_EQ(help("u!x@fifty.example", "200"),
              (Lines{"[" + U + "Commands available at level 0" + U + "]", END}))
        << "a caller without a record sees level 0";
    add_user("fifty", 50, "*!x@fifty.example");
    EXPECT_EQ(help("u!x@fifty.example", "200"), want50);
    EXPECT_EQ(help("u!x@fifty.example", "50"), want50);
    EXPECT_EQ(help("u!x@fifty.example", "10"),
              (Lines{"[" + U + "Commands available at level 10" + U + "]", "voice", END}));
    EXPECT_EQ(help("u!x@fifty.example", "5x"), Lines{"Usage: HELP [topic|command|level|pattern]"});
    EXPECT_EQ(help("u!x@fifty.example", "99999999999999999999"), want50);
}

TEST_F(HelpTest, Patterns) {
    EXPECT_EQ(help(OPER, "*ban*"), (Lines{"[" + U + "Commands that match query *ban*" + U + "]",
                                          "ban, banlist, siteban, unban", END}));
    EXPECT_EQ(help(OPER, "zz*"),
              (Lines{"[" + U + "Commands that match query zz*" + U + "]", "(none)", END}));
    // Commands above the caller's level are left out.
    EXPECT_EQ(help(HELPER, "*ban*"),
              (Lines{"[" + U + "Commands that match query *ban*" + U + "]", "(none)", END}));
}

TEST_F(HelpTest, TopicsFromTheHelpFile) {
    EXPECT_EQ(help(OPER, "op"), Lines{"Couldn't open the file ./vorn.help"});
    ASSERT_EQ(mkfifo("vorn.help", 0600), 0);  // must not wait for a writer
    EXPECT_EQ(help(OPER, "op"), Lines{"Couldn't open the file ./vorn.help"});
    ASSERT_EQ(unlink("vorn.help"), 0);
    ASSERT_EQ(mkdir("vorn.help", 0700), 0);
    EXPECT_EQ(help(OPER, "op"), Lines{"Couldn't open the file ./vorn.help"});
    ASSERT_EQ(rmdir("vorn.help"), 0);
    use_help_file(VORN_SOURCE_DIR "/tests/fixtures/dispatch/topics.help");
    EXPECT_EQ(help(OPER, "op"),
              (Lines{"[" + U + "Help on OP" + U + "]", "Level needed: 40",
                     "Gives channel operator status.", "Usage: op [channel] [nick|mask]", END}));
    EXPECT_EQ(help(OPER, "NOTES and more"),
              (Lines{"[" + U + "Help on notes" + U + "]", "General notes.", END}));
    EXPECT_EQ(help(OPER, "empty"),
              (Lines{"[" + U + "Help on empty" + U + "]", "No help found on that topic.", END}));
    set_level("CHACCESS", 0);  // level 0 is not shown
    EXPECT_EQ(help(OPER, "chaccess"), (Lines{"[" + U + "Help on ChAccess" + U + "]",
                                             "Shows or changes the level of a command.", END}));
    EXPECT_EQ(help(OPER, "trailer"),
              (Lines{"[" + U + "Help on trailer" + U + "]", "shown without a closing line"}));
    EXPECT_EQ(help(OPER, "unknown"), Lines{});
    EXPECT_EQ(help(OPER, "-5"), Lines{});  // not a level: a topic
    EXPECT_EQ(help(OPER, "o"), Lines{});   // whole names only
}

// The shipped help file: one topic per command, named like it, each with a
// text, and a closing header after the last one.
TEST_F(HelpTest, ShippedHelpFileCoversEveryCommand) {
    std::ifstream in(VORN_SOURCE_DIR "/examples/vorn.help");
    ASSERT_TRUE(in.good());
    std::set<std::string> topics;
    std::string line, last_header, last_line;
    int text_lines = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        last_line = line;
        if (line[0] == ':') {
            if (!last_header.empty()) {
                EXPECT_GE(text_lines, 2) << last_header << " needs a text and an example";
            }
            last_header = line.substr(1);
            if (!last_header.empty()) {
                EXPECT_TRUE(topics.insert(last_header).second) << last_header;
            }
            text_lines = 0;
        } else {
            text_lines++;
        }
    }
    EXPECT_EQ(last_line.substr(0, 1), ":") << "the last topic needs a closing header";
    std::set<std::string> commands;
    for (int i = 0; i < mcmd_count(); i++) commands.insert(mcmd[i].name);
    for (const std::string& c : commands) EXPECT_TRUE(topics.count(c)) << "no topic for " << c;
    for (const std::string& t : topics)
        EXPECT_TRUE(commands.count(t)) << "topic " << t << " is no command";

    use_help_file(VORN_SOURCE_DIR "/examples/vorn.help");
    Lines ban = help(OPER, "ban");
    ASSERT_GE(ban.size(), 4u);
    EXPECT_EQ(ban[0], "[" + U + "Help on BAN" + U + "]");
    EXPECT_EQ(ban[1], "Level needed: 40");
    EXPECT_EQ(ban.back(), END);
}

}  // namespace
}  // namespace vorn::test
