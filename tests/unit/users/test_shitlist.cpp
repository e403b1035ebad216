// Shitlist and kicksay entries, and the time lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bot_fixture.h"
#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/combot.h"
#include "users/userlist.h"

namespace vorn::test {
namespace {

// Runs ban entries, kicksay entries and aTime lists through their add, lookup and removal calls,
// on a bot started anew for each test. Bans and kicksays share the bot's store with ordinary
// users, so the tests also check that one kind is not taken for, or deleted with, another. A
// lookup can change the store, because it removes an expired ban it lands on; the order of the
// checks therefore matters. The aTime tests need only a local list head and the global now.
class ShitlistTest : public BotFixture {
protected:
    void SetUp() override {
        BotFixture::SetUp();
        start_bot("Quill", nullptr, false);
    }
    // Hands back the ident instead of the record, so a test can ask find_ident later whether the
    // entry still exists.
    int shit(const char* mask, int level, const char* chan, time_t expire,
             const char* reason = "r") {
        return add_to_shitlist(mask, level, chan, "Adder!a@a.org", reason, now, expire)->ident;
    }
};

TEST_F(ShitlistTest, SpecificMaskAndChannelFit) {
    shit("*!*@*.example.com", 1, "*", now + 100);
    shit("*!lamer@host.example.com", 3, "*", now + 100);
    shit("*!*@*.chan.org", 2, "#a", now + 100);
    const char* lamer = "x!lamer@host.example.com";
    // The first two masks both match lamer; the narrower one decides, which gives 3 and not 1.
    EXPECT_EQ(get_shitlevel(lamer, "#a"), 3);
    EXPECT_EQ(get_shitlevel("x!other@host.example.com", "#a"), 1);
    EXPECT_EQ(get_shitlevel("x!y@h.chan.org", "#a"), 2);
    EXPECT_EQ(get_shitlevel("x!y@h.chan.org", "#A"), 2);
    EXPECT_EQ(get_shitlevel("x!y@h.chan.org", "#b"), 0);
    // Asking with "*" or with no channel also finds an entry bound to #a, while asking for #b does
    // not.
    EXPECT_EQ(get_shitlevel("x!y@h.chan.org", "*"), 2);
    EXPECT_EQ(get_shitlevel("x!y@h.chan.org", nullptr), 2);
    EXPECT_TRUE(is_shitted(lamer, "#z"));
    EXPECT_FALSE(is_shitted("x!y@clean.net", "#a"));
    EXPECT_EQ(find_shit(nullptr, "#a"), nullptr);
    // Users are not shitlist entries.
    addmasktouser(add_to_userlist("u", 50, 0, 0, "*", ""), "*!*@clean.net");
    EXPECT_FALSE(is_shitted("x!y@clean.net", "#a"));
}

TEST_F(ShitlistTest, ExpiredEntryIsDroppedByTheLookupThatLandsOnIt) {
    shit("*!*@*.example.com", 1, "*", now + 100);
    int expired = shit("*!lamer@host.example.com", 3, "*", now - 1);
    int edge = shit("*!edge@host.example.com", 2, "*", now);  // expires at now: still counts
    const char* lamer = "x!lamer@host.example.com";
    // The narrow expired entry wins the match, is removed, and the call returns null even though
    // the wider entry matches too. Only the second lookup can reach that one and give level 1.
    EXPECT_EQ(find_shit(lamer, "#a"), nullptr);
    EXPECT_EQ(find_ident(expired), nullptr);
    EXPECT_EQ(get_shitlevel(lamer, "#a"), 1);  // the less specific one, on the next lookup
    EXPECT_EQ(get_shitlevel("x!edge@host.example.com", "#a"), 2);
    EXPECT_NE(find_ident(edge), nullptr);
    // A lookup that does not land on an expired entry leaves it alone.
    int other = shit("*!gone@far.org", 2, "*", now - 50);
    EXPECT_EQ(find_shit("x!y@clean.net", "#a"), nullptr);
    EXPECT_NE(find_ident(other), nullptr);
}

TEST_F(ShitlistTest, AddingKeepsEveryFieldAndDeleteLeavesUsersAndKicksays) {
    // Level 0x102 is 258; the 0x100 bit is not kept, so access reads 2.
    aUser* s = add_to_shitlist("*!*@bad.org", 0x102, "#a", "Me!m@h", "bye", 1000, 2000);
    EXPECT_EQ(s->type, static_cast<unsigned>(USERLIST_SHIT));
    EXPECT_EQ(s->access, 2u);
    EXPECT_STREQ(s->parm.shitmask, "*!*@bad.org");
    EXPECT_STREQ(s->chanp, "#a");
    EXPECT_STREQ(s->whoadd, "Me!m@h");
    EXPECT_STREQ(s->reason, "bye");
    EXPECT_EQ(s->time, 1000);
    EXPECT_EQ(s->expire, 2000);
    int u = add_to_userlist("joe", 10, 0, 0, "*", "")->ident;
    aUser ks{};
    ks.used = 1;
    ks.ident = userident++;
    ks.type = USERLIST_KICKSAY;
    mstrcpy(&ks.parm.kicksay, "*word*");
    mstrcpy(&ks.chanp, "*");
    int k = add_record(ks)->ident;
    shit("*!*@worse.org", 2, "*", now + 10);
    delete_shitlist();
    int left = 0;
    // Counts used slots over the whole array, since a deleted record may leave its slot behind.
    // The two left are joe and the kicksay entry.
    for (int i = 0; i < bot->userlistSIZE; i++) left += bot->userlistBASE[i].used;
    EXPECT_EQ(left, 2);
    EXPECT_NE(find_ident(u), nullptr);
    EXPECT_NE(find_ident(k), nullptr);
}

TEST_F(ShitlistTest, ShitReasonForms) {
    EXPECT_STREQ(get_shitreason(nullptr), "YOU ARE SHITLISTED!!!");
    aUser* s = add_to_shitlist("*!*@bad.org", 2, "*", "Adder!a@a.org", nullptr, 0, now + 10);
    // With time 0 there is no date in front, a null reason gets the stock text, and the adder is
    // cut at the "!".
    EXPECT_STREQ(get_shitreason(s), "Adder: GET THE HELL OUT!!!");
    time_t when = now;
    s = add_to_shitlist("*!*@bad2.org", 2, "*", "Auto-Shit", "Quit the damn mass modes", when,
                        now + 10);
    EXPECT_EQ(std::string(get_shitreason(s)),
              std::string(time2small(when)) + " Auto-Shit: Quit the damn mass modes");
    std::string huge(2000, 'x');
    s = add_to_shitlist("*!*@bad3.org", 2, "*", "A", huge.c_str(), 0, now + 10);
    // The limit covers the whole text, the "A: " in front included, not just the reason.
    EXPECT_EQ(std::strlen(get_shitreason(s)), 511u);
}

TEST_F(ShitlistTest, KicksayFirstMatchAndBestMatch) {
    auto ks = [&](const char* pattern, const char* chan, const char* reason) {
        aUser rec{};
        rec.used = 1;
        rec.ident = userident++;
        rec.type = USERLIST_KICKSAY;
        mstrcpy(&rec.parm.kicksay, pattern);
        mstrcpy(&rec.chanp, chan);
        mstrcpy(&rec.reason, reason);
        return add_record(rec)->ident;
    };
    int any = ks("*bad*", "*", "general");
    int specific = ks("*bad word*", "*", "specific");
    int chan = ks("*spam*", "#a", "chan only");
    // Both "bad" patterns match here, ignoring case. check_kicksay takes the one added first,
    // find_kicksay the more specific one.
    EXPECT_EQ(check_kicksay("a BAD WORD here", "#x"), find_ident(any));
    EXPECT_EQ(find_kicksay("a bad word here", "#x"), find_ident(specific));
    EXPECT_EQ(check_kicksay("buy spam now", "#a"), find_ident(chan));
    EXPECT_EQ(check_kicksay("buy spam now", "#b"), nullptr);
    EXPECT_EQ(find_kicksay("buy spam now", "*"), find_ident(chan));
    EXPECT_EQ(check_kicksay("all clean", "#a"), nullptr);
    EXPECT_EQ(find_kicksay("all clean", "#a"), nullptr);
    EXPECT_EQ(check_kicksay(nullptr, "#a"), nullptr);
}

// ---------------------------------------------------------------- time lists
std::vector<std::string> names(aTime* list) {
    std::vector<std::string> out;
    aTime* prev = nullptr;
    for (aTime* t = list; t; t = t->next) {
        // Each element must point back to the one before it, and the head to null, so every check
        // of the order tests the back links as well.
        EXPECT_EQ(t->prev, prev) << t->name;
        out.push_back(t->name);
        prev = t;
    }
    return out;
}

TEST_F(ShitlistTest, TimeListsAreUniqueNewestFirst) {
    aTime* list = nullptr;
    now = 1000;
    aTime* a = make_time(&list, "joe!j@h.org");
    EXPECT_EQ(a->time, 1000);
    EXPECT_EQ(a->num, 1);
    now = 1005;
    make_time(&list, "ann!a@h.org");
    aTime* again = make_time(&list, "JOE!j@H.org");
    EXPECT_EQ(again, a);
    // A name already listed, compared without case, returns its element with the old time 1000,
    // not 1005.
    EXPECT_EQ(again->time, 1000);  // not refreshed
    EXPECT_EQ(names(list), (std::vector<std::string>{"ann!a@h.org", "joe!j@h.org"}));
    EXPECT_EQ(make_time(&list, nullptr), nullptr);
    EXPECT_EQ(find_time(&list, nullptr), nullptr);

    // For a name that starts with "$", the part after the first "@" is looked up; without an "@"
    // nothing is found.
    EXPECT_EQ(find_time(&list, "$Other@joe!j@h.org"), a);
    EXPECT_EQ(find_time(&list, "$Other"), nullptr);
    EXPECT_EQ(find_time(&list, "joe"), nullptr);
    delete_time(&list);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ShitlistTest, RemovingHeadMiddleAndTail) {
    aTime* list = nullptr;
    for (const char* n : {"a", "b", "c", "d", "e"}) make_time(&list, n);
    // New elements go in front, so the list starts as e, d, c, b, a.
    remove_time(&list, find_time(&list, "e"));  // head
    remove_time(&list, find_time(&list, "c"));  // middle
    remove_time(&list, find_time(&list, "a"));  // tail
    EXPECT_EQ(names(list), (std::vector<std::string>{"d", "b"}));
    EXPECT_EQ(list->prev, nullptr);
    delete_time(&list);
}

TEST_F(ShitlistTest, PruningKeepsEveryNewerElementInOrder) {
    aTime* list = nullptr;
    const std::pair<const char*, time_t> rows[] = {{"old1", 100}, {"new1", 500}, {"edge", 300},
                                                   {"new2", 301}, {"old2", 299}, {"new3", 900}};
    // make_time stamps now, so the wanted time is written over it. The list stays in order of
    // insertion, not of time, which mixes old and new elements.
    for (auto& [n, t] : rows) make_time(&list, n)->time = t;
    // The limit itself is pruned: 300 goes, 301 stays.
    uptime_time(&list, 300);
    EXPECT_EQ(names(list), (std::vector<std::string>{"new3", "new2", "new1"}));
    uptime_time(&list, 10000);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
}  // namespace vorn::test
