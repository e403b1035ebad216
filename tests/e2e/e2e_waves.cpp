// Waves on a real server: a join wave from many loopback addresses locks the
// channel, the members who were there before are voiced and go on talking,
// the wave's lines no longer reach the channel; the lock lifts after the
// quiet period, and INCIDENT UNDO takes back what the incident set and only
// that.
#include "harness.h"

namespace vorn::e2e {
namespace {

class Waves : public Scenario {
protected:
    // Registers `c` as `nick` from the loopback address `from`.
    static bool connect_from(Client& c, int port, const std::string& nick,
                             const std::string& from) {
        if (!c.open(port, nick, from.c_str())) return false;
        c.send("NICK " + nick);
        c.send("USER " + nick + " 0 * :wave client " + nick);
        return c
            .wait_for([](const Line& l) { return l.command == "376" || l.command == "422"; },
                      10000ms)
            .has_value();
    }
    // `n` clients from 127.0.0.10 up join #vorn as fast as they can.
    static void wave(std::vector<std::unique_ptr<Client>>& clients, int port, int n) {
        for (int i = 0; i < n; i++) {
            clients.push_back(std::make_unique<Client>());
            ASSERT_TRUE(connect_from(*clients.back(), port, "wv" + std::to_string(i),
                                     "127.0.0." + std::to_string(10 + i)));
        }
        for (auto& c : clients) c->send("JOIN #vorn");
    }
};

// The waves' scenarios on ngircd, whatever the run's server: clients from many
// loopback addresses, no fakelag in its test class.
ServerOptions on_ngircd() {
    ServerOptions o;
    o.family = Ircd::Ngircd;
    return o;
}

TEST_F(Waves, JoinWaveLocksVoicesTheRegularsAndLiftsAfterTheQuiet) {
    limit(90s);
    ASSERT_TRUE(start_standard_bot(
        standard_spec("", {"SET JWL 4", "SET JWT 5", "SET WAVEQT 10", "SET CLL 20"}), on_ngircd()));
    auto& [ircd, bot, owner] = run();
    Client regular;
    ASSERT_TRUE(regular.connect_and_join(ircd.port(), "Regular", "regular"));
    std::this_thread::sleep_for(6s);  // the regular's join is out of the window

    std::vector<std::unique_ptr<Client>> w;
    wave(w, ircd.port(), 6);
    auto lock = owner.wait_for(mode_by("Vorn", "#vorn", "+im"), 5000ms);
    ASSERT_TRUE(lock) << owner.recent();
    ASSERT_TRUE(owner.wait_for(mode_by("Vorn", "#vorn", "+v", "Regular"), 5000ms))
        << owner.recent();
    // no wave member is voiced; the owner (opped, known) is not touched
    EXPECT_TRUE(owner.quiet_for(
        [](const Line& l) {
            return l.command == "MODE" && l.param(1).find('v') != std::string::npos &&
                   l.params.back().rfind("wv", 0) == 0;
        },
        1000ms));

    w[5]->privmsg("#vorn", "spam spam spam from the wave");
    regular.privmsg("#vorn", "still talking while moderated");
    auto said = owner.wait_for(
        [](const Line& l) { return l.command == "PRIVMSG" && iequal(l.nick(), "Regular"); },
        5000ms);
    ASSERT_TRUE(said) << owner.recent();
    EXPECT_TRUE(owner.quiet_for(
        [](const Line& l) { return l.command == "PRIVMSG" && iequal(l.nick(), "wv5"); }, 1500ms))
        << "a wave member's line reached the channel after the lock";

    // the quiet period: the modes and the voice the bot set, taken back
    auto lift = owner.wait_for(mode_by("Vorn", "#vorn", "-im"), 30000ms);
    ASSERT_TRUE(lift) << owner.recent();
    EXPECT_TRUE(owner.wait_for(mode_by("Vorn", "#vorn", "-v", "Regular"), 5000ms))
        << owner.recent();
    // no one punished: WAVEACT 0 leaves the wave alone
    EXPECT_TRUE(owner.quiet_for([](const Line& l) { return l.command == "KICK"; }, 500ms));
}

TEST_F(Waves, IncidentUndoTakesBackOnlyWhatTheIncidentSet) {
    limit(90s);
    ASSERT_TRUE(start_standard_bot(standard_spec("", {"SET JWL 4", "SET JWT 5", "SET WAVEACT 2",
                                                      "SET WAVEQT 600", "SET CLL 20"}),
                                   on_ngircd()));
    auto& [ircd, bot, owner] = run();
    owner.send("MODE #vorn +s");  // set before the wave: the bot leaves it
    ASSERT_TRUE(owner.wait_for(mode_by("Owner", "#vorn", "+s"), 3000ms));
    std::this_thread::sleep_for(1500ms);

    std::vector<std::unique_ptr<Client>> w;
    wave(w, ircd.port(), 6);
    ASSERT_TRUE(owner.wait_for(mode_by("Vorn", "#vorn", "+im"), 5000ms)) << owner.recent();
    auto ban = owner.wait_for(mode_by("Vorn", "#vorn", "+b"), 5000ms);
    ASSERT_TRUE(ban) << owner.recent();
    EXPECT_NE(ban->raw.find("*!*@127.0.0.1"), std::string::npos) << ban->raw;
    auto kick = owner.wait_for(
        [](const Line& l) { return l.command == "KICK" && l.param(1).rfind("wv", 0) == 0; },
        5000ms);
    ASSERT_TRUE(kick) << owner.recent();
    EXPECT_NE(kick->last().find("Flood wave (incident 1)"), std::string::npos) << kick->raw;
    owner.drain(1500ms);

    // a person's own ban after the wave stays
    owner.send("MODE #vorn +b *!*@evil.example");
    ASSERT_TRUE(owner.wait_for(mode_by("Owner", "#vorn", "+b", "*!*@evil.example"), 3000ms));
    owner.privmsg("Vorn", "!incident undo 1");
    std::vector<Line> undo;
    while (auto l = owner.wait_for(mode_by("Vorn", "#vorn", "-"), undo.empty() ? 5000ms : 1500ms))
        undo.push_back(*l);
    ASSERT_FALSE(undo.empty()) << owner.recent();
    std::string modes, params;
    for (const Line& l : undo) {
        modes += l.param(1);
        for (std::size_t n = 2; n < l.params.size(); ++n) params += l.params[n] + " ";
    }
    EXPECT_NE(modes.find('i'), std::string::npos) << modes;
    EXPECT_NE(modes.find('m'), std::string::npos) << modes;
    EXPECT_EQ(modes.find('s'), std::string::npos) << "a mode set before the wave was taken back";
    EXPECT_NE(params.find("*!*@127.0.0.1"), std::string::npos) << params;
    EXPECT_EQ(params.find("evil.example"), std::string::npos) << "a person's ban was taken back";
    auto said = owner.wait_for(
        [](const Line& l) { return l.command == "NOTICE" && l.last() == "Incident 1 undone"; },
        3000ms);
    EXPECT_TRUE(said) << owner.recent();
    // a banned wave member may come back now
    w[0]->send("JOIN #vorn");
    EXPECT_TRUE(w[0]->wait_for(join_of("wv0", "#vorn"), 5000ms));
}

}  // namespace
}  // namespace vorn::e2e
