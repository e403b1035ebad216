// A real netsplit between two linked ngircd servers: the members on the far
// side quit with the servers' names, come back in one netjoin, and the bot
// sees no wave in it; fresh clients joining as fast afterwards are one.
#include "harness.h"

namespace vorn::e2e {
namespace {

// Two ngircd servers on loopback: the hub, where the bot and the owner are,
// with an operator block, and the leaf, which connects to the hub and tries
// again every ConnectRetry seconds after the link is cut.
class LinkedNgircd {
public:
    LinkedNgircd() : hub_dir_("hub"), leaf_dir_("leaf") {
        hub_port_ = free_port();
        do leaf_port_ = free_port();
        while (leaf_port_ == hub_port_);
        start(hub_dir_, hub_proc_, "irc.vorn.test", hub_port_,
              "[Server]\n  Name = leaf.vorn.test\n  MyPassword = linkpw\n"
              "  PeerPassword = linkpw\n"
              "[Operator]\n  Name = op\n  Password = oppw\n");
        start(leaf_dir_, leaf_proc_, "leaf.vorn.test", leaf_port_,
              "[Server]\n  Name = irc.vorn.test\n  Host = 127.0.0.1\n  Port = " +
                  std::to_string(hub_port_) + "\n  MyPassword = linkpw\n  PeerPassword = linkpw\n");
    }
    int hub() const { return hub_port_; }
    int leaf() const { return leaf_port_; }
    std::string logs() const { return hub_proc_.log_text() + leaf_proc_.log_text(); }

private:
    static void start(TempDir& dir, Process& proc, const std::string& name, int port,
                      const std::string& blocks) {
        std::ostringstream c;
        c << "[Global]\n  Name = " << name << "\n  Info = Quillvorn netsplit server\n"
          << "  Listen = 127.0.0.1\n  Ports = " << port << "\n"
          << "  MotdPhrase = netsplit\n  PidFile = " << (dir / "ngircd.pid") << "\n"
          << "[Limits]\n  MaxConnections = 0\n  MaxConnectionsIP = 0\n  MaxJoins = 0\n"
          << "  MaxNickLength = 9\n  MaxPenaltyTime = 0\n  ConnectRetry = 5\n"
          << "[Options]\n  DNS = no\n  Ident = no\n  PAM = no\n  ConnectIPv6 = no\n"
          << "  RequireAuthPing = no\n  MorePrivacy = no\n  NoticeBeforeRegistration = no\n"
          << "  OperCanUseMode = yes\n"
          << blocks;
        write_file(dir / "ngircd.conf", c.str());
        proc.start({{"/usr/sbin/ngircd", "-n", "-f", dir / "ngircd.conf"},
                    dir.path(),
                    dir / "ircd.log",
                    true,
                    {}});
        if (!wait_for_port(port, after(10000ms)))
            ADD_FAILURE() << name << " did not open port " << port;
    }

    TempDir hub_dir_, leaf_dir_;
    int hub_port_ = -1, leaf_port_ = -1;
    Process hub_proc_, leaf_proc_;
};

class Netsplit : public Scenario {
protected:
    static bool connect_from(Client& c, int port, const std::string& nick,
                             const std::string& from) {
        if (!c.open(port, nick, from.c_str())) return false;
        c.send("NICK " + nick);
        c.send("USER " + nick + " 0 * :netsplit client " + nick);
        return c
            .wait_for([](const Line& l) { return l.command == "376" || l.command == "422"; },
                      10000ms)
            .has_value();
    }
    static Pred wave_lock() {
        return [](const Line& l) {
            return l.command == "MODE" && iequal(l.nick(), "Vorn") &&
                   l.param(1).find("+i") != std::string::npos;
        };
    }
};

TEST_F(Netsplit, TheRejoinOfANetsplitIsNoWaveButFreshJoinsAre) {
    limit(120s);
    LinkedNgircd net;
    Bot bot(net.hub(), standard_spec("", {"SET JWL 3", "SET JWT 2", "SET CLL 50"}));
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, net.hub()));

    // the far side's members come one by one, slower than a wave
    constexpr int far = 12;
    std::vector<std::unique_ptr<Client>> leaf;
    for (int i = 0; i < far; i++) {
        leaf.push_back(std::make_unique<Client>());
        ASSERT_TRUE(connect_from(*leaf.back(), net.leaf(), "far" + std::to_string(i),
                                 "127.0.0." + std::to_string(40 + i)));
        leaf.back()->join("#vorn");
        std::this_thread::sleep_for(900ms);
    }
    for (int i = 0; i < far; i++) {
        ASSERT_TRUE(owner.wait_for(join_of("far" + std::to_string(i), "#vorn"), 5000ms))
            << owner.recent();
    }
    ASSERT_TRUE(owner.quiet_for(wave_lock(), 1000ms)) << "the slow joins were a wave";

    // the link cut by the hub's operator: the far side quits in one go
    owner.send("OPER op oppw");
    ASSERT_TRUE(owner.wait_for([](const Line& l) { return l.command == "381"; }, 5000ms))
        << owner.recent() << net.logs();
    owner.send("SQUIT leaf.vorn.test :netsplit test");
    for (int i = 0; i < far; i++) {
        auto q = owner.wait_for(quit_of("far" + std::to_string(i)), 5000ms);
        ASSERT_TRUE(q) << owner.recent();
    }
    // the leaf links again by itself: the netjoin brings all of them back at once
    for (int i = 0; i < far; i++) {
        ASSERT_TRUE(owner.wait_for(join_of("far" + std::to_string(i), "#vorn"), 20000ms))
            << owner.recent();
    }
    EXPECT_TRUE(owner.quiet_for(
        [](const Line& l) {
            return wave_lock()(l) || (l.command == "KICK" && iequal(l.nick(), "Vorn"));
        },
        3000ms))
        << "the netsplit's rejoin was taken for a wave";

    // four fresh clients joining as fast are a wave
    std::vector<std::unique_ptr<Client>> fresh;
    for (int i = 0; i < 4; i++) {
        fresh.push_back(std::make_unique<Client>());
        ASSERT_TRUE(connect_from(*fresh.back(), net.leaf(), "new" + std::to_string(i),
                                 "127.0.0." + std::to_string(70 + i)));
    }
    for (auto& c : fresh) c->send("JOIN #vorn");
    EXPECT_TRUE(owner.wait_for(wave_lock(), 5000ms)) << owner.recent();
}

}  // namespace
}  // namespace vorn::e2e
