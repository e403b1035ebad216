// Guarding the channel: the shitlist, floods (one kick per flooder), mass
// deops (one deop-ban), a protection kick ahead of queued replies, and the
// bot's return after being kicked.
#include "harness.h"

namespace vorn::e2e {
namespace {

class Guard : public Scenario {};

// A shitlisted user (level 2) is deop-banned and kicked with the stored reason.
TEST_F(Guard, ShitlistedUserIsBannedAndKicked) {
    limit(40s);
    ASSERT_TRUE(start_standard_bot(
        standard_spec(shit_entry("*!*badguy@*", "#vorn", 2, "No badguys here"))));
    auto& [ircd, bot, owner] = run();
    Client badguy;
    ASSERT_TRUE(badguy.connect(ircd.port(), "Badguy", "badguy"));
    badguy.send("JOIN #vorn");
    auto ban = owner.wait_for(mode_by("Vorn", "#vorn", "+b"));
    ASSERT_TRUE(ban) << owner.recent();
    EXPECT_NE(ban->last().find("badguy"), std::string::npos) << ban->raw;
    auto k = owner.wait_for(kick_by("Vorn", "#vorn", "Badguy"));
    ASSERT_TRUE(k) << owner.recent();
    // The stored reason, after the date and the nick of whoever added the entry.
    EXPECT_TRUE(ends_with(k->last(), " Owner: No badguys here")) << k->raw;
    // The ban holds: the shitlisted user cannot come back.
    badguy.send("JOIN #vorn");
    EXPECT_TRUE(badguy.expect(numeric("474"), "banned from the channel"));
}

// With FPL 1, FL lines within ten seconds from an unknown non-operator get
// him kicked; a known user saying as much is left alone.
TEST_F(Guard, FlooderIsKicked) {
    limit(40s);
    ASSERT_TRUE(start_standard_bot(standard_spec(
        user_entry("friend", "*!*friend@*", "#vorn", 50, false), {"SET FL 5", "SET FPL 1"})));
    auto& [ircd, bot, owner] = run();
    Client friend_, flooder;
    ASSERT_TRUE(connect_all_and_join(
        ircd.port(), {{friend_, "Friend", "friend"}, {flooder, "Flooder", "flooder"}}));

    for (int n = 0; n < 8; ++n) friend_.privmsg("#vorn", "a friendly line " + std::to_string(n));
    EXPECT_TRUE(owner.quiet_for(kick_by("Vorn", "#vorn", "Friend"), 2500ms))
        << "a known user was kicked";

    for (int n = 0; n < 5; ++n) flooder.privmsg("#vorn", "flood line " + std::to_string(n));
    auto k = owner.wait_for(kick_by("Vorn", "#vorn", "Flooder"));
    ASSERT_TRUE(k) << owner.recent();
    EXPECT_EQ(k->last(), "Get out you flooder!");
}

// The counting windows slide: a flood that begins just before the tenth
// second after the flooder's join and goes on after it is a flood (a window
// fixed at the join counted it as two small ones and kicked nobody).
TEST_F(Guard, FloodAcrossTheTenthSecondAfterTheJoinIsKicked) {
    limit(50s);
    ASSERT_TRUE(start_standard_bot(standard_spec("", {"SET FL 6", "SET FPL 1"})));
    auto& [ircd, bot, owner] = run();
    Client flooder;
    ASSERT_TRUE(flooder.connect(ircd.port(), "Flooder", "flooder"));
    // The join early in a second, so that the bot's clock takes it in the
    // same second as ours.
    using Wall = std::chrono::system_clock;
    const auto second = std::chrono::floor<std::chrono::seconds>(Wall::now()) + 1s;
    std::this_thread::sleep_until(second + 50ms);
    flooder.join("#vorn");
    std::this_thread::sleep_until(second + 10200ms);
    for (int n = 0; n < 4; ++n) flooder.privmsg("#vorn", "flood line " + std::to_string(n));
    std::this_thread::sleep_until(second + 11400ms);
    for (int n = 4; n < 8; ++n) flooder.privmsg("#vorn", "flood line " + std::to_string(n));
    auto k = owner.wait_for(kick_by("Vorn", "#vorn", "Flooder"), 5000ms);
    ASSERT_TRUE(k) << "8 lines in 1.2 s, 10 s after the join, were no flood\n" << owner.recent();
    EXPECT_EQ(k->last(), "Get out you flooder!");
}

// An unknown operator who deops MDL members within ten seconds is punished
// per MPL (2: deop, ban and kick).
TEST_F(Guard, MassDeopByUnknownOpIsPunished) {
    limit(45s);
    ASSERT_TRUE(start_standard_bot(standard_spec("", {"SET MDL 3", "SET MPL 2"})));
    auto& [ircd, bot, owner] = run();
    Client rogue, v1, v2;
    ASSERT_TRUE(connect_all_and_join(
        ircd.port(),
        {{rogue, "Rogue", "rogue"}, {v1, "Victim1", "victim1"}, {v2, "Victim2", "victim2"}}));
    owner.send("MODE #vorn +ooo Rogue Victim1 Victim2");
    ASSERT_TRUE(rogue.expect(mode_by("Owner", "#vorn", "+o", "Rogue"), "the rogue opped"));
    owner.drain(500ms);

    rogue.send("MODE #vorn -ooo Victim1 Victim2 Owner");
    auto k = owner.wait_for(kick_by("Vorn", "#vorn", "Rogue"));
    ASSERT_TRUE(k) << owner.recent();
    EXPECT_EQ(k->last(), "\x02Get the fuck out mass moding lamer\x02");
    auto ban = owner.wait_for(mode_by("Vorn", "#vorn", "+b"), 3000ms);
    ASSERT_TRUE(ban) << owner.recent();
    EXPECT_NE(ban->last().find("rogue"), std::string::npos) << ban->raw;
    // one deop-ban, one kick: the deops after the limit punish nothing more
    EXPECT_TRUE(owner.quiet_for(
        [](const Line& l) {
            return mode_by("Vorn", "#vorn", "+b")(l) || kick_by("Vorn", "#vorn", "Rogue")(l);
        },
        2000ms))
        << owner.recent();
}

// One punishment per offence: a flooder whose lines reach the bot in one
// go, many of them after the one that passes the limit, is kicked once.
TEST_F(Guard, FlooderIsKickedOnce) {
    limit(40s);
    ASSERT_TRUE(start_standard_bot(standard_spec("", {"SET FL 5", "SET FPL 1"})));
    auto& [ircd, bot, owner] = run();
    Client flooder;
    ASSERT_TRUE(flooder.connect_and_join(ircd.port(), "Flooder", "flooder"));
    std::string burst;
    for (int n = 0; n < 20; ++n) {
        if (n > 0) burst += "\r\n";
        burst += "PRIVMSG #vorn :flood line " + std::to_string(n);
    }
    flooder.send(burst);
    ASSERT_TRUE(owner.expect(kick_by("Vorn", "#vorn", "Flooder"), "the flood kick"));
    EXPECT_TRUE(owner.quiet_for(kick_by("Vorn", "#vorn", "Flooder"), 2500ms)) << "kicked twice:\n"
                                                                              << owner.recent();
}

// ngircd announces RFC2812 and no TARGMAX: the flooders of one burst leave
// in one KICK line, and the server kicks each of them. (InspIRCd takes lists
// too but announces nothing: there the server's KICKTARGETS line says; Ergo
// names KICK in TARGMAX.) ircd-hybrid's KICK takes one nick and it announces
// neither: there each flooder has a line of its own.
TEST_F(Guard, FloodersOfOneBurstShareAKickLine) {
    limit(40s);
    IrcServer ircd;
    std::vector<std::string> server{"SERVER 127.0.0.1 " + std::to_string(ircd.port())};
    if (use_inspircd()) server.push_back("KICKTARGETS 4");
    Bot bot(server, standard_spec("", {"SET FL 3", "SET FPL 1"}));
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
    Client f1, f2, f3;
    ASSERT_TRUE(connect_all_and_join(ircd.port(),
                                     {{f1, "Fla", "fla"}, {f2, "Flb", "flb"}, {f3, "Flc", "flc"}}));
    owner.drain(500ms);
    std::string burst = "PRIVMSG #vorn :flood line";
    for (int n = 1; n < 5; ++n) burst += "\r\nPRIVMSG #vorn :flood line";
    for (Client* f : {&f1, &f2, &f3}) f->send(burst);
    for (const char* nick : {"Fla", "Flb", "Flc"})
        ASSERT_TRUE(owner.expect(kick_by("Vorn", "#vorn", nick), "the flood kick")) << nick;
    const std::string log = bot.log_text();
    int kick_lines = 0;
    for (std::size_t at = log.find("[StS] {"); at != std::string::npos;
         at = log.find("[StS] {", at + 1)) {
        std::size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        if (line.find("} KICK #vorn ") != std::string::npos) kick_lines++;
    }
    if (ircd.kind() == Ircd::Hybrid)
        EXPECT_EQ(kick_lines, 3) << "a KICK line for more than one flooder:\n" << log;
    else
        EXPECT_LT(kick_lines, 3) << "one KICK line per flooder:\n" << log;
}

// The send queue: replies wait behind the server's budget, and a
// protection kick decided meanwhile leaves before the replies still waiting.
TEST_F(Guard, FloodKickOvertakesQueuedReplies) {
    limit(45s);
    ASSERT_TRUE(start_standard_bot(standard_spec("", {"SET FL 5", "SET FPL 1"})));
    auto& [ircd, bot, owner] = run();
    Client flooder;
    ASSERT_TRUE(flooder.connect_and_join(ircd.port(), "Flooder", "flooder"));
    owner.drain(1500ms);  // the bucket refills from the join's lines
    // 15 commands of two replies: 30 notices, far more than the burst of 10
    for (int n = 0; n < 15; ++n) owner.privmsg("Vorn", "!set #vorn MDL");
    const auto reply = notice_from_starting("Vorn", "");
    for (int n = 0; n < 8; ++n) ASSERT_TRUE(owner.expect(reply, "a reply to the commands"));
    for (int n = 0; n < 6; ++n) flooder.privmsg("#vorn", "flood line " + std::to_string(n));
    const auto kick = kick_by("Vorn", "#vorn", "Flooder");
    int replies_before = 8;
    for (;;) {
        auto l = owner.wait_for([&](const Line& x) { return kick(x) || reply(x); }, 10000ms);
        ASSERT_TRUE(l) << "no kick:\n" << owner.recent();
        if (kick(*l)) break;
        replies_before++;
    }
    EXPECT_LT(replies_before, 30);
    // the replies still waiting come after the kick
    EXPECT_TRUE(owner.expect(reply, "a reply after the kick", 5000ms));
}

// Taking a halfop and a protected member's op in one line, as ngircd passes
// it on whole ("-ho Helper Vip"): the halfop letter takes its own nick, so
// the op is put back and the attacker deopped (PREFIX=(qaohv) from 005).
TEST_F(Guard, ProtectedOpTakenBesideAHalfopIsPutBack) {
    limit(45s);
    ASSERT_TRUE(start_standard_bot(standard_spec(
        user_entry("vip", "*!*vip@*", "#vorn", 20, false) + "prot\t\t2\n", {"TOG PROT 1"})));
    auto& [ircd, bot, owner] = run();
    Client rogue, vip, helper;
    ASSERT_TRUE(connect_all_and_join(
        ircd.port(),
        {{rogue, "Rogue", "rogue"}, {vip, "Vip", "vip"}, {helper, "Helper", "helper"}}));
    owner.send("MODE #vorn +ooh Rogue Vip Helper");
    ASSERT_TRUE(rogue.expect(mode_by("Owner", "#vorn", "+ooh", "Helper"), "the halfop given"));
    owner.drain(500ms);

    rogue.send("MODE #vorn -ho Helper Vip");
    ASSERT_TRUE(owner.expect(mode_by("Rogue", "#vorn", "-ho", "Vip"), "passed on whole"));
    // the re-op and the deop of the attacker leave in one line ("-o+o Rogue Vip")
    auto reop = owner.wait_for(mode_by("Vorn", "#vorn", "+o", "Vip"));
    ASSERT_TRUE(reop) << owner.recent();
    EXPECT_TRUE(mode_by("Vorn", "#vorn", "-o", "Rogue")(*reop)) << reop->raw;
}

// InspIRCd passes list and status letters on beside an op ("+eo mask nick",
// "+qo nick nick"): each takes its own parameter by the server's 005, so
// the op goes to the right member, here one whom the shitlist (level 1)
// does not let hold it.
TEST_F(Guard, OpBesideAnExceptionOrOwnerStatusGoesToTheRightMember) {
    limit(45s);
    ServerOptions inspircd;
    inspircd.inspircd = true;  // its exception list and owner status
    ASSERT_TRUE(start_standard_bot(standard_spec(shit_entry("*!*lamer@*", "#vorn", 1, "no ops")),
                                   std::move(inspircd)));
    auto& [ircd, bot, owner] = run();
    Client rogue, lamer, helper;
    ASSERT_TRUE(connect_all_and_join(
        ircd.port(),
        {{rogue, "Rogue", "rogue"}, {lamer, "Lamer", "lamer"}, {helper, "Helper", "helper"}}));
    owner.send("MODE #vorn +o Rogue");
    ASSERT_TRUE(rogue.expect(mode_by("Owner", "#vorn", "+o", "Rogue"), "the rogue opped"));
    owner.drain(500ms);

    rogue.send("MODE #vorn +eo *!*@nowhere.example Lamer");
    ASSERT_TRUE(owner.expect(mode_by("Rogue", "#vorn", "+eo", "Lamer"), "passed on whole"));
    ASSERT_TRUE(owner.wait_for(mode_by("Vorn", "#vorn", "-o", "Lamer"))) << owner.recent();

    rogue.send("MODE #vorn +qo Helper Lamer");
    ASSERT_TRUE(owner.expect(mode_by("Rogue", "#vorn", "+qo", "Lamer"), "passed on whole"));
    ASSERT_TRUE(owner.wait_for(mode_by("Vorn", "#vorn", "-o", "Lamer"))) << owner.recent();
    // the owner status is no op in the bot's model: Helper is left alone
    EXPECT_FALSE(owner.wait_for(mode_by("Vorn", "#vorn", "-o", "Helper"), 1500ms));
}

// Kicked from its channel, the bot joins it again at once.
TEST_F(Guard, KickedBotRejoinsAtOnce) {
    limit(40s);
    ASSERT_TRUE(start_standard_bot(standard_spec()));
    auto& [ircd, bot, owner] = run();
    owner.send("KICK #vorn Vorn :out with you");
    ASSERT_TRUE(owner.expect(kick_by("Owner", "#vorn", "Vorn"), "the kick"));
    // At once: well before the periodic rejoin (every 8 seconds) could do it.
    owner.expect(join_of("Vorn", "#vorn"), "the bot back on the channel", 3000ms);
}

}  // namespace
}  // namespace vorn::e2e
