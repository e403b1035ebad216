// Services accounts in the userlist and the shitlist ("$a:name" masks)
// against InspIRCd 3 linked to Atheme: a member is known by the account he
// is logged in to, whatever host he comes from, both when he joins logged
// in (extended-join) and when he logs in while on the channel
// (account-notify).
#include "harness.h"
#include "services.h"

namespace vorn::e2e {
namespace {

constexpr const char* kBoss = "bossacct";
constexpr const char* kTroll = "trollacct";
constexpr const char* kPassword = "Hunter-91be";

// The bot knows "boss" only by its account (auto-op, level 100, no
// password) and shitlists the account "trollacct" at level 2 (deop-ban and
// kick). No host mask covers the test's clients.
BotSpec account_spec() {
    return standard_spec(user_entry("boss", std::string("$a:") + kBoss, "#vorn", 100, true) +
                         shit_entry(std::string("$a:") + kTroll, "#vorn", 2, "trolls out"));
}

class Accounts : public Scenario {
protected:
    // The network with both accounts, the bot on it and the owner opped;
    // false when a step failed (reported).
    bool start_network() {
        net_ = std::make_unique<ServicesNet>();
        if (!net_->linked() || !net_->register_accounts(kBoss, kTroll, kPassword)) return false;
        bot_ = std::make_unique<Bot>(net_->port(), account_spec());
        bot_->start();
        return owner_joins(owner_, net_->port());
    }
    void TearDown() override {
        bot_.reset();
        net_.reset();
        Scenario::TearDown();
    }
    // The troll is kicked with the stored reason and banned by the host he
    // came from (servers know no "$a:" bans); he cannot come back.
    void expect_troll_banned_and_kicked(Client& troll) {
        auto ban = owner_.wait_for(mode_by("Vorn", "#vorn", "+b"), 5000ms);
        ASSERT_TRUE(ban) << owner_.recent();
        EXPECT_EQ(ban->last().rfind("*!*newhost@127.0.", 0), 0u) << ban->raw;
        auto k = owner_.wait_for(kick_by("Vorn", "#vorn", "Troll"), 5000ms);
        ASSERT_TRUE(k) << owner_.recent();
        EXPECT_TRUE(ends_with(k->last(), "trolls out")) << k->raw;
        troll.send("JOIN #vorn");
        EXPECT_TRUE(troll.expect(numeric("474"), "banned from the channel"));
    }

    std::unique_ptr<ServicesNet> net_;
    std::unique_ptr<Bot> bot_;
    Client owner_;
};

// Logged in before joining (the account comes with the JOIN): the owner of
// "bossacct" is opped though no mask names his host, the "trollacct" user is
// deop-banned and kicked.
TEST_F(Accounts, LoggedInMembersAreKnownOnJoinFromAnyHost) {
    VORN_REQUIRE_SERVICES();
    limit(50s);
    ASSERT_TRUE(start_network());
    Client boss, troll;
    ASSERT_TRUE(connect_side_by_side(net_->port(),
                                     {{boss, "Boss", "nobody"}, {troll, "Troll", "newhost"}}));
    ASSERT_TRUE(identify(boss, kBoss, kPassword));
    ASSERT_TRUE(identify(troll, kTroll, kPassword));

    boss.join("#vorn");
    EXPECT_TRUE(owner_.wait_for(mode_by("Vorn", "#vorn", "+o", "Boss"), 5000ms)) << owner_.recent();
    troll.join("#vorn");
    expect_troll_banned_and_kicked(troll);
}

// Members who join unknown and then log in (ACCOUNT): the boss is opped at
// his login, the troll kicked at his.
TEST_F(Accounts, LoginOnTheChannelChangesTheMembersStanding) {
    VORN_REQUIRE_SERVICES();
    limit(50s);
    ASSERT_TRUE(start_network());
    Client boss, troll;
    ASSERT_TRUE(connect_side_by_side(net_->port(),
                                     {{boss, "Boss", "nobody"}, {troll, "Troll", "newhost"}}));
    boss.join("#vorn");
    troll.join("#vorn");
    // Unknown as they joined: neither opped nor kicked (the bot answers its
    // CTCP PING after it has seen both joins).
    owner_.privmsg("Vorn", "\x01PING 1\x01");
    ASSERT_TRUE(owner_.expect(notice_from("Vorn", "\x01PING 1\x01"), "the bot's CTCP PING reply"));
    EXPECT_TRUE(owner_.quiet_for(
        [](const Line& l) {
            return l.nick() == "Vorn" && (l.command == "MODE" || l.command == "KICK");
        },
        300ms))
        << owner_.recent();

    ASSERT_TRUE(identify(boss, kBoss, kPassword));
    EXPECT_TRUE(owner_.wait_for(mode_by("Vorn", "#vorn", "+o", "Boss"), 5000ms)) << owner_.recent();
    ASSERT_TRUE(identify(troll, kTroll, kPassword));
    expect_troll_banned_and_kicked(troll);
}

}  // namespace
}  // namespace vorn::e2e
