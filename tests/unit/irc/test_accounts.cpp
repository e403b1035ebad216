// Services accounts: message tags taken off server lines, the account of
// each member from extended JOIN, ACCOUNT, the account tag and WHOX, the
// member lists of NAMES and WHO, and "$a:" account masks in the userlist and
// the shitlist.
#include <fstream>
#include <iterator>

#include "commands/commands.h"
#include "guard/events.h"
#include "guard_fixture.h"
#include "irc/account.h"
#include "irc/isupport.h"
#include "irc/parse.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitTags, TakesTheTagsOffAndFindsTheAccount) {
    struct Row {
        const char* line;
        const char* rest;     // null: nothing to handle
        const char* account;  // null: no account tag
    };
    const Row rows[] = {
        {":a!b@c PRIVMSG #c :hi", ":a!b@c PRIVMSG #c :hi", nullptr},
        {"@account=alice :a!b@c PRIVMSG #c :hi", ":a!b@c PRIVMSG #c :hi", "alice"},
        {"@time=2024-01-01T00:00:00Z;account=bob;msgid=x :b!b@h JOIN #c", ":b!b@h JOIN #c", "bob"},
        {"@account=a\\sb\\:c\\\\d\\q :x PING", ":x PING", "a b;c\\dq"},
        {"@account=end\\ PING :t", "PING :t", "end"},
        {"@account=first;account=last   :x PING", ":x PING", "last"},
        {"@+account=forged;accounts=no;account :x PING", ":x PING", nullptr},
        {"@account= PING", "PING", ""},
        {"@ PING", "PING", nullptr},
        {"@;;;= PING", "PING", nullptr},
        {"@account=only-tags", nullptr, nullptr},
        {"@", nullptr, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string buf = r.line;
        const char* account = "untouched";
        char* rest = split_tags(buf.data(), &account);
        if (r.rest == nullptr) {
            EXPECT_EQ(rest, nullptr);
        } else {
            ASSERT_NE(rest, nullptr);
            EXPECT_STREQ(rest, r.rest);
        }
        if (r.account == nullptr) {
            EXPECT_EQ(account, nullptr);
        } else {
            ASSERT_NE(account, nullptr);
            EXPECT_STREQ(account, r.account);
        }
    }
}

TEST(AccountMasks, OnlyTheAccountFormNamesAnAccount) {
    struct Row {
        const char* mask;
        const char* account;
    };
    const Row rows[] = {
        {"$a:owner", "owner"}, {"$A:Owner", "Owner"},       {"$a:[x]|y", "[x]|y"},
        {"$a:", nullptr},      {"$a:*", nullptr},           {"$a:0", nullptr},
        {"$a:ali*", nullptr},  {"$a:a?", nullptr},          {"$a:x!y@z.net", nullptr},
        {"$a:x@y", nullptr},   {"$a:two words", nullptr},   {"$r:owner", nullptr},
        {"a:owner", nullptr},  {"*!*@owner.host", nullptr}, {"$bot@n!u@h", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mask);
        const char* got = mask_account(r.mask);
        if (r.account == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, r.account);
        }
    }
    EXPECT_FALSE(valid_account(std::string(ACCOUNT_MAX + 1, 'a').c_str()));
    EXPECT_TRUE(valid_account(std::string(ACCOUNT_MAX, 'a').c_str()));
    EXPECT_FALSE(valid_account("a\nb"));
}

class AccountTest : public GuardTest {
protected:
    void SetUp() override {
        GuardTest::SetUp();
        // the userlist of the fixture holds host masks only; these records
        // name accounts
        aUser* boss = add_to_userlist("acctboss", 100, 1, 0, "*", "");
        addmasktouser(boss, "$a:Boss");
        boss_ident = boss->ident;
        aUser* plain = add_to_userlist("isp", 10, 0, 0, "#c", "");
        addmasktouser(plain, "*!*@*.isp.net");
        add_to_shitlist("$a:troll", 2, "*", "owner!owner@owner.host", "no trolls", T0, T0 + 86400);
    }
    aChan* chan() {
        aChan* c = enter("#c", {{"plain", "p", "p.host", ""}});
        set(c, VAR_AOP, 1);
        set(c, VAR_SHIT, 1);
        return c;
    }
    const char* account(aChan* c, const char* nick) {
        return member_account(find_chanuser(c, nick));
    }
    int boss_ident = 0;
};

TEST_F(AccountTest, MembersAccountsFollowJoinAccountLinesAndTags) {
    aChan* c = chan();
    set(c, VAR_AOP, 0);
    pipe->feed(":alice!a@a.host JOIN #c alice :Alice A");
    pipe->feed(":bob!b@b.host JOIN #c * :Bob");
    pipe->feed(":carol!c@c.host JOIN :#c");
    pipe->feed(":dave!d@d.host JOIN #c dave :Dave");  // a second member, the same name as below
    EXPECT_STREQ(account(c, "alice"), "alice");
    EXPECT_EQ(account(c, "bob"), nullptr);
    EXPECT_EQ(account(c, "carol"), nullptr);

    // account-notify: logins and logouts
    pipe->feed(":bob!b@b.host ACCOUNT bobby");
    pipe->feed(":alice!a@a.host ACCOUNT *");
    EXPECT_STREQ(account(c, "bob"), "bobby");
    EXPECT_EQ(account(c, "alice"), nullptr);
    // another client with the nick's old address does not count
    pipe->feed(":bob!other@else.host ACCOUNT mallory");
    EXPECT_STREQ(account(c, "bob"), "bobby");

    // the account tag of any line of the client, before its handler runs
    pipe->feed("@account=carol :carol!c@c.host PRIVMSG #c :hello");
    EXPECT_STREQ(account(c, "carol"), "carol");
    pipe->feed("@account=dave :carol!c@c.host NICK :carol2");
    EXPECT_STREQ(account(c, "carol2"), "dave");

    // one name is kept once, however many members share it
    EXPECT_EQ(account_count(), 2u);  // bobby, dave
    aChan* d = enter("#d", {{"bob", "b", "b.host", ""}});
    pipe->feed(":bob!b@b.host ACCOUNT dave");
    EXPECT_STREQ(account(d, "bob"), "dave");
    EXPECT_STREQ(account(c, "bob"), "dave");
    EXPECT_EQ(account_count(), 1u);
    pipe->feed(":bob!b@b.host QUIT :bye");
    pipe->feed(":carol2!c@c.host PART #c");
    pipe->feed(":dave!d@d.host PART #c");
    EXPECT_EQ(account_count(), 0u);
    pipe->expect_nothing();
}

TEST_F(AccountTest, AnAccountMaskFindsItsUserFromAnyHostAndOutranksHosts) {
    aChan* c = chan();
    set(c, VAR_AOP, 0);
    pipe->feed(":stranger!s@far.away JOIN #c boss :x");
    pipe->feed(":home!h@dsl.isp.net JOIN #c Boss :x");
    pipe->feed(":nobody!n@dsl.isp.net JOIN #c :x");
    struct Row {
        const char* address;
        const char* channel;
        int level;
    };
    const Row rows[] = {
        {"stranger!s@far.away", "#c", 100},  // rfc1459: the names compare without case
        {"home!h@dsl.isp.net", "#c", 100},   // the account beats the host mask
        {"nobody!n@dsl.isp.net", "#c", 10},
        {"stranger!x@elsewhere", "#c", 0},  // the nick, but not the client
        {"$a:boss", "#c", 0},               // a "$" address is a link address to levels
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.address);
        EXPECT_EQ(get_userlevel(r.address, r.channel), r.level);
    }
    EXPECT_EQ(max_userlevel("stranger!s@far.away"), 100);
    aUser* found = find_user("$a:BOSS", "#c");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ident, boss_ident);
    EXPECT_EQ(is_aop("stranger!s@far.away", "#c"), 1);
    pipe->expect_nothing();
}

TEST_F(AccountTest, AccountNamesCompareByTheServersCasemapping) {
    aUser* u = find_ident(boss_ident);
    addmasktouser(u, "$a:[q]");
    for (const char* casemap : {"rfc1459", "ascii"}) {
        SCOPED_TRACE(casemap);
        isupport_reset(bot->isupport);
        pipe->feed(std::string(":irc.test 005 guard CASEMAPPING=") + casemap + " :ok");
        aChan* c = chan();
        set(c, VAR_AOP, 0);
        pipe->feed(":curly!c@c.host JOIN #c {Q} :x");
        pipe->feed(":square!s@s.host JOIN #c [Q] :x");
        EXPECT_EQ(get_userlevel("square!s@s.host", "#c"), 100);
        EXPECT_EQ(get_userlevel("curly!c@c.host", "#c"),
                  std::string(casemap) == "rfc1459" ? 100 : 0);
    }
    pipe->expect_nothing();
}

TEST_F(AccountTest, JoinsAndLoginsDecideTheStandingByAccount) {
    aChan* c = chan();
    // a shitlisted account is kicked from a host no mask names, and banned
    // by that host (servers know no "$a:" form)
    pipe->feed(":newtroll!t@fresh.host JOIN #c troll :x");
    const std::string reason = get_shitreason(find_shit("$a:troll", "#c"));
    pipe->expect_sent(
        {"MODE #c -o+b newtroll " + std::string(format_uh("newtroll!t@fresh.host", 1)),
         "KICK #c newtroll :" + reason});
    // the owner's account is opped on joining, without a password
    pipe->feed(":roamer!r@hotel.wifi JOIN #c boss :x");
    pipe->expect_sent({"MODE #c +o roamer"});
    // already there and logging in: opped then; a troll is kicked then
    pipe->feed(":late!l@l.host JOIN #c * :x");
    pipe->feed(":sneak!s@s.host JOIN #c :x");
    pipe->expect_nothing();
    pipe->feed(":late!l@l.host ACCOUNT boss");
    pipe->expect_sent({"MODE #c +o late"});
    pipe->feed(":late!l@l.host ACCOUNT boss");  // nothing new: nothing done
    pipe->feed("@account=boss :late!l@l.host PRIVMSG #c :hi");
    pipe->expect_nothing();
    pipe->feed("@account=troll :sneak!s@s.host PRIVMSG #c :hi");
    std::vector<std::string> out = pipe->sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "MODE #c -o+b sneak " + std::string(format_uh("sneak!s@s.host", 1)));
    // a member who is already op, or a logout, changes nothing
    find_chanuser(c, "plain")->flags |= CU_CHANOP;
    pipe->feed(":plain!p@p.host ACCOUNT boss");
    pipe->feed(":late!l@l.host ACCOUNT *");
    pipe->expect_nothing();
}

// Ergo renames a user who logs in to his account's name: the NICK that
// carries the account tag comes first, then ACCOUNT, in one batch of input.
// The op and the shitlist's kick decided on the way go to the new nick.
TEST_F(AccountTest, ChangesDecidedBeforeANickChangeGoToTheNewNick) {
    chan();
    pipe->feed(":Bossy!n@n.host JOIN #c * :x");
    pipe->feed(":Trolly!t@t.host JOIN #c * :x");
    pipe->expect_nothing();
    pipe->feed(
        "@account=boss :Bossy!n@n.host NICK boss\r\n"
        ":boss!n@n.host ACCOUNT boss\r\n"
        "@account=troll :Trolly!t@t.host NICK troll\r\n"
        ":troll!t@t.host ACCOUNT troll");
    std::vector<std::string> out = pipe->sent();
    std::string all;
    for (const auto& l : out) all += l + "\n";
    EXPECT_EQ(all.find("Bossy"), std::string::npos) << all;
    EXPECT_EQ(all.find("Trolly"), std::string::npos) << all;
    EXPECT_NE(all.find("MODE #c +o boss"), std::string::npos) << all;
    EXPECT_NE(all.find("KICK #c troll :"), std::string::npos) << all;
}

TEST_F(AccountTest, WhoxRepliesBuildTheListWithAccounts) {
    pipe->feed(":irc.test 005 guard WHOX PREFIX=(qaohv)~&@%+ :are supported");
    join_channel("#x", nullptr, 0);
    pipe->feed(":guard!bot@guard.host JOIN #x");
    pipe->expect_sent({"WHO #x %tcuhnfa,152", "MODE #x", "MODE #x b"});
    aChan* c = find_channel("#x", 1);
    ASSERT_NE(c, nullptr);
    pipe->feed(":irc.test 354 guard 152 #x a a.host alice H@ alice");
    pipe->feed(":irc.test 354 guard 152 #x b b.host bob G*+ 0");
    pipe->feed(":irc.test 354 guard 152 #x o o.host owner H~@+ :Boss");
    pipe->feed(":irc.test 354 guard 999 #x e e.host eve H eve");  // someone else's query
    pipe->feed(":irc.test 354 guard 152 #x short");               // cut short
    pipe->feed(":irc.test 354 guard 152 #x bot guard.host guard H@ 0");
    pipe->feed(":irc.test 315 guard #x :End of WHO list");
    EXPECT_EQ(count_chanusers(c), 4);
    EXPECT_EQ(find_chanuser(c, "alice")->flags, static_cast<unsigned long>(CU_CHANOP));
    EXPECT_EQ(find_chanuser(c, "bob")->flags, static_cast<unsigned long>(CU_VOICE));
    EXPECT_EQ(find_chanuser(c, "owner")->flags, static_cast<unsigned long>(CU_CHANOP | CU_VOICE));
    EXPECT_STREQ(member_account(find_chanuser(c, "alice")), "alice");
    EXPECT_EQ(member_account(find_chanuser(c, "bob")), nullptr);
    EXPECT_STREQ(member_account(find_chanuser(c, "owner")), "Boss");
    EXPECT_EQ(c->bot_is_op, 1u);
    // a later reply only refreshes the account
    pipe->feed(":irc.test 354 guard 152 #x b b.host bob H@ bobby");
    pipe->feed(":irc.test 354 guard 152 #x n n.host newcomer H x");
    EXPECT_STREQ(member_account(find_chanuser(c, "bob")), "bobby");
    EXPECT_EQ(find_chanuser(c, "bob")->flags, static_cast<unsigned long>(CU_VOICE));
    EXPECT_EQ(find_chanuser(c, "newcomer"), nullptr);
    pipe->sent();
    // the bot was opped before the replies came: a shitlisted account that
    // a reply names now is dealt with then, once
    set(c, VAR_SHIT, 1);
    pipe->feed(":lurker!t@t.host JOIN #x");
    pipe->expect_nothing();
    pipe->feed(":irc.test 354 guard 152 #x t t.host lurker H troll");
    pipe->feed(":irc.test 354 guard 152 #x t t.host lurker H troll");
    std::vector<std::string> out = pipe->sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "MODE #x -o+b lurker " + std::string(format_uh("lurker!t@t.host", 1)));
    EXPECT_EQ(out[1].rfind("KICK #x lurker :", 0), 0u) << out[1];
}

TEST_F(AccountTest, NamesRepliesWithAllPrefixesAndAddresses) {
    pipe->feed(":irc.test 005 guard PREFIX=(qaohv)~&@%+ :are supported");
    join_channel("#n", nullptr, 0);
    pipe->feed(":guard!bot@guard.host JOIN #n");
    pipe->sent();
    aChan* c = find_channel("#n", 1);
    ASSERT_NE(c, nullptr);
    // multi-prefix and userhost-in-names; a nick without an address waits
    // for the WHO reply
    pipe->feed(
        ":irc.test 353 guard = #n :~@+alice!a@a.host %bob!b@b.host +carol dave!d @guard!bot@guard.host");
    pipe->feed(":irc.test 353 guard = #n :&+eve!e@e.host  @ +");
    EXPECT_EQ(count_chanusers(c), 4);
    EXPECT_EQ(find_chanuser(c, "alice")->flags, static_cast<unsigned long>(CU_CHANOP | CU_VOICE));
    EXPECT_EQ(find_chanuser(c, "bob")->flags, 0ul);
    EXPECT_EQ(find_chanuser(c, "eve")->flags, static_cast<unsigned long>(CU_VOICE));
    EXPECT_STREQ(get_nuh(find_chanuser(c, "alice")), "alice!a@a.host");
    EXPECT_EQ(find_chanuser(c, "carol"), nullptr);
    EXPECT_EQ(c->bot_is_op, 1u);
    // the WHO reply fills in and does not make members twice
    pipe->feed(":irc.test 352 guard #n c c.host irc.test carol H+ :0 C");
    pipe->feed(":irc.test 352 guard #n a a.host irc.test alice H@ :0 A");
    pipe->feed(":irc.test 315 guard #n :End of WHO list");
    EXPECT_EQ(count_chanusers(c), 5);
    EXPECT_EQ(find_chanuser(c, "alice")->flags, static_cast<unsigned long>(CU_CHANOP));
    EXPECT_EQ(find_chanuser(c, "carol")->flags, static_cast<unsigned long>(CU_VOICE));
    // once complete, NAMES changes nothing
    pipe->feed(":irc.test 353 guard = #n :@carol late!l@l.host");
    EXPECT_EQ(find_chanuser(c, "carol")->flags, static_cast<unsigned long>(CU_VOICE));
    EXPECT_EQ(find_chanuser(c, "late"), nullptr);
    pipe->expect_nothing();
}

// Without userhost-in-names the bot's own entry carries no address; an "@"
// on it still tells the bot it is an operator before its WHO reply comes, so
// someone joining in between is looked at.
TEST_F(AccountTest, TheBotsOwnNamesEntryMakesItAnOperator) {
    for (const char* entry : {"@guard", "+guard", "@Guardian"}) {
        SCOPED_TRACE(entry);
        join_channel("#o", nullptr, 0);
        pipe->feed(":guard!bot@guard.host JOIN #o");
        aChan* c = find_channel("#o", 1);
        ASSERT_NE(c, nullptr);
        pipe->feed(std::string(":irc.test 353 guard = #o :alice ") + entry);
        EXPECT_EQ(c->bot_is_op, std::string(entry) == "@guard" ? 1u : 0u);
        delete_channel(&current->Channels, c);
        pipe->sent();
    }
}

TEST_F(AccountTest, HostAddAddAndShitTakeTheAccountForm) {
    aChan* c = chan();
    char from[] = "owner!owner@owner.host";
    struct Row {
        const char* line;
        std::string reply;
    };
    const Row rows[] = {
        {"ADD acct2 #c $a:helper 50 1", "acct2 has been added as $a:helper on #c"},
        {"ADD acct3 #c $a:Helper 40", "$a:Helper $a:Helper on #c is already a user"},
        {"HOST ADD isp $a:ispuser", "Added mask $a:ispuser to user isp"},
        {"HOST ADD isp $a:bad!x", "Problem adding $a:bad!x (invalid mask)"},
        {"HOST ADD isp $a:ISPUSER", "Mask $a:ISPUSER already exists for isp"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string line = r.line;
        char* rest = line.data();
        char* cmd = chop(&rest);
        if (std::strcmp(cmd, "ADD") == 0) {
            do_add(from, nullptr, rest, 90);
        } else {
            do_host(from, nullptr, rest, 90);
        }
        Lines out = pipe->sent();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], "NOTICE owner :" + r.reply);
    }
    set(c, VAR_AOP, 0);
    pipe->feed(":h!h@h.host JOIN #c helper :x");
    pipe->feed(":i!i@i.host JOIN #c ispuser :x");
    EXPECT_EQ(get_userlevel("h!h@h.host", "#c"), 50);
    EXPECT_EQ(get_userlevel("i!i@i.host", "#c"), 10);

    std::string shit = "#c $a:spammer 2 10 go away";
    do_shit(from, nullptr, shit.data(), 75);
    Lines out = pipe->sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "NOTICE owner :The user has been shitted as $a:spammer on #c");
    pipe->feed(":spam!s@any.where JOIN #c spammer :x");
    out = pipe->sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "MODE #c -o+b spam " + std::string(format_uh("spam!s@any.where", 1)));
}

TEST_F(AccountTest, TheUserlistFileCarriesAccountMasksInItsMaskAndShitLines) {
    ScratchDir dir;
    ASSERT_TRUE(dir.create("vorn-accounts"));
    std::string file = dir.file("users.list");
    stringcpy(bot->Userfile, file.c_str());
    ASSERT_EQ(saveuserlist(), 1);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nhandle\t\tacctboss\nmask\t\t$a:Boss\n"), std::string::npos);
    EXPECT_NE(text.find("\nshit\t\t$a:troll\n"), std::string::npos);
    ASSERT_EQ(readuserlist(), 1);
    chan();
    pipe->feed(":anyone!x@y.z JOIN #c BOSS :x");
    pipe->expect_sent({"MODE #c +o anyone"});
    ASSERT_NE(find_shit("$a:TROLL", "#c"), nullptr);
    EXPECT_STREQ(find_shit("$a:TROLL", "#c")->reason, "no trolls");
}

TEST_F(AccountTest, StatusMessagesAreChannelMessages) {
    aChan* c = chan();
    set(c, VAR_KS, 1);  // the fixture's kicksay entry: *badword*
    pipe->feed(":plain!p@p.host PRIVMSG @#c :badword");
    pipe->expect_nothing();  // no STATUSMSG announced: "@#c" is no channel
    pipe->feed(":irc.test 005 guard STATUSMSG=@+ :are supported");
    pipe->feed(":plain!p@p.host PRIVMSG @+#c :badword");
    pipe->expect_sent({"KICK #c plain :Bye plain"});
}

}  // namespace
}  // namespace vorn::test
