// CTCP as people on IRC meet it: VERSION and PING answers, the cloak, the
// random version file missing, the five-second reply limit, DCC CHAT offers
// by level, every request reported in the owner's chat, and ACTION lines
// judged by the channel guard where the bot is operator.
#include "dcc_peer.h"

namespace vorn::e2e {
namespace {

class Ctcp : public Scenario {};

Pred ctcp_reply(const std::string& from, const std::string& text) {
    return notice_from(from, "\001" + text + "\001");
}
Pred any_notice_from(const std::string& from) {
    return [=](const Line& l) { return l.command == "NOTICE" && iequal(l.nick(), from); };
}

TEST_F(Ctcp, RepliesLimitsReportsAndDccOffers) {
    limit(60s);
    BotSpec spec = standard_spec(user_entry("nine", "*!*nine@*", "*", 9, false) +
                                     user_entry("ten", "*!*ten@*", "*", 10, false) +
                                     user_entry("peer", "*!*peerbot@*", "*", 200, false),
                                 {"TOG CLOAK 0", "TOG RV 1"});
    IrcServer ircd;
    Bot bot(ircd.port(), spec);
    std::remove((bot.dir() / "randfiles/randversions.q").c_str());
    ASSERT_FALSE(file_exists(bot.dir() / "randfiles/randversions.q"));
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));

    // The owner's chat shows the status lines.
    owner.privmsg("Vorn", "!channels");
    auto offer = owner.wait_for(dcc_offer_from("Vorn"));
    ASSERT_TRUE(offer) << owner.recent();
    DccChat own;
    ASSERT_TRUE(own.connect(offered_port(*offer)));
    own.expect("] (Owner) Added to vorn core");

    Client asker;
    ASSERT_TRUE(asker.connect(ircd.port(), "Asker", "asker"));
    // RV on and no random file: the default answer.
    asker.privmsg("Vorn", "\001VERSION\001");
    asker.expect(ctcp_reply("Vorn", "VERSION Quillvorn 2"), "the VERSION answer");
    own.expect("] [CTCP] :Asker[0]: Requested Version Info");
    const auto answered = Clock::now();
    std::this_thread::sleep_for(3s);
    asker.privmsg("Vorn", "\001version\001");
    own.expect("] [CTCP] :Asker[0]: Requested Version Info");
    EXPECT_TRUE(asker.quiet_for(any_notice_from("Vorn"), 1000ms)) << "answered within 5 seconds";
    std::this_thread::sleep_until(answered + 5500ms);
    asker.privmsg("Vorn", "\001PING " + std::string(101, '1') + "\001");
    EXPECT_TRUE(asker.quiet_for(any_notice_from("Vorn"), 1000ms)) << "a 101-character PING";
    EXPECT_TRUE(own.quiet_for("Requested Ping Info", 10ms)) << "a 101-character PING reported";
    asker.privmsg("Vorn", "\001ping " + std::string(100, '1') + "\001");
    asker.expect(ctcp_reply("Vorn", "PING " + std::string(100, '1')), "the PING answer");
    own.expect("] [CTCP] :Asker[0]: Requested Ping Info");

    // CLOAK on: nothing for VERSION, PING only for level 80 and up, every
    // request still reported.
    own.send("!tog cloak");
    own.expect_has("Now toggled to On");
    std::this_thread::sleep_for(5s);
    asker.privmsg("Vorn", "\001VERSION\001");
    own.expect("] [CTCP] :Asker[0]: Requested Version Info");
    asker.privmsg("Vorn", "\001PING 12345\001");
    own.expect("] [CTCP] :Asker[0]: Requested Ping Info");
    EXPECT_TRUE(asker.quiet_for(any_notice_from("Vorn"), 1000ms)) << "answered while cloaked";
    owner.privmsg("Vorn", "\001PING 54321\001");
    owner.expect(ctcp_reply("Vorn", "PING 54321"), "the owner's PING while cloaked");

    // DCC CHAT: from level 9 and from a bot (200) only reported; from
    // level 10 taken, in any letter case.
    Client nine, peer, ten;
    ASSERT_TRUE(nine.connect(ircd.port(), "Nine", "nine"));
    ASSERT_TRUE(peer.connect(ircd.port(), "Peer", "peerbot"));
    ASSERT_TRUE(ten.connect(ircd.port(), "Ten", "ten"));
    DccListener l9, l200, l10;
    nine.privmsg("Vorn", l9.offer());
    own.expect("] [DCC] :Nine[9]: Requested DCC CHAT [chat 2130706433 " +
               std::to_string(l9.port()) + "]");
    peer.privmsg("Vorn", l200.offer());
    own.expect("] [DCC] :Peer[200]: Requested DCC CHAT [chat 2130706433 " +
               std::to_string(l200.port()) + "]");
    EXPECT_LT(l9.accept(1000ms), 0) << "a level-9 offer was taken";
    EXPECT_LT(l200.accept(10ms), 0) << "a bot's offer was taken";
    ten.privmsg("Vorn", "\001dcc chat chat 2130706433 " + std::to_string(l10.port()) + "\001");
    DccChat tchat;
    ASSERT_TRUE(tchat.accept_from(l10));
    tchat.expect("] [Vorn] Ten[10] has connected");
    own.expect("] [DCC] :Ten[10]: Requested DCC CHAT [chat 2130706433 " +
               std::to_string(l10.port()) + "]");
    asker.privmsg("Vorn", "\001CLIENTINFO\001");
    own.expect("] [CTCP] :Asker[0]: Unknown [CLIENTINFO]");
}

// ACTION lines go to the channel guard: capitals and floods are kicked in
// the channel where the bot is operator (a capitals line at the flood limit
// only for the capitals), and nowhere else.
TEST_F(Ctcp, ActionsAreJudgedWhereTheBotIsOperator) {
    limit(60s);
    const std::vector<std::string> guard = {"TOG CK 1", "SET CKL 2", "SET FL 3", "SET FPL 1"};
    std::vector<std::string> extra = guard;
    extra.push_back("CHANNEL #side");
    extra.insert(extra.end(), guard.begin(), guard.end());
    BotSpec spec = standard_spec("", extra);
    IrcServer ircd;
    Client loud;
    ASSERT_TRUE(loud.connect_and_join(ircd.port(), "Loud", "loud", "#side"));  // op there first
    Bot bot(ircd.port(), spec);
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
    ASSERT_TRUE(bot_on_channel(loud, "Vorn", "#side", false));
    loud.join("#vorn");
    std::this_thread::sleep_for(500ms);

    auto action = [&](const std::string& chan, const std::string& text) {
        loud.privmsg(chan, "\001ACTION " + text + "\001");
    };
    action("#side", "SHOUTS LOUDLY");
    action("#side", "SHOUTS AGAIN");
    action("#side", "waves");
    action("#side", "waves again");
    EXPECT_TRUE(loud.quiet_for(kick_by("Vorn", "#side", "Loud"), 2000ms))
        << "kicked where the bot is no operator";

    action("#vorn", "waves");
    action("#vorn", "SHOUTS LOUDLY");
    EXPECT_TRUE(owner.quiet_for(kick_by("Vorn", "#vorn", "Loud"), 1000ms)) << owner.recent();
    action("#vorn", "SHOUTS AGAIN");  // capitals 2 of 2, lines 3 of 3
    auto kick = owner.wait_for(kick_by("Vorn", "#vorn", "Loud"));
    ASSERT_TRUE(kick) << owner.recent();
    EXPECT_EQ(kick->last(), "STOP YELLING ALREADY!!!");
    EXPECT_TRUE(owner.quiet_for(kick_by("Vorn", "#vorn", "Loud"), 1500ms))
        << "kicked twice for one line";

    loud.join("#vorn");
    for (int i = 0; i < 3; ++i) action("#vorn", "waves " + std::to_string(i));
    kick = owner.wait_for(kick_by("Vorn", "#vorn", "Loud"));
    ASSERT_TRUE(kick) << owner.recent();
    EXPECT_EQ(kick->last(), "Get out you flooder!");
}

}  // namespace
}  // namespace vorn::e2e
