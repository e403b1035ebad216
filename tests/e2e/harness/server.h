// The end-to-end harness, servers: a real IRC server (ngircd, or the one
// VORN_E2E_IRCD names: inspircd, ergo, hybrid, irc2, ircu) on free loopback
// ports with a generated configuration.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "families.h"
#include "ircds.h"
#include "process.h"

namespace vorn::e2e {

// ------------------------------------------------------------------ IRC servers

// Which real server the suite runs against: ngircd unless VORN_E2E_IRCD
// names another.
inline bool use_inspircd() { return ircd_from_env() == Ircd::Inspircd; }

struct ServerOptions {
    int ping_timeout = 120;  // seconds between the server's PINGs
    int pong_timeout = 20;
    // A TLS port beside the plain one with this certificate and key (PEM
    // files), and the DH parameters that spare ngircd making its own.
    std::string tls_cert, tls_key, tls_dh;
    std::string listen = "127.0.0.1";  // the addresses listened on ("127.0.0.1,::1")
    bool inspircd = false;             // InspIRCd whatever VORN_E2E_IRCD says
    std::string inspircd_conf;         // further lines of InspIRCd's configuration
    std::optional<Ircd> family;        // this server whatever VORN_E2E_IRCD says
};

// A real IRC server on 127.0.0.1 with a generated configuration, in the
// foreground, stopped at scope exit.
class IrcServer {
public:
    explicit IrcServer(ServerOptions o = {}) : dir_("ircd"), opts_(o), kind_(kind_of(o)) {
        port_ = free_port();
        if (!o.tls_cert.empty()) {
            do tls_port_ = free_port();
            while (tls_port_ == port_);
        }
        if (std::string why = unavailable(kind_); !why.empty()) {
            ADD_FAILURE() << name() << " cannot start here: " << why;
            return;
        }
        start();
        if (!wait_for_port(port_, after(10000ms)))
            ADD_FAILURE() << name() << " did not open port " << port_ << "\n"
                          << tail_lines(proc_.log_text(), 30);
    }
    int port() const { return port_; }
    int tls_port() const { return tls_port_; }  // -1 without ServerOptions::tls_cert
    bool inspircd() const { return kind_ == Ircd::Inspircd; }
    Ircd kind() const { return kind_; }
    std::string name() const { return ircd_name(kind_); }
    void stop() { proc_.stop(); }
    // Kills the server (no grace: its clients just lose the connection) and
    // starts it again on the same port with the same configuration; false
    // when it does not listen again in time.
    bool restart() {
        proc_.stop(0ms);
        start();
        if (wait_for_port(port_, after(10000ms))) return true;
        ADD_FAILURE() << name() << " did not listen again on port " << port_ << "\n"
                      << tail_lines(proc_.log_text(), 30);
        return false;
    }
    std::string log_text() const { return proc_.log_text(); }

private:
    // The server `o` names, else the one VORN_E2E_IRCD names.
    static Ircd kind_of(const ServerOptions& o) {
        if (o.family) return *o.family;
        return o.inspircd ? Ircd::Inspircd : ircd_from_env();
    }
    void start() {
        FamilyConfig f{dir_.path(),        {}, port_, tls_port_, opts_.tls_cert, opts_.tls_key,
                       opts_.ping_timeout, ""};
        std::stringstream addresses(opts_.listen);
        for (std::string a; std::getline(addresses, a, ',');) f.listen.push_back(a);
        if (kind_ == Ircd::Hybrid || kind_ == Ircd::Irc2 || kind_ == Ircd::Ircu) {
            if (!resolver_) resolver_ = std::make_unique<NxdomainResolver>();
            f.resolv_conf = resolver_->resolv_conf();
        }
        switch (kind_) {
            case Ircd::Ngircd:
                start_ngircd();
                break;
            case Ircd::Inspircd:
                start_inspircd();
                break;
            case Ircd::Ergo:
                proc_.start(ergo_options(f));
                break;
            case Ircd::Hybrid:
                proc_.start(hybrid_options(f));
                break;
            case Ircd::Irc2:
                proc_.start(irc2_options(f));
                break;
            case Ircd::Ircu:
                proc_.start(ircu_options(f));
                break;
        }
    }
    void start_ngircd() {
        std::string conf = dir_ / "ngircd.conf";
        std::ostringstream c;
        c << "[Global]\n"
          << "  Name = irc.vorn.test\n"
          << "  Info = Quillvorn end-to-end server\n"
          << "  Listen = " << opts_.listen << "\n"
          << "  Ports = " << port_ << "\n"
          << "  MotdPhrase = Quillvorn end-to-end server\n"
          << "  PidFile = " << (dir_ / "ngircd.pid") << "\n"
          << "[Limits]\n"
          << "  MaxConnections = 0\n"
          << "  MaxConnectionsIP = 0\n"
          << "  MaxJoins = 0\n"
          << "  MaxNickLength = 9\n"
          << "  MaxPenaltyTime = 0\n"
          << "  PingTimeout = " << opts_.ping_timeout << "\n"
          << "  PongTimeout = " << opts_.pong_timeout << "\n"
          << "[Options]\n"
          << "  DNS = no\n"
          << "  Ident = no\n"
          << "  PAM = no\n"
          << "  ConnectIPv6 = no\n"
          << "  RequireAuthPing = no\n"
          << "  ScrubCTCP = no\n"
          << "  MorePrivacy = no\n"
          << "  NoticeBeforeRegistration = no\n";
        if (tls_port_ > 0) {
            c << "[SSL]\n"
              << "  CertFile = " << opts_.tls_cert << "\n"
              << "  KeyFile = " << opts_.tls_key << "\n"
              << "  Ports = " << tls_port_ << "\n";
            if (!opts_.tls_dh.empty()) c << "  DHFile = " << opts_.tls_dh << "\n";
        }
        write_file(conf, c.str());
        proc_.start(
            {{"/usr/sbin/ngircd", "-n", "-f", conf}, dir_.path(), dir_ / "ircd.log", true, {}});
    }
    void start_inspircd() {
        std::string conf = dir_ / "inspircd.conf";
        write_file(dir_ / "motd", "Quillvorn end-to-end server\n");
        std::ostringstream c;
        c << "<server name=\"irc.vorn.test\" description=\"Quillvorn end-to-end server\" network=\"VornNet\">\n"
          << "<admin name=\"Vorn\" nick=\"Vorn\" email=\"vorn@localhost\">\n"
          << binds_inspircd() << "<connect allow=\"*\" timeout=\"60\" pingfreq=\""
          << opts_.ping_timeout
          << "\" localmax=\"1000\" globalmax=\"1000\" maxchans=\"100\" limit=\"5000\""
          << " threshold=\"1000\" commandrate=\"1000000\" fakelag=\"no\" resolvehostnames=\"no\""
          << " hardsendq=\"1048576\" softsendq=\"65536\" recvq=\"65536\">\n"
          << "<files motd=\"" << (dir_ / "motd") << "\">\n"
          << "<dns server=\"127.0.0.1\" timeout=\"1\">\n"
          << "<pid file=\"" << (dir_ / "inspircd.pid") << "\">\n"
          << "<limits maxnick=\"9\">\n"
          << "<options syntaxhints=\"no\" announcets=\"yes\" hostintopic=\"yes\" pingwarning=\"0\">\n"
          << "<security hideserver=\"\" userstats=\"Pu\" flatlinks=\"no\" hidebans=\"no\" maxtargets=\"20\">\n"
          << "<performance quietbursts=\"yes\" softlimit=\"1024\" somaxconn=\"128\" netbuffersize=\"10240\">\n"
          << "<whowas groupsize=\"10\" maxgroups=\"1000\" maxkeep=\"3d\">\n"
          // ban and invite exceptions, and the statuses of most networks:
          // PREFIX=(qaohv)~&@%+ (an op may give and take all of them here)
          << "<module name=\"banexception\">\n<module name=\"inviteexception\">\n"
          << "<module name=\"customprefix\">\n"
          << "<customprefix name=\"founder\" letter=\"q\" prefix=\"~\" rank=\"50000\" ranktoset=\"30000\" ranktounset=\"30000\" depriv=\"yes\">\n"
          << "<customprefix name=\"admin\" letter=\"a\" prefix=\"&amp;\" rank=\"40000\" ranktoset=\"30000\" ranktounset=\"30000\" depriv=\"yes\">\n"
          << "<customprefix name=\"halfop\" letter=\"h\" prefix=\"%\" rank=\"20000\" ranktoset=\"30000\" ranktounset=\"30000\" depriv=\"yes\">\n";
        c << opts_.inspircd_conf;
        if (tls_port_ > 0) {
            c << "<module name=\"ssl_gnutls\">\n<module name=\"sslinfo\">\n"
              << "<sslprofile name=\"Clients\" provider=\"gnutls\" certfile=\"" << opts_.tls_cert
              << "\" keyfile=\"" << opts_.tls_key
              << "\" hash=\"sha256\" requestclientcert=\"yes\">\n";
        }
        write_file(conf, c.str());
        proc_.start({{"/usr/sbin/inspircd", "--nofork", "--nopid", "--runasroot", "--config", conf},
                     dir_.path(),
                     dir_ / "ircd.log",
                     true,
                     {}});
    }

    // InspIRCd's client ports on each address of ServerOptions::listen, and
    // the TLS port beside them when there is one.
    std::string binds_inspircd() const {
        std::ostringstream c;
        std::stringstream addresses(opts_.listen);
        for (std::string a; std::getline(addresses, a, ',');) {
            c << "<bind address=\"" << a << "\" port=\"" << port_ << "\" type=\"clients\">\n";
            if (tls_port_ > 0)
                c << "<bind address=\"" << a << "\" port=\"" << tls_port_
                  << "\" type=\"clients\" sslprofile=\"Clients\">\n";
        }
        return c.str();
    }

    TempDir dir_;
    ServerOptions opts_;
    Ircd kind_;
    std::unique_ptr<NxdomainResolver> resolver_;
    int port_ = -1;
    int tls_port_ = -1;
    Process proc_;
};

}  // namespace vorn::e2e
