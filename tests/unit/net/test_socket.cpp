// The socket layer: line reading, output helpers, the reply router and the
// lingering close, with a socketpair standing in for the server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/function.h"
#include "fixture.h"
#include "irc/combot.h"
#include "irc/output.h"
#include "net/socket.h"
#include "program.h"
#include "server_pipe.h"

namespace vorn::test {
namespace {

// Drives the line readers, the output helpers, the reply router, the list of closing sockets and
// the descriptor sets over real descriptors, and checks what arrives at the other end. The fixture
// gives each test one bot, made current, with a ServerPipe tied to it: tests feed bytes in through
// write_raw and collect what the helpers wrote through sent or expect_sent. Tests about listeners,
// descriptor limits and closing open further sockets themselves. Time and modes are process
// globals (now, need_dcc, shell_cmd, killsock_limit), which the tests set by hand, so no test
// waits on the clock for pacing.
class SocketTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        old_pipe_ = std::signal(SIGPIPE, SIG_IGN);  // writes to a closed peer must fail, not kill
        bot_ = add_bot("qvtest");
        // The output helpers take no bot argument, so the bot under test has to be the current one
        // before any of them runs.
        current = bot_;
        pipe_ = std::make_unique<ServerPipe>(bot_);
    }
    void TearDown() override {
        // The pipe was built on bot_, so it goes before the base class tears down, and while
        // SIGPIPE is still ignored.
        pipe_.reset();
        std::signal(SIGPIPE, old_pipe_);
        VornTest::TearDown();
    }

    // Writes each chunk towards the bot and collects every line sockread
    // gives after it, as the loop would: lines are read until a null, and
    // read again only when select() would call the socket readable. A line
    // left in `rest` behind a null would wait for data that may never come.
    std::vector<std::string> read_chunks(const std::vector<std::string>& chunks) {
        std::vector<std::string> lines;
        char line[SOCKBUF];
        for (const auto& c : chunks) {
            pipe_->write_raw(c);
            // The bound ends the loop if a socket stays readable while sockread keeps returning
            // null.
            for (int guard = 0; guard < 100; guard++) {
                // A successful system call leaves errno as it was, so a known value is set first;
                // otherwise the check after a null could see the leftover of an earlier call.
                errno = EAGAIN;
                char* got = sockread(bot_->sock, bot_->sd, line);
                if (got != nullptr) {
                    // Compares pointers, not text: the line comes back in the caller's own buffer.
                    EXPECT_EQ(got, line);
                    lines.emplace_back(got);
                    continue;
                }
                EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "errno " << errno;
                struct pollfd p = {bot_->sock, POLLIN, 0};
                // With a timeout of 0 the poll only asks. An answer of 1 means there is more to
                // read, so the loop calls sockread again before the next chunk is written.
                if (::poll(&p, 1, 0) != 1) break;  // the next pass would not read
            }
        }
        return lines;
    }

    aBot* bot_ = nullptr;
    std::unique_ptr<ServerPipe> pipe_;
    // The signal disposition belongs to the whole process, so the earlier handler is kept here and
    // put back in TearDown.
    void (*old_pipe_)(int) = SIG_DFL;
};

// ---------------------------------------------------------------- sockread

struct SplitCase {
    const char* name;
    // Each chunk is one write, and the bot reads all it can before the next one, so a chunk
    // boundary is also a boundary between reads.
    std::vector<std::string> chunks;
    std::vector<std::string> want;
};

TEST_F(SocketTest, SockreadSplitsLines) {
    // IRC allows 512 bytes a line including CR LF, which leaves 510 for the text. Here the last 90
    // characters go, and the NEXT line behind them shows that the cut tail does not turn up as a
    // line of its own.
    const std::string a600(600, 'a');
    // The strings with a NUL inside carry an explicit length, because a plain literal would end at
    // the NUL. The length must match when a case is edited: "PRIVMSG #a :ok" is 14 bytes, the NUL
    // 1, "junk" 4, "GOOD" 4 and the two line ends 4, in all 27.
    const std::vector<SplitCase> cases = {
        {"split across reads", {"PRIVMSG #a :hel", "lo there\r\n"}, {"PRIVMSG #a :hello there"}},
        {"every line end, runs of empty lines",
         {"one\r\ntwo\nthree\rfour\r\n\r\n\n\r\rfive\n"},
         {"one", "two", "three", "four", "five"}},
        {"CR and LF in two reads", {"PING :x\r", "\nPING :y\r\n"}, {"PING :x", "PING :y"}},
        {"600 characters cut to 510", {a600 + "\r\nNEXT\r\n"}, {std::string(510, 'a'), "NEXT"}},
        {"NUL drops to the line end",
         {std::string("PRIVMSG #a :ok\0junk\r\nGOOD\r\n", 27)},
         {"PRIVMSG #a :ok", "GOOD"}},
        {"NUL line continued in the next read",
         {std::string("A\0x", 3), "yz\r\nB\r\n"},
         {"A", "B"}},
        {"NUL in a later line of one read",
         {std::string("L1\r\nL2\0zz\r\nL3\r\n", 15)},
         {"L1", "L2", "L3"}},
        {"a line made only of a NUL", {std::string("\0x\r\nAFTER\r\n", 11)}, {"AFTER"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // sd carries the unfinished line from one sockread call to the next; zeroing it keeps one
        // case's remainder out of the next case.
        std::memset(bot_->sd, 0, sizeof bot_->sd);
        EXPECT_EQ(read_chunks(c.chunks), c.want);
    }
}

TEST_F(SocketTest, SockreadEndOfStreamDropsTheUnterminatedRest) {
    char line[SOCKBUF];
    // Starts from 0 so that the EAGAIN below must come from the call itself.
    errno = 0;
    EXPECT_EQ(sockread(bot_->sock, bot_->sd, line), nullptr);
    EXPECT_EQ(errno, EAGAIN) << "no data yet";

    pipe_->write_raw("DONE\r\nhalf a li");
    pipe_->close_peer();
    errno = EAGAIN;
    ASSERT_NE(sockread(bot_->sock, bot_->sd, line), nullptr);
    EXPECT_STREQ(line, "DONE");
    std::vector<std::string> more;
    // A null with EAGAIN may still come before the end of the stream is noticed, so a few calls
    // are allowed; the first other errno ends the loop.
    for (int i = 0; i < 5; i++) {
        errno = EAGAIN;
        if (char* got = sockread(bot_->sock, bot_->sd, line)) {
            more.emplace_back(got);
        } else if (errno != EAGAIN) {
            break;
        }
    }
    // A read at the end of a stream returns 0 and sets no errno, so EPIPE is the mark sockread
    // itself gives for a closed peer. The partial "half a li" must not have come out as a line on
    // the way.
    EXPECT_EQ(errno, EPIPE);
    EXPECT_TRUE(more.empty()) << more.front();
}

// ---------------------------------------------------------------- readline

std::vector<std::string> g_lines;
// A plain function has no state of its own, so the lines go to g_lines, which has to be cleared
// before each readline call. Returning 0 lets the reading go on.
int collect(char* line) {
    g_lines.emplace_back(line);
    return 0;
}
// A nonzero return ends the reading. The line is stored before the decision, so "stop" itself is
// in the result and "never" is not.
int collect_until_stop(char* line) {
    g_lines.emplace_back(line);
    return std::string(line) == "stop" ? 1 : 0;
}

TEST_F(SocketTest, ReadlineOnFileDeliversTheLastUnterminatedLine) {
    ScratchDir dir("vorn-socket");
    // Covers both line ends, a run of empty lines that must yield no entries, and a last line that
    // only the end of the file terminates.
    dir.put("f", "one\r\ntwo\n\n\nthree");
    int fd = ::open(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    g_lines.clear();
    readline(fd, collect);
    ::close(fd);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"one", "two", "three"}));

    dir.put("g", "a\nstop\nnever\n");
    fd = ::open(dir.file("g").c_str(), O_RDONLY);
    g_lines.clear();
    readline(fd, collect_until_stop);
    ::close(fd);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"a", "stop"}));
}

TEST_F(SocketTest, ReadlineOnSocketDropsTheUnterminatedLine) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Same shape as the file case, but the stream ends after "y" without a line end: on a socket
    // that remainder is dropped, on a file it is delivered.
    ASSERT_EQ(::write(sv[1], "x\ny", 3), 3);
    ::close(sv[1]);
    g_lines.clear();
    readline(sv[0], collect);
    ::close(sv[0]);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"x"}));

    // A non-blocking stream that has nothing more for now ends the reading
    // instead of spinning until its peer closes.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    // The peer stays open here, so the reading ends because the read would block, not at the end
    // of the stream; "r" has no line end and is not delivered.
    ASSERT_EQ(::write(sv[1], "p\nq\nr", 5), 5);
    g_lines.clear();
    readline(sv[0], collect);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"p", "q"}));
    ::close(sv[0]);
    ::close(sv[1]);
}

// ---------------------------------------------------------------- output to the server

TEST_F(SocketTest, ToServerCutsEveryLineAt510) {
    const std::string longtext(600, 'k');
    to_server("PRIVMSG #c :%s", longtext.c_str());
    auto sent = pipe_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 510u);
    // The limit counts the command too: "PRIVMSG #c :" takes 12 bytes, which leaves 498 of the 600
    // characters.
    EXPECT_EQ(sent[0], ("PRIVMSG #c :" + longtext).substr(0, 510));

    // The limit holds for each line of the formatted text, not for the call: the first line loses
    // its tail and the two behind it still go out whole, the last one without a newline of its
    // own.
    to_server("%s\nNEXT\n%s", longtext.c_str(), "LAST");
    sent = pipe_->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], longtext.substr(0, 510));
    EXPECT_EQ(sent[1], "NEXT");
    EXPECT_EQ(sent[2], "LAST");

    // Longer than the 2048-byte buffer: cut, not overflowed.
    const std::string huge(5000, 'h');
    sendkick("#c", "nick", "%s", huge.c_str());
    sent = pipe_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], ("KICK #c nick :" + huge).substr(0, 510));

    // A cut never splits a UTF-8 character: "é" (2 bytes) and "€" (3 bytes)
    // across byte 510 go whole to the cut's other side.
    for (const std::string& ch : {std::string("\xC3\xA9"), std::string("\xE2\x82\xAC")}) {
        const std::string head = "PRIVMSG #c :" + std::string(497, 'a');  // 509 bytes
        // After the 509 bytes of head, "é" would take bytes 510 and 511. A plain cut at 510 would
        // keep half of it, so the line must end at 509.
        to_server("%s%s%s", head.c_str(), ch.c_str(), ch.c_str());
        sent = pipe_->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], head) << "cut before the character that would cross 510";
    }
}

TEST_F(SocketTest, ListenerQueuesManyConnectsAtOnce) {
    // Port 0 lets the kernel choose a free port, which getsockname then tells; the address is
    // replaced by loopback for the connects.
    int listener = SockListener(0);
    ASSERT_GE(listener, 0);
    sockaddr_union so;
    socklen_t len = sizeof so.sin;
    ASSERT_EQ(::getsockname(listener, &so.sa, &len), 0);
    so.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects that the bot has not accepted yet complete at once while the
    // backlog has room; with a backlog of 1 most would wait for a SYN retry.
    std::vector<int> fds;
    int done = 0;
    for (int i = 0; i < 50; i++) {
        // On a non-blocking socket connect returns before the handshake is done, so its result is
        // not looked at; the outcome is collected in the second loop.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        ::connect(fd, &so.sa, sizeof so.sin);
        fds.push_back(fd);
    }
    for (int fd : fds) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t elen = sizeof err;
        // Poll also reports a failed connect as ready, so only an SO_ERROR of 0 counts as
        // connected. The 200 ms are well below the second or so after which a lost SYN is sent
        // again.
        if (::poll(&p, 1, 200) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 &&
            err == 0)
            done++;
    }
    EXPECT_EQ(done, 50);
    for (int fd : fds) ::close(fd);
    ::close(listener);
}

TEST_F(SocketTest, OutputHelpersFormatTheirLines) {
    now = 5000;
    // Cleared so that the 5000 checked below can only come from sendprivmsg copying now.
    bot_->activity = 0;
    sendprivmsg("#c", "hello %s", "world");
    EXPECT_EQ(bot_->activity, 5000);
    sendmode("#c", "+o %s", "nick");
    sendkick("#c", "nick", "out");
    // The text is wrapped in \001 bytes and goes as a PRIVMSG; the reply form in send_ctcp_reply
    // goes as a NOTICE, as CTCP asks.
    send_ctcp("nick", "PING %d", 42);
    // Outside text is data, never a format.
    const char* evil = "%n%s%x%%";
    sendprivmsg("#c", "%s", evil);
    pipe_->expect_sent({"PRIVMSG #c :hello world", "MODE #c +o nick", "KICK #c nick :out",
                        "PRIVMSG nick :\001PING 42\001", "PRIVMSG #c :%n%s%x%%"});
}

TEST_F(SocketTest, ToServerFailureClosesTheSocketAndMarksTheBot) {
    pipe_->close_peer();
    // The queue lets this line go at once, so the failed write is noticed inside the call. That
    // needs SIGPIPE ignored, as SetUp does.
    to_server("PING :x");
    EXPECT_EQ(bot_->sock, -1);
    EXPECT_EQ(bot_->connect, CN_NOSOCK);
    to_server("PING :again");  // no socket: nothing happens
    EXPECT_EQ(bot_->sock, -1);
}

TEST_F(SocketTest, CtcpRepliesArePacedByNow) {
    now = 10000;
    bot_->lastctcp = 0;
    send_ctcp_reply("nick", "VERSION %s", "one");
    // 4 seconds after the first reply is too soon, 5 are enough. The dropped reply must leave
    // lastctcp at 10000: had it moved to 10004, the one at 10005 would be dropped as well.
    now = 10004;
    send_ctcp_reply("nick", "VERSION %s", "dropped");
    now = 10005;
    send_ctcp_reply("nick", "VERSION %s", "two");
    pipe_->expect_sent({"NOTICE nick :\001VERSION one\001", "NOTICE nick :\001VERSION two\001"});
    EXPECT_EQ(bot_->lastctcp, 10005);
}

TEST_F(SocketTest, SendToSocketWritesOnceAndReportsFailure) {
    EXPECT_EQ(send_to_socket(-1, "x\n"), -1);
    // Written at the peer's end so that it can be read at the bot's. The return value is the byte
    // count: "abc 7" and the newline make 6.
    EXPECT_EQ(send_to_socket(pipe_->peer(), "%s %d\n", "abc", 7), 6);
    char buf[16] = {};
    EXPECT_EQ(::read(bot_->sock, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "abc 7\n");
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);
    EXPECT_EQ(send_to_socket(sv[0], "gone\n"), -1);
    ::close(sv[0]);
}

// ---------------------------------------------------------------- the reply router

TEST_F(SocketTest, SendToUserSendsOneNoticePerNonEmptyLine) {
    // The text is formatted first and then split: the empty line and the final newline give no
    // NOTICE. The target is the part of the address before the "!".
    send_to_user("nick!user@host", "[\037List\037]\n\nline %d\n", 2);
    pipe_->expect_sent({"NOTICE nick :[\037List\037]", "NOTICE nick :line 2"});
    send_to_user("nick!user@host", "%s", "%n%s%x");
    pipe_->expect_sent({"NOTICE nick :%n%s%x"});
}

TEST_F(SocketTest, SendToUserDrops) {
    struct Drop {
        const char* name;
        const char* to;
        int need_dcc;
        int shell_cmd;
    };
    const Drop drops[] = {
        {"null address", nullptr, 0, 0},
        {"empty address", "", 0, 0},
        {"star address", "*", 0, 0},
        {"DCC-only output without a chat", "nick!user@host", 1, 0},
        {"the command file", "nick!user@host", 0, 1},
    };
    for (const auto& d : drops) {
        SCOPED_TRACE(d.name);
        // Both are globals that the router reads, so they are set anew for each row and cleared
        // after the loop; left set, they would silence later output.
        need_dcc = d.need_dcc;
        shell_cmd = d.shell_cmd;
        send_to_user(d.to, "text");
        pipe_->expect_nothing();
    }
    need_dcc = shell_cmd = 0;
}

TEST_F(SocketTest, SendToUserPrefersTheDccChat) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto* client = new aDCC{};
    client->sock = sv[0];
    // Both flags are set, so the router sees a chat that is open.
    client->flags = DCC_CHAT | DCC_ACTIVE;
    // Written with a capital N while the calls below use "nick", so the match has to ignore case.
    stringcpy(client->user, "Nick!user@host");
    client->next = bot_->ClientList;
    // From here the client hangs in the bot's list; the test closes only its own end of the pair.
    bot_->ClientList = client;
    now = 777;

    send_to_user("nick!user@host", "first\nsecond");
    pipe_->expect_nothing();
    char buf[64] = {};
    // One write carries both lines, with a newline added at the end: 5 + 1 + 6 + 1 = 13 bytes.
    EXPECT_EQ(::read(sv[1], buf, sizeof buf), 13);
    EXPECT_STREQ(buf, "first\nsecond\n");  // over the chat the text goes as it is
    EXPECT_EQ(client->lasttime, 777);

    need_dcc = 1;  // a chat satisfies DCC-only output
    send_to_user("nick!user@host", "dcc only");
    EXPECT_GT(::read(sv[1], buf, sizeof buf), 0);
    need_dcc = 0;

    // The open chat belongs to another address, so this one falls back to a NOTICE.
    send_to_user("other!user@host", "to the other");
    pipe_->expect_sent({"NOTICE other :to the other"});
    ::close(sv[1]);
}

// ---------------------------------------------------------------- lingering close

TEST_F(SocketTest, KillsockDrainsUntilThePeerCloses) {
    // The argument chooses the work: a descriptor is put on the list, -1 makes one pass over it,
    // and -2 is the final wait. A pass returns 0 only when the list was already empty as it began.
    EXPECT_EQ(killsock(-1), 0) << "empty list";
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    now = 4242;
    EXPECT_EQ(killsock(sv[0]), 1);
    ASSERT_NE(killsocks, nullptr);
    EXPECT_EQ(killsocks->sock, sv[0]);
    EXPECT_EQ(killsocks->time, 4242);

    // The first pass below meets these 9 bytes, the second an empty stream; neither is the peer's
    // close, so the entry stays.
    ASSERT_EQ(::write(sv[1], "late data", 9), 9);
    EXPECT_EQ(killsock(-1), 1);
    EXPECT_NE(killsocks, nullptr) << "a peer that sent data stays listed";
    EXPECT_EQ(killsock(-1), 1);
    EXPECT_NE(killsocks, nullptr) << "an idle peer stays listed";

    ::close(sv[1]);
    // The pass that removes the last entry still returns 1; only the next one returns 0.
    EXPECT_EQ(killsock(-1), 1);
    EXPECT_EQ(killsocks, nullptr);
    EXPECT_EQ(killsock(-1), 0);
}

TEST_F(SocketTest, FinalLingeringWaitIsBounded) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    killsock(sv[0]);
    // The limit is a global, so it is put back before the checks.
    int saved = killsock_limit;
    killsock_limit = 1;  // the product waits 10 seconds in all
    auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    while (killsock(-2) != 0 && rounds < 50) rounds++;
    auto took = std::chrono::steady_clock::now() - start;
    killsock_limit = saved;
    EXPECT_EQ(killsocks, nullptr);
    EXPECT_LT(rounds, 50);
    // Leaves slack above the limit of one second for a loaded machine, yet stays well below the
    // usual ten.
    EXPECT_LT(took, std::chrono::seconds(4));
    // The socket was closed: the peer sees the end of the stream.
    char c;
    EXPECT_EQ(::read(sv[1], &c, 1), 0);
    ::close(sv[1]);
}

// ---------------------------------------------------------------- descriptor sets

TEST_F(SocketTest, DescriptorsThatNoSetHoldsAreRefused) {
    static aFdSet set;
    fd_zero(&set);
    int hi = -1;
    // A refused descriptor returns 0 and leaves hi alone, so hi is still -1 after three refusals.
    EXPECT_EQ(fd_add(-1, &set, &hi), 0);
    EXPECT_EQ(fd_add(FD_LIMIT, &set, &hi), 0);
    EXPECT_EQ(fd_add(FD_LIMIT + 100, &set, &hi), 0);
    EXPECT_EQ(hi, -1);
    // The highest number a set can hold. No such descriptor is open: fd_add only records the
    // number.
    EXPECT_EQ(fd_add(FD_LIMIT - 1, &set, &hi), 1);
    EXPECT_EQ(hi, FD_LIMIT - 1);
    EXPECT_TRUE(fd_isset(FD_LIMIT - 1, &set));
    // The query checks the range as well, and answers false for a number outside the set.
    EXPECT_FALSE(fd_isset(FD_LIMIT, &set));
    EXPECT_FALSE(fd_isset(-1, &set));
}

// Raises the soft descriptor limit to `want` for the test's life.
class FdLimit {
public:
    // Sets the soft limit to exactly `want`, which may also lower it, as the accept test does with
    // 256. The soft limit cannot exceed the hard one; if that is too low nothing changes and ok()
    // returns false, so callers must ask.
    explicit FdLimit(rlim_t want) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit rl = saved_;
        ok_ = rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= want;
        rl.rlim_cur = want;
        if (ok_) ok_ = ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
    }
    // Runs on every way out of a test, also when an ASSERT or a skip returns early.
    ~FdLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

private:
    struct rlimit saved_ {};
    bool ok_ = false;
};

TEST_F(SocketTest, WaitReportsDescriptorsBeyondSelectsRange) {
    FdLimit limit(FD_SETSIZE + 64);
    if (!limit.ok()) GTEST_SKIP() << "descriptor limit too low";
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // F_DUPFD gives the lowest free descriptor at or above its argument, so numbers beyond
    // FD_SETSIZE are reached without opening that many files. The limit of FD_SETSIZE + 64 leaves
    // room for both.
    const int high = ::fcntl(sv[0], F_DUPFD, FD_SETSIZE + 8);
    ASSERT_GE(high, FD_SETSIZE);
    const int quiet = ::fcntl(sv[1], F_DUPFD, FD_SETSIZE + 16);
    ASSERT_GE(quiet, FD_SETSIZE);
    // Written at sv[1], so the byte waits at sv[0] and its duplicate `high`; `quiet` duplicates
    // the writing end and has nothing to read.
    ASSERT_EQ(::write(sv[1], "x", 1), 1);

    static aFdSet r, w;
    fd_zero(&r);
    fd_zero(&w);
    int hi = -1;
    fd_add(high, &r, &hi);
    fd_add(quiet, &r, &hi);
    fd_add(quiet, &w, &hi);
    const timespec ts{2, 0};
    // Counts the ready entries over both sets: `high` to read and `quiet` to write. The sets then
    // hold only those, so `quiet` is gone from r.
    EXPECT_EQ(fd_wait(hi, &r, &w, &ts, nullptr), 2);
    EXPECT_TRUE(fd_isset(high, &r)) << "data waits";
    EXPECT_FALSE(fd_isset(quiet, &r)) << "nothing to read";
    EXPECT_TRUE(fd_isset(quiet, &w)) << "room to write";
    EXPECT_FALSE(fd_isset(high, &w)) << "not asked for";

    // A closed peer reads as readable, as select() would say.
    ::close(quiet);
    ::close(sv[1]);
    // fd_wait has overwritten the set with its results, so it is filled again before the next
    // wait.
    fd_zero(&r);
    hi = -1;
    fd_add(high, &r, &hi);
    char c;
    // Takes the "x" out, so that only the closed peer can make `high` readable in the wait below.
    ASSERT_EQ(::read(high, &c, 1), 1);
    EXPECT_EQ(fd_wait(hi, &r, nullptr, &ts, nullptr), 1);
    EXPECT_TRUE(fd_isset(high, &r));
    ::close(high);
    ::close(sv[0]);
}

TEST_F(SocketTest, AcceptKeepsTheReserveForServerConnections) {
    FdLimit limit(256);
    ASSERT_TRUE(limit.ok());
    int listener = SockListener(0);
    ASSERT_GE(listener, 0);
    sockaddr_union so;
    socklen_t len = sizeof so.sin;
    ASSERT_EQ(::getsockname(listener, &so.sa, &len), 0);
    so.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, &so.sa, sizeof so.sin), 0);
    // Both clients finish their handshake in the backlog before anything is accepted: the first is
    // for the refusal, the second for the accept after the fillers are gone.
    int second = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(second, &so.sa, sizeof so.sin), 0);

    // Take every descriptor below the reserve.
    std::vector<int> fillers;
    // dup gives the lowest free number, so the loop fills every gap from below. The first
    // descriptor inside the reserve is closed again, and the next one opened would land there.
    for (;;) {
        int fd = ::dup(0);
        if (fd < 0) break;
        if (fd >= 256 - FD_RESERVE) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    EXPECT_EQ(sock_accept(listener), -1) << "a stranger's connection is not let into the reserve";
    char c;
    // A read of 0 shows that the connection was taken off the backlog and closed, not left waiting
    // there.
    EXPECT_EQ(::read(client, &c, 1), 0) << "the refused connection was closed";
    const int server = SockOpts(AF_INET);
    EXPECT_GE(server, 0) << "a server connection takes its descriptor from the reserve";
    if (server >= 0) ::close(server);
    for (int fd : fillers) ::close(fd);
    // The first client was used up by the refusal, so this accepts `second`.
    const int a = sock_accept(listener);
    EXPECT_GE(a, 0) << "below the reserve again";
    if (a >= 0) ::close(a);
    ::close(client);
    ::close(second);
    ::close(listener);
}

TEST_F(SocketTest, ListenerAndConnectOnLoopback) {
    int listener = SockListener(0);
    ASSERT_GE(listener, 0);
    sockaddr_union so;
    socklen_t len = sizeof so.sin;
    ASSERT_EQ(::getsockname(listener, &so.sa, &len), 0);
    int port = ntohs(so.sin.sin_port);
    // Without a host there is nothing to connect to, so the call fails before any socket is
    // returned.
    EXPECT_EQ(SockConnect(nullptr, port, 0), -1);
    int s = SockConnect("127.0.0.1", port, 0);
    ASSERT_GE(s, 0);
    EXPECT_NE(::fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    static aFdSet w;
    fd_zero(&w);
    fd_add(s, &w);
    const timespec tv = {5, 0};
    // The socket is non-blocking, so the connect may still be under way; it is done when the
    // socket becomes writable.
    EXPECT_EQ(fd_wait(s, nullptr, &w, &tv, nullptr), 1);
    int a = sock_accept(listener);
    EXPECT_GE(a, 0);
    ::close(a);
    ::close(s);
    ::close(listener);

    // A virtual host that does not resolve is dropped for good.
    stringcpy(bot_->vhost, "no-such-host.invalid");
    bot_->vhost_type = 0;
    listener = SockListener(0);
    len = sizeof so.sin;
    ::getsockname(listener, &so.sa, &len);
    // The last argument, 1, asks for the virtual host. The name cannot resolve, but the connect
    // still goes ahead without it, and vhost_type 100 marks the host as given up.
    s = SockConnect("127.0.0.1", ntohs(so.sin.sin_port), 1);
    EXPECT_GE(s, 0);
    EXPECT_EQ(bot_->vhost_type, 100);
    ::close(s);
    ::close(listener);
    EXPECT_EQ(get_ip("no-such-host.invalid", &so), -1);
    // No name at all is not a failure: the result is the wildcard address. A name that does not
    // resolve gives -1.
    EXPECT_EQ(get_ip(nullptr, &so), 0);
    EXPECT_EQ(so.sin.sin_addr.s_addr, htonl(INADDR_ANY));
}

}  // namespace
// The addresses of a name are tried in turn: an IPv6 address that refuses
// (at once, or later as the loop learns) gives way to the next one, an IPv4
// listener; a virtual host without an address of the family is not used for
// it, and is not dropped for good either.
TEST_F(SocketTest, AddressesOfANameAreTriedInTurn) {
    // Binding without a port and reading it back gives a port that was free a moment ago; once the
    // socket is closed, a connect there is refused.
    int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6), 0);
    socklen_t len6 = sizeof a6;
    ::getsockname(v6, reinterpret_cast<sockaddr*>(&a6), &len6);
    ::close(v6);  // nobody listens there now
    int listener = SockListener(0);
    ASSERT_GE(listener, 0);
    sockaddr_in a4{};
    socklen_t len4 = sizeof a4;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a4), &len4);
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // The list is linked by hand as getaddrinfo would return it, so the order of the two addresses
    // is fixed and no lookup is needed.
    addrinfo second{};
    second.ai_family = AF_INET;
    second.ai_socktype = SOCK_STREAM;
    second.ai_addr = reinterpret_cast<sockaddr*>(&a4);
    second.ai_addrlen = sizeof a4;
    addrinfo first = second;
    first.ai_family = AF_INET6;
    first.ai_addr = reinterpret_cast<sockaddr*>(&a6);
    first.ai_addrlen = sizeof a6;
    first.ai_next = &second;

    stringcpy(bot_->vhost, "127.0.0.1");  // IPv4 only
    bot_->vhost_type = 0;
    // Goes in as the address to start from and comes back as the one in use.
    int index = 0;
    int s = sock_connect_list(&first, &index, 1);
    // Still 0 means that the IPv6 connect is under way and its refusal is yet to come. If the
    // kernel refused at once, sock_connect_list has already moved on to index 1 and this block is
    // skipped.
    if (index == 0) {
        // The refusal comes as the connect completes, as the loop sees it.
        ASSERT_GE(s, 0);
        pollfd p{s, POLLOUT, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        int err = 0;
        socklen_t el = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el);
        EXPECT_EQ(err, ECONNREFUSED);
        ::close(s);
        // The caller moves on by starting again one address further.
        index = 1;
        s = sock_connect_list(&first, &index, 1);
    }
    ASSERT_GE(s, 0);
    EXPECT_EQ(index, 1);
    // The IPv4 virtual host did not fit the first address, but that must not give it up; it would
    // be 100 then.
    EXPECT_EQ(bot_->vhost_type, 0);
    pollfd p{listener, POLLIN, 0};
    // A waiting connection at the listener shows that the second address was really the one
    // reached.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    int a = sock_accept(listener);
    EXPECT_GE(a, 0);
    ::close(a);
    ::close(s);
    index = 2;
    EXPECT_EQ(sock_connect_list(&first, &index, 1), -1) << "no address is left";
    ::close(listener);

    char out[NAMEBUF];
    // Brackets around an IPv6 address are removed; a bare address and a host name come through
    // unchanged.
    EXPECT_STREQ(bare_host("[::1]", out, sizeof out), "::1");
    EXPECT_STREQ(bare_host("::1", out, sizeof out), "::1");
    EXPECT_STREQ(bare_host("irc.example.net", out, sizeof out), "irc.example.net");
}

}  // namespace vorn::test
