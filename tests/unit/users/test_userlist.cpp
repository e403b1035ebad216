// The userlist store, the lookups that turn an address into a record or a
// level, and the HOST and USERLIST commands.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bot_fixture.h"
#include "commands/commands.h"
#include "commands/help.h"
#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "server_pipe.h"
#include "users/userlist.h"

// GCC 12 optimizing `"text" + std::string` reports a false -Wrestrict inside
// libstdc++ (the memcpy of basic_string::_M_replace); tests here build
// strings that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace vorn::test {
namespace {

// Each test starts one bot named Quill, fills its store through user(), add_to_userlist() and
// add_to_shitlist(), and then checks what the lookups and commands answer. Records sit in an array
// that can move when it grows, so tests that add more records keep an ident and call find_ident()
// again rather than hold a pointer. Lookups read the store of `current`, which tests with a second
// bot set themselves. Randomized tests compare the indexed lookups with a plain scan, and the
// command tests at the end run the handlers and read the notices sent to the caller.
class UserlistTest : public BotFixture {
protected:
    void SetUp() override {
        BotFixture::SetUp();
        start_bot("Quill", nullptr, false);
    }

    // A user record with masks; returns its ident (records move on growth).
    static int user(const char* handle, int axs, const char* chan,
                    std::initializer_list<const char*> masks, const char* pass = "") {
        return make_user(handle, axs, chan, masks, pass);
    }
    // A lookup that finds nothing becomes "(none)", so string comparisons get a readable mismatch
    // instead of a null pointer.
    const char* handle_of(const aUser* u) { return u != nullptr ? u->name : "(none)"; }
};

// ---------------------------------------------------------------- store
TEST_F(UserlistTest, AddingFillsTheRecordAndRefusesEmptyArguments) {
    // 40 characters, more than a record's name holds: the first 31 are kept.
    std::string longname(40, 'h');
    const std::string longpass = "$argon2id$" + std::string(200, 'p');
    // Out-of-range numbers are cut down rather than refused: access 0x1FF (511) keeps its low 8
    // bits and becomes 255, aop 7 becomes 1, and prot 9 stops at 4.
    aUser* u = add_to_userlist(longname.c_str(), 0x1FF, 7, 9, "#chan", longpass.c_str());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(std::string(u->name), longname.substr(0, 31));
    EXPECT_EQ(u->access, 0xFFu);  // low 8 bits
    EXPECT_EQ(u->aop, 1u);
    EXPECT_EQ(u->prot, 4u);
    EXPECT_EQ(std::string(u->pass), longpass.substr(0, PASSBUF - 1));
    EXPECT_STREQ(u->chanp, "#chan");
    EXPECT_EQ(u->type, static_cast<unsigned>(USERLIST_USER));
    // A negative prot is raised to 0. This add may move the array, so `u` is not read after it.
    EXPECT_EQ(add_to_userlist("x", 1, 0, -3, "*", "")->prot, 0u);

    EXPECT_EQ(add_to_userlist("", 10, 0, 0, "*", ""), nullptr);
    EXPECT_EQ(add_to_userlist("joe", 10, 0, 0, "", ""), nullptr);
    EXPECT_EQ(add_to_userlist(nullptr, 10, 0, 0, "*", ""), nullptr);
    // Only the two successful adds took a slot; the three refused ones left the size alone.
    EXPECT_EQ(bot->userlistSIZE, 2);
}

TEST_F(UserlistTest, FreedSlotIsReusedAndIdentsNeverRepeat) {
    int a = user("a", 10, "*", {"*!a@a.example.com"});
    int b = user("b", 10, "*", {"*!b@b.example.com"});
    // This frees slot 0 while b stays in slot 1.
    remove_user(find_ident(a));
    EXPECT_EQ(find_ident(a), nullptr);
    int c = user("c", 10, "*", {"*!c@c.example.com"});
    EXPECT_EQ(bot->userlistSIZE, 2);
    // c lands in the freed slot 0, so the array does not grow, yet its ident is newer than b's. An
    // ident kept from before the removal therefore cannot find the slot's new owner.
    EXPECT_EQ(find_ident(c), &bot->userlistBASE[0]);
    EXPECT_GT(c, b);
    remove_user(&bot->userlistBASE[0]);
    remove_user(&bot->userlistBASE[0]);  // a free slot: nothing happens
    // Handles are compared without regard to case, and the second removal of slot 0 left slot 1
    // untouched.
    EXPECT_EQ(find_handle("B"), &bot->userlistBASE[1]);
}

TEST_F(UserlistTest, CurrentUserAndShitFollowTheirRecordsWhenTheArrayGrows) {
    int joe = user("joe", 50, "*", {"*!joe@*.example.com"});
    aUser* shit = add_to_shitlist("*!*@bad.example.org", 2, "*", "me!m@h", "go", now, now + 100);
    // The ident is saved at once, because later adds can move the record and leave `shit`
    // dangling.
    int shit_ident = shit->ident;
    // Both globals point straight into the array, so growth has to carry them along; the idents
    // saved above tell whether they still name the same records.
    CurrentUser = find_ident(joe);
    CurrentShit = find_ident(shit_ident);
    // Twenty more records make the array grow while both pointers are set.
    for (int i = 0; i < 20; i++) user(("u" + std::to_string(i)).c_str(), 1, "*", {});
    add_to_shitlist("*!*@x.y", 1, "*", "me", "r", now, now + 100);
    ASSERT_NE(CurrentUser, nullptr);
    ASSERT_NE(CurrentShit, nullptr);
    EXPECT_EQ(CurrentUser->ident, joe);
    EXPECT_STREQ(CurrentUser->name, "joe");
    EXPECT_EQ(CurrentShit->ident, shit_ident);
    EXPECT_STREQ(CurrentShit->parm.shitmask, "*!*@bad.example.org");
}

TEST_F(UserlistTest, MasksAreUniqueWithoutRegardToCaseAndKeepTheirOrder) {
    // The second mask differs from the first only in case and is dropped, so three of the four are
    // stored.
    aUser* u = find_ident(
        user("joe", 10, "*", {"*!joe@a.com", "*!JOE@A.COM", "*!joe@b.com", "*!joe@c.com"}));
    std::vector<std::string> masks;
    for (aStrp* m = u->parm.umask; m; m = m->next) masks.push_back(m->p);
    EXPECT_EQ(masks, (std::vector<std::string>{"*!joe@a.com", "*!joe@b.com", "*!joe@c.com"}));
    // Deleting ignores case as well, and the call after it names a mask that joe does not have,
    // which changes nothing.
    delmaskfromuser(u, "*!JOE@B.com");
    delmaskfromuser(u, "*!nobody@b.com");
    masks.clear();
    for (aStrp* m = u->parm.umask; m; m = m->next) masks.push_back(m->p);
    EXPECT_EQ(masks, (std::vector<std::string>{"*!joe@a.com", "*!joe@c.com"}));
    // The removed mask no longer matches.
    EXPECT_EQ(find_user("x!joe@b.com", nullptr), nullptr);
    EXPECT_EQ(find_user("x!joe@c.com", nullptr), u);
}

// ---------------------------------------------------------------- best match
struct SpecificCase {
    bool exact_first;        // slot order
    const char* wild_chan;   // channel of the wildcard record
    const char* exact_chan;  // channel of the specific record
    const char* ask;         // channel asked for
    const char* want;        // handle expected
    int level;
};

class SpecificMaskTest : public UserlistTest, public ::testing::WithParamInterface<SpecificCase> {};

TEST_P(SpecificMaskTest, TheMoreSpecificMaskDecidesWhereverItStands) {
    const SpecificCase& c = GetParam();
    // Both masks match the address asked about, so only their specificity and the channels of the
    // records can decide between them.
    auto wild = [&] { user("wild", 10, c.wild_chan, {"*!*@*.example.com"}); };
    auto exact = [&] { user("exact", 60, c.exact_chan, {"*!joe@host.example.com"}); };
    // In an empty store the first record added takes slot 0, so the order of these calls sets the
    // slot order.
    if (c.exact_first) {
        exact();
        wild();
    } else {
        wild();
        exact();
    }
    const char* addr = "joe!joe@host.example.com";
    EXPECT_STREQ(handle_of(find_user(addr, c.ask)), c.want);
    EXPECT_EQ(get_userlevel(addr, c.ask), c.level);
}

// Values follow the field order of SpecificCase. In {false, "*", "#other", "#chan", "wild", 10}
// the wildcard record is in slot 0 and the specific one in slot 1; the latter belongs to #other,
// so asking for #chan leaves only "wild" and level 10. A null channel still accepts a #chan
// record.
INSTANTIATE_TEST_SUITE_P(
    Slots, SpecificMaskTest,
    ::testing::Values(SpecificCase{false, "*", "*", "#chan", "exact", 60},
                      SpecificCase{true, "*", "*", "#chan", "exact", 60},
                      SpecificCase{false, "*", "#chan", "#chan", "exact", 60},
                      SpecificCase{true, "#chan", "*", "#CHAN", "exact", 60},
                      SpecificCase{false, "#chan", "#chan", nullptr, "exact", 60},
                      // the specific record does not fit: the wildcard one decides
                      SpecificCase{false, "*", "#other", "#chan", "wild", 10},
                      SpecificCase{true, "*", "#other", "#chan", "wild", 10},
                      // a channel asked for as "*" considers every record
                      SpecificCase{false, "#a", "#b", "*", "exact", 60}));

TEST_F(UserlistTest, EqualScoresGoToTheLowerSlot) {
    int a = user("a", 10, "*", {"*!*@*.example.com"});
    user("b", 20, "*", {"*!*@*.example.com"});
    EXPECT_STREQ(handle_of(find_user("n!u@h.example.com", nullptr)), "a");
    // With slot 0 free, b is the only match left. c then takes slot 0 and wins although it is the
    // newest record: the slot decides a tie, not the age or the level.
    remove_user(find_ident(a));
    EXPECT_STREQ(handle_of(find_user("n!u@h.example.com", nullptr)), "b");
    user("c", 30, "*", {"*!*@*.EXAMPLE.com"});  // reuses slot 0
    EXPECT_STREQ(handle_of(find_user("n!u@h.example.com", nullptr)), "c");
}

TEST_F(UserlistTest, ChannelRecordCountsOnlyThereButForTheHighestLevel) {
    user("joe", 50, "#chan", {"*!joe@*.example.com"});
    const char* addr = "joe!joe@a.example.com";
    EXPECT_EQ(get_userlevel(addr, "#chan"), 50);
    EXPECT_EQ(get_userlevel(addr, "#Chan"), 50);
    EXPECT_EQ(get_userlevel(addr, "#other"), 0);
    // With no channel given, the #chan record counts too; max_userlevel() takes no channel at all.
    EXPECT_EQ(get_userlevel(addr, nullptr), 50);
    EXPECT_EQ(max_userlevel(addr), 50);
    EXPECT_EQ(max_userlevel("joe!joe@elsewhere.org"), 0);
    EXPECT_EQ(find_user("joe!joe@elsewhere.org", "#chan"), nullptr);
}

TEST_F(UserlistTest, HighestLevelTakesTheBestRecordOverAllChannels) {
    user("joe", 20, "*", {"*!joe@a.example.com"});
    user("joe", 90, "#ops", {"*!*@*.example.com"});
    EXPECT_EQ(max_userlevel("joe!joe@a.example.com"), 90);
    EXPECT_EQ(get_userlevel("joe!joe@a.example.com", "#ops"), 20);  // the specific mask decides
}

TEST_F(UserlistTest, RecordWithoutChannelFitsNoChannel) {
    // The record is built by hand because add_to_userlist() refuses an empty channel. The braces
    // zero all fields, so the channel stays unset, and the ident is drawn from the shared counter
    // to keep it unique.
    aUser rec{};
    rec.used = 1;
    rec.ident = userident++;
    rec.type = USERLIST_USER;
    rec.access = 40;
    stringcpy(rec.name, "nochan");
    aUser* u = add_record(rec);
    // This mask matches any address, so the missing channel alone can keep the record out of the
    // lookups below, even for a null channel or "*".
    addmasktouser(u, "*!*@*");
    EXPECT_EQ(find_user("a!b@c.d", "#x"), nullptr);
    EXPECT_EQ(find_user("a!b@c.d", nullptr), nullptr);
    EXPECT_EQ(get_userlevel("a!b@c.d", "*"), 0);
}

TEST_F(UserlistTest, PseudoAddressesAndLocalBots) {
    user("joe", 60, "#a", {"*!joe@host.example.com"});
    aBot* other = add_bot("Helper");
    other->connect = CN_ONLINE;
    // Lookups work on the current bot's store, and joe's record is in this one.
    current = bot;
    // The pseudo addresses count while the command file or a telnet line runs.
    shell_cmd = 1;
    telnet_cmd = 1;
    // The shell address gets 100 in any case of letters, and the nick of the other bot gets 200
    // whatever its user and host. A telnet address is resolved by handle, then by the record's
    // channel: joe has 60 on #a and 0 on #b. A "$Other@" prefix is skipped and the address behind
    // it is looked up; with nothing behind it the level is 0.
    struct Row {
        const char* address;
        const char* chan;
        int level;
    } rows[] = {
        {"s!shell@quillvorn", "#a", 100},
        {"S!SHELL@QUILLVORN", nullptr, 100},
        {"Helper!any@where.net", "#a", 200},
        {"joe!telnet@quillvorn", "#a", 60},
        {"joe!telnet@quillvorn", "#b", 0},
        {"joe!telnet@quillvorn", "*", 0},  // "*" asked for fits only a "*" record here
        {"nobody!telnet@quillvorn", "#a", 0},
        {"$Other@joe!joe@host.example.com", "#a", 60},
        {"$Other", "#a", 0},
        {"$Other@", "#a", 0},
        {"joe!joe@host.example.com", "#a", 60},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(get_userlevel(r.address, r.chan), r.level)
            << r.address << " " << (r.chan ? r.chan : "null");
    }
    // No channel is involved here, so joe's #a record counts although asking for #b gave 0 above.
    EXPECT_EQ(max_userlevel("joe!telnet@quillvorn"), 60);
    EXPECT_EQ(max_userlevel("$Other@joe!joe@host.example.com"), 60);
    EXPECT_EQ(max_userlevel("$Other"), 0);
    EXPECT_EQ(max_userlevel("Helper!x@y"), 200);
    EXPECT_EQ(max_userlevel("s!shell@quillvorn"), 100);
    // A telnet user is found by handle, and is verified while the handle exists.
    EXPECT_STREQ(handle_of(find_user("JOE!telnet@quillvorn", "#a")), "joe");
    EXPECT_TRUE(verified("joe!telnet@quillvorn"));
    // The telnet flag is still set, so it is the loss of the record alone that ends both the
    // verification and the level.
    remove_user(find_handle("joe"));
    EXPECT_FALSE(verified("joe!telnet@quillvorn"));
    EXPECT_EQ(get_userlevel("joe!telnet@quillvorn", "#a"), 0);
}

TEST_F(UserlistTest, PseudoAddressesFromIrcAreOrdinaryAddresses) {
    // Handle joe exists, so a level of 0 for "joe!telnet@quillvorn" shows that the handle is not
    // consulted; the address would have to match joe's mask.
    user("joe", 60, "#a", {"*!joe@host.example.com"});
    // A network that lets a user pick the host "quillvorn" gives that user
    // no shell or telnet standing.
    EXPECT_EQ(get_userlevel("s!shell@quillvorn", "#a"), 0);
    EXPECT_EQ(max_userlevel("s!shell@quillvorn"), 0);
    EXPECT_EQ(get_userlevel("joe!telnet@quillvorn", "#a"), 0);
    EXPECT_EQ(max_userlevel("joe!telnet@quillvorn"), 0);
    EXPECT_EQ(find_user("joe!telnet@quillvorn", "#a"), nullptr);
    EXPECT_FALSE(verified("joe!telnet@quillvorn"));
}

TEST_F(UserlistTest, EmptyStoreGivesNothingButTheShellAndTheBots) {
    EXPECT_EQ(get_userlevel("joe!joe@host", "#a"), 0);
    EXPECT_EQ(max_userlevel("joe!joe@host"), 0);
    EXPECT_EQ(find_user("joe!joe@host", nullptr), nullptr);
    // The shell's 100 comes from the flag and the address and needs no record.
    shell_cmd = 1;
    EXPECT_EQ(get_userlevel(SHELLMASK, nullptr), 100);
    // Cleared again so that the null-address checks run without shell standing.
    shell_cmd = 0;
    EXPECT_EQ(find_user(nullptr, nullptr), nullptr);
    EXPECT_EQ(get_userlevel(nullptr, nullptr), 0);
}

TEST_F(UserlistTest, FlagLookupsAndTheBotsOwnNick) {
    aUser* u = find_ident(user("joe", 50, "*", {"*!joe@*.example.com"}));
    // user() takes no flags, so they are written straight into the record.
    u->aop = 1;
    u->avoice = 1;
    u->prot = 3;
    const char* addr = "joe!joe@a.example.com";
    EXPECT_EQ(is_aop(addr, "#a"), 1);
    EXPECT_EQ(is_avoice(addr, "#a"), 1);
    EXPECT_EQ(get_protlevel(addr, "#a"), 3);
    // The result is the user's level, 50 here, not just a yes or no.
    EXPECT_EQ(is_user(addr, "#a"), 50);
    EXPECT_EQ(is_aop("stranger!s@s.org", "#a"), 0);
    EXPECT_EQ(is_avoice("stranger!s@s.org", "#a"), 0);
    EXPECT_EQ(get_protlevel("stranger!s@s.org", "#a"), 0);
    EXPECT_EQ(is_user("stranger!s@s.org", "#a"), 0);
    // The bot's own nick needs no record: it counts as aop with 100 and has protection 1, in any
    // case of letters.
    EXPECT_EQ(is_aop("QUILL!q@q.org", "#a"), 100);
    EXPECT_EQ(get_protlevel("quill!q@q.org", "#a"), 1);
    aBot* other = add_bot("Helper");
    other->connect = CN_ONLINE;
    current = bot;
    // The nick of another of our bots counts as a user with the value 1, again without a record.
    EXPECT_EQ(is_user("Helper!h@h.org", "#a"), 1);
}

TEST_F(UserlistTest, PasswordsAndVerification) {
    char hash[PASSBUF];
    makepass(hash, "secret");
    user("joe", 50, "*", {"*!joe@*.example.com"}, hash);
    // ann has no password, which makes her the counterpart to joe in the checks below.
    user("ann", 50, "*", {"*!ann@*.example.com"});
    const char* joe = "joe!joe@a.example.com";
    const char* ann = "ann!ann@a.example.com";
    EXPECT_TRUE(password_needed(joe));
    EXPECT_FALSE(password_needed(ann));
    // An unknown address needs no password, but it never has a correct one either, as the last
    // password check shows.
    EXPECT_FALSE(password_needed("x!x@x.org"));
    EXPECT_TRUE(correct_password(joe, "secret"));
    EXPECT_FALSE(correct_password(joe, "Secret"));
    EXPECT_FALSE(correct_password(joe, ""));
    EXPECT_FALSE(correct_password(joe, nullptr));
    // Without a stored password even a null one is accepted, while joe's record refuses null and
    // empty input.
    EXPECT_TRUE(correct_password(ann, nullptr));
    EXPECT_FALSE(correct_password("x!x@x.org", "secret"));

    // The right password was given above, but correct_password() only compares. Verification comes
    // from the entry that make_time() puts in Auths, and that entry is found again without regard
    // to case.
    EXPECT_FALSE(verified(joe));
    make_time(&bot->Auths, joe);
    EXPECT_TRUE(verified("JOE!joe@A.example.com"));
    EXPECT_FALSE(verified(ann));
}

TEST_F(UserlistTest, ProtectionAndShitlistOfChannelMembers) {
    user("guard", 50, "*", {"*!guard@safe.example.com"});
    find_handle("guard")->prot = 2;
    add_to_shitlist("*!*@bad.example.org", 2, "#a", "me!m@h", "no", now, now + 1000);
    join_channel("#a", nullptr, 0);
    // make_chanuser() is given no channel, so CurrentChan is set before the members are made.
    CurrentChan = find_channel("#a", 3);
    ASSERT_NE(CurrentChan, nullptr);
    make_chanuser("plain", "p", "plain.example.net");
    make_chanuser("guard", "guard", "safe.example.com");
    make_chanuser("lamer", "l", "bad.example.org");
    // Here the argument is a mask and the channel members are what it is held against. It catches
    // guard at safe.example.com, whose record has prot 2; the next mask catches only "plain", who
    // has no record, and gives 0.
    EXPECT_EQ(get_protuseraccess("*!*@*.example.com", "#a"), 2);
    EXPECT_EQ(get_protuseraccess("*!*@plain.example.net", "#a"), 0);
    EXPECT_EQ(get_protuseraccess(nullptr, "#a"), 0);
    // "*!*@*.org" catches lamer, whose address is on the shitlist of #a. The same mask finds
    // nothing for #b, and the last two masks do not catch lamer.
    aUser* s = get_shituser("*!*@*.org", "#a");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->parm.shitmask, "*!*@bad.example.org");
    EXPECT_EQ(get_shituser("*!*@*.org", "#b"), nullptr);
    EXPECT_EQ(get_shituser("Quill!*@*", "#a"), nullptr);
    EXPECT_EQ(get_shituser("*!*@*.example.com", "#a"), nullptr);
}

// ---------------------------------------------------------------- the mask index
// The lookups must choose exactly what a plain scan of every record chooses.
aUser* scan_best(const char* address, const char* channel, int type) {
    // Starting from 0 means a mask that scores 0 can never win, so the result stays null when
    // nothing matches.
    int best = 0;
    aUser* winner = nullptr;
    for (int i = 0; i < current->userlistSIZE; i++) {
        aUser& u = current->userlistBASE[i];
        if (!u.used || static_cast<int>(u.type) != type || !chan_fits(channel, u.chanp)) continue;
        auto consider = [&](const char* m) {
            int s = num_matches(m, address);
            // Strictly greater, so on equal scores the earlier slot keeps its place, the same rule
            // the indexed lookup has to follow.
            if (s > best) {
                best = s;
                winner = &u;
            }
        };
        // A user record carries a list of masks and each is scored; a shitlist record has exactly
        // one.
        if (type == USERLIST_USER) {
            for (aStrp* m = u.parm.umask; m; m = m->next) consider(m->p);
        } else {
            consider(u.parm.shitmask);
        }
    }
    return winner;
}

// Random nicks, addresses and masks for the lookup comparisons, from one
// seeded generator.
struct RandomMasks {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated. Adding or
    // removing a draw shifts all later values.
    std::mt19937 rng{12345};
    const char* nicks[6] = {"joe", "Ann", "bob", "x", "[q]", "JOE"};
    const char* users[5] = {"joe", "~ann", "b0b", "u", "JoE"};
    const char* hosts[7] = {"a.example.com",
                            "b.Example.COM",
                            "example.com",
                            "10.1.2.3",
                            "h.net",
                            "q",
                            "dialup-77.city.isp.example.org"};
    template <class Array>
    const char* pick(Array& arr) {
        // The array comes in by reference, so sizeof gives its real size; a plain pointer would
        // yield a wrong count.
        return arr[rng() % (sizeof arr / sizeof arr[0])];
    }
    std::string mask() {
        std::string n = pick(nicks), u = pick(users), h = pick(hosts);
        // Cases 0 to 11 are listed and 12 falls to the default.
        switch (rng() % 13) {
            case 0:
                return "*!*@*";
            case 1:
                return n + "!*@*";
            case 2:
                return "*!" + u + "@" + h;
            case 3:
                return "*!*@*." + h;
            case 4:
                return n + "!" + u + "@" + h;
            case 5:
                return "*!*" + u + "@*";
            case 6:
                // The last character of the host becomes "?": "h.net" gives "h.ne?".
                return n + "!" + u + "@" + h.substr(0, h.size() - 1) + "?";
            case 7:
                // The back half of the host: "h.net" has 5 characters, so this is "*net".
                return "*" + h.substr(h.size() / 2);
            case 8:
                // The C++ literal holds a single backslash, so joe and h.net give joe*\*h.net,
                // with the second star escaped.
                return n + "*\\*" + h;
            case 9:
                return "*" + n + "!" + u + "@*";  // an inner run at the very start
            case 10:
                return "*" + u + "@" + h + "*";
            case 11:
                // For the one-letter host "q", substr(1) is empty, which is allowed, and user joe
                // gives "*!joe?*".
                return "*!" + u + "?" + h.substr(1) + "*";
            default:
                // First letter of the nick and last of the host: joe and h.net give "j*t".
                return n.substr(0, 1) + "*" + h.substr(h.size() - 1);
        }
    }
};

// The indexed lookups of `addr` on `ch` against a scan of every record.
void lookups_agree(aBot* bot, const std::string& addr, const char* ch) {
    ASSERT_EQ(find_user(addr.c_str(), ch), scan_best(addr.c_str(), ch, USERLIST_USER)) << addr;
    ASSERT_EQ(best_match(addr.c_str(), ch, USERLIST_SHIT),
              scan_best(addr.c_str(), ch, USERLIST_SHIT))
        << addr;
    int level = 0;
    // This loop reads `bot` while scan_best() reads `current`, so the caller must have both on the
    // same bot.
    for (int i = 0; i < bot->userlistSIZE; i++) {
        aUser& u = bot->userlistBASE[i];
        if (!u.used || u.type != USERLIST_USER) continue;
        for (aStrp* m = u.parm.umask; m; m = m->next) {
            // matches() returns 0 for a match. Channels are ignored, because max_userlevel() looks
            // across all of them.
            if (matches(m->p, addr.c_str()) == 0 && static_cast<int>(u.access) > level)
                level = u.access;
        }
    }
    ASSERT_EQ(max_userlevel(addr.c_str()), level) << addr;
}

TEST_F(UserlistTest, IndexedLookupsAgreeWithAFullScan) {
    RandomMasks r;
    auto& rng = r.rng;
    auto pick = [&](auto& arr) { return r.pick(arr); };
    auto mask = [&] { return r.mask(); };
    auto& nicks = r.nicks;
    auto& users = r.users;
    auto& hosts = r.hosts;
    // "*" is listed twice, so about half of the records are global.
    const char* chans[] = {"*", "#a", "#b", "*"};
    for (int i = 0; i < 300; i++) {
        if (rng() % 4 == 0) {
            add_to_shitlist(mask().c_str(), 2, pick(chans), "me", "r", now, now + 1000);
        } else {
            aUser* u = add_to_userlist(("h" + std::to_string(i)).c_str(), 1 + i % 100, 0, 0,
                                       pick(chans), "");
            // Zero to three masks, so some records have none and must never be found.
            int n = rng() % 4;
            for (int k = 0; k < n; k++) addmasktouser(u, mask().c_str());
        }
        // Eight removals in all, at i = 37, 74 and so on up to 296, leave free slots for later
        // adds to reuse. A slot drawn twice may already be free, which does no harm.
        if (i % 37 == 0 && i > 0) remove_user(&bot->userlistBASE[rng() % bot->userlistSIZE]);
    }
    // "#B" tests the channel's case, and no record belongs to "#c", so only global ones fit there.
    const char* asks[] = {nullptr, "#a", "#B", "*", "#c"};
    auto agree = [&](int q) {
        std::string addr = std::string(pick(nicks)) + "!" + pick(users) + "@" + pick(hosts);
        // Every fiftieth address contains a literal star, which must be treated as text on the
        // address side.
        if (q % 50 == 0) addr = "joe!*@h.net";
        lookups_agree(bot, addr, pick(asks));
    };
    for (int q = 0; q < 2000; q++) {
        agree(q);
        // A failed ASSERT inside lookups_agree() only leaves that helper, so the loop has to check
        // and stop here itself.
        if (HasFatalFailure()) return;
    }
    // Changes between lookups: the index follows them in place (or rebuilds);
    // freed slots are reused, masks are added and deleted, the array grows.
    auto used_slot = [&](int type) -> aUser* {
        // Slots are drawn at random and may be free or of the other type, so after 50 misses it
        // gives up with null and the caller skips the step.
        for (int tries = 0; tries < 50; tries++) {
            aUser& u = bot->userlistBASE[rng() % bot->userlistSIZE];
            if (u.used && static_cast<int>(u.type) == type) return &u;
        }
        return nullptr;
    };
    for (int step = 0; step < 3000; step++) {
        switch (rng() % 6) {
            case 0: {
                aUser* u = add_to_userlist("late", 1 + step % 100, 0, 0, pick(chans), "");
                addmasktouser(u, mask().c_str());
                break;
            }
            case 1:
                add_to_shitlist(mask().c_str(), 2, pick(chans), "me", "r", now, now + 1000);
                break;
            case 2:
                remove_user(&bot->userlistBASE[rng() % bot->userlistSIZE]);
                break;
            case 3:
                if (aUser* u = used_slot(USERLIST_USER)) addmasktouser(u, mask().c_str());
                break;
            case 4:
                if (aUser* u = used_slot(USERLIST_USER); u != nullptr && u->parm.umask != nullptr) {
                    aStrp* m = u->parm.umask;
                    // Moves zero to two masks along the list and stops at its last one.
                    for (int k = static_cast<int>(rng() % 3); k > 0 && m->next; k--) m = m->next;
                    // Copied first, so the argument does not point into the list entry being
                    // deleted.
                    std::string gone = m->p;
                    delmaskfromuser(u, gone.c_str());
                }
                break;
            default:
                break;
        }
        // One lookup after each step keeps a wrong index update close to the change that caused
        // it.
        agree(step);
        if (HasFatalFailure()) return;
    }
}

TEST_F(UserlistTest, LookupsSeeChangesMadeAfterTheLastLookup) {
    int joe = user("joe", 10, "*", {"*!joe@a.example.com"});
    // This first lookup matters: the mask changes that follow then happen after the store has
    // already been searched once.
    EXPECT_EQ(get_userlevel("joe!joe@a.example.com", nullptr), 10);
    addmasktouser(find_ident(joe), "*!joe@b.example.com");
    EXPECT_EQ(get_userlevel("joe!joe@b.example.com", nullptr), 10);
    delmaskfromuser(find_ident(joe), "*!joe@a.example.com");
    EXPECT_EQ(get_userlevel("joe!joe@a.example.com", nullptr), 0);
    find_ident(joe)->access = 70;  // levels are read from the record itself
    EXPECT_EQ(get_userlevel("joe!joe@b.example.com", nullptr), 70);
    // Two bots keep separate stores.
    aBot* other = add_bot("Other");
    current = other;
    EXPECT_EQ(get_userlevel("joe!joe@b.example.com", nullptr), 0);
    // Same handle and mask as in the first bot but level 33, so a mixed-up store would show in the
    // number.
    user("joe", 33, "*", {"*!joe@b.example.com"});
    EXPECT_EQ(get_userlevel("joe!joe@b.example.com", nullptr), 33);
    current = bot;
    EXPECT_EQ(get_userlevel("joe!joe@b.example.com", nullptr), 70);
}

// ---------------------------------------------------------------- HOST and USERLIST
class UserCommandTest : public UserlistTest {
protected:
    void SetUp() override {
        // The base class creates the bot, which the pipe needs.
        UserlistTest::SetUp();
        pipe = std::make_unique<ServerPipe>(bot);
    }
    // Runs a handler and returns the texts of the notices it sent.
    template <class Fn>
    std::vector<std::string> replies(Fn fn) {
        fn();
        Lines others;
        Lines out = notices_to("boss", pipe->sent(), &others);
        // Anything sent that is not a notice to boss fails the test, so a handler cannot answer
        // elsewhere unnoticed.
        for (const std::string& l : others) ADD_FAILURE() << "not a notice to boss: " << l;
        return out;
    }
    std::vector<std::string> host(const char* args) {
        // The handler takes a writable string, so it gets a copy rather than the literal.
        std::string a = args;
        return replies([&] { do_host(boss, bot->nick, a.data(), 20); });
    }
    std::vector<std::string> usage_of(const char* cmd) {
        // The expected usage lines come from usage() itself, so rewording the help text does not
        // break these tests.
        return replies([&] { usage(boss, cmd); });
    }
    char boss[64] = "boss!boss@boss.example.com";
};

TEST_F(UserCommandTest, HostRepliesAndChanges) {
    user("boss", 100, "*", {"*!boss@boss.example.com"});
    int joe = user("joe", 50, "*", {"*!joe@host.example.com"});
    std::vector<std::string> use = usage_of("HOST");
    ASSERT_FALSE(use.empty());
    // The rows run in order on one store, so later ones see what earlier ones changed. Replies
    // repeat the handle as typed ("JOE"), commands work in lower case, and deleting a mask the
    // user never had is answered like a real deletion.
    struct Row {
        const char* args;
        std::vector<std::string> want;
    } rows[] = {
        {"", use},
        {"ADD joe", use},
        {"ADD nobody *!x@y.example.com", {"Invalid handle"}},
        {"ADD joe *!*@*", {"Problem adding *!*@* (global mask)"}},
        {"ADD joe *", {"Problem adding * (global mask)"}},
        {"ADD joe joe@host.example.com", {"Problem adding joe@host.example.com (invalid mask)"}},
        {"ADD joe *!joe@nodot", {"Problem adding *!joe@nodot (invalid mask)"}},
        {"add joe *!JOE@HOST.example.com", {"Mask *!JOE@HOST.example.com already exists for joe"}},
        {"ADD JOE *!j@new.example.org", {"Added mask *!j@new.example.org to user JOE"}},
        {"DEL joe *!joe@host.example.com", {"Deleted mask *!joe@host.example.com from user joe"}},
        {"DEL Joe *!never@had.it", {"Deleted mask *!never@had.it from user Joe"}},
        {"MOVE joe *!j@a.b.c", use},
    };
    for (const Row& r : rows) EXPECT_EQ(host(r.args), r.want) << r.args;
    std::vector<std::string> masks;
    for (aStrp* m = find_ident(joe)->parm.umask; m; m = m->next) masks.push_back(m->p);
    // The one accepted ADD and the DEL of joe's first mask leave just this entry.
    EXPECT_EQ(masks, std::vector<std::string>{"*!j@new.example.org"});
}

TEST_F(UserCommandTest, HostNeedsAtLeastTheTargetsLevelOnItsChannel) {
    user("boss", 40, "*", {"*!boss@boss.example.com"});
    int joe = user("joe", 50, "#chan", {"*!joe@host.example.com"});
    user("low", 30, "#chan", {"*!low@host.example.com"});
    // The caller's global 40 applies to #chan, where it is below joe's 50 but above low's 30.
    EXPECT_EQ(host("ADD joe *!j@new.example.org"), std::vector<std::string>{"access denied"});
    EXPECT_EQ(find_ident(joe)->parm.umask->next, nullptr);
    EXPECT_EQ(host("ADD low *!l@new.example.org"),
              std::vector<std::string>{"Added mask *!l@new.example.org to user low"});
}

TEST_F(UserCommandTest, HostOnAGlobalUserCountsOnlyTheCallersGlobalRecords) {
    user("boss", 100, "#chan", {"*!boss@boss.example.com"});  // superuser of #chan only
    int owner = user("owner", 90, "*", {"*!owner@home.example.com"});
    EXPECT_EQ(host("ADD owner *!boss@evil.example.com"), std::vector<std::string>{"access denied"});
    // The reply alone would not prove it: the owner must still have a single mask.
    EXPECT_EQ(find_ident(owner)->parm.umask->next, nullptr);
    user("boss2", 95, "*", {"*!boss@boss.example.com"});  // and a global record above the target
    // The caller's address now matches two records with the same mask. The target is global, so
    // the 95 of the "*" record is weighed against 90 and the 100 on #chan is not.
    EXPECT_EQ(host("ADD owner *!o@new.example.org"),
              std::vector<std::string>{"Added mask *!o@new.example.org to user owner"});
}

TEST_F(UserCommandTest, UserlistFormat) {
    char hash[PASSBUF];
    makepass(hash, "pw");
    aUser* b =
        find_ident(user("boss", 100, "*", {"*!boss@boss.example.com", "*!b@*.example.com"}, hash));
    // Both fields are set before the next add, which could move the record. They appear below as
    // AO and P4, and the stored hash as PW.
    b->aop = 1;
    b->prot = 4;
    user("joe", 50, "#chan", {});
    add_to_shitlist("*!*@bad.org", 2, "*", "me", "r", now, now + 100);  // never listed
    // The level is padded to three places, further masks are indented under the first, and joe,
    // who has no masks, gets no mask line.
    std::vector<std::string> want = {
        "[\037Userlist for Quill\037]",
        " ",
        " User   : boss          [100/AO/--/PW/P4]   C:*",
        " Mask(s): *!boss@boss.example.com",
        "          *!b@*.example.com",
        " ",
        " User   : joe           [ 50/--/--/--/P0]   C:#chan",
        " ",
        "Total of 2 entries",
        "[\037End of Userlist\037]",
    };
    EXPECT_EQ(replies([&] { do_userlist(boss, bot->nick, nullptr, 60); }), want);
}

TEST_F(UserCommandTest, UserlistFilters) {
    user("boss", 100, "*", {"*!boss@boss.example.com"});
    user("helper", 200, "*", {"*!bot@bot.example.com"});
    user("joe", 50, "#chan", {"*!joe@host.example.com", "*!joe@other.org"});
    user("low", 5, "#other", {"*!low@low.example.com"});
    user("nomask", 15, "#Chan", {});
    std::vector<std::string> use = usage_of("USERLIST");
    // "+10 -20" lists levels 15 to 200, so the -20 does not cut off the higher ones. "#CHAN" also
    // brings in the global records, and "&other" finds only those. With the address mask, joe is
    // left out, having a second mask at other.org, while nomask, with none, is listed.
    struct Row {
        const char* rest;
        std::vector<std::string> handles;  // empty: the usage line
    } rows[] = {
        {"", {"boss", "helper", "joe", "low", "nomask"}},
        {"-B", {"helper"}},
        {"-b", {"helper"}},
        {"-5", {"low"}},
        {"+10 -20", {"boss", "helper", "joe", "nomask"}},
        {"+100", {"boss", "helper"}},
        {"-C", {"joe", "low", "nomask"}},
        {"#CHAN", {"boss", "helper", "joe", "nomask"}},
        {"&other", {"boss", "helper"}},
        {"*!*@*.example.com", {"boss", "helper", "low", "nomask"}},
        {"+x", {}},
        {"-x", {}},
        {"someone", {}},
    };
    for (const Row& r : rows) {
        std::string rest = r.rest;
        // An empty filter is passed as null; the others go in as a writable copy.
        std::vector<std::string> out = replies(
            [&] { do_userlist(boss, bot->nick, rest.empty() ? nullptr : rest.data(), 60); });
        if (r.handles.empty()) {
            EXPECT_EQ(out, use) << r.rest;
            continue;
        }
        std::vector<std::string> got;
        for (const std::string& l : out) {
            // The prefix " User   : " is 10 characters long, so the handle runs from there to the
            // next space.
            if (l.rfind(" User   : ", 0) == 0) got.push_back(l.substr(10, l.find(' ', 10) - 10));
        }
        EXPECT_EQ(got, r.handles) << r.rest;
        // Stops the test before size() - 2 could wrap around on a shorter reply. The total is the
        // line just before the closing one.
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[out.size() - 2], "Total of " + std::to_string(r.handles.size()) + " entries");
    }
}

}  // namespace
}  // namespace vorn::test
