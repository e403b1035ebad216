// DCC chats on real sockets: the user's offer and the bot's own, the
// greeting and the status lines, the commands and talk typed in a chat, the
// flood allowance, the wait limit, and the rule of which offered addresses
// the bot connects to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "bot_fixture.h"
#include "dcc/dcc.h"
#include "irc/spy.h"
#include "line_buffer.h"

namespace vorn::test {
namespace {

constexpr uint32_t ip(int a, int b, int c, int d) {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
           (static_cast<uint32_t>(c) << 8) | static_cast<uint32_t>(d);
}

// Reads whole lines from a socket that the test holds, without waiting.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { close(); }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void write(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The whole lines that have come; a small write of the bot may wait
    // on loopback for the acknowledgement of the one before, so the read
    // goes on while bytes keep coming within a tenth of a second.
    Lines lines() {
        char buf[4096];
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, 100) == 1) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            data_.append(buf, static_cast<size_t>(n));
        }
        return data_.take_all();
    }

private:
    int fd_;
    LineBuffer data_;
};

// A TCP listener on 127.0.0.1 and a free port.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // The next connection within a second, or -1.
    int accept() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return -1;
        return ::accept(fd_, nullptr, nullptr);
    }

private:
    int fd_;
    int port_;
};

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 1000) == 1;
}

class DccTest : public BotFixture {
protected:
    static constexpr const char* OWNER = "owner!own@owner.example";    // 100
    static constexpr const char* AMY = "amy!amy@amy.example";          // 10
    static constexpr const char* LOW = "low!low@low.example";          // 9
    static constexpr const char* LOCKED = "locked!lk@locked.example";  // 50, password

    void SetUp() override {
        BotFixture::SetUp();
        set_clock_utc(MARCH_5_2004);
        start_bot("Vorn", "vorn@bot.example", false);
        make_user("owner", 100, "*", {"*!own@owner.example"});
        make_user("amy", 10, "*", {"*!amy@amy.example"});
        make_user("low", 9, "*", {"*!low@low.example"});
        make_user("locked", 50, "*", {"*!lk@locked.example"}, "x3Fq0pLm1z");
    }
    // The bot's server connection on loopback, as a real ircd on this
    // machine gives it.
    void server_on_loopback() { server = std::make_unique<ServerPipe>(bot, CN_ONLINE, true); }
    Lines server_lines() { return server->sent(); }

    // One pass of the DCC layer with these descriptors ready, as the main
    // loop runs it after its wait.
    void pass(std::initializer_list<int> readable = {}, std::initializer_list<int> writable = {}) {
        fd_zero(&read_fds);
        fd_zero(&write_fds);
        for (int fd : readable) fd_add(fd, &read_fds);
        for (int fd : writable) fd_add(fd, &write_fds);
        current = bot;
        parse_dcc_input();
    }
    // Removes the clients marked for deletion, as the main loop does.
    void reap() {
        current = bot;
        for (aDCC* c = bot->ClientList; c != nullptr;) {
            if (c->flags == DCC_DELETE) {
                aDCC* gone = c;
                delete_client(&gone);
                c = bot->ClientList;
            } else {
                c = c->next;
            }
        }
    }
    int clients() const {
        int n = 0;
        for (aDCC* c = bot->ClientList; c != nullptr; c = c->next) n++;
        return n;
    }
    // The offer "DCC CHAT chat <address> <port>" to the loopback address.
    static std::string offer(int port) { return "chat 2130706433 " + std::to_string(port); }

    std::unique_ptr<ServerPipe> server;
};

TEST_F(DccTest, UserOfferIsTakenGreetedAndServedInTheChat) {
    server_on_loopback();
    Listener user;
    dcc_connect(AMY, offer(user.port()).c_str());
    ASSERT_EQ(clients(), 1);
    aDCC* c = bot->ClientList;
    EXPECT_EQ(c->flags, DCC_CHAT | DCC_WAIT | DCC_ASYNC);
    EXPECT_STREQ(c->user, AMY);
    EXPECT_NE(short_tv & TV_DCC, 0);
    Peer chat(user.accept());
    ASSERT_GE(chat.fd(), 0);
    ASSERT_TRUE(wait_writable(c->sock));

    pass({}, {c->sock});
    EXPECT_EQ(c->flags, DCC_CHAT | DCC_ACTIVE);
    EXPECT_EQ(chat.lines(), Lines{"[12:00] [Vorn] amy[10] has connected"});
    EXPECT_EQ(short_tv & TV_DCC, 0);

    chat.write("-usage op\r\n");
    pass({c->sock});
    EXPECT_EQ(chat.lines(), Lines{"Usage: OP [channel] [nick|mask]"});
    // A reply to a command given by private message goes into the chat too.
    say_to(AMY, "Vorn", "-usage kick");
    EXPECT_EQ(chat.lines(), Lines{"Usage: KICK [channel] <nick> [reason]"});
    EXPECT_EQ(server_lines(), Lines{});

    dcc_connect(AMY, offer(user.port()).c_str());  // a second offer: ignored
    EXPECT_EQ(clients(), 1);
    EXPECT_EQ(user.accept(), -1);

    chat.close();
    pass({c->sock});
    EXPECT_EQ(c->flags, DCC_DELETE);
}

TEST_F(DccTest, OffersThatAreIgnored) {
    server_on_loopback();
    const char* const ignored[] = {
        "chat 2130706433 1023",  "chat 2130706433 65536", "chat 2130706433",
        "chat 2130706433 port",  "chat 127.0.0.1 5000",   "chat 4294967296 5000",
        "chat -2130706433 5000", "chat 0 5000",           "chat 3758096385 5000",
        "chat 4294967295 5000",  "chat 2130706433 -5000", "",
    };
    for (const char* rest : ignored) {
        dcc_connect(AMY, rest);
        EXPECT_EQ(clients(), 0) << '"' << rest << '"';
        close_all_dcc();
    }
    EXPECT_EQ(server_lines(), Lines{});
    // Port 1024 is the first one taken (whether anything listens there or not).
    dcc_connect(AMY, "chat 2130706433 1024");
    EXPECT_EQ(clients(), 1);
}

TEST_F(DccTest, UnverifiedPasswordUserGetsTheVerificationReply) {
    server_on_loopback();
    Listener user;
    dcc_connect(LOCKED, offer(user.port()).c_str());
    EXPECT_EQ(clients(), 0);
    EXPECT_EQ(server_lines(), Lines{"NOTICE locked :Use \"VERIFY\" to get verified first"});
    make_time(&bot->Auths, LOCKED);
    dcc_connect(LOCKED, offer(user.port()).c_str());
    EXPECT_EQ(clients(), 1);
    EXPECT_EQ(server_lines(), Lines{});
}

TEST_F(DccTest, OfferedAddressesFollowTheServerConnection) {
    const uint32_t lo = ip(127, 0, 0, 1);
    const uint32_t lan = ip(192, 168, 1, 5);
    const uint32_t lan_gw = ip(192, 168, 1, 1);
    const uint32_t pub = ip(203, 0, 113, 5);
    const uint32_t pub_server = ip(198, 51, 100, 7);
    struct Row {
        uint32_t offered, local, peer;
        bool taken;
    };
    const Row rows[] = {
        {ip(127, 0, 0, 1), lo, lo, true},
        {ip(127, 9, 9, 9), lo, lo, true},
        {ip(240, 0, 0, 1), pub, pub_server, false},  // 240/4 is reserved
        {ip(255, 255, 255, 254), lo, lo, false},
        {ip(127, 0, 0, 1), pub, pub_server, false},
        {ip(127, 0, 0, 1), lan, lan_gw, false},
        {ip(192, 168, 1, 9), lan, lan_gw, true},
        {ip(10, 0, 0, 9), lo, lo, true},
        {ip(10, 0, 0, 9), lan, pub_server, false},  // behind a NAT to a public server
        {ip(10, 0, 0, 9), pub, pub_server, false},
        {ip(10, 0, 0, 9), 0, 0, false},  // the server ends are not known
        {ip(198, 51, 100, 99), 0, 0, false},
        {ip(198, 51, 100, 99), pub, 0, false},
        {ip(172, 16, 0, 1), pub, pub_server, false},
        {ip(172, 31, 255, 255), pub, pub_server, false},
        {ip(172, 32, 0, 1), pub, pub_server, true},
        {ip(169, 254, 1, 1), pub, pub_server, false},
        {ip(100, 64, 0, 1), pub, pub_server, false},
        {ip(100, 127, 255, 255), pub, pub_server, false},
        {ip(100, 128, 0, 1), pub, pub_server, true},
        {ip(198, 51, 100, 99), pub, pub_server, true},
        {ip(198, 51, 100, 99), lo, lo, true},
        {ip(0, 0, 0, 0), lo, lo, false},
        {ip(0, 1, 2, 3), pub, pub_server, false},
        {ip(224, 0, 0, 1), pub, pub_server, false},
        {ip(239, 255, 255, 255), lo, lo, false},
        {ip(255, 255, 255, 255), lan, lan_gw, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(dcc_address_allowed(r.offered, r.local, r.peer), r.taken)
            << std::hex << r.offered << " over " << r.local << " - " << r.peer;
    }

    // A bot whose server address is public takes no loopback or LAN offer.
    server = std::make_unique<ServerPipe>(bot);
    bot->ip.sin.sin_family = AF_INET;
    bot->ip.sin.sin_addr.s_addr = htonl(pub);
    Listener user;
    dcc_connect(AMY, offer(user.port()).c_str());
    dcc_connect(AMY, ("chat 3232235785 " + std::to_string(user.port())).c_str());
    EXPECT_EQ(clients(), 0);
    EXPECT_EQ(user.accept(), -1);
    server->expect_nothing();
}

// An end of a server connection written as text (either family); "" is an
// end that is not known.
DccAddr end_of(const char* text) {
    DccAddr a{};
    if (*text == '\0') return a;
    if (::inet_pton(AF_INET, text, a.bytes) == 1) {
        a.family = AF_INET;
    } else if (::inet_pton(AF_INET6, text, a.bytes) == 1) {
        a.family = AF_INET6;
    } else {
        ADD_FAILURE() << "not an address: " << text;
    }
    return a;
}

// Offers in both spellings against server connections of both families: an
// IPv6 range is judged as its IPv4 counterpart is.
TEST_F(DccTest, Ipv6OffersFollowTheSameRule) {
    struct Row {
        const char* word;   // the address word of the offer
        const char* local;  // the server connection's ends
        const char* peer;
        bool taken;
    };
    const Row rows[] = {
        {"::1", "::1", "::1", true},
        {"::1", "127.0.0.1", "127.0.0.1", true},  // loopback of either family
        {"2130706433", "::1", "::1", true},
        {"::1", "2001:db8::5", "2001:db8::7", false},
        {"::1", "fd00::5", "fd00::1", false},
        {"fe80::1", "fe80::5", "fe80::1", true},
        {"fe80::1", "::1", "::1", true},
        {"febf:ffff::1", "192.168.1.5", "192.168.1.1", true},
        {"fe80::1", "2001:db8::5", "2001:db8::7", false},
        {"fe80::1", "fd00::5", "2001:db8::7", false},  // behind a NAT to a public server
        {"fec0::1", "2001:db8::5", "2001:db8::7", false},
        {"fc00::1", "2001:db8::5", "2001:db8::7", false},
        {"fdff:ffff::1", "203.0.113.5", "198.51.100.7", false},
        {"fdff:ffff::1", "fd12::5", "fd12::1", true},
        {"fe00::1", "2001:db8::5", "2001:db8::7", true},  // just outside fe80::/10
        {"fbff::1", "2001:db8::5", "2001:db8::7", true},  // just below fc00::/7
        {"2001:db8::9", "2001:db8::5", "2001:db8::7", true},
        {"2001:db8::9", "::1", "::1", true},
        {"2001:db8::9", "203.0.113.5", "198.51.100.7", true},
        {"2001:db8::9", "2001:db8::5", "", false},  // an end not known
        {"2001:db8::9", "", "", false},
        {"::", "::1", "::1", false},
        {"ff02::1", "::1", "::1", false},
        {"ff0e::1", "2001:db8::5", "2001:db8::7", false},
        {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1", true},  // IPv4-mapped: IPv4 rules
        {"::ffff:127.0.0.1", "203.0.113.5", "198.51.100.7", false},
        {"::ffff:10.1.2.3", "203.0.113.5", "198.51.100.7", false},
        {"::ffff:0.0.0.0", "::1", "::1", false},
        {"::ffff:198.51.100.9", "2001:db8::5", "2001:db8::7", true},
        // IPv4 inside IPv6 (compatible, NAT64) takes its IPv4 address's rule.
        {"::127.0.0.1", "203.0.113.5", "198.51.100.7", false},
        {"::127.0.0.1", "::1", "::1", true},
        {"64:ff9b::7f00:1", "203.0.113.5", "198.51.100.7", false},
        {"64:ff9b::a01:203", "2001:db8::5", "2001:db8::7", false},
        {"64:ff9b::c633:6409", "2001:db8::5", "2001:db8::7", true},
        {"4026531841", "127.0.0.1", "127.0.0.1", false},  // 240.0.0.1, reserved
        {"4294967294", "203.0.113.5", "198.51.100.7", false},
    };
    for (const Row& r : rows) {
        DccAddr offered{};
        ASSERT_TRUE(dcc_parse_address(r.word, &offered)) << r.word;
        EXPECT_EQ(dcc_address_allowed(offered, end_of(r.local), end_of(r.peer)), r.taken)
            << r.word << " over " << r.local << " - " << r.peer;
    }
    // Words that are no address at all.
    for (const char* word : {"", "127.0.0.1", "2001:db8::g", "[::1]", "::1%lo", "2001:db8:::1", ":",
                             "1:2:3:4:5:6:7:8:9", "fe80::1 ", "0x7f000001"}) {
        DccAddr out{};
        EXPECT_FALSE(dcc_parse_address(word, &out)) << '"' << word << '"';
    }
}

// An IPv6 offer over a loopback server connection is connected to, at the
// literal's address.
TEST_F(DccTest, Ipv6OfferIsConnectedTo) {
    server_on_loopback();
    int l = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (l < 0) GTEST_SKIP() << "no IPv6 on this host";
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof sa;
    if (::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(l);
        GTEST_SKIP() << "no IPv6 loopback on this host";
    }
    ASSERT_EQ(::listen(l, 1), 0);
    ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    dcc_connect(AMY, ("chat ::1 " + std::to_string(ntohs(sa.sin6_port))).c_str());
    ASSERT_EQ(clients(), 1);
    pollfd p{l, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    Peer chat(::accept(l, nullptr, nullptr));
    ::close(l);
    aDCC* c = bot->ClientList;
    ASSERT_TRUE(wait_writable(c->sock));
    pass({}, {c->sock});
    EXPECT_EQ(c->flags, DCC_CHAT | DCC_ACTIVE);
    EXPECT_EQ(chat.lines(), Lines{"[12:00] [Vorn] amy[10] has connected"});
}

TEST_F(DccTest, FailedConnectEndsTheClient) {
    server_on_loopback();
    int port;
    {
        Listener gone;
        port = gone.port();
    }
    dcc_connect(AMY, offer(port).c_str());
    ASSERT_EQ(clients(), 1);
    aDCC* c = bot->ClientList;
    if (c->flags != DCC_DELETE) {  // refused at once, or learnt from the socket
        ASSERT_TRUE(wait_writable(c->sock));
        pass({c->sock}, {c->sock});
    }
    EXPECT_EQ(c->flags, DCC_DELETE);
}

// The bot's own offer for a DCC command given by private message; an owner
// gets the status lines, and loses every subscription when the chat ends.
TEST_F(DccTest, BotOfferRunsTheHeldCommandAndOwnersGetStatusLines) {
    server_on_loopback();
    Chat watcher(bot, AMY);
    add_msglist("statmsg", AMY);

    say_to(OWNER, "Vorn", "-channels");
    ASSERT_EQ(clients(), 2);
    aDCC* c = bot->ClientList;
    EXPECT_EQ(c->flags, DCC_CHAT | DCC_WAIT);
    EXPECT_STREQ(c->rest, "-channels");
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(::getsockname(c->sock, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const int port = ntohs(sa.sin_port);
    EXPECT_EQ(server_lines(), Lines{"PRIVMSG owner :\001DCC CHAT CHAT 2130706433 " +
                                    std::to_string(port) + "\001"});
    say_to(OWNER, "Vorn", "-channels");  // the offer is pending: nothing more
    EXPECT_EQ(clients(), 2);
    EXPECT_EQ(server_lines(), Lines{});

    Peer chat(connect_to(port));
    ASSERT_GE(chat.fd(), 0);
    pass({c->sock});
    EXPECT_EQ(c->flags, DCC_CHAT | DCC_ACTIVE);
    EXPECT_EQ(c->rest[0], '\0');
    EXPECT_EQ(chat.lines(),
              (Lines{"[12:00] [Vorn] owner[100] has connected",
                     "[12:00] (owner) Added to vorn core", "I'm not active on any channels"}));
    EXPECT_EQ(watcher.lines(), (Lines{"[12:00] [Vorn] owner[100] has connected",
                                      "[12:00] (owner) Added to vorn core"}));
    EXPECT_NE(find_msglist("statmsg", OWNER), nullptr);
    EXPECT_EQ(server_lines(), Lines{});

    add_msglist("spymsg", OWNER);
    add_msglist("#chan", OWNER);
    chat.close();
    pass({c->sock});
    EXPECT_EQ(c->flags, DCC_DELETE);
    reap();
    EXPECT_EQ(clients(), 1);
    for (const char* type : {"statmsg", "spymsg", "#chan"}) {
        EXPECT_EQ(find_msglist(type, OWNER), nullptr) << type;
    }
    EXPECT_EQ(watcher.lines(), Lines{"[12:00] [Vorn] owner[100] has disconnected"});
}

TEST_F(DccTest, UntakenOfferIsWithdrawnAfterItsWaitLimit) {
    ServerPipe server(bot);
    dcc_chat(AMY, nullptr);
    server.sent();
    ASSERT_EQ(clients(), 1);
    aDCC* c = bot->ClientList;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(::getsockname(c->sock, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const int port = ntohs(sa.sin_port);

    now += 29;
    pass();
    EXPECT_EQ(c->flags, DCC_CHAT | DCC_WAIT);
    EXPECT_NE(short_tv & TV_DCC, 0);  // the loop looks again within a second
    now += 1;
    pass();
    EXPECT_EQ(c->flags, DCC_DELETE);
    reap();
    EXPECT_EQ(clients(), 0);
    EXPECT_EQ(connect_to(port), -1);
    pass();
    EXPECT_EQ(short_tv & TV_DCC, 0);
    server.expect_nothing();
}

TEST_F(DccTest, FloodOfHundredByteLinesEndsTheChatAtTheTwentyFirst) {
    ServerPipe server(bot);
    Chat talker(bot, AMY);
    Chat listener(bot, OWNER);
    const std::string line(100, 'x');
    for (int i = 1; i <= 20; i++) {
        ASSERT_EQ(::write(talker.fd(), (line + "\n").data(), 101), 101);
        pass({talker.client()->sock});
    }
    EXPECT_EQ(listener.lines().size(), 20u);
    EXPECT_EQ(talker.client()->flags, Chat::CONNECTED);
    ASSERT_EQ(::write(talker.fd(), (line + "\n").data(), 101), 101);
    pass({talker.client()->sock});
    EXPECT_EQ(talker.client()->flags, DCC_DELETE);
    EXPECT_EQ(listener.lines(), Lines{});  // the 21st line is not run

    // Lines more than 10 seconds apart never add up.
    Chat patient(bot, LOW);
    const std::string big(500, 'y');
    for (int i = 0; i < 30; i++) {
        now += 11;
        ASSERT_EQ(::write(patient.fd(), (big + "\n").data(), 501), 501);
        pass({patient.client()->sock});
    }
    EXPECT_EQ(patient.client()->flags, Chat::CONNECTED);
    EXPECT_EQ(listener.lines().size(), 30u);

    // 60 bytes a second, under the 200 that never count, for five minutes.
    Chat typist(bot, LOW);
    const std::string sixty(59, 'z');
    std::size_t heard = 0;
    for (int i = 0; i < 300; i++) {
        now += 1;
        ASSERT_EQ(::write(typist.fd(), (sixty + "\n").data(), 60), 60);
        pass({typist.client()->sock});
        ASSERT_EQ(typist.client()->flags, Chat::CONNECTED) << "closed after " << i << " s";
        heard += listener.lines().size();
        patient.drain();  // the partyline reaches every chat
        talker.drain();
        typist.drain();
    }
    EXPECT_EQ(heard, 300u);
    server.expect_nothing();
}

TEST_F(DccTest, OneLinePerPassAndActionsTypedInTheChat) {
    ServerPipe server(bot);
    Chat talker(bot, AMY);
    Chat listener(bot, OWNER);
    const std::string input = "one\r\ntwo\n\001ACTION waves\001\n";
    ASSERT_EQ(::write(talker.fd(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    pass({talker.client()->sock});
    EXPECT_EQ(listener.lines(), Lines{"<amy> one"});
    EXPECT_NE(short_tv & TV_DCC, 0);
    pass();  // no new bytes: the buffered lines are still served
    EXPECT_EQ(listener.lines(), Lines{"<amy> two"});
    pass();
    EXPECT_EQ(listener.lines(), Lines{"<amy> waves"});
    pass();
    EXPECT_EQ(listener.lines(), Lines{});
    EXPECT_EQ(short_tv & TV_DCC, 0);
    EXPECT_EQ(talker.lines(), Lines{});  // amy's partyline echo is off
    server.expect_nothing();
}

}  // namespace
}  // namespace vorn::test
