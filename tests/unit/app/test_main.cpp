// The main loop's steps and the signal path, driven by setting `now`.
#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "app/main.h"
#include "core/function.h"
#include "core/tracked.h"
#include "fixture.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "link/link.h"
#include "net/socket.h"
#include "program.h"
#include "server_pipe.h"

namespace vorn::test {
namespace {

class MainLoopTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        old_pipe_ = std::signal(SIGPIPE, SIG_IGN);
        now = 100000;
        bot_ = add_bot("qvtest");
        current = bot_;
        old_killsock_limit_ = killsock_limit;
    }
    void TearDown() override {
        pipe_.reset();
        std::signal(SIGPIPE, old_pipe_);
        dir_.reset();
        killsock_limit = old_killsock_limit_;
        VornTest::TearDown();
    }
    void connect_pipe(int state) { pipe_ = std::make_unique<ServerPipe>(bot_, state); }
    // Works in a fresh directory (dir_) until the test ends, however it ends:
    // sign-off saves the lists in the working directory.
    void enter_temp_dir() {
        dir_ = std::make_unique<ScratchDir>();
        ASSERT_TRUE(dir_->enter("vorn-main"));
    }

    aBot* bot_ = nullptr;
    std::unique_ptr<ServerPipe> pipe_;
    std::unique_ptr<ScratchDir> dir_;
    void (*old_pipe_)(int) = SIG_DFL;

private:
    int old_killsock_limit_ = 0;
};

TEST_F(MainLoopTest, SlowConnectionIsTimedOut) {
    aServer* sp = add_server("127.0.0.1", 6667, nullptr);
    bot_->server = sp->ident;
    connect_pipe(CN_TRYING);
    int sock = bot_->sock;

    bot_->conntry = now - 30;  // CTIMEOUT 30: not yet
    time_t due = 0;
    int hi = doit_fill_sets(&due);
    EXPECT_EQ(due, now + 1) << "a connection in progress is looked at again in the next second";
    EXPECT_EQ(bot_->sock, sock);
    EXPECT_TRUE(fd_isset(sock, &write_fds)) << "a connect in progress is watched for writing";
    EXPECT_TRUE(fd_isset(sock, &read_fds));
    EXPECT_EQ(hi, sock);
    EXPECT_NE(short_tv & TV_CONNECT, 0);

    bot_->conntry = now - 31;
    doit_fill_sets(&due);
    EXPECT_EQ(bot_->sock, -1);
    EXPECT_FALSE(fd_isset(sock, &read_fds));
    EXPECT_EQ(find_server(sp->ident)->err, SERR_TIMEOUT);
    pipe_->expect_nothing();  // closed without a word to the server
}

TEST_F(MainLoopTest, RegisteredBotIsOnlyRead) {
    connect_pipe(CN_ONLINE);
    short_tv = TV_CONNECT;  // left by the passes of its registration
    time_t due = -1;
    doit_fill_sets(&due);
    EXPECT_TRUE(fd_isset(bot_->sock, &read_fds));
    EXPECT_FALSE(fd_isset(bot_->sock, &write_fds));
    EXPECT_EQ(short_tv & TV_CONNECT, 0);
    EXPECT_EQ(due, 0) << "nothing pending: the loop may sleep its idle wait";
    EXPECT_NE(bot_->ip.sa.sa_family, 0) << "the local address is learnt from the socket";
}

// A bot whose server has just dropped it, right after an attempt: the pass
// that finds it without a socket already waits only until the next second,
// and the attempt comes in the first second that lies more than CDELAY
// seconds after the last one (so at least CDELAY real seconds later).
TEST_F(MainLoopTest, ReconnectComesCdelaySecondsAfterTheLastAttempt) {
    add_server("127.0.0.1", 1, nullptr);  // nothing listens there
    for (int cdelay : {0, 2, 3}) {
        SCOPED_TRACE("CDELAY " + std::to_string(cdelay));
        bot_->DefaultVars[VAR_CDELAY].value = cdelay;
        const time_t attempt = now;
        bot_->conntry = attempt;
        bot_->connect = CN_NOSOCK;
        short_tv = 0;  // it was online: nothing was pending
        for (time_t t = attempt; t <= attempt + cdelay; t++) {
            now = t;
            time_t due = 0;
            doit_fill_sets(&due);
            EXPECT_EQ(bot_->conntry, attempt) << "tried too early, at +" << t - attempt;
            EXPECT_EQ(due, now + 1) << "at +" << t - attempt;
        }
        now = attempt + cdelay + 1;
        time_t due = 0;
        doit_fill_sets(&due);
        EXPECT_EQ(bot_->conntry, now) << "a connection was tried";
        if (bot_->sock != -1) ::close(bot_->sock), bot_->sock = -1;
        now++;
    }
}

// The wait ends at the start of the due second, never later than the idle
// wait; it is measured from the real time, which may lie past `now`.
TEST_F(MainLoopTest, WaitLastsUntilTheDueSecondBegins) {
    struct Row {
        const char* what;
        time_t due;  // from now; kNone: nothing due
        time_t clock_sec;
        long clock_ms;
        time_t wait_sec;
        long wait_ms;
    };
    constexpr time_t kNone = -1000;
    const Row rows[] = {
        {"nothing due", kNone, 0, 400, 30, 0},
        {"the next second", 1, 0, 250, 0, 750},
        {"five seconds ahead, at the start of a second", 5, 0, 0, 5, 0},
        {"due in this second: its work is done, the next second", 0, 0, 600, 0, 400},
        {"long past: the next second", -10, 0, 0, 1, 0},
        {"far ahead: the idle wait", 100, 0, 0, 30, 0},
        {"just over the idle wait", 31, 0, 500, 30, 0},
        {"the pass ran into the due second", 1, 1, 5, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const time_t due = r.due == kNone ? 0 : now + r.due;
        const struct timespec clock = {now + r.clock_sec, r.clock_ms * 1000000};
        const struct timespec wait = doit_timeout(due, clock);
        EXPECT_EQ(wait.tv_sec, r.wait_sec);
        EXPECT_EQ(wait.tv_nsec, r.wait_ms * 1000000);
    }
}

// Timed work of bots, chats and links sets the wait; the earliest counts.
TEST_F(MainLoopTest, TimedWorkDueBeforeTheIdleWaitShortensIt) {
    connect_pipe(CN_ONLINE);
    join_channel("#gone", nullptr, 0);  // after a reconnect: to be joined again
    aChan* chan = bot_->Channels;
    bot_->lastrejoin = now - 3;
    time_t due = 0;
    doit_fill_sets(&due);
    EXPECT_EQ(due, now + 6) << "the rejoin step after the next: more than 8 seconds on";
    chan->sync = 0;  // its JOIN has gone out and waits for the server's answer
    doit_fill_sets(&due);
    EXPECT_EQ(due, 0);
    chan->active = 1;
    chan->sync = 1;
    doit_fill_sets(&due);
    EXPECT_EQ(due, 0) << "every channel joined";

    auto* c = new aDCC{};
    c->flags = DCC_CHAT | DCC_WAIT;
    c->sock = -1;
    c->lasttime = now - 10;
    bot_->ClientList = c;
    doit_fill_sets(&due);
    EXPECT_EQ(due, now + 20) << "a chat not connected in time is given up after 29 seconds";

    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    aBotLink link{};
    link.used = 1;
    link.ident = botlinkident++;
    link.linktype = LN_TRYING;
    link.sock = sv[0];
    link.uptime = now - 25;
    addstruct(&botlinkBASE, link, &botlinkSIZE);
    doit_fill_sets(&due);
    EXPECT_EQ(due, now + 5) << "a link connect is given up after 30 seconds";
    botlinkBASE[0].linktype = LN_UNKNOWN;
    botlinkBASE[0].nodetype = LN_SAYNICK_SEND;
    botlinkBASE[0].uptime = now;
    doit_fill_sets(&due);
    EXPECT_EQ(due, now + 2) << "the handle prompt, once more than a second has passed";
    ::close(sv[1]);
}

TEST_F(MainLoopTest, MarkedDccClientsGoBeforeTheWait) {
    connect_pipe(CN_ONLINE);
    int keep[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, keep), 0);
    auto add = [&](int flags, int sock) {
        auto* c = new aDCC{};
        c->flags = flags;
        c->sock = sock;
        c->next = bot_->ClientList;
        bot_->ClientList = c;
        return c;
    };
    add(DCC_DELETE, -1);
    aDCC* live = add(DCC_CHAT | DCC_ACTIVE, keep[0]);
    add(DCC_DELETE, -1);
    add(DCC_DELETE, -1);
    time_t due = 0;
    doit_fill_sets(&due);
    ASSERT_EQ(bot_->ClientList, live);
    EXPECT_EQ(live->next, nullptr);
    EXPECT_TRUE(fd_isset(keep[0], &read_fds));
    ::close(keep[1]);
}

TEST_F(MainLoopTest, NoidleKeepAlive) {
    connect_pipe(CN_ONLINE);
    bot_->DefaultVars[VAR_NOIDLE].value = 1;
    bot_->lastping = now - 210;
    doit_read_bots();
    pipe_->expect_nothing();
    bot_->lastping = now - 211;
    doit_read_bots();
    pipe_->expect_sent({"PRIVMSG * :0"});
    EXPECT_EQ(bot_->lastping, now);

    bot_->connect = CN_CONNECTED;  // not registered: never
    bot_->lastping = now - 1000;
    doit_read_bots();
    pipe_->expect_nothing();
    bot_->DefaultVars[VAR_NOIDLE].value = 0;
    bot_->connect = CN_ONLINE;
    doit_read_bots();
    pipe_->expect_nothing();
}

TEST_F(MainLoopTest, BotsMarkedToDieAreSignedOff) {
    ASSERT_NO_FATAL_FAILURE(enter_temp_dir());
    aBot* a = add_bot("qvdie1");
    aBot* b = add_bot("qvdie2");
    a->connect = CN_BOTDIE;
    b->connect = CN_BOTDIE;
    doit_reap_bots();
    EXPECT_EQ(botlist, bot_);
    EXPECT_EQ(bot_->next, nullptr);
    bot_->connect = CN_BOTDIE;
    EXPECT_EXIT(doit_reap_bots(), ::testing::ExitedWithCode(0), "")
        << "the last bot ends the process";
}

TEST_F(MainLoopTest, RunTimeOverSignsOffEveryBotAtTheStartOfAPass) {
    ASSERT_NO_FATAL_FAILURE(enter_temp_dir());
    connect_pipe(CN_ONLINE);
    runtime = std::time(nullptr) + 60;
    killsock_limit = 0;
    // Not over yet: the pass goes on to its wait (cut short by a line).
    ASSERT_EQ(::write(pipe_->peer(), "PING :x\r\n", 9), 9);
    doit_pass();
    EXPECT_EQ(botlist, bot_);
    pipe_->sent();
    runtime = std::time(nullptr) - 1;
    EXPECT_EXIT(doit_pass(), ::testing::ExitedWithCode(0), "");
    auto sent = pipe_->sent();  // written by the process that ended
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("QUIT :", 0), 0u) << sent[0];
}

TEST_F(MainLoopTest, UptimeAnswerIsTakenOnceAndOnlyWhenItMatches) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    uptimesock = sv[0];
    uptimelast = now + 1000;  // no report due
    upPack.cookie = htonl(0x11223344u);
    auto answer = [&](uint32_t regnr, uint32_t cookie, size_t len) {
        unsigned char buf[9] = {};
        uint32_t r = htonl(regnr);
        uint32_t c = htole32(cookie);
        std::memcpy(buf, &r, 4);
        std::memcpy(buf + 4, &c, 4);
        ASSERT_EQ(::send(sv[1], buf, len, 0), static_cast<ssize_t>(len));
        fd_zero(&read_fds);
        fd_add(uptimesock, &read_fds);
        doit_uptime();
    };
    answer(77, 0x11223344u, 7);
    answer(77, 0x11223344u, 9);
    answer(77, 0x55667788u, 8);  // a stale cookie
    EXPECT_EQ(upPack.regnr, 0u);
    answer(77, 0x11223344u, 8);
    EXPECT_EQ(upPack.regnr, htole32(77u));
    answer(99, 0x11223344u, 8);
    EXPECT_EQ(upPack.regnr, htole32(77u)) << "a known number stays";

    uptimelast = now - 1;
    fd_zero(&read_fds);
    doit_uptime();
    EXPECT_EQ(uptimelast, now + 21600);
    ::close(sv[1]);
}

// ---------------------------------------------------------------- pipe-user hooks

// What the other modules hand to a bot's pipe user through link.h.
TEST_F(MainLoopTest, PipeUserHooks) {
    static_assert(VORN_LINK == 1);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    auto attach = [&](int sock) {
        bot_->pipeuser = new aPipeUser{};
        bot_->pipeuser->sock = sock;
    };
    auto received = [&]() {
        char buf[512] = {};
        ssize_t n = ::read(sv[1], buf, sizeof buf - 1);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    };
    pipe_copy_line(bot_, "no pipe user: nothing");
    attach(sv[0]);
    pipe_copy_line(bot_, ":srv PING :x");
    pipe_partyline(bot_, "hi %s all");
    EXPECT_EQ(received(), ":srv PING :x\n:0!pipe@quillvorn PRIVMSG qvtest :hi %s all\n");

    ::close(sv[1]);  // the client has gone: the next copy releases it
    pipe_copy_line(bot_, "lost");
    EXPECT_EQ(bot_->pipeuser, nullptr);

    // Sign-off hands the socket to the lingering close; freeing the bot
    // releases the record and the kept 002-004 texts.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    attach(sv[0]);
    mstrset(&bot_->saved_002, "Your host is srv");
    pipe_signoff(bot_);
    ASSERT_NE(killsocks, nullptr);
    EXPECT_EQ(killsocks->sock, sv[0]);
    EXPECT_EQ(bot_->pipeuser->sock, -1);
    free_link_state(bot_);
    EXPECT_EQ(bot_->pipeuser, nullptr);
    EXPECT_EQ(bot_->saved_002, nullptr);
    ::close(sv[1]);
    EXPECT_EQ(killsock(-1), 1);
    EXPECT_EQ(killsocks, nullptr) << "the peer closed: the lingering close is over";
}

// ---------------------------------------------------------------- signals

class SignalTest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        makecore = 1;  // leave SIGSEGV to the test framework
        install_signals();
    }
    void TearDown() override {
        for (int s : {SIGHUP, SIGCHLD, SIGALRM, SIGINT, SIGTERM, SIGBUS, SIGUSR1, SIGUSR2}) {
            std::signal(s, SIG_DFL);
        }
        MainLoopTest::TearDown();
    }
};

TEST_F(SignalTest, HandlersOnlyRecordTheSignal) {
    connect_pipe(CN_ONLINE);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    EXPECT_NE(pending_signals, 0);
    EXPECT_EQ(botlist, bot_) << "nothing is signed off inside the handler";
    pipe_->expect_nothing();

    will.signals = 0;  // NOSIGNALS: the loop only logs them
    handle_signals();
    EXPECT_EQ(pending_signals, 0);
    EXPECT_EQ(botlist, bot_);
    pipe_->expect_nothing();
}

TEST_F(SignalTest, TerminateSignsOffAndExits) {
    ASSERT_NO_FATAL_FAILURE(enter_temp_dir());
    connect_pipe(CN_ONLINE);
    ::raise(SIGTERM);
    // The peer end stays open in the dying process: its lingering close
    // runs out after killsock_limit seconds.
    EXPECT_EXIT((killsock_limit = 1, handle_signals()), ::testing::ExitedWithCode(0), "");
}

TEST_F(SignalTest, Usr1SwitchesTheFirstBotsServer) {
    connect_pipe(CN_ONLINE);
    ::raise(SIGUSR1);
    handle_signals();
    pipe_->expect_sent({"QUIT :Switching servers... (SIGUSR1)"});

    bot_->connect = CN_TRYING;  // not online: the socket is just closed
    ::raise(SIGUSR1);
    handle_signals();
    EXPECT_EQ(bot_->sock, -1);
    pipe_->expect_nothing();
}

TEST_F(SignalTest, HangUpWithoutCommandFileDoesNothingMore) {
    ASSERT_NO_FATAL_FAILURE(enter_temp_dir());
    connect_pipe(CN_ONLINE);
    ::raise(SIGHUP);
    handle_signals();
    EXPECT_EQ(shell_cmd, 0);
    EXPECT_EQ(shellmask, nullptr);
    EXPECT_EQ(current, bot_);

    dir_->put("vorn.msg", "first line\nsecond line\n");
    ::raise(SIGHUP);
    handle_signals();
    EXPECT_FALSE(dir_->exists("vorn.msg"));
    EXPECT_EQ(shell_cmd, 0);
    EXPECT_EQ(shellmask, nullptr);
    pipe_->expect_nothing();  // replies to the command file go nowhere
}

// parse_argv0 writes the program path, which the start-up reset leaves alone.
class ArgvZeroTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        stringcpy(saved_, executable);
    }
    void TearDown() override {
        stringcpy(executable, saved_);
        VornTest::TearDown();
    }

private:
    char saved_[sizeof executable] = {};
};

TEST_F(ArgvZeroTest, RestartCountAndImproperNames) {
    struct Row {
        const char* arg0;
        int result;
        const char* exe;
        int respawn;
    };
    const Row rows[] = {
        {"/usr/bin/vorn", 0, "/usr/bin/vorn", 0},
        {"/usr/bin/vorn 3", 0, "/usr/bin/vorn", 3},
        {"./vorn 10", 0, "./vorn", 10},
        {"./vorn x3", -1, nullptr, 0},
        {"./vorn ", -1, nullptr, 0},
        {"", -1, nullptr, 0},
        {nullptr, -1, nullptr, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.arg0 != nullptr ? r.arg0 : "(null)");
        respawn = 0;
        EXPECT_EQ(parse_argv0(r.arg0), r.result);
        if (r.result == 0) {
            EXPECT_STREQ(executable, r.exe);
            EXPECT_EQ(respawn, r.respawn);
        }
    }
}

}  // namespace
}  // namespace vorn::test
