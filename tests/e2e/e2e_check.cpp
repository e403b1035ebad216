// CHECK against ngircd's TLS port: a bot opped on one channel and not on the
// other, its server's certificate verified in one run and not checked
// (noverify) in the other, each answered with its OK, WARN and FAIL lines.
#include <openssl/x509.h>

#include "harness.h"
#include "tls_certs.h"

namespace vorn::e2e {
namespace {

using vorn::test::Credential;
using vorn::test::kFfdhe2048;
using vorn::test::TestCa;

struct CheckRun {
    const char* name;
    const char* options;  // after the TLS port
    const char* tls_line;
};

class Check : public Scenario, public ::testing::WithParamInterface<CheckRun> {};

// The notices of one CHECK, up to the last channel's ban line.
std::vector<std::string> check_lines(Client& owner) {
    owner.privmsg("Vorn", "!CHECK");
    std::vector<std::string> lines;
    int bans = 0;
    for (int i = 0; i < 30; i++) {
        auto l = owner.wait_for(
            [](const Line& x) { return x.command == "NOTICE" && iequal(x.nick(), "Vorn"); },
            5000ms);
        if (!l) break;
        lines.push_back(l->last());
        bans += l->last().find(": bans: ") != std::string::npos ? 1 : 0;
        if (bans == 2) break;  // the last line of each channel
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines)
        if (l.rfind(start, 0) == 0) return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

TEST_P(Check, OppedHereNotThereAndTheServersCertificate) {
    limit(90s);
    const CheckRun& run = GetParam();
    TestCa ca("Quillvorn check CA");
    Credential server = ca.issue("localhost", "DNS:localhost,IP:127.0.0.1");
    // A certificate good for 400 days, so that its expiry is no warning.
    X509_gmtime_adj(X509_getm_notAfter(server.cert.get()), 86400L * 400);
    X509_sign(server.cert.get(), ca.self().key.get(), EVP_sha256());
    TempDir pki("check-pki");
    write_file(pki / "server.pem", server.cert_pem());
    write_file(pki / "server.key", server.key_pem());
    write_file(pki / "dh.pem", kFfdhe2048);
    ServerOptions o;
    o.tls_cert = pki / "server.pem";
    o.tls_key = pki / "server.key";
    o.tls_dh = pki / "dh.pem";
    IrcServer ircd(o);
    ASSERT_TRUE(wait_for_port(ircd.tls_port(), after(20000ms)));

    // #other is someone else's before the bot comes: it is not opped there.
    Client squatter;
    ASSERT_TRUE(squatter.connect(ircd.port(), "Squatter", "squat"));
    squatter.send("JOIN #other");
    ASSERT_TRUE(squatter.expect(
        [](const Line& l) { return l.command == "JOIN" && iequal(l.nick(), "Squatter"); },
        "the squatter on #other"));

    BotSpec spec = standard_spec();
    spec.channels = {"#vorn", "#other"};
    Bot bot({"TLSCAFILE ca.pem",
             "SERVER localhost +" + std::to_string(ircd.tls_port()) + " " + run.options},
            spec);
    bot.put("ca.pem", ca.self().cert_pem());
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
    ASSERT_TRUE(squatter.expect(
        [](const Line& l) { return l.command == "JOIN" && iequal(l.nick(), "Vorn"); },
        "the bot on #other"));

    // The lag line waits for the answer to the bot's first PING, a few
    // seconds after it registered.
    std::vector<std::string> lines = check_lines(owner);
    for (auto until = after(15000ms);
         !has_line(lines, "OK   Vorn lag: ") && Clock::now() < until;) {
        std::this_thread::sleep_for(1000ms);
        lines = check_lines(owner);
    }
    const std::string all = joined(lines);
    EXPECT_TRUE(has_line(lines, "OK   Vorn server: localhost port " +
                                    std::to_string(ircd.tls_port()) + ", connected for "))
        << all;
    EXPECT_TRUE(has_line(lines, run.tls_line)) << all;
    EXPECT_TRUE(has_line(lines, "OK   Vorn sasl: not configured")) << all;
    EXPECT_TRUE(has_line(lines, "OK   Vorn lag: ")) << all;
    EXPECT_TRUE(has_line(lines, "OK   Vorn send queue: ")) << all;
    EXPECT_TRUE(has_line(lines, "OK   Vorn incidents: none")) << all;
    EXPECT_TRUE(has_line(lines, "OK   Vorn #vorn: opped")) << all;
    EXPECT_TRUE(has_line(lines, "FAIL Vorn #other: not opped")) << all;
    EXPECT_TRUE(has_line(lines, "OK   Vorn #vorn: modes +b needed, all offered")) << all;
    EXPECT_TRUE(has_line(lines, "OK   Vorn #vorn: bans: 0")) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Check,
    ::testing::Values(
        CheckRun{"Verified", "", "OK   Vorn tls: verified, the certificate expires in 399 days"},
        CheckRun{"Noverify", "noverify",
                 "WARN Vorn tls: unchecked (noverify), the certificate expires in 399 days"}),
    [](const ::testing::TestParamInfo<CheckRun>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vorn::e2e
