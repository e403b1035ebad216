// The uptime report against a UDP receiver on loopback: the datagram byte
// for byte, the answer with the registration number, the schedule, the
// resolution every eighth report, USET, and silence without a host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "bot_fixture.h"
#include "commands/commands.h"
#include "irc/combot.h"
#include "irc/uptime.h"
#include "udp_receiver.h"

namespace vorn::test {
namespace {

using Bytes = std::vector<unsigned char>;

// The kit's UDP receiver standing in for the uptime server, its datagrams
// as bytes.
class Receiver : public UdpReceiver {
public:
    Receiver() { EXPECT_TRUE(bound()); }
    Bytes next(int ms = 1000) {
        std::string d = UdpReceiver::next(ms);
        return Bytes(d.begin(), d.end());
    }
    // Sends bytes back to the last sender.
    void answer(const Bytes& b) {
        ASSERT_TRUE(UdpReceiver::answer(std::string(b.begin(), b.end())));
    }
};

void put_be(Bytes* b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        b->push_back(static_cast<unsigned char>(v >> shift));
}
void put_le(Bytes* b, std::uint32_t v) {
    for (int shift = 0; shift <= 24; shift += 8)
        b->push_back(static_cast<unsigned char>(v >> shift));
}
std::uint32_t get_be(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// An answer of the uptime server: the number in network byte order, then the
// cookie least significant byte first; cut or padded to `len` bytes.
Bytes answer_of(std::uint32_t regnr, std::uint32_t cookie, std::size_t len = 8) {
    Bytes b;
    put_be(&b, regnr);
    put_le(&b, cookie);
    b.resize(len, 0);
    return b;
}

class UptimeTest : public BotFixture {
protected:
    void SetUp() override {
        BotFixture::SetUp();
        set_clock_utc(MARCH_5_2004);
        uptime = MARCH_5_2004 - 7200;
        start_bot("Quill", "quill@bot.test");
        owner_ = make_user("owner", 100, "*", {"*!*owner@owner.test"});
        aServer* sp = add_server("127.0.0.1", 6667, nullptr);
        stringcpy(sp->realname, "irc.loop.test");
        bot->server = sp->ident;
        bot->conntry = MARCH_5_2004 - 3600;
        ASSERT_EQ(init_uptime(), 0);
    }
    // A USET line from the owner; returns the notices it got.
    Lines uset(const std::string& args) {
        std::string f = OWNER, t = "Quill", r = args;
        do_uset(f.data(), t.data(), args.empty() ? nullptr : r.data(), 100);
        return notices_to("Owner", pipe->sent(), nullptr);
    }
    void aim_at(const Receiver& rx) {
        uset("SERVER 127.0.0.1");
        uset("PORT " + std::to_string(rx.port()));
    }
    // Lets the loop's uptime step read what the socket has.
    void loop_reads_answer() {
        pollfd p{uptimesock, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 1000), 1) << "the answer did not arrive";
        fd_zero(&read_fds);
        fd_add(uptimesock, &read_fds);
        uptimelast = now + 1;  // no report due in this step
        doit_uptime();
    }

    static constexpr const char* OWNER = "Owner!owner@owner.test";
    int owner_ = -1;
};

TEST_F(UptimeTest, ReportIsHeaderThenNickServerAndVersionByteForByte) {
    Receiver rx;
    aim_at(rx);
    uptimecookie = 5;
    send_uptime();
    Bytes got = rx.next();

    const std::string text = std::string("Quill irc.loop.test ") + VERSION;
    struct stat proc {};
    ASSERT_EQ(::stat("/proc", &proc), 0);
    Bytes want;
    put_le(&want, 0);                                          // no registration number yet
    put_be(&want, static_cast<std::uint32_t>(::getpid()));     // pid
    put_be(&want, 4);                                          // type
    put_be(&want, 5u * 1664525u + 1664525u);                   // the cookie after one step
    put_be(&want, static_cast<std::uint32_t>(uptime));         // process start
    put_be(&want, static_cast<std::uint32_t>(bot->conntry));   // the first bot's connect time
    put_be(&want, static_cast<std::uint32_t>(MARCH_5_2004));   // now
    put_be(&want, static_cast<std::uint32_t>(proc.st_ctime));  // system start
    want.insert(want.end(), text.begin(), text.end());
    want.push_back(0);
    want.push_back(0);
    EXPECT_EQ(got.size(),
              36 + std::strlen("Quill") + std::strlen("irc.loop.test") + std::strlen(VERSION));
    EXPECT_EQ(got, want);

    // Without a real name the server's name stands in; a bot whose server
    // is not in the list says "unknown".
    find_server(bot->server)->realname[0] = '\0';
    send_uptime();
    got = rx.next();
    ASSERT_GT(got.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(got.data() + 32),
                 (std::string("Quill 127.0.0.1 ") + VERSION).c_str());
    bot->server = 999;
    send_uptime();
    got = rx.next();
    ASSERT_GT(got.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(got.data() + 32),
                 (std::string("Quill unknown ") + VERSION).c_str());
}

TEST_F(UptimeTest, RegistrationNumberComesOnlyFromAnExactAnswerToTheLastReport) {
    Receiver rx;
    aim_at(rx);
    send_uptime();
    std::uint32_t first = get_be(rx.next(), 12);
    send_uptime();
    Bytes second_report = rx.next();
    std::uint32_t second = get_be(second_report, 12);
    ASSERT_NE(first, second);

    struct Case {
        const char* what;
        Bytes answer;
    } ignored[] = {
        {"7 bytes", answer_of(4242, second, 7)},
        {"9 bytes", answer_of(4242, second, 9)},
        {"the cookie of the earlier report", answer_of(4242, first)},
        {"the cookie in network byte order",
         [&] {
             Bytes b;
             put_be(&b, 4242);
             put_be(&b, second);
             return b;
         }()},
    };
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.what);
        rx.answer(c.answer);
        loop_reads_answer();
        EXPECT_EQ(upPack.regnr, 0u);
    }
    rx.answer(answer_of(4242, second));
    loop_reads_answer();
    rx.answer(answer_of(7777, second));  // a second answer changes nothing
    loop_reads_answer();

    send_uptime();
    Bytes third = rx.next();
    ASSERT_GE(third.size(), 4u);
    EXPECT_EQ(Bytes(third.begin(), third.begin() + 4), (Bytes{0x92, 0x10, 0, 0}))
        << "4242 least significant byte first";
}

TEST_F(UptimeTest, FirstReportInTheFirstPassThenEverySixHours) {
    Receiver rx;
    aim_at(rx);
    fd_zero(&read_fds);
    doit_uptime();
    EXPECT_FALSE(rx.next().empty()) << "the first pass reports";
    EXPECT_EQ(uptimelast, MARCH_5_2004 + 21600);
    now = MARCH_5_2004 + 21600;
    doit_uptime();
    EXPECT_TRUE(rx.next(100).empty()) << "not before six hours are over";
    now = MARCH_5_2004 + 21601;
    doit_uptime();
    EXPECT_FALSE(rx.next().empty());
    EXPECT_EQ(uptimelast, MARCH_5_2004 + 21601 + 21600);
}

// The address is looked up at the first report and again at every eighth,
// so a changed setting that no USET announced is taken up there.
TEST_F(UptimeTest, HostIsResolvedAgainAtEveryEighthReport) {
    Receiver first, later;
    aim_at(first);
    for (int n = 1; n <= 7; n++) {
        send_uptime();
        EXPECT_FALSE(first.next().empty()) << "report " << n;
        uptimeport = later.port();  // as if the setting changed behind the reporter's back
    }
    send_uptime();
    EXPECT_TRUE(first.next(100).empty());
    EXPECT_FALSE(later.next().empty()) << "report 8 goes to the new address";
}

TEST_F(UptimeTest, NoHostMeansNoDatagramAtAll) {
    if (VORN_UPTIME_HOST[0] != '\0') GTEST_SKIP() << "this build names an uptime server";
    Receiver rx;
    EXPECT_EQ(uptimehost, nullptr) << "the built-in default is empty";
    // Even with a destination left from an earlier resolution, nothing goes.
    uptimeport = rx.port();
    uptime_so.sin.sin_family = AF_INET;
    uptime_so.sin.sin_port = htons(static_cast<std::uint16_t>(rx.port()));
    uptime_so.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int pass = 0; pass < 9; pass++) {
        now = MARCH_5_2004 + pass * 21601;
        fd_zero(&read_fds);
        doit_uptime();
    }
    uset("SEND");
    EXPECT_TRUE(rx.next(200).empty());
    EXPECT_EQ(uptimecount, 0);

    // USET SERVER with no host switches reports off again.
    aim_at(rx);
    uset("SEND");
    EXPECT_FALSE(rx.next().empty());
    uset("SERVER");
    uset("SEND");
    EXPECT_TRUE(rx.next(200).empty());
}

TEST_F(UptimeTest, UsetPortRangeServerSendAndUsage) {
    const std::string refused = "Port number must be in the range 1-65535";
    struct Case {
        const char* args;
        Lines replies;
        int port;  // uptimeport afterwards
    } cases[] = {
        {"PORT 0", {refused}, 9969}, {"PORT 70000", {refused}, 9969}, {"PORT -1", {refused}, 9969},
        {"PORT", {refused}, 9969},   {"PORT nine", {refused}, 9969},  {"port 1", {}, 1},
        {"PORT 65535", {}, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(uset(c.args), c.replies);
        EXPECT_EQ(uptimeport, c.port);
    }
    EXPECT_EQ(uset(""), (Lines{"Usage: USET <PORT port> | <SERVER host> | <SEND>"}));
    EXPECT_EQ(uset("FROB"), (Lines{"Usage: USET <PORT port> | <SERVER host> | <SEND>"}));
    uset("SERVER uptime.example.org  ");
    EXPECT_STREQ(uptimehost, "uptime.example.org");

    // A caller below the command's level gets nothing done and no answer.
    std::string f = "Stranger!who@else.test", t = "Quill", r = "PORT 4000";
    do_uset(f.data(), t.data(), r.data(), 100);
    EXPECT_EQ(uptimeport, 65535);
    pipe->expect_nothing();
}

}  // namespace
}  // namespace vorn::test
