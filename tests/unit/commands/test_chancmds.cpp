// The channel commands through the dispatcher: the exact replies and IRC
// lines for callers above, below and equal to their targets, privately and
// in public, with and without a channel argument.
#include <string>
#include <vector>

#include "chancmds_fixture.h"
#include "commands/chancmds.h"

namespace vorn::test {
namespace {

// One row of a command table: who types what and where, and the exact lines the bot must send in
// answer, in order. An empty want is a check too: the command has to be met with silence, as for
// callers whose level on the channel is too low.
struct Case {
    const char* from;
    const char* to;  // null: privately to the bot
    const char* text;
    Lines want;
};

class ChanCmds : public ChanCmdsTest {
protected:
    // Sends each row through run (private) or run_pub (channel) and compares the whole list of
    // lines. Nothing is reset between rows, so a row sees what earlier rows did to channels and
    // bot. Reordering rows can therefore change the expected results.
    void table(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            Lines got = c.to == nullptr ? run(c.from, c.text) : run_pub(c.from, c.to, c.text);
            // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The message
            // names caller, channel and text because every row fails at this same source line.
            EXPECT_EQ(got, c.want)
                << getnick(c.from) << (c.to ? std::string(" in ") + c.to : "") << ": " << c.text;
        }
    }
};

// OP, VOICE, DEOP, UNVOICE, UP, DOWN: the channel resolution, the caller's
// level on that channel and the bot's own op.
TEST_F(ChanCmds, ModeFamily) {
    // The first three OPER rows show the channel being chosen: #quill when typed privately, the
    // channel spoken in when public, and in the fourth an explicit #far wins over #quill. LOCAL
    // may act on #quill but gets silence on #far, so the level is taken per channel. A named
    // target yields four mode letters for its one nick, while opping or voicing oneself yields
    // one. UP ignores the extra word joe and ops the caller.
    table({
        {OPER, nullptr, "-op", {"MODE #quill +o oper"}},
        {OPER, "#quill", "-op", {"MODE #quill +o oper"}},
        {OPER, "#far", "-op", {"MODE #far +o oper"}},
        {OPER, "#quill", "-op #far", {"MODE #far +o oper"}},
        {OPER, nullptr, "-op #other", {}},
        {OPER, nullptr, "-op #quill joe", {"MODE #quill +oooo joe"}},
        {LOCAL, nullptr, "-op #quill joe", {"MODE #quill +oooo joe"}},
        {LOCAL, nullptr, "-op #far joe", {}},
        {LOCAL, "#far", "-op", {}},
        {HELPER, nullptr, "-op", {}},
        {OPER, nullptr, "-voice", {"MODE #quill +v oper"}},
        {OPER, nullptr, "-voice #quill joe", {"MODE #quill +vvvv joe"}},
        {OPER, nullptr, "-deop", {"NOTICE oper :Usage: DEOP [channel] <nick|pattern [...]>"}},
        {OPER, nullptr, "-deop #quill owner", {"MODE #quill -oooo owner"}},
        {OPER, nullptr, "-unvoice", {"NOTICE oper :Usage: UNVOICE [channel] <nick|pattern [...]>"}},
        {OPER, nullptr, "-unvoice oper", {"MODE #quill -vvvv oper"}},
        {OPER, nullptr, "-up #quill joe", {"MODE #quill +o oper"}},
        {OPER, nullptr, "-up #other", {}},
        {HELPER, nullptr, "-down", {"MODE #quill -o helper"}},
        {HELPER, "#far", "-down", {"MODE #far -o helper"}},
        {LOCAL, nullptr, "-down #far", {}},
    });
}

// KICK, KB, SITEKB, BAN, SITEBAN and SCREW's refusals: the target's level
// against the caller's on the resolved channel; equal levels do not protect.
TEST_F(ChanCmds, RemovalFamily) {
    // With the levels listed in the WHO test, oper (40) may kick peer (40), but trying master (90)
    // gets oper kicked instead. On #quill local holds 90, so master (90) can be kicked, while
    // owner (100) turns the kick back on local. On #far the same caller gets no answer at all,
    // whether the channel is typed or spoken in.
    table({
        {OPER, nullptr, "-kick", {"NOTICE oper :No nick specified"}},
        {OPER, nullptr, "-kick ghost", {"NOTICE oper :No information found for ghost"}},
        {OPER,
         nullptr,
         "-kick joe",
         {"KICK #quill joe :Out you go!", "NOTICE oper :joe kicked from #quill"}},
        {OPER,
         "#quill",
         "-kick peer not now",
         {"KICK #quill peer :not now", "NOTICE oper :peer kicked from #quill"}},
        {OPER,
         nullptr,
         "-kick master",
         {"KICK #quill oper :Kick attempt of master!mst@master.example.com"}},
        // The process's own bots (level 200) outrank everyone: never kicked.
        {OWNER,
         nullptr,
         "-kick Vorn",
         {"KICK #quill owner :Kick attempt of Vorn!bot@vorn.example.com"}},
        {OPER,
         nullptr,
         "-kick #far joe bye",
         {"KICK #far joe :bye", "NOTICE oper :joe kicked from #far"}},
        {LOCAL, nullptr, "-kick #far joe", {}},
        {LOCAL, "#far", "-kick joe", {}},
        {LOCAL,
         nullptr,
         "-kick #quill master",
         {"KICK #quill master :Out you go!", "NOTICE local :master kicked from #quill"}},
        {LOCAL,
         nullptr,
         "-kick #quill owner",
         {"KICK #quill local :Kick attempt of owner!own@owner.example.com"}},
    });
}

// The expected masks pin how each command builds its ban. For joe!~joe@dial-12.city.foo.com, KB
// and BAN drop the tilde and give *!*joe@*.foo.com, while SITEKB and SITEBAN keep it and give
// *!*~joe@*.foo.com. BAN and SITEBAN send no KICK, and KB without a reason says "Requested Kick"
// instead of KICK's default. A full address or pattern typed as target goes unchanged into the -o
// slot.
TEST_F(ChanCmds, RemovalFamilyBans) {
    table({
        {OPER, nullptr, "-kb", {"NOTICE oper :No nick specified"}},
        {OPER,
         nullptr,
         "-kb joe",
         {"MODE #quill -o+b joe *!*joe@*.foo.com", "KICK #quill joe :Requested Kick",
          "NOTICE oper :joe kickbanned on #quill"}},
        {OPER,
         nullptr,
         "-kb peer flooding",
         {"MODE #quill -o+b peer *!*pr@*.example.com", "KICK #quill peer :flooding",
          "NOTICE oper :peer kickbanned on #quill"}},
        {OPER,
         nullptr,
         "-kb master",
         {"KICK #quill oper :Kickban attempt of master!mst@master.example.com"}},
        {OPER,
         nullptr,
         "-sitekb joe flood",
         {"MODE #quill -o+b joe *!*~joe@*.foo.com", "KICK #quill joe :flood",
          "NOTICE oper :joe sitekickbanned on #quill"}},
        {OPER,
         nullptr,
         "-sitekb master",
         {"KICK #quill oper :Sitekickban attempt of master!mst@master.example.com"}},
        {OPER,
         "#far",
         "-ban joe",
         {"MODE #far -o+b joe *!*joe@*.foo.com", "NOTICE oper :joe banned on #far"}},
        {OPER,
         nullptr,
         "-ban master",
         {"KICK #quill oper :Ban attempt of master!mst@master.example.com"}},
        {OPER,
         nullptr,
         "-ban joe!~joe@dial-12.city.foo.com",
         {"MODE #quill -o+b joe!~joe@dial-12.city.foo.com *!*joe@*.foo.com",
          "NOTICE oper :joe!~joe@dial-12.city.foo.com banned on #quill"}},
        {OPER,
         nullptr,
         "-siteban joe",
         {"MODE #quill -o+b joe *!*~joe@*.foo.com", "NOTICE oper :joe sitebanned on #quill"}},
        {OPER,
         nullptr,
         "-siteban *!*@*.foo.com",
         {"MODE #quill -o+b *!*@*.foo.com *!*@*.foo.com",
          "NOTICE oper :*!*@*.foo.com sitebanned on #quill"}},
        {OPER,
         nullptr,
         "-siteban master",
         {"KICK #quill oper :Siteban attempt of master!mst@master.example.com"}},
    });
}

// The SCREW rows hold just its refusals, because a successful one sends random masks that no fixed
// table row can match. "9lives" fails as a nickname before any lookup, whereas "ghost" is well
// formed and fails in the lookup. Refusing a stronger target uses the word "Ban", not "Screw".
TEST_F(ChanCmds, RemovalFamilyScrewAndHelpers) {
    table({
        {HELPER, nullptr, "-kick joe", {}},
        {OPER, nullptr, "-screw", {"NOTICE oper :Usage: SCREW [channel] <nick> [reason]"}},
        {OPER, nullptr, "-screw 9lives", {"NOTICE oper :Invalid nickname: 9lives"}},
        {OPER, nullptr, "-screw ghost", {"NOTICE oper :No information found for ghost"}},
        {OPER,
         nullptr,
         "-screw master",
         {"KICK #quill oper :Ban attempt of master!mst@master.example.com"}},
        {LOCAL, nullptr, "-screw #far joe", {}},
        // Typed words are copied into the reply and kick texts, never read
        // as formats.
        {OPER,
         nullptr,
         "-kick %s%n!x@y.z",
         {"KICK #quill %s%n!x@y.z :Out you go!", "NOTICE oper :%s%n!x@y.z kicked from #quill"}},
    });
}

// The kick reason of KICK and SCREW without one: a line of randkicks.q,
// else "Out you go!" (also for an empty line); a given reason wins.
TEST_F(ChanCmds, RandomKickReasons) {
    // A file with one line leaves the random pick a single outcome, so the reply can be compared
    // exactly.
    randfile("randkicks.q", {"Bye now"});
    EXPECT_EQ(run(OPER, "-kick joe"),
              (Lines{"KICK #quill joe :Bye now", "NOTICE oper :joe kicked from #quill"}));
    EXPECT_EQ(run(OPER, "-kick joe mine"),
              (Lines{"KICK #quill joe :mine", "NOTICE oper :joe kicked from #quill"}));
    Lines screw = run(OPER, "-screw joe");
    // The size has to be certain before screw[1] is read. Just the KICK line is compared, since
    // screw[0] carries the randomly garbled masks.
    ASSERT_EQ(screw.size(), 2u);
    EXPECT_EQ(screw[1], "KICK #quill joe :Bye now");
    randfile("randkicks.q", {""});
    screw = run(OPER, "-screw joe");
    ASSERT_EQ(screw.size(), 2u);
    EXPECT_EQ(screw[1], "KICK #quill joe :Out you go!");
    EXPECT_EQ(run(OPER, "-kick joe"),
              (Lines{"KICK #quill joe :Out you go!", "NOTICE oper :joe kicked from #quill"}));
}

// A garbled mask: as long as the original, the same at every "!", "@", "*"
// and "?" and at the last character, and elsewhere the original, "?" or "*".
::testing::AssertionResult garbled_from(const std::string& base, const std::string& got) {
    // Equal lengths must be established first, because the loop indexes got with positions taken
    // from base.
    if (got.size() != base.size()) return ::testing::AssertionFailure() << got << " vs " << base;
    for (std::size_t i = 0; i < base.size(); i++) {
        bool special = std::string("!@*?").find(base[i]) != std::string::npos;
        bool same = got[i] == base[i];
        // The last character is held fixed even when it is an ordinary one: in "abcdefghi" the
        // final "i" at index 8 must survive. An empty base skips the loop and succeeds.
        if ((special || i + 1 == base.size()) && !same) {
            return ::testing::AssertionFailure() << "changed at " << i << ": " << got;
        }
        // Reached with a difference only at an ordinary position before the last, where the
        // replacement must be one of the two wildcards.
        if (!same && got[i] != '?' && got[i] != '*') {
            return ::testing::AssertionFailure() << "bad character at " << i << ": " << got;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(ChanCmds, ScrewbanFormatKeepsShortMasksAndSpecialCharacters) {
    // The lengths 8 and 9 sit on both sides of the limit up to which a mask is left alone.
    // "*!*@?*!?@" is long enough to be garbled but has no ordinary character, so it must come back
    // unchanged and the call must still end. The 30 character mask has no special character, which
    // makes every change in it countable.
    const std::string masks[] = {
        "",          "a",         "abcdefgh",         "*!*@*.?!",
        "*!*@?*!?@", "abcdefghi", "*!*joe@*.foo.com", "abcdefghijklmnopqrstuvwxyz0123"};
    // Totals over all seeds, taken from the 30 character mask alone: replacements by each
    // wildcard, and the number of runs that changed anything.
    int question = 0, star = 0, changed_long = 0;
    for (unsigned seed = 1; seed <= 500; seed++) {
        // Seeding makes each run repeatable, so the seed printed on failure is enough to reproduce
        // it.
        seed_random(seed);
        for (const std::string& m : masks) {
            // screwban_format writes into the buffer it is given, so each run needs a fresh copy
            // and m stays available for the comparison.
            std::string buf = m;
            screwban_format(buf.data());
            ASSERT_TRUE(garbled_from(m, buf)) << "seed " << seed;
            if (m.size() <= 8) {
                ASSERT_EQ(buf, m) << "seed " << seed;
            }
            if (m.size() == 30) {
                int n = 0;
                // Counts changed positions, not rounds. A round may change nothing, so n can be
                // lower than the 4 rounds that run at least, which is why the lower limit below is
                // 1.
                for (std::size_t i = 0; i < m.size(); i++) {
                    if (buf[i] == m[i]) continue;
                    n++;
                    (buf[i] == '?' ? question : star)++;
                }
                // 4 to 19 rounds, each changing at most one character; the
                // first round always finds an ordinary character.
                EXPECT_GE(n, 1) << buf;
                EXPECT_LE(n, 19) << buf;
                if (n > 0) changed_long++;
            }
        }
    }
    // One 30 character mask is garbled per seed, so 500 seeds must give 500 changed results.
    EXPECT_EQ(changed_long, 500);
    // "?" twice as often as "*".
    double share = static_cast<double>(question) / (question + star);
    // Twice as many "?" as "*" means a share of 2/3, about 0.667, and the limits leave room for
    // random spread on either side. If nothing had been replaced at all, the share would be 0.0/0,
    // which is not a number, and both comparisons would fail.
    EXPECT_GT(share, 0.6);
    EXPECT_LT(share, 0.73);
}

// SCREW sends "-o+bb" with two independently garbled type 1 masks.
TEST_F(ChanCmds, ScrewSendsTwoGarbledMasks) {
    // Two independent garblings can come out equal by chance, so a difference is demanded once in
    // the 20 seeds and not for each of them.
    bool differ = false;
    for (unsigned seed = 1; seed <= 20; seed++) {
        seed_random(seed);
        Lines got = run(OPER, "-screw #far joe go");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], "KICK #far joe :go");
        const std::string head = "MODE #far -o+bb joe ";
        // rfind with start 0 tests for a prefix. It must hold before the head is cut off, as the
        // rest is then taken to be the masks.
        ASSERT_EQ(got[0].rfind(head, 0), 0u) << got[0];
        std::string masks = got[0].substr(head.size());
        std::size_t sp = masks.find(' ');
        ASSERT_NE(sp, std::string::npos);
        // Splitting at the first space is enough: a third mask would stay attached to second, make
        // it too long and fail the length check in garbled_from.
        std::string first = masks.substr(0, sp), second = masks.substr(sp + 1);
        EXPECT_TRUE(garbled_from("*!*joe@*.foo.com", first));
        EXPECT_TRUE(garbled_from("*!*joe@*.foo.com", second));
        if (first != second) differ = true;
    }
    EXPECT_TRUE(differ);
}

// Each call leaves out a different one of the three pointers. A missing argument must end the call
// with nothing written to the pipe, neither a mode change nor a kick.
TEST_F(ChanCmds, DeopScrewbanNeedsEveryArgument) {
    deop_screwban(nullptr, "joe", JOE);
    deop_screwban("#quill", nullptr, JOE);
    deop_screwban("#quill", "joe", nullptr);
    pipe->expect_nothing();
}

// UNBAN and BANLIST on the bans the channel model holds.
TEST_F(ChanCmds, UnbanAndBanlist) {
    aChan* quill = find_channel("#quill", 1);
    // The order of these two calls matters: the later ban is listed first, so the op mask precedes
    // the joe mask both in the "-bb" line and in the ban list.
    make_ban(&quill->banned, "owner!own@owner.example.com", "*!*joe@*.foo.com", now);
    make_ban(&quill->banned, "master!mst@master.example.com", "*!*op@*.example.com", now);
    // UNBAN without an argument looks for bans matching the caller, here *!*op@*.example.com for
    // oper. The rows only send MODE lines and leave the bans in the model, so "*!*@*" still finds
    // both after each was already unbanned, and BANLIST below still shows them.
    table({
        {OPER,
         nullptr,
         "-unban",
         {"MODE #quill -b  *!*op@*.example.com", "NOTICE oper :You have been unbanned on #quill"}},
        {OPER,
         nullptr,
         "-unban joe",
         {"MODE #quill -b  *!*joe@*.foo.com",
          "NOTICE oper :joe!~joe@dial-12.city.foo.com unbanned on #quill"}},
        {OPER, nullptr, "-unban ghost", {"NOTICE oper :No information found for ghost"}},
        {OPER, nullptr, "-unban *!*@*", {"MODE #quill -bb  *!*op@*.example.com *!*joe@*.foo.com"}},
        {OPER, nullptr, "-unban #other", {}},
        {LOCAL, nullptr, "-unban #far", {}},
    });
    // BANLIST answers in the DCC chat, so from here run yields no IRC lines and the text is
    // collected with chat_lines, which hands over what arrived since its last call.
    chat(OPER);
    EXPECT_EQ(run(OPER, "-banlist"), Lines{});
    // The string literals are broken after \x1f because a hex escape takes in every hex digit that
    // follows, and the "B" of "Banlist" or "E" of "End" would become part of it.
    EXPECT_EQ(chat_lines(),
              (Lines{"[\x1f"
                     "Banlist on #quill\x1f]",
                     "",
                     "\x1f"
                     "Ban pattern\x1f                      \x1fSet by\x1f",
                     "*!*op@*.example.com              master!mst@master.example.com",
                     "*!*joe@*.foo.com                 owner!own@owner.example.com", "",
                     "[\x1f"
                     "End of Banlist\x1f]"}));
    run(OPER, "-banlist #far");
    EXPECT_EQ(chat_lines(), Lines{"There are no active bans on #far"});
    run(OPER, "-banlist #nowhere");
    EXPECT_EQ(chat_lines(), Lines{"I'm not on #nowhere"});
    run(LOCAL, "-banlist #far");
    EXPECT_EQ(chat_lines(), Lines{});
}

// Follows both the topic lines sent and the last_topic stamp. A channel without text is a valid
// request to empty the topic, so "-topic #quill" sends "TOPIC #quill :" and just the bare command
// gets the usage line.
TEST_F(ChanCmds, TopicAndRandomTopic) {
    find_channel("#other", 1)->topprot = 1;
    find_channel("#far", 1)->topprot = 1;
    // Gives the stamp a time of its own: a topic set by these rows must leave T0 + 100 in
    // last_topic, while the refused change on #other must leave it at 0.
    now = T0 + 100;
    table({
        {OPER, nullptr, "-topic", {"NOTICE oper :Usage: TOPIC [channel] <text>"}},
        {OPER,
         nullptr,
         "-topic #quill",
         {"TOPIC #quill :", "NOTICE oper :Topic changed on #quill"}},
        {OPER,
         "#far",
         "-topic Hello there",
         {"TOPIC #far :Hello there", "NOTICE oper :Topic changed on #far"}},
        {OPER, nullptr, "-topic #nowhere x", {"NOTICE oper :I'm not on #nowhere"}},
        {OPER, nullptr, "-topic #other x", {"NOTICE oper :I'm not opped on #other"}},
        {LOCAL, nullptr, "-topic #far x", {}},
        {OPER, nullptr, "-rt", {"NOTICE oper :Usage: RT <channel>"}},
        {OPER,
         nullptr,
         "-rt #quill",
         {"NOTICE oper :Couldn't open the file ./randfiles/randsay.q"}},
        {OPER, nullptr, "-rt #other", {"NOTICE oper :I'm not opped on #other"}},
        // Below the level on the channel the command would act on: silence,
        // not even the usage line.
        {LOCAL, "#far", "-topic", {}},
        {LOCAL, "#far", "-rt", {}},
    });
    EXPECT_EQ(find_channel("#quill", 1)->last_topic, T0 + 100);
    EXPECT_EQ(find_channel("#far", 1)->last_topic, T0 + 100);
    EXPECT_EQ(find_channel("#other", 1)->last_topic, 0);
    // The clock moves on so that a stamp written by RT would show as T0 + 200. The check at the
    // end expects T0 + 100, so RT changes the topic without touching last_topic.
    now = T0 + 200;
    randfile("randsay.q", {"Words of the day"});
    EXPECT_EQ(run(OPER, "-rt #quill"),
              (Lines{"TOPIC #quill :Words of the day", "NOTICE oper :Topic changed on #quill"}));
    EXPECT_EQ(find_channel("#quill", 1)->last_topic, T0 + 100);
}

// JOIN, CCHAN, PART, CYCLE and FORGET on the bot's list of channels
// (newest first: #quill, #far, #other).
TEST_F(ChanCmds, JoinPartCycleForgetCchan) {
    // The rows form one story. "-cchan #FAR" makes #far current, so the bare "-part" leaves #far
    // and #quill becomes current again. Parting keeps #far in memory, which is what lets "-forget
    // #FAR" succeed once and then fail. #quill cannot be forgotten while the bot is on it. CCHAN
    // answers with the stored spelling, FORGET with the typed one.
    table({
        {MASTER, nullptr, "-join", {"NOTICE master :Usage: JOIN <channel> [key]"}},
        {MASTER, nullptr, "-join new", {"NOTICE master :Invalid channel name"}},
        {LOCAL, nullptr, "-join #new", {}},
        {MASTER,
         nullptr,
         "-join #new sekrit",
         {"NOTICE master :Attempting the join of #new", "JOIN #new sekrit"}},
        {MASTER,
         nullptr,
         "-join #keyless",
         {"NOTICE master :Attempting the join of #keyless", "JOIN #keyless "}},
        {OPER, nullptr, "-cchan", {"NOTICE oper :Current channel: #quill"}},
        {OPER, nullptr, "-cchan #new", {"NOTICE oper :I'm not on #new"}},
        {OPER, nullptr, "-cchan #FAR", {"NOTICE oper :Current channel: #far"}},
        {MASTER, nullptr, "-part", {"NOTICE master :Leaving #far", "PART #far"}},
        {OPER, nullptr, "-cchan", {"NOTICE oper :Current channel: #quill"}},
        {MASTER, nullptr, "-part #far", {"NOTICE master :I'm not on #far"}},
        {LOCAL, nullptr, "-part #other", {}},
        {MASTER,
         nullptr,
         "-cycle #quill",
         {"NOTICE master :Cycling channel #quill", "PART #quill", "JOIN #quill "}},
        {MASTER, nullptr, "-cycle #far", {"NOTICE master :I'm not on #far"}},
        {MASTER, nullptr, "-forget", {"NOTICE master :Usage: FORGET <channel>"}},
        {MASTER, nullptr, "-forget #quill", {"NOTICE master :Channel #quill is not in memory"}},
        {LOCAL, nullptr, "-forget #far", {}},
        {MASTER, nullptr, "-forget #FAR", {"NOTICE master :Channel #FAR is now forgotten"}},
        {MASTER, nullptr, "-forget #far", {"NOTICE master :Channel #far is not in memory"}},
    });
    EXPECT_EQ(find_channel("#far", 3), nullptr);
    // Fetched before #quill is left, so the check after the PART can compare CurrentChan with the
    // very same object: the bot must fall back to the channel it is still on.
    aChan* other = find_channel("#other", 1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(run(MASTER, "-part #quill"), (Lines{"NOTICE master :Leaving #quill", "PART #quill"}));
    EXPECT_EQ(bot->CurrentChan, other);
    // After the PART the channel is looked up with 2, the remembered channels, instead of 1, those
    // the bot is on. It must still exist there, with rejoin cleared.
    aChan* quill = find_channel("#quill", 2);
    ASSERT_NE(quill, nullptr);
    EXPECT_EQ(quill->rejoin, 0u);
    run(MASTER, "-part #other");
    EXPECT_EQ(run(OPER, "-cchan"), Lines{"NOTICE oper :Current channel: (none)"});
    // A remembered channel can still be the current one (a channel of the
    // configuration before the bot is on it); forgetting it leaves no
    // current channel behind.
    bot->CurrentChan = find_channel("#other", 2);
    // Without this guard a failed lookup would leave CurrentChan null already, and the null check
    // after FORGET would prove nothing.
    ASSERT_NE(bot->CurrentChan, nullptr);
    EXPECT_EQ(run(MASTER, "-forget #other"),
              Lines{"NOTICE master :Channel #other is now forgotten"});
    EXPECT_EQ(bot->CurrentChan, nullptr);
    EXPECT_EQ(run(OPER, "-cchan"), Lines{"NOTICE oper :Current channel: (none)"});
    // No channel argument and no current channel: the bot's own nick, where
    // it is no operator, so nothing is sent.
    EXPECT_EQ(run(OPER, "-op"), Lines{});
}

// WHO: options, patterns and the level letters (b: a bot of this process,
// s: shitlisted, u: anyone else). Members are listed newest first.
TEST_F(ChanCmds, WhoFiltersAndLevels) {
    chat(OPER);
    const std::string head = "[\x1fUsers on #quill\x1f]";
    const std::string end =
        "[\x1f"
        "End of Userlist\x1f]";
    // The columns are the level on the channel with its letter, "@" for an operator or "+" for a
    // voiced member, the nick aligned to the right, and user@host. The spacing is part of the
    // comparison.
    const std::string vorn = " 200b   @      Vorn bot@vorn.example.com";
    const std::string bad = "   5s   +       bad bad@bad.example.com";
    const std::string joe = "   0u           joe ~joe@dial-12.city.foo.com";
    const std::string peer = "  40u          peer pr@peer.example.com";
    const std::string oper = "  40u   +      oper op@oper.example.com";
    const std::string local = "  90u         local lc@local.example.com";
    const std::string master = "  90u        master mst@master.example.com";
    const std::string owner = " 100u   @     owner own@owner.example.com";
    struct Row {
        const char* text;
        Lines want;
    };
    // Options are read without regard to case, may stand before or after the pattern, and an
    // unknown one such as "-x" is ignored. Voice does not make an operator, so bad and oper count
    // under -nonops. With "*example.com -nonops", joe drops out by host and Vorn and owner drop
    // out as operators. A filter that leaves nobody says so between the usual header and footer.
    const Row rows[] = {
        {"-who", {head, "", vorn, bad, joe, peer, oper, local, master, owner, "", end}},
        {"-who -ops", {head, "", vorn, owner, "", end}},
        {"-who -OPS", {head, "", vorn, owner, "", end}},
        {"-who *example.com -nonops", {head, "", bad, peer, oper, local, master, "", end}},
        {"-who -nonops *!*@*.foo.com", {head, "", joe, "", end}},
        {"-who -x", {head, "", vorn, bad, joe, peer, oper, local, master, owner, "", end}},
        {"-who -ops *!*@*.foo.com", {head, "", "No matching users found", "", end}},
        {"-who #nowhere", {"I have no information on #nowhere"}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(run(OPER, r.text), Lines{}) << r.text;
        EXPECT_EQ(chat_lines(), r.want) << r.text;
    }
    // A remembered channel, with and without members.
    run(MASTER, "-part #far");
    // Supplies a channel without members: the bot has asked to join but is not on it, so WHO still
    // answers "from memory", and with "No users found" rather than the text for a filter without
    // matches.
    join_channel("#empty", nullptr, 0);
    // Takes the lines sent so far off the pipe, so they are not mistaken for output of the
    // commands that follow.
    pipe->sent();
    run(OPER, "-who #far");
    EXPECT_EQ(chat_lines(), (Lines{"[\x1fUsers on #far (from memory)\x1f]", "",
                                   " 200b   @      Vorn bot@vorn.example.com",
                                   "   0u           joe ~joe@dial-12.city.foo.com", "", end}));
    run(OPER, "-who #empty");
    EXPECT_EQ(chat_lines(),
              (Lines{"[\x1fUsers on #empty (from memory)\x1f]", "", "No users found", "", end}));
    run(LOCAL, "-who #far");
    EXPECT_EQ(chat_lines(), Lines{});
}

// Covers the commands that pass typed text on to a channel. SAY without a channel uses #quill, yet
// "-say #far" sends an empty message where a bare "-say" gets the usage line. MODE hands its first
// word on even if it is no channel name, as "nochannel" shows. INVITE without a nick invites the
// caller. LOCAL is silent on #far throughout, even where others would see a usage line.
TEST_F(ChanCmds, SayMeModeInviteNames) {
    table({
        {MASTER, nullptr, "-say hello there", {"PRIVMSG #quill :hello there"}},
        {MASTER, nullptr, "-say", {"NOTICE master :Usage: SAY <channel> <message>"}},
        {MASTER, nullptr, "-say #far", {"PRIVMSG #far :"}},
        {MASTER, "#far", "-say %s%n hi", {"PRIVMSG #far :%s%n hi"}},
        {LOCAL, nullptr, "-say #far hi", {}},
        {LOCAL, "#far", "-say", {}},
        {LOCAL, "#far", "-me", {}},
        {MASTER,
         "#far",
         "-me waves",
         {"PRIVMSG #far :\x01"
          "ACTION waves\x01"}},
        {MASTER, nullptr, "-me", {"NOTICE master :Usage: ME [channel] <action>"}},
        {LOCAL, nullptr, "-me #far waves", {}},
        {OPER, nullptr, "-mode #quill +m", {"MODE #quill +m"}},
        // No mode text: a query of the channel's modes, "MODE %s %s" with an
        // empty second part (servers read the trailing space as nothing).
        {OPER, nullptr, "-mode #quill", {"MODE #quill "}},
        {OPER, nullptr, "-mode nochannel +i", {"MODE nochannel +i"}},
        {OPER, nullptr, "-mode", {"NOTICE oper :Usage: MODE <channel> <modes>"}},
        {LOCAL, nullptr, "-mode #far +m", {}},
        {OPER,
         nullptr,
         "-invite #quill amy bob",
         {"INVITE amy #quill", "INVITE bob #quill", "NOTICE oper :User(s) invited to #quill"}},
        {OPER, "#far", "-invite", {"INVITE oper #far", "NOTICE oper :User(s) invited to #far"}},
        {OPER, nullptr, "-invite #nowhere amy", {"NOTICE oper :I'm not on #nowhere"}},
        {LOCAL, nullptr, "-invite #far amy", {}},
        {OPER, nullptr, "-names #far", {"NOTICE oper :Names on #far:", "NOTICE oper :@Vorn joe "}},
        {LOCAL, nullptr, "-names #far", {}},
    });
}

// MSG to a channel (under SAY's rules), to the bot itself, to a DCC chat
// ("=" and the chat's full address) and to anyone else.
TEST_F(ChanCmds, MsgTargets) {
    // A message to a nick is confirmed to the caller, one to a channel is not. The bot recognises
    // its own nick in any case. The last row runs before a chat exists, so even the right address
    // finds no connection.
    table({
        {MASTER, nullptr, "-msg #far hi all", {"PRIVMSG #far :hi all"}},
        {LOCAL, nullptr, "-msg #far hi", {}},
        {LOCAL, nullptr, "-msg #quill hi", {"PRIVMSG #quill :hi"}},
        {MASTER, nullptr, "-msg vORN hi", {"NOTICE master :Nice try, but I don't think so"}},
        {MASTER,
         nullptr,
         "-msg joe hi there",
         {"PRIVMSG joe :hi there", "NOTICE master :Message sent to joe"}},
        {MASTER, nullptr, "-msg joe", {"NOTICE master :Usage: MSG <nick|channel> <message>"}},
        {MASTER, nullptr, "-msg", {"NOTICE master :Usage: MSG <nick|channel> <message>"}},
        {MASTER,
         nullptr,
         "-msg =oper!op@oper.example.com hi",
         {"NOTICE master :I have no DCC connection to oper!op@oper.example.com"}},
    });
    chat(OPER);
    // The same target as in the last row, now with a chat open: the nick matches in any case and
    // the confirmation repeats it as typed. The next command differs just in the host and must
    // find nothing, with no line reaching oper's chat.
    EXPECT_EQ(run(MASTER, "-msg =OPER!op@oper.example.com hello you"),
              Lines{"NOTICE master :Message sent to OPER!op@oper.example.com"});
    EXPECT_EQ(chat_lines(), Lines{"hello you"});
    EXPECT_EQ(run(MASTER, "-msg =oper!op@other.example.com hello"),
              Lines{"NOTICE master :I have no DCC connection to oper!op@other.example.com"});
    EXPECT_EQ(chat_lines(), Lines{});
    // A chat offered but not yet connected takes no line, so nothing was sent.
    chat(PEER, false);
    EXPECT_EQ(run(MASTER, "-msg =peer!pr@peer.example.com hello"),
              Lines{"NOTICE master :I have no DCC connection to peer!pr@peer.example.com"});
    EXPECT_EQ(chat_lines(), Lines{});
}

// WALL: one notice to the channel's operators when the server takes
// "NOTICE @#channel", else one per operator; no channel level check.
TEST_F(ChanCmds, Wall) {
    // #quill has two operators, the bot itself and owner, and each gets a notice, followed by the
    // confirmation to the caller. LOCAL succeeds on #other, as no level on that channel is asked
    // for, while HELPER gets silence.
    table({
        {OPER,
         nullptr,
         "-wall meeting now",
         {"NOTICE Vorn :[Wallop/#quill] meeting now", "NOTICE owner :[Wallop/#quill] meeting now",
          "NOTICE oper :Sent wallop to #quill"}},
        {LOCAL,
         nullptr,
         "-wall #other hi",
         {"NOTICE joe :[Wallop/#other] hi", "NOTICE local :Sent wallop to #other"}},
        {OPER, nullptr, "-wall #nowhere hi", {"NOTICE oper :I'm not on #nowhere"}},
        {HELPER, nullptr, "-wall hi", {}},
    });
    // The same wallop as in the first row now costs one line to the server however many operators
    // there are. The confirmation to the caller stays the same.
    will.onotice = 1;
    EXPECT_EQ(run(OPER, "-wall #quill meeting now"),
              (Lines{"NOTICE @#quill :[Wallop/#quill] meeting now",
                     "NOTICE oper :Sent wallop to #quill"}));
}

TEST_F(ChanCmds, InsultAndPickup) {
    // Has to run before the files are written below. The bare "-pickup" reports the missing file
    // here but gets the usage line once the file exists, so the file is tried before the target is
    // checked.
    table({
        {MASTER,
         nullptr,
         "-insult joe",
         {"NOTICE master :Couldn't open the file ./randfiles/randinsult.q"}},
        {MASTER,
         nullptr,
         "-pickup",
         {"NOTICE master :Couldn't open the file ./randfiles/randpickup.q"}},
    });
    randfile("randinsult.q", {"You smell of elderberries"});
    randfile("randpickup.q", {"Come here often?"});
    // A typed target gets the line and the caller gets a copy marked with it, as in "(joe)" or
    // "(#far)". Without a target the line goes to the channel spoken in, with no copy, and
    // privately there is just the usage line. LOCAL's PICKUP works in #far, where SAY and ME stay
    // silent for the same caller.
    table({
        {MASTER,
         nullptr,
         "-insult joe",
         {"PRIVMSG joe :You smell of elderberries",
          "NOTICE master :(joe) You smell of elderberries"}},
        {MASTER,
         nullptr,
         "-insult #far",
         {"PRIVMSG #far :You smell of elderberries",
          "NOTICE master :(#far) You smell of elderberries"}},
        {MASTER, "#far", "-insult", {"PRIVMSG #far :You smell of elderberries"}},
        {MASTER, nullptr, "-insult", {"NOTICE master :Usage: INSULT [nick|channel]"}},
        {LOCAL, "#far", "-pickup", {"PRIVMSG #far :Come here often?"}},
        {MASTER,
         nullptr,
         "-pickup joe",
         {"PRIVMSG joe :Come here often?", "NOTICE master :(joe) Come here often?"}},
        {MASTER, nullptr, "-pickup", {"NOTICE master :Usage: PICKUP [nick|channel]"}},
    });
}

}  // namespace
}  // namespace vorn::test
