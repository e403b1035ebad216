// Measures: the quiet a server's 005 offers, the ladder of each offender
// walked on `now`, and the timers that lift the bot's quiets and bans.
#include <fstream>
#include <sstream>

#include "guard/measures.h"
#include "guard/protect.h"
#include "guard_fixture.h"
#include "irc/account.h"
#include "irc/isupport.h"
#include "scratch_dir.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// Builds the expected mask with the bot's own format_uh in form 1, so the tests follow whatever
// that form yields. Returning a std::string copies it, and several masks can be held at once.
std::string mask1(const char* nuh) { return format_uh(nuh, 1); }

// The tokens of 005 lines (without the nick and the trailing text).
void announce(aIsupport& is, const std::string& tokens) {
    // Tokens are applied one by one in the order written, on top of what the struct already holds.
    // A caller therefore resets it first, and a later "-EXTBAN" can withdraw an earlier EXTBAN.
    std::istringstream in(tokens);
    std::string token;
    while (in >> token) isupport_token(is, token.c_str());
}

// The 005 tokens that matter here, as each server sends them.
const char* const kNgircd =
    "RFC2812 IRCD=ngIRCd CHARSET=UTF-8 CASEMAPPING=ascii PREFIX=(qaohv)~&@%+ CHANTYPES=#&+ "
    "CHANMODES=beI,k,l,imMnOPQRstVz CHANLIMIT=#&+:10 MODES=5 MAXLIST=beI:50 EXCEPTS=e INVEX=I";
// Nothing stands before the comma of EXTBAN, so this family's extbans are written bare: the letter
// m followed by a colon and the mask. q appears here as a prefix, not among the list modes.
const char* const kInspircd3 =
    "CASEMAPPING=rfc1459 CHANMODES=IXbeg,k,Hfjl,ACKMNOPQRSTcimnprstuz CHANTYPES=# EXCEPTS=e "
    "EXTBAN=,ACNOQRSTUacjmnprswz INVEX=I MAXLIST=I:100,X:100,b:100,e:100,g:100 MODES=20 "
    "PREFIX=(qaohv)~&@%+";
// Solanum (Libera.Chat): a quiet list +q; its '$' extbans have no mute.
const char* const kSolanum =
    "CHANTYPES=# EXCEPTS INVEX CHANMODES=eIbq,k,flj,CFLMPQRSTcgimnprstuz CHANLIMIT=#:250 "
    "PREFIX=(ov)@+ MAXLIST=bqeI:100 MODES=4 STATUSMSG=@+ CASEMAPPING=rfc1459 EXTBAN=$,ajrxz";
// UnrealIRCd 6: q is the owner prefix, the quiet is the extban ~q.
const char* const kUnreal6 =
    "CASEMAPPING=ascii CHANMODES=beI,fkL,lFH,cdimnprstzCDGKMNOPQRSTVZ CHANTYPES=# EXCEPTS "
    "EXTBAN=~,GOSTacfjmnpqrt INVEX MAXLIST=b:60,e:60,I:60 MODES=12 PREFIX=(qaohv)~&@%+";

TEST(QuietForm, ChosenFromTheAnnouncements) {
    // letter is the list mode that carries a quiet and prefix is what goes before the mask: 'b'
    // with "m:" means "+b m:mask", 'q' with "" means "+q mask". Letter 0 means the server offers
    // no usable quiet.
    struct Row {
        const char* name;
        std::string tokens;
        char letter;
        std::string prefix;
    };
    const std::vector<Row> rows = {
        {"nothing announced", "", 0, ""},
        {"ngircd: q is a prefix, no extbans", kNgircd, 0, ""},
        {"InspIRCd 3: the mute extban m:", kInspircd3, 'b', "m:"},
        {"Solanum: the quiet list", kSolanum, 'q', ""},
        {"UnrealIRCd 6: the extban ~q:", kUnreal6, 'b', "~q:"},
        {"InspIRCd without the mute module", "EXTBAN=,ACNOQRSTUacjnprswz", 0, ""},
        {"a quiet list that is also a prefix letter", "CHANMODES=bq,k,l,imnt PREFIX=(qov)~@+", 0,
         ""},
        {"EXTBAN withdrawn", std::string(kInspircd3) + " -EXTBAN", 0, ""},
        {"EXTBAN without its comma", "EXTBAN=m", 0, ""},
        {"an unknown extban family", "EXTBAN=%,mq", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new, reset struct for each row, so that an EXTBAN or CHANMODES from one server cannot
        // decide the answer for the next.
        aIsupport is{};
        isupport_reset(is);
        announce(is, row.tokens);
        QuietForm form = quiet_form(is);
        EXPECT_EQ(form.letter, row.letter);
        EXPECT_EQ(form.prefix, row.prefix);
    }
}

TEST(Ladder, ParsedStepByStep) {
    struct Row {
        const char* text;
        std::vector<std::pair<int, time_t>> steps;
    };
    // Seconds of 0 mean the step names no duration. Units are s, m, h and d, and a bare number
    // counts minutes: 2d is 2 * 86400 = 172800, ban:10 is 600. The "slap" row keeps just its last
    // step: an unknown word, a duration on a kick or a warning, a zero, an unknown unit, a unit
    // without a number and an empty step are each dropped without ending the parse. A number too
    // large to hold drops its step as well.
    const std::vector<Row> rows = {
        {"", {}},
        {"warn, quiet 5m, kick, ban 1h",
         {{MEASURE_WARN, 0}, {MEASURE_QUIET, 300}, {MEASURE_KICK, 0}, {MEASURE_BAN, 3600}}},
        {"warn,quiet:2m,kick,ban:5m",
         {{MEASURE_WARN, 0}, {MEASURE_QUIET, 120}, {MEASURE_KICK, 0}, {MEASURE_BAN, 300}}},
        {"QUIET,Ban:2d,quiet:30s,ban:10",
         {{MEASURE_QUIET, 0}, {MEASURE_BAN, 172800}, {MEASURE_QUIET, 30}, {MEASURE_BAN, 600}}},
        {"slap,kick:5m,warn 1h,ban:0m,ban:5x,quiet:m,,kick", {{MEASURE_KICK, 0}}},
        {"ban:99999999999999999999", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<std::pair<int, time_t>> got;
        // Flattened to pairs so that one comparison checks the order, the number and the durations
        // of the steps.
        for (const LadderStep& s : parse_ladder(row.text)) got.emplace_back(s.measure, s.seconds);
        EXPECT_EQ(got, row.steps);
    }
    EXPECT_TRUE(parse_ladder(nullptr).empty());
}

// Drives the bot with raw server lines and compares what it sends back. The clock is the global
// now, which moves when a test adds to it, so windows and expiries are exact to the second.
class MeasuresTest : public GuardTest {
protected:
    void say(const std::string& nuh, const std::string& text) {
        pipe->feed(":" + nuh + " PRIVMSG #c :" + text);
    }
    // One flood offence: FL lines within a second.
    void flood(const std::string& nuh) {
        // now stands still during the loop, so all six lines share one second. The sixth is the
        // one that makes the offence.
        for (int i = 0; i < 6; i++) say(nuh, "line " + std::to_string(i));
    }
    aChan* ladder_channel(const char* server, const char* ladder) {
        // The server's tokens are in force before the channel is entered and the ladder set. The
        // channel starts with one member, fl, whose address is kFlooder. A second call within a
        // test replaces the tokens and hands back the channel to use from then on.
        isupport_reset(bot->isupport);
        announce(bot->isupport, server);
        aChan* Chan = enter("#c", {{"fl", "fl", "fl.host", ""}});
        set_str_varc(Chan, VAR_LADDER, ladder);
        return Chan;
    }
    // The periodic lifting, as the main loop runs it.
    void upkeep() {
        // expire_measures takes no argument, so the bot it works for is chosen through current.
        // The flush comes after it so that lifts queued by the expiry go out within this call and
        // can be checked right away.
        current = bot;
        expire_measures();
        flush_all_modes();
    }
};

const std::string kFlooder = "fl!fl@fl.host";
const std::string kWarning = "NOTICE fl :Warning: flood on #c; the next time there are measures";

// One offender climbs all four steps: warning, quiet, kick, ban. The position on the ladder has to
// survive both the kick and the return under another nick.
TEST_F(MeasuresTest, LadderWalkedAcrossOffencesARejoinAndANewNick) {
    ladder_channel(kInspircd3, "warn,quiet:2m,kick,ban:5m");
    const std::string mask = mask1(kFlooder.c_str());
    flood(kFlooder);
    pipe->expect_sent({kWarning});
    // A measure clears the line count: six lines brought the warning, the next five pass, and the
    // sixth is a new offence. Were the count kept, the first of these lines would already bring
    // the quiet.
    for (int i = 0; i < 5; i++) say(kFlooder, "counted afresh after the warning");
    pipe->expect_nothing();
    say(kFlooder, "the sixth line is the second offence");
    pipe->expect_sent({"MODE #c +b m:" + mask});
    pipe->feed(":guard!bot@guard.host MODE #c +b m:" + mask);
    now += 1;
    flood(kFlooder);
    pipe->expect_sent({"KICK #c fl :Get out you flooder!"});
    pipe->feed(":guard!bot@guard.host KICK #c fl :Get out you flooder!");
    // fl2 has the user and host of fl, and half a minute is well within the ladder's memory, so
    // the next flood takes the fourth step instead of a fresh warning.
    now += 30;
    pipe->feed(":fl2!fl@fl.host JOIN #c");
    flood("fl2!fl@fl.host");
    pipe->expect_sent({"MODE #c -o+b fl2 " + mask, "KICK #c fl2 :Get out you flooder!"});
    // The quiet was echoed by the server and the ban was not, yet each counts once: a timer starts
    // when the bot sends the mode, and the echo adds no second one.
    EXPECT_EQ(measure_timers(), 2);  // the quiet and the ban

    // past the last step the last is taken again; after LADDERWIN without an
    // offence the offender starts over
    pipe->feed(":guard!bot@guard.host KICK #c fl2 :Get out you flooder!");
    pipe->feed(":fl3!fl@fl.host JOIN #c");
    // One second more than an hour, with LADDERWIN left at its default. upkeep is not called, so
    // the five-minute ban is not lifted here; what is tested is the offender's place on the
    // ladder.
    now += 3601;
    flood("fl3!fl@fl.host");
    pipe->expect_sent({"NOTICE fl3 :Warning: flood on #c; the next time there are measures"});
}

// These tokens yield no quiet form, so the second offence passes over the quiet and takes the kick
// at once. The skipped step is used up with it: the third offence brings the ban, not another
// kick.
TEST_F(MeasuresTest, ServerWithoutQuietFallsBackToTheNextStep) {
    ladder_channel(kNgircd, "warn,quiet:2m,kick,ban:5m");
    flood(kFlooder);
    pipe->expect_sent({kWarning});
    now += 1;
    flood(kFlooder);
    pipe->expect_sent({"KICK #c fl :Get out you flooder!"});
    pipe->feed(":guard!bot@guard.host KICK #c fl :Get out you flooder!");
    pipe->feed(":fl!fl@fl.host JOIN #c");
    now += 1;
    flood(kFlooder);
    pipe->expect_sent(
        {"MODE #c -o+b fl " + mask1(kFlooder.c_str()), "KICK #c fl :Get out you flooder!"});
}

TEST_F(MeasuresTest, EachRuleIsAnOffenceAndAnAccountIsOneOffender) {
    aChan* Chan = ladder_channel(kSolanum, "warn,quiet");
    set(Chan, VAR_CK, 1);
    set(Chan, VAR_CKL, 2);
    set(Chan, VAR_KS, 1);
    // With VAR_CKL at 2 it takes two lines in capitals to make an offence, and the count starts
    // again after it. Lines one and two bring the warning, three and four the quiet.
    say(kFlooder, "WHY IS NOBODY ANSWERING");
    say(kFlooder, "HELLO HELLO HELLO");
    pipe->expect_sent({"NOTICE fl :Warning: capitals on #c; the next time there are measures"});
    // a ladder step without a duration takes BANTIME (0: kept)
    say(kFlooder, "SHOUTING AGAIN FOR YOU");
    say(kFlooder, "AND AGAIN AND AGAIN");
    // Solanum's form is the letter q with an empty prefix, so the bare mask goes into +q rather
    // than into the ban list.
    pipe->expect_sent({"MODE #c +q " + mask1(kFlooder.c_str())});
    EXPECT_EQ(measure_timers(), 0);

    // one account from two hosts is one offender
    Chan = ladder_channel(kSolanum, "warn,kick");
    set(Chan, VAR_CK, 1);
    set(Chan, VAR_CKL, 1);
    // The two members share neither nick nor host, so the account set below is the one thing that
    // can join their offences. With VAR_CKL now at 1, each line in capitals is an offence.
    pipe->feed(":a1!u@one.host JOIN #c");
    pipe->feed(":a2!u@two.host JOIN #c");
    aChanUser* a1 = find_chanuser(Chan, "a1");
    aChanUser* a2 = find_chanuser(Chan, "a2");
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a2, nullptr);
    ASSERT_TRUE(set_member_account(a1, "same"));
    ASSERT_TRUE(set_member_account(a2, "same"));
    // Drops whatever the joins and account changes made the bot send, so that the next check sees
    // just the warning.
    pipe->sent();
    say("a1!u@one.host", "FIRST OF ALL");
    pipe->expect_sent({"NOTICE a1 :Warning: capitals on #c; the next time there are measures"});
    say("a2!u@two.host", "SECOND OF ALL");
    // The kick reason belongs to the rule that was broken: capitals here, where a flood gives "Get
    // out you flooder!".
    pipe->expect_sent({"KICK #c a2 :STOP YELLING ALREADY!!!"});
}

// Gives the bot a user file in a scratch directory. The timers are kept beside it, under the same
// name with ".timers" added, so this must be set before the first upkeep.
class TimersTest : public MeasuresTest {
protected:
    void SetUp() override {
        MeasuresTest::SetUp();
        ASSERT_TRUE(dir.create("vorn-timers"));
        stringcpy(bot->Userfile, (dir.path() + "/users.list").c_str());
    }
    std::string timers_file() const { return dir.path() + "/users.list.timers"; }
    ScratchDir dir;
};

// With T as the start, the quiet ends at T+120 and the ban, set a second later, at T+301. The file
// holds due times rather than remaining ones, so a restart does not lengthen a measure.
TEST_F(TimersTest, QuietAndBanLiftedWhenDueAlsoAfterARestart) {
    ladder_channel(kInspircd3, "quiet:2m,ban:5m");
    const std::string mask = mask1(kFlooder.c_str());
    flood(kFlooder);
    pipe->feed(":guard!bot@guard.host MODE #c +b m:" + mask);
    now += 1;
    flood(kFlooder);
    pipe->feed(":guard!bot@guard.host MODE #c -o+b fl " + mask);
    pipe->feed(":guard!bot@guard.host KICK #c fl :Get out you flooder!");
    pipe->sent();
    EXPECT_EQ(measures_next_due(bot), now - 1 + 120);
    upkeep();  // saves the timers
    pipe->expect_nothing();

    // This empties the memory alone; the timers return because the upkeep above had saved them.
    // Without that call there would be nothing to read back.
    measures_reset();  // a restart: the timers come back from the file
    // Now T+121: the quiet is a second overdue and is lifted, while the ban has 180 seconds left.
    // The next step lands exactly on T+301, which already counts as due.
    now += 120;
    upkeep();
    pipe->expect_sent({"MODE #c -b m:" + mask});
    EXPECT_EQ(measure_timers(), 1);
    EXPECT_EQ(measures_next_due(bot), now + 180);
    now += 180;
    upkeep();
    pipe->expect_sent({"MODE #c -b " + mask});
    EXPECT_EQ(measure_timers(), 0);
    upkeep();
    pipe->expect_nothing();
}

TEST_F(TimersTest, DueTimersWaitForOpAndSkipBansLiftedByOthers) {
    aChan* Chan = ladder_channel(kInspircd3, "ban:1m");
    flood(kFlooder);
    pipe->feed(":guard!bot@guard.host MODE #c -o+b fl " + mask1(kFlooder.c_str()));
    // A timer whose ban is not on the channel, as is left behind when somebody else removes the
    // ban first.
    add_measure_timer("#c", 'b', "*!*@gone.host", now + 30);
    pipe->sent();
    Chan->bot_is_op = 0;
    now += 61;
    upkeep();
    pipe->expect_nothing();
    // Both timers are past due but cannot be carried out without op. They are kept, and 0 is
    // reported so that nobody waits for a moment already gone.
    EXPECT_EQ(measures_next_due(bot), 0);  // due, waiting for op rather than a time
    Chan->bot_is_op = 1;
    upkeep();
    // One lift for two timers: the ban on gone.host is not in the channel's list, so its timer is
    // discarded without a MODE.
    pipe->expect_sent({"MODE #c -b " + mask1(kFlooder.c_str())});
    EXPECT_EQ(measure_timers(), 0);
}

// Without a LADDER a flood ban (FPL 2) stays as it always did unless
// BANTIME gives it an expiry.
TEST_F(TimersTest, FloodBanWithoutALadderExpiresOnlyWithBantime) {
    aChan* Chan = enter("#c", {{"fl", "fl", "fl.host", ""}, {"fm", "fm", "fm.host", ""}});
    set(Chan, VAR_FPL, 2);
    flood(kFlooder);
    pipe->expect_sent(
        {"MODE #c -o+b fl " + mask1(kFlooder.c_str()), "KICK #c fl :Get out you flooder!"});
    // The ban was set while BANTIME was 0, so it has no timer. Setting BANTIME later does not
    // reach back to it, which is why the count below is 1 and not 2.
    EXPECT_EQ(measure_timers(), 0);
    set(Chan, VAR_BANTIME, 10);
    flood("fm!fm@fm.host");
    pipe->sent();
    EXPECT_EQ(measure_timers(), 1);
    // BANTIME counts minutes: 10 gives 600 seconds.
    EXPECT_EQ(measures_next_due(bot), now + 600);
}

TEST_F(TimersTest, DamagedFileLosesOnlyItsBadLines) {
    ladder_channel(kInspircd3, "ban:1m");
    const std::string long_line(3000, 'x');
    // A valid line has four fields: due time, mode letter, channel and mask. The bad ones break
    // this in turn: too few fields, excessive length, a time that is no number, two letters, a
    // name that is no channel, a fifth field. The stream is a temporary, so the file is closed
    // before upkeep reads it.
    std::ofstream(timers_file()) << "# comment\n"
                                 << "garbage\n"
                                 << long_line << "\n"
                                 << "12x b #c *!*@a\n"
                                 << "100 bb #c *!*@a\n"
                                 << "100 b nochannel *!*@a\n"
                                 << "100 b #c *!*@a extra\n"
                                 << "100 b #c *!*@good.host\n"
                                 << "200 b #c *!*@cut";  // no line end: cut short
    upkeep();
    EXPECT_EQ(measure_timers(), 0);  // the one good timer was long due; its ban is not set
    // Forgets that the file was loaded, so the next upkeep reads the new contents.
    measures_reset();
    // Due times lie a minute ahead so that an accepted timer stays and can be counted. Accepting
    // the "o" line would mean a mode change on a member when it fell due, which a timer file must
    // not be able to cause.
    std::ofstream(timers_file()) << "\x01\xff\n"
                                 << now + 60 << " o #c fl\n"  // never anything but b or q
                                 << now + 60 << " b #c *!*@good.host\n";
    upkeep();
    EXPECT_EQ(measure_timers(), 1);
    pipe->expect_nothing();
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

TEST(ListLimit, FromMaxlistMaxbansOrTheDefault) {
    struct Row {
        std::string tokens;
        char letter;
        int limit;
    };
    // Every letter of a MAXLIST group has the group's number, so beI:50 gives 50 for I. For b,
    // MAXLIST wins over MAXBANS even when it comes second. Malformed entries are passed over and
    // MAXBANS then decides; a letter that nothing covers gets the default.
    const std::vector<Row> rows = {
        {kNgircd, 'b', 50},
        {kNgircd, 'I', 50},
        {kInspircd3, 'b', 100},
        {kSolanum, 'q', 100},
        {kUnreal6, 'e', 60},
        {"MAXLIST=b:60", 'e', LIST_LIMIT_DEFAULT},
        {"MAXBANS=45", 'b', 45},
        {"MAXBANS=45 MAXLIST=b:60", 'b', 60},
        {"MAXLIST=b:x,b:,:5,b5 MAXBANS=20", 'b', 20},
        {"", 'b', LIST_LIMIT_DEFAULT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tokens);
        aIsupport is{};
        isupport_reset(is);
        announce(is, row.tokens);
        EXPECT_EQ(list_limit(is, row.letter), row.limit);
    }
}

// Works on a list of ten entries. Quiets here are "m:" extbans under +b, so they share those ten
// places with the bans.
class BanListTest : public MeasuresTest {
protected:
    // #c with MAXLIST b:10 and `people` bans set by a person.
    aChan* full_channel(const char* ladder, int people) {
        aChan* Chan = ladder_channel(
            "EXTBAN=,ACNOQRSTUacjmnprswz MAXLIST=b:10 CHANMODES=b,k,l,imnt PREFIX=(ov)@+", ladder);
        for (int i = 0; i < people; i++) {
            // 367 is the reply that lists one ban, with its setter and time. The setter is
            // somebody other than the bot, which marks the entry as one the bot may not lift to
            // make room.
            pipe->feed(":srv 367 guard #c *!*@person" + std::to_string(i) +
                       ".host op!op@op.host 1000");
        }
        return Chan;
    }
    static bool person_bans_kept(aChan* Chan, int people) {
        for (int i = 0; i < people; i++) {
            std::string mask = "*!*@person" + std::to_string(i) + ".host";
            if (find_ban(&Chan->banned, mask.c_str()) == nullptr) return false;
        }
        return true;
    }
    // The MODE lines of `sent` echoed back as the server would.
    void echo(const Lines& sent) {
        // KICK lines are left out, so the bot still counts a kicked offender as a member.
        for (const std::string& line : sent) {
            if (line.rfind("MODE ", 0) == 0) pipe->feed(":guard!bot@guard.host " + line);
        }
    }
};

// With eight places taken by people, each new offender's ban replaces the previous offender's. The
// total stays at 9 through all twenty rounds, and every offender is still banned and kicked.
TEST_F(BanListTest, TwentyOffendersNeverTakeAPersonsBanOrOverfillTheList) {
    aChan* Chan = full_channel("ban:1h", 8);
    int kicked = 0;
    for (int i = 0; i < 20; i++) {
        std::string nick = "o" + std::to_string(i);
        std::string nuh = nick + "!x@o" + std::to_string(i) + ".host";
        pipe->feed(":" + nuh + " JOIN #c");
        flood(nuh);
        Lines sent = pipe->sent();
        for (const std::string& line : sent) kicked += line.rfind("KICK #c " + nick, 0) == 0;
        echo(sent);
        // The people's masks all contain "person", so this catches any MODE that would lift one of
        // them.
        for (const std::string& line : sent) EXPECT_EQ(line.find("person"), std::string::npos);
        EXPECT_LE(num_banned("#c"), 10);
        EXPECT_TRUE(person_bans_kept(Chan, 8));
        EXPECT_NE(find_ban(&Chan->banned, format_uh(nuh.c_str(), 1)), nullptr) << nick;
        now += 2;
    }
    EXPECT_EQ(kicked, 20);
    EXPECT_EQ(num_banned("#c"), 9);  // the people's and the newest offender's
    EXPECT_EQ(measure_timers(), 1);
}

TEST_F(BanListTest, ReserveKeptWhileOwnEntriesCanMakeRoom) {
    aChan* Chan = full_channel("quiet:1h", 3);
    set(Chan, VAR_BANRESERVE, 5);
    // A reserve of 5 out of 10 leaves five usable places. The count after each round is 4, 5, 5,
    // 5: q2 pushes out q0, and q3 pushes out q1.
    for (int i = 0; i < 4; i++) {
        std::string nuh = "q" + std::to_string(i) + "!x@q" + std::to_string(i) + ".host";
        pipe->feed(":" + nuh + " JOIN #c");
        flood(nuh);
        echo(pipe->sent());
        now += 1;
    }
    // 3 people, then own quiets up to 10 - 5 entries; the 3rd and 4th lift the oldest
    EXPECT_EQ(num_banned("#c"), 5);
    EXPECT_EQ(find_ban(&Chan->banned, ("m:" + mask1("q0!x@q0.host")).c_str()), nullptr);
    EXPECT_EQ(find_ban(&Chan->banned, ("m:" + mask1("q1!x@q1.host")).c_str()), nullptr);
    EXPECT_TRUE(person_bans_kept(Chan, 3));
}

TEST_F(BanListTest, FullListAnsweredByLiftingOwnEntryOnceThenAKick) {
    aChan* Chan = full_channel("quiet:1h", 8);
    set(Chan, VAR_BANRESERVE, 0);
    const std::string a = "m:" + mask1("qa!x@a.host");
    const std::string b = "m:" + mask1("qb!x@b.host");
    pipe->feed(":qa!x@a.host JOIN #c");
    flood("qa!x@a.host");
    echo(pipe->sent());
    now += 1;
    pipe->feed(":qb!x@b.host JOIN #c");
    flood("qb!x@b.host");
    pipe->expect_sent({"MODE #c +b " + b});
    // Eight people's bans, a and b. b is counted as soon as it is sent, before the server has
    // confirmed it, so a refusal has to take it out again.
    EXPECT_EQ(num_banned("#c"), 10);

    // a person's entry refused: not the bot's business
    pipe->feed(":srv 478 guard #c *!*@person0.host :Channel ban list is full");
    pipe->expect_nothing();
    // 478 says the list is full. On the first refusal the bot gives up its own older entry and
    // retries in the same MODE; on the second for the same mask it stops retrying and kicks.
    pipe->feed(":srv 478 guard #c " + b + " :Channel ban list is full");
    pipe->expect_sent({"MODE #c -b+b " + a + " " + b});
    pipe->feed(":srv 478 guard #c " + b + " :Channel ban list is full");
    pipe->expect_sent({"KICK #c qb :Banned (the ban list is full)"});
    EXPECT_EQ(find_ban(&Chan->banned, b.c_str()), nullptr);
    // a was lifted to make room and b was refused, so neither may leave a timer that would later
    // lift a ban that is not there.
    EXPECT_EQ(measure_timers(), 0);
    EXPECT_TRUE(person_bans_kept(Chan, 8));
    pipe->feed(":srv 478 guard");  // malformed: nothing
    pipe->expect_nothing();

    // the RFC 2812 form names the list's letter: the newest own entry, here
    // with no other own entry left to lift
    now += 1;
    pipe->feed(":qc!x@c.host JOIN #c");
    flood("qc!x@c.host");
    const std::string c = "m:" + mask1("qc!x@c.host");
    pipe->expect_sent({"MODE #c +b " + c});
    pipe->feed(":srv 478 guard #c b :Channel list is full");
    pipe->expect_sent({"KICK #c qc :Banned (the ban list is full)"});
    EXPECT_EQ(find_ban(&Chan->banned, c.c_str()), nullptr);
}

// BANFOLD: offenders of one host share one "*!*@host" ban, in place of
// theirs, with the longest of their times.
TEST_F(BanListTest, OffendersOfOneHostFoldedIntoOneBan) {
    aChan* Chan = full_channel("ban:1h", 0);
    set(Chan, VAR_BANFOLD, 1);
    // All four join before the first flood, yet a fold covers just those who offend: u1 alone gets
    // an ordinary mask, and the host ban appears with the second offender from same.host.
    for (const char* nick : {"u1", "u2", "u3", "v1"}) {
        std::string host = nick[0] == 'v' ? "other.host" : "same.host";
        pipe->feed(std::string(":") + nick + "!" + nick + "@" + host + " JOIN #c");
    }
    flood("u1!u1@same.host");
    pipe->expect_sent(
        {"MODE #c -o+b u1 " + mask1("u1!u1@same.host"), "KICK #c u1 :Get out you flooder!"});
    now += 600;
    flood("u2!u2@same.host");
    // The old mask is lifted in the same MODE that sets the wider one. The arguments follow the
    // letters: u1's mask for -b, u2 for -o, the host for +b.
    pipe->expect_sent({"MODE #c -bo+b " + mask1("u1!u1@same.host") + " u2 *!*@same.host",
                       "KICK #c u2 :Get out you flooder!"});
    EXPECT_EQ(measure_timers(), 1);
    // u1's ban had 3000 seconds left and u2's is new with 3600; the shared ban takes the longer.
    EXPECT_EQ(measures_next_due(bot), now + 3600);
    flood("u3!u3@same.host");  // covered already
    pipe->expect_sent({"MODE #c -o+b u3 *!*@same.host", "KICK #c u3 :Get out you flooder!"});
    flood("v1!v1@other.host");  // never wider than a host
    pipe->expect_sent(
        {"MODE #c -o+b v1 " + mask1("v1!v1@other.host"), "KICK #c v1 :Get out you flooder!"});
    EXPECT_EQ(measure_timers(), 2);
    EXPECT_EQ(num_banned("#c"), 2);
}

// All ten places belong to people, so there is nothing to give up. The bot kicks straight away,
// without first sending a +b that the server would refuse.
TEST_F(BanListTest, NoOwnEntryToLiftAndTheListFullMeansAKick) {
    full_channel("ban:1h", 10);
    flood(kFlooder);
    pipe->expect_sent({"KICK #c fl :Banned (the ban list is full)"});
    EXPECT_EQ(num_banned("#c"), 10);
}

}  // namespace
}  // namespace vorn::test
