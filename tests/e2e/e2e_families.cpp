// The server families beside the one the suite runs on, where a scenario
// needs one of them whatever VORN_E2E_IRCD says: IRCnet's ircd-irc2, which
// standing alone stays in split mode (the creator of a "#" channel is not
// opped there, so the suite does not run on it), guarding a local "&"
// channel, whose creator is opped even in split mode (the servers that
// cannot run here are named); and the send queue's
// pace each family's 004 and 005 choose.
#include "harness.h"

namespace vorn::e2e {
namespace {

class Families : public Scenario {};

// Skips where scripts/fetch-ircds has not unpacked the server or the
// machine cannot run it, with the reason.
#define VORN_REQUIRE_IRCD(kind)                                                     \
    do {                                                                            \
        if (std::string why = unavailable(kind); !why.empty()) GTEST_SKIP() << why; \
    } while (0)

TEST_F(Families, Irc2GuardsALocalChannelInSplitMode) {
    VORN_REQUIRE_IRCD(Ircd::Irc2);
    limit(45s);
    ServerOptions o;
    o.family = Ircd::Irc2;
    IrcServer ircd(o);
    BotSpec spec = standard_spec(shit_entry("*!*troll@*", "&vorn", 2, "No trolls here"));
    spec.channels = {"&vorn"};
    Bot bot(ircd.port(), spec);
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port(), "&vorn"));
    Client troll;
    ASSERT_TRUE(troll.connect(ircd.port(), "Troll", "troll"));
    troll.join("&vorn");
    ASSERT_TRUE(owner.expect(join_of("Troll", "&vorn"), "the troll's join"));
    // The bot writes the deop-ban and the kick at once; irc2 parses a
    // client's lines at the pace of its penalty (seconds for each, more for
    // modes and kicks, ten seconds ahead at most), so they land long after
    // the lines of the bot's start: the bot's own output is what is checked.
    auto deadline = after(10000ms);
    while (Clock::now() < deadline &&
           bot.log_text().find("} KICK &vorn Troll :") == std::string::npos)
        std::this_thread::sleep_for(200ms);
    const std::string log = bot.log_text();
    const std::size_t ban = log.find("} MODE &vorn -o+b Troll *!*troll@*");
    ASSERT_NE(ban, std::string::npos) << tail_lines(log, 40);
    const std::size_t kick = log.find("} KICK &vorn Troll :", ban);
    ASSERT_NE(kick, std::string::npos) << tail_lines(log, 40);
    EXPECT_NE(log.find("No trolls here", kick), std::string::npos);
    // its 004 names the bare version, its 005 PENALTY: the IRCnet pace
    EXPECT_NE(log.find("2.11.2p3: irc2, 5 lines, then 0.500 a second, 1024 bytes"),
              std::string::npos)
        << tail_lines(log, 40);
}

// The pace of the families the suite runs on, from their own 004 lines.
TEST_F(Families, EachServerSetsItsFamilysPace) {
    limit(50s);
    struct Row {
        Ircd kind;
        const char* pace;
    };
    const Row rows[] = {
        {Ircd::Ngircd, ": ngircd, 10 lines, then 1.000 a second, 4096 bytes"},
        {Ircd::Inspircd, ": inspircd, 10 lines, then 1.000 a second, 4096 bytes"},
        {Ircd::Ergo, ": ergo, 5 lines, then 2.000 a second, 4096 bytes"},
        {Ircd::Hybrid, ": hybrid, 5 lines, then 2.000 a second, 2560 bytes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(ircd_name(r.kind));
        if (std::string why = unavailable(r.kind); !why.empty()) {
            std::printf("not on %s: %s\n", ircd_name(r.kind), why.c_str());
            continue;
        }
        ServerOptions o;
        o.family = r.kind;
        IrcServer ircd(o);
        Bot bot(ircd.port(), standard_spec());
        bot.start();
        Client watcher;
        ASSERT_TRUE(watcher.connect(ircd.port(), "Watcher", "watcher"));
        ASSERT_TRUE(bot_on_channel(watcher, "Vorn", "#vorn", true));
        EXPECT_NE(bot.log_text().find(r.pace), std::string::npos) << tail_lines(bot.log_text(), 30);
    }
}

}  // namespace
}  // namespace vorn::e2e
