// The modes and kicks of one batch of server input leave together at its
// end: MODE lines of MODES (or OPMODES) modes, KICK lines of the server's
// KICK target count, protection before auto-ops.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "guard_fixture.h"
#include "irc/isupport.h"
#include "irc/output.h"
#include "net/sendq.h"
#include "net/socket.h"

namespace vorn::test {
namespace {

class BatchTest : public GuardTest {
protected:
    // Every line reaches the bot in one read: one batch of input.
    void feed_batch(const std::vector<std::string>& lines) {
        std::string raw;
        for (const std::string& l : lines) raw += l + "\r\n";
        pipe->write_raw(raw);
        pipe->handle_input();
    }
};

// A rejoin of 50 auto-op users after a netsplit: ceil(50 / n) MODE lines.
TEST_F(BatchTest, JoinBurstOpsInLinesOfModesOrOpmodes) {
    struct Row {
        const char* token;  // the server's 005 word, or none
        int opmodes;
        std::size_t per_line;
    };
    const std::vector<Row> rows = {
        {nullptr, 4, 4},      // no MODES: OPMODES
        {nullptr, 6, 6},      // no MODES: OPMODES
        {"MODES=20", 4, 20},  // the server's word decides
        {"MODES=5", 10, 5},   // also below OPMODES
        {"MODES", 3, 50},     // MODES without a count: no limit, one line holds them all
        {"MODES=", 3, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token != nullptr ? row.token : "no MODES");
        isupport_reset(bot->isupport);
        if (row.token != nullptr) isupport_token(bot->isupport, row.token);
        bot->DefaultVars[VAR_OPMODES].value = row.opmodes;
        enter("#c", {});
        std::vector<std::string> joins;
        for (int i = 0; i < 50; i++)
            joins.push_back(":a" + std::to_string(i) + "!aopy@aop.host JOIN :#c");
        feed_batch(joins);
        Lines sent = pipe->sent();
        ASSERT_EQ(sent.size(), (50 + row.per_line - 1) / row.per_line);
        std::vector<std::string> opped;
        for (const std::string& line : sent) {
            ASSERT_EQ(line.rfind("MODE #c +", 0), 0u) << line;
            std::size_t sp = line.find(' ', 9);
            std::string letters = line.substr(9, sp - 9);
            EXPECT_EQ(letters, std::string(letters.size(), 'o')) << line;
            std::size_t before = opped.size();
            for (std::size_t at = sp; at != std::string::npos; at = line.find(' ', at + 1)) {
                std::size_t end = line.find(' ', at + 1);
                opped.push_back(line.substr(at + 1, end == std::string::npos ? end : end - at - 1));
            }
            EXPECT_EQ(opped.size() - before, letters.size()) << line;
            EXPECT_LE(letters.size(), row.per_line);
        }
        ASSERT_EQ(opped.size(), 50u);
        for (int i = 0; i < 50; i++)
            EXPECT_EQ(opped[static_cast<std::size_t>(i)],
                      std::string("a").append(std::to_string(i)));
    }
}

// Flooders punished in one batch share KICK lines where TARGMAX allows, or
// the server's KICKTARGETS setting (or its RFC2812) while its 005 names no TARGMAX.
TEST_F(BatchTest, KicksShareLinesByTargmax) {
    struct Row {
        const char* token;
        int setting;  // KICKTARGETS of the server, 0 none
        Lines want;
    };
    const std::string why = " :Get out you flooder!";
    const std::vector<Row> rows = {
        {nullptr, 0, {"KICK #c f1" + why, "KICK #c f2" + why, "KICK #c f3" + why}},
        {"TARGMAX=PRIVMSG:4,KICK:1",
         0,
         {"KICK #c f1" + why, "KICK #c f2" + why, "KICK #c f3" + why}},
        {"TARGMAX=NOTICE:4,KICK:2,WHOIS:1", 0, {"KICK #c f1,f2" + why, "KICK #c f3" + why}},
        {"TARGMAX=KICK:", 0, {"KICK #c f1,f2,f3" + why}},
        {nullptr, 2, {"KICK #c f1,f2" + why, "KICK #c f3" + why}},
        {"TARGMAX=KICK:1", 3, {"KICK #c f1" + why, "KICK #c f2" + why, "KICK #c f3" + why}},
        {"RFC2812", 0, {"KICK #c f1,f2,f3" + why}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token != nullptr ? row.token : "no TARGMAX");
        SCOPED_TRACE(row.setting);
        isupport_reset(bot->isupport, row.setting);  // a new connection to that server
        if (row.token != nullptr) isupport_token(bot->isupport, row.token);
        aChan* Chan = enter(
            "#c",
            {{"f1", "f", "f1.host", ""}, {"f2", "f", "f2.host", ""}, {"f3", "f", "f3.host", ""}});
        set(Chan, VAR_FL, 2);
        set(Chan, VAR_FPL, 1);
        std::vector<std::string> lines;
        for (int round = 0; round < 3; round++) {  // the third line of each comes after his kick
            for (const char* n : {"f1", "f2", "f3"}) {
                lines.push_back(std::string(":") + n + "!f@" + n + ".host PRIVMSG #c :spam");
            }
        }
        feed_batch(lines);
        Lines sent = pipe->sent();
        Lines kicks;
        for (const std::string& l : sent) {
            if (l.rfind("KICK ", 0) == 0) kicks.push_back(l);
        }
        EXPECT_EQ(kicks, row.want);
    }
}

// The MODE lines sent for `lines`: how many, and every nick they op (in order).
struct Opped {
    int lines = 0;
    std::vector<std::string> nicks;
    std::size_t most = 0;  // the most modes in one line
};
Opped ops_in(const Lines& sent, const std::string& chan) {
    Opped o;
    for (const std::string& line : sent) {
        if (line.rfind("MODE " + chan + " +", 0) != 0) continue;
        std::vector<std::string> words;
        std::size_t at = 0;
        while (at <= line.size()) {
            std::size_t end = line.find(' ', at);
            if (end == std::string::npos) end = line.size();
            if (end > at) words.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        if (words.size() < 4 || words[2].find_first_not_of("+o") != std::string::npos) continue;
        o.lines++;
        o.most = std::max(o.most, words.size() - 3);
        for (std::size_t i = 3; i < words.size(); i++) o.nicks.push_back(words[i]);
    }
    return o;
}

// A server that writes each JOIN in a segment of its own: every JOIN is a
// batch of one auto-op, read in its own pass. On the default bucket (10
// lines, then one a second) the first op leaves at once and the others wait
// in a line that takes them in up to MODES, so 50 auto-ops take at most
// ceil(50 / MODES) + 1 MODE lines (before: one line each), as long as they
// come faster than MODES in SENDQ_HOLD_MOST seconds (a line waits no longer).
TEST_F(BatchTest, JoinsReadOneByOneShareTheWaitingModeLine) {
    const struct {
        int modes;
        int per_second;  // JOINs read in each second
    } rows[] = {{4, 50}, {4, 25}, {4, 17}, {4, 5}, {5, 50}, {5, 17}, {5, 5}, {20, 50}, {20, 17}};
    for (const auto& [modes, per_second] : rows) {
        SCOPED_TRACE("MODES=" + std::to_string(modes) + ", " + std::to_string(per_second) +
                     " JOINs a second");
        isupport_reset(bot->isupport);
        pipe->feed(":irc.test 005 guard MODES=" + std::to_string(modes) + " :are supported");
        enter("#c", {});
        sendq_start(bot->sendq, 0, 0, 0, now);  // the default bucket, full
        const time_t start = now;
        Lines sent;
        for (int i = 0; i < 50; i++) {
            now = start + i / per_second;
            pipe->feed(":a" + std::to_string(i) + "!aopy@aop.host JOIN :#c");
            server_drain(bot);  // the loop's drain after the read
            for (const std::string& l : pipe->sent()) sent.push_back(l);
        }
        for (int s = 50 / per_second; s < 60 && bot->sendq.lines > 0; s++) {
            now = start + s;
            server_drain(bot);
            for (const std::string& l : pipe->sent()) sent.push_back(l);
        }
        EXPECT_EQ(bot->sendq.lines, 0);
        Opped o = ops_in(sent, "#c");
        ASSERT_EQ(o.nicks.size(), 50u) << ::testing::PrintToString(sent);
        for (int i = 0; i < 50; i++) {
            const std::string want = std::string("a").append(std::to_string(i));
            EXPECT_EQ(o.nicks[static_cast<std::size_t>(i)], want);
        }
        EXPECT_LE(o.lines, (50 + modes - 1) / modes + 1) << ::testing::PrintToString(sent);
        EXPECT_LE(o.most, static_cast<std::size_t>(modes));
        now = start + 100;
    }
}

// The storm of a netsplit rejoin and a flood, each line read on its own,
// and the owner asking for the current channel in the middle of it: his
// answer leaves with the first lines after it, before the kicks and
// auto-ops that wait; a stranger's answer waits for all of them.
TEST_F(BatchTest, OwnersAnswerLeavesBeforeTheWaitingStorm) {
    isupport_reset(bot->isupport);  // no KICK lists: a line for every flooder
    std::vector<Member> flooders;
    for (int i = 0; i < 30; i++) flooders.push_back({"f" + std::to_string(i), "f", "f.host", ""});
    aChan* Chan = enter("#c", flooders);
    set(Chan, VAR_FL, 3);
    set(Chan, VAR_FPL, 1);
    sendq_start(bot->sendq, 0, 0, 0, now);
    const time_t start = now;
    Lines sent;
    auto read = [&](const std::string& line) {
        pipe->feed(line);
        server_drain(bot);
        for (const std::string& l : pipe->sent()) sent.push_back(l);
    };
    for (int i = 0; i < 50; i++) read(":a" + std::to_string(i) + "!aopy@aop.host JOIN :#c");
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 30; i++)
            read(":f" + std::to_string(i) + "!f@f.host PRIVMSG #c :flood " + std::to_string(round));
    }
    const std::size_t asked = sent.size();
    ASSERT_GT(bot->sendq.lines, 20);
    read(":stranger!s@s.host PRIVMSG guard :hello there");  // spied, no answer
    read(":owner!owner@owner.host PRIVMSG guard :-cchan");
    for (int s = 1; s < 120 && bot->sendq.lines > 0; s++) {
        now = start + s;
        server_drain(bot);
        for (const std::string& l : pipe->sent()) sent.push_back(l);
    }
    auto at = [&](const std::string& head) {
        for (std::size_t i = sent.size(); i-- > 0;)
            if (sent[i].rfind(head, 0) == 0) return i;
        return std::string::npos;
    };
    const std::size_t answer = at("NOTICE owner :Current channel: #c");
    ASSERT_NE(answer, std::string::npos) << ::testing::PrintToString(sent);
    EXPECT_LE(answer, asked + SENDQ_REPLY_EVERY - 1);  // with the next lines the bucket allows
    EXPECT_LT(answer, at("KICK #c "));
    EXPECT_LT(answer, at("MODE #c +o"));
    int kicks = 0;
    for (const std::string& l : sent) kicks += l.rfind("KICK #c f", 0) == 0 ? 1 : 0;
    EXPECT_EQ(kicks, 30);
}

// In one batch the protection modes leave first, then the kicks, then the
// auto-ops; a deop-ban asked twice goes once.
TEST_F(BatchTest, ProtectionBeforeKicksBeforeAutoOps) {
    aChan* Chan =
        enter("#c", {{"evil", "evil", "evil.host", "@"}, {"vip", "vip", "vip.host", "@"}});
    set(Chan, VAR_PROT, 1);
    find_handle("vip")->prot = 4;
    feed_batch({":aopy!aopy@aop.host JOIN :#c", ":evil!evil@evil.host MODE #c -o vip"});
    const std::string ban = format_uh("evil!evil@evil.host", 1);
    pipe->expect_sent({"MODE #c -o+bo evil " + ban + " vip",
                       "KICK #c evil :\x02vip!vip@vip.host is Protected\x02", "MODE #c +o aopy"});
}

// Two minutes of requests by 30 users of level 10, each asking once a
// second while the server takes one line a second: the owner's answer
// leaves within two seconds of his asking, and every one of the 30 is
// still answered (no caller starves another).
TEST_F(BatchTest, OwnersAnswerLeavesSoonDuringARequestFloodByManyUsers) {
    for (int i = 0; i < 30; i++) {
        const std::string handle = "low" + std::to_string(i);
        const std::string mask = "*!" + handle + "@low.host";
        make_user(handle.c_str(), 10, "*", {mask.c_str()});
    }
    enter("#c", {});
    sendq_start(bot->sendq, 0, 0, 0, now);  // the default bucket: one line a second
    const time_t start = now;
    std::vector<std::pair<time_t, std::string>> sent;
    auto take = [&] {
        for (const std::string& l : pipe->sent()) sent.emplace_back(now, l);
    };
    for (int s = 0; s < 120; s++) {
        now = start + s;
        for (int i = 0; i < 30; i++) {
            const std::string n = "low" + std::to_string(i);
            pipe->feed(":" + n + "!" + n + "@low.host PRIVMSG guard :-usage op");
        }
        if (s == 60) pipe->feed(":owner!owner@owner.host PRIVMSG guard :-cchan");
        server_drain(bot);
        take();
    }
    time_t answered = 0;
    std::set<std::string> answered_low;
    for (const auto& [at, line] : sent) {
        if (answered == 0 && line.rfind("NOTICE owner :Current channel:", 0) == 0) answered = at;
        if (line.rfind("NOTICE low", 0) == 0)
            answered_low.insert(line.substr(7, line.find(' ', 7) - 7));
    }
    ASSERT_NE(answered, 0) << "the owner was never answered";
    EXPECT_LE(answered - (start + 60), 2);
    EXPECT_EQ(answered_low.size(), 30u) << "a caller of the flood was never answered";
}

}  // namespace
}  // namespace vorn::test
