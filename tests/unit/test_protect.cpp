// Protection: flood and caps windows, kicksay, the shitlist, protected
// users, batched mass modes and unbans, idle kicks and verified users.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "fixtures/guard/guard_test.h"
#include "guard/events.h"
#include "guard/protect.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// Expected ban masks come from format_uh itself, so these tests fix that a ban uses type 1 but not
// what a type 1 mask looks like.
std::string mask1(const char* nuh) { return format_uh(nuh, 1); }

// Offences reach the bot by two roads: say feeds a raw server line through the pipe, while act
// calls the action handler directly. A test enters a channel, sets its variables, causes offences
// and compares the lines the bot sends. Nothing echoes those lines back, so a kicked or deopped
// member stays in the channel records until the test feeds a server line or enters the channel
// again.
class ProtectTest : public GuardTest {
protected:
    // A line of channel text by `nuh`, as the server delivers it.
    void say(const std::string& nuh, const std::string& text) {
        pipe->feed(":" + nuh + " PRIVMSG #c :" + text);
    }
    // A CTCP ACTION by `nuh` to `to`, as the CTCP layer hands it over.
    void act(const char* nuh, const char* to, const char* text) {
        // The handler is called without the parser, so the globals for bot, user, shitlist entry
        // and nick are filled here first; otherwise it would run with those of an earlier message.
        current = bot;
        CurrentUser = find_user(nuh, to);
        CurrentShit = find_shit(nuh, to);
        stringcpy(CurrentNick, getnick(nuh));
        on_actionmsg(nuh, to, text);
    }
};

// The empty last field means no channel prefix. The flooder is neither operator nor voiced, so the
// operator exemption does not apply.
const Member kFlooder{"fl", "fl", "fl.host", ""};

TEST_F(ProtectTest, FloodKickAtTheLimitAndWindowRestartAfterElevenSeconds) {
    aChan* Chan = enter("#c", {kFlooder});
    set(Chan, VAR_FPL, 1);  // FL 6
    // Five lines stay below the limit of 6 and the sixth reaches it. FPL 1 answers with a kick
    // alone, without a ban.
    for (int i = 0; i < 5; i++) say("fl!fl@fl.host", "hello " + std::to_string(i));
    pipe->expect_nothing();
    say("fl!fl@fl.host", "six");
    pipe->expect_sent({"KICK #c fl :Get out you flooder!"});

    // Entering again starts the member's count afresh. The sixth line would reach the limit, but
    // it comes 11 seconds later and opens a new window, so floodnum is 1 (that line itself) and
    // not 6.
    Chan = enter("#c", {kFlooder});
    for (int i = 0; i < 5; i++) say("fl!fl@fl.host", "hello");
    now += 11;
    say("fl!fl@fl.host", "after a pause");
    pipe->expect_nothing();
    EXPECT_EQ(find_chanuser(Chan, "fl")->floodnum, 1);
}

TEST_F(ProtectTest, FloodGradesAndExemptions) {
    struct Row {
        const char* name;
        int fpl;
        Member who;
        Lines want;
    };
    // FPL 0 disables the punishment and FPL 2 adds a deop and ban before the kick. The -o is sent
    // although the flooder holds no operator status. The last two rows use FPL 2 as well, so their
    // silence comes from the exemption.
    const std::vector<Row> rows = {
        {"FPL 0", 0, kFlooder, {}},
        {"FPL 2",
         2,
         kFlooder,
         {"MODE #c -o+b fl " + mask1("fl!fl@fl.host"), "KICK #c fl :Get out you flooder!"}},
        {"operator", 2, {"fl", "fl", "fl.host", "@"}, {}},
        {"known user", 2, {"low", "low", "low.host", ""}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        aChan* Chan = enter("#c", {row.who});
        set(Chan, VAR_FPL, row.fpl);
        set(Chan, VAR_FL, 3);
        std::string nuh = row.who.nick + "!" + row.who.user + "@" + row.who.host;
        // Three lines meet the limit of 3 in each row, the exempt ones included.
        for (int i = 0; i < 3; i++) say(nuh, "x");
        pipe->expect_sent(row.want);
    }
}

TEST_F(ProtectTest, CapsLineAtFloodLimitKicksOnce) {
    aChan* Chan = enter("#c", {kFlooder});
    set(Chan, VAR_CK, 1);
    set(Chan, VAR_CKL, 2);
    set(Chan, VAR_FL, 2);
    set(Chan, VAR_FPL, 1);
    // A line without enough capitals still adds to the flood count, which is why the next line
    // reaches FL 2 while the caps count is only 1.
    say("fl!fl@fl.host", "quiet one");
    say("fl!fl@fl.host", "STOP THAT NOW");  // caps count 1 of 2, flood count 2 of 2
    pipe->expect_sent({"KICK #c fl :Get out you flooder!"});
    // a line at both limits kicks for capitals only
    Chan = enter("#c", {kFlooder});
    // The channel settings survive the second enter; only the member's counts start again. Both
    // limits are 2, so the second line reaches both at once.
    say("fl!fl@fl.host", "I SAID STOP");
    say("fl!fl@fl.host", "I SAID STOP");
    pipe->expect_sent({"KICK #c fl :STOP YELLING ALREADY!!!"});

    Chan = enter("#c", {kFlooder});
    // Actions count towards the caps limit just as plain lines do: the first gives 1 of 2, the
    // second 2 of 2.
    act("fl!fl@fl.host", "#c", "SHOUTS LOUDLY");
    pipe->expect_nothing();
    act("fl!fl@fl.host", "#c", "SHOUTS AGAIN");
    pipe->expect_sent({"KICK #c fl :STOP YELLING ALREADY!!!"});
    // a line of 50 percent capitals counts; less does not
    Chan = enter("#c", {kFlooder});
    set(Chan, VAR_FPL, 0);
    // ABcd has 2 capitals in 4 letters, exactly 50 percent, and counts. ABCdefg has 3 in 7, about
    // 43 percent, and does not. abCD is then the second counted line and reaches CKL 2. FPL 0
    // keeps the flood rule from answering first.
    say("fl!fl@fl.host", "ABcd");
    say("fl!fl@fl.host", "ABCdefg");
    pipe->expect_nothing();
    say("fl!fl@fl.host", "abCD");
    pipe->expect_sent({"KICK #c fl :STOP YELLING ALREADY!!!"});
}

TEST_F(ProtectTest, KicksayUsesTheReasonWithTheNick) {
    aChan* Chan = enter("#c", {{"joe", "joe", "joe.host", ""}, {"low", "low", "low.host", ""}});
    say("joe!joe@joe.host", "a badword here");
    pipe->expect_nothing();  // KS off
    set(Chan, VAR_KS, 1);
    say("joe!joe@joe.host", "a badword here");
    pipe->expect_sent({"KICK #c joe :Bye joe"});
    say("low!low@low.host", "a badword here");  // users are exempt
    // KS is not set again, as it outlasts the new enter. The fresh member record is needed because
    // joe's earlier kick was never seen and would still be awaited.
    enter("#c", {{"joe", "joe", "joe.host", ""}});
    act("joe!joe@joe.host", "#c", "says badword");
    pipe->expect_sent({"KICK #c joe :Bye joe"});
}

// One kick per offence: an offender who goes on while the bot's kick is on
// its way is counted but not kicked again. A kick not seen within KICK_WAIT
// seconds, or one that named a nick the offender has since left, was lost:
// the next offence kicks again (the deop-ban is not repeated).
TEST_F(ProtectTest, OneKickPerOffenceUntilTheKickIsLost) {
    struct Row {
        const char* name;
        const char* text;
        Lines first;
        std::string again;    // the kick after a lost one
        std::string renamed;  // the kick of the same offender as "fl2"
    };
    // Only the flood row starts with a deop and ban. Its later kicks come without the MODE line,
    // since the ban is not repeated.
    const std::vector<Row> rows = {
        {"flood",
         "hello",
         {"MODE #c -o+b fl " + mask1("fl!fl@fl.host"), "KICK #c fl :Get out you flooder!"},
         "KICK #c fl :Get out you flooder!",
         "KICK #c fl2 :Get out you flooder!"},
        {"caps",
         "LOUD",
         {"KICK #c fl :STOP YELLING ALREADY!!!"},
         "KICK #c fl :STOP YELLING ALREADY!!!",
         "KICK #c fl2 :STOP YELLING ALREADY!!!"},
        {"kicksay",
         "a badword",
         {"KICK #c fl :Bye fl"},
         "KICK #c fl :Bye fl",
         "KICK #c fl2 :Bye fl2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The flood limit of 1000 keeps the flood rule out of the caps and kicksay rows, which
        // send 28 lines each. The flood row uses 3 and contains neither capitals nor the bad word,
        // so each row tests one rule.
        aChan* Chan = enter("#c", {kFlooder});
        set(Chan, VAR_FL, std::string(row.name) == "flood" ? 3 : 1000);
        set(Chan, VAR_FPL, 2);
        set(Chan, VAR_CK, 1);
        set(Chan, VAR_CKL, 3);
        set(Chan, VAR_KS, 1);
        // Flood and caps reach their limit at the third line and kicksay at the first. The
        // remaining lines must not add a second kick.
        for (int i = 0; i < 20; i++) say("fl!fl@fl.host", row.text);
        pipe->expect_sent(row.first);
        // CU_KICKED on the member record is what marks a kick as sent but not yet seen.
        aChanUser* cu = find_chanuser(Chan, "fl");
        ASSERT_NE(cu, nullptr);
        EXPECT_TRUE(cu->flags & CU_KICKED);

        now += KICK_WAIT - 1;  // a slow kick is still awaited
        for (int i = 0; i < 5; i++) say("fl!fl@fl.host", row.text);
        pipe->expect_nothing();
        // Exactly KICK_WAIT seconds have now passed since the first kick, and that already counts
        // as lost. One second earlier five further offences were ignored.
        now += 1;
        say("fl!fl@fl.host", row.text);
        pipe->expect_sent({row.again});

        // The clock does not move here, so the new kick is due to the changed nick and not to
        // waiting. Of the two lines that follow, the first kicks fl2 and the second finds that
        // kick pending.
        pipe->feed(":fl!fl@fl.host NICK :fl2");
        say("fl2!fl@fl.host", row.text);
        say("fl2!fl@fl.host", row.text);
        pipe->expect_sent({row.renamed});
    }
}

TEST_F(ProtectTest, NoKicksWhereTheBotIsNotOperator) {
    // The last argument, false, enters the channel without operator status for the bot. With FL
    // and CKL at 1 a single shouted line is already an offence, so the silence can only come from
    // the missing status.
    aChan* Chan = enter("#c", {kFlooder}, false);
    set(Chan, VAR_CK, 1);
    set(Chan, VAR_CKL, 1);
    set(Chan, VAR_FL, 1);
    set(Chan, VAR_FPL, 2);
    set(Chan, VAR_KS, 1);
    say("fl!fl@fl.host", "BADWORD BADWORD");
    act("fl!fl@fl.host", "#c", "BADWORD BADWORD");
    pipe->expect_nothing();
}

TEST_F(ProtectTest, ShitlistAppliedWhenTheBotIsOpped) {
    aChan* Chan = enter("#c",
                        {{"s2", "s", "shit2.host", ""},
                         {"s1", "s", "shit1.host", "@"},
                         {"s1b", "s", "shit1.host", ""}},
                        false);
    pipe->feed(":irc.test MODE #c +o guard");
    // the pass's protection modes share a line and leave with its kicks at its end
    pipe->expect_sent(
        {"MODE #c", "MODE #c -oo+b s1 s2 *!*@shit2.host", "KICK #c s2 :owner: Go away spammer"});
    // applied again before the kick is seen: s2 is not punished twice
    check_shit();
    pipe->expect_nothing();
    // SHIT off leaves them alone
    Chan = enter("#c", {{"s2", "s", "shit2.host", ""}}, false);
    set(Chan, VAR_SHIT, 0);
    pipe->feed(":irc.test MODE #c +o guard");
    pipe->expect_sent({"MODE #c"});
    EXPECT_EQ(shit_action("s2!s@shit2.host", Chan), 0);
    set(Chan, VAR_SHIT, 1);
    EXPECT_EQ(shit_action("s2!s@shit2.host", Chan), 1);
    EXPECT_EQ(shit_action("owner!owner@owner.host", Chan), 0);
    pipe->expect_sent({"MODE #c -o+b s2 *!*@shit2.host", "KICK #c s2 :owner: Go away spammer"});
}

TEST_F(ProtectTest, ProtectionLevelsAgainstADeop) {
    // A \x escape takes in all hex digits that follow it. The reason starts with v, which is not
    // one; text starting with a to f would have to be split into two literals.
    const std::string kick = "KICK #c evil :\x02vip!vip@vip.host is Protected\x02";
    const std::string reop = "MODE #c +o vip";
    struct Row {
        const char* attacker;
        unsigned level;
        Lines want;
    };
    // Level 1 only restores vip, level 2 also deops the attacker, level 3 kicks instead, and level
    // 4 deops, bans and kicks. An attacker who escapes punishment does not stop the reop.
    const std::vector<Row> rows = {
        {"evil!evil@evil.host", 1, {reop}},
        {"evil!evil@evil.host", 2, {"MODE #c -o+o evil vip"}},
        {"mid!mid@mid.host", 2, {"MODE #c -o+o mid vip"}},
        {"evil!evil@evil.host", 3, {reop, kick}},
        {"evil!evil@evil.host",
         4,
         {"MODE #c -o+bo evil " + mask1("evil!evil@evil.host") + " vip", kick}},
        {"trusty!trusty@trust.host", 4, {reop}},      // level 80 escapes
        {"guarded!guarded@guarded.host", 4, {reop}},  // a protection level escapes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.attacker) + " level " + std::to_string(row.level));
        aChan* Chan = enter("#c", {{"vip", "vip", "vip.host", "@"},
                                   {"evil", "evil", "evil.host", "@"},
                                   {"mid", "mid", "mid.host", "@"},
                                   {"trusty", "trusty", "trust.host", "@"},
                                   {"guarded", "guarded", "guarded.host", "@"}});
        set(Chan, VAR_PROT, 1);
        // The level is kept in vip's user record, not in the channel, so each row has to overwrite
        // the one before.
        find_handle("vip")->prot = row.level;
        pipe->feed(std::string(":") + row.attacker + " MODE #c -o vip");
        pipe->expect_sent(row.want);
        // a second attack in the same way is not punished again
        pipe->feed(std::string(":") + row.attacker + " MODE #c -o vip");
        // The victim is restored each time, even though the attacker's punishment is held back
        // while the first is pending.
        pipe->expect_sent({reop});
    }
}

TEST_F(ProtectTest, ProtectionByNickAndMissingParties) {
    aChan* Chan = enter("#c", {{"vip", "vip", "vip.host", ""}, {"evil", "evil", "evil.host", "@"}});
    set(Chan, VAR_PROT, 1);
    // Level 3 would normally reop as well, but vip has no status here and prot_action is called
    // without a deop, so a kick alone is expected.
    find_handle("vip")->prot = 3;
    // The victim is given as a bare nick. The full address in the kick reason has to be looked up
    // in the channel.
    prot_action("evil!evil@evil.host", Chan, "vip");
    pipe->expect_sent({"KICK #c evil :\x02vip!vip@vip.host is Protected\x02"});
    prot_action("evil!evil@evil.host", Chan, "ghost");  // no such member
    prot_action("ghost!g@g.host", Chan, "vip");         // attacker not a member
    set(Chan, VAR_PROT, 0);
    // The earlier kick is still marked as awaited. Clearing the mark makes sure that the silence
    // below comes from PROT 0 and not from that pending kick.
    find_chanuser(Chan, "evil")->flags &= ~CU_KICKED;
    prot_action("evil!evil@evil.host", Chan, "vip");
    pipe->expect_nothing();
}

TEST_F(ProtectTest, MassmodeBatchesAndMalRules) {
    aChan* Chan = enter("#c", {{"owner", "owner", "owner.host", "@"},
                               {"aopy", "aopy", "aop.host", "@"},
                               {"low", "low", "low.host", "@"},
                               {"n1", "n", "n.host", "@"},
                               {"n2", "n", "n.host", "@"},
                               {"n3", "n", "n.host", "@"},
                               {"n4", "n", "n.host", "@"},
                               {"mid", "mid", "mid.host", ""},
                               {"va", "va", "voice.host", "+"},
                               {"x", "x", "x.host", ""}});
    set(Chan, VAR_MAL, 50);
    // A mask obeys the MAL level of 50: it spares aopy and owner from a mass deop and ops mid but
    // not x or va. A nick written out in the pattern bypasses the level, as "va x" and "owner
    // aopy" show. A nick named twice is taken once, and four mode letters are sent even for fewer
    // nicks.
    struct Row {
        const char* pattern;
        int filt, mode, type;
        Lines want;
    };
    // members are listed newest first: guard x va mid n4 n3 n2 n1 low aopy owner
    const std::vector<Row> rows = {
        {"*!*@*", 0x02, '-', 'o', {"MODE #c -oooo n4 n3 n2 n1", "MODE #c -oooo low"}},
        {"*!*@*", 0x02, '+', 'o', {"MODE #c +oooo mid"}},
        {"va x", 0x02, '+', 'o', {"MODE #c +oooo va x"}},
        {"guard", 0x02, '-', 'o', {}},
        {"n1 *!n@* n1", 0x02, '-', 'o', {"MODE #c -oooo n1 n4 n3 n2"}},
        {"*!*@*", 0x03, '+', 'v', {"MODE #c +vvvv x mid"}},
        // UNVOICE's filter takes operators too, the bot among them
        {"*!*@*",
         0x03,
         '-',
         'v',
         {"MODE #c -vvvv guard va n4 n3", "MODE #c -vvvv n2 n1 low aopy", "MODE #c -vvvv owner"}},
        {"owner aopy", 0x02, '-', 'o', {"MODE #c -oooo owner aopy"}},
        {"", 0x02, '-', 'o', {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        // The modes sent are never echoed, so the members keep the status they entered with and
        // the rows do not affect each other.
        channel_massmode("#c", row.pattern, row.filt, row.mode, row.type);
        pipe->expect_sent(row.want);
    }
    // CU_MASS may be set only while a call is running; no member may still carry it when the call
    // returns.
    for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) {
        EXPECT_FALSE(cu->flags & CU_MASS) << cu->nick;
    }
    channel_massmode("#elsewhere", "*!*@*", 0x02, '-', 'o');
    pipe->expect_nothing();
}

TEST_F(ProtectTest, MassmodeWritesAtMost479CharactersAtOnceInOrder) {
    std::vector<Member> crowd;
    // Each full MODE line is 13 characters, four nicks of 10 with their space, and a newline: 54.
    // Sixty members make 15 lines or 810 characters. Eight lines (432) fit in one write and a
    // ninth would make 486, so the output needs two writes.
    for (int i = 0; i < 60; i++) {
        char nick[16];
        std::snprintf(nick, sizeof nick, "member%03d", i);
        crowd.push_back({nick, "m", "crowd.host", "@"});
    }
    enter("#c", crowd);
    // a packet socket keeps every write apart
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    // The bot writes to the test's own socket during the call. Its real socket is put back before
    // the pair is closed, so that it is not left with a closed descriptor.
    int saved = bot->sock;
    bot->sock = sv[0];
    // The user part m picks the crowd and leaves out the bot, which is also in the channel.
    channel_massmode("#c", "*!m@*", 0x02, '-', 'o');
    bot->sock = saved;
    ::close(sv[0]);
    std::vector<std::string> writes;
    char buf[4096];
    ssize_t n;
    // Each recv returns one whole write. MSG_DONTWAIT ends the loop when nothing is left instead
    // of blocking the test.
    while ((n = ::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        writes.emplace_back(buf, static_cast<size_t>(n));
    }
    ::close(sv[1]);
    // With a single write the check that compares neighbouring writes would have nothing to test.
    ASSERT_GE(writes.size(), 2u);
    std::string all;
    for (const std::string& w : writes) {
        EXPECT_LE(w.size(), 479u);
        EXPECT_EQ(w.back(), '\n');
        all += w;
    }
    // each write but the last was full: the next line would not have fitted
    for (size_t i = 0; i + 1 < writes.size(); i++) {
        // The length of the first line in the following write, newline included, is what would
        // have had to fit in this one.
        size_t next = writes[i + 1].find('\n') + 1;
        EXPECT_GT(writes[i].size() + next, 479u);
    }
    std::string want;
    // The newest member comes first, so the lines run 59 58 57 56, then 55 to 52, down to 3 2 1 0.
    for (int i = 59; i >= 0; i -= 4) {
        want += "MODE #c -oooo";
        for (int j = i; j > i - 4; j--) {
            char nick[8];
            std::snprintf(nick, sizeof nick, "%03d", j % 1000);
            want += std::string(" member") + nick;
        }
        want += "\n";
    }
    EXPECT_EQ(all, want);
}

TEST_F(ProtectTest, UnbansInBanmodesGroups) {
    aChan* Chan = enter("#c", {});
    for (int i = 1; i <= 9; i++) {
        std::string mask = "*!*@h" + std::to_string(i) + ".net";
        // Odd numbers are set by evil (five bans), even ones by other (four), and ban i is i times
        // 100 seconds old. The expected lines show that the list runs from h9 down to h1.
        make_ban(&Chan->banned, i % 2 ? "evil!e@evil.host" : "other!o@o.host", mask.c_str(),
                 now - i * 100);
    }
    // Nine bans go out as 4, 4 and 1. Here the number of mode letters matches the masks, unlike in
    // channel_massmode. The bans stay listed since no server line confirms their removal, so the
    // later calls find them again.
    EXPECT_EQ(channel_massunban("#c", "*!*@*", 0), 9);
    pipe->expect_sent({"MODE #c -bbbb  *!*@h9.net *!*@h8.net *!*@h7.net *!*@h6.net",
                       "MODE #c -bbbb  *!*@h5.net *!*@h4.net *!*@h3.net *!*@h2.net",
                       "MODE #c -b  *!*@h1.net"});
    // by setter, and only the older ones
    EXPECT_EQ(channel_massunbanfrom("#c", "evil!*@*", 0), 5);
    pipe->expect_sent(
        {"MODE #c -bbbb  *!*@h9.net *!*@h7.net *!*@h5.net *!*@h3.net", "MODE #c -b  *!*@h1.net"});
    // The age must exceed 600 seconds: h7, h8 and h9 are 700 to 900 seconds old and qualify, while
    // h6 at exactly 600 stays.
    EXPECT_EQ(channel_massunbanfrom("#c", "*", 600), 3);
    pipe->expect_sent({"MODE #c -bbb  *!*@h9.net *!*@h8.net *!*@h7.net"});
    // either direction of matching
    EXPECT_EQ(channel_massunban("#c", "*!*@h4.*", 0), 1);
    // Here the ban mask matches the given address; in the call before, the given pattern matched
    // the ban mask.
    EXPECT_EQ(channel_massunban("#c", "joe!joe@h2.net", 0), 1);
    pipe->expect_sent({"MODE #c -b  *!*@h4.net", "MODE #c -b  *!*@h2.net"});
    // bans of a level-3 shitlist entry stay, except for a plain unban
    make_ban(&Chan->banned, "evil!e@evil.host", "*!*@shit3.host", now);
    EXPECT_EQ(channel_massunban("#c", "*!*@shit*", 0), 0);
    // evil now has six bans listed, but the one for shit3.host is held back, so the count stays 5.
    EXPECT_EQ(channel_massunbanfrom("#c", "evil*", 0), 5);
    // This drops the lines of the mass unban, so that the next check sees only the plain unban.
    pipe->sent();
    EXPECT_EQ(channel_unban("#c", "x!y@shit3.host"), 1);
    pipe->expect_sent({"MODE #c -b  *!*@shit3.host"});
    EXPECT_EQ(channel_unban("#nowhere", "x!y@shit3.host"), 0);
}

TEST_F(ProtectTest, IdleKicksAndListings) {
    aChan* Chan = enter("#c", {{"idler", "i", "idle.host", ""},
                               {"talker", "t", "talk.host", ""},
                               {"low", "low", "low.host", ""},
                               {"opper", "o", "op.host", "@"}});
    set(Chan, VAR_IK, 1);
    set(Chan, VAR_IKT, 2);
    // IKT counts minutes, so 2 means 120 seconds. At 119 nobody is due yet; the talker's line at
    // this moment restarts that member's idle time.
    now += 119;
    say("talker!t@talk.host", "still here");
    check_idlekick();
    pipe->expect_nothing();
    now += 1;
    // idler has reached exactly 120 seconds and is kicked. low and opper have been idle just as
    // long but are exempt as known user and operator.
    check_idlekick();
    pipe->expect_sent({"KICK #c idler :Idle for 2 minutes"});

    // Despite its name, get_idletime returns the time of the last activity, not a duration; -1
    // means that no such member was found.
    EXPECT_EQ(get_idletime("talker"), static_cast<int>(now - 1));
    EXPECT_EQ(get_idletime("idler"), static_cast<int>(T0));
    EXPECT_EQ(get_idletime("nobody"), -1);
    // Nicks are compared without regard to case. idler still counts as present because the kick
    // has not been seen.
    EXPECT_EQ(is_present("IDLER"), 1);
    EXPECT_EQ(is_present("nobody"), 0);

    // talker has been idle exactly 1 second and is missing from the list, as the time must be
    // greater than the limit.
    show_idletimes("owner!owner@owner.host", "#c", 1);
    pipe->expect_sent({"NOTICE owner :Users on #c that are idle more than 1 second:",
                       "NOTICE owner :0 d, 0 h, 2 m, 0 s: guard!bot@guard.host",
                       "NOTICE owner :0 d, 0 h, 2 m, 0 s: opper!o@op.host",
                       "NOTICE owner :0 d, 0 h, 2 m, 0 s: low!low@low.host",
                       "NOTICE owner :0 d, 0 h, 2 m, 0 s: idler!i@idle.host",
                       "NOTICE owner :--- end of list ---"});
    // No member has passed 200 seconds, yet the heading and end line are still sent. An unknown
    // channel gets no answer at all.
    show_idletimes("owner!owner@owner.host", "#c", 200);
    pipe->expect_sent({"NOTICE owner :Users on #c that are idle more than 200 seconds:",
                       "NOTICE owner :--- end of list ---"});
    show_idletimes("owner!owner@owner.host", "#nowhere", 1);
    pipe->expect_nothing();
}

TEST_F(ProtectTest, VerifiedUsersLapseWhenGone) {
    enter("#c", {{"here", "h", "here.host", ""}});
    // At 601 seconds an entry is past its time. The one whose user is in a channel is renewed to
    // now, the other is removed, and the one at exactly 600 is kept.
    make_time(&bot->Auths, "here!h@here.host")->time = now - 601;
    make_time(&bot->Auths, "gone!g@gone.host")->time = now - 601;
    make_time(&bot->Auths, "recent!r@recent.host")->time = now - 600;
    update_auths();
    // This must be an ASSERT, since the next line dereferences the same result.
    ASSERT_NE(find_time(&bot->Auths, "here!h@here.host"), nullptr);
    EXPECT_EQ(find_time(&bot->Auths, "here!h@here.host")->time, now);
    EXPECT_EQ(find_time(&bot->Auths, "gone!g@gone.host"), nullptr);
    EXPECT_NE(find_time(&bot->Auths, "recent!r@recent.host"), nullptr);
}

TEST_F(ProtectTest, MassActionNeedsMassOnAndTheMember) {
    aChan* Chan = enter("#c", {{"evil", "evil", "evil.host", "@"}});
    set(Chan, VAR_MASS, 0);
    mass_action("evil!evil@evil.host", "#c");
    set(Chan, VAR_MASS, 1);
    // The nick alone is not enough: with another user part the address does not match the member,
    // and nothing is sent.
    mass_action("evil!other@evil.host", "#c");
    mass_action("evil!evil@evil.host", "#nowhere");
    pipe->expect_nothing();
    // The nick matches in any case, and the kick uses the spelling stored for the member.
    mass_action("EVIL!evil@evil.host", "#c");
    pipe->expect_sent({"KICK #c evil :\x02Get the fuck out mass moding lamer\x02"});
}

}  // namespace
}  // namespace vorn::test
