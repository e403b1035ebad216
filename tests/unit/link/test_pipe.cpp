// Pipe users on socketpairs: registration on the link port in every order
// and in one write, the refusals, one pipe per bot and one pending nick per
// process, the handlers, the server lines copied to the client, and the
// password kept out of the logs. `now` is set by the tests.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/reset.h"
#include "bot_fixture.h"
#include "core/function.h"
#include "dcc/dcc.h"
#include "global.h"
#include "irc/output.h"
#include "link/link.h"
#include "link/link_internal.h"
#include "link_peer.h"
#include "net/socket.h"
#include "users/throttle.h"

namespace vorn::test {
namespace {

// An IRC client's end of a connection accepted on the link port.
struct Client : LinkPeer {
    // Tests pass send() a bare line and leave the ending to this terminator, while text given to
    // write() spells out its own, so bare LF or CR endings can be tried.
    Client() : LinkPeer("\r\n") {}
};

// Each test starts with one online bot on one server, already in #home, and no pipe user. pump()
// stands in for the main loop, so nothing a client writes takes effect until it runs.
class PipeTest : public BotFixture {
protected:
    void SetUp() override {
        BotFixture::SetUp();
        ASSERT_TRUE(dir.enter("vorn-pipe"));
        set_clock_utc(MARCH_5_2004);
        start_bot("Vorn", "vorn@bot.test");
        aServer* sp = add_server("irc.test", 6667, nullptr);
        // The welcome takes its prefix from this name, and its 002 to 004 lines from the saved
        // texts below, so a change to any of them must be matched in kWelcome.
        stringcpy(sp->realname, "irc.test");
        bot->server = sp->ident;
        mstrcpy(&bot->saved_002, ":Your host is irc.test");
        mstrcpy(&bot->saved_003, ":This server was created today");
        mstrcpy(&bot->saved_004, "irc.test ngircd-1 io imnst");
        // Only owner and comma can attach. The others each miss one condition: chanop has level
        // 100 but only on #home, helper has just 50 everywhere, and nopass has no password to
        // compare with.
        make_user("owner", 100, "*", {"*!owner@home.test"}, cipher("ownerpw"));
        make_user("chanop", 100, "#home", {"*!op@home.test"}, cipher("oppw"));
        make_user("helper", 50, "*", {"*!helper@home.test"}, cipher("helperpw"));
        make_user("nopass", 100, "*", {"*!np@home.test"});
        // The password itself starts with a comma and holds another one and a space, which shows
        // that the PASS argument is split at its first two commas only.
        make_user("comma", 100, "*", {"*!comma@home.test"}, cipher(",a,b c"));
        join_as_reported(*pipe, bot, "#home", {});
    }
    void TearDown() override {
        reset_process_state();
        dir.release();
        BotFixture::TearDown();
    }

    // Passes of the main loop's link and pipe-user steps; the loop would
    // not wait while link_pending_input() holds, so neither does this.
    void pump() {
        // A fixed number of passes lets a chain of steps finish, such as accepting a connection,
        // reading its lines, turning it into the pipe user and then reading from the pipe. The
        // sets are rebuilt on every pass because a step may have closed or moved a socket.
        for (int pass = 0; pass < 50; pass++) {
            fd_zero(&read_fds);
            fd_zero(&write_fds);
            int hi = -1;
            for (int i = 0; i < botlinkSIZE; i++) {
                const aBotLink& l = botlinkBASE[i];
                if (l.used && l.sock != -1) fd_add(l.sock, &read_fds, &hi);
            }
            bot_fill_pipe(bot, &hi);
            // A zero timeout makes fd_wait poll, so passes with nothing to read do not block the
            // test.
            const timespec zero{0, 0};
            fd_wait(hi, &read_fds, nullptr, &zero, nullptr);
            parse_link_input();
            // bot_read_pipe runs after parse_link_input, so a connection that becomes the pipe
            // user in this pass can be served in the same pass.
            current = bot;
            bot_read_pipe(bot);
        }
    }

    // A client attached as `handle`, its welcome read.
    void attach(Client& c, const char* pass = "Vorn,owner,ownerpw") {
        // The PASS argument is bot nick, user handle and password, separated by commas. The nick
        // joe is the one the kWelcome lines are addressed to.
        c.write(std::string("PASS ") + pass + "\r\nNICK joe\r\nUSER joe 0 * :Joe\r\n");
        pump();
        ASSERT_NE(bot->pipeuser, nullptr);
        c.lines();
        // Drops the NAMES request sent on attaching, so later checks of sent() see only what the
        // test itself causes.
        pipe->sent();
    }

    ScratchDir dir;
};

// The client registers as joe but has to take on the bot's identity, so the numerics are followed
// by a NICK change from joe to Vorn and then a JOIN for the channel the bot is in. Both are made
// up for the client; the server is not asked to change anything.
const Lines kWelcome = {
    ":irc.test 001 joe :Welcome to the Internet Relay Network joe",
    ":irc.test 002 joe :Your host is irc.test",
    ":irc.test 003 joe :This server was created today",
    ":irc.test 004 joe irc.test ngircd-1 io imnst",
    ":joe!vorn@bot.test NICK :Vorn",
    ":Vorn!vorn@bot.test JOIN #home",
};

TEST_F(PipeTest, RegistrationInAnyOrderAndInOneWriteGetsTheWelcome) {
    // The cases also vary the spelling: the bot nick matches in lower case, PASS and NICK accept a
    // leading colon, and a bare LF ends a line.
    const struct {
        const char* why;
        std::vector<std::string> writes;
    } cases[] = {
        {"PASS first, one write", {"PASS Vorn,owner,ownerpw\r\nNICK joe\r\nUSER joe 0 * :Joe\r\n"}},
        {"NICK first, one write",
         {"NICK joe\r\nUSER joe 0 * :Joe\r\nPASS :vorn,owner,ownerpw\r\n"}},
        {"three writes", {"PASS Vorn,owner,ownerpw\r\n", "NICK :joe\r\n", "USER joe 0 * :Joe\r\n"}},
        {"NICK first, three writes",
         {"NICK joe\n", "USER joe 0 * :Joe\n", "PASS Vorn,owner,ownerpw\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        {
            // The inner scope destroys the client before the pump below, which is how the bot gets
            // to see the hangup.
            Client cl;
            for (const std::string& w : c.writes) {
                cl.write(w);
                pump();
            }
            ASSERT_NE(bot->pipeuser, nullptr);
            EXPECT_STREQ(bot->pipeuser->name, "owner");
            EXPECT_TRUE(bot->pipeuser->has_nick);
            EXPECT_EQ(cl.lines(), kWelcome);
            // The client needs the member list of #home, so the bot asks the server for it.
            EXPECT_EQ(pipe->sent(), Lines{"NAMES #home"});
            EXPECT_EQ(PUnick, nullptr);
            // Once registered, the connection belongs to the bot's pipe user: its link record is
            // gone and the pending nick has been used up.
            EXPECT_EQ(link_records(), 0);
        }
        pump();  // the client hung up: the pipe is free again
        EXPECT_EQ(bot->pipeuser, nullptr);
    }
}

TEST_F(PipeTest, AClientAskingForCapabilitiesIsToldNoneAndRegisters) {
    // What irssi, WeeChat and HexChat send first; CAP END may follow the 421.
    Client cl;
    // NICK and USER arrive before any PASS here and are not repeated later, so the welcome at the
    // end also proves that the 421 did not cost the client its registration.
    cl.write("CAP LS 302\r\nNICK joe\r\nUSER joe 0 * :Joe\r\n");
    pump();
    EXPECT_EQ(cl.lines(), Lines{":quillvorn 421 * CAP :Unknown command"});
    cl.write("CAP END\r\nPASS Vorn,owner,ownerpw\r\n");
    pump();
    ASSERT_NE(bot->pipeuser, nullptr);
    // lines() hands out each line once, so this 421 is a second one, the answer to CAP END.
    Lines expected{":quillvorn 421 * CAP :Unknown command"};
    expected.insert(expected.end(), kWelcome.begin(), kWelcome.end());
    EXPECT_EQ(cl.lines(), expected);
}

TEST_F(PipeTest, RefusalsCloseTheConnection) {
    // Each line is refused without a word to the client. Two cases are close to valid input:
    // ",ownerpw" is compared with its comma and so differs from "ownerpw", and CAPS is not taken
    // for CAP, which would get a 421 and stay connected.
    const struct {
        const char* lines;
        const char* why;
    } cases[] = {
        {"PASS Other,owner,ownerpw", "no such bot"},
        {"PASS Vorn,nobody,ownerpw", "no such handle"},
        {"PASS Vorn,chanop,oppw", "level 100 on one channel only"},
        {"PASS Vorn,helper,helperpw", "level below 100"},
        {"PASS Vorn,owner,OWNERPW2", "wrong password"},
        {"PASS Vorn,nopass,", "no password set"},
        {"PASS Vorn", "no handle"},
        {"PASS Vorn,owner", "no password"},
        {"PASS ,Vorn,owner,ownerpw", "no bot nick"},
        {"PASS Vorn,owner,,ownerpw", "the password is all after the second comma"},
        {"PASS", "nothing to check"},
        {"CAPS LS", "not a registration line"},
        {"NICK", "NICK without a nick"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        now += THROTTLE_WINDOW + 1;  // earlier failures no longer count
        Client cl;
        cl.send(c.lines);
        pump();
        EXPECT_TRUE(cl.closed());
        EXPECT_EQ(cl.lines(), Lines{});
        EXPECT_EQ(bot->pipeuser, nullptr);
        EXPECT_EQ(link_records(), 0);
    }
}

TEST_F(PipeTest, ThrottledAddressIsRefusedEvenWithTheRightPassword) {
    // Each failure comes from a new connection, so the count has to outlive the connection that
    // caused it.
    for (int i = 0; i < THROTTLE_FAILS; i++) {
        Client cl;
        cl.send("PASS Vorn,owner,guess");
        pump();
        EXPECT_TRUE(cl.closed());
    }
    Client right;
    right.send("PASS Vorn,owner,ownerpw");
    pump();
    EXPECT_TRUE(right.closed());
    EXPECT_EQ(bot->pipeuser, nullptr);

    // One second past the block the same login works again, so the refusal above was due to the
    // throttle and not to the credentials.
    now += THROTTLE_BLOCK + 1;
    Client later;
    attach(later);
}

TEST_F(PipeTest, OnePipePerBotAndItIsFreedWhenTheClientGoes) {
    Client first;
    attach(first);
    {
        Client second;
        // The credentials are right, so this client is told who holds the pipe before it is
        // closed, unlike the silent refusals for bad logins.
        second.send("PASS Vorn,owner,ownerpw");
        pump();
        EXPECT_EQ(second.lines(), Lines{"NOTICE owner :(Vorn) Pipe is already in use by owner"});
        EXPECT_TRUE(second.closed());
    }
    first.close();
    pump();
    EXPECT_EQ(bot->pipeuser, nullptr);
    Client third;
    // Splits into "Vorn", "comma" and ",a,b c", the stored password with its leading comma.
    attach(third, "Vorn,comma,,a,b c");  // the password is all after the second comma
    EXPECT_STREQ(bot->pipeuser->name, "comma");
}

TEST_F(PipeTest, OnePendingNickPerProcess) {
    // A second NICK before any PASS drops both registrations' nick.
    Client a, b;
    a.send("NICK ann");
    pump();
    EXPECT_STREQ(PUnick, "ann");
    // PUnick holds a single nick, so with "ann" pending the bot cannot keep "bob" as well. The
    // newcomer is closed, and a stays connected but must send NICK again.
    b.send("NICK bob");
    pump();
    EXPECT_TRUE(b.closed());
    EXPECT_EQ(PUnick, nullptr);
    // PASS alone is enough to become the pipe user; the welcome is held back until a nick arrives,
    // now over the pipe.
    a.send("PASS Vorn,owner,ownerpw");
    pump();
    ASSERT_NE(bot->pipeuser, nullptr);
    EXPECT_EQ(a.lines(), Lines{});  // no nick for a welcome yet
    a.send("NICK ann");
    pump();
    EXPECT_EQ(a.lines().front(), ":irc.test 001 ann :Welcome to the Internet Relay Network ann");
    // Frees the bot's only pipe for the registration at the end of this test.
    a.close();
    pump();

    // A client that sent NICK and vanished releases its nick.
    {
        Client gone;
        gone.send("NICK ghost");
        pump();
        EXPECT_STREQ(PUnick, "ghost");
    }
    pump();
    EXPECT_EQ(PUnick, nullptr);

    // So does one that stays silent after NICK.
    Client stalled;
    stalled.send("NICK slow");
    pump();
    now += PIPE_REGISTER_TIMEOUT + 1;
    time_t due = 0;
    int hi = -1;
    // The timeout is enforced while the main loop fills its sets. pump() fills its own and would
    // never trigger it, hence the direct call.
    link_fill_sets(&hi, &due);
    EXPECT_TRUE(stalled.closed());
    EXPECT_EQ(PUnick, nullptr);

    // A stranger's refusal leaves another client's pending nick alone.
    Client c, d;
    c.send("NICK carl");
    pump();
    // The pending nick belongs to c's connection, so closing d must not clear it; c's later
    // welcome as carl depends on that.
    d.send("PASS Vorn,owner,wrong");
    pump();
    EXPECT_TRUE(d.closed());
    EXPECT_STREQ(PUnick, "carl");
    c.send("PASS Vorn,owner,ownerpw");
    pump();
    EXPECT_EQ(c.lines().front(), ":irc.test 001 carl :Welcome to the Internet Relay Network carl");
}

TEST_F(PipeTest, WelcomeWaitsForTheBotToBeOnItsServer) {
    bot->connect = CN_CONNECTED;
    Client cl;
    cl.write("PASS Vorn,owner,ownerpw\r\nNICK joe\r\nUSER joe 0 * :Joe\r\n");
    pump();
    ASSERT_NE(bot->pipeuser, nullptr);
    EXPECT_EQ(cl.lines(), Lines{});
    // A true result keeps the main loop from waiting, so reporting the held welcome as pending
    // here would make it spin until the bot is online.
    EXPECT_FALSE(link_pending_input());  // nothing to do until the bot is on
    bot->connect = CN_ONLINE;
    // Now the welcome can go out although no socket has become readable; without this the loop
    // could sleep on it.
    EXPECT_TRUE(link_pending_input());
    pump();
    EXPECT_EQ(cl.lines(), kWelcome);
}

TEST_F(PipeTest, HandlersSpeakAsTheBot) {
    Client cl;
    attach(cl);
    // An empty to_server means the line is dropped or handled locally. The order matters in
    // places: NICK Vorn2 sets the wantnick checked after the loop, and the rejected 9bad must not
    // replace it.
    const struct {
        const char* line;
        Lines to_server;
    } cases[] = {
        {"JOIN #a,#b", {"JOIN #a #b"}},  // only the first; the second is its key
        {"JOIN #home", {}},              // the bot is on it
        {"JOIN nochannel", {}},
        {"PRIVMSG 0 :to the partyline's nick", {}},
        {"PRIVMSG #home :hello there", {"PRIVMSG #home :hello there"}},
        {"privmsg bob :lower case", {"PRIVMSG bob :lower case"}},
        {"NICK Vorn2", {"NICK Vorn2"}},
        {"NICK 9bad", {}},
        {"USER x 0 * :y", {}},
        {"MODE #home +o bob", {"MODE #home +o bob"}},
        {"AWAY", {"AWAY"}},
        {"PART #nowhere", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        cl.send(c.line);
        pump();
        EXPECT_EQ(pipe->sent(), c.to_server);
    }
    EXPECT_STREQ(bot->wantnick, "Vorn2");
    // Read only after the loop, so this one notice is the whole output for all cases: the other
    // dropped lines are silent. It is addressed to Vorn because the server has not confirmed
    // Vorn2.
    EXPECT_EQ(cl.lines(), Lines{":0!pipe@quillvorn NOTICE Vorn :9bad: Illegal nick"});
    current = bot;
    aChan* a = find_channel("#a", 3);
    ASSERT_NE(a, nullptr);
    // The channel is marked as the pipe user's as soon as JOIN is sent, before the server reports
    // it. #b has no record, since it went out as a key.
    EXPECT_TRUE(a->pipeuser);
    EXPECT_EQ(find_channel("#b", 3), nullptr);
}

TEST_F(PipeTest, ServerLinesReachTheClientAndQuitLeavesOnlyItsChannels) {
    Client cl;
    attach(cl);
    cl.send("JOIN #a");
    cl.send("JOIN #b");
    pump();
    pipe->sent();
    // Plays the server's side of both joins, so the bot is really in the channels when PART and
    // QUIT come.
    join_as_reported(*pipe, bot, "#a", {});
    join_as_reported(*pipe, bot, "#b", {});
    cl.lines();
    pipe->feed(":bob!b@x.test PRIVMSG #home :hi all");
    EXPECT_EQ(cl.lines(), Lines{":bob!b@x.test PRIVMSG #home :hi all"});
    {
        // Partyline talk of a chat user comes from the partyline's nick.
        Chat talker(bot, "owner!owner@home.test");
        ASSERT_EQ(::write(talker.fd(), "hello party\n", 12), 12);
        // The set is cleared first so that parse_dcc_input finds only the chat's socket readable.
        fd_zero(&read_fds);
        fd_add(talker.client()->sock, &read_fds);
        current = bot;
        parse_dcc_input();
        EXPECT_EQ(cl.lines(), Lines{":0!pipe@quillvorn PRIVMSG Vorn :hello party"});
    }

    cl.send("PART #b,#home");
    pump();
    // #home was the bot's own before the client came, so the client's PART of it is not passed on.
    EXPECT_EQ(pipe->sent(), Lines{"PART #b"});
    cl.send("QUIT :bye");
    pump();
    // The client's QUIT does not take the bot off the server. It becomes a PART for each channel
    // the client joined and is still in: #b has already been left and #home stays.
    EXPECT_EQ(pipe->sent(), Lines{"PART #a"});
    EXPECT_TRUE(cl.closed());
    EXPECT_EQ(bot->pipeuser, nullptr);
    current = bot;
    ASSERT_NE(find_channel("#home", 1), nullptr);
    EXPECT_EQ(bot->CurrentChan, find_channel("#home", 1));
    aChan* a = find_channel("#a", 3);
    ASSERT_NE(a, nullptr);
    // With rejoin set the bot could go back to a channel that only the departed client wanted.
    EXPECT_FALSE(a->rejoin);
    EXPECT_FALSE(a->pipeuser);  // a later pipe user's QUIT leaves it alone
}

TEST_F(PipeTest, EachClientLineIsOneServerLineOfAtMost510) {
    Client cl;
    attach(cl);
    // A CR ends a line as a LF does: what follows is a line of its own and
    // goes through the same handling.
    cl.write("PRIVMSG #home :one\rPRIVMSG 0 :partyline\rKICK #home bob\r\n");
    const std::string long_text(600, 'x');
    cl.send("PRIVMSG #home :" + long_text);
    pump();
    Lines got = pipe->sent();
    // Five lines went in as far as the client can tell from its text, CR split and long line
    // included, but the PRIVMSG to 0 stays local and the overlong line gives one line, its tail
    // dropped rather than sent as another.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "PRIVMSG #home :one");
    EXPECT_EQ(got[1], "KICK #home bob");
    // The prefix "PRIVMSG #home :" is 15 characters, so 615 are cut to 510 and 495 of the 600 x
    // remain. With CR LF that makes the 512 bytes IRC allows.
    EXPECT_EQ(got[2], ("PRIVMSG #home :" + long_text).substr(0, 510));
}

TEST_F(PipeTest, ThePasswordIsInNoLog) {
    stringcpy(debugfile, dir.file("debug.log").c_str());
    // Debugging goes on before attach() so that the successful login is logged too, not just the
    // failed one.
    dodebug = 1;
    Client cl;
    attach(cl);
    Client bad;
    bad.send("PASS Vorn,owner,sesame");
    pump();
    dodebug = 0;
    const std::string debug_log = read_file(dir.file("debug.log"));
    const std::string events = read_file(dir.file("LinkEvents"));
    // These two checks show that both logs really recorded the logins; on empty files the searches
    // below would pass without proving anything.
    EXPECT_NE(debug_log.find("Link converted to pipeuser: owner"), std::string::npos) << debug_log;
    EXPECT_NE(events.find("PASS [hidden]"), std::string::npos) << events;
    for (const std::string& log : {debug_log, events}) {
        EXPECT_EQ(log.find("ownerpw"), std::string::npos) << log;
        EXPECT_EQ(log.find("sesame"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace vorn::test
