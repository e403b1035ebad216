// List commands through the dispatcher: the shitlist, the kicksay list, the
// list files, spy and status subscriptions, idle times and LAST, against
// exact replies and the resulting store.
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "irc/spy.h"
#include "usercmds_fixture.h"

namespace vorn::test {
namespace {

class ListsTest : public UserCmdsTest {
protected:
    void SetUp() override {
        UserCmdsTest::SetUp();
        enter("#c", {{"bob", "bob", "bob.example.org", ""},
                     {"alice", "al", "alice.example.org", ""},
                     {"owner", "own", "owner.example.org", ""}});
    }

    // Every used record of the store as one line, in slot order, without
    // idents (a reload gives new ones).
    static std::string store() {
        std::ostringstream out;
        for (int i = 0; i < current->userlistSIZE; i++) {
            const aUser& u = current->userlistBASE[i];
            if (!u.used) continue;
            out << u.type << "|" << u.name << "|" << u.pass << "|" << (u.chanp ? u.chanp : "")
                << "|" << (u.whoadd ? u.whoadd : "") << "|" << (u.reason ? u.reason : "") << "|"
                << u.access << u.aop << u.avoice << u.echo << u.prot << "|" << u.time << "|"
                << u.expire << "|";
            if (u.type == USERLIST_USER) {
                for (const aStrp* m = u.parm.umask; m != nullptr; m = m->next) out << m->p << ",";
            } else {
                out << (u.parm.shitmask ? u.parm.shitmask : "");
            }
            out << "\n";
        }
        return out.str();
    }
};

// ---------------------------------------------------------------- SHIT, QSHIT

TEST_F(ListsTest, ShitRefusals) {
    run_rows({
        {OWNER, "-shit bob 2 reason", {usage_of("SHIT")}},
        {OWNER, "-shit", {usage_of("SHIT")}},
        {OWNER, "-shit #c", {"No nick or userhost specified"}},
        {OWNER, "-shit #c bob", {"No level specified"}},
        {OWNER, "-shit #c bob 2", {"No reason specified"}},
        {OWNER, "-shit #c bob 2 7", {"No reason specified"}},  // a number is the expiry
        {OWNER, "-shit #c bob x reason", {"A number is expected instead of a string"}},
        {OWNER, "-shit #c bob 4 reason", {"Valid levels are from 1 thru 3"}},
        {OWNER, "-shit #c bob 0 reason", {"Valid levels are from 1 thru 3"}},
        {OWNER, "-shit #c *!*@* 2 everyone", {"Problem shitting *!*@*, try again"}},
        {OWNER, "-shit #c ghost 2 reason", {"No information found for ghost"}},
        {MASTER,
         "-shit #c own@owner.example.org 2 reason",
         {"own@owner.example.org is a God compared to you on #c"}},
        // A master of #c only shits nobody on every channel.
        {CMASTER, "-shit * bob 2 reason", {}},
    });
    for (int i = 0; i < current->userlistSIZE; i++) {
        EXPECT_FALSE(current->userlistBASE[i].used &&
                     current->userlistBASE[i].type == USERLIST_SHIT);
    }
}

TEST_F(ListsTest, ShitWithoutAnExpiryLastsThirtyDaysAndActsAtOnce) {
    EXPECT_EQ(cmd(OWNER, "-shit #c bob 2 Spamming links"),
              (Lines{"The user has been shitted as *!*bob@*.example.org on #c",
                     "The shitlist will expire: " + when(T0 + 30 * 86400)}));
    // check_shit: bob is banned and kicked on #c at once.
    ASSERT_FALSE(server.empty());
    bool kicked = false;
    for (const std::string& l : server) kicked |= l.rfind("KICK #c bob :", 0) == 0;
    EXPECT_TRUE(kicked) << server[0];
    const aUser* s = find_shit(BOB, "#c");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->parm.shitmask, "*!*bob@*.example.org");
    EXPECT_STREQ(s->chanp, "#c");
    EXPECT_EQ(s->access, 2u);
    EXPECT_EQ(s->time, T0);
    EXPECT_EQ(s->expire, T0 + 30 * 86400);
    EXPECT_STREQ(s->whoadd, OWNER);
    EXPECT_STREQ(s->reason, "Spamming links");

    EXPECT_EQ(cmd(OWNER, "-shit #c bob 3 again"),
              Lines{"bob is in my shitlist already for this channel"});
    EXPECT_EQ(cmd(MASTER, "-shit #c alice 1 7 No ops"),
              (Lines{"The user has been shitted as *!*al@*.example.org on #c",
                     "The shitlist will expire: " + when(T0 + 7 * 86400)}));
    EXPECT_EQ(find_shit(ALICE, "#c")->expire, T0 + 7 * 86400);
    EXPECT_STREQ(find_shit(ALICE, "#c")->reason, "No ops");
    // A huge expiry stays a date.
    cmd(OWNER, "-shit * far@far.example.net 2 99999999999 forever");
    const aUser* far = find_shit("x!far@far.example.net", "#c");
    ASSERT_NE(far, nullptr);
    EXPECT_GT(far->expire, now);
}

TEST_F(ListsTest, QshitIsNinetyDaysAtLevelTwoOnEveryChannel) {
    run_rows({
        {OWNER, "-qshit", {usage_of("QSHIT")}},
        {MASTER, "-qshit owner", {"Unable to shit owner, insufficient access"}},
        {CMASTER, "-qshit alice", {}},  // no level for all channels
        {OWNER,
         "-qshit alice",
         {"The user has been shitted as *!*al@*.example.org on *",
          "The shitlist will expire: " + when(T0 + 7776000)}},
        {OWNER, "-qshit alice", {"alice is in my shitlist already for this channel"}},
        {OWNER,
         "-qshit bob Go away now",
         {"The user has been shitted as *!*bob@*.example.org on *",
          "The shitlist will expire: " + when(T0 + 7776000)}},
    });
    const aUser* a = find_shit(ALICE, "#c");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->chanp, "*");
    EXPECT_EQ(a->access, 2u);
    EXPECT_EQ(a->expire, T0 + 7776000);
    EXPECT_STREQ(a->reason, "Leave Lamer!");
    EXPECT_STREQ(find_shit(BOB, "#other")->reason, "Go away now");
}

// ---------------------------------------------------------------- RSHIT, SHITLVL

TEST_F(ListsTest, RshitAndShitlvlAgainstTheCreatorsLevel) {
    add_to_shitlist("*!*bob@*.example.org", 1, "#c", OWNER, "by the owner", T0, T0 + 86400);
    add_to_shitlist("*!*al@*.example.org", 1, "#c", MASTER, "by the master", T0, T0 + 86400);
    run_rows({
        {MASTER, "-rshit bob", {usage_of("RSHIT")}},
        {MASTER, "-rshit #c", {"No nick specified"}},
        {MASTER, "-rshit #c owner", {"owner is not in my shit list on that channel"}},
        {MASTER, "-rshit #c bob", {"The person who did this shitlist has a higher level than you"}},
        {MASTER, "-shitlvl bob 2", {usage_of("SHITLVL")}},
        {MASTER, "-shitlvl #c", {"No nick or userhost specified"}},
        {MASTER, "-shitlvl #c owner 2", {"owner is not in my shit list on that channel"}},
        {MASTER, "-shitlvl #c bob", {"No level specified"}},
        {MASTER, "-shitlvl #c bob x", {"A number is expected instead of a string"}},
        {MASTER, "-shitlvl #c bob 9", {"Valid levels are from 1 thru 3"}},
        {MASTER,
         "-shitlvl #c bob 2",
         {"The person who did this shitlist has a higher level than you"}},
        // Every channel ("*") takes a global level: nothing for a master of
        // #c only.
        {CMASTER, "-rshit * bob", {}},
        {CMASTER, "-shitlvl * bob 2", {}},
        // The creator's level counts at most 99 for SHITLVL.
        {M99, "-shitlvl #c bob 3", {"The level has been changed"}},
    });
    EXPECT_EQ(find_shit(BOB, "#c")->access, 3u);
    // The new level acts at once: bob, only deopped at level 1, is kicked.
    bool kicked = false;
    for (const std::string& l : server) kicked |= l.rfind("KICK #c bob :", 0) == 0;
    EXPECT_TRUE(kicked);
    EXPECT_EQ(cmd(M99, "-rshit #c bob"),
              Lines{"The person who did this shitlist has a higher level than you"});
    EXPECT_EQ(cmd(OWNER, "-rshit #c bob"), Lines{"User bob is no longer being shitted on #c"});
    EXPECT_EQ(find_shit(BOB, "#c"), nullptr);
    EXPECT_EQ(cmd(MASTER, "-rshit #c alice"), Lines{"User alice is no longer being shitted on #c"});
    EXPECT_EQ(find_shit(ALICE, "#c"), nullptr);
    // An automatic entry's creator is no address and has no level.
    add_to_shitlist("*!*@spam.example.net", 2, "#c", "Auto-Shit", "r", T0, T0 + 86400);
    EXPECT_EQ(cmd(MASTER, "-rshit #c x@spam.example.net"),
              Lines{"User x@spam.example.net is no longer being shitted on #c"});
}

TEST_F(ListsTest, ShitlistListingAndClearshit) {
    Chat chat(bot, OWNER);
    add_to_shitlist("*!*bob@*.example.org", 2, "#c", OWNER, "r", T0, T0 + 86400);
    add_to_shitlist("*!*@spam.example.net", 3, "*", "Auto-Shit", "r", T0, T0 - 1);  // expired
    cmd(OWNER, "-shitlist");
    EXPECT_EQ(chat.lines(), (Lines{
                                "------- Losers' Userhosts ----------- Channel - Lvl - Shitter",
                                "  *!*bob@*.example.org                     #c    2      owner",
                                "  *!*@spam.example.net                      *    3  Auto-Shit",
                                std::string(62, '-'),
                            }));
    const int users_before = [] {
        int n = 0;
        for (int i = 0; i < current->userlistSIZE; i++) n += current->userlistBASE[i].used != 0;
        return n;
    }() - 2;
    EXPECT_EQ(cmd(OWNER, "-clearshit"), Lines{});
    EXPECT_EQ(chat.lines(), Lines{"Shitlist has been cleared"});
    int users = 0;
    for (int i = 0; i < current->userlistSIZE; i++) {
        const aUser& u = current->userlistBASE[i];
        EXPECT_FALSE(u.used && u.type == USERLIST_SHIT);
        users += u.used != 0;
    }
    EXPECT_EQ(users, users_before);  // users and kicksay entries stay
}

// ---------------------------------------------------------------- KS, RKS, KSLIST

TEST_F(ListsTest, KicksayQuotingDuplicatesAndRemoval) {
    const Lines explain = {"Please put quotes (\"'s) around the arguements",
                           "Example: KS * \"Fuck you\" \"No, fuck you %n\""};
    run_rows({
        {OWNER, "-ks", {usage_of("KS")}},
        {OWNER, "-ks #c", explain},
        {OWNER, "-ks #c bad words \"r\"", explain},
        {OWNER, "-ks #c \"bad words\"", {usage_of("KS")}},
        {OWNER, "-ks #c \"bad words\" reason", {usage_of("KS")}},
        {OWNER, "-ks #c \"\" \"reason\"", {usage_of("KS")}},
        {OWNER, "-ks #c \"bad words\" \"\"", {usage_of("KS")}},
        {OWNER, "-ks *x \"a\" \"b\"", {usage_of("KS")}},
        {OWNER, "-ks #c \"bad words\" \"Bye %n\"", {"Now kicking on \"*bad words*\" on #c"}},
        {OWNER, "-ks #c \"bad words\" \"again\"", {"I'm already kicking on \"*bad words*\""}},
        {OWNER, "-ks #c \"some spam here\" \"x\"", {"I'm already kicking on \"*spam*\""}},
        {OWNER, "-ks * \"evil\"\"Go, %n\"", {"Now kicking on \"*evil*\" on *"}},
        {CMASTER, "-ks * \"other\" \"x\"", {}},  // no level for all channels
    });
    const aUser* ks = check_kicksay("you bad words there", "#c");
    ASSERT_NE(ks, nullptr);
    EXPECT_STREQ(ks->parm.kicksay, "*bad words*");
    EXPECT_STREQ(ks->reason, "Bye %n");
    EXPECT_STREQ(ks->whoadd, OWNER);
    EXPECT_STREQ(ks->chanp, "#c");
    EXPECT_STREQ(check_kicksay("pure evil", "#d")->reason, "Go, %n");

    {
        Chat chat(bot, OWNER);
        cmd(OWNER, "-kslist");
        EXPECT_EQ(chat.lines(), (Lines{
                                    "--- Channel ------- String ---------- Kick Reason ------",
                                    "             #c *spam*     No spam, %n",
                                    "             #c *bad words*     Bye %n",
                                    "              * *evil*     Go, %n",
                                    "--- End of kicksay list ---",
                                }));
        chat.hang_up();
    }
    run_rows({
        {OWNER, "-rks", {usage_of("RKS")}},
        {OWNER, "-rks c bad words", {"Specify a channel name or '*' for all"}},
        {OWNER, "-rks #c", {"No kicksay string specified"}},
        {CMASTER, "-rks * evil", {}},  // every channel takes a global level
        {OWNER, "-rks #c bad words", {"No longer kicking on *bad words*"}},
        {OWNER, "-rks #c bad words", {"I'm not kicking on that"}},
    });
    EXPECT_EQ(check_kicksay("bad words", "#c"), nullptr);
}

// ---------------------------------------------------------------- list files

TEST_F(ListsTest, SavelistsThenLoadlistsGivesBackTheSameStore) {
    cmd(OWNER, "-add newbie #c bob 40 1 3 pw1234");
    cmd(OWNER, "-shit #c alice 3 14 Go");
    cmd(OWNER, "-ks * \"rude\" \"Mind it, %n\"");
    cmd(OWNER, "-user op50 +av +echo");
    const std::string saved = store();
    EXPECT_EQ(cmd(OWNER, "-savelists"), Lines{"Lists saved to file " + userfile_});
    cmd(OWNER, "-clearshit");
    cmd(OWNER, "-del newbie");
    cmd(OWNER, "-rks * rude");
    cmd(OWNER, "-clvl #c op50 10");
    ASSERT_NE(store(), saved);
    EXPECT_EQ(cmd(OWNER, "-loadlists"), Lines{"Lists read from file " + userfile_});
    EXPECT_EQ(store(), saved);
}

// A file with more records than the store grows the array under the
// caller's record: nothing is left pointing into the released array when the
// dispatcher records the command (the sanitizer build reads it).
TEST_F(ListsTest, LoadlistsOfALargerFileLeavesNoStaleCaller) {
    {
        std::ofstream out(userfile_, std::ios::app);
        for (int i = 0; i < 40; i++) {
            out << "\nhandle\t\textra" << i << "\nmask\t\t*!x" << i
                << "@extra.example.org\nchannel\t\t#c\naccess\t\t10\n";
        }
    }
    const int before = current->userlistSIZE;
    EXPECT_EQ(cmd(OWNER, "-loadlists"), Lines{"Lists read from file " + userfile_});
    ASSERT_GT(current->userlistSIZE, before);
    ASSERT_NE(bot->lastcmds[0], nullptr);
    EXPECT_EQ(std::string(bot->lastcmds[0]).find("LOADLISTS"), 8u) << bot->lastcmds[0];
    for (const aUser* u : {CurrentUser, CurrentShit}) {
        EXPECT_TRUE(u == nullptr || (u >= current->userlistBASE &&
                                     u < current->userlistBASE + current->userlistSIZE));
    }
    EXPECT_NE(find_handle("extra39"), nullptr);
}

TEST_F(ListsTest, ListFilesThatCannotBeWrittenOrRead) {
    const std::string saved = store();
    const std::string bad = dir.path() + "/missing/users.list";
    stringcpy(bot->Userfile, bad.c_str());
    EXPECT_EQ(cmd(OWNER, "-savelists"), Lines{"Lists could not be saved to file " + bad});
    EXPECT_EQ(cmd(OWNER, "-loadlists"), Lines{"Lists could not be read from file " + bad});
    EXPECT_EQ(store(), saved);
}

TEST_F(ListsTest, SaveAndLoadAlsoTakeTheLevelsFile) {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const Lines saved = cmd(OWNER, "-save");
    const Lines loaded = cmd(OWNER, "-load");
    const bool levels = ::access("vorn.levels", F_OK) == 0;
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(saved,
              (Lines{"Lists saved to file " + userfile_, "Levels were written to ./vorn.levels"}));
    EXPECT_EQ(loaded,
              (Lines{"Lists read from file " + userfile_, "Levels were read from ./vorn.levels"}));
    EXPECT_TRUE(levels);
}

// ---------------------------------------------------------------- spy

TEST_F(ListsTest, SpyToAChannelAndToTheCaller) {
    enter("#d", {});
    Chat chat(bot, OWNER);
    Chat cm(bot, CMASTER);
    auto replies = [&](const char* from, const char* line, Chat& c) {
        cmd(from, line);
        return c.lines();
    };
    EXPECT_EQ(replies(OWNER, "-spy", chat), Lines{usage_of("SPY")});
    EXPECT_EQ(replies(OWNER, "-spy #nowhere", chat), Lines{"I'm not on #nowhere"});
    EXPECT_EQ(replies(OWNER, "-spy #c bob", chat), Lines{"Object must be a channel"});
    EXPECT_EQ(replies(OWNER, "-spy #c #nowhere", chat), Lines{"I'm not on #nowhere"});
    EXPECT_EQ(replies(CMASTER, "-spy #c #d", cm), Lines{"You don't have enough access on #d"});
    EXPECT_EQ(replies(CMASTER, "-spy #d", cm), Lines{});  // no level on #d
    EXPECT_EQ(replies(OWNER, "-spy #c", chat), Lines{"Now spying on #c"});
    EXPECT_EQ(replies(OWNER, "-spy #C", chat), Lines{"You are already spying on #C"});
    EXPECT_EQ(replies(OWNER, "-spy #c #d", chat), Lines{"Now spying on #c"});
    EXPECT_EQ(replies(CMASTER, "-spy #c", cm), Lines{"Now spying on #c"});
    EXPECT_EQ(replies(OWNER, "-spylist", chat),
              (Lines{"[\x1fSpy List\x1f]", "", std::string("#c           ") + OWNER,
                     "#c           #d", std::string("#c           ") + CMASTER, "",
                     "[\x1f"
                     "End of List\x1f]"}));

    // The subscription works: channel text reaches the caller's chat.
    pipe->feed(":bob!bob@bob.example.org PRIVMSG #c :hello there");
    Lines relayed = chat.lines();
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].rfind("[#c] ", 0), 0u) << relayed[0];

    EXPECT_EQ(replies(OWNER, "-rspy", chat), Lines{usage_of("RSPY")});
    EXPECT_EQ(replies(OWNER, "-rspy #c", chat), Lines{"No longer spying on #c for you"});
    EXPECT_EQ(replies(OWNER, "-rspy #c", chat), Lines{"You are not spying on #c"});
    EXPECT_EQ(replies(OWNER, "-rspy #c #d", chat), Lines{"No longer spying on #c for #d"});
    EXPECT_EQ(replies(OWNER, "-rspy #c cm", chat),
              Lines{"No longer spying on #c for cm"});  // by nick
    EXPECT_EQ(replies(OWNER, "-spylist", chat), (Lines{"[\x1fSpy List\x1f]", "", "",
                                                       "[\x1f"
                                                       "End of List\x1f]"}));
    EXPECT_EQ(find_msglist("#c", CMASTER), nullptr);
}

TEST_F(ListsTest, MessageAndStatusRedirections) {
    Chat chat(bot, OWNER);
    Chat watcher(bot, MASTER);
    add_msglist("statmsg", MASTER);
    EXPECT_EQ(cmd(OWNER, "-spymsg"), Lines{});
    EXPECT_EQ(chat.lines(), Lines{"Now redirecting messages to you"});
    cmd(OWNER, "-spymsg");
    EXPECT_EQ(chat.lines(), Lines{"Already redirecting messages to you"});
    EXPECT_NE(find_msglist("spymsg", OWNER), nullptr);
    cmd(OWNER, "-rspymsg");
    EXPECT_EQ(chat.lines(), Lines{"No longer redirecting messages to you"});
    cmd(OWNER, "-rspymsg");
    EXPECT_EQ(chat.lines(), Lines{});
    EXPECT_EQ(find_msglist("spymsg", OWNER), nullptr);

    const std::string stamp = std::string("[") + time2medium(now) + "] ";
    cmd(OWNER, "-statmsg");
    EXPECT_EQ(chat.lines(), Lines{stamp + "(owner) Added to vorn core"});
    EXPECT_EQ(watcher.lines(), Lines{stamp + "(owner) Added to vorn core"});
    cmd(OWNER, "-statmsg");
    EXPECT_EQ(chat.lines(), Lines{});
    cmd(OWNER, "-rstatmsg");
    EXPECT_EQ(chat.lines(), Lines{});
    EXPECT_EQ(watcher.lines(), Lines{stamp + "(owner) Removed from vorn core"});
    cmd(OWNER, "-rstatmsg");
    EXPECT_EQ(watcher.lines(), Lines{});

    // Users on another bot of the link network keep no subscriptions here.
    std::string remote = std::string("$Far@") + OWNER;
    do_statmsg(remote.data(), nullptr, nullptr, 0);
    do_spymsg(remote.data(), nullptr, nullptr, 0);
    EXPECT_EQ(find_msglist("statmsg", remote.c_str()), nullptr);
    EXPECT_EQ(find_msglist("spymsg", remote.c_str()), nullptr);
}

// ---------------------------------------------------------------- idle, LAST

TEST_F(ListsTest, IdleAndShowidle) {
    aChan* Chan = find_channel("#c", 1);
    for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) cu->idletime = now;
    find_chanuser(Chan, "bob")->idletime = now - 3725;
    find_chanuser(Chan, "alice")->idletime = now - 30;
    run_rows({
        {OP50, "-idle bob", {"bob has been idle for 0 days 01:02:05"}},
        {OP50, "-idle ghost", {"That user is not on any of my channels"}},
    });
    Chat chat(bot, OWNER);
    cmd(OWNER, "-showidle #c 60");
    EXPECT_EQ(chat.lines(),
              (Lines{"Users on #c that are idle more than 60 seconds:",
                     "0 d, 1 h, 2 m, 5 s: bob!bob@bob.example.org", "--- end of list ---"}));
    cmd(OWNER, "-showidle #c");
    Lines five = chat.lines();
    ASSERT_EQ(five.size(), 4u);
    EXPECT_EQ(five[0], "Users on #c that are idle more than 5 seconds:");
    cmd(OWNER, "-showidle #c 1");
    EXPECT_EQ(chat.lines().front(), "Users on #c that are idle more than 1 second:");
    cmd(OWNER, "-showidle #nowhere 1");
    EXPECT_EQ(chat.lines(), Lines{});
    Chat other(bot, ELSEWHERE);
    cmd(ELSEWHERE, "-showidle #c 1");  // the level on the channel counts: none on #c
    EXPECT_EQ(other.lines(), Lines{});
}

TEST_F(ListsTest, LastShowsTheNewestCommandsUpToTheFirstEmptySlot) {
    Chat chat(bot, OWNER);
    cmd(OWNER, "-last 0");
    EXPECT_EQ(chat.lines(), Lines{usage_of("LAST")});
    cmd(OWNER, "-last 21");
    EXPECT_EQ(chat.lines(), Lines{usage_of("LAST")});
    const std::string newest = bot->lastcmds[0], older = bot->lastcmds[1];
    ASSERT_EQ(bot->lastcmds[2], nullptr);
    cmd(OWNER, "-last 20");
    EXPECT_EQ(chat.lines(), (Lines{"[\x1fLast 20 Commands\x1f]", "", newest, older, "(none)", "",
                                   "[\x1f"
                                   "End of List\x1f]"}));
    cmd(OWNER, "-last 1");
    EXPECT_EQ(chat.lines(), (Lines{"[\x1fLast 1 Commands\x1f]", "", bot->lastcmds[1], "",
                                   "[\x1f"
                                   "End of List\x1f]"}));
    cmd(OWNER, "-last");
    EXPECT_EQ(chat.lines()[0], "[\x1fLast 5 Commands\x1f]");
}

}  // namespace
}  // namespace vorn::test
