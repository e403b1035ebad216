// Capability negotiation and SASL against real servers: InspIRCd 3 linked to
// Atheme (or Ergo on its run), where the test registers a NickServ account
// and the bot logs in to it by PLAIN, by SCRAM-SHA-256 (Ergo) and by
// EXTERNAL with a client certificate the account holds; a
// wrong password under both SASLFAIL settings; and ngircd, which has no
// SASL and its own capabilities, where the bot registers as it always did
// and reads every status of a member from its multi-prefix lists.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <sstream>

#include "harness.h"
#include "services.h"

namespace vorn::e2e {
namespace {

// The bot's log shows `text` within the time.
bool log_shows(const Bot& bot, const std::string& text, std::chrono::milliseconds within) {
    auto deadline = after(within);
    while (Clock::now() < deadline) {
        if (bot.log_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

constexpr const char* kAccount = "vornacct";
constexpr const char* kPassword = "Sesame-7f3c";

class Sasl : public Scenario {};

// SASL PLAIN: 903 before CAP END, the account in WHOIS (330), the
// password nowhere in the debug log.
TEST_F(Sasl, PlainLogsInToTheRegisteredAccount) {
    VORN_REQUIRE_SERVICES();
    limit(50s);
    ServicesNet net;
    ASSERT_TRUE(net.linked());
    ASSERT_TRUE(net.register_account(kAccount, kPassword));
    Bot bot(net.port(),
            standard_spec({}, {std::string("SASL PLAIN ") + kAccount + " " + kPassword}));
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, net.port()));
    EXPECT_TRUE(whois_account(owner, "Vorn", kAccount)) << owner.recent();
    const std::string log = bot.log_text();
    const std::size_t ok = log.find(" 903 ");  // to "Vorn", or "*" before the welcome (Ergo)
    ASSERT_NE(ok, std::string::npos) << tail_lines(log, 40);
    EXPECT_NE(log.find("CAP END", ok), std::string::npos);
    EXPECT_NE(log.find("AUTHENTICATE PLAIN"), std::string::npos);
    EXPECT_NE(log.find("AUTHENTICATE [hidden]"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "the password is in the log";
}

// SASL EXTERNAL over TLS: the account holds the fingerprint of the bot's
// CLIENTCERT.
TEST_F(Sasl, ExternalLogsInByTheClientCertificate) {
    VORN_REQUIRE_SERVICES();
    limit(50s);
    ServicesNet net;
    ASSERT_TRUE(net.linked());
    test::Credential mine = net.ca().issue("Vorn", "");
    ASSERT_TRUE(net.register_account(kAccount, kPassword, mine.fingerprint()));
    Bot bot({"TLSCAFILE ca.pem", "SERVER localhost +" + std::to_string(net.tls_port())},
            standard_spec({}, {"CLIENTCERT vorn.pem", "SASL EXTERNAL"}));
    bot.put("ca.pem", net.ca().self().cert_pem());
    bot.put("vorn.pem", mine.cert_pem() + mine.key_pem());
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, net.port()));
    EXPECT_TRUE(whois_account(owner, "Vorn", kAccount)) << owner.recent();
    EXPECT_TRUE(log_shows(bot, "AUTHENTICATE EXTERNAL", 1000ms));
}

// SASL SCRAM-SHA-256: the whole exchange with Ergo's own accounts, the
// account in WHOIS, the password nowhere in the log. Debian's Atheme has no
// SCRAM module: on the InspIRCd network the mechanism is not offered, and
// the bot says so and goes on without an account (SASLFAIL continue).
TEST_F(Sasl, ScramSha256LogsInWhereTheServerOffersIt) {
    VORN_REQUIRE_SERVICES();
    limit(50s);
    ServicesNet net;
    ASSERT_TRUE(net.linked());
    ASSERT_TRUE(net.register_account(kAccount, kPassword));
    Bot bot(net.port(),
            standard_spec({}, {std::string("SASL SCRAM-SHA-256 ") + kAccount + " " + kPassword}));
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, net.port()));
    const bool offered = ServicesNet::ergo();
    EXPECT_EQ(whois_account(owner, "Vorn", kAccount), offered) << owner.recent();
    const std::string log = bot.log_text();
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "the password is in the log";
    if (offered) {
        EXPECT_NE(log.find("AUTHENTICATE SCRAM-SHA-256"), std::string::npos) << tail_lines(log, 40);
        EXPECT_NE(log.find(" 903 "), std::string::npos) << tail_lines(log, 40);
    } else {
        EXPECT_NE(log.find("SCRAM-SHA-256 is not offered"), std::string::npos)
            << tail_lines(log, 40);
    }
}

// A wrong password with SASLFAIL continue (the default): logged, and the
// bot goes on without an account and guards its channel.
TEST_F(Sasl, WrongPasswordGoesOnWithoutAnAccount) {
    VORN_REQUIRE_SERVICES();
    limit(50s);
    ServicesNet net;
    ASSERT_TRUE(net.linked());
    ASSERT_TRUE(net.register_account(kAccount, kPassword));
    Bot bot(net.port(), standard_spec({}, {std::string("SASL PLAIN ") + kAccount + " wrong-pw"}));
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, net.port()));
    EXPECT_FALSE(whois_account(owner, "Vorn", kAccount));
    EXPECT_TRUE(log_shows(bot, "going on without an account", 1000ms))
        << tail_lines(bot.log_text(), 40);
    EXPECT_NE(bot.log_text().find(" 904 "), std::string::npos);  // to "Vorn" or "*" (Ergo)
}

// A wrong password with SASLFAIL next: the bot stays off its channels,
// leaves the server and tries the next one (a scripted server here).
TEST_F(Sasl, WrongPasswordWithNextTriesTheNextServer) {
    VORN_REQUIRE_SERVICES();
    limit(50s);
    ServicesNet net;
    ASSERT_TRUE(net.linked());
    ASSERT_TRUE(net.register_account(kAccount, kPassword));
    ScriptedServer next;
    BotSpec spec =
        standard_spec({}, {std::string("SASL PLAIN ") + kAccount + " wrong-pw", "SASLFAIL next"});
    Bot bot({"SERVER 127.0.0.1 " + std::to_string(net.port()),
             "SERVER 127.0.0.1 " + std::to_string(next.port())},
            spec);
    Client owner;
    ASSERT_TRUE(owner.connect_and_join(net.port(), "Owner", "owner"));
    bot.start();
    ASSERT_TRUE(next.accept(15000ms)) << tail_lines(bot.log_text(), 40);
    EXPECT_TRUE(next.expect(
        [](const Line& l) { return l.command == "CAP" && l.params_from(0) == "LS 302"; },
        "CAP LS 302 on the next server"));
    EXPECT_TRUE(log_shows(bot, "trying the next server", 1000ms));
    EXPECT_NE(bot.log_text().find("QUIT :SASL authentication failed"), std::string::npos);
    EXPECT_TRUE(owner.quiet_for(join_of("Vorn", "#vorn"), 500ms)) << "the bot joined";
}

// ngircd has no SASL and a capability set of its own: the bot negotiates
// what it offers and registers as fast as before; a bot set for SASL goes
// on without it (SASLFAIL continue).
TEST_F(Sasl, NgircdRegistersAsBeforeWithAndWithoutSaslSet) {
    if (ircd_from_env() != Ircd::Ngircd) GTEST_SKIP() << "the ngircd run";
    limit(40s);
    IrcServer ircd;
    BotSpec plain = standard_spec();
    BotSpec with_sasl = standard_spec({}, {"SASL PLAIN vornacct whatever"});
    with_sasl.nick = "Vorn2";
    with_sasl.userfile = "userlist.vorn2";
    Bot bot(std::vector<int>{ircd.port()}, {plain, with_sasl});
    const auto started = Clock::now();
    bot.start();
    Client owner;
    ASSERT_TRUE(owner.connect(ircd.port(), "Owner", "owner"));
    ASSERT_TRUE(bot_on_channel(owner, "Vorn", "#vorn", true, 5000ms));
    EXPECT_LT(Clock::now() - started, 5s);
    ASSERT_TRUE(bot_on_channel(owner, "Vorn2", "#vorn", false, 5000ms));
    const std::string log = bot.log_text();
    EXPECT_NE(log.find("CAP LS 302"), std::string::npos);
    EXPECT_NE(log.find("CAP END"), std::string::npos);
    EXPECT_NE(log.find("the server offers no SASL"), std::string::npos) << tail_lines(log, 40);
}

// ngircd offers multi-prefix: a member who was given both op and voice
// before the bot came is both in the bot's view (its NAMES shows "+@"), a
// voiced one only voiced.
TEST_F(Sasl, NgircdMultiPrefixListsGiveEveryStatus) {
    if (ircd_from_env() != Ircd::Ngircd) GTEST_SKIP() << "the ngircd run";
    limit(30s);
    IrcServer ircd;
    Client owner, both, voiced;
    ASSERT_TRUE(owner.connect_and_join(ircd.port(), "Owner", "owner"));
    ASSERT_TRUE(
        connect_all_and_join(ircd.port(), {{both, "Both", "both"}, {voiced, "Voiced", "voiced"}}));
    owner.send("CAP LS 302");
    auto ls =
        owner.wait_for([](const Line& l) { return l.command == "CAP" && l.param(1) == "LS"; });
    ASSERT_TRUE(ls) << owner.recent();
    ASSERT_NE(ls->last().find("multi-prefix"), std::string::npos) << ls->raw;
    owner.send("MODE #vorn +ovv Both Both Voiced");
    ASSERT_TRUE(owner.expect(mode_by("Owner", "#vorn", "+ovv"), "the statuses given"));

    Bot bot(ircd.port(), standard_spec());
    bot.start();
    ASSERT_TRUE(owner.expect(join_of("Vorn", "#vorn"), "the bot's join", 10000ms));
    // the member list is complete at the end of the bot's WHO
    ASSERT_TRUE(log_shows(bot, " 315 Vorn #vorn ", 5000ms)) << tail_lines(bot.log_text(), 30);
    EXPECT_NE(bot.log_text().find("@+Both"), std::string::npos) << "no multi-prefix NAMES";
    owner.privmsg("Vorn", "!names #vorn");
    ASSERT_TRUE(owner.expect(notice_from("Vorn", "Names on #vorn:"), "the bot's NAMES"));
    auto list = owner.wait_for(
        [](const Line& l) { return l.command == "NOTICE" && iequal(l.nick(), "Vorn"); });
    ASSERT_TRUE(list) << owner.recent();
    std::istringstream words(list->last());
    std::set<std::string> seen{std::istream_iterator<std::string>(words),
                               std::istream_iterator<std::string>()};
    EXPECT_EQ(seen, (std::set<std::string>{"@Owner", "+@Both", "+Voiced", "Vorn"})) << list->raw;
}

}  // namespace
}  // namespace vorn::e2e
