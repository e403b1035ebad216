// TLS server connections against ngircd's TLS port, with a CA and
// certificates the tests make: registering and guarding over TLS, the
// verdicts on the server's certificate (and moving on to the next server),
// the client certificate, a handshake that stalls, a reconnect after the
// server goes away, and IPv6 server connections.
#include <algorithm>
#include <cctype>

#include "harness.h"
#include "tls_certs.h"

namespace vorn::e2e {
namespace {

using vorn::test::Credential;
using vorn::test::kFfdhe2048;
using vorn::test::TestCa;

// The CA the bot trusts and ngircd's certificate from it, for "localhost"
// and 127.0.0.1; files in their own directory.
struct Pki {
    TestCa ca{"Quillvorn e2e CA"};
    TestCa stranger{"Unknown e2e CA"};
    Credential server = ca.issue("localhost", "DNS:localhost,IP:127.0.0.1");
    TempDir dir{"pki"};

    ServerOptions ircd_options(const Credential& cred) {
        write_file(dir / "server.pem", cred.cert_pem());
        write_file(dir / "server.key", cred.key_pem());
        write_file(dir / "dh.pem", kFfdhe2048);
        ServerOptions o;
        o.tls_cert = dir / "server.pem";
        o.tls_key = dir / "server.key";
        o.tls_dh = dir / "dh.pem";
        return o;
    }
};

// Whether WHOIS of `nick` says it is connected over TLS.
bool on_tls(Client& who, const std::string& nick) {
    who.send("WHOIS " + nick);
    bool secure = false;
    for (;;) {
        auto l = who.wait_for(
            [](const Line& x) {
                // ngircd's 275 or InspIRCd's 671: "is using a secure connection"
                return x.command == "275" || x.command == "671" || x.command == "318";
            },
            5000ms);
        if (!l || l->command == "318") return secure;
        secure = true;
    }
}

// The bot waits for the log to show `text`.
bool log_shows(const Bot& bot, const std::string& text, std::chrono::milliseconds within) {
    auto deadline = after(within);
    while (Clock::now() < deadline) {
        if (bot.log_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

class Tls : public Scenario {};

// Over TLS the bot registers, joins and guards its channel as over a plain
// connection: it ops its owner and kicks a shitlisted joiner.
TEST_F(Tls, RegistersAndGuardsItsChannel) {
    limit(45s);
    Pki pki;
    IrcServer ircd(pki.ircd_options(pki.server));
    ASSERT_TRUE(wait_for_port(ircd.tls_port(), after(20000ms)));
    Bot bot({"TLSCAFILE ca.pem", "SERVER localhost +" + std::to_string(ircd.tls_port())},
            standard_spec(shit_entry("*!*troll@*", "#vorn", 2, "No trolls here")));
    bot.put("ca.pem", pki.ca.self().cert_pem());
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
    EXPECT_TRUE(on_tls(owner, "Vorn")) << owner.recent();
    Client troll;
    ASSERT_TRUE(troll.connect(ircd.port(), "Troll", "troll"));
    troll.send("JOIN #vorn");
    auto k = owner.wait_for(kick_by("Vorn", "#vorn", "Troll"));
    ASSERT_TRUE(k) << owner.recent();
    EXPECT_TRUE(ends_with(k->last(), "No trolls here")) << k->raw;
}

// The verdicts on the server's certificate. The first server of the list is
// ngircd's TLS port, the second its plain port: a refused certificate is
// logged with its reason and subject, and the bot goes on to the plain one.
struct Verdict {
    const char* name;
    const char* host;          // as the SERVER line names the TLS server
    bool stranger_cert;        // ngircd shows a certificate of the unknown CA
    const char* name_in_cert;  // SAN of ngircd's certificate
    const char* options;       // after the port ("pin" stands for the right fingerprint)
    bool trust_by_env;         // the CA comes from SSL_CERT_FILE, not TLSCAFILE
    const char* refusal;       // the log's reason; null: accepted
};

class TlsVerdicts : public Scenario, public ::testing::WithParamInterface<Verdict> {};

TEST_P(TlsVerdicts, RefusedCertificatesMoveToTheNextServer) {
    limit(50s);
    const Verdict& v = GetParam();
    Pki pki;
    Credential cred = (v.stranger_cert ? pki.stranger : pki.ca)
                          .issue(v.name_in_cert, std::string("DNS:") + v.name_in_cert);
    IrcServer ircd(pki.ircd_options(cred));
    ASSERT_TRUE(wait_for_port(ircd.tls_port(), after(20000ms)));
    std::string options = v.options;
    if (options == "pin") options = "fingerprint " + cred.fingerprint();
    if (options == "wrongpin") options = "fingerprint " + pki.server.fingerprint();
    std::vector<std::string> lines;
    if (!v.trust_by_env) lines.push_back("TLSCAFILE ca.pem");
    lines.push_back(std::string("SERVER ") + v.host + " +" + std::to_string(ircd.tls_port()) + " " +
                    options);
    lines.push_back("SERVER 127.0.0.1 " + std::to_string(ircd.port()));
    Bot bot(lines, standard_spec());
    bot.put("ca.pem", pki.ca.self().cert_pem());
    if (v.trust_by_env) bot.set_env({"SSL_CERT_FILE=" + bot.dir() / "ca.pem"});
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
    std::string log = bot.log_text();
    if (v.refusal == nullptr) {
        EXPECT_TRUE(on_tls(owner, "Vorn")) << owner.recent();
        EXPECT_EQ(log.find("refused"), std::string::npos) << tail_lines(log, 40);
        return;
    }
    // Ergo takes every loopback connection for a secure one (its 671): there
    // the bot's log tells that no TLS session opened.
    if (ircd.kind() == Ircd::Ergo)
        EXPECT_EQ(bot.log_text().find("] TLSv"), std::string::npos)
            << "the bot stayed on the TLS server";
    else
        EXPECT_FALSE(on_tls(owner, "Vorn")) << "the bot stayed on the TLS server";
    std::string want = std::string("certificate of ") + v.host + ":" +
                       std::to_string(ircd.tls_port()) + " refused: " + v.refusal;
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << tail_lines(log, 40);
    if (std::string(v.refusal).find("fingerprint") == std::string::npos) {
        EXPECT_NE(log.find(std::string("CN=") + v.name_in_cert), std::string::npos)
            << "the subject is logged\n"
            << tail_lines(log, 40);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsVerdicts,
    ::testing::Values(
        Verdict{"trusted", "localhost", false, "localhost", "", false, nullptr},
        Verdict{"trusted_by_env", "localhost", false, "localhost", "", true, nullptr},
        Verdict{"unknown_ca", "localhost", true, "localhost", "", false,
                "unable to get local issuer certificate"},
        Verdict{"other_name", "localhost", false, "other.test", "", false, "hostname mismatch"},
        Verdict{"ip_literal_without_ip_entry", "127.0.0.1", false, "localhost", "", false,
                "IP address mismatch"},
        Verdict{"pinned", "localhost", true, "localhost", "pin", false, nullptr},
        Verdict{"wrong_pin", "localhost", true, "localhost", "wrongpin", false, "fingerprint"},
        Verdict{"noverify", "localhost", true, "localhost", "noverify", false, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// CLIENTCERT: the bot presents its certificate; ngircd shows its
// fingerprint in WHOIS.
TEST_F(Tls, PresentsItsClientCertificate) {
    limit(45s);
    Pki pki;
    IrcServer ircd(pki.ircd_options(pki.server));
    ASSERT_TRUE(wait_for_port(ircd.tls_port(), after(20000ms)));
    Credential mine = pki.ca.issue("Vorn", "");
    BotSpec spec = standard_spec({}, {"CLIENTCERT vorn.pem"});
    Bot bot({"TLSCAFILE ca.pem", "SERVER localhost +" + std::to_string(ircd.tls_port())}, spec);
    bot.put("ca.pem", pki.ca.self().cert_pem());
    bot.put("vorn.pem", mine.cert_pem() + mine.key_pem());
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
    // ngircd tells the fingerprint only to the user itself: the bot's own
    // WHOIS after registration carries it (InspIRCd words it its own way).
    std::string want = mine.fingerprint();
    want.erase(std::remove(want.begin(), want.end(), ':'), want.end());
    std::transform(want.begin(), want.end(), want.begin(), ::tolower);
    // ircd-hybrid in capitals
    if (ircd.kind() == Ircd::Hybrid)
        std::transform(want.begin(), want.end(), want.begin(), ::toupper);
    const std::string said = ircd.inspircd() ? "276 Vorn Vorn :has TLS (SSL) client certificate "
                                             : "276 Vorn Vorn :has client certificate ";
    EXPECT_TRUE(log_shows(bot, said + "fingerprint " + want, 5000ms))
        << want << "\n"
        << tail_lines(bot.log_text(), 40);
}

// A CLIENTCERT that cannot be used stops the start with its reason.
TEST_F(Tls, UnusableClientCertificateStopsTheStart) {
    limit(20s);
    Pki pki;
    Credential mine = pki.ca.issue("Vorn", "");
    Bot bot({"SERVER localhost +6697"}, standard_spec({}, {"CLIENTCERT vorn.pem"}));
    bot.put("vorn.pem", mine.cert_pem());  // no key
    bot.start();
    auto deadline = after(10000ms);
    while (bot.process().running() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bot.process().running());
    EXPECT_EQ(bot.process().exit_code(), 1);
    EXPECT_NE(bot.log_text().find("init: Error: CLIENTCERT vorn.pem of Vorn: no private key in it"),
              std::string::npos)
        << bot.log_text();
}

// A server that accepts and then says nothing: the handshake is given up
// after CTIMEOUT (counted from the start of the connect), and the bot goes
// on to the next server.
TEST_F(Tls, StalledHandshakeTimesOut) {
    limit(50s);
    IrcServer ircd;
    ScriptedServer mute;
    Bot bot({"SERVER 127.0.0.1 +" + std::to_string(mute.port()),
             "SERVER 127.0.0.1 " + std::to_string(ircd.port())},
            standard_spec({}, {"SET CTIMEOUT 10"}));
    bot.start();
    ASSERT_TRUE(mute.accept(10000ms));
    auto accepted = Clock::now();
    ASSERT_TRUE(log_shows(bot, "Connection timed out", 20000ms)) << tail_lines(bot.log_text(), 30);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - accepted);
    EXPECT_GE(waited.count(), 9500) << "gave up before CTIMEOUT";
    EXPECT_LE(waited.count(), 14000) << "went on long after CTIMEOUT";
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
}

// The TLS server goes away: end of stream, and the bot connects again once
// it listens again.
TEST_F(Tls, ReconnectsAfterTheServerCloses) {
    limit(60s);
    Pki pki;
    IrcServer ircd(pki.ircd_options(pki.server));
    ASSERT_TRUE(wait_for_port(ircd.tls_port(), after(20000ms)));
    Bot bot({"TLSCAFILE ca.pem", "SERVER localhost +" + std::to_string(ircd.tls_port())},
            standard_spec());
    bot.put("ca.pem", pki.ca.self().cert_pem());
    bot.start();
    {
        Client watcher;
        ASSERT_TRUE(watcher.connect(ircd.port(), "Watcher", "watcher"));
        ASSERT_TRUE(bot_on_channel(watcher, "Vorn", "#vorn", true));
    }
    ASSERT_TRUE(ircd.restart());
    ASSERT_TRUE(wait_for_port(ircd.tls_port(), after(20000ms)));
    Client watcher;
    ASSERT_TRUE(watcher.connect(ircd.port(), "Watcher", "watcher"));
    ASSERT_TRUE(bot_on_channel(watcher, "Vorn", "#vorn", true, 30000ms));
    EXPECT_TRUE(on_tls(watcher, "Vorn"));
    // The server's going down reached the bot as an ERROR line or as the
    // end of the stream, whichever came first.
    const std::string log = bot.log_text();
    EXPECT_TRUE(log.find("closing server socket") != std::string::npos ||
                log.find(" ERROR :") != std::string::npos)
        << tail_lines(log, 20);
}

// IPv6: an IPv6 literal in the SERVER line (bare or in brackets), the
// virtual host of that family bound, and a TLS certificate checked against
// its IPv6 address entry.
TEST_F(Tls, Ipv6LiteralsVirtualHostAndCertificate) {
    limit(45s);
    Pki pki;
    Credential v6 = pki.ca.issue("ipv6 loopback", "IP:::1");
    ServerOptions o = pki.ircd_options(v6);
    o.listen = "127.0.0.1,::1";
    IrcServer ircd(o);
    ASSERT_TRUE(wait_for_port(ircd.tls_port(), after(20000ms)));
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        Bot bot({"TLSCAFILE ca.pem",
                 std::string("SERVER ") + host + " +" + std::to_string(ircd.tls_port())},
                standard_spec({}, {"VIRTUAL ::1"}));
        bot.put("ca.pem", pki.ca.self().cert_pem());
        bot.start();
        Client owner;
        ASSERT_TRUE(owner_joins(owner, ircd.port()));
        EXPECT_TRUE(on_tls(owner, "Vorn"));
        owner.send("WHOIS Vorn");
        auto who = owner.wait_for(numeric("311"), 5000ms);
        ASSERT_TRUE(who) << owner.recent();
        EXPECT_NE(who->raw.find("::1"), std::string::npos) << who->raw;
        EXPECT_NE(bot.log_text().find("IP Alias virtual host bound OK"), std::string::npos);
        bot.stop();
        owner.close();
        std::this_thread::sleep_for(500ms);  // the server lets the nick go
    }
}

}  // namespace
}  // namespace vorn::e2e
