// Channel events seen through real server lines: joins, kicks, nick changes,
// mode and topic changes, and the requests for operator status.
#include <functional>

#include "dcc/dcc.h"
#include "fixtures/guard/guard_test.h"
#include "guard/events.h"
#include "guard/protect.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// The ordinary ban mask of an address, as deop_ban sends it.
std::string mask1(const char* nuh) { return format_uh(nuh, 1); }

// Adds no state of its own, so the tests here work on exactly what GuardTest sets up, under a
// suite name of their own.
class EventsTest : public GuardTest {};

// Shitlist entries of the current bot with this mask.
int shit_entries(const std::string& mask) {
    // Counts matches instead of stopping at the first, so a test can tell one entry from a
    // duplicate.
    int n = 0;
    for (int i = 0; i < current->userlistSIZE; i++) {
        const aUser& u = current->userlistBASE[i];
        // The null test has to come before the comparison, because comparing a std::string with a
        // null char pointer is undefined.
        if (u.used && u.type == USERLIST_SHIT && u.parm.shitmask != nullptr &&
            u.parm.shitmask == mask) {
            n++;
        }
    }
    return n;
}

// Copies the names from the head of the avoice list onward, so the result shows the queue order as
// well as its content. A null head gives an empty vector.
std::vector<std::string> queue_of(const aChan* Chan) {
    std::vector<std::string> out;
    for (const aStrp* s = Chan->avoice; s != nullptr; s = s->next) out.emplace_back(s->p);
    return out;
}

TEST_F(EventsTest, JoinDecidesOpKickShitOrNothing) {
    struct Row {
        const char* name;
        // Runs after enter() and before the JOIN line is fed, so it can change both the channel
        // record and the bot's own state, such as Auths.
        std::function<void(aChan*)> prepare;
        std::string joiner;
        // The lines the bot must send, in this order; an empty list means it must stay silent.
        Lines want;
    };
    const std::vector<Row> rows = {
        {"auto-op user", [](aChan*) {}, "aopy!aopy@aop.host", {"MODE #c +o aopy"}},
        {"auto-op user with password, unverified", [](aChan*) {}, "locked!locked@lock.host", {}},
        {"auto-op user with password, verified",
         [](aChan*) { make_time(&current->Auths, "locked!locked@lock.host"); },
         "locked!locked@lock.host",
         {"MODE #c +o locked"}},
        {"AOP off", [](aChan* c) { set(c, VAR_AOP, 0); }, "aopy!aopy@aop.host", {}},
        {"banned non-user with ABK",
         [](aChan* c) {
             set(c, VAR_ABK, 1);
             // The ban goes straight into the channel's list without a server line, so the bot has
             // no MODE +b to react to. Only its mask matters for the joiner; the setter is a
             // filler address.
             make_ban(&c->banned, "x!x@x", "*!*@banned.host", now);
         },
         "x!x@banned.host",
         {"KICK #c x :You are banned on this server"}},
        {"banned non-user without ABK",
         [](aChan* c) { make_ban(&c->banned, "x!x@x", "*!*@banned.host", now); },
         "x!x@banned.host",
         {}},
        {"control characters with CTL",
         [](aChan* c) { set(c, VAR_CTL, 1); },
         "y!\x02y@ctl.host",
         {"MODE #c -o+b y " + std::string(format_uh("y!\x02y@ctl.host", 2)),
          "KICK #c y :Lame Control-Chars in UserId"}},
        {"shitlist level 2",
         [](aChan*) {},
         "s2!s@shit2.host",
         {"MODE #c -o+b s2 *!*@shit2.host", "KICK #c s2 :owner: Go away spammer"}},
        {"shitlist level 1 (not an operator)", [](aChan*) {}, "s1!s@shit1.host", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        aChan* Chan = enter("#c", {});
        ASSERT_NE(Chan, nullptr);
        row.prepare(Chan);
        pipe->feed(":" + row.joiner + " JOIN :#c");
        pipe->expect_sent(row.want);
        // Undo whatever prepare may have changed. Every row uses #c, so a verification or a flag
        // left behind could decide the result of a later row.
        delete_time(&bot->Auths);
        set(Chan, VAR_AOP, 1);
        set(Chan, VAR_ABK, 0);
        set(Chan, VAR_CTL, 0);
    }
}

TEST_F(EventsTest, JoinWithoutOpChangesNothing) {
    // The false makes the bot enter without operator status. The same two joiners get an op and a
    // kick in the table above, where the bot is an operator.
    aChan* Chan = enter("#c", {}, false);
    set(Chan, VAR_AVOICE, 2);
    pipe->feed(":aopy!aopy@aop.host JOIN :#c");
    pipe->feed(":s2!s@shit2.host JOIN :#c");
    pipe->expect_nothing();
    // With AVOICE at 2 an ordinary joiner is queued when the bot has ops, as the next test shows,
    // so the empty queue is due to the missing operator status. The join itself is still recorded,
    // as the member lookup below checks.
    EXPECT_EQ(queue_of(Chan), Lines{});
    EXPECT_NE(find_chanuser(Chan, "s2"), nullptr);
}

TEST_F(EventsTest, VoiceQueueOrderFollowsAvoice) {
    aChan* Chan = enter("#c", {});
    set(Chan, VAR_AVOICE, 1);
    pipe->feed(":va!va@voice.host JOIN :#c");
    pipe->feed(":nobody!n@none.host JOIN :#c");
    pipe->feed(":vb!vb@voice.host JOIN :#c");
    // With AVOICE at 1 only the users on voice.host are queued, and the later one stands in front:
    // va joins first, then vb, which gives vb, va.
    EXPECT_EQ(queue_of(Chan), (Lines{"vb", "va"}));
    EXPECT_EQ(Chan->last_voice, now - 3);
    EXPECT_TRUE(short_tv & TV_VOICE);

    Chan = enter("#d", {});
    set(Chan, VAR_AVOICE, 2);
    // Moves the clock so that the now - 3 expected below is a later time than the one checked for
    // #c.
    now += 20;
    pipe->feed(":x1!x@one.host JOIN :#d");
    pipe->feed(":locked!locked@lock.host JOIN :#d");  // aop, but has not verified
    pipe->feed(":x2!x@two.host JOIN :#d");
    // With AVOICE at 2 everyone who is not opped is queued, user or not, and in order of arrival,
    // the opposite of the order at level 1.
    EXPECT_EQ(queue_of(Chan), (Lines{"x1", "locked", "x2"}));
    EXPECT_EQ(Chan->last_voice, now - 3);
    // Joining only fills the queue and sets last_voice; no voice mode is sent while the lines are
    // being handled.
    pipe->expect_nothing();
}

TEST_F(EventsTest, KickedBotRejoinsAndTakesRevengeOnce) {
    aChan* Chan = enter("#c", {{"mid", "mid", "mid.host", "@"}});
    set(Chan, VAR_RK, 1);
    pipe->feed(":mid!mid@mid.host KICK #c guard :go away");
    pipe->expect_sent({"JOIN #c "});
    EXPECT_EQ(Chan->active, 2u);
    EXPECT_FALSE(Chan->bot_is_op);
    // The full address of the kicker is kept, because revenge has to wait until the bot is back in
    // the channel and has operator status.
    EXPECT_STREQ(Chan->kickedby, "mid!mid@mid.host");
    EXPECT_EQ(bot->CurrentChan, nullptr);

    // Stands for the rejoin without ops. The stored kicker must outlive it, or the +o below would
    // have nobody to punish.
    Chan = enter("#c", {{"mid", "mid", "mid.host", "@"}}, false);
    pipe->feed(":mid!mid@mid.host MODE #c +o guard");
    pipe->expect_sent({"MODE #c", "KICK #c mid :Doh! This is revenge fucker!"});
    EXPECT_TRUE(Chan->bot_is_op);
    // Clearing the kicker is what limits the revenge to one time: the second +o further down is
    // answered by the mode query alone.
    EXPECT_EQ(Chan->kickedby, nullptr);
    pipe->feed(":mid!mid@mid.host MODE #c -o guard");
    // Takes away whatever the deop made the bot send, so the last check sees only the reaction to
    // the second +o.
    pipe->sent();
    pipe->feed(":mid!mid@mid.host MODE #c +o guard");
    pipe->expect_sent({"MODE #c"});
}

TEST_F(EventsTest, NoRevengeOnTrustedKickerOrWithoutRk) {
    // One loop covers two cases that must end alike: with true a trusted user kicks while RK is
    // on, with false an ordinary user kicks while RK is off.
    for (bool rk : {true, false}) {
        SCOPED_TRACE(rk ? "trusted kicker" : "RK off");
        std::string kicker = rk ? "trusty!trusty@trust.host" : "mid!mid@mid.host";
        std::string nick = kicker.substr(0, kicker.find('!'));
        std::string uh = kicker.substr(kicker.find('!') + 1);
        aChan* Chan =
            enter("#c", {{nick, uh.substr(0, uh.find('@')), uh.substr(uh.find('@') + 1), "@"}});
        set(Chan, VAR_RK, rk ? 1 : 0);
        pipe->feed(":" + kicker + " KICK #c guard :out");
        pipe->expect_sent({"JOIN #c "});
        enter("#c", {}, false);
        pipe->feed(":" + kicker + " MODE #c +o guard");
        // Only the mode query follows the regained ops. A KICK here would mean that the stored
        // kicker was used after all.
        pipe->expect_sent({"MODE #c"});
    }
}

TEST_F(EventsTest, KickOfProtectedUserPunishesAndInvites) {
    struct Row {
        const char* kicker;
        Lines want;
    };
    // The invite for the victim comes first and does not depend on who kicked; only the deop does.
    const std::vector<Row> rows = {
        {"evil!evil@evil.host", {"INVITE vip #c", "MODE #c -o evil"}},
        {"trusty!trusty@trust.host", {"INVITE vip #c"}},  // trusted attackers escape
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kicker);
        aChan* Chan = enter("#c", {{"vip", "vip", "vip.host", ""},
                                   {"evil", "evil", "evil.host", "@"},
                                   {"trusty", "trusty", "trust.host", "@"}});
        set(Chan, VAR_PROT, 1);
        pipe->feed(std::string(":") + row.kicker + " KICK #c vip :bye");
        pipe->expect_sent(row.want);
        // The invite does not keep the victim in the member list: the kick removes him, and he has
        // to join again to come back.
        EXPECT_EQ(find_chanuser(Chan, "vip"), nullptr);
    }
}

TEST_F(EventsTest, MassKickByUnknownOpIsPunished) {
    aChan* Chan = enter("#c", {{"evil", "evil", "evil.host", "@"},
                               {"a1", "a", "a.host", ""},
                               {"a2", "a", "a.host", ""},
                               {"a3", "a", "a.host", ""},
                               {"a4", "a", "a.host", ""}});
    set(Chan, VAR_MKL, 3);
    set(Chan, VAR_MPL, 2);
    pipe->feed(":evil!evil@evil.host KICK #c a1 :x");
    pipe->feed(":evil!evil@evil.host KICK #c a2 :x");
    pipe->expect_nothing();
    // The third kick reaches MKL 3. MPL 2 selects the deop-ban followed by the kick, as in the
    // mass-deop table further down.
    pipe->feed(":evil!evil@evil.host KICK #c a3 :x");
    pipe->expect_sent({"MODE #c -o+b evil " + mask1("evil!evil@evil.host"),
                       "KICK #c evil :\x02Get the fuck out mass moding lamer\x02"});
    // No echo of the bot's own KICK has been fed, so evil is still a member here. Going past the
    // limit again must not send the punishment a second time.
    pipe->feed(":evil!evil@evil.host KICK #c a4 :x");
    pipe->expect_nothing();
}

TEST_F(EventsTest, NickFloodPunishesTheNewNickAndWindowRestarts) {
    aChan* Chan = enter("#c", {{"nf", "nf", "flood.host", ""}});
    set(Chan, VAR_NCL, 3);
    // two changes, then a pause of 11 seconds: a new window begins
    pipe->feed(":nf!nf@flood.host NICK :nf1");
    pipe->feed(":nf1!nf@flood.host NICK :nf2");
    now += 11;
    pipe->feed(":nf2!nf@flood.host NICK :nf3");
    pipe->feed(":nf3!nf@flood.host NICK :nf4");
    pipe->expect_nothing();
    // nf3, nf4 and nf5 are changes one, two and three of the new window. Had the first two changes
    // still counted, nf3 would have reached NCL 3 already and the silence checked above would
    // fail.
    pipe->feed(":nf4!nf@flood.host NICK :nf5");
    pipe->expect_sent({"MODE #c -o+b nf5 " + mask1("nf!nf@flood.host"),
                       "KICK #c nf5 :Get the hell out nick-flooding lamer!!!"});
    // The bot's KICK is only a request to the server. The member stays in the model until the
    // server's own KICK line arrives.
    EXPECT_NE(find_chanuser(Chan, "nf5"), nullptr);
    EXPECT_EQ(find_shit("nf5!nf@flood.host", "#c"), nullptr);  // AS off
}

TEST_F(EventsTest, NickFloodWithAutoShitAddsOneEntry) {
    aChan* Chan = enter("#c", {{"nf", "nf", "flood.host", ""}});
    set(Chan, VAR_NCL, 3);
    set(Chan, VAR_AS, 1);
    std::string nick = "nf";
    // The third change reaches the limit and creates the entry. The fourth goes past it and must
    // not add another, which the count at the end checks.
    for (int i = 1; i <= 4; i++) {
        pipe->feed(":" + nick + "!nf@flood.host NICK :nf" + std::to_string(i));
        nick = "nf" + std::to_string(i);
    }
    // Looked up under a nick that never appeared, so a hit proves that the entry covers the user
    // and host and not just one nick. Changing nick again does not escape it.
    aUser* entry = find_shit("someone!nf@flood.host", "#c");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->access, 2u);
    EXPECT_EQ(entry->parm.shitmask, mask1("nf!nf@flood.host"));
    EXPECT_STREQ(entry->reason, "Quit the nick floods you lamer");
    // 86400 seconds is one day, counted from the moment of the flood.
    EXPECT_EQ(entry->expire, now + 86400);
    EXPECT_EQ(shit_entries(mask1("nf!nf@flood.host")), 1);
}

TEST_F(EventsTest, NickChangeCarriesMembersVerificationAndShitlist) {
    aChan* Chan = enter("#c", {{"aopy", "aopy", "aop.host", ""}, {"plain", "p", "plain.host", ""}});
    make_time(&bot->Auths, "aopy!aopy@aop.host");
    // A stand-alone chat record with no socket behind it, put at the head of the bot's ClientList.
    // Its user field holds the full address, which the nick change has to rewrite.
    auto* chat = new aDCC{};
    chat->sock = -1;
    stringcpy(chat->user, "aopy!aopy@aop.host");
    chat->next = bot->ClientList;
    bot->ClientList = chat;
    pipe->feed(":aopy!aopy@aop.host NICK :aopy2");
    EXPECT_STREQ(chat->user, "aopy2!aopy@aop.host");
    EXPECT_EQ(find_chanuser(Chan, "aopy"), nullptr);
    EXPECT_NE(find_chanuser(Chan, "aopy2"), nullptr);
    // The verification moves to the new address and the old one loses it; otherwise whoever took
    // the nick aopy next with the same user and host would count as verified.
    EXPECT_NE(find_time(&bot->Auths, "aopy2!aopy@aop.host"), nullptr);
    EXPECT_EQ(find_time(&bot->Auths, "aopy!aopy@aop.host"), nullptr);
    // aopy is an auto-op user and verified, yet a nick change does not op him; in this file that
    // happens on a join.
    pipe->expect_nothing();

    add_to_shitlist("badnick!*@*", 2, "#c", "owner!owner@owner.host", "no such nick", 0,
                    now + 3600);
    // The entry names only a nick, so plain is not matched until he takes it. The ban then uses
    // the mask of the entry itself, not one made from his address.
    pipe->feed(":plain!p@plain.host NICK :badnick");
    pipe->expect_sent({"MODE #c -o+b badnick badnick!*@*", "KICK #c badnick :owner: no such nick"});

    pipe->feed(":badnick!p@plain.host NICK :");  // no new nick: nothing changes
    pipe->feed(":badnick!p@plain.host NICK");
    EXPECT_NE(find_chanuser(Chan, "badnick"), nullptr);
    pipe->expect_nothing();

    // The bot's own nick is kept twice, in the bot record and in the member list, and both must
    // follow the server's line.
    pipe->feed(":guard!bot@guard.host NICK :guard2");
    EXPECT_STREQ(bot->nick, "guard2");
    EXPECT_NE(find_chanuser(Chan, "guard2"), nullptr);
    pipe->expect_nothing();
}

TEST_F(EventsTest, ModeEnforcementReversesOrFollows) {
    struct Row {
        const char* enfm;
        const char* setup;  // a change by a trusted user first, or null
        const char* sender;
        const char* change;
        Lines want;
        // ENFM after the change. With TOGENFM on, a trusted user's change is written into it: +i
        // turns nt into int, and -t turns nt into n. Changes by others are reversed and leave it
        // alone.
        const char* enfm_after;
    };
    const std::vector<Row> rows = {
        {"nt", nullptr, "low!low@low.host", "+i", {"MODE #c -i"}, "nt"},
        {"nt", nullptr, "trusty!trusty@trust.host", "+i", {}, "int"},
        {"nt", nullptr, "low!low@low.host", "-t", {"MODE #c +t"}, "nt"},
        {"nt", nullptr, "trusty!trusty@trust.host", "-t", {}, "n"},
        {"nt", nullptr, "low!low@low.host", "+n", {}, "nt"},
        {"nt", nullptr, "low!low@low.host", "+k sesame", {"MODE #c -k sesame"}, "nt"},
        {"nt", nullptr, "low!low@low.host", "+ms", {"MODE #c -ms"}, "nt"},
        {"ntl", "+l 25", "low!low@low.host", "-l", {"MODE #c +l 25"}, "ntl"},
        {"ntk", "+k sesame", "low!low@low.host", "-k sesame", {"MODE #c +k sesame"}, "ntk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.enfm) + " " + row.change + " by " + row.sender);
        aChan* Chan =
            enter("#c", {{"low", "low", "low.host", "@"}, {"trusty", "trusty", "trust.host", "@"}});
        set(Chan, VAR_TOGENFM, 1);
        // Set anew for each row, since the rows with a trusted sender rewrite it.
        set_str_varc(Chan, VAR_ENFM, row.enfm);
        // To restore a limit or a key the bot must know its value, so a trusted user sets it
        // first: +l 25 here is what lets a later -l be answered with +l 25.
        if (row.setup != nullptr) {
            pipe->feed(std::string(":trusty!trusty@trust.host MODE #c ") + row.setup);
            pipe->expect_nothing();
        }
        pipe->feed(std::string(":") + row.sender + " MODE #c " + row.change);
        pipe->expect_sent(row.want);
        EXPECT_STREQ(get_str_varc(Chan, VAR_ENFM), row.enfm_after);
    }
}

TEST_F(EventsTest, ModeChangesKeepTheModel) {
    aChan* Chan = enter("#c", {{"low", "low", "low.host", "@"}, {"v", "v", "v.host", ""}});
    // Parameters go in order to the letters that take one: l gets 25, k gets sesame and v gets the
    // member v. The letters s, t and n take none.
    pipe->feed(":low!low@low.host MODE #c +stl-n+kv 25 sesame v");
    EXPECT_TRUE(Chan->secret && Chan->topprot && Chan->limitmode && Chan->keymode);
    EXPECT_FALSE(Chan->nomsg);
    EXPECT_EQ(Chan->limit, 25);
    EXPECT_STREQ(Chan->key, "sesame");
    EXPECT_TRUE(find_chanuser(Chan, "v")->flags & CU_VOICE);
    pipe->feed(":low!low@low.host MODE #c -l-v+k v");  // +k without its key
    EXPECT_FALSE(Chan->limitmode);
    EXPECT_EQ(Chan->limit, 0);
    EXPECT_FALSE(find_chanuser(Chan, "v")->flags & CU_VOICE);
    EXPECT_TRUE(Chan->hiddenkey);
    EXPECT_STREQ(Chan->key, "???");
    // -k uses up x although it is not the key, so +l gets the text. A limit that is not a number
    // counts as 0, while limitmode still goes on.
    pipe->feed(":low!low@low.host MODE #c -k+l x notanumber");
    EXPECT_EQ(Chan->key, nullptr);
    EXPECT_TRUE(Chan->limitmode);
    EXPECT_EQ(Chan->limit, 0);
    pipe->feed(":low!low@low.host MODE #c +ob");  // parameters missing
    // An op for a nick that is not in the channel must not create a member.
    pipe->feed(":low!low@low.host MODE #c +o ghost");
    pipe->expect_nothing();
    EXPECT_EQ(find_chanuser(Chan, "ghost"), nullptr);
}

TEST_F(EventsTest, ServerAndUserOpsOfUnknownMembers) {
    struct Row {
        const char* name;
        int sd, so;
        // Either a server name, which has no ! in it, or a full user address. That is the
        // difference between the SD and the SO rows.
        const char* giver;
        const char* target;
        Lines want;
    };
    // SD answers ops given by servers and SO those given by users; a giver who is a master or a
    // target who is a known user is left alone under SO. A shitlisted target loses the op even
    // with both off.
    const std::vector<Row> rows = {
        {"SD, op by a server", 1, 0, "irc.test", "newbie", {"MODE #c -o newbie"}},
        {"SD, op by a user", 1, 0, "low!low@low.host", "newbie", {}},
        {"SO, op by a user", 0, 1, "low!low@low.host", "newbie", {"MODE #c -o newbie"}},
        {"SO, op by a master", 0, 1, "owner!owner@owner.host", "newbie", {}},
        {"SO, known target", 0, 1, "low!low@low.host", "mid", {}},
        {"shitlisted target", 0, 0, "low!low@low.host", "s1", {"MODE #c -o s1"}},
        {"neither", 0, 0, "irc.test", "newbie", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        aChan* Chan = enter("#c", {{"newbie", "n", "new.host", ""},
                                   {"mid", "mid", "mid.host", ""},
                                   {"s1", "s", "shit1.host", ""},
                                   {"low", "low", "low.host", "@"},
                                   {"owner", "owner", "owner.host", "@"}});
        set(Chan, VAR_SD, row.sd);
        set(Chan, VAR_SO, row.so);
        pipe->feed(std::string(":") + row.giver + " MODE #c +o " + row.target);
        pipe->expect_sent(row.want);
        // True even where the bot sent -o, because the flag changes only when the server reports
        // the mode.
        EXPECT_TRUE(find_chanuser(Chan, row.target)->flags & CU_CHANOP);
    }
}

TEST_F(EventsTest, MassDeopByUnknownOpPunishedOncePerMpl) {
    struct Row {
        int mpl;
        Lines want;
        bool shitted;
    };
    const Lines deopban = {"MODE #c -o+b evil " + mask1("evil!evil@evil.host")};
    const std::string kick = "KICK #c evil :\x02Get the fuck out mass moding lamer\x02";
    // Each level adds to the one before: 1 kicks, 2 puts a deop-ban ahead of the kick, 3 also adds
    // a shitlist entry. AS is on in all rows, so it is not enough without level 3.
    const std::vector<Row> rows = {
        {0, {}, false},
        {1, {kick}, false},
        {2, {deopban[0], kick}, false},
        {3, {deopban[0], kick}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("MPL " + std::to_string(row.mpl));
        aChan* Chan = enter("#c", {{"evil", "evil", "evil.host", "@"},
                                   {"a1", "a", "a.host", "@"},
                                   {"a2", "a", "a.host", "@"},
                                   {"a3", "a", "a.host", "@"},
                                   {"a4", "a", "a.host", "@"},
                                   {"a5", "a", "a.host", "@"}});
        set(Chan, VAR_MDL, 3);
        set(Chan, VAR_MPL, row.mpl);
        set(Chan, VAR_AS, 1);
        pipe->feed(":evil!evil@evil.host MODE #c -o a1");
        pipe->feed(":evil!evil@evil.host MODE #c -o a2");
        pipe->expect_nothing();
        // Counts three and four arrive in one line: a3 reaches MDL 3 and a4 is already past it.
        // With a5 after that, there are three chances to punish, and only the first may be used.
        pipe->feed(":evil!evil@evil.host MODE #c -oo a3 a4");
        pipe->feed(":evil!evil@evil.host MODE #c -o a5");
        pipe->expect_sent(row.want);
        aUser* entry = find_shit("evil!evil@evil.host", "#c");
        EXPECT_EQ(entry != nullptr, row.shitted);
        if (entry != nullptr) {
            EXPECT_STREQ(entry->reason, "Quit the damn mass modes");
            EXPECT_STREQ(entry->whoadd, "Auto-Shit");
            EXPECT_EQ(entry->access, 2u);
            EXPECT_EQ(entry->expire, now + 86400);
        }
        // the deops after the limit do not list him again
        EXPECT_EQ(shit_entries(mask1("evil!evil@evil.host")), row.shitted ? 1 : 0);
        // Drop the entry a row may have added and read the user list again, so that the next row
        // does not start with evil already listed.
        delete_shitlist();
        readuserlist();
    }
}

// A mass deop of protected users: the protection and the mass-deop reaction
// punish the same attacker, with one deop-ban between them, also for deops
// relayed after the echo of the bot's own deop of him (from other servers).
TEST_F(EventsTest, MassDeopOfProtectedUsersSendsOneDeopBan) {
    aChan* Chan = enter("#c", {{"evil", "evil", "evil.host", "@"},
                               {"v1", "vip", "vip.host", "@"},
                               {"v2", "vip", "vip.host", "@"},
                               {"v3", "vip", "vip.host", "@"},
                               {"v4", "vip", "vip.host", "@"},
                               {"v5", "vip", "vip.host", "@"}});
    set(Chan, VAR_PROT, 1);
    set(Chan, VAR_MDL, 3);
    set(Chan, VAR_MPL, 2);
    // The kick test above leaves this level as it is and expects a bare deop; at 4 the expected
    // answer is a deop-ban and a kick.
    find_handle("vip")->prot = 4;
    // the deop-ban and the re-op of the first victim share one line
    const std::string deopban = "MODE #c -o+bo evil " + mask1("evil!evil@evil.host") + " v1";
    pipe->feed(":evil!evil@evil.host MODE #c -o v1");
    pipe->feed(":evil!evil@evil.host MODE #c -oo v2 v3");  // the mass-deop limit
    // The only kick is the one for protection. The mass-deop limit is reached by v3, but its own
    // kick text must not appear, and v2 and v3 still get their ops back.
    pipe->expect_sent(
        {deopban, "KICK #c evil :\x02v1!vip@vip.host is Protected\x02", "MODE #c +oo v2 v3"});
    pipe->feed(":guard!bot@guard.host MODE #c -o+b evil " + mask1("evil!evil@evil.host"));
    // After the echo evil is no longer an operator in the model, yet his deops still arrive. The
    // victims are opped again, but he is not punished anew.
    pipe->feed(":evil!evil@evil.host MODE #c -oo v4 v5");
    pipe->expect_sent({"MODE #c +oo v4 v5"});
}

TEST_F(EventsTest, MassDeopBySomeUsersOnly) {
    struct Row {
        const char* who;
        Lines want;
    };
    // A known but untrusted user is punished like a stranger. MPL is not set in this test, so the
    // kick without a ban rests on the level the fixture gives; by the table above that is level 1.
    const std::vector<Row> rows = {
        {"mid!mid@mid.host", {"KICK #c mid :\x02Get the fuck out mass moding lamer\x02"}},
        {"trusty!trusty@trust.host", {}},
        {"owner!owner@owner.host", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        aChan* Chan = enter("#c", {{"mid", "mid", "mid.host", "@"},
                                   {"trusty", "trusty", "trust.host", "@"},
                                   {"owner", "owner", "owner.host", "@"},
                                   {"a1", "a", "a.host", "@"},
                                   {"a2", "a", "a.host", "@"},
                                   {"a3", "a", "a.host", "@"}});
        set(Chan, VAR_MDL, 3);
        std::string from = std::string(":") + row.who + " MODE #c -o ";
        for (const char* t : {"a1", "a2", "a3"}) pipe->feed(from + t);
        pipe->expect_sent(row.want);
    }
}

TEST_F(EventsTest, BanChangesRestoreShitAndProtect) {
    aChan* Chan = enter("#c", {{"evil", "evil", "evil.host", "@"}, {"vip", "vip", "vip.host", ""}});
    // removing the ban of a level-3 shitlist entry puts it back
    pipe->feed(":evil!evil@evil.host MODE #c -b *!*@shit3.host");
    pipe->expect_sent({"MODE #c +b *!*@shit3.host"});
    // a level-2 entry's ban may go
    pipe->feed(":evil!evil@evil.host MODE #c -b *!*@shit2.host");
    pipe->expect_nothing();
    // a ban on a protected member is taken back and the setter punished
    set(Chan, VAR_PROT, 1);
    pipe->feed(":evil!evil@evil.host MODE #c +b *!*@vip.host");
    pipe->expect_sent({"MODE #c -ob evil *!*@vip.host"});
    // The unban was only requested, so the ban stays in the list with its setter until the
    // server's -b is fed below.
    ASSERT_NE(find_ban(&Chan->banned, "*!*@vip.host"), nullptr);
    EXPECT_STREQ(find_ban(&Chan->banned, "*!*@vip.host")->bannedby, "evil!evil@evil.host");
    pipe->feed(":evil!evil@evil.host MODE #c -b *!*@vip.host");
    EXPECT_EQ(find_ban(&Chan->banned, "*!*@vip.host"), nullptr);
    // the bot counts as protected at level 1: its ban goes, nobody is punished
    pipe->feed(":evil!evil@evil.host MODE #c +b *!*@guard.host");
    pipe->expect_sent({"MODE #c -b *!*@guard.host"});
}

TEST_F(EventsTest, TwentiethBanLiftsBansOlderThanBt) {
    aChan* Chan = enter("#c", {{"low", "low", "low.host", "@"}});
    set(Chan, VAR_BT, 5);
    // Eighteen old bans and one recent make nineteen, so the ban fed below is the twentieth, the
    // one that starts the clean-up.
    for (int i = 0; i < 18; i++) {
        make_ban(&Chan->banned, "old!o@o", ("*!*@old" + std::to_string(i) + ".host").c_str(),
                 now - 301);
    }
    make_ban(&Chan->banned, "new!n@n", "*!*@recent.host", now - 100);
    // This ages the bans too: the old ones are now 401 seconds old and the recent one 200. With BT
    // at five minutes, or 300 seconds, only the old ones go.
    now += 100;  // let the mass-ban window pass
    pipe->feed(":low!low@low.host MODE #c +b *!*@twentieth.host");
    Lines got = pipe->sent();
    // Four bans fit in a line, so eighteen need four full lines and a fifth with two.
    ASSERT_EQ(got.size(), 5u);  // 18 old bans, BANMODES 4
    // The ban made last is lifted first, so old17 opens the first line and old0 ends the last one.
    EXPECT_EQ(got[0].rfind("MODE #c -bbbb  *!*@old17.host *!*@old16.host ", 0), 0u) << got[0];
    EXPECT_EQ(got[4], "MODE #c -bb  *!*@old1.host *!*@old0.host");
    for (const std::string& l : got) {
        EXPECT_EQ(l.find("recent"), std::string::npos);
        EXPECT_EQ(l.find("twentieth"), std::string::npos);
    }
}

TEST_F(EventsTest, TopicProtection) {
    aChan* Chan =
        enter("#c", {{"low", "low", "low.host", ""}, {"trusty", "trusty", "trust.host", ""}});
    set(Chan, VAR_TOP, 1);
    // The channel is found whatever the case of its name. The result is 1 when it was found and 0
    // for a channel the bot does not have.
    ASSERT_EQ(set_enftopic("#C", "Welcome home"), 1);
    EXPECT_EQ(set_enftopic("#nowhere", "x"), 0);
    pipe->feed(":low!low@low.host TOPIC #c :spam spam");
    pipe->expect_sent({"TOPIC #c :Welcome home"});
    // Topics that differ only in case count as equal, so this one is not put back, and the channel
    // record takes the new spelling.
    pipe->feed(":low!low@low.host TOPIC #c :WELCOME HOME");
    pipe->expect_nothing();
    EXPECT_STREQ(Chan->topic, "WELCOME HOME");
    pipe->feed(":trusty!trusty@trust.host TOPIC #c :New rules");
    pipe->expect_nothing();
    EXPECT_STREQ(Chan->topic, "New rules");
    set(Chan, VAR_TOP, 0);
    pipe->feed(":low!low@low.host TOPIC #c :anything");
    pipe->expect_nothing();
    EXPECT_STREQ(Chan->topic, "anything");
}

TEST_F(EventsTest, NeedopAsksAnotherLocalBotOncePerTenSeconds) {
    aBot* helper = other_bot("helper");
    enter("#c", {{"evil", "evil", "evil.host", "@"}, {"helper", "bot", "helper.host", "@"}});
    enter("#c", {{"evil", "evil", "evil.host", "@"}, {"guard", "bot", "guard.host", ""}}, true,
          helper);
    ServerPipe& hp = pipe_of(helper);
    // the full build also asks on its own joins: let that request age
    now += 10;
    pipe->sent();
    hp.sent();
    // Setting up the helper may leave another bot selected, and the lines that follow must be
    // handled as coming to the first bot.
    current = bot;
    pipe->feed(":evil!evil@evil.host MODE #c -o guard");
    hp.expect_sent({"MODE #c +o guard"});
    // The request is sent through the helper's connection, so the bot that was being served has to
    // be selected again afterwards.
    EXPECT_EQ(current, bot);
    // Nine seconds after the first request a new deop is not answered. One second later the tenth
    // has passed, and the direct call gets through.
    now += 9;
    pipe->feed(":evil!evil@evil.host MODE #c +o guard");
    pipe->expect_sent({"MODE #c"});
    pipe->feed(":evil!evil@evil.host MODE #c -o guard");
    hp.expect_nothing();
    now += 1;
    needop("#c");
    hp.expect_sent({"MODE #c +o guard"});
    pipe->expect_nothing();
}

TEST_F(EventsTest, NeedopPassesOverABotThatLostItsServer) {
    aBot* far = other_bot("far");
    aBot* gone = other_bot("gone");  // the newest bot is tried first
    ASSERT_EQ(botlist, gone);
    enter("#c", {{"evil", "evil", "evil.host", "@"}});
    // Both bots are operators in their own view of the channel, so only the state of the
    // connection can tell them apart.
    for (aBot* b : {far, gone}) enter("#c", {{"guard", "bot", "guard.host", ""}}, true, b);
    // the connection is gone, the channel record still says opped until
    // the next connection resets it
    ::close(gone->sock);
    gone->sock = -1;
    gone->connect = CN_NOSOCK;
    now += 10;
    pipe_of(far).sent();  // the full build's requests on joining
    current = bot;
    pipe->feed(":evil!evil@evil.host MODE #c -o guard");
    pipe_of(far).expect_sent({"MODE #c +o guard"});
    EXPECT_EQ(current, bot);
}

TEST_F(EventsTest, MassBanCountsAndPunishesByWhoSetsIt) {
    // The bot only has to exist before the rows run, so that its address is known as one of this
    // process.
    aBot* helper = other_bot("helper");
    struct Row {
        const char* setter;
        Lines want;
        int counted;
    };
    const std::vector<Row> rows = {
        {"evil!evil@evil.host", {"KICK #c evil :\x02Get the fuck out mass moding lamer\x02"}, 3},
        {"trusty!trusty@trust.host", {}, 3},  // counted, but trusted
        {"helper!bot@helper.host", {}, 0},    // a bot of this process is not counted
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setter);
        aChan* Chan = enter("#c", {{"evil", "evil", "evil.host", "@"},
                                   {"trusty", "trusty", "trust.host", "@"},
                                   {"helper", "bot", "helper.host", "@"}});
        set(Chan, VAR_MBL, 3);
        set(Chan, VAR_MPL, 1);
        std::string line = std::string(":") + row.setter + " MODE #c +b *!*@h";
        for (int i = 1; i <= 3; i++) pipe->feed(line + std::to_string(i) + ".net");
        // The third ban reaches MBL 3, and MPL 1 allows a kick alone.
        pipe->expect_sent(row.want);
        std::string nick = std::string(row.setter).substr(0, std::string(row.setter).find('!'));
        EXPECT_EQ(find_chanuser(Chan, nick.c_str())->bannum, row.counted);
        // Being left out of the count does not keep a ban out of the channel's list: it holds
        // three in every row, the helper's included.
        EXPECT_EQ(num_banned("#c"), 3);
    }
    (void)helper;
}

TEST_F(EventsTest, NeedopViaMsgGoesRoundTheOppedServices) {
    aChan* Chan = enter("#c",
                        {{"ChanServ", "s", "services", "@"},
                         {"OpServ", "s", "services", "@"},
                         {"Idle", "s", "services", ""}},
                        false);
    // Each service is put at the head, so the list ends up in the reverse of this order: ChanServ,
    // Idle, OpServ.
    for (const char* who : {"OpServ", "Idle", "ChanServ"}) {  // list order: ChanServ first
        auto* s = new aService{};
        mstrcpy(&s->to, who);
        mstrcpy(&s->msg, "op #c");
        s->next = Chan->ServicesList;
        Chan->ServicesList = s;
    }
    // Each call asks one service and the next call goes on from there. Idle is passed over because
    // it is not an operator, and after OpServ the round starts again at ChanServ.
    needop_via_msg("#c");
    needop_via_msg("#c");
    needop_via_msg("#c");
    pipe->expect_sent(
        {"PRIVMSG ChanServ :op #c", "PRIVMSG OpServ :op #c", "PRIVMSG ChanServ :op #c"});
    del_mode(Chan, CU_CHANOP, "ChanServ");
    // With ChanServ deopped only OpServ is left, so the round comes back to it each time.
    needop_via_msg("#c");
    needop_via_msg("#c");
    pipe->expect_sent({"PRIVMSG OpServ :op #c", "PRIVMSG OpServ :op #c"});
    del_mode(Chan, CU_CHANOP, "OpServ");
    // Nobody in the list is an operator now, so the call must end without sending anything.
    needop_via_msg("#c");
    Chan->bot_is_op = 1;
    add_mode(Chan, CU_CHANOP, "OpServ");
    // OpServ could be asked again, but the bot has ops itself and does not need to.
    needop_via_msg("#c");
    pipe->expect_nothing();
}

TEST_F(EventsTest, BotAloneWithoutOpsCyclesTheChannel) {
    enter("#d", {{"last", "l", "last.host", "@"}}, true);
    enter("#c", {{"last", "l", "last.host", "@"}}, false);
    pipe->feed(":last!l@last.host PART #d");  // alone, but operator
    pipe->expect_nothing();
    // Leaving an empty channel and joining it again makes the server create it anew, which gives
    // the bot operator status. The PART must therefore come before the JOIN.
    pipe->feed(":last!l@last.host PART #c");
    pipe->expect_sent({"PART #c", "JOIN #c "});
}

TEST_F(EventsTest, OpAllChanOpsVerifiedAutoOpUser) {
    // Only #c meets all conditions: in #d the user has no record, and in #e the bot has no ops and
    // he is an operator already.
    aChan* c = enter("#c", {{"locked", "locked", "lock.host", ""}});
    enter("#d", {{"locked", "locked", "lock.host", ""}});  // no record for #d
    aChan* e = enter("#e", {{"locked", "locked", "lock.host", "@"}}, false);
    (void)e;
    // No verification is recorded in this test, yet the op goes out, so the password has to be
    // checked before this is called.
    op_all_chan("locked");
    pipe->expect_sent({"MODE #c +o locked"});
    set(c, VAR_AOP, 0);
    // No echo of the +o was fed, so he still lacks ops in the model; the silence comes from AOP
    // being off.
    op_all_chan("locked");
    pipe->expect_nothing();
}

}  // namespace
}  // namespace vorn::test
