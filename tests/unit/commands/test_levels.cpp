// Command levels: level_needed, CHACCESS and the levels file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch_fixture.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// Runs each test in a fresh directory, since the levels file is "./vorn.levels".
class LevelsTest : public DispatchFixture {
protected:
    void SetUp() override {
        DispatchFixture::SetUp();
        ASSERT_TRUE(dir_.enter("vorn-levels"));
    }
    void TearDown() override {
        dir_.release();
        DispatchFixture::TearDown();
    }
    static void write_file(const std::string& text) { std::ofstream("vorn.levels") << text; }
    static std::string levels_file() { return test::read_file("vorn.levels"); }
    void chaccess(const char* from, const char* args) {
        say(from, "Vorn", std::string("-chaccess ") + args);
    }

    ScratchDir dir_;
};

TEST_F(LevelsTest, LevelNeededByNameOnly) {
    mstrcpy(&row("OP")->alias, "GIMME");
    EXPECT_EQ(level_needed("OP"), 40);
    EXPECT_EQ(level_needed("shutdown"), 100);
    EXPECT_EQ(level_needed("GIMME"), -1);
    EXPECT_EQ(level_needed("nosuch"), -1);
    EXPECT_EQ(level_needed(""), -1);
}

TEST_F(LevelsTest, ReadTakesWholeNumbersFromZeroTo101) {
    write_file(
        "OP 101\n"
        "UNBAN 0\n"
        "topic 12\n"
        "NOSUCH 5\n"  // another build's command
        "\n"
        "INVITE    33\n"
        "MODE 20 \r\n");
    const int before_flags = row("KICK")->flags;
    ASSERT_EQ(read_levelfile(), 1);
    struct Want {
        const char* name;
        int level;
    };
    const Want want[] = {{"OP", 101},   {"KICK", 40},   {"UNBAN", 0},
                         {"TOPIC", 12}, {"INVITE", 33}, {"MODE", 20}};
    for (const Want& w : want) EXPECT_EQ(level_needed(w.name), w.level) << w.name;
    EXPECT_EQ(row("KICK")->flags, before_flags);
    EXPECT_EQ(row("OP")->flags & ~CF_LEVEL, CF_CC | CF_PASS);  // option bits stay
    EXPECT_EQ(row("UNBAN")->flags & ~CF_LEVEL, CF_CC | CF_PASS);

    // Level 101: nobody can run it, not even the owner.
    say(OWNER, "Vorn", "-op");
    EXPECT_EQ(notices("owner"), Lines{});
    EXPECT_EQ(bot->lastcmds[0], nullptr);
}

// A damaged levels file is refused whole: the table stays as it was, and
// the reason names the line.
TEST_F(LevelsTest, DamagedFileIsRefusedWhole) {
    const struct {
        std::string text;
        const char* why;
    } rows[] = {
        {"", "it is empty"},
        {"\n \n", "it is empty"},
        {"OP 55\nDEOP 6", "line 2 is cut short"},
        {"OP 55\nKICK 102\n", "line 2 is not a command and a level from 0 to 101"},
        {"OP 55\nBAN ten\n", "line 2 is not a command and a level from 0 to 101"},
        {"OP 55\n\nDEOP 10x\n", "line 3 is not a command and a level from 0 to 101"},
        {"VOICE -5\n", "line 1 is not a command and a level from 0 to 101"},
        {"KB\n", "line 1 is not a command and a level from 0 to 101"},
        {"NAMES 99999999999999999999\n", "line 1 is not a command and a level from 0 to 101"},
        {std::string("OP 5\0\n", 6), "it holds a NUL byte"},
        {std::string(70000, '\n'), "it is too long"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        write_file(row.text);
        std::string why;
        EXPECT_EQ(read_levelfile(&why), LEVELS_DAMAGED);
        EXPECT_EQ(why, row.why);
        EXPECT_EQ(level_needed("OP"), 40);
    }
    say(OWNER, "Vorn", "-loadlevels");
    EXPECT_EQ(notices("owner"),
              Lines{"Levels could not be read from ./vorn.levels: it is too long"});
}

TEST_F(LevelsTest, WriteListsEveryRowAndReadsBack) {
    set_level("OP", 55);
    set_level("DIE", 101);
    ASSERT_EQ(write_levelfile(), 1);
    const std::string text = levels_file();
    std::istringstream in(text);
    std::string line;
    int i = 0;
    while (std::getline(in, line)) {
        ASSERT_LT(i, mcmd_count());
        EXPECT_EQ(line, std::string(mcmd[i].name) + " " + std::to_string(mcmd[i].flags & CF_LEVEL));
        i++;
    }
    EXPECT_EQ(i, mcmd_count());
    EXPECT_NE(text.find("\nOP 55\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat("vorn.levels", &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    set_level("OP", 40);
    set_level("DIE", 100);
    ASSERT_EQ(read_levelfile(), 1);
    EXPECT_EQ(level_needed("OP"), 55);
    EXPECT_EQ(level_needed("DIE"), 101);
}

TEST_F(LevelsTest, SaveAndLoadCommandsReportTheOutcome) {
    say(OWNER, "Vorn", "-loadlevels");
    say(OWNER, "Vorn", "-savelevels");
    set_level("OP", 70);
    say(OWNER, "Vorn", "-loadlevels");
    EXPECT_EQ(notices("owner"), (Lines{"Levels could not be read from ./vorn.levels",
                                       "Levels were written to ./vorn.levels",
                                       "Levels were read from ./vorn.levels"}));
    EXPECT_EQ(level_needed("OP"), 40);

    ASSERT_EQ(unlink("vorn.levels"), 0);
    ASSERT_EQ(mkdir("vorn.levels", 0700), 0);  // not creatable, even for root
    EXPECT_EQ(write_levelfile(), 0);
    say(OWNER, "Vorn", "-savelevels");
    say(OWNER, "Vorn", "-loadlevels");  // a directory is no levels file
    EXPECT_EQ(notices("owner"), (Lines{"Levels could not be saved to ./vorn.levels",
                                       "Levels could not be read from ./vorn.levels"}));

    // A FIFO neither blocks the bot nor counts as read; a save puts the
    // file in its place.
    ASSERT_EQ(rmdir("vorn.levels"), 0);
    ASSERT_EQ(mkfifo("vorn.levels", 0600), 0);
    EXPECT_EQ(read_levelfile(), 0);
    EXPECT_EQ(level_needed("OP"), 40);
    EXPECT_EQ(write_levelfile(), 1);
    EXPECT_EQ(read_levelfile(), 1);
}

// SAVE killed at any moment, 200 times: vorn.levels is always the old file
// or the new one, whole, and reads back; the temporary is the only stray.
TEST_F(LevelsTest, AKillDuringSaveLeavesTheLevelsFileWhole) {
    stringcpy(bot->Userfile, "vorn.users");
    set_level("SAY", 80);
    ASSERT_EQ(write_levelfile(), 1);
    const std::string old = levels_file();
    set_level("SAY", 100);  // raised by the owner, then saved
    ::close(pipe->peer());  // the replies go nowhere; the saves go on
    std::string fresh;
    int damaged = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 200 && std::chrono::steady_clock::now() < until; round++) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) say(OWNER, "Vorn", "-save");
        }
        ::usleep(static_cast<useconds_t>(200 + (round * 7919) % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string text = levels_file();
        if (fresh.empty() && text != old) fresh = text;
        if (text != old && text != fresh) damaged++;
        std::string why;
        EXPECT_EQ(read_levelfile(&why), 1) << "round " << round << ": " << why;
        set_level("SAY", 100);  // the next save's table again
    }
    EXPECT_EQ(damaged, 0);
    EXPECT_NE(fresh.find("\nSAY 100\n"), std::string::npos) << "no save ever finished";
}

TEST_F(LevelsTest, ProcessResetGivesTheBuiltInLevelsBack) {
    const int op = level_needed("OP");
    const int flags = find_command("OP", 0)->flags;
    chaccess(MASTER, "op 77");
    ASSERT_EQ(level_needed("OP"), 77);
    reset_levels();
    EXPECT_EQ(level_needed("OP"), op);
    EXPECT_EQ(find_command("OP", 0)->flags, flags);  // option bits too
}

TEST_F(LevelsTest, ChaccessReplies) {
    struct Case {
        const char* args;  // null: no arguments
        Lines want;
        int op_after;
    };
    const Case cases[] = {
        {nullptr, {"Usage: CHACCESS <command> [level]"}, 40},
        {"op", {"The level needed for that command is 40", "To change it, specify a level"}, 40},
        {"op 40", {"The level was not changed"}, 40},
        {"op 50", {"Immortality level changed from 40 to 50"}, 50},
        {"OP 50x", {"Immortality level changed from 40 to 50"}, 50},
        {"op abc", {"Immortality level changed from 40 to 0"}, 0},
        {"op +7", {"Immortality level changed from 40 to 7"}, 7},
        {"op 101", {"Immortality level must be between 0 and 100"}, 40},
        {"op -1", {"Immortality level must be between 0 and 100"}, 40},
        {"op 99999999999999999999", {"Immortality level must be between 0 and 100"}, 40},
        {"op 95", {"Can't change level to one higher than yours"}, 40},
        {"nosuch 95", {"Can't change level to one higher than yours"}, 40},
        {"die 50", {"Can't change a level that is higher than yours"}, 40},
        {"die", {"The level needed for that command is 100", "To change it, specify a level"}, 40},
        {"nosuch 10", {"That command is not known"}, 40},
        {"gimme 10", {"That command is not known"}, 40},  // aliases are not names here
    };
    mstrcpy(&row("OP")->alias, "GIMME");
    for (const Case& c : cases) {
        set_level("OP", 40);
        if (c.args != nullptr) {
            chaccess(MASTER, c.args);
        } else {
            say(MASTER, "Vorn", "-chaccess");
        }
        EXPECT_EQ(notices("master"), c.want) << (c.args ? c.args : "(none)");
        EXPECT_EQ(level_needed("OP"), c.op_after) << (c.args ? c.args : "(none)");
        EXPECT_EQ(row("OP")->flags & ~CF_LEVEL, CF_CC | CF_PASS);
    }
}

}  // namespace
}  // namespace vorn::test
