// The seedlist program: it writes a first userlist that the bot loads and
// uses, refuses to replace a file unless told to, and never shows the
// password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/combot.h"
#include "program.h"
#include "users/userfile.h"
#include "users/userlist.h"

namespace vorn::test {
namespace {

struct SeedRun {
    int status;
    std::string output;  // standard output and error together
};

// Runs seedlist with `args`, `input` on its standard input (a pipe, not a
// terminal), with a deadline of 10 seconds.
SeedRun seedlist(const std::vector<std::string>& args, const std::string& input) {
    RunOptions o;
    o.args = args;
    o.input = input;
    o.new_session = true;  // no controlling terminal: the program must read standard input
    o.merge_output = true;
    RunResult r = run_program(VORN_SEEDLIST_BIN, o);
    return {r.exited ? r.status : 128 + r.signal, r.out};
}

class SeedlistTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        ASSERT_TRUE(dir.create("vorn-seedlist"));
        file = dir / "quill.users";
    }
    void TearDown() override {
        VornTest::TearDown();
        dir.release();
    }
    // Loads `file` into a fresh bot, which becomes current.
    aBot* load() {
        aBot* bot = add_bot("Quill");
        current = bot;
        stringcpy(bot->Userfile, file.c_str());
        EXPECT_EQ(readuserlist(), 1);
        return bot;
    }
    ScratchDir dir;
    std::string file;
};

TEST_F(SeedlistTest, WritesAUserlistTheBotLoadsAndUses) {
    SeedRun r = seedlist({file, "joe", "*!joe@*.example.com"}, "Sup3r-secret\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Sup3r-secret"), std::string::npos);
    EXPECT_EQ(read_file(file).find("Sup3r-secret"), std::string::npos);

    aBot* bot = load();
    const char* joe = "joe!joe@home.example.com";
    EXPECT_EQ(bot->userlistSIZE, 1);
    EXPECT_EQ(get_userlevel(joe, "#anywhere"), 100);
    EXPECT_EQ(max_userlevel(joe), 100);
    EXPECT_EQ(get_userlevel("eve!eve@evil.org", "#anywhere"), 0);
    EXPECT_TRUE(password_needed(joe));
    EXPECT_TRUE(correct_password(joe, "Sup3r-secret"));
    EXPECT_FALSE(correct_password(joe, "sup3r-secret"));
    EXPECT_TRUE(is_aop(joe, "#anywhere"));
    // The file is in the bot's own format: saving it again changes nothing.
    std::string first = read_file(file);
    ASSERT_EQ(saveuserlist(), 1);
    EXPECT_EQ(read_file(file), first);
}

TEST_F(SeedlistTest, AsksForWhatIsNotGiven) {
    SeedRun r = seedlist({file}, "ann\nann!ann@host.example.net\nquiet-one\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("quiet-one"), std::string::npos);
    load();
    EXPECT_EQ(get_userlevel("ann!ann@host.example.net", "#c"), 100);
    EXPECT_EQ(get_userlevel("ann!ann@other.example.net", "#c"), 0);
    EXPECT_TRUE(correct_password("ann!ann@host.example.net", "quiet-one"));
}

TEST_F(SeedlistTest, ReplacesAFileOnlyWhenTold) {
    { std::ofstream(file) << "keep me\n"; }
    SeedRun r = seedlist({file, "joe", "*!joe@*.example.com"}, "pw\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("-f"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(file), "keep me\n");
    r = seedlist({"-f", file, "joe", "*!joe@*.example.com"}, "pw\n");
    ASSERT_EQ(r.status, 0) << r.output;
    load();
    EXPECT_EQ(get_userlevel("joe!joe@a.example.com", nullptr), 100);
}

TEST_F(SeedlistTest, RefusesBadInput) {
    struct Row {
        std::vector<std::string> args;
        const char* input;
    } rows[] = {
        {{}, ""},                                                       // no file
        {{"-x", "f"}, ""},                                              // unknown switch
        {{"FILE", "joe"}, ""},                                          // handle without mask
        {{"FILE", "joe", "*!*@*"}, "pw\n"},                             // matches everyone
        {{"FILE", "joe", "joe@host.example.com"}, "pw\n"},              // no nick part
        {{"FILE", std::string(32, 'h'), "*!j@h.example.com"}, "pw\n"},  // handle too long
        {{"FILE", "jo=e", "*!j@h.example.com"}, "pw\n"},                // not one file token
        {{"FILE", "joe", "*!j@h.example.com"}, ""},                     // no password
        {{"FILE", "joe", "*!j@h.example.com"}, "\n"},                   // empty password
        {{"FILE"}, "joe\n"},                                            // asked, mask missing
    };
    for (Row& r : rows) {
        for (std::string& a : r.args) {
            if (a == "FILE") a = file;
        }
        SeedRun run = seedlist(r.args, r.input);
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_FALSE(run.output.empty());
        EXPECT_NE(::access(file.c_str(), F_OK), 0) << "a file was written for " << run.output;
    }
    SeedRun help = seedlist({"-h"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: seedlist [-f] <userlist file> [<handle> <mask>]"),
              std::string::npos);
}

}  // namespace
}  // namespace vorn::test
