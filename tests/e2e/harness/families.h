// The end-to-end harness, the servers beside ngircd and InspIRCd: Ergo from
// ../shared/servers, and Debian's ircd-hybrid, ircd-irc2 and ircd-ircu as
// scripts/fetch-ircds unpacked them, each with a configuration written into
// the scenario's directory, flood penalties off, on loopback. A server that
// cannot start here says why (unavailable()).
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bot_user.h"
#include "ircds.h"
#include "process.h"

namespace vorn::e2e {

// What a generated configuration needs from the scenario.
struct FamilyConfig {
    std::string dir;                  // the server's scratch directory (its working directory)
    std::vector<std::string> listen;  // the addresses the ports are bound on
    int port = -1;
    int tls_port = -1;  // > 0: a TLS port with tls_cert and tls_key
    std::string tls_cert, tls_key;
    int ping_timeout = 120;
    std::string resolv_conf;  // the stand-in resolver's resolv.conf
};

// True when this process may make private mount namespaces (root, and a
// machine that lets it mount); asked once.
inline bool mount_namespaces() {
    static const bool ok =
        test::running_as_root() &&
        std::system("/usr/bin/unshare --mount --propagation private /bin/true 2>/dev/null") == 0;
    return ok;
}

// Why `k` cannot start on this machine; empty when it can.
inline std::string unavailable(Ircd k) {
    auto missing = [](const std::string& p) { return !file_exists(p); };
    bool root = mount_namespaces();
    switch (k) {
        case Ircd::Ngircd:
        case Ircd::Inspircd:
            return "";
        case Ircd::Ergo:
            return missing(ergo_program()) ? "Ergo is not at " + ergo_program() : "";
        case Ircd::Hybrid:
            if (missing(ircd_package("ircd-hybrid") + "/usr/sbin/ircd-hybrid"))
                return "ircd-hybrid is not unpacked under " + ircd_root() +
                       " (scripts/fetch-ircds)";
            if (!root || missing("/usr/lib/ircd-hybrid"))
                return "ircd-hybrid loads its modules only from /usr/lib/ircd-hybrid: it needs "
                       "a private mount namespace (root) and that directory to mount them over";
            return "";
        case Ircd::Irc2:
            if (missing(ircd_package("ircd-irc2") + "/usr/sbin/ircd"))
                return "ircd-irc2 is not unpacked under " + ircd_root() + " (scripts/fetch-ircds)";
            if (!root || missing("/etc/ircd") || missing("/var/run/ircd"))
                return "ircd-irc2 reads only /etc/ircd/ircd.conf: it needs a private mount "
                       "namespace (root) and the directories /etc/ircd and /var/run/ircd to "
                       "mount over";
            return "";
        case Ircd::Ircu: {
            if (missing(ircd_package("ircd-ircu") + "/usr/sbin/ircd-ircu"))
                return "ircd-ircu is not unpacked under " + ircd_root() + " (scripts/fetch-ircds)";
            // Debian builds it for 1,048,572 connections, and it refuses to
            // start with fewer descriptors than that.
            rlimit rl{};
            ::getrlimit(RLIMIT_NOFILE, &rl);
            constexpr rlim_t kWanted = 1048576;
            if (!root)
                return "ircd-ircu resolves every client through /etc/resolv.conf: it needs a "
                       "private mount namespace (root) for the stand-in resolver";
            if (rl.rlim_max < kWanted) {
                rlimit want{kWanted, kWanted};
                if (::setrlimit(RLIMIT_NOFILE, &want) != 0)
                    return "ircd-ircu needs a descriptor limit of 1048576, which this machine "
                           "does not grant (hard limit " +
                           std::to_string(rl.rlim_max) + ")";
                ::setrlimit(RLIMIT_NOFILE, &rl);
            }
            return "";
        }
    }
    return "unknown server";
}

// ------------------------------------------------------------------ Ergo

// Ergo's default configuration with the scenario's listeners, no language
// files, the clients' own user names, users not invisible, SCRAM-SHA-256
// named in its SASL mechanisms, and fakelag off (or on, as shipped, with
// `fakelag`); the database made first (initdb), then the server run in the foreground.
inline test::sys::SpawnOptions ergo_options(const FamilyConfig& f, bool fakelag = false) {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/../shared/servers/ergo/default.yaml");
    if (const char* e = std::getenv("VORN_ERGO"); e && *e)
        in = std::ifstream(std::string(e).substr(0, std::string(e).rfind('/')) + "/default.yaml");
    std::ostringstream out;
    std::string section, line;
    bool skipping = false, cloaking = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ' && line[0] != '#') section = line;
        if (skipping) {
            if (line.rfind("    unix-bind-mode:", 0) != 0) continue;
            skipping = false;
        }
        if (line == "    listeners:") {
            out << line << "\n";
            for (const std::string& a : f.listen) {
                std::string host = a.find(':') != std::string::npos ? "[" + a + "]" : a;
                out << "        \"" << host << ":" << f.port << "\":\n";
                if (f.tls_port > 0)
                    out << "        \"" << host << ":" << f.tls_port << "\":\n            tls:\n"
                        << "                cert: " << f.tls_cert << "\n"
                        << "                key: " << f.tls_key << "\n";
            }
            skipping = true;
            continue;
        }
        // The server's and the network's names as on the other servers.
        if (line == "    name: ergo.test") line = "    name: irc.vorn.test";
        if (line == "    name: ErgoTest") line = "    name: VornNet";
        // Members stay visible to NAMES from outside the channel, where the
        // scenarios look for the bot.
        if (line == "    default-user-modes: +i") line = "    default-user-modes: \"\"";
        // The clients' real addresses, as on the other servers.
        if (line == "        enabled: true" && section == "server:" && cloaking) {
            line = "        enabled: false";
            cloaking = false;
        }
        if (line == "    ip-cloaking:") cloaking = true;
        // The user names the clients give, which the userlists' masks name.
        if (line.rfind("    coerce-ident:", 0) == 0) continue;
        if (line == "    enabled: true" &&
            (section == "languages:" || (section == "fakelag:" && !fakelag)))
            line = "    enabled: false";
        // The bot keeps its nick when it logs in to an account of another
        // name (the scenarios' bots are all "Vorn").
        if (line == "        force-nick-equals-account: true")
            line = "        force-nick-equals-account: false";
        out << line << "\n";
        // SCRAM-SHA-256 among the SASL mechanisms it names
        if (line == "accounts:") out << "    advertise-scram: true\n";
    }
    write_file(f.dir + "/ircd.yaml", out.str());
    write_file(f.dir + "/ergo.motd", "Quillvorn end-to-end server\n");
    std::string ergo = ergo_program();
    // The database is made once: a restart keeps it.
    std::string script = "[ -e ircd.db ] || '" + ergo +
                         "' initdb --conf ircd.yaml --quiet; exec '" + ergo +
                         "' run --conf ircd.yaml";
    return {{"/bin/sh", "-c", script}, f.dir, f.dir + "/ircd.log", true, {}};
}

// ------------------------------------------------------------------ ircd-hybrid

// ircd-hybrid as the bot's user (it refuses root) in a mount namespace where
// its modules are where it was built to load them from and the stand-in
// resolver answers its look-ups; every client may flood and is not
// invisible.
inline test::sys::SpawnOptions hybrid_options(const FamilyConfig& f) {
    std::string root = ircd_package("ircd-hybrid");
    std::ostringstream c;
    c << "serverinfo {\n  name = \"irc.vorn.test\";\n  description = \"Quillvorn end-to-end "
         "server\";\n  network_name = \"VornNet\";\n  network_description = \"Quillvorn\";\n"
         "  hub = no;\n  default_max_clients = 1000;\n  max_nick_length = 9;\n";
    if (f.tls_port > 0)
        c << "  rsa_private_key_file = \"" << f.tls_key << "\";\n  tls_certificate_file = \""
          << f.tls_cert << "\";\n";
    c << "};\n"
      << "admin {\n  name = \"Vorn\";\n  description = \"Vorn\";\n  email = \"<vorn@localhost>\";\n};\n"
      << "class {\n  name = \"users\";\n  ping_time = " << f.ping_timeout
      << " seconds;\n  number_per_ip_local = 1000;\n  number_per_ip_global = 1000;\n"
         "  max_number = 1000;\n  sendq = 1 megabyte;\n  recvq = 64 kbytes;\n};\n";
    for (const std::string& a : f.listen) {
        c << "listen {\n  host = \"" << a << "\";\n  port = " << f.port << ";\n";
        if (f.tls_port > 0) c << "  flags = tls;\n  port = " << f.tls_port << ";\n";
        c << "};\n";
    }
    c << "auth {\n  user = \"*@*\";\n  class = \"users\";\n  flags = exceed_limit, can_flood;\n};\n"
      << "general {\n  throttle_count = 1000;\n  throttle_time = 0 seconds;\n"
         "  ping_cookie = no;\n  disable_auth = yes;\n  max_targets = 20;\n"
         "  invisible_on_connect = no;\n"
         "  default_floodcount = 0;\n};\n"
      << "channel {\n  max_channels = 100;\n};\n"
      << "log {\n  use_logging = no;\n};\n";
    write_file(f.dir + "/ircd.conf", c.str());
    write_file(f.dir + "/ircd.motd", "Quillvorn end-to-end server\n");
    write_file(f.dir + "/resolv.conf", f.resolv_conf);
    test::give_to_bot(f.dir + "/ircd.conf");
    auto argv = in_mount_namespace(
        {{root + "/usr/lib/ircd-hybrid", "/usr/lib/ircd-hybrid"},
         {f.dir + "/resolv.conf", "/etc/resolv.conf"}},
        {root + "/usr/sbin/ircd-hybrid", "-foreground", "-configfile", f.dir + "/ircd.conf",
         "-pidfile", f.dir + "/ircd.pid", "-logfile", f.dir + "/ircd.log.hybrid"},
        true);
    return {argv,
            f.dir,
            f.dir + "/ircd.log",
            true,
            {"LD_LIBRARY_PATH=" + ircd_package("libltdl7") + "/usr/lib/x86_64-linux-gnu"}};
}

// ------------------------------------------------------------------ ircd-irc2

// The operator block of ircd-irc2's configuration: "vornoper" with the
// password "vornoper" (MD5 crypt), allowed SET.
inline constexpr const char* kIrc2Oper =
    "O%*@127.0.0.1%$1$vornsalt$jPdUHfIeC0MiYhN3JuSfN0%vornoper%%1%Ae";

// ircd-irc2 in a mount namespace where /etc/ircd holds the generated
// configuration (read through m4, so its m4 file beside it), /var/run/ircd
// its pid and tune files, and the stand-in resolver answers its look-ups;
// without iauth.
inline test::sys::SpawnOptions irc2_options(const FamilyConfig& f) {
    std::string root = ircd_package("ircd-irc2");
    std::string etc = f.dir + "/etc", run = f.dir + "/run";
    ::mkdir(etc.c_str(), 0755);
    ::mkdir(run.c_str(), 0777);
    std::ostringstream c;
    c << "M%irc.vorn.test%%Quillvorn end-to-end server%%000A\n"
      << "A%Quillvorn%end-to-end server%vorn@localhost%%VornNet\n"
      << "Y%1%" << f.ping_timeout << "%%1000%1048576%1000.1000%1000.1000\n"
      << "I%*%%%0%1\n"
      << "P%127.0.0.1%%%" << f.port << "%\n"
      << kIrc2Oper << "\n";
    write_file(etc + "/ircd.conf", c.str());
    write_file(etc + "/ircd.m4", read_file(root + "/etc/ircd/ircd.m4"));
    write_file(etc + "/ircd.motd", "Quillvorn end-to-end server\n");
    write_file(f.dir + "/resolv.conf", f.resolv_conf);
    auto argv = in_mount_namespace(
        {{etc, "/etc/ircd"}, {run, "/var/run/ircd"}, {f.dir + "/resolv.conf", "/etc/resolv.conf"}},
        {root + "/usr/sbin/ircd", "-t", "-s"}, false);
    return {argv, f.dir, f.dir + "/ircd.log", true, {}};
}

// ------------------------------------------------------------------ ircd-ircu

// ircd-ircu as the bot's user in a mount namespace where the stand-in
// resolver answers its look-ups, with the descriptor limit it was built
// for; clients may send what they like.
inline test::sys::SpawnOptions ircu_options(const FamilyConfig& f) {
    std::string root = ircd_package("ircd-ircu");
    std::ostringstream c;
    c << "General {\n  name = \"irc.vorn.test\";\n  description = \"Quillvorn end-to-end "
         "server\";\n  numeric = 1;\n};\n"
      << "Admin {\n  Location = \"Quillvorn\";\n  Contact = \"vorn@localhost\";\n};\n"
      << "Class {\n  name = \"Users\";\n  pingfreq = " << f.ping_timeout
      << " seconds;\n  sendq = 1048576;\n  maxlinks = 1000;\n};\n"
      << "Client {\n  class = \"Users\";\n  ip = \"*@*\";\n  maxlinks = 1000;\n};\n"
      << "Port {\n  port = " << f.port << ";\n  vhost = \"127.0.0.1\";\n};\n"
      << "features {\n  \"PPATH\" = \"" << f.dir << "/ircd.pid\";\n  \"MPATH\" = \"" << f.dir
      << "/ircd.motd\";\n  \"NODNS\" = \"TRUE\";\n  \"CLIENT_FLOOD\" = \"65536\";\n"
         "  \"NICKLEN\" = \"9\";\n};\n";
    write_file(f.dir + "/ircd.conf", c.str());
    write_file(f.dir + "/ircd.motd", "Quillvorn end-to-end server\n");
    write_file(f.dir + "/resolv.conf", f.resolv_conf);
    auto argv = in_mount_namespace({{f.dir + "/resolv.conf", "/etc/resolv.conf"}},
                                   {root + "/usr/sbin/ircd-ircu", "-n", "-f", f.dir + "/ircd.conf"},
                                   true, "ulimit -n 1048576");
    return {argv, f.dir, f.dir + "/ircd.log", true, {}};
}

}  // namespace vorn::e2e
