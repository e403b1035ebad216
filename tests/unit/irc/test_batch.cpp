// The modes and kicks of one batch of server input leave together at its
// end: MODE lines of MODES (or OPMODES) modes, KICK lines of the server's
// KICK target count, protection before auto-ops.
#include <string>
#include <vector>

#include "guard_fixture.h"
#include "irc/isupport.h"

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
        {"MODES", 3, 3},      // MODES without a count names no limit: OPMODES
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

}  // namespace
}  // namespace vorn::test
