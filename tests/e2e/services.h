// A network with services for the end-to-end scenarios: InspIRCd 3 (plain
// and TLS client ports, SASL, services accounts, capability negotiation and
// the IRCv3 modules) linked to Atheme services (NickServ, SaslServ with
// PLAIN and EXTERNAL), both started on free loopback ports in a fresh
// directory and stopped at scope exit; on the Ergo run (VORN_E2E_IRCD=ergo)
// Ergo alone, with its built-in accounts. The constructor returns once the
// services have linked and finished their burst; register_account() makes a
// NickServ account from a scripted client.
#pragma once

#include <string>

#include "harness.h"
#include "tls_certs.h"

namespace vorn::e2e {

inline constexpr const char* kAtheme = "/usr/bin/atheme-services";
inline constexpr const char* kInspircd = "/usr/sbin/inspircd";

// True when both programs are installed (the scenarios skip otherwise); on
// the Ergo run, Ergo.
inline bool services_installed() {
    if (ircd_from_env() == Ircd::Ergo) return unavailable(Ircd::Ergo).empty();
    return file_exists(kAtheme) && file_exists(kInspircd);
}

// Connects and registers the clients side by side: InspIRCd lets a client
// in at its next once-a-second check, so clients that register one after
// the other wait a second each. False (reported) when one failed.
inline bool connect_side_by_side(int port, std::initializer_list<Joiner> who) {
    for (const auto& j : who) {
        if (!j.client.open(port, j.nick)) return false;
        j.client.send("NICK " + j.nick);
        j.client.send("USER " + j.user + " 0 * :Quillvorn test client " + j.nick);
    }
    for (const auto& j : who) {
        auto motd = j.client.wait_for(
            [](const Line& l) { return l.command == "376" || l.command == "422"; }, 10000ms);
        if (!motd) {
            ADD_FAILURE() << j.nick << ": not registered\n" << j.client.recent();
            return false;
        }
    }
    return true;
}

class ServicesNet {
public:
    ServicesNet() : dir_("services") {
        port_ = free_port();
        do tls_port_ = free_port();
        while (tls_port_ == port_);
        if (ergo()) {
            start_ergo();
            return;
        }
        do link_port_ = free_port();
        while (link_port_ == port_ || link_port_ == tls_port_);
        write_file(dir_ / "server.pem", server_.cert_pem());
        write_file(dir_ / "server.key", server_.key_pem(), 0600);
        write_file(dir_ / "motd", "Quillvorn end-to-end network with services\n");
        write_inspircd_conf();
        write_atheme_conf();
        ircd_.start(
            {{kInspircd, "--nofork", "--nopid", "--runasroot", "--config", dir_ / "inspircd.conf"},
             dir_.path(),
             dir_ / "ircd.log",
             true,
             {}});
        if (!wait_for_port(link_port_, after(10000ms))) {
            ADD_FAILURE() << "inspircd did not open its ports\n" << tail_lines(ircd_log(), 30);
            return;
        }
        ::mkdir((dir_ / "data").c_str(), 0700);
        services_.start({{kAtheme, "-n", "-c", dir_ / "atheme.conf", "-D", dir_ / "data", "-l",
                          dir_ / "atheme.log", "-p", dir_ / "atheme.pid"},
                         dir_.path(),
                         dir_ / "atheme.out",
                         true,
                         {}});
        auto deadline = after(15000ms);
        while (Clock::now() < deadline) {
            if (services_log().find("finished synching with uplink") != std::string::npos) {
                linked_ = true;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the services did not link\n"
                      << tail_lines(services_log(), 20) << tail_lines(ircd_log(), 20);
    }
    ServicesNet(const ServicesNet&) = delete;
    ServicesNet& operator=(const ServicesNet&) = delete;
    ~ServicesNet() {
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "----- services log -----\n%s\n-----\n",
                         tail_lines(services_log(), 30).c_str());
        }
        services_.stop();
        ircd_.stop();
    }

    bool linked() const { return linked_; }
    // On the Ergo run the network is Ergo alone, with its own NickServ and
    // SASL (PLAIN, EXTERNAL and SCRAM-SHA-256).
    static bool ergo() { return ircd_from_env() == Ircd::Ergo; }
    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    // The CA of the TLS port's certificate (for localhost and 127.0.0.1),
    // for the bot's TLSCAFILE; it also issues client certificates.
    const test::TestCa& ca() const { return ca_; }
    std::string ircd_log() const { return read_file(dir_ / "ircd.log"); }
    std::string services_log() const {
        return read_file(dir_ / "atheme.log") + read_file(dir_ / "atheme.out");
    }

    // Registers the NickServ account `account` (also the nick the client
    // takes, at most 9 characters) with `password`; with `certfp` (SHA-256,
    // hex, any case and colons allowed) the account also holds that client
    // certificate fingerprint (NickServ CERT ADD). The client leaves
    // afterwards; false (reported) when a step failed.
    bool register_account(const std::string& account, const std::string& password,
                          const std::string& certfp = "") {
        Client c;
        if (!c.connect(port_, account, "reg")) return false;
        return register_from(c, account, password, certfp);
    }
    // Two accounts at once, from clients that register with the server
    // side by side.
    bool register_accounts(const std::string& first, const std::string& second,
                           const std::string& password) {
        Client a, b;
        if (!connect_side_by_side(port_, {{a, first, "reg"}, {b, second, "reg"}})) return false;
        return register_from(a, first, password, "") && register_from(b, second, password, "");
    }

private:
    // REGISTER (and CERT ADD) from the registered client `c`, whose nick is
    // `account`; the client quits afterwards.
    static bool register_from(Client& c, const std::string& account, const std::string& password,
                              const std::string& certfp) {
        c.privmsg("NickServ", "REGISTER " + password + " " + account + "@vorn.test");
        // Atheme's and Ergo's words
        auto registered = [](const Line& l) {
            return l.command == "NOTICE" && iequal(l.nick(), "NickServ") &&
                   (l.last().find("registered") != std::string::npos ||
                    l.last().find("Account created") != std::string::npos);
        };
        if (!c.expect(registered, "NickServ's REGISTER reply", 8000ms)) return false;
        if (!certfp.empty()) {
            std::string fp;
            for (char ch : certfp) {
                if (ch != ':')
                    fp += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            c.privmsg("NickServ", "CERT ADD " + fp);
            auto added = [fp](const Line& l) {
                return l.command == "NOTICE" && iequal(l.nick(), "NickServ") &&
                       (l.last().find(fp) != std::string::npos ||
                        l.last().find("successfully added") != std::string::npos);
            };
            if (!c.expect(added, "NickServ's CERT ADD reply", 8000ms)) return false;
        }
        c.send("QUIT :registered");
        c.closed_by_peer(3000ms);
        return true;
    }

    // Ergo with a plain and a TLS port (client certificates taken for
    // EXTERNAL), its default accounts and NickServ.
    void start_ergo() {
        write_file(dir_ / "server.pem", server_.cert_pem());
        write_file(dir_ / "server.key", server_.key_pem(), 0600);
        FamilyConfig f{dir_.path(),         {"127.0.0.1"},       port_, tls_port_,
                       dir_ / "server.pem", dir_ / "server.key", 120,   ""};
        ircd_.start(ergo_options(f));
        if (!wait_for_port(port_, after(10000ms))) {
            ADD_FAILURE() << "ergo did not open its ports\n" << tail_lines(ircd_log(), 30);
            return;
        }
        linked_ = true;
    }
    void write_inspircd_conf() {
        std::ostringstream c;
        c << "<server name=\"irc.vorn.test\" description=\"Quillvorn services network\""
             " network=\"VornNet\" id=\"1VT\">\n"
          << "<admin name=\"Vorn\" nick=\"Vorn\" email=\"vorn@localhost\">\n"
          << "<bind address=\"127.0.0.1\" port=\"" << port_ << "\" type=\"clients\">\n"
          << "<bind address=\"127.0.0.1\" port=\"" << tls_port_
          << "\" type=\"clients\" sslprofile=\"Clients\">\n"
          << "<bind address=\"127.0.0.1\" port=\"" << link_port_ << "\" type=\"servers\">\n"
          << "<connect allow=\"*\" timeout=\"60\" pingfreq=\"120\" localmax=\"1000\""
             " globalmax=\"1000\" maxchans=\"100\" limit=\"5000\" threshold=\"1000\""
             " commandrate=\"1000000\" fakelag=\"no\" resolvehostnames=\"no\""
             " hardsendq=\"1048576\" softsendq=\"65536\" recvq=\"65536\">\n"
          << "<files motd=\"" << (dir_ / "motd") << "\">\n"
          << "<dns server=\"127.0.0.1\" timeout=\"1\">\n"
          << "<pid file=\"" << (dir_ / "inspircd.pid") << "\">\n"
          << "<limits maxnick=\"9\">\n"
          << "<options syntaxhints=\"no\" announcets=\"yes\" hostintopic=\"yes\""
             " pingwarning=\"0\">\n"
          << "<security hideserver=\"\" userstats=\"Pu\" flatlinks=\"no\" hidebans=\"no\""
             " maxtargets=\"20\">\n"
          << "<performance quietbursts=\"yes\" softlimit=\"1024\" somaxconn=\"128\""
             " netbuffersize=\"10240\">\n"
          << "<whowas groupsize=\"10\" maxgroups=\"1000\" maxkeep=\"3d\">\n";
        for (const char* m : {"ssl_gnutls", "sslinfo", "cap", "ircv3", "ircv3_accounttag",
                              "ircv3_capnotify", "ircv3_chghost", "ircv3_invitenotify", "namesx",
                              "uhnames", "sasl", "services_account", "spanningtree"}) {
            c << "<module name=\"" << m << "\">\n";
        }
        c << "<sslprofile name=\"Clients\" provider=\"gnutls\" certfile=\"" << (dir_ / "server.pem")
          << "\" keyfile=\"" << (dir_ / "server.key")
          << "\" hash=\"sha256\" requestclientcert=\"yes\">\n"
          << "<link name=\"services.vorn.test\" ipaddr=\"127.0.0.1\" port=\"" << link_port_
          << "\" allowmask=\"127.0.0.0/8\" sendpass=\"vornlink\" recvpass=\"vornlink\">\n"
          << "<uline server=\"services.vorn.test\" silent=\"yes\">\n"
          << "<sasl target=\"services.vorn.test\">\n";
        write_file(dir_ / "inspircd.conf", c.str());
    }
    void write_atheme_conf() {
        std::ostringstream c;
        for (const char* m :
             {"protocol/inspircd", "backend/opensex", "crypto/pbkdf2v2", "nickserv/main",
              "nickserv/register", "nickserv/identify", "nickserv/cert", "nickserv/info",
              "saslserv/main", "saslserv/plain", "saslserv/external"}) {
            c << "loadmodule \"modules/" << m << "\";\n";
        }
        // auth = none: REGISTER needs no e-mail confirmation.
        c << "serverinfo {\n"
             "  name = \"services.vorn.test\";\n"
             "  desc = \"Quillvorn test services\";\n"
             "  numeric = \"00A\";\n"
             "  recontime = 1;\n"
             "  netname = \"VornNet\";\n"
             "  hidehostsuffix = \"users.vorn.test\";\n"
             "  adminname = \"Vorn\";\n"
             "  adminemail = \"vorn@localhost\";\n"
             "  registeremail = \"vorn@localhost\";\n"
             "  loglevel = { error; info; admin; network; };\n"
             "  maxlogins = 5;\n"
             "  maxusers = 5;\n"
             "  mdlimit = 30;\n"
             "  emaillimit = 10;\n"
             "  emailtime = 300;\n"
             "  auth = none;\n"
             "  casemapping = rfc1459;\n"
             "};\n"
          << "uplink \"irc.vorn.test\" {\n  host = \"127.0.0.1\";\n  password = \"vornlink\";\n"
          << "  port = " << link_port_ << ";\n};\n"
          << "nickserv {\n  nick = \"NickServ\";\n  user = \"NickServ\";\n"
             "  host = \"services.vorn.test\";\n  real = \"Nickname Services\";\n"
             "  maxnicks = 5;\n  expire = 30;\n};\n"
             "saslserv {\n  nick = \"SaslServ\";\n  user = \"SaslServ\";\n"
             "  host = \"services.vorn.test\";\n  real = \"SASL Authentication Agent\";\n};\n"
             "general {\n  commit_interval = 5;\n  flood_msgs = 0;\n  flood_time = 10;\n"
             "  ratelimit_uses = 0;\n  ratelimit_period = 0;\n"
             "  uplink_sendq_limit = 1048576;\n  language = \"en\";\n};\n";
        write_file(dir_ / "atheme.conf", c.str());
    }

    TempDir dir_;
    test::TestCa ca_{"Quillvorn services CA"};
    test::Credential server_ = ca_.issue("localhost", "DNS:localhost,IP:127.0.0.1");
    int port_ = -1;
    int tls_port_ = -1;
    int link_port_ = -1;
    bool linked_ = false;
    Process ircd_;
    Process services_;
};

// A scenario that needs the services network; skipped where the programs
// are missing.
#define VORN_REQUIRE_SERVICES()                                                   \
    do {                                                                          \
        if (!::vorn::e2e::services_installed())                                   \
            GTEST_SKIP() << "InspIRCd or Atheme (atheme-services) not installed"; \
    } while (0)

// Logs `who` in to `account` by NickServ IDENTIFY; true once NickServ says
// so (the server has the account by then: the services set it first).
inline bool identify(Client& who, const std::string& account, const std::string& password) {
    who.privmsg("NickServ", "IDENTIFY " + account + " " + password);
    return who.expect(
        [](const Line& l) {
            // Atheme's and Ergo's words
            return l.command == "NOTICE" && iequal(l.nick(), "NickServ") &&
                   (l.last().find("now identified") != std::string::npos ||
                    l.last().find("now logged in") != std::string::npos);
        },
        "NickServ's IDENTIFY reply", 8000ms);
}

// Whether WHOIS of `nick` says it is logged in to `account` (330).
inline bool whois_account(Client& who, const std::string& nick, const std::string& account) {
    who.send("WHOIS " + nick);
    bool seen = false;
    for (;;) {
        auto l = who.wait_for(
            [](const Line& x) { return x.command == "330" || x.command == "318"; }, 5000ms);
        if (!l || l->command == "318") return seen;
        if (iequal(l->param(1), nick) && l->param(2) == account) seen = true;
    }
}

}  // namespace vorn::e2e
