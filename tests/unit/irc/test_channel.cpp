// The channel, member and ban model, and its listings.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/function.h"
#include "parse_fixture.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

class ChannelTest : public ProtocolTest {};

TEST_F(ChannelTest, JoiningChannels) {
    // A name without a channel prefix is dropped before an entry is made, even when an immediate
    // join is asked for.
    join_channel("blah", "k", 1);
    EXPECT_EQ(bot->Channels, nullptr);

    // With 0 as the last argument the channel is just recorded: it is marked for rejoining, and no
    // JOIN goes out until rejoin_channels runs.
    join_channel("#conf", "ckey", 0);
    aChan* conf = find_channel("#CONF", 2);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->active, 2u);
    EXPECT_EQ(conf->rejoin, 1u);
    EXPECT_EQ(conf->sync, 1u);
    EXPECT_STREQ(conf->key, "ckey");
    EXPECT_EQ(sent(), Lines{});

    join_channel("&cmd", nullptr, 1);
    aChan* cmd = find_channel("&cmd", 3);
    ASSERT_NE(cmd, nullptr);
    // A sync of 0 marks a JOIN without an answer yet. It holds back a second JOIN, both from
    // join_channel below and from the rejoin tick. The blank at the end of the sent line is where
    // the key would be.
    EXPECT_EQ(cmd->sync, 0u);
    EXPECT_EQ(sent(), Lines{"JOIN &cmd "});
    join_channel("&cmd", nullptr, 1);  // a JOIN is outstanding
    EXPECT_EQ(sent(), Lines{});

    // the first rejoin tick joins the configured channel, with its key
    rejoin_channels();
    EXPECT_EQ(sent(), Lines{"JOIN #conf ckey"});
    rejoin_channels();
    EXPECT_EQ(sent(), Lines{});

    // a joined channel only becomes current and takes the new key
    feed(":vorn!q@h JOIN #conf");
    sent();
    // Cleared first, so that the check below proves that join_channel sets it.
    bot->CurrentChan = nullptr;
    join_channel("#Conf", "newkey", 1);
    EXPECT_EQ(bot->CurrentChan, conf);
    EXPECT_STREQ(conf->key, "newkey");
    EXPECT_EQ(sent(), Lines{});
    // The second argument selects by state: 2 finds channels the bot is not on, 1 those it has
    // joined, and 3 is used where either will do. The JOIN has moved the same entry from 2 to 1.
    EXPECT_EQ(find_channel("#conf", 2), nullptr);
    EXPECT_EQ(find_channel("#conf", 1), conf);
}

TEST_F(ChannelTest, CycleOnlyAJoinedSynchronisedChannel) {
    join_channel("#c", "key", 0);
    cycle_channel("#c");
    EXPECT_EQ(sent(), Lines{});
    aChan* c = joined("#c", {});
    // Reset so that the 1 expected at the end can come from cycle_channel alone. The mark lets the
    // bot try again if the JOIN after the PART fails. The key given before the join is still used.
    c->rejoin = 0;
    cycle_channel("#c");
    EXPECT_EQ(sent(), (Lines{"PART #c", "JOIN #c key"}));
    EXPECT_EQ(c->rejoin, 1u);
}

TEST_F(ChannelTest, ModeString) {
    aChan* c = joined("#c", {});
    EXPECT_STREQ(chan_modestr(c), "+");
    c->secret = c->topprot = c->limitmode = c->keymode = 1;
    c->limit = 25;
    // The letters have a fixed order and the values follow in the order of l and k. A limit of 0
    // drops the l although limitmode is still set, while a missing key keeps the k and shows
    // question marks.
    mstrset(&c->key, "sesame");
    EXPECT_STREQ(chan_modestr(c), "+stlk 25 sesame");
    c->limit = 0;
    MyFree(&c->key);
    EXPECT_STREQ(chan_modestr(c), "+stk ???");
    c->private_ = c->moderated = c->invite = c->nomsg = 1;
    c->keymode = 0;
    c->limit = 7;
    EXPECT_STREQ(chan_modestr(c), "+psmtinl 7");
}

TEST_F(ChannelTest, BanList) {
    aBan* list = nullptr;
    make_ban(&list, "op!o@h", "*!*@Host", 10);
    // The second entry is ignored as a duplicate, so the setter and time of the first stay: op!o@h
    // and 10, not op2!o@h and 20. New bans go to the head, which makes the order c, b, Host.
    make_ban(&list, "op2!o@h", "*!*@host", 20);  // the same mask in another case
    make_ban(&list, nullptr, "*!*@b", 30);
    make_ban(&list, nullptr, "*!*@c", 40);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->banstring, "*!*@c");
    EXPECT_EQ(list->prev, nullptr);
    aBan* host = find_ban(&list, "*!*@HOST");
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->bannedby, "op!o@h");
    EXPECT_EQ(host->time, 10);
    EXPECT_STREQ(find_ban(&list, "*!*@b")->bannedby, "<UNKNOWN>");

    // middle, then tail, then head: the links stay right both ways
    EXPECT_EQ(delete_ban(&list, "*!*@b"), 1);
    EXPECT_EQ(delete_ban(&list, "*!*@b"), 0);
    EXPECT_EQ(list->next, host);
    EXPECT_EQ(host->prev, list);
    remove_ban(&list, host);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(delete_ban(&list, "*!*@c"), 1);
    EXPECT_EQ(list, nullptr);

    make_ban(&list, nullptr, "a", 1);
    make_ban(&list, nullptr, "b", 1);
    delete_bans(&list);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ChannelTest, MembersByNick) {
    aChan* c = joined("#c", {{"Bob[1]", "H@"}, {"amy", "H+"}});
    EXPECT_EQ(count_chanusers(c), 3);
    // In IRC's case rules the braces are the lower case of the square brackets, so bob{1} and
    // Bob[1] are one nick. The member keeps the spelling it joined with. The count of 3 above
    // includes the bot.
    aChanUser* bob = find_chanuser(c, "bob{1}");  // IRC case
    ASSERT_NE(bob, nullptr);
    EXPECT_STREQ(bob->nick, "Bob[1]");
    // A lookup remembers its result in cacheuser. Removing that member has to clear the field, or
    // the next lookup could return freed memory.
    EXPECT_EQ(c->cacheuser, bob);
    EXPECT_STREQ(find_nuh("BOB{1}"), "Bob[1]!uBob[1]@h.Bob[1]");
    EXPECT_EQ(find_nuh("nobody"), nullptr);
    EXPECT_EQ(usermode("#c", "amy"), static_cast<int>(CU_VOICE));
    EXPECT_EQ(usermode("#nochan", "amy"), 0);
    add_mode(c, CU_KICKED, "amy");
    del_mode(c, CU_VOICE, "AMY");
    EXPECT_EQ(usermode("#c", "amy"), static_cast<int>(CU_KICKED));

    // The result is 1 for an absent nick too, so it does not tell whether a member was removed.
    // The count does.
    EXPECT_EQ(remove_chanuser(c, "absent"), 1);
    EXPECT_EQ(count_chanusers(c), 3);
    EXPECT_EQ(find_chanuser(c, "bob[1]"), bob);
    EXPECT_EQ(remove_chanuser(c, "BOB{1}"), 1);
    EXPECT_EQ(c->cacheuser, nullptr);
    EXPECT_EQ(find_chanuser(c, "bob[1]"), nullptr);

    aChanUser* amy = find_chanuser(c, "amy");
    // The member stays the same object under a new nick. The old nick must stop finding it, which
    // means that the index has to follow the rename.
    rename_chanuser(c, amy, "Amelia");
    EXPECT_EQ(find_chanuser(c, "amy"), nullptr);
    EXPECT_EQ(find_chanuser(c, "amelia"), amy);

    // one nick twice (the model makes no duplicate check): the newest wins
    CurrentChan = c;
    aChanUser* older = find_chanuser(c, "vorn");
    aChanUser* newer = make_chanuser("VORN", "x", "y");
    // Without this a remembered member could answer the lookup, and the index would not be tested.
    // Removing the newer entry has to bring the older one back into view.
    c->cacheuser = nullptr;
    EXPECT_EQ(find_chanuser(c, "vorn"), newer);
    remove_chanuser(c, "vorn");
    EXPECT_EQ(find_chanuser(c, "vorn"), older);
    EXPECT_EQ(c->users, amy);
    EXPECT_EQ(amy->next, older);
}

// Random joins, parts and nick changes on a large channel, checked against
// a plain list of nicks: the list order, every lookup and every removal.
TEST_F(ChannelTest, MemberIndexAgreesWithTheListUnderChurn) {
    aChan* c = joined("#big", {});
    // The bot's own entry is removed so that the channel starts as empty as the model. CurrentChan
    // is set because make_chanuser adds to that channel.
    remove_chanuser(c, "vorn");
    CurrentChan = c;
    // The fixed seed repeats the same sequence in each run, so a failing step can be reproduced.
    std::mt19937 rng(7);
    std::vector<std::string> model;  // newest first, like the list
    int next = 0;
    auto lower = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(tolowertab[static_cast<unsigned char>(ch)]);
        return s;
    };
    for (int step = 0; step < 6000; step++) {
        // Of ten values, 0 to 4 add a member, 5 to 7 remove one and 8 or 9 rename one; an empty
        // model forces an add. The running number keeps nicks unique, and the brackets make
        // lookups depend on IRC case.
        int op = static_cast<int>(rng() % 10);
        if (op < 5 || model.empty()) {
            std::string n = "N" + std::to_string(next++) + (rng() % 2 ? "[x]" : "{X}");
            make_chanuser(n.c_str(), "u", "h");
            model.insert(model.begin(), n);
        } else if (op < 8) {
            std::string n = model[rng() % model.size()];
            remove_chanuser(c, lower(n).c_str());
            model.erase(std::find(model.begin(), model.end(), n));
        } else {
            std::size_t i = rng() % model.size();
            std::string to = "R" + std::to_string(next++);
            aChanUser* u = find_chanuser(c, model[i].c_str());
            ASSERT_NE(u, nullptr);
            rename_chanuser(c, u, to.c_str());
            // A rename keeps the member's place in the list, so the model changes the entry where
            // it stands.
            model[i] = to;
        }
        // The full comparison is costly, so it runs at every 499th step, the last of these being
        // 5988, and once more at the final step 5999.
        if (step % 499 == 0 || step == 5999) {
            std::vector<std::string> list;
            for (aChanUser* u = c->users; u != nullptr; u = u->next) list.push_back(u->nick);
            ASSERT_EQ(list, model) << "step " << step;
            ASSERT_EQ(count_chanusers(c), static_cast<int>(model.size()));
            for (const std::string& n : model) {
                aChanUser* u = find_chanuser(c, lower(n).c_str());
                ASSERT_NE(u, nullptr) << n;
                ASSERT_EQ(u->nick, n);
            }
        }
    }
    // Removes the oldest member each time, thus the tail of the list, until both are empty.
    while (!model.empty()) {
        remove_chanuser(c, model.back().c_str());
        model.pop_back();
    }
    EXPECT_EQ(c->users, nullptr);
    EXPECT_EQ(count_chanusers(c), 0);
}

TEST_F(ChannelTest, NamesListing) {
    aChan* c = joined("#c", {{"op", "H@"}, {"vo", "H+"}, {"pl", "H"}});
    EXPECT_EQ(show_names_on_channel("boss!b@h", "#C"), 1);
    EXPECT_EQ(sent(), (Lines{"NOTICE boss :Names on #c:", "NOTICE boss :pl +vo @op @vorn "}));

    // lines break once they have reached 400 characters
    CurrentChan = c;
    // Each of these nicks takes 10 characters with its blank, so 40 of them reach 400 and close
    // the first line. The loop below leaves out the heading and the last line, which may be
    // shorter.
    for (int i = 0; i < 60; i++)
        make_chanuser(("member" + std::to_string(100 + i)).c_str(), "u", "h");
    show_names_on_channel("boss!b@h", "#c");
    Lines l = sent();
    ASSERT_GE(l.size(), 3u);
    for (std::size_t i = 1; i + 1 < l.size(); i++) {
        std::size_t len = l[i].size() - std::string("NOTICE boss :").size();
        EXPECT_GE(len, 400u);
        EXPECT_LT(len, 400u + 12u);
    }

    feed(":vorn!q@h PART #c");
    sent();
    // The members are kept after the PART and listed as old ones, newest first, with the same
    // result of 1. A channel that was never known gives 0.
    EXPECT_EQ(show_names_on_channel("boss!b@h", "#c"), 1);
    l = sent();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "NOTICE boss :I'm not on #c, checking old channels...");
    EXPECT_EQ(l[1], "NOTICE boss :Users on #c the last time I was there:");
    EXPECT_EQ(l[2].rfind("NOTICE boss :member159 member158 ", 0), 0u);

    EXPECT_EQ(show_names_on_channel("boss!b@h", "#none"), 0);
    EXPECT_EQ(sent(), (Lines{"NOTICE boss :I'm not on #none, checking old channels...",
                             "NOTICE boss :Nope...not found"}));
}

TEST_F(ChannelTest, ChannelsListing) {
    do_channels(const_cast<char*>("boss!b@h"), nullptr, nullptr, 0);
    EXPECT_EQ(sent(), Lines{"NOTICE boss :I'm not active on any channels"});

    join_channel("#idle", nullptr, 0);
    find_channel("#idle", 2)->rejoin = 0;
    join_channel("#wanted", nullptr, 0);
    aChan* c = joined("#main", {{"op", "H@"}, {"both", "H@+"}, {"vo", "H+"}, {"pl", "H"}});
    c->topprot = c->nomsg = 1;
    do_channels(const_cast<char*>("boss!b@h"), nullptr, nullptr, 0);
    // The bot counts as a member and an operator: five users, and three operators with op and
    // both. The member both, having op and voice, is counted under operators alone, which leaves
    // one voiced. The rejoin mark decides between the last two channel texts.
    EXPECT_EQ(
        sent(),
        (Lines{
            "NOTICE boss :[\037Channel\037]                             [\037Users\037]   [\037Ops\037]   [\037Voiced\037]   [\037Modes\037]",
            "NOTICE boss :@#main (current)                      5         3       1          +tn",
            "NOTICE boss : #wanted                              --        --      --         (Trying to rejoin...)",
            "NOTICE boss : #idle                                --        --      --         (Inactive)",
            "NOTICE boss :[\037End of Channels\037]",
        }));
}

TEST_F(ChannelTest, DeletingChannels) {
    aChan* c = joined("#c", {{"a", "H"}});
    // Fills the fields that hold memory of their own, so that deleting the channel has a ban list
    // and several strings to release.
    make_ban(&c->banned, nullptr, "*!*@x", 1);
    mstrset(&c->topic, "topic");
    mstrset(&c->kickedby, "k!k@k");
    strp_append(&c->avoice, "a");
    join_channel("#d", "key", 0);
    aChan* other = nullptr;
    // The channel is not on the list passed here, so the call returns 0 and must leave the channel
    // and the current one alone.
    EXPECT_EQ(delete_channel(&other, c), 0);
    EXPECT_EQ(bot->CurrentChan, c);
    EXPECT_EQ(delete_channel(&bot->Channels, c), 1);
    // Both pointers to the deleted channel are cleared, as they would otherwise point to freed
    // memory. The remaining channel #d is left for delete_all_channels.
    EXPECT_EQ(bot->CurrentChan, nullptr);
    EXPECT_EQ(CurrentChan, nullptr);
    EXPECT_EQ(find_channel("#c", 3), nullptr);
    delete_all_channels();
    EXPECT_EQ(bot->Channels, nullptr);
}

}  // namespace
}  // namespace vorn::test
