// Exact server lines that a real server never sends: the bot against a small
// scripted server that answers its registration and then writes overlong
// lines, NUL bytes and garbage. After each the bot must still answer PING
// and obey its owner.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "harness.h"

namespace vorn::e2e {
namespace {

class Scripted : public Scenario {
protected:
    // Starts the bot on the scripted server and plays the server's part of
    // the registration and of the bot's join of #vorn.
    bool bring_online() {
        spec_.userlist = owner_entry();
        bot_ = std::make_unique<Bot>(server_.port(), spec_);
        bot_->start();
        if (!server_.accept()) {
            ADD_FAILURE() << "the bot did not connect";
            return false;
        }
        if (!server_.expect(
                [](const Line& l) { return l.command == "NICK" && l.param(0) == "Vorn"; },
                "NICK Vorn"))
            return false;
        auto user = server_.wait_for([](const Line& l) { return l.command == "USER"; });
        if (!user) {
            ADD_FAILURE() << "no USER line";
            return false;
        }
        EXPECT_EQ(user->param(0), "qvorn");
        EXPECT_EQ(user->last(), "Quillvorn under test");
        server_.send(":irc.script 001 Vorn :Welcome to the scripted network Vorn");
        server_.send(":irc.script 376 Vorn :End of /MOTD command.");
        if (!server_.expect(
                [](const Line& l) { return l.command == "WHOIS" && l.param(0) == "Vorn"; },
                "WHOIS of itself after the MOTD"))
            return false;
        if (!server_.expect(
                [](const Line& l) { return l.command == "JOIN" && l.param(0) == "#vorn"; },
                "JOIN #vorn"))
            return false;
        server_.send(":Vorn!qvorn@127.0.0.1 JOIN :#vorn");
        server_.send(":irc.script 353 Vorn = #vorn :@Vorn");
        server_.send(":irc.script 366 Vorn #vorn :End of /NAMES list.");
        return server_.expect(
            [](const Line& l) { return l.command == "WHO" && l.param(0) == "#vorn"; },
            "WHO #vorn after its join");
    }
    // The bot answers a PING with the same token.
    bool answers_ping(const std::string& token) {
        server_.send("PING :" + token);
        return server_.expect(
            [&](const Line& l) { return l.command == "PONG" && l.last() == token; },
            "PONG :" + token);
    }
    // The bot still obeys its owner: a command gets its reply.
    bool obeys_owner() {
        server_.send(":Owner!owner@127.0.0.1 PRIVMSG Vorn :!set #vorn MDL");
        return server_.expect(
            [](const Line& l) {
                return l.command == "NOTICE" && l.param(0) == "Owner" &&
                       l.last() == "Value for #vorn: 7";
            },
            "the SET reply");
    }

    ScriptedServer server_;
    BotSpec spec_;
    std::unique_ptr<Bot> bot_;
};

TEST_F(Scripted, AnswersPingWithAndWithoutPrefix) {
    limit(30s);
    ASSERT_TRUE(bring_online());
    EXPECT_TRUE(answers_ping("irc.script"));
    server_.send(":irc.script PING :token-42");
    EXPECT_TRUE(
        server_.expect([](const Line& l) { return l.command == "PONG" && l.last() == "token-42"; },
                       "PONG :token-42"));
}

std::string garbage_stream() {
    std::mt19937 rng(1234);
    std::string g;
    // Lines of random bytes (no line ends inside), then lines that look like
    // commands with their parameters missing or malformed.
    for (int n = 0; n < 40; ++n) {
        int len = static_cast<int>(rng() % 300);
        for (int i = 0; i < len; ++i) {
            char c = static_cast<char>(rng() % 256);
            if (c == '\n' || c == '\r') c = 'x';
            g += c;
        }
        g += "\r\n";
    }
    for (const char* l : {":",
                          ": ",
                          "::::",
                          ":irc.script",
                          ":irc.script ",
                          "999999999999999999999 x",
                          ":irc.script 0",
                          ":irc.script -5 Vorn",
                          ":irc.script 433",
                          ":irc.script 433 Vorn",
                          ":irc.script 352",
                          ":irc.script 311 Vorn",
                          ":irc.script 367 Vorn #vorn",
                          ":irc.script 324 Vorn #vorn +lk",
                          ":a!b@c MODE",
                          ":a!b@c MODE #vorn",
                          ":a!b@c MODE #vorn +oooooooooooooooobbbbbbbbbkkkkkkllll",
                          ":a!b@c MODE Vorn",
                          ":a!b@c KICK",
                          ":a!b@c KICK #vorn",
                          ":a!b@c JOIN",
                          ":a!b@c PART",
                          ":a!b@c NICK",
                          ":a!b@c QUIT",
                          ":a!b@c TOPIC #vorn",
                          ":a!b@c INVITE",
                          ":a!b@c PRIVMSG",
                          ":a!b@c PRIVMSG Vorn",
                          ":a!b@c PRIVMSG Vorn :\x01",
                          ":a!b@c PRIVMSG #vorn :\x01PING",
                          ":a!b@c NOTICE Vorn :\x01PING x",
                          "PRIVMSG Vorn :!die",
                          "ERRORS",
                          "JOIN #vorn",
                          "\x01\x02\x03",
                          " PING",
                          "NICK"})
        g += std::string(l) + "\r\n";
    return g;
}

// A string literal with its NUL bytes kept.
template <std::size_t N>
std::string bytes(const char (&a)[N]) {
    return std::string(a, N - 1);
}

struct HostileCase {
    const char* what;
    std::string bytes;
};

// Each hostile input leaves the bot answering PING and obeying its owner.
TEST_F(Scripted, SurvivesOverlongLinesNulBytesAndGarbage) {
    limit(45s);
    ASSERT_TRUE(bring_online());
    const HostileCase cases[] = {
        {"a line of 600 characters", ":irc.script NOTICE Vorn :" + std::string(600, 'a') + "\r\n"},
        {"a 600-character command line from the owner",
         ":Owner!owner@127.0.0.1 PRIVMSG Vorn :!set #vorn MDL " + std::string(600, '9') + "\r\n"},
        {"a line of 2000 characters without a line end, then one", std::string(2000, 'c') + "\r\n"},
        {"a NUL byte inside a line",
         bytes(":Owner!owner@127.0.0.1 PRIVMSG Vorn :!set #vorn\0MDL 5\r\n")},
        {"NUL bytes alone", bytes("\0\0\0\r\n\0\r\n")},
        {"a stream of garbage", garbage_stream()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_.write_raw(c.bytes);
        // Bytes after a NUL in one read are dropped, line end included: a
        // line end of its own, in a later read, closes whatever was left open.
        std::this_thread::sleep_for(300ms);
        server_.write_raw("\r\n");
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(answers_ping("after-" + std::to_string(n++)));
        ASSERT_TRUE(obeys_owner());
    }
    EXPECT_TRUE(bot_->process().running()) << "the bot is gone";
}

// A server that closes the connection 0.3 s after each registration: the
// bot is back CDELAY seconds after its last attempt, at most a second later
// (with CDELAY 0 within the second), not after the loop's idle wait.
class ScriptedReconnect : public Scenario, public ::testing::WithParamInterface<int> {};

TEST_P(ScriptedReconnect, ComesBackCdelaySecondsAfterTheLastAttempt) {
    const int cdelay = GetParam();
    limit(45s);
    ScriptedServer server;
    BotSpec spec;
    spec.userlist = owner_entry();
    spec.extra = {"SET CDELAY " + std::to_string(cdelay)};
    Bot bot(server.port(), spec);
    bot.start();
    ASSERT_TRUE(server.accept()) << "the bot did not connect";
    auto attempt = Clock::now();
    const auto within = std::chrono::milliseconds((cdelay + 5) * 1000);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("connection " + std::to_string(round));
        ASSERT_TRUE(server.expect([](const Line& l) { return l.command == "USER"; }, "USER"));
        server.send(":irc.script 001 Vorn :Welcome to the scripted network Vorn");
        server.send(":irc.script 376 Vorn :End of /MOTD command.");
        const auto registered = Clock::now();
        ASSERT_TRUE(server.expect(
            [](const Line& l) { return l.command == "WHOIS" && l.param(0) == "Vorn"; },
            "WHOIS of itself: the bot is registered"));
        std::this_thread::sleep_until(registered + 300ms);
        server.hang_up();
        ASSERT_TRUE(server.accept(within))
            << "no new connection within " << within.count() << " ms";
        const auto next = Clock::now();
        const double gap = std::chrono::duration<double>(next - attempt).count();
        // Slack for the scheduling of two processes on a loaded machine.
        EXPECT_GE(gap, cdelay - 0.1) << "the next attempt came too early";
        EXPECT_LE(gap, cdelay + 1.3) << "the next attempt came late";
        attempt = next;
    }
}

INSTANTIATE_TEST_SUITE_P(Cdelay, ScriptedReconnect, ::testing::Values(3, 0),
                         [](const auto& p) { return "cdelay" + std::to_string(p.param); });

// Plays the server's part of a registration (with a 005 line of `isupport`
// when given): false when the bot's NICK and USER do not come.
bool register_bot(ScriptedServer& server, const std::string& isupport = "") {
    if (!server.expect([](const Line& l) { return l.command == "USER"; }, "USER")) return false;
    server.send(":irc.script 001 Vorn :Welcome to the scripted network Vorn");
    if (!isupport.empty()) server.send(":irc.script 005 Vorn " + isupport + " :are supported");
    server.send(":irc.script 376 Vorn :End of /MOTD command.");
    return true;
}

// A server that writes each JOIN in a segment of its own (ircd-hybrid does,
// Ergo at times): 50 known users rejoining get their ops in at most
// ceil(50 / MODES) + 1 MODE lines on the bot's default pace (10 lines at
// once, then one a second), the first at once and the others in the line
// that waits, instead of a line for each.
TEST_F(Scripted, JoinsInSegmentsOfTheirOwnShareModeLines) {
    limit(60s);
    constexpr int kModes = 4;
    constexpr int kJoins = 50;
    ScriptedServer server;
    BotSpec spec;
    spec.userlist = owner_entry() + user_entry("aops", "*!aop@*", "#vorn", 50, true);
    Bot bot(server.port(), spec);
    bot.start();
    ASSERT_TRUE(server.accept()) << "the bot did not connect";
    ASSERT_TRUE(register_bot(server, "MODES=" + std::to_string(kModes)));
    ASSERT_TRUE(server.expect(
        [](const Line& l) { return l.command == "JOIN" && l.param(0) == "#vorn"; }, "JOIN #vorn"));
    server.send(":Vorn!qvorn@127.0.0.1 JOIN :#vorn");
    server.send(":irc.script 353 Vorn = #vorn :@Vorn");
    server.send(":irc.script 366 Vorn #vorn :End of /NAMES list.");
    ASSERT_TRUE(server.expect(
        [](const Line& l) { return l.command == "WHO" && l.param(0) == "#vorn"; }, "WHO #vorn"));
    server.send(":irc.script 352 Vorn #vorn qvorn 127.0.0.1 irc.script Vorn H@ :0 Quillvorn");
    server.send(":irc.script 315 Vorn #vorn :End of /WHO list.");
    std::this_thread::sleep_for(1500ms);  // the bot's own lines of the join leave first
    server.set_nodelay();
    const auto start = Clock::now();
    for (int i = 0; i < kJoins; i++) {
        server.send(":j" + std::to_string(i) + "!aop@aop.host JOIN :#vorn");
        std::this_thread::sleep_for(4ms);  // a segment, and a read of the bot, each
    }
    std::set<std::string> opped;
    int lines = 0;
    std::size_t most = 0;
    while (static_cast<int>(opped.size()) < kJoins) {
        auto mode = server.wait_for(
            [](const Line& l) {
                return l.command == "MODE" && l.param(0) == "#vorn" &&
                       l.param(1).rfind("+o", 0) == 0;
            },
            45000ms);
        if (!mode) break;
        lines++;
        most = std::max(most, mode->params.size() - 2);
        for (std::size_t n = 2; n < mode->params.size(); n++) opped.insert(mode->params[n]);
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("[ figures  ] %d auto-ops of JOINs in separate segments: %d MODE lines, %.1f s\n",
                kJoins, lines, took);
    EXPECT_EQ(static_cast<int>(opped.size()), kJoins);
    EXPECT_LE(lines, (kJoins + kModes - 1) / kModes + 1);
    EXPECT_LE(most, static_cast<std::size_t>(kModes));
}

// Server restarts: each time the bot registers again it is back on its
// channel within a second, whatever its rejoin clock says (the rejoin step
// once waited up to 9 seconds after the last one). VORN_E2E_RESTARTS sets
// how many restarts (25 by default).
TEST_F(Scripted, BackOnTheChannelWithinASecondOfEachRegistration) {
    const char* env = std::getenv("VORN_E2E_RESTARTS");
    const int restarts = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 25;
    limit(std::chrono::seconds(30 + restarts * 4));
    ScriptedServer server;
    BotSpec spec;
    spec.userlist = owner_entry();
    spec.extra = {"SET CDELAY 0"};
    Bot bot(server.port(), spec);
    bot.start();
    std::vector<double> waits;
    for (int round = 0; round <= restarts; ++round) {
        SCOPED_TRACE("connection " + std::to_string(round));
        ASSERT_TRUE(server.accept(8000ms)) << "no new connection";
        ASSERT_TRUE(register_bot(server));
        const auto registered = Clock::now();
        ASSERT_TRUE(server.expect(
            [](const Line& l) { return l.command == "JOIN" && l.param(0) == "#vorn"; },
            "JOIN #vorn", 12000ms));
        const double wait = std::chrono::duration<double>(Clock::now() - registered).count();
        if (round > 0) waits.push_back(wait);  // the first connection was never slow
        EXPECT_LE(wait, 1.0) << "JOIN " << wait << " s after the registration";
        server.send(":Vorn!qvorn@127.0.0.1 JOIN :#vorn");
        server.hang_up();  // the server restarts
    }
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        std::printf(
            "[ figures  ] %zu restarts: JOIN after the registration median %.3f s, max %.3f s\n",
            waits.size(), waits[waits.size() / 2], waits.back());
    }
}

}  // namespace
}  // namespace vorn::e2e
