// The uptime report of the running program: silent with the built-in
// setting, and, once the owner names a loopback receiver with USET, a
// report that carries the bot's nick, its server's name and the version.
#include "harness.h"
#include "structs.h"
#include "udp_receiver.h"

namespace vorn::e2e {
namespace {

// The uptime server: the kit's UDP receiver, waiting by the scenario's clock.
class Receiver : public test::UdpReceiver {
public:
    using UdpReceiver::UdpReceiver;
    std::string next(std::chrono::milliseconds within) {
        return UdpReceiver::next(static_cast<int>(within.count()));
    }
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
