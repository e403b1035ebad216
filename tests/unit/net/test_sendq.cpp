// The send queue of a server connection: the token bucket on the process
// clock, the order of the classes, the bound, the lines that never wait,
// the SENDQ words, and the queue behind the output helpers.
#include <cstring>
#include <string>
#include <vector>

#include "app/cfgfile.h"
#include "app/main.h"
#include "bot_fixture.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "net/sendq.h"
#include "net/socket.h"

namespace vorn::test {
namespace {

constexpr time_t T0 = MARCH_5_2004;

class SendqTest : public BotFixture {
protected:
    void SetUp() override {
        BotFixture::SetUp();
        now = T0;
        start_bot("Vorn");
    }
    void TearDown() override {
        sendq_clear(q_);
        BotFixture::TearDown();
    }
    // How many lines of `len` bytes the bucket lets leave at `when`,
    // charging each.
    int take(std::size_t len, time_t when, int most = 1000) {
        int n = 0;
        while (n < most && sendq_allows(q_, len, when)) {
            sendq_charge(q_, len);
            n++;
        }
        return n;
    }
    aSendQ q_{};
};

// The bucket, second by second: burst, rate (thousandths of a line per
// second), budget, line length, then the lines that leave at T0, T0+1, T0+2
// and T0+10, and the second the next line may leave after T0's burst.
TEST_F(SendqTest, BucketLetsTheBurstThenTheRate) {
    struct Row {
        const char* name;
        int burst, rate, budget;
        std::size_t len;
        int at0, at1, at2, at10;
        time_t due_after_burst;
    };
    const std::vector<Row> rows = {
        {"defaults, short lines", 0, 0, 0, 40, 10, 1, 1, 8, T0 + 1},
        // 409.6 bytes a second: a 400-byte line needs about one second
        {"defaults, long lines: the bytes bind", 0, 0, 0, 400, 10, 1, 1, 8, T0 + 1},
        {"defaults, 500-byte lines", 0, 0, 0, 500, 8, 0, 1, 7, T0 + 2},
        {"two lines a second", 5, 2000, 4096, 40, 5, 2, 2, 5, T0 + 1},
        {"a line every two seconds", 4, 500, 4096, 40, 4, 0, 1, 4, T0 + 2},
        // a line longer than the budget leaves when the budget is whole,
        // and its debt takes its time to pay off
        {"a budget smaller than a line", 3, 1000, 512, 600, 1, 0, 0, 1, T0 + 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sendq_start(q_, row.burst, row.rate, row.budget, T0);
        EXPECT_EQ(take(row.len, T0), row.at0);
        // the front line of a queue that waits now
        ASSERT_TRUE(sendq_push(q_, SQ_TALK, std::string(row.len, 'x').c_str(), row.len));
        EXPECT_EQ(sendq_due(q_, T0), row.due_after_burst);
        sendq_clear(q_);
        EXPECT_EQ(take(row.len, T0 + 1), row.at1);
        EXPECT_EQ(take(row.len, T0 + 2), row.at2);
        // a long pause fills the bucket only up to its size
        EXPECT_EQ(take(row.len, T0 + 10), row.at10);
        EXPECT_EQ(take(row.len, T0 + 1000), row.at0);
    }
}

// Lines that bypass the queue are charged too: the server counts them.
TEST_F(SendqTest, BypassedLinesSpendTheBucket) {
    sendq_start(q_, 0, 0, 0, T0);
    for (int i = 0; i < 12; i++) sendq_charge(q_, 20);
    EXPECT_FALSE(sendq_allows(q_, 20, T0));
    EXPECT_FALSE(sendq_allows(q_, 20, T0 + 1));  // two lines of debt first
    EXPECT_FALSE(sendq_allows(q_, 20, T0 + 2));
    EXPECT_TRUE(sendq_allows(q_, 20, T0 + 3));
}

TEST_F(SendqTest, ClassesLeaveInOrderAndTheBoundDropsTheLowestFirst) {
    sendq_start(q_, 0, 0, 0, T0);
    sendq_push(q_, SQ_TALK, "NOTICE a :1", 11);
    sendq_push(q_, SQ_OPS, "MODE #c +o a", 12);
    sendq_push(q_, SQ_TALK, "NOTICE a :2", 11);
    sendq_push(q_, SQ_PROT, "KICK #c x :y", 12);
    sendq_push(q_, SQ_OPS, "MODE #c +v b", 12);
    std::vector<std::string> order;
    while (const aQLine* l = sendq_front(q_, T0)) {
        order.emplace_back(l->text, l->len);
        sendq_pop(q_, T0);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"KICK #c x :y", "MODE #c +o a", "MODE #c +v b",
                                               "NOTICE a :1", "NOTICE a :2"}));
    EXPECT_EQ(q_.lines, 0);
    EXPECT_EQ(q_.bytes, 0);

    // Full of replies: a further reply is dropped, a kick pushes out the
    // oldest reply.
    for (int i = 0; i < SENDQ_MAX_LINES; i++) {
        std::string l = "NOTICE a :" + std::to_string(i);
        ASSERT_TRUE(sendq_push(q_, SQ_TALK, l.c_str(), l.size()));
    }
    EXPECT_FALSE(sendq_push(q_, SQ_TALK, "NOTICE a :late", 14));
    EXPECT_TRUE(sendq_push(q_, SQ_PROT, "KICK #c x :y", 12));
    EXPECT_EQ(q_.lines, SENDQ_MAX_LINES);
    EXPECT_EQ(q_.dropped, 2u);
    EXPECT_STREQ(sendq_front(q_, T0)->text, "KICK #c x :y");
    sendq_pop(q_, T0);
    EXPECT_STREQ(sendq_front(q_, T0)->text, "NOTICE a :1");
    // the byte bound counts too
    sendq_clear(q_);
    std::string big(500, 'x');
    int n = 0;
    while (sendq_push(q_, SQ_TALK, big.c_str(), big.size())) n++;
    EXPECT_EQ(n, SENDQ_MAX_BYTES / 500);
}

// Offers the lines to q_ (one write call each) as the socket layer does;
// the lines it would send at once.
Lines offer_all(aSendQ& q, const std::vector<std::pair<int, std::string>>& lines,
                const SqLimits& lim, time_t when) {
    Lines sent;
    for (const auto& [cls, line] : lines) {
        sendq_begin_write(q);
        if (sendq_offer(q, cls, line.c_str(), line.size(), lim, when) == SqOffer::Send) {
            sendq_charge(q, line.size());
            sendq_sent(q, cls, line.c_str(), line.size(), when);
            sent.push_back(line);
        }
    }
    return sent;
}

// Everything q_ holds, in the order it leaves at `when`.
Lines waiting(aSendQ& q, time_t when) {
    Lines out;
    while (const aQLine* l = sendq_front(q, when)) {
        out.emplace_back(l->text, l->len);
        sendq_pop(q, when);
    }
    return out;
}

// A waiting MODE or KICK line takes in the later changes of its kind for
// its channel and class: modes up to MODES (every mode with its parameter),
// kick nicks of the same reason up to the KICK targets; a kick never goes
// before a MODE line of its channel that waits ahead of it.
TEST_F(SendqTest, WaitingLinesTakeInLaterChangesOfTheirChannel) {
    sendq_start(q_, 1, 0, 0, T0);  // one line at once, then the rest waits
    const SqLimits lim{4, 3};
    Lines sent = offer_all(q_,
                           {{SQ_OPS, "JOIN #x"},
                            {SQ_OPS, "MODE #c +o a"},
                            {SQ_OPS, "MODE #d +o z"},
                            {SQ_OPS, "MODE #C +v b"},
                            {SQ_OPS, "MODE #c -o+o c d"},
                            {SQ_OPS, "MODE #c +o e"},   // past MODES: a line of its own
                            {SQ_PROT, "MODE #c +o f"},  // another class
                            {SQ_OPS, "MODE #c +m"},     // a mode without its parameter
                            {SQ_OPS, "MODE #c +o g"},   // behind +m: keeps the order
                            {SQ_PROT, "KICK #c k1 :flood"},
                            {SQ_PROT, "KICK #c k2 :flood"},
                            {SQ_PROT, "KICK #c k3 :caps"},  // another reason
                            {SQ_PROT, "KICK #c k1,k4 :flood"},
                            {SQ_PROT, "KICK #c k5 :flood"},       // past the KICK targets
                            {SQ_PROT, "MODE #c -o+b k6 *!*@k6"},  // into the first line
                            {SQ_PROT, "KICK #c k6 :flood"},
                            {SQ_PROT, "MODE #c -o+b k7 *!*@k7"},  // past MODES
                            {SQ_PROT, "KICK #c k7 :flood"},       // not ahead of its ban
                            {SQ_TALK, "NOTICE joe :one"},
                            {SQ_TALK, "NOTICE joe :two"}},
                           lim, T0);
    EXPECT_EQ(sent, (Lines{"JOIN #x"}));
    EXPECT_EQ(waiting(q_, T0 + 10),
              (Lines{"MODE #c +o-o+b f k6 *!*@k6", "KICK #c k1,k2,k4 :flood", "KICK #c k3 :caps",
                     "KICK #c k5,k6 :flood", "MODE #c -o+b k7 *!*@k7", "KICK #c k7 :flood",
                     "MODE #c +ov-o+o a b c d", "MODE #d +o z", "MODE #c +o e", "MODE #c +m",
                     "MODE #c +o g", "NOTICE joe :one", "NOTICE joe :two"}));
    EXPECT_EQ(q_.lines, 0);
    EXPECT_EQ(q_.bytes, 0);

    // No KICK lists (one target): every kick a line of its own; a merged
    // line stays within SENDQ_MERGE_LINE.
    sendq_start(q_, 1, 0, 0, T0);
    const std::string nick(100, 'n');
    sent = offer_all(q_,
                     {{SQ_OPS, "JOIN #x"},
                      {SQ_PROT, "KICK #c k1 :flood"},
                      {SQ_PROT, "KICK #c k2 :flood"},
                      {SQ_OPS, "MODE #c +oo " + nick + "1 " + nick + "2"},
                      {SQ_OPS, "MODE #c +oo " + nick + "3 " + nick + "4"},
                      {SQ_OPS, "MODE #c +o " + nick + "5"}},
                     {MODES_NO_LIMIT, 1}, T0);
    Lines left = waiting(q_, T0 + 10);
    ASSERT_EQ(left.size(), 4u);
    EXPECT_EQ(left[1], "KICK #c k2 :flood");
    EXPECT_EQ(left[2], "MODE #c +oooo " + nick + "1 " + nick + "2 " + nick + "3 " + nick + "4");
    EXPECT_EQ(left[3], "MODE #c +o " + nick + "5");
}

// On a paced connection the first change of a channel leaves at once; a
// change that follows within the second (or the next) waits for a merge: to
// the second after the last change its line took in, at most
// SENDQ_HOLD_MOST seconds, or until the line is full. The lines of one write
// call never wait for each other; an unpaced bucket holds nothing.
TEST_F(SendqTest, ChangesOfAStormWaitForTheirLine) {
    sendq_start(q_, 0, 0, 0, T0);  // 10 lines, then one a second
    const SqLimits lim{4, 4};
    EXPECT_EQ(offer_all(q_, {{SQ_OPS, "MODE #c +o a1"}, {SQ_OPS, "MODE #c +o a2"}}, lim, T0),
              (Lines{"MODE #c +o a1"}));
    EXPECT_EQ(sendq_front(q_, T0), nullptr);  // held
    EXPECT_EQ(sendq_due(q_, T0), T0 + 1);
    // another channel and the other class are not held by it
    EXPECT_EQ(offer_all(q_, {{SQ_OPS, "MODE #d +o d1"}, {SQ_PROT, "MODE #c -o x"}}, lim, T0),
              (Lines{"MODE #d +o d1", "MODE #c -o x"}));
    EXPECT_EQ(offer_all(q_, {{SQ_OPS, "MODE #c +o a3"}}, lim, T0 + 1), Lines{});
    EXPECT_EQ(sendq_due(q_, T0 + 1), T0 + 2);  // it took in a change: a second more
    EXPECT_EQ(offer_all(q_, {{SQ_OPS, "MODE #c +o a4"}}, lim, T0 + 2), Lines{});
    EXPECT_EQ(sendq_due(q_, T0 + 2), T0 + 2);  // at most SENDQ_HOLD_MOST seconds
    EXPECT_EQ(waiting(q_, T0 + 2), (Lines{"MODE #c +ooo a2 a3 a4"}));
    // a quiet channel's change leaves at once; a full line at once too
    EXPECT_EQ(offer_all(q_,
                        {{SQ_OPS, "MODE #c +o a5"},
                         {SQ_OPS, "MODE #c +o a6"},
                         {SQ_OPS, "MODE #c +o a7"},
                         {SQ_OPS, "MODE #c +o a8"},
                         {SQ_OPS, "MODE #c +o a9"}},
                        lim, T0 + 5),
              (Lines{"MODE #c +o a5"}));
    ASSERT_NE(sendq_front(q_, T0 + 5), nullptr);
    EXPECT_STREQ(sendq_front(q_, T0 + 5)->text, "MODE #c +oooo a6 a7 a8 a9");
    sendq_clear(q_);
    // a kick held behind its channel's held deop-ban leaves with it
    sendq_start(q_, 0, 0, 0, T0);
    EXPECT_EQ(offer_all(q_,
                        {{SQ_PROT, "MODE #c -o+b x *!*@x"},
                         {SQ_PROT, "MODE #c -o+b y *!*@y"},
                         {SQ_PROT, "KICK #c y :flood"}},
                        lim, T0),
              (Lines{"MODE #c -o+b x *!*@x"}));
    EXPECT_EQ(sendq_front(q_, T0), nullptr);
    EXPECT_EQ(
        offer_all(q_, {{SQ_PROT, "MODE #c -o+b z *!*@z"}, {SQ_PROT, "KICK #c z :flood"}}, lim, T0),
        Lines{});
    EXPECT_EQ(waiting(q_, T0), (Lines{"MODE #c -o+b-o+b y *!*@y z *!*@z", "KICK #c y,z :flood"}));
    // the lines of one write call
    sendq_start(q_, 0, 0, 0, T0);
    sendq_begin_write(q_);
    for (const char* line : {"MODE #e +oooo b1 b2 b3 b4", "MODE #e +o b5"}) {
        EXPECT_EQ(sendq_offer(q_, SQ_OPS, line, std::strlen(line), lim, T0), SqOffer::Send);
        sendq_charge(q_, std::strlen(line));
        sendq_sent(q_, SQ_OPS, line, std::strlen(line), T0);
    }
    // an unpaced bucket
    sendq_start(q_, 1000, 1000000, 1 << 20, T0);
    EXPECT_EQ(offer_all(q_, {{SQ_OPS, "MODE #c +o a1"}, {SQ_OPS, "MODE #c +o a2"}}, lim, T0),
              (Lines{"MODE #c +o a1", "MODE #c +o a2"}));
}

// While protection and mode lines wait, one line in SENDQ_REPLY_EVERY is an
// answer to a user of the userlist; answers, and replies to strangers, take
// turns by the nick they go to, so one caller's many answers do not hold up
// another's; the strangers' replies leave last.
TEST_F(SendqTest, AnswersGetTheirShareAndTakeTurnsByCaller) {
    sendq_start(q_, 0, 0, 0, T0);
    std::vector<std::pair<int, std::string>> lines;
    for (int i = 0; i < 10; i++) lines.push_back({SQ_OPS, "JOIN #j" + std::to_string(i)});
    for (int i = 0; i < 6; i++) lines.push_back({SQ_PROT, "KICK #k" + std::to_string(i) + " x :y"});
    lines.push_back({SQ_TALK, "NOTICE stranger :hi"});
    for (int i = 0; i < 4; i++) lines.push_back({SQ_REPLY, "NOTICE flood :" + std::to_string(i)});
    lines.push_back({SQ_REPLY, "NOTICE Owner :answer"});
    lines.push_back({SQ_REPLY, "NOTICE owner :second"});
    EXPECT_EQ(offer_all(q_, lines, {4, 4}, T0).size(), 10u);
    EXPECT_EQ(waiting(q_, T0 + 100),
              (Lines{"NOTICE flood :0", "KICK #k0 x :y", "KICK #k1 x :y", "NOTICE Owner :answer",
                     "KICK #k2 x :y", "KICK #k3 x :y", "NOTICE flood :1", "KICK #k4 x :y",
                     "KICK #k5 x :y", "NOTICE owner :second", "NOTICE flood :2", "NOTICE flood :3",
                     "NOTICE stranger :hi"}));
}

// Through the output helpers: an answer to a user of the userlist goes in
// SQ_REPLY, one to a stranger in SQ_TALK.
TEST_F(SendqTest, AnswersToKnownUsersLeaveBeforeTheStrangers) {
    make_user("owner", 100, "*", {"*!owner@owner.host"});
    EXPECT_EQ(reply_class("owner!owner@owner.host"), SQ_REPLY);
    EXPECT_EQ(reply_class("someone!else@where"), SQ_TALK);
    sendq_start(bot->sendq, 0, 0, 0, now);
    for (int i = 0; i < 10; i++) to_server("JOIN #j%i", i);
    pipe->sent();
    send_to_user("someone!else@where", "for a stranger");
    to_server("MODE #c +o a");
    send_to_user("owner!owner@owner.host", "for the owner");
    now = T0 + 100;
    server_drain(bot);
    pipe->expect_sent(
        {"NOTICE owner :for the owner", "MODE #c +o a", "NOTICE someone :for a stranger"});
}

TEST_F(SendqTest, ClassAndBypassByTheCommandWord) {
    struct Row {
        const char* line;
        int cls;
        bool bypass_registered, bypass_registering;
    };
    const std::vector<Row> rows = {
        {"KICK #c a :b", SQ_PROT, false, false},
        {"kick #c a :b", SQ_PROT, false, false},
        {"MODE #c +o a", SQ_OPS, false, false},
        {"JOIN #c", SQ_OPS, false, false},
        {"KICKS #c", SQ_OPS, false, false},
        {"PRIVMSG #c :hi", SQ_TALK, false, false},
        {"NOTICE a :hi", SQ_TALK, false, false},
        {"PONG :irc.test", SQ_OPS, true, true},
        {"QUIT :bye", SQ_OPS, true, true},
        {"PASS :secret", SQ_OPS, true, true},
        {"CAP LS 302", SQ_OPS, true, true},
        {"CAP", SQ_OPS, true, true},
        {"AUTHENTICATE PLAIN", SQ_OPS, true, true},
        {"NICK Vorn", SQ_OPS, false, true},
        {"USER vorn . . :Vorn", SQ_OPS, false, true},
        {"PONGO", SQ_OPS, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::size_t len = std::strlen(row.line);
        EXPECT_EQ(sendq_class_of(row.line, len), row.cls);
        EXPECT_EQ(sendq_bypass(row.line, len, true), row.bypass_registered);
        EXPECT_EQ(sendq_bypass(row.line, len, false), row.bypass_registering);
    }
}

TEST_F(SendqTest, SendqWords) {
    struct Row {
        const char* words;
        bool ok;
        int burst, rate, budget;
    };
    const std::vector<Row> rows = {
        {"10 1", true, 10, 1000, 0},
        {"5 0.5 2048", true, 5, 500, 2048},
        {"20 2.25 # a comment", true, 20, 2250, 0},
        {"0 1", false, 0, 0, 0},
        {"10", false, 0, 0, 0},
        {"10 0", false, 0, 0, 0},
        {"10 1.0001", false, 0, 0, 0},
        {"10 x", false, 0, 0, 0},
        {"10 1 100", false, 0, 0, 0},  // below one line's bytes
        {"1001 1", false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        aServer sp{};
        std::string words = row.words;
        EXPECT_EQ(parse_sendq(&sp, words.data()), row.ok);
        EXPECT_EQ(sp.sq_burst, row.burst);
        EXPECT_EQ(sp.sq_rate, row.rate);
        EXPECT_EQ(sp.sq_budget, row.budget);
    }
}

TEST_F(SendqTest, KicktargetsWords) {
    const struct {
        const char* words;
        int want;  // -1: refused, the setting unchanged
    } rows[] = {{"1", 1},   {"4", 4},  {"20 # RFC 2812 lists", 20},
                {"21", -1}, {"0", -1}, {"2.5", -1},
                {"x", -1},  {"", -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.words);
        aServer sp{};
        sp.kick_targets = 7;
        std::string words = row.words;
        EXPECT_EQ(parse_kicktargets(&sp, words.data()), row.want > 0);
        EXPECT_EQ(sp.kick_targets, row.want > 0 ? row.want : 7);
    }
}

// SENDQ and KICKTARGETS lines belong to the SERVER line before them.
TEST_F(SendqTest, SettingsLinesNeedTheirServer) {
    const struct {
        const char* line;
        const char* printed;
    } rows[] = {
        {"SENDQ 5 1", "init: Warning: SENDQ without a SERVER line before it (ignored)\n"},
        {"KICKTARGETS 3", "init: Warning: KICKTARGETS without a SERVER line before it (ignored)\n"},
        {"SERVER a.test 6667", ""},
        {"SENDQ x", "init: Warning: Bad SENDQ for a.test (ignored)\n"},
        {"SENDQ 5 2", ""},
        {"KICKTARGETS 99", "init: Warning: Bad KICKTARGETS for a.test (ignored)\n"},
        {"KICKTARGETS 3", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        std::string line = row.line;
        testing::internal::CaptureStdout();
        readcfgfile_callback(line.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
    }
    const aServer& sp = serverBASE[serverSIZE - 1];
    EXPECT_EQ(sp.sq_burst, 5);
    EXPECT_EQ(sp.kick_targets, 3);
}

// Through the output helpers: a burst leaves at once, what follows waits
// and leaves by class as the seconds pass; PONG never waits; the loop's
// wake-up names the second; a closed connection loses its lines.
TEST_F(SendqTest, OutputHelpersGoThroughTheQueue) {
    sendq_start(bot->sendq, 0, 0, 0, now);
    for (int i = 0; i < 12; i++) send_to_user("joe", "reply %i", i);
    Lines sent = pipe->sent();
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent.back(), "NOTICE joe :reply 9");
    sendkick("#nowhere", "evil", "flood");
    to_server("PONG :irc.test");
    pipe->expect_sent({"PONG :irc.test"});
    EXPECT_EQ(bot->sendq.lines, 3);
    time_t due = 0;
    doit_fill_sets(&due);
    EXPECT_EQ(due, T0 + 2);  // the PONG's line too is paid for
    server_drain(bot);
    pipe->expect_nothing();  // still T0: nothing more
    now = T0 + 1;
    server_drain(bot);
    pipe->expect_nothing();  // the PONG's line is paid first
    now = T0 + 2;
    server_drain(bot);
    pipe->expect_sent({"KICK #nowhere evil :flood"});
    now = T0 + 4;
    server_drain(bot);
    pipe->expect_sent({"NOTICE joe :reply 10", "NOTICE joe :reply 11"});
    EXPECT_EQ(bot->sendq.lines, 0);
    // the budget recovered: a line leaves at once again
    now = T0 + 30;
    to_server("PRIVMSG #c :hello");
    pipe->expect_sent({"PRIVMSG #c :hello"});

    for (int i = 0; i < 20; i++) send_to_user("joe", "more %i", i);
    pipe->sent();
    EXPECT_GT(bot->sendq.lines, 0);
    close_socket(&bot->sock);
    server_drain(bot);
    EXPECT_EQ(bot->sendq.lines, 0);
    EXPECT_EQ(sendq_front(bot->sendq, now), nullptr);
}

// A QUIT ends the connection: what still waits (the reply that announced
// the quit among it) goes out ahead of it, in class order.
TEST_F(SendqTest, WaitingLinesLeaveAheadOfAQuit) {
    sendq_start(bot->sendq, 0, 0, 0, now);
    for (int i = 0; i < 10; i++) send_to_user("joe", "reply %i", i);
    pipe->sent();
    send_to_user("owner", "Switching servers...");
    sendkick("#c", "evil", "flood");
    EXPECT_EQ(bot->sendq.lines, 2);
    to_server("QUIT :Switching servers...");
    pipe->expect_sent({"KICK #c evil :flood", "NOTICE owner :Switching servers...",
                       "QUIT :Switching servers..."});
    EXPECT_EQ(bot->sendq.lines, 0);
}

}  // namespace
}  // namespace vorn::test
