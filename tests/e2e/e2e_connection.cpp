// Keeping the bot on IRC: registration, joining, PING, nick collisions,
// sign-off on SIGTERM and moving to the next server when one goes away.
#include "harness.h"

namespace vorn::e2e {
namespace {

BotSpec plain_bot(const std::string& nick = "Vorn", std::vector<std::string> chans = {"#vorn"}) {
    BotSpec b = standard_spec();
    b.nick = nick;
    b.channels = std::move(chans);
    return b;
}

class Connection : public Scenario {};

// Both programs register with the configured login and real name and join
// every configured channel; the first to enter an empty channel is its op.
class Registration : public Scenario, public ::testing::WithParamInterface<bool> {};

TEST_P(Registration, RegistersAndJoinsItsChannels) {
    limit(40s);
    IrcServer ircd;
    Bot bot(ircd.port(), plain_bot("Vorn", {"#vorn", "#second"}), GetParam());
    bot.start();
    Client watcher;
    ASSERT_TRUE(watcher.connect(ircd.port(), "Watcher", "watcher"));
    ASSERT_TRUE(bot_on_channel(watcher, "Vorn", "#vorn", true));
    ASSERT_TRUE(bot_on_channel(watcher, "Vorn", "#second", true));

    watcher.send("WHOIS Vorn");
    auto who = watcher.wait_for(numeric("311"));
    ASSERT_TRUE(who) << watcher.recent();
    EXPECT_NE(who->param(2).find("qvorn"), std::string::npos) << who->raw;  // user name from LOGIN
    EXPECT_EQ(who->last(), "Quillvorn under test");

    // The owner is opped on joining: the bot is really working the channel.
    Client owner;
    ASSERT_TRUE(owner.connect(ircd.port(), "Owner", "owner"));
    owner.join("#vorn");
    owner.expect(mode_by("Vorn", "#vorn", "+o", "Owner"), "the owner opped on join");
}

INSTANTIATE_TEST_SUITE_P(Programs, Registration, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "lite" : "full"; });

// The server pings every few seconds and drops clients that do not answer;
// the bot must still be there long after several rounds.
TEST_F(Connection, AnswersServerPings) {
    limit(50s);
    ServerOptions o;
    o.ping_timeout = 3;
    o.pong_timeout = 3;
    IrcServer ircd(o);
    Bot bot(ircd.port(), plain_bot());
    bot.start();
    Client watcher;
    ASSERT_TRUE(watcher.connect(ircd.port(), "Watcher", "watcher"));
    ASSERT_TRUE(join_once_bot_is_op(watcher));
    // Several ping rounds pass without the bot timing out.
    EXPECT_TRUE(watcher.quiet_for(quit_of("Vorn"), 20000ms)) << watcher.recent();
    watcher.send("WHOIS Vorn");
    EXPECT_TRUE(watcher.expect(numeric("311"), "the bot still online"));
}

// Nick taken at registration: the bot appends "_", then takes its own nick
// back by itself once the holder has left (it retries about every 90 s).
TEST_F(Connection, TakesUnderscoreNickAndRegainsIt) {
    limit(170s);
    IrcServer ircd;
    Client holder;
    ASSERT_TRUE(holder.connect(ircd.port(), "Vorn", "holder"));
    Bot bot(ircd.port(), plain_bot());
    bot.start();
    Client watcher;
    ASSERT_TRUE(watcher.connect(ircd.port(), "Watcher", "watcher"));
    ASSERT_TRUE(join_once_bot_is_op(watcher, "#vorn", "Vorn_"));
    holder.send("QUIT :making room");
    holder.close();
    auto change = watcher.wait_for(
        [](const Line& l) { return l.command == "NICK" && iequal(l.nick(), "Vorn_"); }, 140000ms);
    ASSERT_TRUE(change) << "the bot never took its nick back\n" << watcher.recent();
    EXPECT_EQ(change->last(), "Vorn");
}

// SIGTERM: every bot of the process quits with the fixed reason, then the
// process exits with status 0.
TEST_F(Connection, SigtermMakesEveryBotQuit) {
    limit(45s);
    IrcServer ircd;
    BotSpec second = plain_bot("Vorn2");
    second.userfile = "userlist.vorn2";
    Bot bot({ircd.port()}, {plain_bot(), second});
    bot.start();
    Client watcher;
    ASSERT_TRUE(watcher.connect(ircd.port(), "Watcher", "watcher"));
    ASSERT_TRUE(bot_on_channel(watcher, "Vorn", "#vorn", false));
    ASSERT_TRUE(bot_on_channel(watcher, "Vorn2", "#vorn", false));
    watcher.join("#vorn");
    bot.process().signal(SIGTERM);
    const std::string reason = "What have I done to deserve this?? aaaaaarrghhh! (SIGTERM)";
    for (const char* nick : {"Vorn", "Vorn2"}) {
        auto q = watcher.wait_for(quit_of(nick), 10000ms);
        ASSERT_TRUE(q) << nick << " did not quit\n" << watcher.recent();
        // ngircd passes the reason as given; InspIRCd puts "Quit: " in front.
        EXPECT_NE(q->last().find(reason), std::string::npos) << q->raw;
    }
    ASSERT_TRUE(bot.process().wait_exit(after(10000ms))) << "the process did not exit";
    EXPECT_EQ(bot.process().exit_code(), 0);
}

// The server the bot is on goes away: the bot connects to the next server of
// its list and joins its channels there.
TEST_F(Connection, ReconnectsToTheNextServer) {
    limit(75s);
    IrcServer first;
    IrcServer second;
    Bot bot({first.port(), second.port()}, {plain_bot()});
    bot.start();
    {
        Client watcher;
        ASSERT_TRUE(watcher.connect(first.port(), "Watcher", "watcher"));
        ASSERT_TRUE(bot_on_channel(watcher, "Vorn", "#vorn", true));
    }
    // A server that has served for a while (more than CDELAY) goes away.
    std::this_thread::sleep_for(2s);
    first.stop();
    Client watcher2;
    ASSERT_TRUE(watcher2.connect(second.port(), "Watcher", "watcher"));
    // Channels are rejoined by the periodic rejoin, at most 9 seconds after
    // the one before; the loop wakes for it.
    EXPECT_TRUE(bot_on_channel(watcher2, "Vorn", "#vorn", true, 15000ms));
}

// The server is killed and started again: the bot registers again and is back
// on its channels, opped as before, within the rejoin's own delay, and does
// not sleep through the loop's idle wait first.
TEST_F(Connection, BackOnItsChannelsSoonAfterItsServerRestarts) {
    limit(60s);
    IrcServer ircd;
    Bot bot(ircd.port(), plain_bot("Vorn", {"#vorn", "#second"}));
    bot.start();
    {
        Client watcher;
        ASSERT_TRUE(watcher.connect(ircd.port(), "Watcher", "watcher"));
        ASSERT_TRUE(bot_on_channel(watcher, "Vorn", "#vorn", true));
        ASSERT_TRUE(bot_on_channel(watcher, "Vorn", "#second", true));
    }
    const auto killed = Clock::now();
    ASSERT_TRUE(ircd.restart());
    Client watcher;
    ASSERT_TRUE(watcher.connect(ircd.port(), "Watcher", "watcher"));
    std::set<std::string> missing = {"#vorn", "#second"};
    const auto deadline = killed + 12s;
    while (!missing.empty() && Clock::now() < deadline) {
        for (auto it = missing.begin(); it != missing.end();) {
            auto names = watcher.names(*it, 1000ms);
            bool opped = std::any_of(names.begin(), names.end(),
                                     [](const std::string& n) { return iequal(n, "@Vorn"); });
            it = opped ? missing.erase(it) : std::next(it);
        }
        if (!missing.empty()) std::this_thread::sleep_for(200ms);
    }
    const double took = std::chrono::duration<double>(Clock::now() - killed).count();
    EXPECT_TRUE(missing.empty()) << "not opped on " << *missing.begin() << " " << took
                                 << " s after the restart\n"
                                 << watcher.recent();
}

}  // namespace
}  // namespace vorn::e2e
