// What the server announces in 005 and how the MODE handler reads mode
// parameters by it: the classes of ngircd, InspIRCd 3 and the RFC defaults.
#include "commands/commands.h"
#include "guard/protect.h"
#include "guard_fixture.h"
#include "irc/isupport.h"

namespace vorn::test {
namespace {

// The 005 lines of the servers the bot meets (their mode parts); an empty
// list is a server that announces nothing (RFC 1459/2811 classes).
struct Server {
    const char* name;
    std::vector<std::string> isupport;
};
const Server RFC = {"RFC default", {}};
const Server NGIRCD = {"ngircd",
                       {"CHANTYPES=#&+ CHANMODES=beI,k,l,imMnOPQRstVz PREFIX=(qaohv)~&@%+ "
                        "CASEMAPPING=ascii MODES=5"}};
const Server INSPIRCD = {"InspIRCd 3",
                         {"CHANMODES=IXZbeg,k,FHJLfjl,ACKMNOPQRSTUcimnprstz CHANTYPES=#",
                          "PREFIX=(qaohv)~&@%+ MODES=20 CASEMAPPING=rfc1459"}};

class IsupportTest : public GuardTest {
protected:
    void announce(const Server& s) {
        for (const std::string& tokens : s.isupport) {
            pipe->feed(":irc.test 005 guard " + tokens + " :are supported by this server");
        }
    }
    static bool opped(aChan* Chan, const char* nick) {
        aChanUser* m = find_chanuser(Chan, nick);
        return m != nullptr && (m->flags & CU_CHANOP) != 0;
    }
};

TEST_F(IsupportTest, ModeParametersFollowTheServersClasses) {
    struct Row {
        const Server* server;
        const char* change;
        const char* opped;  // the member who ends up op; null: neither
    };
    // Without 005, q and j are letters of no class: they take no parameter,
    // so the next word goes to o (what a server without them never sends).
    const std::vector<Row> rows = {
        {&RFC, "+eo *!*@h alice", "alice"},
        {&RFC, "+Io mask alice", "alice"},
        {&RFC, "+qo owner alice", "owner"},
        {&RFC, "+jo 3:5 alice", nullptr},
        {&NGIRCD, "+eo *!*@h alice", "alice"},
        {&NGIRCD, "+Io mask alice", "alice"},
        {&NGIRCD, "+qo owner alice", "alice"},
        {&NGIRCD, "+ho owner alice", "alice"},
        {&NGIRCD, "+jo 3:5 alice", nullptr},
        {&INSPIRCD, "+eo *!*@h alice", "alice"},
        {&INSPIRCD, "+Io mask alice", "alice"},
        {&INSPIRCD, "+qo owner alice", "alice"},
        {&INSPIRCD, "+jo 3:5 alice", "alice"},
        {&INSPIRCD, "+Xo opmoderated:v alice", "alice"},
        {&INSPIRCD, "+fo 5:10 alice", "alice"},
        {&INSPIRCD, "-f+o alice", "alice"},  // class C: no parameter when unset
        {&INSPIRCD, "+ko-k sesame alice sesame", "alice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.server->name) + ": " + row.change);
        isupport_reset(bot->isupport);
        announce(*row.server);
        aChan* Chan = enter("#c", {{"alice", "alice", "a.host", ""},
                                   {"owner", "owner", "o.host", ""},
                                   {"low", "low", "low.host", "@"}});
        pipe->feed(std::string(":low!low@low.host MODE #c ") + row.change);
        pipe->expect_nothing();
        EXPECT_EQ(opped(Chan, "alice"), row.opped != nullptr && std::string(row.opped) == "alice");
        EXPECT_EQ(opped(Chan, "owner"), row.opped != nullptr && std::string(row.opped) == "owner");
    }
}

TEST_F(IsupportTest, ProtectionAndMassDeopSeeTheRightTargets) {
    for (const Server* s : {&NGIRCD, &INSPIRCD}) {
        SCOPED_TRACE(s->name);
        isupport_reset(bot->isupport);
        announce(*s);
        // Taking the owner status and op together: only the op counts, and
        // three of them are a mass deop.
        aChan* Chan = enter("#c", {{"evil", "evil", "evil.host", "@"},
                                   {"a1", "a", "a.host", "@"},
                                   {"a2", "a", "a.host", "@"},
                                   {"a3", "a", "a.host", "@"}});
        set(Chan, VAR_MDL, 3);
        pipe->feed(":evil!evil@evil.host MODE #c -qo a1 a1");
        pipe->feed(":evil!evil@evil.host MODE #c -eo *!*@x a2");
        pipe->expect_nothing();
        pipe->feed(":evil!evil@evil.host MODE #c -Io *!*@y a3");
        pipe->expect_sent({"KICK #c evil :\x02Get the fuck out mass moding lamer\x02"});
        for (const char* n : {"a1", "a2", "a3"}) EXPECT_FALSE(opped(Chan, n)) << n;

        // A protected member deopped behind an exception mask is put back
        // and the attacker punished.
        Chan = enter("#c", {{"evil", "evil", "evil.host", "@"}, {"vip", "vip", "vip.host", "@"}});
        set(Chan, VAR_PROT, 1);
        pipe->feed(":evil!evil@evil.host MODE #c -eo *!*@vip.host vip");
        pipe->expect_sent({"MODE #c -o+o evil vip"});
    }
}

TEST_F(IsupportTest, TokensNegationAndMalformedValues) {
    aIsupport& is = bot->isupport;
    auto takes = [&](const char* letters, int sign) {
        std::string out;
        for (const char* p = letters; *p != '\0'; p++) {
            if (mode_takes_param(is, *p, sign)) out += *p;
        }
        return out;
    };
    const char* all = "beIkloviqahjfXmnst";
    EXPECT_EQ(takes(all, '+'), "beIklov");
    EXPECT_EQ(takes(all, '-'), "beIkov");
    EXPECT_STREQ(is.chantypes, "#&");
    EXPECT_EQ(is.modes, 0);

    announce(INSPIRCD);
    EXPECT_EQ(takes(all, '+'), "beIklovqahjfX");
    EXPECT_EQ(takes(all, '-'), "beIkovqahX");
    EXPECT_STREQ(is.chantypes, "#");
    EXPECT_EQ(is.modes, 20);

    // A malformed PREFIX keeps the one before; an empty one means none.
    for (const char* bad : {"PREFIX=(qaohv)~&@", "PREFIX=qaohv", "PREFIX=(qaohv~&@%+"}) {
        isupport_token(is, bad);
        EXPECT_STREQ(is.prefix_modes, "qaohv") << bad;
        EXPECT_STREQ(is.prefix_chars, "~&@%+") << bad;
    }
    isupport_token(is, "PREFIX=");
    EXPECT_EQ(takes("ovq", '+'), "");

    // Extra CHANMODES classes are dropped; fewer than four leave the rest empty.
    isupport_token(is, "CHANMODES=b,k,l,imnpst,Z");
    EXPECT_EQ(takes("bklZe", '+'), "bkl");
    isupport_token(is, "CHANMODES=be");
    EXPECT_EQ(takes("bekl", '+'), "be");

    // -NAME goes back to the default, escapes are resolved, MODES without a
    // value is no limit.
    for (const char* t : {"-CHANMODES", "-PREFIX", "-CHANTYPES"}) isupport_token(is, t);
    EXPECT_EQ(takes(all, '+'), "beIklov");
    EXPECT_STREQ(is.chantypes, "#&");
    isupport_token(is, "CHANTYPES=\\x23\\x26!");
    EXPECT_STREQ(is.chantypes, "#&!");
    isupport_token(is, "MODES=x");
    EXPECT_EQ(is.modes, 20);
    isupport_token(is, "MODES");
    EXPECT_EQ(is.modes, MODES_UNLIMITED);
    isupport_token(is, "MODES=");
    EXPECT_EQ(is.modes, MODES_UNLIMITED);
    isupport_token(is, "MODES=6");
    isupport_token(is, "-MODES");
    EXPECT_EQ(is.modes, 0);

    // Values longer than the record are cut, never overrun.
    std::string huge = "CHANMODES=" + std::string(300, 'A') + ",k,l," + std::string(300, 'z');
    isupport_token(is, huge.c_str());
    EXPECT_EQ(std::strlen(is.chanmodes[0]), ISUPPORT_MODEBUF - 1u);
    EXPECT_STREQ(is.chanmodes[1], "k");
    EXPECT_EQ(std::strlen(is.chanmodes[3]), ISUPPORT_MODEBUF - 1u);
    for (const char* t : {"", "=", "-", "=x", "NAMEOFMORETHANTHIRTYTWOLETTERSINALL=1"}) {
        isupport_token(is, t);
    }
    EXPECT_STREQ(is.chanmodes[1], "k");
}

TEST_F(IsupportTest, LengthsStatusPrefixesExceptionsBotModeAndWhox) {
    aIsupport& is = bot->isupport;
    EXPECT_EQ(is.nicklen + is.channellen + is.excepts + is.invex + is.botmode + is.whox, 0);
    EXPECT_STREQ(is.statusmsg, "");
    pipe->feed(
        ":irc.test 005 guard NICKLEN=6 CHANNELLEN=8 STATUSMSG=@+ EXCEPTS INVEX=J BOT=B WHOX :are "
        "supported");
    EXPECT_EQ(is.nicklen, 6);
    EXPECT_EQ(is.channellen, 8);
    EXPECT_STREQ(is.statusmsg, "@+");
    EXPECT_EQ(is.excepts, 'e');
    EXPECT_EQ(is.invex, 'J');
    EXPECT_EQ(is.botmode, 'B');
    EXPECT_EQ(is.whox, 1);
    for (const char* bad : {"NICKLEN=x", "NICKLEN=-3", "BOT=BB", "INVEX=1"})
        isupport_token(is, bad);
    EXPECT_EQ(is.nicklen, 6);
    EXPECT_EQ(is.botmode, '\0');  // a BOT value that is no letter names no mode
    EXPECT_EQ(is.invex, 'I');
    // the exception letters are list modes even where CHANMODES omits them
    isupport_token(is, "CHANMODES=b,k,l,imnpst");
    isupport_token(is, "INVEX=J");
    isupport_token(is, "BOT=B");
    EXPECT_TRUE(mode_takes_param(is, 'e', '-'));
    EXPECT_TRUE(mode_takes_param(is, 'J', '+'));

    const char* chan = nullptr;
    EXPECT_TRUE(is_status_target(is, "@+#c", &chan));
    EXPECT_STREQ(chan, "#c");
    EXPECT_FALSE(is_status_target(is, "#c", nullptr));
    EXPECT_FALSE(is_status_target(is, "@guard", nullptr));
    EXPECT_FALSE(is_status_target(is, "%#c", nullptr));

    // what the bot tries: nicks and channels within the lengths, its bot mode
    stringcpy(bot->nick, "guard");
    bot->connect = CN_CONNECTED;
    pipe->feed(":irc.test 433 * guard :Nickname is already in use");
    pipe->feed(":irc.test 433 * guard_ :Nickname is already in use");
    pipe->expect_sent({"NICK guard_", "NICK _uard_"});
    join_channel("#too-long", nullptr, 1);
    join_channel("#fits", nullptr, 1);
    pipe->expect_sent({"JOIN #fits "});
    EXPECT_EQ(find_channel("#too-long", 2)->rejoin, 0u);
    pipe->feed(":irc.test 376 guard :End of MOTD");
    pipe->expect_sent({"WHOIS _uard_", "MODE _uard_ +B"});
    char from[] = "owner!owner@owner.host";
    std::string toolong = "sevench";
    std::string fits = "sixchr";
    do_nick(from, nullptr, toolong.data(), 90);
    do_nick(from, nullptr, fits.data(), 90);
    pipe->expect_sent({"NOTICE owner :Nickname too long: sevench", "NICK sixchr"});

    for (const char* t :
         {"-NICKLEN", "-CHANNELLEN", "-STATUSMSG", "-EXCEPTS", "-INVEX", "-BOT", "-WHOX"}) {
        isupport_token(is, t);
    }
    EXPECT_EQ(is.nicklen + is.channellen + is.excepts + is.invex + is.botmode + is.whox, 0);
    EXPECT_STREQ(is.statusmsg, "");
}

// The room of the ban list: MAXLIST's group that holds 'b', else MAXBANS;
// a new connection forgets it.
TEST_F(IsupportTest, MaxlistGivesTheRoomOfTheBanList) {
    aIsupport& is = bot->isupport;
    struct Case {
        const char* tokens;
        int room;
    };
    const Case cases[] = {
        {"MAXLIST=beI:50", 50},
        {"MAXLIST=q:10,b:100,eI:20", 100},
        {"MAXLIST=eI:20", 0},
        {"MAXBANS=30", 30},
        {"MAXLIST=b:60 MAXBANS=30", 60},
        {"MAXLIST=b:", 0},
        {"MAXLIST=b:x", 0},
        {"MAXLIST=beI", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens);
        isupport_reset(is);
        pipe->feed(std::string(":irc.test 005 guard ") + c.tokens + " :are supported");
        EXPECT_EQ(named_list_limit(is, 'b'), c.room);
    }
    pipe->feed(":irc.test 005 guard -MAXLIST :are supported");
    EXPECT_EQ(named_list_limit(is, 'b'), 0);
}

TEST_F(IsupportTest, CasemappingDecidesWhichNamesAreOne) {
    struct Row {
        const char* announced;  // null: the server names none
        bool brackets, tilde;   // "[a\\]" is "{a|}"; "a^" is "a~"
    };
    const std::vector<Row> rows = {
        {nullptr, true, true},
        {"CASEMAPPING=rfc1459", true, true},
        {"CASEMAPPING=ascii", false, false},
        {"CASEMAPPING=strict-rfc1459", true, false},
        {"CASEMAPPING=rfc1459-strict", true, false},
        {"CASEMAPPING=rfc7613", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.announced != nullptr ? row.announced : "none");
        isupport_reset(bot->isupport);
        isupport_token(bot->isupport, "CASEMAPPING=ascii");  // what the reset must undo
        isupport_reset(bot->isupport);
        if (row.announced != nullptr) {
            pipe->feed(std::string(":irc.test 005 guard ") + row.announced + " :are supported");
        }
        current = bot;
        EXPECT_EQ(Strcasecmp("NiCk", "nick"), 0);
        EXPECT_EQ(Strcasecmp("[a\\]", "{a|}") == 0, row.brackets);
        EXPECT_EQ(Strcasecmp("a^", "A~") == 0, row.tilde);
        EXPECT_NE(Strcasecmp("a", "b"), 0);

        // The channel model follows: two members apart or one, a channel
        // name found in either case.
        aChan* Chan = enter("#[c]", {{"[a]", "x", "x.host", ""}, {"{a}", "y", "y.host", ""}});
        EXPECT_EQ(find_channel("#{c}", 1) == Chan, row.brackets);
        pipe->feed(":irc.test MODE #[c] +o {a}");
        aChanUser* upper = find_chanuser(Chan, "[a]");
        aChanUser* lower = find_chanuser(Chan, "{a}");
        ASSERT_TRUE(upper != nullptr && lower != nullptr);
        EXPECT_EQ(upper == lower, row.brackets);
        EXPECT_TRUE(lower->flags & CU_CHANOP);
        EXPECT_EQ((upper->flags & CU_CHANOP) != 0, row.brackets);
    }
}

TEST_F(IsupportTest, EachBotComparesByItsOwnServer) {
    aBot* other = other_bot("second");
    pipe->feed(":irc.test 005 guard CASEMAPPING=ascii :are supported");
    EXPECT_EQ(other->isupport.lower, casemap_table(CASEMAP_RFC1459));
    {
        BotSwitch sw(bot);
        EXPECT_NE(Strcasecmp("[x]", "{x}"), 0);
    }
    {
        BotSwitch sw(other);
        EXPECT_EQ(Strcasecmp("[x]", "{x}"), 0);
    }
    current = nullptr;  // no bot: rfc1459
    EXPECT_EQ(Strcasecmp("[x]", "{x}"), 0);
    current = bot;
}

TEST_F(IsupportTest, ModesCapsTheBatchesOfOpmodesAndBanmodes) {
    struct Row {
        const char* announced;  // null: the server names no MODES
        Lines deops, unbans;
    };
    const std::vector<Row> rows = {
        {nullptr,
         {"MODE #c -oooo n3 n2 n1"},
         {"MODE #c -bbb  *!*@b3.host *!*@b2.host *!*@b1.host"}},
        {"MODES=20",
         {"MODE #c -oooo n3 n2 n1"},
         {"MODE #c -bbb  *!*@b3.host *!*@b2.host *!*@b1.host"}},
        {"MODES=2",
         {"MODE #c -oo n3 n2", "MODE #c -oo n1"},
         {"MODE #c -bb  *!*@b3.host *!*@b2.host", "MODE #c -b  *!*@b1.host"}},
        {"MODES=1",
         {"MODE #c -o n3", "MODE #c -o n2", "MODE #c -o n1"},
         {"MODE #c -b  *!*@b3.host", "MODE #c -b  *!*@b2.host", "MODE #c -b  *!*@b1.host"}},
        // no limit: OPMODES and BANMODES (4) as they are
        {"MODES",
         {"MODE #c -oooo n3 n2 n1"},
         {"MODE #c -bbb  *!*@b3.host *!*@b2.host *!*@b1.host"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.announced != nullptr ? row.announced : "none");
        isupport_reset(bot->isupport);
        if (row.announced != nullptr) {
            pipe->feed(std::string(":irc.test 005 guard ") + row.announced + " :are supported");
        }
        aChan* Chan = enter(
            "#c",
            {{"n1", "n", "n.host", "@"}, {"n2", "n", "n.host", "@"}, {"n3", "n", "n.host", "@"}});
        channel_massmode("#c", "n*!*@*", 0x02, '-', 'o');
        pipe->expect_sent(row.deops);
        for (const char* mask : {"*!*@b1.host", "*!*@b2.host", "*!*@b3.host"}) {
            make_ban(&Chan->banned, "x", mask, now);
        }
        EXPECT_EQ(channel_massunban("#c", "*!*@*", 0), 3);
        pipe->expect_sent(row.unbans);
    }
}

TEST_F(IsupportTest, ChantypesSayWhatIsAChannel) {
    struct Row {
        const char* announced;  // null: the server names none
        const char* channels;   // of "#c &c +c !c c": those that count
    };
    const std::vector<Row> rows = {
        {nullptr, "#c &c"},
        {"CHANTYPES=#", "#c"},
        {"CHANTYPES=#&+", "#c &c +c"},
        {"CHANTYPES=", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.announced != nullptr ? row.announced : "none");
        isupport_reset(bot->isupport);
        if (row.announced != nullptr) {
            pipe->feed(std::string(":irc.test 005 guard ") + row.announced + " :are supported");
        }
        current = bot;
        std::string got;
        for (const char* name : {"#c", "&c", "+c", "!c", "c", ""}) {
            if (!is_channel_name(name)) continue;
            if (!got.empty()) got += ' ';
            got += name;
        }
        EXPECT_EQ(got, row.channels);
        EXPECT_FALSE(is_channel_name(nullptr));
    }
    // A MODE for a name that is no channel there is no channel event.
    isupport_reset(bot->isupport);
    aChan* Chan = enter("&c", {{"alice", "alice", "a.host", ""}});
    ASSERT_NE(find_chanuser(Chan, "alice"), nullptr);
    pipe->feed(":irc.test 005 guard CHANTYPES=# :are supported");
    pipe->feed(":irc.test MODE &c +o alice");
    EXPECT_FALSE(find_chanuser(Chan, "alice")->flags & CU_CHANOP);
    pipe->feed(":irc.test 005 guard -CHANTYPES :are supported");
    pipe->feed(":irc.test MODE &c +o alice");
    EXPECT_TRUE(find_chanuser(Chan, "alice")->flags & CU_CHANOP);
}

// TARGMAX's KICK entry: how many nicks one KICK line may name.
TEST_F(IsupportTest, TargmaxKickCount) {
    struct Row {
        const char* token;
        int kicks;
    };
    const std::vector<Row> rows = {
        {"TARGMAX=PRIVMSG:4,NOTICE:4,KICK:4,WHOIS:1", 4},
        {"TARGMAX=kick:3", 3},
        {"TARGMAX=KICK:", KICK_TARGETS_UNLIMITED},
        {"TARGMAX=KICK:500", KICK_TARGETS_UNLIMITED},
        {"TARGMAX=PRIVMSG:4", 0},
        {"TARGMAX=KICK:x", 0},
        {"TARGMAX=KICK:0", 0},
        {"TARGMAX=KICKS:4", 0},
        {"TARGMAX=", 0},
        {"TARGMAX", 0},
        {"-TARGMAX", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        isupport_token(bot->isupport, "TARGMAX=KICK:9");
        isupport_token(bot->isupport, row.token);
        EXPECT_EQ(bot->isupport.kick_targets, row.kicks);
    }
    isupport_reset(bot->isupport);
    EXPECT_EQ(bot->isupport.kick_targets, 0);
}

// RFC2812 (ngircd's 005) allows lists of nicks in KICK, unless the server's
// TARGMAX, in any 005 line of the connection, or its KICKTARGETS setting says.
TEST_F(IsupportTest, Rfc2812AllowsKickLists) {
    struct Row {
        int setting;  // KICKTARGETS
        std::vector<const char*> tokens;
        int kicks;
    };
    const std::vector<Row> rows = {
        {0, {"RFC2812"}, RFC2812_KICK_TARGETS},
        {0, {"-RFC2812"}, 0},
        {0, {"TARGMAX=PRIVMSG:4", "RFC2812"}, 0},
        {0, {"RFC2812", "TARGMAX=PRIVMSG:4"}, 0},
        {0, {"RFC2812", "TARGMAX=KICK:2"}, 2},
        {1, {"RFC2812"}, 1},
        {7, {"RFC2812"}, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.tokens));
        isupport_reset(bot->isupport, row.setting);
        for (const char* t : row.tokens) isupport_token(bot->isupport, t);
        EXPECT_EQ(bot->isupport.kick_targets, row.kicks);
    }
    isupport_reset(bot->isupport);
}

// The room of the ban list: MAXLIST's entry that names b, or MAXBANS.
TEST_F(IsupportTest, MaxlistGivesTheBanListsRoom) {
    const std::vector<std::pair<std::vector<const char*>, int>> rows = {
        {{"MAXLIST=beI:50"}, 50},
        {{"MAXLIST=e:20,b:60"}, 60},
        {{"MAXLIST=eI:20"}, 0},
        {{"MAXLIST=b:x"}, 0},
        {{"MAXLIST=beI"}, 0},
        {{"MAXBANS=45"}, 45},
        {{"MAXLIST=b:30", "MAXLIST=b:"}, 0},
        {{"MAXLIST=b:30", "-MAXLIST"}, 0},
        {{"MAXLIST=b:30", "MAXLIST=I:9"}, 0},  // a token announced again replaces its value
    };
    for (const auto& [tokens, room] : rows) {
        SCOPED_TRACE(testing::PrintToString(tokens));
        isupport_reset(bot->isupport);
        for (const char* t : tokens) isupport_token(bot->isupport, t);
        EXPECT_EQ(named_list_limit(bot->isupport, 'b'), room);
    }
    isupport_reset(bot->isupport);
}

}  // namespace
}  // namespace vorn::test
