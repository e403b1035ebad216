// The link network on socketpairs: the handshake and its refusals, relaying
// and routing over the tree, removal with its $QUIT notices, untrusted peer
// input, connecting out, time-outs and automatic linking, telnet logins and
// the LINK and CMD commands. `now` is set by the tests.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/reset.h"
#include "bot_fixture.h"
#include "commands/commands.h"
#include "core/function.h"
#include "global.h"
#include "link/link.h"
#include "link/link_internal.h"
#include "link_peer.h"
#include "net/socket.h"
#include "users/throttle.h"

namespace vorn::test {
namespace {

using Peer = LinkPeer;

// Plays the remote side of links: a test writes protocol lines into a Peer, pump() lets the link
// step read and answer them, and the test compares what the peers got, the records in botlinkBASE
// and the bot's IRC output in `pipe`. This side is alpha, with beta and gamma configured as peers;
// often beta sends and gamma shows what is relayed. Peer::lines() and pipe->sent() hand over what
// came since the last call, so a bare call to either discards output a later check must not see.
// Link records, settings and `now` are process-wide, so TearDown resets them.
class LinkTest : public BotFixture {
protected:
    // The scratch directory is entered before the link code runs, because the tests read the event
    // log LinkEvents from it. my_entity and my_pass are what alpha calls itself and sends when it
    // connects out.
    void SetUp() override {
        BotFixture::SetUp();
        ASSERT_TRUE(dir.enter("vorn-link"));
        set_clock_utc(MARCH_5_2004);
        mstrcpy(&my_entity, "alpha");
        mstrcpy(&my_pass, "AlphaPass");
        start_bot("Vorn", "vorn@bot.test");
        // Beta and gamma get port 0, so alpha cannot dial them: LINK UP answers "has no linkport!"
        // for beta. They link by connecting here, and automatic linking leaves them alone.
        addlinkconf("beta", "BetaPass", "none", 0);
        addlinkconf("gamma", "GammaPass", "none", 0);
    }
    // Undoes SetUp in reverse order: the process state first, while the scratch directory is still
    // there, then the directory, then the base fixture.
    void TearDown() override {
        reset_process_state();
        dir.release();
        BotFixture::TearDown();
    }

    // Passes of the main loop's link step until no line is left.
    static void pump() {
        // The number of passes is fixed, with no early exit, since a line handled in one pass can
        // give another connection something to do in the next.
        for (int pass = 0; pass < 200; pass++) {
            fd_zero(&read_fds);
            fd_zero(&write_fds);
            int hi = -1;
            for (int i = 0; i < botlinkSIZE; i++) {
                const aBotLink& l = botlinkBASE[i];
                // A record can be in use without a socket, and -1 must not get into a set.
                // parse_link_input() still runs for such a record, which is how the 30-second
                // time-out below is reached.
                if (!l.used || l.sock == -1) continue;
                // A connect in progress reports its end by the socket becoming writable, so
                // LN_TRYING waits in write_fds and the other states in read_fds.
                fd_add(l.sock, l.linktype == LN_TRYING ? &write_fds : &read_fds, &hi);
            }
            if (linksock != -1) fd_add(linksock, &read_fds, &hi);
            // A zero timeout makes fd_wait a mere poll, so passes with nothing to read cost no
            // waiting time.
            const timespec zero{0, 0};
            fd_wait(hi, &read_fds, &write_fds, &zero, nullptr);
            parse_link_input();
        }
    }

    // A peer that logged in as `entity` with `pass`; its greeting is read.
    void login(Peer& p, const char* entity, const char* pass) {
        p.send(std::string("$LOGIN ") + entity + " " + pass);
        pump();
        // Peers linked earlier are sent a $LINK ENTITY line about this one, and it stays unread
        // here. That is why tests that log in beta and then gamma call b.lines() afterwards.
        p.lines();
    }

    // Counts records in use of one node type. For LN_ENTITY that covers directly linked peers as
    // well as announced entities, but not alpha itself.
    static int count_nodes(int nodetype) {
        int n = 0;
        for (int i = 0; i < botlinkSIZE; i++)
            n += botlinkBASE[i].used && botlinkBASE[i].nodetype == nodetype ? 1 : 0;
        return n;
    }

    ScratchDir dir;
};

// The answer to a login carries the word AUTH where the password would stand, followed by what
// alpha knows so far, here its own bot Vorn.
TEST_F(LinkTest, AcceptedLoginIsAnsweredAndToldWhatIsKnown) {
    Peer b;
    b.send("$LOGIN beta BetaPass");
    pump();
    EXPECT_EQ(b.lines(), (Lines{"$LOGIN alpha AUTH", "$LINK BOT alpha Vorn"}));
    ASSERT_NE(b.record(), nullptr);
    EXPECT_EQ(b.record()->linktype, LN_UPLINK);
    EXPECT_EQ(b.record()->nodetype, LN_ENTITY);
    EXPECT_STREQ(b.record()->nick, "beta");

    // A second peer hears of the first, and is told about it and its bots.
    b.send("$LINK BOT beta b1");
    // b1 must be on record before gamma logs in. Read in the same pump, it could reach gamma as a
    // relayed line or not be part of the greeting.
    pump();
    Peer g;
    g.send("$LOGIN gamma GammaPass");
    pump();
    EXPECT_EQ(g.lines(), (Lines{"$LOGIN alpha AUTH", "$LINK BOT alpha Vorn", "$LINK ENTITY beta",
                                "$LINK BOT beta b1"}));
    // Beta hears about gamma, but its own announcement of b1 is not echoed back to it.
    EXPECT_EQ(b.lines(), (Lines{"$LINK ENTITY gamma"}));

    // The event log has every line, never a password.
    std::string events = read_file(dir.file("LinkEvents"));
    EXPECT_NE(events.find("Net Read    <NULL>"), std::string::npos) << events;
    EXPECT_NE(events.find("$LOGIN beta [hidden]"), std::string::npos) << events;
    EXPECT_EQ(events.find("BetaPass"), std::string::npos) << events;
    EXPECT_EQ(events.find("GammaPass"), std::string::npos) << events;
}

// Beta is linked first, so that its second login fails although the password is right. The other
// cases fail on the name or the password alone.
TEST_F(LinkTest, RefusedLoginsCloseTheConnection) {
    Peer known;
    login(known, "beta", "BetaPass");
    const struct {
        const char* line;
        const char* why;
    } cases[] = {
        {"$LOGIN gamma gammapass", "the password's case counts"},
        {"$LOGIN delta DeltaPass", "no such peer configured"},
        {"$LOGIN gamma", "no password"},
        {"$LOGIN beta BetaPass", "beta is linked already"},
        {"$LOGIN alpha AlphaPass", "our own name"},
        {"$LOGIN gammagammagammagammagammagammagammagamma GammaPass", "too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case needs a fresh connection, since a refusal closes the one it came in on.
        Peer p;
        p.send(c.line);
        pump();
        EXPECT_TRUE(p.closed());
        EXPECT_EQ(p.record(), nullptr);
    }
    // The one entity left is beta from `known`; none of the refused logins left a record behind.
    EXPECT_EQ(count_nodes(LN_ENTITY), 1);
    EXPECT_EQ(known.lines(), Lines{});  // no notices about connections never linked
}

// The tree under beta is b1 on beta itself, the entity delta behind it, d1 on delta and the user
// Joe on d1. Closing beta's socket must take down the whole branch.
TEST_F(LinkTest, DroppedPeerTakesItsNodesWithOneQuitEach) {
    Peer b, g;
    login(b, "beta", "BetaPass");
    login(g, "gamma", "GammaPass");
    b.lines();
    // Parents are announced before their children, because a node whose entity is not known
    // through that connection is not kept.
    for (const char* l : {"$LINK ENTITY delta", "$LINK BOT beta b1", "$LINK BOT delta d1",
                          "$LINK USER delta d1 Joe"})
        b.send(l);
    pump();
    EXPECT_EQ(g.lines(), (Lines{"$LINK ENTITY delta", "$LINK BOT beta b1", "$LINK BOT delta d1",
                                "$LINK USER delta d1 Joe"}));
    EXPECT_EQ(count_nodes(LN_BOT), 2);

    b.close();
    pump();
    Lines quits = g.lines();
    // Sorted because the order in which the nodes are removed is not part of the rule; that each
    // gives exactly one $QUIT is.
    std::sort(quits.begin(), quits.end());
    EXPECT_EQ(quits, (Lines{"$QUIT beta", "$QUIT beta b1", "$QUIT delta", "$QUIT delta d1",
                            "$QUIT delta d1 Joe"}));
    EXPECT_EQ(count_nodes(LN_BOT), 0);
    EXPECT_EQ(count_nodes(LN_DCCUSER), 0);
    // Gamma is the entity that remains, as it hangs on its own connection.
    EXPECT_EQ(count_nodes(LN_ENTITY), 1);
}

// The second login has the right password and still ends the link. Gamma sees a $QUIT with no new
// $LINK, so beta is not linked again in the same step.
TEST_F(LinkTest, LoginAgainOnAnEstablishedLinkRemovesIt) {
    Peer b, g;
    login(b, "beta", "BetaPass");
    login(g, "gamma", "GammaPass");
    b.lines();
    b.send("$LOGIN beta BetaPass");
    pump();
    EXPECT_TRUE(b.closed());
    EXPECT_EQ(g.lines(), (Lines{"$QUIT beta"}));
}

TEST_F(LinkTest, UntrustedAnnouncementsAreDropped) {
    Peer b, g;
    login(b, "beta", "BetaPass");
    login(g, "gamma", "GammaPass");
    b.lines();
    // A loop (an entity known already, or our own), and nodes of entities
    // not known through that connection, are neither kept nor passed on
    // when they would make a loop; malformed ones are passed on but not kept.
    g.send("$LINK ENTITY beta");
    g.send("$LINK BOT alpha Fake");
    // This one is relayed to beta but leaves no record, so b9 cannot be reached through the wrong
    // connection.
    g.send("$LINK BOT beta b9");    // beta is reached through b, not g
    g.send("$LINK USER gamma g1");  // no nick
    g.send("$LINK PLANET gamma");
    // A $QUIT counts just from the connection the node is reached through. If this one were
    // obeyed, beta's record would be gone in the checks below.
    g.send("$QUIT beta");  // not g's to remove
    g.send("$NOSUCHVERB x y");
    pump();
    // Three of the seven lines arrive: b9 and the two malformed announcements. The two loops, the
    // foreign $QUIT and the unknown verb go no further.
    EXPECT_EQ(b.lines(), (Lines{"$LINK BOT beta b9", "$LINK USER gamma g1", "$LINK PLANET gamma"}));
    EXPECT_EQ(count_nodes(LN_BOT), 0);
    EXPECT_EQ(count_nodes(LN_DCCUSER), 0);
    ASSERT_NE(b.record(), nullptr);
    EXPECT_EQ(b.record()->linktype, LN_UPLINK);

    // Verbs before a login are not honoured.
    Peer stranger;
    // This connection has sent no $LOGIN, so the entity is not recorded and neither line is
    // relayed to beta.
    stranger.send("$LINK ENTITY omega");
    stranger.send("$MSG $ hello");
    pump();
    EXPECT_EQ(b.lines(), Lines{});
    EXPECT_EQ(find_entity("omega", LN_ENTITY), nullptr);
}

TEST_F(LinkTest, AFloodOfAnnouncementsStopsAtTheTableLimit) {
    Peer b, g;
    login(b, "beta", "BetaPass");
    login(g, "gamma", "GammaPass");
    // The count has to stay above LINK_RECORDS_MAX / 2, or beta never reaches its share and the
    // test shows nothing.
    for (int i = 0; i < 1100; i++) {
        char line[64];
        std::snprintf(line, sizeof line, "$LINK BOT beta b%i", i);
        // Calls the line handler directly in place of a send and 200 passes for each line. The
        // handler takes a writable buffer, so the line is built anew in each round.
        process_link_input(b.record(), line);
        g.lines();  // keep the relay's socket from filling up
    }
    // beta's share: half the table, with two peers configured.
    EXPECT_EQ(count_nodes(LN_BOT), LINK_RECORDS_MAX / 2);
    char more[] = "$LINK BOT beta one-more";
    process_link_input(b.record(), more);
    EXPECT_EQ(count_nodes(LN_BOT), LINK_RECORDS_MAX / 2);
    // gamma's announcements still have room, and so do new connections.
    g.send("$LINK BOT gamma g1");
    pump();
    // The one record more is g1: gamma's share is counted apart from beta's.
    EXPECT_EQ(count_nodes(LN_BOT), LINK_RECORDS_MAX / 2 + 1);
    Peer late;
    // There is no pump after this, so the login itself, which would fail for the unconfigured
    // delta, is not judged. The check is that the connection got a record at all.
    late.send("$LOGIN delta x");
    ASSERT_NE(late.record(), nullptr) << "the full share does not block a login";
    // Gamma's queue was emptied in each round of the loop, so an empty result here means the
    // refused announcement was not relayed either.
    EXPECT_EQ(g.lines(), Lines{});
    EXPECT_EQ(find_entity("one-more", LN_BOT), nullptr);
}

TEST_F(LinkTest, PartylineAndStatusMessagesAreRelayed) {
    Peer b, g;
    login(b, "beta", "BetaPass");
    login(g, "gamma", "GammaPass");
    b.lines();
    // Puts a user on the local partyline. It must exist before the $MSG is read, or nobody here
    // would be shown the line.
    Chat chat(bot, "Owner!owner@home.test");
    b.send("$MSG Joe@b1 hello there");
    pump();
    EXPECT_EQ(chat.lines(), (Lines{"<Joe@b1> hello there"}));
    EXPECT_EQ(g.lines(), (Lines{"$MSG Joe@b1 hello there"}));

    // Local partyline talk goes to every peer.
    make_user("owner", 100, "*", {"*!owner@home.test"});
    say_to("Owner!owner@home.test", "Vorn", "hi all");
    // Beta gets the local line alone, which also shows that its own $MSG was not sent back to it.
    EXPECT_EQ(b.lines(), (Lines{"$MSG Owner@Vorn hi all"}));
    EXPECT_EQ(g.lines(), (Lines{"$MSG Owner@Vorn hi all"}));
}

// A command from a peer names its origin as $bot@address. The answer goes back as a $RPL to that
// origin, over the link it came from.
TEST_F(LinkTest, RemoteCommandsRunHereAndAnswersAreRoutedBack) {
    make_user("owner", 100, "*", {"*!owner@home.test"}, cipher("ownerpw"));
    Peer b, g;
    login(b, "beta", "BetaPass");
    login(g, "gamma", "GammaPass");
    b.send("$LINK BOT beta b1");
    g.send("$LINK BOT gamma g1");
    // This has to be read before the first $CMD: a peer's command runs for an address that was
    // verified through the same peer.
    b.send("$VRFY Owner!owner@home.test ownerpw");  // verified through beta
    pump();
    b.lines();
    g.lines();

    b.send("$CMD $b1@Owner!owner@home.test * usage op");
    pump();
    // Spaces inside the answer travel as \s, so the whole answer is a single word on the line. The
    // first word after $RPL is the answering bot, the second the origin.
    EXPECT_EQ(b.lines(), (Lines{"$RPL Vorn $b1@Owner!owner@home.test Usage:\\sOP\\s[channel]\\s"
                                "[nick|mask]"}));
    // The target * means every bot, so the command runs here and is also passed on unchanged.
    EXPECT_EQ(g.lines(), (Lines{"$CMD $b1@Owner!owner@home.test * usage op"}));
    EXPECT_EQ(pipe->sent(), Lines{});  // the answer went over the link, not as a notice

    // A named bot elsewhere: routed only toward it.
    b.send("$CMD $b1@Owner!owner@home.test g1 usage op");
    pump();
    EXPECT_EQ(g.lines(), (Lines{"$CMD $b1@Owner!owner@home.test g1 usage op"}));
    EXPECT_EQ(b.lines(), Lines{});

    // Pseudo users, commands barred from the link and unknown bots: dropped.
    b.send("$CMD $b1@owner!telnet@quillvorn * usage op");
    // CMD itself is barred when it comes from a peer, so a linked command cannot start another
    // round of commands.
    b.send("$CMD $b1@Owner!owner@home.test * cmd usage op");
    // With no bot called nosuch on record there is no direction to route to, and the line is not
    // sent to gamma on the off chance.
    b.send("$CMD $b1@Owner!owner@home.test nosuch usage op");
    pump();
    EXPECT_EQ(b.lines(), Lines{});
    EXPECT_EQ(g.lines(), Lines{});
}

TEST_F(LinkTest, ReplyReachesTheChatOfTheUserWithoutLineBreaks) {
    Chat chat(bot, "Owner!owner@home.test");
    Peer b;
    login(b, "beta", "BetaPass");
    // On the wire \r, \n and \s are escapes. The first two become a space each, hence the two
    // spaces after "done", and \s becomes one as well, so the PRIVMSG stays text within a single
    // chat line.
    b.send("$RPL b1 $Vorn@Owner!owner@home.test done\\r\\nPRIVMSG\\s#x\\s:evil");
    pump();
    EXPECT_EQ(chat.lines(), (Lines{"[b1] done  PRIVMSG #x :evil"}));
    EXPECT_EQ(pipe->sent(), Lines{});
}

// Joe at host x matches no user, so his request goes on to gamma. Other matches the bot-level mask
// *!*@bots.test and is opped here, and that request is not relayed.
TEST_F(LinkTest, NeedopIsAnsweredByAnOpBotThatKnowsTheAskerAsABot) {
    make_user("bots", LEVEL_BOT, "*", {"*!*@bots.test"});
    join_as_reported(*pipe, bot, "#c", {{"Other", "o", "bots.test", ""}, {"Joe", "j", "x", ""}});
    Peer b, g;
    login(b, "beta", "BetaPass");
    login(g, "gamma", "GammaPass");
    b.lines();
    b.send("$NEEDOP #c Joe");  // not a bot: passed on
    pump();
    EXPECT_EQ(pipe->sent(), Lines{});
    EXPECT_EQ(g.lines(), (Lines{"$NEEDOP #c Joe"}));
    b.send("$NEEDOP #c Other");
    pump();
    EXPECT_EQ(pipe->sent(), (Lines{"MODE #c +o Other"}));
    EXPECT_EQ(g.lines(), Lines{});
}

TEST_F(LinkTest, VerifyIsPassedToTheOtherBots) {
    Peer b;
    login(b, "beta", "BetaPass");
    make_user("owner", 100, "*", {"*!owner@home.test"}, cipher("secret1"));
    char args[] = "Owner!owner@home.test secret1";
    // A null link means the verification started on this side, so it is passed to beta. Bot->Auths
    // gets no entry from this call.
    Link_userverify(nullptr, args);
    EXPECT_EQ(b.lines(), (Lines{"$VRFY Owner!owner@home.test secret1"}));
    EXPECT_EQ(find_time(&bot->Auths, "Owner!owner@home.test"), nullptr);  // the origin itself

    // One wrong guess comes first; it must not stop the right password after it, as a single
    // failure is below the throttle's three.
    b.send("$VRFY Owner!owner@home.test wrong");
    b.send("$VRFY Owner!owner@home.test secret1");
    pump();
    // Verified for commands through beta, not on IRC.
    EXPECT_TRUE(link_auth_of(bot, b.record()->ident, "Owner!owner@home.test"));
    // The two stores are separate: a verification by a peer is kept under that link's ident and
    // gives the address no rights on IRC.
    EXPECT_EQ(find_time(&bot->Auths, "Owner!owner@home.test"), nullptr);
    EXPECT_EQ(read_file(dir.file("LinkEvents")).find("secret1"), std::string::npos);
}

TEST_F(LinkTest, WhomListsRemoteBotsWithTheirPartylineUsers) {
    Peer b;
    login(b, "beta", "BetaPass");
    for (const char* l : {"$LINK ENTITY delta", "$LINK BOT beta b1", "$LINK BOT delta d1",
                          "$LINK USER delta d1 Joe", "$LINK USER beta b1 Ann"})
        b.send(l);
    pump();
    link_whom("Owner!owner@home.test");
    // The nick stands between two underline codes, and these count towards the 25 columns: b1
    // takes four bytes and gets 21 spaces. The name in brackets is the direct peer, so d1 on delta
    // shows beta too.
    auto row = [](const std::string& nick) {
        std::string name = "\x1f" + nick + "\x1f";
        return name + std::string(25 - name.size(), ' ') + "   (Linked; beta)";
    };
    // Each bot is followed by its own users, so Ann comes before Joe although she was announced
    // after him.
    EXPECT_EQ(notices_to("Owner", pipe->sent(), nullptr),
              (Lines{row("b1"), "* Ann", row("d1"), "* Joe"}));
}

TEST_F(LinkTest, NickChangesAreAnnouncedAndFollowed) {
    Peer b;
    login(b, "beta", "BetaPass");
    setbotnick(bot, "Vorn");  // no change: nothing sent
    setbotnick(bot, "Vorn2");
    EXPECT_EQ(b.lines(), (Lines{"$NICK alpha Vorn Vorn2"}));
    b.send("$LINK BOT beta b1");
    // $NICK carries the entity, the old nick and the new one. The record is renamed in place, so
    // the old name is no longer found.
    b.send("$NICK beta b1 b2");
    pump();
    EXPECT_NE(find_entity("b2", LN_BOT), nullptr);
    EXPECT_EQ(find_entity("b1", LN_BOT), nullptr);
}

TEST_F(LinkTest, ConnectingOutSendsLoginAndTimesOut) {
    // Port 0 lets the system choose a free port; getsockname() then tells which one, for use in
    // delta's configuration.
    int listener = SockListener(0);
    ASSERT_GE(listener, 0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    // Delta is the one peer with a host and a port, so the automatic round has a single candidate
    // to dial.
    addlinkconf("delta", "DeltaPass", "127.0.0.1", ntohs(sa.sin_port));
    will.autolink = 1;
    last_autolink = now - 100;
    time_t due = 0;
    int hisock = -1;
    link_fill_sets(&hisock, &due);  // the loop wakes up for the next round
    // The next round is due one interval after the last: (now - 100) + AUTOLINK_INTERVAL.
    EXPECT_EQ(due, now + AUTOLINK_INTERVAL - 100);
    // Dates the last round a full interval back, so that a new one is due in the next pass without
    // moving `now`.
    last_autolink = now - AUTOLINK_INTERVAL;
    pump();  // the round's one attempt, then the connect finishes
    EXPECT_EQ(last_autolink, now);
    int conn = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    pump();
    char buf[256] = {};
    // Reading one byte less than the buffer holds keeps the last zero in place, so buf is a
    // terminated string.
    ASSERT_GT(::read(conn, buf, sizeof buf - 1), 0);
    // The outgoing login carries alpha's own password; delta's DeltaPass is not sent.
    EXPECT_STREQ(buf, "$LOGIN alpha AlphaPass\n");
    // Looked up with type 0 while the login is still unanswered. The AUTH answer then turns this
    // same record into the linked entity, as the second lookup returns the same pointer.
    aBotLink* out = find_entity("delta", 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->linktype, LN_CONNECTED);
    EXPECT_EQ(out->autolinked, 1);
    ASSERT_EQ(::write(conn, "$LOGIN delta AUTH\n", 18), 18);
    pump();
    EXPECT_EQ(find_entity("delta", LN_ENTITY), out);
    EXPECT_EQ(out->linktype, LN_UPLINK);

    // Later rounds find it linked and make no attempt.
    for (int round = 0; round < 3; round++) {
        last_autolink = now - AUTOLINK_INTERVAL;
        pump();
        // A round that finds nothing to dial still sets last_autolink, so the next one is a full
        // interval away.
        EXPECT_EQ(last_autolink, now);
    }
    // No connection is waiting, hence -1. SOCK_NONBLOCK applies to the accepted socket and not to
    // this wait, so the check relies on the listener itself being non-blocking.
    EXPECT_EQ(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK), -1);
    ::close(conn);
    ::close(listener);

    // A connect that never finishes (here: one that failed at once and has
    // no socket) is given up after 30 seconds.
    aLinkConf nowhere{};
    stringcpy(nowhere.name, "epsilon");
    stringcpy(nowhere.host, "127.0.0.1");
    nowhere.port = 9;
    // The id is kept and looked up each time, because the record may be removed in between and a
    // pointer to it would then be stale.
    const int id = link_connect(&nowhere, 0);
    ASSERT_NE(find_link(id), nullptr);
    close_socket(&find_link(id)->sock);
    now += 29;
    pump();
    EXPECT_NE(find_link(id), nullptr);
    // After 29 seconds the record is still there and at exactly 30 it is gone, so the limit itself
    // counts as expired.
    now += 1;
    pump();
    EXPECT_EQ(find_link(id), nullptr);
}

// The wrong logins cover an unknown handle, a bot with its right password, a user without a
// password and a wrong password. OWNER gets in, so the handle's case does not matter.
TEST_F(LinkTest, TelnetLoginBecomesAChatOnlyWithTheRightPassword) {
    make_user("owner", 100, "*", {"*!owner@home.test"}, cipher("ownerpw"));
    make_user("mate", 50, "*", {"*!mate@home.test"});                        // no password
    make_user("botty", LEVEL_BOT, "*", {"*!b@bots.test"}, cipher("botpw"));  // a bot
    const struct {
        const char* handle;
        const char* pass;
        bool in;
    } cases[] = {
        {"nobody", "whatever", false}, {"botty", "botpw", false},  {"mate", "x", false},
        {"owner", "OWNERPW2", false},  {"OWNER", "ownerpw", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        now += THROTTLE_WINDOW + 1;  // a minute apart: earlier failures no longer count
        Peer t;
        now += 2;
        time_t due = 0;
        int hisock = -1;
        link_fill_sets(&hisock, &due);  // silent for a second: a telnet user
        // An unknown handle gets the same two prompts as a known one, so the dialogue does not
        // tell which handles exist.
        EXPECT_EQ(t.lines(), (Lines{"Please enter your handle."}));
        t.send(c.handle);
        pump();
        EXPECT_EQ(t.lines(), (Lines{"Please enter your password."}));
        t.send(c.pass);
        pump();
        if (!c.in) {
            EXPECT_TRUE(t.closed());
            EXPECT_EQ(bot->ClientList, nullptr);
            continue;
        }
        // The greeting, then (an owner) the status messages turned on.
        Lines got = t.lines();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_NE(got[0].find("] [Vorn] owner[100] has connected"), std::string::npos) << got[0];
        EXPECT_NE(got[1].find("(owner) Added to vorn core"), std::string::npos) << got[1];
        ASSERT_NE(bot->ClientList, nullptr);
        // The chat is entered under a pseudo address with the handle as stored, "owner", not as
        // typed.
        EXPECT_STREQ(bot->ClientList->user, "owner!telnet@quillvorn");
        EXPECT_EQ(bot->ClientList->flags, DCC_CHAT | DCC_ACTIVE | DCC_TELNET);
        // The connection has moved from the link table to the bot's ClientList, so its link record
        // must be gone.
        EXPECT_EQ(t.record(), nullptr);
    }
}

TEST_F(LinkTest, LinkCommandRepliesAndPortValidation) {
    make_user("owner", 100, "*", {"*!owner@home.test"});
    // Runs LINK as the owner and returns the notices. The command may write into its arguments, so
    // they are passed as local copies, and no arguments at all are passed as null.
    auto link = [&](const char* rest) {
        std::string r = rest;
        char from[] = "Owner!owner@home.test";
        char to[] = "Vorn";
        do_link(from, to, r.empty() ? nullptr : r.data(), 90);
        return notices_to("Owner", pipe->sent(), nullptr);
    };
    Lines list = link("");
    // Beta and gamma account for two of the lines; beta's is the second and the total the last.
    ASSERT_EQ(list.size(), 4u);
    // Position 0 means that the line starts with this text.
    EXPECT_EQ(list[1].find("  beta "), 0u);
    EXPECT_EQ(list[1].find("BetaPass"), std::string::npos);
    EXPECT_EQ(list[3], "-- Total: 2 known entities --");

    const struct {
        const char* rest;
        const char* reply;
    } cases[] = {
        {"up", "Usage: LINK UP <entity>"},
        {"up alpha", "Entity \"alpha\" is ME!"},
        {"up omega", "Unknown entity \"omega\""},
        {"up beta", "Entity \"beta\" has no linkport!"},
        {"port 0", "Port number must be in the range 1-65535"},
        {"port 70000", "Port number must be in the range 1-65535"},
        {"port 12ab", "Port number must be in the range 1-65535"},
        {"add delta DeltaPass 127.0.0.1 4000", "Entity \"delta\" added"},
        {"del delta", "Entity \"delta\" removed"},
        {"del delta", "Entity \"delta\" not found"},
        {"down omega", "Unknown entity \"omega\""},
    };
    // A known value, so that the check after the loop shows that the refused ports left it alone.
    linkport = 5555;
    // The order of the rows matters: delta is added, removed, and then no longer found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(link(c.rest), Lines{c.reply});
    }
    EXPECT_EQ(linkport, 5555);
    EXPECT_EQ(link("port 6000"), Lines{"Changing linkport to 6000"});
    EXPECT_EQ(linkport, 6000);

    Peer b;
    login(b, "beta", "BetaPass");
    // Beta is linked at this point, and still the missing port is what gets reported.
    EXPECT_EQ(link("up beta"), Lines{"Entity \"beta\" has no linkport!"});
    EXPECT_EQ(link("down beta"), Lines{"Entity \"beta\" unlinked"});
    // The notice is sent before the socket is closed, so the peer can still read why it was
    // dropped.
    EXPECT_EQ(b.lines(), (Lines{"$MSG $ Forced delink of \"beta\" by Owner[100] @ alpha"}));
    EXPECT_TRUE(b.closed());

    // Comes last, because without an entity name no linking is possible any more.
    MyFree(&my_entity);
    EXPECT_EQ(link("up beta"), Lines{"No entity name set, no linking possible"});
}

TEST_F(LinkTest, CmdRunsOnTheNamedOrEveryBotAndGoesToThePeers) {
    make_user("owner", 100, "*", {"*!owner@home.test"});
    aBot* first = bot;
    Peer b;
    login(b, "beta", "BetaPass");
    // The command changes `current` while it runs on other bots, so each call starts again from
    // the first bot and a fresh sender.
    auto cmd = [&](const char* rest) {
        std::string r = rest;
        char from[] = "Owner!owner@home.test";
        char to[] = "Vorn";
        current = first;
        set_sender(from, "Vorn");
        do_linkcmd(from, to, r.data(), 40);
        EXPECT_EQ(current, first) << "the bot that received CMD is current again";
    };
    // "=" and a name select one bot. Vorn is local, so the command runs here and beta gets
    // nothing.
    cmd("=Vorn usage op");
    EXPECT_EQ(notices_to("Owner", pipe->sent(), nullptr), Lines{"Usage: OP [channel] [nick|mask]"});
    EXPECT_EQ(b.lines(), Lines{});
    // No local bot has this name, so nothing runs here and the command goes to beta with the name
    // as target.
    cmd("=nosuchbot die now");
    EXPECT_EQ(b.lines(), (Lines{"$CMD $Vorn@Owner!owner@home.test nosuchbot die now"}));
    EXPECT_EQ(pipe->sent(), Lines{});
    // Without "=" the command runs here and also goes to the peers with the target *.
    cmd("usage op");
    EXPECT_EQ(notices_to("Owner", pipe->sent(), nullptr), Lines{"Usage: OP [channel] [nick|mask]"});
    EXPECT_EQ(b.lines(), (Lines{"$CMD $Vorn@Owner!owner@home.test * usage op"}));
}

// ---------------------------------------------------------------- under attack

TEST_F(LinkTest, EveryLoginStateEndsAtItsDeadline) {
    make_user("owner", 100, "*", {"*!owner@home.test"}, cipher("ownerpw"));
    Peer silent;   // never says anything
    Peer handle;   // gives a handle, then waits at the password prompt
    Peer pipeish;  // sends NICK, never PASS
    // Silent for more than a second, the connections are taken for telnet users by
    // link_fill_sets() and prompted.
    now += 2;
    time_t due = 0;
    int hisock = -1;
    link_fill_sets(&hisock, &due);
    handle.send("owner");
    pipeish.send("NICK someone");
    pump();
    ASSERT_NE(handle.record(), nullptr);
    EXPECT_EQ(handle.record()->nodetype, LN_PASSWAIT);
    EXPECT_LE(due, now + LINK_LOGIN_TIMEOUT);  // the loop wakes for the deadline
    // Together with the two seconds above, the connections are now exactly LINK_LOGIN_TIMEOUT old,
    // which is still allowed; one second more ends them.
    now += LINK_LOGIN_TIMEOUT - 2;
    link_fill_sets(&hisock, &due);
    EXPECT_NE(silent.record(), nullptr) << "not yet";
    now += 1;
    link_fill_sets(&hisock, &due);
    // `handle` goes at the same moment as `silent`, although it sent a line two seconds after
    // connecting. The deadline runs from the connect and input does not extend it.
    for (Peer* p : {&silent, &handle, &pipeish}) {
        EXPECT_EQ(p->record(), nullptr);
        EXPECT_TRUE(p->closed());
    }
    EXPECT_EQ(PUnick, nullptr) << "the pipe nick is released";
}

TEST_F(LinkTest, UnknownHandlesAreCountedLikeWrongPasswords) {
    // Three telnet logins with handles nobody has, from one address: the
    // fourth is refused without a check, its password right or not.
    make_user("owner", 100, "*", {"*!owner@home.test"}, cipher("ownerpw"));
    for (const char* handle : {"ghost1", "ghost2", "ghost3", "owner"}) {
        SCOPED_TRACE(handle);
        Peer t;
        // Two seconds a round bring the telnet prompt but keep the failures close together, so
        // that they add up. The telnet test above spaces its cases out to avoid just that.
        now += 2;
        time_t due = 0;
        int hisock = -1;
        link_fill_sets(&hisock, &due);
        t.send(handle);
        pump();
        EXPECT_EQ(t.lines(), (Lines{"Please enter your handle.", "Please enter your password."}));
        t.send("ownerpw");
        pump();
        EXPECT_TRUE(t.closed());
    }
    EXPECT_EQ(bot->ClientList, nullptr);
    // The failures are counted under "?", the key these logins share here, and not under the
    // handles that were tried.
    EXPECT_TRUE(throttled("?"));
}

TEST_F(LinkTest, WaitingConnectionsAreCappedAndTheOldestGivesWay) {
    std::vector<std::unique_ptr<Peer>> crowd;
    // Ten connections more than the limit, so the first ones have to give way for the last.
    for (int i = 0; i < LINK_UNAUTH_MAX + 10; i++) {
        crowd.push_back(std::make_unique<Peer>());
        // The clock moves on after each eighth connection (i = 7, 15, 23 and so on), so the first
        // eight are the oldest.
        now += i % 8 == 7 ? 1 : 0;
    }
    int waiting = 0;
    for (int i = 0; i < botlinkSIZE; i++) waiting += botlinkBASE[i].used ? 1 : 0;
    EXPECT_EQ(waiting, LINK_UNAUTH_MAX);
    EXPECT_EQ(crowd.front()->record(), nullptr) << "the oldest gave way";
    EXPECT_TRUE(crowd.front()->closed());
    // A peer arriving now logs in all the same.
    Peer b;
    // The waiting places are full again at this point, so this connection also has to displace one
    // before it can log in.
    b.send("$LOGIN beta BetaPass");
    pump();
    ASSERT_NE(b.record(), nullptr);
    EXPECT_EQ(b.record()->linktype, LN_UPLINK);
}

TEST_F(LinkTest, PreLoginFloodIsCutAndBarelyLogged) {
    Peer flood;
    const std::string line(500, 'U');
    std::size_t sent = 0;
    // The loop normally ends with the connection being closed; the count merely keeps the test
    // finite if that does not happen.
    for (int i = 0; i < 20000 && !flood.closed(); i++) {
        const std::string l = "USER " + line + "\n";
        if (::write(flood.fd(), l.data(), l.size()) <= 0) break;
        sent += l.size();
        // Read after each write, so the limit is met as the data arrives and the socket's buffer
        // does not fill up first.
        pump();
    }
    EXPECT_TRUE(flood.closed());
    EXPECT_EQ(flood.record(), nullptr);
    const std::string events = read_file(dir.file("LinkEvents"));
    // Each line sent is 506 bytes long, so 8000 bytes would not hold even sixteen of them.
    EXPECT_LT(events.size(), 8000u) << sent << " bytes sent";
    EXPECT_NE(events.find("not logged"), std::string::npos) << events;

    // The log itself is bounded: it moves to LinkEvents.old when full.
    const std::string text(400, 'e');
    // 4000 entries of 401 bytes are about 1.6 million bytes. That must stay above LINKEVENTS_MAX,
    // or the log is not moved and LinkEvents.old stays empty.
    for (int i = 0; i < 4000; i++) wle("%s\n", text.c_str());
    EXPECT_LE(read_file(dir.file("LinkEvents")).size(), static_cast<std::size_t>(LINKEVENTS_MAX));
    EXPECT_LE(read_file(dir.file("LinkEvents.old")).size(),
              static_cast<std::size_t>(LINKEVENTS_MAX) + 512);
    EXPECT_GT(read_file(dir.file("LinkEvents.old")).size(), 0u);
}

TEST_F(LinkTest, PeerVerifyGuessesAreThrottled) {
    aUser* owner = find_handle("owner");
    if (owner == nullptr) {
        make_user("owner", 100, "*", {"*!owner@home.test"});
        owner = find_handle("owner");
    }
    // Sets the password directly in the user record, whether the owner was there already or was
    // just made.
    makepass(owner->pass, "right");
    Peer b, g;
    login(b, "beta", "BetaPass");
    login(g, "gamma", "GammaPass");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; i++) b.send("$VRFY Owner!owner@home.test guess" + std::to_string(i));
    pump();
    const auto took = std::chrono::steady_clock::now() - start;
    // Three checks, then refusals without one: the guesses stop here.
    EXPECT_LT(g.lines().size(), 4u);
    // A failure counts twice, against the link it came through and against the host it was for.
    EXPECT_TRUE(throttled("link:beta"));
    EXPECT_TRUE(throttled("home.test"));
    // Even the right password is refused while the block lasts, so the answer gives nothing away.
    b.send("$VRFY Owner!owner@home.test right");
    pump();
    EXPECT_FALSE(link_auth_of(bot, b.record()->ident, "Owner!owner@home.test"));
    // Another peer's guesses for that host are refused too (the host counts).
    g.send("$VRFY Owner!owner@home.test right");
    // Gamma has no failures of its own; it is the count for home.test that refuses this one.
    pump();
    EXPECT_FALSE(link_auth_of(bot, g.record()->ident, "Owner!owner@home.test"));
    // Past both the block and the counting window, the same line from gamma is accepted.
    now += THROTTLE_BLOCK + THROTTLE_WINDOW + 1;
    g.send("$VRFY Owner!owner@home.test right");
    pump();
    EXPECT_TRUE(link_auth_of(bot, g.record()->ident, "Owner!owner@home.test"));
    EXPECT_LT(took, std::chrono::seconds(5)) << "no more than a few Argon2id checks";
}

TEST_F(LinkTest, PeerCommandsNeedAVerificationThroughThatPeerAndTrust) {
    make_user("owner", 100, "*", {"*!owner@home.test"}, cipher("ownerpw"));
    make_user("mate", 60, "*", {"*!mate@home.test"});  // no password
    Peer b, g;
    login(b, "beta", "BetaPass");
    login(g, "gamma", "GammaPass");
    b.send("$LINK BOT beta b1");
    pump();
    b.lines();
    g.lines();

    // Verified on IRC here, or needing no password: no command from a peer.
    make_time(&bot->Auths, "Owner!owner@home.test")->time = now;
    b.send("$CMD $b1@Owner!owner@home.test Vorn usage op");
    b.send("$CMD $b1@Mate!mate@home.test Vorn usage op");
    pump();
    EXPECT_EQ(b.lines(), Lines{});

    // Verified through gamma: not through beta.
    g.send("$VRFY Owner!owner@home.test ownerpw");
    pump();
    b.lines();  // the $VRFY passed on
    b.send("$CMD $b1@Owner!owner@home.test Vorn usage op");
    pump();
    EXPECT_EQ(b.lines(), Lines{});
    // The same address is now verified through beta as well, which is what its earlier command
    // lacked.
    b.send("$VRFY Owner!owner@home.test ownerpw");
    pump();
    b.lines();
    b.send("$CMD $b1@Owner!owner@home.test Vorn usage op");
    pump();
    EXPECT_EQ(b.lines().size(), 1u) << "now it runs";

    // DIE, DO and ADD are refused and logged without LINKTRUST.
    b.send("$CMD $b1@Owner!owner@home.test Vorn die now");
    b.send("$CMD $b1@Owner!owner@home.test Vorn do PRIVMSG #x :raw");
    b.send("$CMD $b1@Owner!owner@home.test Vorn add evil * *!*@evil.test 99");
    pump();
    // None of the three had an effect: the bot is not dying, no raw line went to the server, and
    // no user was added.
    EXPECT_NE(bot->connect, CN_BOTDIE);
    EXPECT_EQ(pipe->sent(), Lines{});
    EXPECT_EQ(find_handle("evil"), nullptr);
    const std::string events = read_file(dir.file("LinkEvents"));
    for (const char* verb : {"DIE", "DO", "ADD"})
        EXPECT_NE(events.find(std::string("Command ") + verb +
                              " from $b1@Owner!owner@home.test "
                              "through beta refused"),
                  std::string::npos)
            << verb << "\n"
            << events;

    // LINKTRUST 50: ADD up to level 50, nothing above it, still no DIE.
    for (int i = 0; i < linkconfSIZE; i++)
        if (Strcasecmp(linkconfBASE[i].name, "beta") == 0) linkconfBASE[i].trust = 50;
    // A trust of 50 includes level 50 itself: 99 is refused here, and the next line's 50 is
    // accepted.
    b.send("$CMD $b1@Owner!owner@home.test Vorn add evil * *!*@evil.test 99");
    b.send("$CMD $b1@Owner!owner@home.test Vorn add fair * *!*@fair.test 50");
    b.send("$CMD $b1@Owner!owner@home.test Vorn die now");
    pump();
    EXPECT_EQ(find_handle("evil"), nullptr);
    ASSERT_NE(find_handle("fair"), nullptr);
    EXPECT_EQ(find_handle("fair")->access, 50);
    EXPECT_NE(bot->connect, CN_BOTDIE);
}

TEST_F(LinkTest, AConfiguredPeersNameIsReservedForItsOwnLogin) {
    Peer b;
    login(b, "beta", "BetaPass");
    // Gamma is configured here, so beta's word for it is not taken. The bot g1 then has no known
    // entity and is not kept either.
    b.send("$LINK ENTITY gamma");
    b.send("$LINK BOT gamma g1");
    // Delta is not configured, so it may be announced. Its bot d1 is the one record counted below.
    b.send("$LINK ENTITY delta");
    b.send("$LINK BOT delta d1");
    b.send("$LINK BOT delta d1");  // a duplicate is kept once
    pump();
    EXPECT_EQ(find_entity("gamma", LN_ENTITY), nullptr);
    EXPECT_EQ(count_nodes(LN_BOT), 1);
    Peer g;
    g.send("$LOGIN gamma GammaPass");
    pump();
    ASSERT_NE(g.record(), nullptr) << "gamma's real login is not kept out";
    EXPECT_EQ(g.record()->linktype, LN_UPLINK);
    EXPECT_NE(read_file(dir.file("LinkEvents")).find("the name is a configured peer's"),
              std::string::npos);
}

TEST_F(LinkTest, KeysAndInvitesOnlyForAddressesOfTheOwnUserlist) {
    make_user("bots", LEVEL_BOT, "*", {"*!*@bots.test"});
    make_user("owner", 100, "*", {"*!owner@home.test"});
    join_as_reported(*pipe, bot, "#c", {});
    aChan* chan = find_channel("#c", 1);
    ASSERT_NE(chan, nullptr);
    // The op state and the key are set straight in the channel record, so no MODE from a server is
    // needed.
    chan->bot_is_op = 1;
    mstrcpy(&chan->key, "sekrit");
    Peer b;
    login(b, "beta", "BetaPass");
    b.send("$LINK BOT beta b1");
    pump();
    // Discards what the bot has sent so far, so that the checks below see the answers to $K and
    // $NI alone.
    pipe->sent();
    // The pseudo address of a telnet user and an owner who is no bot.
    b.send("$K #c b1!telnet@quillvorn");
    b.send("$K #c b1!owner@home.test");
    b.send("$NI #c b1!telnet@quillvorn");
    pump();
    EXPECT_EQ(b.lines(), (Lines{}));
    EXPECT_EQ(pipe->sent(), Lines{});
    b.send("$K #c b1!b@bots.test");
    // The same owner address that got no key above does get an invitation: $K wants a bot's
    // address, while $NI is content with a known user.
    b.send("$NI #c b1!owner@home.test");
    pump();
    // The key goes back over the link to the peer that asked, whereas the invitation is sent on
    // IRC.
    EXPECT_EQ(b.lines(), (Lines{"$K #c b1!b@bots.test sekrit"}));
    EXPECT_EQ(pipe->sent(), (Lines{"INVITE b1 #c"}));
}

}  // namespace
}  // namespace vorn::test
