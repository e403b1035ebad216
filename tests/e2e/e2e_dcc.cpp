// DCC chats and the partyline as people on IRC meet them: a chat a person
// offers and one the bot offers for a DCC command or for CHAT, the greeting
// and status lines, commands and talk typed in a chat, the partyline echo
// toggled by ECHO, chats ended by BYE and by an owner's BOOT, the flood
// cut-off, offers that are ignored or refused, an offer nobody takes, and
// chats over IPv6.
#include "core/function.h"
#include "dcc_peer.h"

namespace vorn::e2e {
namespace {

class Dcc : public Scenario {};

// The users of these scenarios besides the owner.
std::string dcc_users() {
    char hash[PASSBUF] = {};
    makepass(hash, "s3cret-pw");
    return user_entry("friend", "*!*friend@*", "*", 50, false) +
           user_entry("talker", "*!*talker@*", "*", 50, false) + "echo\n" +
           user_entry("keeper", "*!*keeper@*", "*", 60, false, hash);
}

// A person's offer: taken at once, greeted, commands answered in the chat
// (also those given by private message), a second offer and an offer on
// port 1023 ignored, a password user refused until verified.
TEST_F(Dcc, ChatOfferedByAPerson) {
    limit(60s);
    ASSERT_TRUE(start_standard_bot(standard_spec(dcc_users())));
    auto& [ircd, bot, owner] = run();
    Client friend_;
    ASSERT_TRUE(friend_.connect(ircd.port(), "Friend", "friend"));

    DccListener listener;
    friend_.privmsg("Vorn", listener.offer());
    DccChat chat;
    ASSERT_TRUE(chat.accept_from(listener)) << tail_lines(bot.log_text(), 20);
    chat.expect("] [Vorn] Friend[50] has connected");
    chat.send("!usage op");
    chat.expect("Usage: OP [channel] [nick|mask]");
    friend_.privmsg("Vorn", "!usage kick");
    chat.expect("Usage: KICK [channel] <nick> [reason]");
    EXPECT_TRUE(friend_.quiet_for(
        [](const Line& l) { return l.command == "NOTICE" && iequal(l.nick(), "Vorn"); }, 1000ms))
        << friend_.recent();

    DccListener second;
    friend_.privmsg("Vorn", second.offer());
    EXPECT_LT(second.accept(2000ms), 0) << "a second chat for the same user";

    Client mate;
    ASSERT_TRUE(mate.connect(ircd.port(), "Mate", "talker"));
    mate.privmsg("Vorn", "\001DCC CHAT chat 2130706433 1023\001");
    Client keeper;
    ASSERT_TRUE(keeper.connect(ircd.port(), "Keeper", "keeper"));
    DccListener kept;
    keeper.privmsg("Vorn", kept.offer());
    keeper.expect(notice_from("Vorn", "Use \"VERIFY\" to get verified first"), "the VERIFY demand");
    EXPECT_LT(kept.accept(500ms), 0);
    keeper.privmsg("Vorn", "VERIFY s3cret-pw");
    keeper.expect(notice_from("Vorn", "You are now officially immortal"), "verification");
    keeper.privmsg("Vorn", kept.offer());
    DccChat keeper_chat;
    ASSERT_TRUE(keeper_chat.accept_from(kept));
    keeper_chat.expect("] [Vorn] Keeper[60] has connected");
    EXPECT_NE(bot.log_text().find(ircd.inspircd() ? "(dcc_connect) Mate!talker@"
                                                  : "(dcc_connect) Mate!~talker@"),
              std::string::npos)
        << "the port-1023 offer left no trace";
}

// The owner's chat comes from the bot's offer for a DCC command given by
// private message; talk in a chat reaches the other chats (with the echo
// for a user who has it); the owner sees the status lines; a flood ends a
// chat; the owner's subscriptions end with the chat.
TEST_F(Dcc, PartylineStatusLinesAndFlood) {
    limit(60s);
    ASSERT_TRUE(start_standard_bot(standard_spec(dcc_users())));
    auto& [ircd, bot, owner] = run();

    owner.privmsg("Vorn", "!channels");
    auto offer = owner.wait_for(dcc_offer_from("Vorn"));
    ASSERT_TRUE(offer) << owner.recent();
    DccChat own;
    ASSERT_TRUE(own.connect(offered_port(*offer)));
    own.expect("] [Vorn] Owner[100] has connected");
    own.expect("] (Owner) Added to vorn core");
    own.expect_has("@#vorn (current)");  // the held command's answer
    own.send("!spymsg");

    Client friend_, talker, stranger;
    ASSERT_TRUE(friend_.connect(ircd.port(), "Friend", "friend"));
    ASSERT_TRUE(talker.connect(ircd.port(), "Talker", "talker"));
    ASSERT_TRUE(stranger.connect(ircd.port(), "Stranger", "stranger"));
    DccListener fl, tl;
    friend_.privmsg("Vorn", fl.offer());
    DccChat fchat;
    ASSERT_TRUE(fchat.accept_from(fl));
    fchat.expect("] [Vorn] Friend[50] has connected");
    own.expect("] [Vorn] Friend[50] has connected");
    talker.privmsg("Vorn", tl.offer());
    DccChat tchat;
    ASSERT_TRUE(tchat.accept_from(tl));
    tchat.expect("] [Vorn] Talker[50] has connected");

    fchat.send("hello all");
    own.expect("<Friend> hello all");
    tchat.expect("<Friend> hello all");
    EXPECT_TRUE(fchat.quiet_for("<Friend> hello all", 800ms)) << "echo without the echo flag";
    tchat.send("and hello back");
    tchat.expect("<Talker> and hello back");  // talker has the echo
    fchat.expect("<Talker> and hello back");

    stranger.privmsg("Vorn", "psst");
    own.expect("[message] <Stranger> psst");

    // Lines of 100 bytes in quick succession: the chat is cut off at about
    // the 21st (the "hello all" of the same ten seconds counts too, and a
    // second passing in between gives one more line); lines from the cut on
    // are never relayed.
    const std::string line(100, 'x');
    const std::size_t before = tchat.seen();
    for (int i = 0; i < 30; ++i) {
        fchat.send(line);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(fchat.closed_by_bot(5000ms)) << "the flooder's chat stays open";
    own.expect("] [Vorn] Friend[50] has disconnected");
    tchat.wait_for([](const std::string&) { return false; }, 500ms);
    const std::size_t relayed = tchat.seen() - before;
    EXPECT_GE(relayed, 19u);
    EXPECT_LE(relayed, 22u);

    // The owner's chat ends: so do the status and spy subscriptions.
    own.close();
    std::this_thread::sleep_for(1000ms);
    owner.privmsg("Vorn", "!channels");
    offer = owner.wait_for(dcc_offer_from("Vorn"));
    ASSERT_TRUE(offer) << owner.recent();
    DccChat again;
    ASSERT_TRUE(again.connect(offered_port(*offer)));
    again.expect("] (Owner) Added to vorn core");  // subscribed anew
    stranger.privmsg("Vorn", "psst again");
    EXPECT_TRUE(again.quiet_for("psst again", 1500ms)) << again.recent();
}

// CHAT by private message makes the bot offer a chat, and runs the command
// given with it once the chat is connected; ECHO turns the echo of
// one's own partyline talk on and off; BYE ends one's own chat and BOOT an
// owner ends another user's, and the owner's chat shows each of them leave.
TEST_F(Dcc, ChatEchoByeAndBoot) {
    limit(60s);
    ASSERT_TRUE(start_standard_bot(standard_spec(dcc_users())));
    auto& [ircd, bot, owner] = run();
    // The chat a user asks for with CHAT (and a command to run in it).
    auto take_chat = [](Client& who, DccChat& chat, const std::string& command = "") {
        who.privmsg("Vorn", command.empty() ? "!chat" : "!chat " + command);
        auto offer = who.wait_for(dcc_offer_from("Vorn"));
        if (!offer) {
            ADD_FAILURE() << who.nick() << " got no chat offer\n" << who.recent();
            return false;
        }
        return chat.connect(offered_port(*offer));
    };

    DccChat own;
    ASSERT_TRUE(take_chat(owner, own));
    own.expect("] [Vorn] Owner[100] has connected");
    own.expect("] (Owner) Added to vorn core");
    owner.privmsg("Vorn", "!chat");
    own.expect("You are already DCC chatting me");
    EXPECT_TRUE(owner.quiet_for(dcc_offer_from("Vorn"), 500ms)) << "a second offer";

    Client friend_, mate;
    ASSERT_TRUE(friend_.connect(ircd.port(), "Friend", "friend"));
    ASSERT_TRUE(mate.connect(ircd.port(), "Mate", "talker"));
    DccChat fchat, mchat;
    ASSERT_TRUE(take_chat(friend_, fchat, "!usage kick"));
    fchat.expect("] [Vorn] Friend[50] has connected");
    fchat.expect("Usage: KICK [channel] <nick> [reason]");  // run once connected
    own.expect("] [Vorn] Friend[50] has connected");
    ASSERT_TRUE(take_chat(mate, mchat));
    mchat.expect("] [Vorn] Mate[50] has connected");
    own.expect("] [Vorn] Mate[50] has connected");

    // Friend's record has no echo; ECHO turns it on, then off again.
    fchat.send("!echo on");
    fchat.expect("Partyline echo is now On");
    fchat.send("with the echo");
    fchat.expect("<Friend> with the echo");
    mchat.expect("<Friend> with the echo");
    fchat.send("!echo off");
    fchat.expect("Partyline echo is now Off");
    fchat.send("without the echo");
    mchat.expect("<Friend> without the echo");
    own.expect("<Friend> without the echo");
    EXPECT_TRUE(fchat.quiet_for("<Friend> without the echo", 800ms)) << fchat.recent();

    fchat.send("!bye");
    fchat.expect("Hasta la vista!");
    EXPECT_TRUE(fchat.closed_by_bot(3000ms)) << "BYE left the chat open";
    own.expect("] [Vorn] Friend[50] has disconnected");
    friend_.privmsg("Vorn", "!bye");  // no chat any more: no answer at all
    EXPECT_TRUE(friend_.quiet_for([](const Line& l) { return iequal(l.nick(), "Vorn"); }, 800ms))
        << friend_.recent();

    own.send("!boot MATE");
    own.expect("User MATE booted");
    EXPECT_TRUE(mchat.closed_by_bot(3000ms)) << "the booted chat stays open";
    own.expect("] [Vorn] Mate[50] has disconnected");
    own.send("!boot Mate");
    own.expect("User Mate is not connected");
    own.send("!boot Friend");
    own.expect("User Friend is not connected");
}

// An offer that nobody takes is withdrawn after its wait limit, without a
// word to the person.
TEST_F(Dcc, UntakenOfferIsWithdrawn) {
    limit(75s);
    ASSERT_TRUE(start_standard_bot(standard_spec(dcc_users())));
    auto& [ircd, bot, owner] = run();
    owner.privmsg("Vorn", "!channels");
    auto offer = owner.wait_for(dcc_offer_from("Vorn"));
    ASSERT_TRUE(offer) << owner.recent();
    const auto offered = Clock::now();
    const int port = offered_port(*offer);
    const std::string trace = "(parse_dcc_input) connection timed out (Owner!";
    auto deadline = after(45s);
    while (bot.log_text().find(trace) == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_NE(bot.log_text().find(trace), std::string::npos) << "the offer was never withdrawn";
    EXPECT_GE(Clock::now() - offered, 29s);
    EXPECT_LT(Clock::now() - offered, 33s);  // the loop looks again within a second
    EXPECT_LT(connect_loopback(port), 0) << "the offer's port is still open";
    EXPECT_TRUE(owner.quiet_for([](const Line& l) { return iequal(l.nick(), "Vorn"); }, 500ms))
        << owner.recent();
}

// A bot whose server connection runs over ::1: its own offer names its IPv6
// address as a literal, and a person's offer of an IPv6 literal is taken.
TEST_F(Dcc, ChatsOverIpv6) {
    limit(60s);
    ServerOptions o;
    o.listen = "127.0.0.1,::1";
    IrcServer ircd(o);
    ASSERT_TRUE(wait_for_port(ircd.port(), after(5000ms)));
    Bot bot({"SERVER ::1 " + std::to_string(ircd.port())}, standard_spec(dcc_users()));
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));

    owner.privmsg("Vorn", "!chat");
    auto offer = owner.wait_for(
        [](const Line& l) { return iequal(l.nick(), "Vorn") && offered_port6(l) > 0; });
    ASSERT_TRUE(offer) << owner.recent();
    DccChat own;
    ASSERT_TRUE(own.connect(offered_port6(*offer), true));
    own.expect("] [Vorn] Owner[100] has connected");

    Client friend_;
    ASSERT_TRUE(friend_.connect(ircd.port(), "Friend", "friend"));
    DccListener listener(true);
    friend_.privmsg("Vorn", listener.offer());
    DccChat chat;
    ASSERT_TRUE(chat.accept_from(listener)) << tail_lines(bot.log_text(), 20);
    chat.expect("] [Vorn] Friend[50] has connected");
    chat.send("!usage op");
    chat.expect("Usage: OP [channel] [nick|mask]");
    own.expect("Friend[50] has connected");
}

}  // namespace
}  // namespace vorn::e2e
