// User commands through the dispatcher: ADD, DEL, USER, CLVL, SETPASS,
// PASSWD, VERIFY, UNVERIFY, ACCESS and USTATS against exact replies and the
// resulting store.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "usercmds_fixture.h"

namespace vorn::test {
namespace {

class UsersTest : public UserCmdsTest {
protected:
    void SetUp() override {
        UserCmdsTest::SetUp();
        enter("#c", {{"bob", "bob", "bob.example.org", ""},
                     {"alice", "al", "alice.example.org", ""},
                     {"op", "op", "op.example.org", ""},
                     {"locked", "locked", "locked.example.org", ""}});
        current->Channels->Vars[VAR_AOP].value = 1;
    }
    static void set_pass(const char* handle, const char* plain) {
        makepass(find_handle(handle)->pass, plain);
    }
};

TEST_F(UsersTest, AddRepliesAndRefusals) {
    const std::string handle32(32, 'h');
    run_rows({
        // A global user needs a global level: chief is 100 on #c only.
        {CHIEF, "-add g1 * alice 10", {}},
        {MASTER, "-add x #c bob 95", {"Level must be less than or equal to yours on #c"}},
        {OWNER, "-add x #c bob 101", {"Valid levels are from 0 thru 100"}},
        {OWNER, "-add x #c bob -1", {"Valid levels are from 0 thru 100"}},
        {OWNER, "-add x #c *!*@* 10", {"Problem adding *!*@* (global mask)"}},
        {OWNER, "-add x #c nick!user 10", {"Problem adding *!*nick!user (invalid mask)"}},
        {OWNER, "-add x #c bob 10 2", {usage_of("ADD")}},
        {OWNER, "-add x #c bob 10 0 5", {usage_of("ADD")}},
        {OWNER, "-add x #c bob ten", {usage_of("ADD")}},
        {OWNER, "-add x nochan bob 10", {usage_of("ADD")}},
        {OWNER, "-add x", {usage_of("ADD")}},
        {OWNER, "-add x #c", {"No nick or userhost specified"}},
        {OWNER, "-add x #c bob", {"No level specified"}},
        {OWNER, "-add OWNER #c bob 10", {"Handle owner is already in use"}},
        {OWNER,
         "-add " + handle32 + " #c bob 10",
         {"Handle must be between 1 and 31 chars in length"}},
        {OWNER,
         "-add x #c *!op@op.example.org 10",
         {"*!op@op.example.org *!op@op.example.org on #c is already a user"}},
        {OWNER, "-add x #c ghost 10", {"No information found for ghost"}},
    });
    EXPECT_EQ(find_handle("g1"), nullptr);
    EXPECT_EQ(find_handle("x"), nullptr);
}

TEST_F(UsersTest, AddStoresTheRecordAndNeverShowsThePassword) {
    EXPECT_EQ(cmd(OWNER, "-add newbie #c bob 50 1 2 secretpw"),
              (Lines{"newbie has been added as *!*bob@*.example.org on #c",
                     "Access level: 50  Auto-op: Yes  Protect level: 2  Password: "}));
    const aUser* u = find_handle("newbie");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->access, 50u);
    EXPECT_EQ(u->aop, 1u);
    EXPECT_EQ(u->prot, 2u);
    EXPECT_STREQ(u->chanp, "#c");
    ASSERT_NE(u->parm.umask, nullptr);
    EXPECT_STREQ(u->parm.umask->p, "*!*bob@*.example.org");
    EXPECT_EQ(u->parm.umask->next, nullptr);
    EXPECT_EQ(passmatch("secretpw", u->pass), 1);

    // A bot record takes no password, even when one is given.
    EXPECT_EQ(cmd(OWNER, "-add robo2 * robo2!r@robo.example.net 200 0 0 botpass"),
              (Lines{"robo2 has been added as robo2!r@robo.example.net on *",
                     "Access level: 200  Auto-op: No  Protect level: 0   "}));
    ASSERT_NE(find_handle("robo2"), nullptr);
    EXPECT_STREQ(find_handle("robo2")->pass, "");

    // A global user by a global superuser; a user@host word becomes a mask.
    EXPECT_EQ(cmd(OWNER, "-add glob * someone@far.example.net 20"),
              (Lines{"glob has been added as *!someone@far.example.net on *",
                     "Access level: 20  Auto-op: No  Protect level: 0   "}));
    // A level-90 caller up to his own level.
    EXPECT_EQ(cmd(MASTER, "-add peer #c alice 90").size(), 2u);
    EXPECT_EQ(find_handle("peer")->access, 90u);
}

TEST_F(UsersTest, DelProtectsHigherRecordsButOwnersDeleteBots) {
    run_rows({
        {MASTER, "-del", {usage_of("DEL")}},
        {MASTER, "-del nosuch", {"Unknown handle"}},
        {MASTER, "-del robo", {"robo has a higher immortality level than you on *"}},
        {MASTER, "-del owner", {"owner has a higher immortality level than you on *"}},
        {OWNER, "-del ROBO", {"Deleting bot robo", "User robo has been purged"}},
        {MASTER, "-del op50", {"User op50 has been purged"}},
        // A record for every channel needs a global level: a superuser or a
        // master of #c only purges no global record, only those of #c.
        {CHIEF, "-del owner", {"owner has a higher immortality level than you on *"}},
        {CMASTER, "-del setter", {"setter has a higher immortality level than you on *"}},
        {CHIEF, "-del low", {"User low has been purged"}},
    });
    EXPECT_EQ(find_handle("robo"), nullptr);
    EXPECT_EQ(find_handle("op50"), nullptr);
    EXPECT_EQ(find_handle("low"), nullptr);
    EXPECT_NE(find_handle("owner"), nullptr);
    EXPECT_NE(find_handle("setter"), nullptr);
}

TEST_F(UsersTest, UserModifiers) {
    aUser* op = find_handle("op50");
    run_rows({
        {OWNER, "-user op50 +P5", {usage_of("USER")}},
        {OWNER, "-user op50 +P", {usage_of("USER")}},
        {OWNER, "-user op50 +AV +bogus", {usage_of("USER")}},
        {OWNER, "-user op50 AV", {usage_of("USER")}},
        {OWNER, "-user nosuch +av", {"Unknown user: nosuch"}},
        {ELSEWHERE, "-user op50 +av", {"Access denied (you have no access on #c)"}},
        {MASTER, "-user owner +av", {"Access denied (owner has higher access than you)"}},
    });
    EXPECT_EQ(op->avoice, 0u);  // a refused line changes nothing
    EXPECT_EQ(op->prot, 2u);

    EXPECT_EQ(cmd(OWNER, "-user op50 -P3"), Lines{"User op50 has been modified"});
    EXPECT_EQ(op->prot, 0u);
    EXPECT_EQ(cmd(OWNER, "-user op50 -p"), Lines{"User op50 is unmodified"});
    EXPECT_EQ(cmd(OWNER, "-user op50 +ao -ao"), Lines{"User op50 is unmodified"});  // last counts
    EXPECT_EQ(op->aop, 0u);
    EXPECT_EQ(cmd(OWNER, "-user op50 +av +Echo +p4 -av +AV"), Lines{"User op50 has been modified"});
    EXPECT_EQ(op->avoice, 1u);
    EXPECT_EQ(op->echo, 1u);
    EXPECT_EQ(op->prot, 4u);
    EXPECT_EQ(cmd(OWNER, "-user op50 +av +echo +P4"), Lines{"User op50 is unmodified"});
    // A superuser of #c only has no say on a record for every channel; on a
    // higher record of #c he is refused, and a global superuser is not.
    EXPECT_EQ(cmd(CHIEF, "-user master +av"), Lines{"Access denied (you have no access on *)"});
    EXPECT_EQ(find_handle("master")->avoice, 0u);
    addmasktouser(add_to_userlist("cbot", 200, 0, 0, "#c", ""), "*!cbot@cbot.example.org");
    EXPECT_EQ(cmd(CHIEF, "-user cbot +av"),
              Lines{"Access denied (cbot has higher access than you)"});
    EXPECT_EQ(cmd(OWNER, "-user cbot +av"), Lines{"User cbot has been modified"});
    EXPECT_EQ(cmd(OWNER, "-user robo +av"), Lines{"User robo has been modified"});
}

TEST_F(UsersTest, ClvlChecksTheCallersLevelOnBothChannels) {
    run_rows({
        {OWNER, "-clvl op50", {usage_of("CLVL")}},
        {OWNER, "-clvl nosuch 10", {"Unknown user: nosuch"}},
        {OWNER, "-clvl #c op50 abc", {"A number is expected instead of a string"}},
        {OWNER, "-clvl #c op50 101", {"access denied"}},  // above the caller's 100 first
        {CMASTER, "-clvl #c op50 95", {"access denied"}},
        {CMASTER, "-clvl #c owner 10", {"access denied"}},
        // A superuser of #c only changes no global record from #c.
        {CHIEF, "-clvl #c master 95", {"access denied"}},
        {CMASTER, "-clvl #c op50 70", {"Level changed from 50 to 70"}},
        {OWNER, "-clvl op50 20", {"Level changed from 70 to 20"}},
    });
    EXPECT_EQ(find_handle("op50")->access, 20u);
    EXPECT_EQ(find_handle("master")->access, 90u);
}

TEST_F(UsersTest, SetpassHashesAndRemoves) {
    run_rows({
        {OWNER, "-setpass op50", {usage_of("SETPASS")}},
        {OWNER, "-setpass op50 abc", {"Password must be at least 4 characters long"}},
        {OWNER, "-setpass nosuch abcdef", {"Unknown handle"}},
        {SETTER, "-setpass master abcdef", {"access denied"}},
        {SETTER, "-setpass op50 Secret1", {"New password for op50 has been set"}},
        {SETTER, "-setpass op50 NONE", {"access denied"}},  // removing needs 80
        // A global record's password takes a global level.
        {CHIEF, "-setpass owner abcdef", {"access denied"}},
        {CMASTER, "-setpass setter abcdef", {"access denied"}},
    });
    EXPECT_STREQ(find_handle("owner")->pass, "");
    EXPECT_STREQ(find_handle("setter")->pass, "");
    aUser* op = find_handle("op50");
    EXPECT_EQ(passmatch("Secret1", op->pass), 1);
    EXPECT_EQ(cmd(MASTER, "-setpass op50 none"), Lines{"Password for op50 has been removed"});
    EXPECT_STREQ(op->pass, "");
    // A long password is cut at 50 characters.
    const std::string longpw(60, 'x');
    cmd(MASTER, "-setpass op50 " + longpw);
    EXPECT_EQ(passmatch(std::string(50, 'x').c_str(), op->pass), 1);
    // Private only: a channel line is dropped by the dispatcher.
    EXPECT_EQ(cmd(MASTER, "-setpass op50 abcdefg", "#c"), Lines{});
    EXPECT_EQ(passmatch(std::string(50, 'x').c_str(), op->pass), 1);
}

TEST_F(UsersTest, PasswdWithAndWithoutAnOldPassword) {
    run_rows({
        {BOB, "passwd abcdef", {}},  // no record: no reply
        {LOW, "passwd", {usage_of("PASSWD")}},
        {LOW, "passwd ab", {"Password must be at least 4 characters long"}},
        {LOW, "passwd first1", {"New password has been set"}},  // a single word when none is set
    });
    aUser* low = find_handle("low");
    EXPECT_EQ(passmatch("first1", low->pass), 1);
    // Now the caller has a password: PASSWD (CF_PASS) needs a verification.
    EXPECT_EQ(cmd(LOW, "passwd first1 second2"), Lines{"Use \"VERIFY\" to get verified first"});
    EXPECT_EQ(cmd(LOW, "verify first1"), Lines{"You are now officially immortal"});
    run_rows({
        {LOW, "passwd first1", {usage_of("PASSWD")}},
        {LOW, "passwd first1 ab", {"Password must be at least 4 characters long"}},
        {LOW, "passwd wrong1 second2", {"Old password is not correct"}},
        {LOW, "passwd first1 second2", {"New password has been set"}},
    });
    EXPECT_EQ(passmatch("second2", low->pass), 1);
    EXPECT_EQ(passmatch("first1", low->pass), 0);
}

TEST_F(UsersTest, VerifyEveryReply) {
    set_pass("locked", "sekrit");
    set_pass("weak", "weakpw");
    run_rows({
        {BOB, "verify sekrit", {}},
        {MASTER, "verify x", {"You don't need a password to do commands"}},
        {LOCKED, "verify", {"No password given, not verified"}},
        {LOCKED, "verify wrong", {"Incorrect password, not authorized"}},
        // The password of the weaker of two records that match the caller.
        {DUAL, "verify weakpw", {"User record conflict"}},
    });
    EXPECT_EQ(bot->Auths, nullptr);
    now += 5;
    EXPECT_EQ(cmd(LOCKED, "verify sekrit"), Lines{"You are now officially immortal"});
    EXPECT_EQ(server, Lines{"MODE #c +o locked"});  // op_all_chan: an aop user present
    const aTime* entry = find_time(&bot->Auths, LOCKED);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->time, now);
    EXPECT_EQ(cmd(LOCKED, "verify sekrit"), Lines{"You have already been authorized"});
    // Said in a channel, VERIFY is ignored even with the right password.
    EXPECT_EQ(cmd(DUAL, "verify weakpw", "#c"), Lines{});

    EXPECT_EQ(cmd(LOCKED, "-unverify"), Lines{"You are now mortal"});
    EXPECT_EQ(find_time(&bot->Auths, LOCKED), nullptr);
    EXPECT_EQ(cmd(MASTER, "-unverify"), Lines{"You are not verified"});
}

TEST_F(UsersTest, AccessShowsLevelsAndCommandLevels) {
    run_rows({
        {OP50,
         "-access #c",
         {"Immortality Level for op!op@op.example.org", "Channel: #c  Access: 50"}},
        {OP50,
         "-access #d",
         {"Immortality Level for op!op@op.example.org", "Channel: #d  Access: 0"}},
        {OP50,
         "-access #c bob",
         {"Immortality Level for bob!bob@bob.example.org", "Channel: #c  Access: 0"}},
        {OP50,
         "-access #c *!*@owner.example.org",
         {"Immortality Level for *!*@owner.example.org", "Channel: #c  Access: 0"}},
        {OP50,
         "-access #c own@owner.example.org",
         {"Immortality Level for *!own@owner.example.org", "Channel: #c  Access: 100"}},
        {OP50, "-access #c -kb", {"The immortality level needed for that command is: 40"}},
        {OP50, "-access #c -nosuch", {}},
        {OP50, "-access #c ghost", {"No information found for ghost"}},
    });
}

TEST_F(UsersTest, UstatsOfAUserAndOfAShitlistedAddress) {
    Chat chat(bot, OWNER);
    aUser* op = find_handle("op50");
    op->aop = 1;
    op->echo = 1;
    addmasktouser(op, "*!op@op2.example.org");
    current->Channels->Vars[VAR_PROT].value = 0;
    current->Channels->Vars[VAR_AOP].value = 1;
    cmd(OWNER, "-ustats #c op50");
    EXPECT_EQ(chat.lines(), (Lines{
                                "[Immortality stats for op50 on #c]",
                                "          Handle: op50",
                                "      User level: 50",
                                "  Recognized u@h: *!op@op.example.org,",
                                "                  *!op@op2.example.org",
                                "        Verified: No password set",
                                " Protected level: 2     (Protection toggled off)",
                                "      Auto Opped: Yes",
                                "  Partyline Echo: On",
                                "[End of UStats]",
                            }));
    set_pass("op50", "sekrit");
    delmaskfromuser(op, "*!op@op2.example.org");
    op->aop = 0;
    op->echo = 0;
    op->prot = 0;
    current->Channels->Vars[VAR_PROT].value = 1;
    current->Channels->Vars[VAR_AOP].value = 0;
    cmd(OWNER, "-ustats #c op");  // a nick: the member's address
    EXPECT_EQ(chat.lines(), (Lines{
                                "[Immortality stats for op!op@op.example.org on #c]",
                                "          Handle: op50",
                                "      User level: 50",
                                "  Recognized u@h: *!op@op.example.org",
                                "        Verified: No",
                                " Protected level: 0  ",
                                "      Auto Opped: No    (Auto-op is toggled off)",
                                "  Partyline Echo: Off",
                                "[End of UStats]",
                            }));
    // By handle the record's own password decides the verification line.
    cmd(OWNER, "-ustats #c op50");
    Lines by_handle = chat.lines();
    ASSERT_GE(by_handle.size(), 5u);
    EXPECT_EQ(by_handle[4], "        Verified: No");
    cmd(OWNER, "-ustats robo");
    Lines robo = chat.lines();
    ASSERT_GE(robo.size(), 3u);
    EXPECT_EQ(robo[2], "      User level: 200 [BOT]");

    add_to_shitlist("*!*bob@*.example.org", 2, "#c", OWNER, "", T0 - 60, T0 + 86400);
    cmd(OWNER, "-ustats #c bob");
    EXPECT_EQ(chat.lines(), (Lines{
                                "[Shitlist stats for bob!bob@bob.example.org on #c]",
                                "   Shitlisted as: *!*bob@*.example.org",
                                "   Shitlisted by: " + std::string(OWNER),
                                "      Shitted on: " + when(T0 - 60),
                                "Shitlisted level: 2",
                                "Shitlist expires: " + when(T0 + 86400),
                                " Shitlist reason: <No reason>",
                                "[End of UStats]",
                            }));
    // An entry read from a file without a time shows an empty date.
    add_to_shitlist("*!*al@*.example.org", 1, "#c", OWNER, "why", 0, T0 + 86400);
    cmd(OWNER, "-ustats #c alice");
    Lines undated = chat.lines();
    ASSERT_EQ(undated.size(), 8u);
    EXPECT_EQ(undated[3], "      Shitted on: ");
    cmd(OWNER, "-ustats #c ghost");
    EXPECT_EQ(chat.lines(), Lines{"No information found for ghost"});
}

// No password typed to a command reaches a reply or the debug log written
// by the dispatcher and the handlers.
TEST_F(UsersTest, PasswordsStayOutOfTheDebugLog) {
    const std::string log = dir.path() + "/debug.log";
    debug_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(debug_fd, 0);
    dodebug = 1;
    Lines replies;
    auto keep = [&](const Lines& l) { replies.insert(replies.end(), l.begin(), l.end()); };
    keep(cmd(OWNER, "-add newbie #c bob 50 0 0 PwAdd1"));
    keep(cmd(OWNER, "-setpass locked PwSet2"));
    keep(cmd(LOCKED, "verify PwSet2"));
    keep(cmd(LOCKED, "passwd PwSet2 PwNew3"));
    keep(cmd(LOW, "passwd PwLow4"));
    dodebug = 0;
    ::close(debug_fd);
    debug_fd = -1;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    for (const char* pw : {"PwAdd1", "PwSet2", "PwNew3", "PwLow4"}) {
        EXPECT_EQ(text.str().find(pw), std::string::npos) << pw;
        for (const std::string& r : replies) EXPECT_EQ(r.find(pw), std::string::npos) << r;
    }
    EXPECT_EQ(passmatch("PwNew3", find_handle("locked")->pass), 1);
}

}  // namespace
}  // namespace vorn::test
