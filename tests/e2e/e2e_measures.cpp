// Gentler, timed and bounded measures on real servers: the LADDER walked by
// one flooder (InspIRCd's mute extban; ngircd, which has no quiet), quiets
// and bans lifted when due (also after a restart of the bot), and a ban
// list filled by people that the offenders' bans never overfill.
#include "harness.h"

namespace vorn::e2e {
namespace {

class Measures : public Scenario {};

// InspIRCd with the mute extban (m:) and `maxlist` entries per list.
ServerOptions inspircd_with_quiets(int maxlist = 0) {
    ServerOptions o;
    o.inspircd = true;
    o.inspircd_conf = "<module name=\"muteban\">\n";
    if (maxlist > 0)
        o.inspircd_conf += "<maxlist chan=\"*\" limit=\"" + std::to_string(maxlist) + "\">\n";
    return o;
}

// A MODE by `by` on #vorn with `modes` in its mode word and an argument
// that begins with `start` and holds `part`.
Pred mode_arg(const std::string& by, const std::string& modes, const std::string& start,
              const std::string& part) {
    return [=](const Line& l) {
        if (!mode_by(by, "#vorn", modes)(l)) return false;
        for (std::size_t n = 2; n < l.params.size(); ++n) {
            const std::string& a = l.params[n];
            if (a.rfind(start, 0) == 0 && a.find(part) != std::string::npos) return true;
        }
        return false;
    };
}

void flood(Client& c, int lines = 4) {
    std::string burst;
    for (int n = 0; n < lines; ++n) {
        if (n > 0) burst += "\r\n";
        burst += "PRIVMSG #vorn :flood line " + std::to_string(n);
    }
    c.send(burst);
}

const std::vector<std::string> kLadder = {"SET FL 4", "SET LADDER warn,quiet:2m,kick,ban:5m"};

// warn, quiet (m:), kick, then a ban of the same host under a new nick.
TEST_F(Measures, LadderWalkedOnInspircdWithTheMuteExtban) {
    limit(60s);
    ASSERT_TRUE(start_standard_bot(standard_spec("", kLadder), inspircd_with_quiets()));
    auto& [ircd, bot, owner] = run();
    Client flooder;
    ASSERT_TRUE(flooder.connect_and_join(ircd.port(), "Flooder", "flooder"));
    owner.drain(500ms);

    flood(flooder);
    ASSERT_TRUE(flooder.expect(notice_from("Vorn",
                                           "Warning: flood on #vorn; the next time there "
                                           "are measures"),
                               "the warning"));
    flood(flooder);
    auto quiet = owner.wait_for(mode_arg("Vorn", "+b", "m:", "flooder"));
    ASSERT_TRUE(quiet) << owner.recent();
    const std::string quiet_mask = quiet->params.back();
    flooder.privmsg("#vorn", "can anyone hear me");
    EXPECT_TRUE(owner.quiet_for(
        [](const Line& l) { return l.command == "PRIVMSG" && l.last() == "can anyone hear me"; },
        1500ms))
        << "a quieted member was heard";

    // a person lifts the quiet early; the bot's timer does not lift it again
    owner.send("MODE #vorn -b " + quiet_mask);
    ASSERT_TRUE(owner.expect(mode_by("Owner", "#vorn", "-b"), "the quiet lifted"));
    flood(flooder);
    ASSERT_TRUE(owner.expect(kick_by("Vorn", "#vorn", "Flooder"), "the kick"));

    flooder.send("NICK Flood2");
    flooder.send("JOIN #vorn");
    ASSERT_TRUE(owner.expect(join_of("Flood2", "#vorn"), "the rejoin"));
    flood(flooder);
    ASSERT_TRUE(owner.wait_for(mode_arg("Vorn", "+b", "*!*", "flooder"))) << owner.recent();
    ASSERT_TRUE(owner.expect(kick_by("Vorn", "#vorn", "Flood2"), "the kick of the ban step"));
    flooder.send("JOIN #vorn");
    EXPECT_TRUE(flooder.expect(numeric("474"), "banned from the channel"));
}

// ngircd announces no quiet: the quiet step falls back to the kick after it.
TEST_F(Measures, LadderWithoutAQuietTakesTheNextStep) {
    limit(60s);
    ServerOptions ngircd;
    ngircd.family = Ircd::Ngircd;  // a server without a quiet, whatever the run's server
    ASSERT_TRUE(start_standard_bot(standard_spec("", kLadder), ngircd));
    auto& [ircd, bot, owner] = run();
    Client flooder;
    ASSERT_TRUE(flooder.connect_and_join(ircd.port(), "Flooder", "flooder"));
    owner.drain(500ms);

    flood(flooder);
    ASSERT_TRUE(flooder.expect(notice_from_starting("Vorn", "Warning: flood on #vorn"), "warned"));
    flood(flooder);
    ASSERT_TRUE(owner.expect(kick_by("Vorn", "#vorn", "Flooder"), "the kick in the quiet's place"));
    EXPECT_TRUE(owner.quiet_for(mode_by("Vorn", "#vorn", "+b"), 1000ms)) << owner.recent();

    flooder.send("NICK Flood2");
    flooder.send("JOIN #vorn");
    ASSERT_TRUE(owner.expect(join_of("Flood2", "#vorn"), "the rejoin"));
    flood(flooder);
    ASSERT_TRUE(owner.wait_for(mode_arg("Vorn", "+b", "*!*", "flooder"))) << owner.recent();
    ASSERT_TRUE(owner.expect(kick_by("Vorn", "#vorn", "Flood2"), "the kick of the ban step"));
}

// A ban of 6 seconds is lifted when due; the quiet of 8 seconds of the
// next offence, set before the bot stops, is lifted by the bot that starts
// again.
TEST_F(Measures, TimedBanAndQuietLiftedWhenDueAlsoAfterARestart) {
    limit(75s);
    ASSERT_TRUE(start_standard_bot(standard_spec("", {"SET FL 4", "SET LADDER ban:6s,quiet:8s"}),
                                   inspircd_with_quiets()));
    auto& [ircd, bot, owner] = run();
    Client flooder;
    ASSERT_TRUE(flooder.connect_and_join(ircd.port(), "Flooder", "flooder"));
    owner.drain(500ms);

    flood(flooder);
    ASSERT_TRUE(owner.wait_for(mode_arg("Vorn", "+b", "*!*", "flooder"))) << owner.recent();
    const auto banned = Clock::now();
    ASSERT_TRUE(owner.expect(kick_by("Vorn", "#vorn", "Flooder"), "the kick"));
    ASSERT_TRUE(owner.wait_for(mode_arg("Vorn", "-b", "*!*", "flooder"), 15000ms))
        << owner.recent();
    EXPECT_GE(Clock::now() - banned, 5s);
    flooder.send("JOIN #vorn");
    ASSERT_TRUE(owner.expect(join_of("Flooder", "#vorn"), "back after the ban"));

    flood(flooder);
    auto quiet = owner.wait_for(mode_arg("Vorn", "+b", "m:", "flooder"));
    ASSERT_TRUE(quiet) << owner.recent();
    const auto quieted = Clock::now();
    owner.drain(500ms);  // the timer is saved in the pass after the quiet
    bot.stop();
    ASSERT_TRUE(owner.expect(quit_of("Vorn"), "the bot gone"));
    bot.start();
    ASSERT_TRUE(owner.expect(join_of("Vorn", "#vorn"), "the bot back", 20000ms));
    owner.send("MODE #vorn +o Vorn");
    auto lifted = owner.wait_for(mode_arg("Vorn", "-b", "m:", "flooder"), 20000ms);
    ASSERT_TRUE(lifted) << owner.recent();
    EXPECT_GE(Clock::now() - quieted, 7s);
}

// MAXLIST 20, 18 bans by a person, then 20 offenders: every offender is
// banned and kicked, no person's ban is lifted, the list never passes 20
// and the server never refuses a ban.
TEST_F(Measures, BanListFilledByPeopleNeverOverfills) {
    limit(90s);
    ASSERT_TRUE(start_standard_bot(standard_spec("", {"SET FL 4", "SET LADDER ban:5m"}),
                                   inspircd_with_quiets(20)));
    auto& [ircd, bot, owner] = run();
    for (int i = 0; i < 18; i += 6) {
        std::string line = "MODE #vorn +bbbbbb";
        for (int j = i; j < i + 6; ++j) line += " *!*@person" + std::to_string(j) + ".example";
        owner.send(line);
        ASSERT_TRUE(owner.expect(mode_by("Owner", "#vorn", "+bbbbbb"), "the people's bans"));
    }
    owner.drain(1000ms);
    int lifted_people = 0;
    for (int i = 0; i < 20; ++i) {
        Client offender;
        std::string nick = "Off" + std::to_string(i);
        ASSERT_TRUE(offender.connect_and_join(ircd.port(), nick, "off" + std::to_string(i)));
        flood(offender);
        auto k = owner.wait_for(
            [&](const Line& l) {
                if (mode_by("Vorn", "#vorn", "-b")(l) && l.raw.find("person") != std::string::npos)
                    lifted_people++;
                return kick_by("Vorn", "#vorn", nick)(l);
            },
            8000ms);
        ASSERT_TRUE(k) << nick << " not kicked\n" << owner.recent();
        EXPECT_TRUE(offender.expect(kick_by("Vorn", "#vorn", nick), "kicked"));
        offender.send("JOIN #vorn");
        EXPECT_TRUE(offender.expect(numeric("474"), "kept out")) << nick;
    }
    EXPECT_EQ(lifted_people, 0);
    owner.drain(1000ms);
    owner.send("MODE #vorn b");
    int people = 0, entries = 0;
    for (;;) {
        auto l =
            owner.wait_for([](const Line& x) { return x.command == "367" || x.command == "368"; });
        ASSERT_TRUE(l) << owner.recent();
        if (l->command == "368") break;
        entries++;
        if (l->param(2).find("person") != std::string::npos) people++;
    }
    EXPECT_EQ(people, 18);
    EXPECT_LE(entries, 20);
    EXPECT_EQ(bot.log_text().find(" 478 "), std::string::npos) << "a ban was refused";
}

}  // namespace
}  // namespace vorn::e2e
