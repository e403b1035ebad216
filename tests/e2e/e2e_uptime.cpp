// The uptime report of the running program: silent with the built-in
// setting, and, once the owner names a loopback receiver with USET, a
// report that carries the bot's nick, its server's name and the version.
#include "harness.h"
#include "structs.h"

namespace vorn::e2e {
namespace {

// A UDP socket on 127.0.0.1 standing in for the uptime server.
class Receiver {
public:
    explicit Receiver(int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { ::close(fd_); }
    bool bound() const { return bound_; }
    int port() const { return port_; }
    // The next datagram within `within`; empty when none came.
    std::string next(std::chrono::milliseconds within) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return "";
        char buf[2048];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    }

private:
    int fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
};

class Uptime : public Scenario {};

TEST_F(Uptime, NoReportUntilTheOwnerNamesAServerThenUsetSendReports) {
    limit(60s);
    // The default port on loopback: a report with the built-in setting would
    // have nowhere else to go on this machine that a test may watch.
    Receiver default_port(9969);
    ASSERT_TRUE(start_standard_bot(standard_spec()));
    auto& [ircd, bot, owner] = run();
    // The first report is due in the first pass of the loop, long gone by now.
    if (default_port.bound()) {
        EXPECT_EQ(default_port.next(1500ms), "") << "a report with no server named";
    }

    Receiver rx;
    owner.drain();
    owner.privmsg("Vorn", "!uset port 70000");
    EXPECT_TRUE(owner.expect(notice_from("Vorn", "Port number must be in the range 1-65535"),
                             "the refusal of port 70000"));
    owner.privmsg("Vorn", "!uset server 127.0.0.1");
    owner.privmsg("Vorn", "!uset port " + std::to_string(rx.port()));
    owner.privmsg("Vorn", "!uset send");
    std::string got = rx.next(5000ms);
    const std::string text = std::string("Vorn irc.vorn.test ") + VERSION;
    ASSERT_EQ(got.size(),
              36 + std::strlen("Vorn") + std::strlen("irc.vorn.test") + std::strlen(VERSION))
        << got;
    EXPECT_EQ(got.substr(32), text + std::string(2, '\0'));
    EXPECT_EQ(got.substr(8, 4), std::string("\0\0\0\4", 4)) << "type 4, network byte order";
}

}  // namespace
}  // namespace vorn::e2e
