// Bots, the server list and its rotation, sign-off, services, and the
// periodic work of reset_botstate driven by `now` with a socketpair server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/upkeep.h"
#include "config/vars.h"
#include "core/function.h"
#include "dcc/dcc.h"
#include "fixture.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/isupport.h"
#include "irc/output.h"
#include "irc/spy.h"
#include "net/socket.h"
#include "scratch_dir.h"
#include "server_pipe.h"

// GCC 12 optimizing `"text" + std::string` reports a false -Wrestrict inside
// libstdc++ (the memcpy of basic_string::_M_replace); tests here build
// strings that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// 2023-11-14 22:13:20 UTC: a minute that is neither 0 nor a multiple of 10.
constexpr time_t kT0 = 1700000000;
constexpr time_t kMinute20 = 1700000400;  // 22:20:00
constexpr time_t kHour = 1699999200;      // 22:00:00

// A listening loopback TCP port.
int loopback_listener(int* fd_out) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    ::listen(fd, 4);
    *fd_out = fd;
    return ntohs(sin.sin_port);
}

// A scratch working directory (the periodic saves write relative files).
class InTempDir : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ASSERT_TRUE(dir_.enter("vorn-combot"));
    }
    void TearDown() override {
        dir_.release();
        VornTest::TearDown();
    }
    bool exists(const char* name) const { return dir_.exists(name); }

    ScratchDir dir_;
};

class BotTest : public InTempDir {};

TEST_F(BotTest, AddBotDefaultsAndOrder) {
    now = kT0;
    aBot* first = add_bot("First");
    aBot* second = add_bot("Second");
    EXPECT_EQ(botlist, second);
    EXPECT_EQ(second->next, first);
    EXPECT_STREQ(first->nick, "First");
    EXPECT_STREQ(first->wantnick, "First");
    EXPECT_STREQ(first->login, "qvorn");
    EXPECT_STREQ(first->ircname, "WinVorn 1.0.0");
    EXPECT_EQ(first->cmdchar, '-');
    EXPECT_EQ(first->sock, -1);
    EXPECT_EQ(first->connect, CN_NOSOCK);
    EXPECT_EQ(first->uptime, kT0);
    for (int i = 0; i <= SIZE_VARS; i++) {
        EXPECT_EQ(first->DefaultVars[i].type, BinaryDefault[i].type) << i;
        EXPECT_EQ(first->DefaultVars[i].value, BinaryDefault[i].value) << i;
    }
}

TEST_F(BotTest, ServerListKeepsOneEntryPerHostAndPort) {
    aServer* a = add_server("irc.example.org", 0, "");
    int a_ident = a->ident;
    EXPECT_EQ(a->port, 6667);
    EXPECT_EQ(add_server("IRC.Example.ORG", 6667, "other")->ident, a_ident);
    aServer* b = add_server("irc.example.org", 6668, "pw");
    EXPECT_NE(b->ident, a_ident);
    EXPECT_STREQ(b->pass, "pw");
    stringcpy(find_server(a_ident)->realname, "hub.example.org");
    EXPECT_EQ(add_server("hub.example.org", 6667, "")->ident, a_ident);  // by the learnt name
    EXPECT_EQ(serverSIZE, 2);
    EXPECT_EQ(find_server(a_ident)->pass[0], '\0');
    EXPECT_EQ(find_server(12345), nullptr);
}

class RotationTest : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        bot = add_bot("Vorn");
        current = bot;
        // A multicast address: the connect fails at once (unreachable).
        int port = 7000;
        for (int& id : ids) id = add_server("224.0.0.1", port++, "")->ident;
    }
    int usenum(int i) const { return find_server(ids[i])->usenum; }
    aBot* bot = nullptr;
    int ids[3] = {};
};

TEST_F(RotationTest, LeastTriedFirstNeverTwiceInOneSecond) {
    now = kT0;
    int want[] = {0, 1, 2};
    for (int i : want) {
        connect_to_server();
        EXPECT_EQ(bot->server, ids[i]);
        EXPECT_EQ(bot->sock, -1);
        EXPECT_EQ(find_server(ids[i])->err, SERR_NOCONNECT);
        EXPECT_EQ(find_server(ids[i])->lastattempt, kT0);
        EXPECT_EQ(bot->conntry, kT0);
    }
    connect_to_server();  // every server was tried in this second
    EXPECT_EQ(usenum(0) + usenum(1) + usenum(2), 3);
    now = kT0 + 1;
    connect_to_server();
    EXPECT_EQ(bot->server, ids[0]);
    EXPECT_EQ(usenum(0), 2);
}

TEST_F(RotationTest, NextServerFirstThenTheRotationInTheSameCall) {
    now = kT0;
    bot->nextserver = ids[2];
    connect_to_server();
    EXPECT_EQ(bot->nextserver, 0);
    EXPECT_EQ(usenum(2), 1);
    EXPECT_EQ(usenum(0), 1);  // the refused next server gave way to the rotation
    EXPECT_EQ(bot->server, ids[0]);
}

TEST_F(RotationTest, ConnectStartsAndMarksChannelsForRejoin) {
    join_channel("#on", nullptr, 0);
    join_channel("#off", nullptr, 0);
    aChan* on = find_channel("#on", 3);
    on->active = 1;
    on->bot_is_op = 1;
    on->sync = 0;
    on->rejoin = 0;
    int lfd = -1;
    int port = loopback_listener(&lfd);
    int id = add_server("127.0.0.1", port, "")->ident;
    bot->nextserver = id;
    bot->away = 1;
    // What an earlier connection left: half a line, and the mark of a line
    // being dropped after a NUL byte in the buffer's last byte.
    stringcpy(bot->sd, "PING :half");
    bot->sd[SOCKBUF - 1] = 1;
    // ... and what the server before announced.
    isupport_token(bot->isupport, "PREFIX=(qo)~@");
    isupport_token(bot->isupport, "MODES=20");
    now = kT0;
    connect_to_server();
    EXPECT_GE(bot->sock, 0);
    for (char c : bot->sd) EXPECT_EQ(c, '\0');
    EXPECT_STREQ(bot->isupport.prefix_modes, "ov");
    EXPECT_EQ(bot->isupport.modes, 0);
    EXPECT_EQ(bot->connect, CN_TRYING);
    EXPECT_EQ(bot->server, id);
    EXPECT_EQ(bot->away, 0u);
    EXPECT_EQ(bot->activity, kT0);
    EXPECT_EQ(on->active, 2u);
    EXPECT_EQ(on->rejoin, 1u);
    EXPECT_EQ(on->sync, 1u);
    EXPECT_EQ(on->bot_is_op, 0u);
    close_socket(&bot->sock);
    ::close(lfd);
}

TEST_F(BotTest, EmptyServerListOnlyStampsTheAttempt) {
    current = add_bot("Vorn");
    now = kT0;
    connect_to_server();
    EXPECT_EQ(current->conntry, kT0);
    EXPECT_EQ(current->sock, -1);
    EXPECT_EQ(current->connect, CN_NOSOCK);
}

TEST_F(BotTest, ServiceLists) {
    aService* list = nullptr;
    EXPECT_EQ(add_service(&list, "NickServ", "identify pw"), 1);
    EXPECT_EQ(add_service(&list, "ChanServ", "op #c"), 1);
    EXPECT_STREQ(list->to, "ChanServ");  // newest first
    aService* ns = find_service(list, "nickserv", "IDENTIFY PW");
    ASSERT_NE(ns, nullptr);
    EXPECT_STREQ(ns->to, "NickServ");
    EXPECT_EQ(find_service(list, "NickServ", "identify"), nullptr);
    EXPECT_EQ(delete_service(&list, ns), 1);
    EXPECT_EQ(delete_service(&list, ns), 0);
    EXPECT_EQ(list->next, nullptr);
    add_service(&list, "X", "y");
    delete_all_services(&list);
    EXPECT_EQ(list, nullptr);
}

// An online bot on a socketpair with one joined channel where it is op.
class OnlineTest : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        bot = add_bot("Vorn");
        current = bot;
        pipe = std::make_unique<ServerPipe>(bot);
        chan = add_joined("#c");
        now = kT0;
    }
    void TearDown() override {
        pipe.reset();
        InTempDir::TearDown();
    }
    aChan* add_joined(const char* name) {
        join_channel(name, nullptr, 0);
        aChan* c = find_channel(name, 3);
        c->active = 1;
        c->bot_is_op = 1;
        c->sync = 0;
        c->lastservice = now + 100000;
        CurrentChan = c;
        make_chanuser("Vorn", "vorn", "bot.example.org")->flags = CU_CHANOP;
        return c;
    }
    void member(const char* nick, unsigned long flags = 0) {
        CurrentChan = chan;
        make_chanuser(nick, "u", "example.org")->flags = flags;
    }
    Lines tick(time_t at) {
        now = at;
        reset_botstate();
        return pipe->sent();
    }

    aBot* bot = nullptr;
    aChan* chan = nullptr;
    std::unique_ptr<ServerPipe> pipe;
};

TEST_F(OnlineTest, VoiceQueueGoesOutInBatchesSixSecondsApart) {
    for (int i = 1; i <= 10; i++) {
        std::string nick = "n" + std::to_string(i);
        member(nick.c_str());
        strp_append(&chan->avoice, nick.c_str());
    }
    EXPECT_EQ(tick(kT0), Lines{"MODE #c +vvvv n1 n2 n3 n4"});
    EXPECT_TRUE(short_tv & TV_VOICE);
    EXPECT_EQ(tick(kT0 + 5), Lines{});
    EXPECT_TRUE(short_tv & TV_VOICE);  // a waiting queue keeps the loop's wait short
    EXPECT_EQ(tick(kT0 + 6), Lines{"MODE #c +vvvv n5 n6 n7 n8"});
    EXPECT_EQ(tick(kT0 + 12), Lines{"MODE #c +vv n9 n10"});
    EXPECT_EQ(chan->avoice, nullptr);
    EXPECT_FALSE(short_tv & TV_VOICE);
    for (aChanUser* u = chan->users; u != nullptr; u = u->next)
        EXPECT_EQ(u->flags & CU_VOICETMP, 0u);
}

TEST_F(OnlineTest, VoiceBatchSkipsVoicedOpsAbsentAndRepeatedNicks) {
    bot->DefaultVars[VAR_OPMODES].value = 2;
    member("a");
    member("voiced", CU_VOICE);
    member("opped", CU_CHANOP);
    member("b");
    for (const char* n : {"voiced", "ghost", "a", "A", "opped", "b", "later"})
        strp_append(&chan->avoice, n);
    // "A" is the member "a" queued twice: the batch marks it and skips it.
    EXPECT_EQ(tick(kT0), Lines{"MODE #c +vv a b"});
    ASSERT_NE(chan->avoice, nullptr);
    EXPECT_STREQ(chan->avoice->p, "later");
    EXPECT_EQ(tick(kT0 + 6), Lines{});  // nothing to take: no line
    EXPECT_EQ(chan->avoice, nullptr);
}

TEST_F(OnlineTest, TopicRefreshEveryTrMinutes) {
    chan->Vars[VAR_TR].value = 5;
    mstrcpy(&chan->topic, "Hello there");
    const Lines refresh = {"TOPIC #c :", "TOPIC #c :Hello there"};
    EXPECT_EQ(tick(kT0), refresh);
    EXPECT_EQ(tick(kT0 + 299), Lines{});
    EXPECT_EQ(tick(kT0 + 300), refresh);
    chan->Vars[VAR_TR].value = 0;
    EXPECT_EQ(tick(kT0 + 900), Lines{});
}

TEST_F(OnlineTest, NickRegainEveryNinetySecondsAlsoForCase) {
    stringcpy(bot->nick, "Vorn_");
    EXPECT_EQ(tick(kT0), Lines{"NICK Vorn"});
    EXPECT_EQ(tick(kT0 + 90), Lines{});
    EXPECT_EQ(tick(kT0 + 91), Lines{"NICK Vorn"});
    stringcpy(bot->nick, "vorn");
    EXPECT_EQ(tick(kT0 + 182), Lines{"NICK Vorn"});
    stringcpy(bot->nick, "Vorn");
    EXPECT_EQ(tick(kT0 + 273), Lines{});
}

TEST_F(OnlineTest, AutomaticAwayOnce) {
    bot->DefaultVars[VAR_AAWAY].value = 15;
    bot->activity = kT0;
    EXPECT_EQ(tick(kT0 + 900), Lines{});  // exactly 15 minutes: not yet
    bot->lastreset = 0;
    now = kT0 + 901;
    std::string when = time2away(now);
    EXPECT_EQ(tick(kT0 + 901), Lines{"AWAY :auto-away (Away since " + when + ")"});
    EXPECT_EQ(bot->away, 1u);
    EXPECT_EQ(tick(kT0 + 992), Lines{});
}

TEST_F(OnlineTest, StatusLineEveryTenMinutesUnbansOldBans) {
    chan->Vars[VAR_AUB].value = 10;
    make_ban(&chan->banned, "x!x@x", "*!*@old.example", kMinute20 - 601);
    make_ban(&chan->banned, "x!x@x", "*!*@new.example", kMinute20 - 100);
    EXPECT_EQ(tick(kMinute20 - 60), Lines{});  // minute 19
    EXPECT_EQ(bot->laststatus, 0);
    // Mass unbans send their masks after two spaces.
    EXPECT_EQ(tick(kMinute20), Lines{"MODE #c -b  *!*@old.example"});
    EXPECT_EQ(bot->laststatus, kMinute20);
    EXPECT_EQ(bot->lastrejoin, kMinute20);
    EXPECT_EQ(tick(kMinute20 + 59), Lines{});  // the same minute, within 120 seconds
    EXPECT_EQ(bot->laststatus, kMinute20);
}

// The status line, the hourly save and their failures reach the "statmsg"
// subscribers, who read them in a DCC chat.
TEST_F(OnlineTest, StatusAndSaveMessagesReachStatmsgSubscribers) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    auto* dcc = new aDCC{};
    dcc->sock = sv[0];
    dcc->flags = DCC_CHAT | DCC_ACTIVE;
    stringcpy(dcc->user, "owner!owner@owner.host");
    bot->ClientList = dcc;
    add_msglist("statmsg", "owner!owner@owner.host");
    auto chat = [&] {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(sv[1], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    };
    bot->CurrentChan = chan;
    add_joined("#d");
    bot->server = add_server("irc.example.org", 6667, "")->ident;
    stringcpy(bot->Userfile, (dir_ / "vorn.list").c_str());

    tick(kHour);
    EXPECT_EQ(chat(), "[22:00] C:#c AC:2 CS:irc.example.org:6667\n[22:00] Saving Lists\n");

    // The learnt server name is preferred; failed saves are reported. The
    // levels file cannot be written in a directory that is gone.
    stringcpy(find_server(bot->server)->realname, "hub.example.org");
    stringcpy(bot->Userfile, "/nonexistent-dir/vorn.list");
    std::filesystem::create_directory(dir_ / "gone");
    std::filesystem::current_path(dir_ / "gone");
    std::filesystem::remove(dir_ / "gone");
    tick(kHour + 3600);
    std::filesystem::current_path(dir_.path());
    EXPECT_EQ(chat(),
              "[23:00] C:#c AC:2 CS:hub.example.org:6667\n[23:00] Saving Lists\n"
              "[23:00] Lists could not be saved to file /nonexistent-dir/vorn.list\n"
              "[23:00] Levels could not be saved to ./vorn.levels\n");

    bot->server = 999;
    bot->CurrentChan = nullptr;
    tick(kHour + 4200);
    EXPECT_EQ(chat(), "[23:10] C:(none) AC:2 CS:(not in serverlist)\n");
    ::close(sv[1]);
}

// An online bot that is not op on a channel asks another bot of the process
// that is op there, and the channel's services every 10 seconds or so.
TEST_F(OnlineTest, AsksForOpThroughOtherBotsAndServices) {
    aBot* other = add_bot("Other");
    ServerPipe other_pipe(other);
    {
        BotSwitch sw(other);
        add_joined("#c");
    }
    current = bot;
    chan->bot_is_op = 0;
    CurrentChan = chan;
    find_chanuser(chan, "Vorn")->flags = 0;
    make_chanuser("ChanServ", "s", "services.example")->flags = CU_CHANOP;
    add_service(&chan->ServicesList, "ChanServ", "op #c");
    chan->lastservice = kT0 - 11;
    EXPECT_EQ(tick(kT0), Lines{"PRIVMSG ChanServ :op #c"});
    EXPECT_EQ(other_pipe.sent(), Lines{"MODE #c +o Vorn"});
    EXPECT_EQ(tick(kT0 + 9), Lines{});  // not more than 10 seconds since
    EXPECT_EQ(other_pipe.sent(), Lines{});
    EXPECT_EQ(tick(kT0 + 11), Lines{"PRIVMSG ChanServ :op #c"});
    EXPECT_EQ(other_pipe.sent(), Lines{"MODE #c +o Vorn"});
}

TEST_F(OnlineTest, HourlySaveOnMinuteZero) {
    stringcpy(bot->Userfile, (dir_ / "vorn.list").c_str());
    tick(kHour - 60);
    EXPECT_FALSE(exists("vorn.list"));
    EXPECT_FALSE(exists("vorn.levels"));
    tick(kHour);
    EXPECT_TRUE(exists("vorn.list"));
    EXPECT_TRUE(exists("vorn.levels"));
    EXPECT_EQ(bot->lastsave, kHour);
    EXPECT_EQ(lastsave, kHour);
    std::filesystem::remove(dir_ / "vorn.list");
    tick(kHour + 30);  // the same minute: not again
    EXPECT_FALSE(exists("vorn.list"));
}

TEST_F(OnlineTest, NothingForABotThatIsNotOnline) {
    bot->connect = CN_CONNECTED;
    stringcpy(bot->nick, "Vorn_");
    stringcpy(bot->Userfile, (dir_ / "vorn.list").c_str());
    bot->DefaultVars[VAR_AAWAY].value = 1;
    chan->Vars[VAR_TR].value = 1;
    mstrcpy(&chan->topic, "t");
    member("n1");
    strp_append(&chan->avoice, "n1");
    EXPECT_EQ(tick(kHour), Lines{});
    EXPECT_NE(chan->avoice, nullptr);
    EXPECT_FALSE(exists("vorn.list"));
    EXPECT_EQ(bot->laststatus, 0);
    EXPECT_EQ(bot->lastreset, 0);
}

// After a reconnect the channels wait to be joined again. The second that
// bot_next_due names (the main loop wakes by then) is the one in which the
// rejoin step sends the JOIN: not the loop's idle wait later.
TEST_F(OnlineTest, RejoinFallsDueInTheSecondTheLoopIsGiven) {
    bot->lastrejoin = kT0 - 3;
    EXPECT_EQ(bot_next_due(bot), 0) << "every channel joined";
    chan->active = 2;  // as connect_to_server leaves it
    chan->rejoin = 1;
    chan->sync = 1;
    const time_t due = bot_next_due(bot);
    EXPECT_EQ(due, kT0 + 6);
    EXPECT_EQ(tick(due - 1), Lines{});
    EXPECT_EQ(tick(due), Lines{"JOIN #c "});
    EXPECT_EQ(bot_next_due(bot), 0) << "its JOIN waits for the server's answer";
    chan->sync = 1;  // refused: to be tried again by the step after
    EXPECT_EQ(bot_next_due(bot), due + 9);
    bot->connect = CN_CONNECTED;
    EXPECT_EQ(bot_next_due(bot), 0) << "not registered: no rejoin step";
}

TEST_F(OnlineTest, DynamicLimit) {
    struct Case {
        int members;
        bool limitmode;
        int limit;
        Lines sent;
    } cases[] = {
        {45, true, 50, {}},
        {45, true, 52, {"MODE #c +l 49"}},
        {45, true, 47, {"MODE #c +l 49"}},
        {45, true, 51, {}},
        {45, true, 48, {}},
        {45, false, 49, {"MODE #c +l 49"}},
    };
    int have = count_chanusers(chan);
    for (const Case& c : cases) {
        while (have < c.members) member(("m" + std::to_string(have++)).c_str());
        chan->limitmode = c.limitmode;
        chan->limit = c.limit;
        check_dynamic(chan);
        EXPECT_EQ(pipe->sent(), c.sent) << c.members << " " << c.limit;
    }
    // A small channel still gets a margin of 4.
    aChan* small = add_joined("#d");
    for (const char* n : {"s1", "s2", "s3", "s4"}) make_chanuser(n, "u", "example.org");
    check_dynamic(small);
    EXPECT_EQ(pipe->sent(), Lines{"MODE #d +l 9"});
    // Only with DYNAMIC on, a synchronised channel, op, and 44 seconds passed.
    chan->Vars[VAR_DYNAMIC].value = 1;
    chan->sync = 1;
    chan->limitmode = 0;
    EXPECT_EQ(tick(kT0), Lines{"MODE #c +l 49"});
    EXPECT_TRUE(short_tv & TV_DYNAMIC);
    EXPECT_EQ(tick(kT0 + 44), Lines{});
    EXPECT_EQ(tick(kT0 + 45), Lines{"MODE #c +l 49"});
}

TEST_F(OnlineTest, SignoffReportsAndQuits) {
    aBot* other = add_bot("Other");
    current = bot;
    stringcpy(bot->Userfile, (dir_ / "vorn.list").c_str());
    signoff("op!op@example.org", "see you");
    EXPECT_EQ(pipe->sent(),
              (Lines{"NOTICE op :Killing vorn: Vorn", "NOTICE op :Saving the lists...",
                     "NOTICE op :Shutdown complete", "QUIT :see you"}));
    EXPECT_EQ(botlist, other);
    EXPECT_EQ(current, other);
    EXPECT_EQ(other->next, nullptr);
    EXPECT_TRUE(exists("vorn.list"));
}

TEST_F(OnlineTest, SignoffReportsSaveFailures) {
    add_bot("Other");
    current = bot;
    stringcpy(bot->Userfile, "/nonexistent-dir/vorn.list");
    signoff("op!op@example.org", nullptr);
    EXPECT_EQ(pipe->sent(),
              (Lines{"NOTICE op :Killing vorn: Vorn", "NOTICE op :Saving the lists...",
                     "NOTICE op :Lists could not be saved to file /nonexistent-dir/vorn.list",
                     "NOTICE op :Shutdown complete", "QUIT :"}));
}

using OnlineDeathTest = OnlineTest;

TEST_F(OnlineDeathTest, LastSignoffEndsTheProcess) {
    // The peer is closed first, so the lingering close ends at once; the
    // process ignores SIGPIPE, as the program does.
    pipe->close_peer();
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_IGN);
            signoff(nullptr, "bye");
        },
        testing::ExitedWithCode(0), "");
    add_bot("Other");
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_IGN);
            kill_all_bots("going");
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn::test
