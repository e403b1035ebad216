// Spy and status relays, subscriptions and channel logs.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dcc/dcc.h"
#include "guard/events.h"
#include "guard_fixture.h"
#include "irc/spy.h"

namespace vorn::test {
namespace {

// Exercises how channel events, private actions and status messages reach subscribers and log
// files. A test feeds raw server lines into pipe or calls the send functions directly, then checks
// the lines sent to the server, the text read from a chat's descriptor, or a log file on disk.
// Subscriptions are pairs of a key, such as a channel or "statmsg", and a receiver, and they
// belong to the bot in current. The fixture keeps the chats and scratch directories a test opens
// until teardown, so log tests must enter a directory before the first logged event.
class SpyTest : public GuardTest {
protected:
    void TearDown() override {
        // The chats were opened on the fixture's bots, so they go before the base class tears
        // down.
        chats_.clear();
        // Back out of the directories in the order they were entered.
        for (auto d = dirs_.rbegin(); d != dirs_.rend(); ++d) (*d)->release();
        dirs_.clear();
        GuardTest::TearDown();
    }

    // A connected DCC chat of `user` with `b`; the test's end of it.
    int chat(aBot* b, const char* user) {
        chats_.push_back(std::make_unique<Chat>(b, user));
        return chats_.back()->fd();
    }
    // A CTCP ACTION by `nuh` to `to`, as the CTCP layer hands it over.
    void act_on(const char* nuh, const char* to, const char* text) {
        current = bot;
        set_sender(nuh, to);
        on_actionmsg(nuh, to, text);
    }
    // Reads until nothing is left, so a second call returns only what came since. The descriptor
    // must be non-blocking: on an open but idle chat, read has to fail at once for the result to
    // be "".
    static std::string drain(int fd) {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }

    // Works in a new empty directory until the test ends.
    std::string in_temp_dir() {
        dirs_.push_back(std::make_unique<ScratchDir>());
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(dirs_.back()->enter("guard-spy"));
        return dirs_.back()->path();
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }

private:
    std::vector<std::unique_ptr<Chat>> chats_;
    std::vector<std::unique_ptr<ScratchDir>> dirs_;
};

TEST_F(SpyTest, LogFileNames) {
    struct Row {
        const char* channel;
        time_t when;
        std::string want;
    };
    // Names are lower-cased, brackets become braces and each slash becomes an underscore, while
    // dots stay. The date is month.day.year without leading zeros.
    const std::vector<Row> rows = {
        {"#Foo", T0, "logs/#foo.3.5.2004"},
        {"#foo", 1104451200, "logs/#foo.12.31.2004"},  // 31 December 2004
        {"&Q[1]", T0, "logs/&q{1}.3.5.2004"},
        {"#..", T0, "logs/#...3.5.2004"},
        {"#a/../../../x", T0, "logs/#a_.._.._.._x.3.5.2004"},
        {"#/", T0, "logs/#_.3.5.2004"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(chanlog_filename(row.channel, row.when), row.want) << row.channel;
    }
    std::string longname = "#" + std::string(300, 'a');
    std::string cut = chanlog_filename(longname.c_str(), T0);
    // Uncut, the path would have 5 + 301 + 9 = 315 characters. At 257, the part after "logs/" is
    // 252 long, within the 255 bytes that common file systems allow for one name.
    EXPECT_EQ(cut.size(), 257u);
    EXPECT_EQ(cut.rfind("logs/#aaa", 0), 0u);
}

TEST_F(SpyTest, ChannelLogHoldsTheSpyLines) {
    std::string dir = in_temp_dir();
    ASSERT_EQ(::mkdir("logs", 0755), 0);
    aChan* Chan =
        enter("#Foo", {{"joe", "joe", "joe.host", ""}, {"ann", "ann", "ann.host", ""}}, false);
    set(Chan, VAR_CHANLOG, 1);
    pipe->feed(":joe!joe@joe.host PRIVMSG #Foo :hello there");
    // More than a minute, so the second line is stamped [12:01] while the date, and with it the
    // file, stays the same.
    now += 61;
    pipe->feed(":joe!joe@joe.host PART #Foo");
    EXPECT_EQ(read_file("logs/#foo.3.5.2004"),
              "[12:00] <joe> hello there\n[12:01] *** Parts: joe (joe@joe.host)\n");
    set(Chan, VAR_CHANLOG, 0);
    pipe->feed(":amy!amy@amy.host JOIN :#Foo");
    EXPECT_EQ(read_file("logs/#foo.3.5.2004").find("amy"), std::string::npos);
    pipe->expect_nothing();
}

TEST_F(SpyTest, HostileChannelNameStaysInsideLogs) {
    std::string dir = in_temp_dir();
    ASSERT_EQ(::mkdir("logs", 0755), 0);
    ASSERT_EQ(::mkdir("logs/#..", 0755), 0);  // so that a raw name would resolve
    const char* name = "#../../../escape";
    aChan* Chan = enter(name, {{"joe", "joe", "joe.host", ""}}, false);
    ASSERT_NE(Chan, nullptr);
    set(Chan, VAR_CHANLOG, 1);
    pipe->feed(std::string(":joe!joe@joe.host PRIVMSG ") + name + " :gotcha");
    // With its slashes kept, the path would be logs/#../../../escape.3.5.2004: into logs/#.., up
    // to logs, up to the scratch directory, and so to this very file.
    EXPECT_FALSE(exists("escape.3.5.2004"));
    EXPECT_EQ(read_file("logs/#.._.._.._escape.3.5.2004"), "[12:00] <joe> gotcha\n");
}

TEST_F(SpyTest, NoLogsDirectoryNoLog) {
    std::string dir = in_temp_dir();
    aChan* Chan = enter("#c", {{"joe", "joe", "joe.host", ""}}, false);
    set(Chan, VAR_CHANLOG, 1);
    pipe->feed(":joe!joe@joe.host PRIVMSG #c :hello");
    // Logging doesn't create the directory; without it the line is dropped and the event is
    // handled as usual.
    EXPECT_FALSE(exists("logs"));
    EXPECT_FALSE(exists("logs/#c.3.5.2004"));
}

TEST_F(SpyTest, ChannelSpiesGetEveryEvent) {
    aChan* c = enter("#c", {{"fl", "fl", "fl.host", ""}, {"mid", "mid", "mid.host", "@"}}, false);
    enter("#d", {{"fl", "fl", "fl.host", ""}}, false);
    set(c, VAR_CK, 1);
    set(c, VAR_CKL, 1);
    // Added as #C but expected to match events on #c, so the lookup must ignore case.
    add_msglist("#C", "#spy");
    add_msglist("#c", "owner!owner@owner.host");
    add_msglist("#d", "#spy");
    pipe->feed(":amy!amy@amy.host JOIN :#c");
    // The receiver's form picks the command: a channel gets a PRIVMSG, a nick!user@host gets a
    // NOTICE to its nick.
    pipe->expect_sent({"PRIVMSG #spy :[#c] *** Joins: amy (amy@amy.host)",
                       "NOTICE owner :[#c] *** Joins: amy (amy@amy.host)"});
    pipe->feed(":fl!fl@fl.host PRIVMSG #c :LOUD NOISES");  // not opped: relayed, not kicked
    pipe->expect_sent(
        {"PRIVMSG #spy :[#c] <fl> LOUD NOISES", "NOTICE owner :[#c] <fl> LOUD NOISES"});
    // NICK names no channel, so it is relayed once for each channel fl is on. #spy watches both
    // and gets two lines, owner watches only #c and gets one.
    pipe->feed(":fl!fl@fl.host NICK :fl2");
    pipe->expect_sent({"PRIVMSG #spy :[#d] *** fl is now known as fl2",
                       "PRIVMSG #spy :[#c] *** fl is now known as fl2",
                       "NOTICE owner :[#c] *** fl is now known as fl2"});
    pipe->feed(":mid!mid@mid.host MODE #c +m");
    pipe->expect_sent(
        {"PRIVMSG #spy :[#c] *** mid sets mode: +m", "NOTICE owner :[#c] *** mid sets mode: +m"});
    pipe->feed(":mid!mid@mid.host KICK #c fl2 :bye now");
    pipe->expect_sent({"PRIVMSG #spy :[#c] *** fl2 was kicked by mid (bye now)",
                       "NOTICE owner :[#c] *** fl2 was kicked by mid (bye now)"});
    CurrentNick[0] = '\0';
    current = bot;
    // amy has joined #c but not #d, and the relay still goes out, to the subscribers of #d alone.
    act_on("amy!amy@amy.host", "#d", "waves");
    pipe->expect_sent({"PRIVMSG #spy :[#d] * amy waves"});
}

TEST_F(SpyTest, StatAndSpymsgSubscribersWithoutAChatAreDropped) {
    int owner = chat(bot, "owner!owner@owner.host");
    add_msglist("statmsg", "owner!owner@owner.host");
    add_msglist("statmsg", "gone!g@gone.host");
    add_msglist("spymsg", "owner!owner@owner.host");
    add_msglist("spymsg", "gone!g@gone.host");
    send_statmsg("hello %d", 5);
    EXPECT_EQ(drain(owner), "[12:00] hello 5\n");
    EXPECT_EQ(find_msglist("statmsg", "gone!g@gone.host"), nullptr);
    // Each list is pruned only when something is sent to it, so the statmsg above leaves the
    // spymsg entry in place.
    EXPECT_NE(find_msglist("spymsg", "gone!g@gone.host"), nullptr);
    send_spymsg("[message] <%s> %s", "joe", "psst");
    EXPECT_EQ(drain(owner), "[message] <joe> psst\n");
    EXPECT_EQ(find_msglist("spymsg", "gone!g@gone.host"), nullptr);

    aDCC* c = bot->ClientList;
    // With the only chat closed, the next send to each list must drop owner as well.
    delete_client(&c);
    send_statmsg("again");
    send_spymsg("again");
    EXPECT_EQ(find_msglist("statmsg", "owner!owner@owner.host"), nullptr);
    EXPECT_EQ(find_msglist("spymsg", "owner!owner@owner.host"), nullptr);
    pipe->expect_nothing();
}

TEST_F(SpyTest, ActionsToTheBot) {
    int owner = chat(bot, "owner!owner@owner.host");
    int trusty = chat(bot, "trusty!trusty@trust.host");
    add_msglist("spymsg", "owner!owner@owner.host");
    make_time(&bot->Auths, "joe!joe@joe.host")->time = now - 100;

    act_on("joe!joe@joe.host", "guard", "waves");
    EXPECT_EQ(drain(owner), "[message] * joe waves\n");
    EXPECT_EQ(drain(trusty), "");
    EXPECT_EQ(find_time(&bot->Auths, "joe!joe@joe.host")->time, now);

    // from a chat user: shown to everyone in the chat
    act_on("trusty!trusty@trust.host", "guard", "dances");
    // owner subscribes to spymsg too, yet gets the line once and without the [message] prefix: an
    // action from a chat user goes to the chat instead.
    EXPECT_EQ(drain(owner), "* trusty dances\n");
    EXPECT_EQ(drain(trusty), "* trusty dances\n");

    // IWM drops what looks like a wallop; shitlisted senders are ignored
    bot->DefaultVars[VAR_IWM].value = 1;
    // The third text is split in two because \x takes as many hex digits as follow, and the b of
    // "bold" is one.
    for (const char* text : {"[wallop] x", "(x)",
                             "\x02"
                             "bold",
                             ""})
        act_on("joe!joe@joe.host", "guard", text);
    act_on("s2!s@shit2.host", "guard", "spams");
    // Shows that joe is still heard with IWM on, so the silence before came from the texts and the
    // shitlisted sender.
    act_on("joe!joe@joe.host", "guard", "still here");
    EXPECT_EQ(drain(owner), "[message] * joe still here\n");
    pipe->expect_nothing();
}

TEST_F(SpyTest, GlobalStatmsgReachesEveryBot) {
    aBot* other = other_bot("other");
    int a = chat(bot, "owner!owner@owner.host");
    int b = chat(other, "owner!owner@owner.host");
    current = bot;
    add_msglist("statmsg", "owner!owner@owner.host");
    current = other;
    add_msglist("statmsg", "owner!owner@owner.host");
    send_global_statmsg("Levels could not be saved to %s", "./vorn.levels");
    // The global send has to visit every bot and still leave current as it found it.
    EXPECT_EQ(current, other);
    EXPECT_EQ(drain(a), "[12:00] Levels could not be saved to ./vorn.levels\n");
    EXPECT_EQ(drain(b), "[12:00] Levels could not be saved to ./vorn.levels\n");
}

TEST_F(SpyTest, SubscriptionSlotsAreReused) {
    add_msglist("#a", "x!x@x");
    add_msglist("#b", "y!y@y");
    add_msglist("#c", "X!X@X");
    EXPECT_EQ(bot->msglistSIZE, 3);
    EXPECT_EQ(del_msglist("#b", "y!y@y"), 1);
    EXPECT_EQ(del_msglist("#b", "y!y@y"), 0);
    add_msglist("#d", "z!z@z");
    // The entry for #d takes the slot freed by #b, so the size stays at 3 instead of growing to 4.
    EXPECT_EQ(bot->msglistSIZE, 3);
    EXPECT_NE(find_msglist("#D", "Z!z@z"), nullptr);
    // Removes the receiver from every channel at once, ignoring case, so X!X@X on #c goes along
    // with x!x@x on #a.
    del_msglist_who("x!x@x");
    EXPECT_EQ(find_msglist("#a", "x!x@x"), nullptr);
    EXPECT_EQ(find_msglist("#c", "x!x@x"), nullptr);
    EXPECT_NE(find_msglist("#d", "z!z@z"), nullptr);
}

}  // namespace
}  // namespace vorn::test
