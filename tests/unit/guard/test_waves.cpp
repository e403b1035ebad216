// Waves: the text normaliser, the four detectors driven by `now`, netsplit
// grace, the lock, its lift and what it leaves alone.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "guard/waves.h"
#include "guard_fixture.h"
#include "irc/spy.h"
#include "irc/wavestate.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

class WavesTest : public GuardTest {
protected:
    // #c with the bot opped and two regulars who joined an hour ago.
    aChan* channel() {
        now = T0 - 3600;
        aChan* Chan =
            enter("#c", {{"alice", "a", "alice.host", "H"}, {"bob", "b", "bob.host", "H"}});
        now = T0;
        return Chan;
    }
    void join(const std::string& nick, const std::string& host = "") {
        std::string h = host.empty() ? nick + ".wave.host" : host;
        pipe->feed(":" + nick + "!u@" + h + " JOIN :#c");
    }
    void say(const std::string& nick, const std::string& text, const std::string& host = "") {
        std::string h = host.empty() ? nick + ".wave.host" : host;
        pipe->feed(":" + nick + "!u@" + h + " PRIVMSG #c :" + text);
    }
    // The periodic lift, as the main loop runs it.
    void upkeep() {
        ModeBatchScope batch;
        waves_upkeep();
    }
    static int incidents(const aChan* Chan) {
        int n = 0;
        if (Chan->waves == nullptr) return 0;
        for (const aIncident* i = Chan->waves->incidents; i != nullptr; i = i->next) n++;
        return n;
    }
};

TEST_F(WavesTest, NormaliserRemovesCodesCaseDigitsAndMembersNicks) {
    aChan* Chan = channel();
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"\x02Hello\x02 \x03"
         "04,12World\x03",
         "hello world"},
        {"\x1f\x1d\x16\x0fplain\x11\x1e", "plain"},
        {"\x04"
         "FF0000red \x04"
         "00ff00,0000FFgreen",
         "red green"},
        {"Buy NOW at spam.example 12345", "buy now at spam.example"},
        {"alice: hey BOB, free stuff", ": hey , free stuff"},
        {"  many    spaces\there  ", "many spaces here"},
        {"carol is no member", "carol is no member"},
        {"\x03"
         "99",
         ""},
        {"a very long spam line that goes on and on: xkqzw",
         "a very long spam line that goes on and o"},
    };
    for (const auto& [text, want] : rows) EXPECT_EQ(wave_normalise(Chan, text), want) << text;
    EXPECT_EQ(wave_normalise(nullptr, "alice 42 Bob"), "alice bob");
}

TEST_F(WavesTest, HighlightsCountDistinctMembersButNotTheSender) {
    aChan* Chan = channel();
    for (const char* n : {"carol", "dave", "erin"})
        pipe->feed(std::string(":") + n + "!u@h JOIN :#c");
    EXPECT_EQ(wave_highlights(Chan, "alice bob carol dave erin", nullptr), 5);
    EXPECT_EQ(wave_highlights(Chan, "alice, ALICE: alice bob", nullptr), 2);
    EXPECT_EQ(wave_highlights(Chan, "alice bob carol", "carol"), 2);
    EXPECT_EQ(wave_highlights(Chan,
                              "\x02"
                              "alice\x02 zed yves",
                              nullptr),
              1);
    EXPECT_EQ(wave_highlights(Chan, "nobody here", nullptr), 0);
}

TEST_F(WavesTest, CloneKeysGroupIpv6By64AndHostsByName) {
    EXPECT_EQ(clone_key("2001:db8:1:2:aaaa::1"), clone_key("2001:db8:1:2:bbbb:cccc:dddd:2"));
    EXPECT_NE(clone_key("2001:db8:1:2::1"), clone_key("2001:db8:1:3::1"));
    EXPECT_EQ(clone_key("Host.EXAMPLE"), clone_key("host.example"));
    EXPECT_NE(clone_key("127.0.0.5"), clone_key("127.0.0.6"));
    EXPECT_EQ(clone_key("user/cloak:x"), "user/cloak:x");  // a colon alone is no address
}

// More than JWL new joins within JWT seconds lock the channel: the lock is
// the first line, then the voices of the members who were there before.
TEST_F(WavesTest, JoinWaveLocksAndVoicesTheMembersBefore) {
    aChan* Chan = channel();
    set(Chan, VAR_JWL, 5);
    set(Chan, VAR_JWT, 4);
    for (int i = 0; i < 5; i++) join(std::string("w") + std::to_string(i));
    pipe->expect_nothing();
    EXPECT_EQ(open_incident(Chan), nullptr);
    now += 3;
    join("w5");
    Lines sent = pipe->sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "MODE #c +im");
    EXPECT_EQ(sent[1], "MODE #c +vv bob alice");
    aIncident* inc = open_incident(Chan);
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->kind, WAVE_JOIN);
    EXPECT_EQ(inc->count, 6);
    EXPECT_EQ(inc->members, 6);
    EXPECT_STREQ(inc->modes, "im");
    EXPECT_EQ(inc->kicks, 0);  // WAVEACT 0: the wave's members are left
    // later joins of the wave join the open incident
    join("w6");
    EXPECT_EQ(inc->members, 7);
    EXPECT_EQ(incidents(Chan), 1);
}

TEST_F(WavesTest, BusyChannelsKnownUsersAndReturningMembersNeverCount) {
    aChan* Chan = channel();
    set(Chan, VAR_JWL, 5);
    set(Chan, VAR_JWT, 4);
    // a join a second for a minute
    for (int i = 0; i < 60; i++, now++) join(std::string("busy") + std::to_string(i));
    // the users of the userlist, many at once
    for (int i = 0; i < 10; i++)
        pipe->feed(std::string(":aopy") + std::to_string(i) + "!aopy@aop.host JOIN :#c");
    // members who parted a minute ago
    for (int i = 0; i < 10; i++)
        pipe->feed(std::string(":busy") + std::to_string(i) + std::string("!u@busy") +
                   std::to_string(i) + ".wave.host PART #c");
    now += 60;
    for (int i = 0; i < 10; i++) join(std::string("busy") + std::to_string(i));
    EXPECT_EQ(incidents(Chan), 0);
    pipe->sent();
}

// A netsplit: the quits never count, and the rejoin within NSG seconds is no
// new join; after the grace the same joins are new again.
TEST_F(WavesTest, NetsplitRejoinWithinTheGraceIsNoWave) {
    aChan* Chan = channel();
    set(Chan, VAR_JWL, 5);
    set(Chan, VAR_JWT, 4);
    set(Chan, VAR_NSG, 900);
    now -= 1200;  // they came long ago, one a second
    for (int i = 0; i < 30; i++, now++) join(std::string("s") + std::to_string(i));
    now += 1200;
    for (int i = 0; i < 30; i++) {
        pipe->feed(std::string(":s") + std::to_string(i) + std::string("!u@s") + std::to_string(i) +
                   ".wave.host QUIT :hub.example leaf.example");
    }
    now += 800;
    for (int i = 0; i < 30; i++) join(std::string("s") + std::to_string(i));
    EXPECT_EQ(incidents(Chan), 0);
    for (int i = 0; i < 30; i++) {
        pipe->feed(std::string(":s") + std::to_string(i) + std::string("!u@s") + std::to_string(i) +
                   ".wave.host QUIT :hub.example leaf.example");
    }
    now += 901;
    for (int i = 0; i < 6; i++) join(std::string("s") + std::to_string(i));
    EXPECT_NE(open_incident(Chan), nullptr);
    pipe->sent();
}

// The lift removes exactly what the bot set and still owns: not a mode set
// before the wave, nor one a person changed since, nor a voice a person took.
TEST_F(WavesTest, QuietPeriodLiftsOnlyWhatTheBotSetAndOwns) {
    aChan* Chan = channel();
    set(Chan, VAR_JWL, 3);
    set(Chan, VAR_WAVEQT, 60);
    pipe->feed(":alice!a@alice.host MODE #c +t");
    add_msglist("#c", "#ops");  // the channel's spy readers hear of it as its log does
    for (int i = 0; i < 4; i++) join(std::string("w") + std::to_string(i));
    Lines opened = pipe->sent();
    // the lock is the first line after the threshold join
    auto at = std::find(opened.begin(), opened.end(),
                        "PRIVMSG #ops :[#c] *** Joins: w3 (u@w3.wave.host)");
    ASSERT_NE(at, opened.end());
    ASSERT_NE(at + 1, opened.end());
    EXPECT_EQ(at[1], "MODE #c +im");
    EXPECT_NE(std::find(opened.begin(), opened.end(),
                        "PRIVMSG #ops :[#c] Incident 1 on #c: join wave, 4 of 3; 4 members; "
                        "locked +im"),
              opened.end());
    aIncident* inc = open_incident(Chan);
    ASSERT_NE(inc, nullptr);
    pipe->feed(":guard!bot@guard.host MODE #c +im");  // the server's echo
    pipe->feed(":guard!bot@guard.host MODE #c +vv bob alice");
    pipe->feed(":alice!a@alice.host MODE #c -m+m");  // a person took the m over
    pipe->feed(":alice!a@alice.host MODE #c -v bob");
    pipe->sent();
    now += 59;
    upkeep();
    pipe->expect_nothing();
    now += 1;
    upkeep();
    pipe->expect_sent({"MODE #c -i", "MODE #c -v alice",
                       "PRIVMSG #ops :[#c] Incident 1 on #c closed (quiet): removed -i, 1 voices, "
                       "0 bans"});
    EXPECT_EQ(open_incident(Chan), nullptr);
    EXPECT_EQ(inc->end, now);
    EXPECT_STREQ(inc->how_ended, "quiet");
    EXPECT_STREQ(inc->modes_set, "im");
}

// The same normalised line from TWL new senders; regulars do not count.
TEST_F(WavesTest, TextWaveCountsTheSameLineFromNewSenders) {
    aChan* Chan = channel();
    set(Chan, VAR_TWL, 3);
    set(Chan, VAR_TWT, 10);
    say("alice", "join #spam for free stuff 1");
    say("bob", "join #spam for free stuff 2");
    now -= 1200;
    join("old1");
    now += 1200;
    now += 5;
    say("old1",
        "join #spam for \x02"
        "FREE\x02 stuff 3");
    EXPECT_EQ(incidents(Chan), 0);
    join("n1");
    join("n2");
    say("n1", "join #spam for free stuff 441 alice");
    now += 9;
    EXPECT_EQ(incidents(Chan), 0);
    say("n2", "JOIN #spam for free stuff 9 bob");
    EXPECT_EQ(incidents(Chan), 0);  // two new senders of three
    join("n3");
    say("n3", "join #spam for free stuff n1");
    aIncident* inc = open_incident(Chan);
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->kind, WAVE_TEXT);
    EXPECT_EQ(inc->count, 3);
    Lines sent = pipe->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "MODE #c +im");
    // short lines never count
    aChan* other = enter("#d", {});
    set(other, VAR_TWL, 2);
    for (const char* n : {"x1", "x2", "x3"}) {
        pipe->feed(std::string(":") + n + "!u@x.host JOIN :#d");
        pipe->feed(std::string(":") + n + "!u@x.host PRIVMSG #d :hi all!");
    }
    EXPECT_EQ(open_incident(other), nullptr);
}

TEST_F(WavesTest, MassHighlightIsOneLineNamingManyMembers) {
    aChan* Chan = channel();
    set(Chan, VAR_MHL, 4);
    for (const char* n : {"carol", "dave"}) join(n);
    join("spammer");
    say("spammer", "alice bob carol see this");
    EXPECT_EQ(incidents(Chan), 0);
    say("spammer", "alice bob carol dave see this");
    aIncident* inc = open_incident(Chan);
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->kind, WAVE_HIGHLIGHT);
    EXPECT_EQ(inc->count, 4);
    EXPECT_EQ(inc->members, 1);
    EXPECT_STREQ(inc->who->p, "spammer!u@spammer.wave.host");
    pipe->sent();
}

TEST_F(WavesTest, ClonesAreMoreThanCllMembersFromOneHost) {
    aChan* Chan = channel();
    set(Chan, VAR_CLL, 3);
    for (int i = 0; i < 3; i++, now += 10)
        join(std::string("c") + std::to_string(i),
             std::string("2001:db8:1:2::") + std::to_string(i + 1));
    EXPECT_EQ(incidents(Chan), 0);
    join("c3", "2001:db8:1:2:ffff::9");
    aIncident* inc = open_incident(Chan);
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->kind, WAVE_CLONES);
    EXPECT_EQ(inc->members, 4);
    pipe->sent();
}

// WAVEACT 1 kicks the wave in shared KICK lines; 2 bans each host first,
// never beyond the ban list's room.
TEST_F(WavesTest, WaveMembersAreKickedOrBannedWithinTheBanListsRoom) {
    bot->isupport.kick_targets = 4;
    bot->isupport.maxbans = 3;
    aChan* Chan = channel();
    make_ban(&Chan->banned, "x!x@x", "*!*@old.host", now);
    set(Chan, VAR_JWL, 3);
    set(Chan, VAR_WAVEACT, 2);
    for (int i = 0; i < 4; i++) join(std::string("w") + std::to_string(i));
    Lines sent = pipe->sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind("MODE #c +imbb *!*@w", 0), 0u) << sent[0];
    bool kicked = false;
    for (const std::string& l : sent) {
        if (l.rfind("KICK #c ", 0) == 0) {
            EXPECT_EQ(l, "KICK #c w3,w2,w1,w0 :Flood wave (incident 1)");
            kicked = true;
        }
    }
    EXPECT_TRUE(kicked);
    aIncident* inc = open_incident(Chan);
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->bans, 2);  // one ban was there: room for two more
    EXPECT_EQ(inc->kicks, 4);
}

// INCIDENT lists, shows, ends and undoes; END lifts the lock, UNDO also the
// bans the incident set that are still in place and still the bot's.
TEST_F(WavesTest, IncidentCommandListsShowsEndsAndUndoes) {
    bot->isupport.kick_targets = 4;
    aChan* Chan = channel();
    set(Chan, VAR_JWL, 2);
    set(Chan, VAR_WAVEACT, 2);
    for (int i = 0; i < 3; i++) join(std::string("w") + std::to_string(i));
    pipe->feed(
        ":guard!bot@guard.host MODE #c +imbbb *!*@w2.wave.host *!*@w1.wave.host "
        "*!*@w0.wave.host");
    pipe->feed(":guard!bot@guard.host MODE #c +vv bob alice");
    pipe->feed(":alice!a@alice.host MODE #c -b *!*@w1.wave.host");
    pipe->sent();
    const std::string owner = "owner!owner@owner.host";
    auto run = [&](const char* who, const char* rest) {
        std::string f = who, t = "guard", r = rest != nullptr ? rest : "";
        do_incident(f.data(), t.data(), rest != nullptr ? r.data() : nullptr, 40);
        return pipe->sent();
    };
    Lines list = run(owner.c_str(), nullptr);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "NOTICE owner :[\x1fIncidents\x1f]");
    EXPECT_EQ(list[1].rfind("NOTICE owner :1     #c           join      3 of 2, 3 members, ", 0),
              0u)
        << list[1];
    EXPECT_NE(list[1].find("(open)"), std::string::npos);

    Lines show = run(owner.c_str(), "SHOW 1");
    ASSERT_EQ(show.size(), 6u);
    EXPECT_EQ(show[0], "NOTICE owner :Incident 1 on #c: join wave, 3 of 2");
    EXPECT_EQ(show[2], "NOTICE owner :Lock: set +im, still the bot's +im");
    EXPECT_EQ(show[3], "NOTICE owner :Voices given 2, kicks 3, bans 3");
    EXPECT_EQ(show[4], "NOTICE owner :Bans still the bot's: *!*@w2.wave.host, *!*@w0.wave.host");
    EXPECT_EQ(show[5].rfind("NOTICE owner :Members (3): w2!u@w2.wave.host", 0), 0u) << show[5];

    EXPECT_EQ(run("nobody!n@none.host", "SHOW 1"), Lines{});  // below the level: silence
    EXPECT_EQ(run(owner.c_str(), "SHOW 9"), Lines{"NOTICE owner :No incident 9"});
    EXPECT_EQ(run(owner.c_str(), "LIFT 1"),
              Lines{"NOTICE owner :Usage: INCIDENT [SHOW|END|UNDO <id>]"});

    Lines end = run(owner.c_str(), "END 1");
    EXPECT_EQ(end, (Lines{"MODE #c -im", "MODE #c -vv bob alice",
                          "NOTICE owner :Incident 1 ended: the lock is lifted"}));
    EXPECT_EQ(open_incident(Chan), nullptr);
    EXPECT_EQ(run(owner.c_str(), "END 1"), Lines{"NOTICE owner :Incident 1 has ended already"});
    // UNDO after END: the bans the bot set that no person took over
    EXPECT_EQ(run(owner.c_str(), "UNDO 1"), (Lines{"MODE #c -bb *!*@w2.wave.host *!*@w0.wave.host",
                                                   "NOTICE owner :Incident 1 undone"}));
    EXPECT_STREQ(find_incident(1, nullptr)->how_ended, "UNDO");
}

// A user known by a "$a:" account mask, from any host, neither counts nor is
// dealt with, however the wave goes.
TEST_F(WavesTest, AccountMaskUsersNeverCountNorArePunished) {
    aUser* boss = add_to_userlist("acctboss", 50, 0, 0, "*", "");
    addmasktouser(boss, "$a:Boss");
    aChan* Chan = channel();
    set(Chan, VAR_JWL, 3);
    set(Chan, VAR_WAVEACT, 1);
    for (int i = 0; i < 3; i++) join(std::string("w") + std::to_string(i));
    pipe->feed(":home!h@dsl.isp.net JOIN #c Boss :x");  // extended JOIN: the account
    EXPECT_EQ(open_incident(Chan), nullptr);
    join("w3");
    aIncident* inc = open_incident(Chan);
    ASSERT_NE(inc, nullptr);
    pipe->feed(":away!h@other.isp.net JOIN #c Boss :x");  // while the incident is open
    EXPECT_EQ(inc->members, 4);
    for (const aStrp* s = inc->who; s != nullptr; s = s->next) {
        EXPECT_EQ(std::string(s->p).find("isp.net"), std::string::npos) << s->p;
    }
    for (const std::string& l : pipe->sent()) {
        EXPECT_EQ(l.find("home"), std::string::npos) << l;
        EXPECT_EQ(l.find("away"), std::string::npos) << l;
    }
    EXPECT_EQ(inc->kicks, 4);
}

// Two bots of the process opped on the channel divide the wave: one lock
// line, and every kick and voice done by exactly one of them.
TEST_F(WavesTest, BotsOfTheProcessDivideTheWaveBetweenThem) {
    aBot* second = other_bot("second");
    now = T0 - 3600;
    const std::vector<Member> regulars = {{"alice", "a", "alice.host", "H"},
                                          {"bob", "b", "bob.host", "H"},
                                          {"carol", "c", "carol.host", "H"}};
    aChan* mine = enter("#c", regulars);
    aChan* theirs = enter("#c", regulars, true, second);
    now = T0;
    for (aChan* c : {mine, theirs}) {
        set(c, VAR_JWL, 3);
        set(c, VAR_WAVEACT, 1);
    }
    bot->isupport.kick_targets = second->isupport.kick_targets = 20;
    for (int i = 0; i < 12; i++) {
        std::string line = std::string(":w") + std::to_string(i) + std::string("!u@w") +
                           std::to_string(i) + ".wave.host JOIN :#c";
        pipe->feed(line);
        pipe_of(second).feed(line);
    }
    std::map<std::string, int> kicked, voiced;
    int locks = 0;
    for (aBot* b : {bot, second}) {
        for (const std::string& l : pipe_of(b).sent()) {
            if (l == "MODE #c +im") locks++;
            std::istringstream in(l);
            std::string word, chan, what;
            in >> word >> chan >> what;
            if (word == "KICK") {
                std::istringstream nicks(what);
                for (std::string n; std::getline(nicks, n, ',');) kicked[n]++;
            } else if (word == "MODE" && what.rfind("+v", 0) == 0) {
                for (std::string n; in >> n;) voiced[n]++;
            }
        }
    }
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(kicked.size(), 12u);
    for (const auto& [n, times] : kicked) EXPECT_EQ(times, 1) << n;
    EXPECT_EQ(voiced, (std::map<std::string, int>{{"alice", 1}, {"bob", 1}, {"carol", 1}}));
    // each kicked its own share
    ASSERT_NE(open_incident(mine), nullptr);
    ASSERT_NE(open_incident(theirs), nullptr);
    EXPECT_EQ(open_incident(mine)->kicks + open_incident(theirs)->kicks, 12);
    EXPECT_GT(open_incident(mine)->kicks, 0);
    EXPECT_GT(open_incident(theirs)->kicks, 0);
}

}  // namespace
}  // namespace vorn::test
