// The end-to-end harness, the server families: which IRC server the suite
// runs on (VORN_E2E_IRCD: ngircd, inspircd, ergo, hybrid, irc2 or ircu), where
// the unpacked ones live, and the stand-ins they need to start on loopback: a
// resolver that answers NXDOMAIN at once and a private mount namespace with
// the compiled-in paths bound to the scenario's directory.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bot_user.h"
#include "process.h"

namespace vorn::e2e {

enum class Ircd { Ngircd, Inspircd, Ergo, Hybrid, Irc2, Ircu };

inline const char* ircd_name(Ircd k) {
    switch (k) {
        case Ircd::Ngircd:
            return "ngircd";
        case Ircd::Inspircd:
            return "inspircd";
        case Ircd::Ergo:
            return "ergo";
        case Ircd::Hybrid:
            return "hybrid";
        case Ircd::Irc2:
            return "irc2";
        case Ircd::Ircu:
            return "ircu";
    }
    return "?";
}

// The server VORN_E2E_IRCD names; ngircd when it names none (or one unknown).
inline Ircd ircd_from_env() {
    const char* s = std::getenv("VORN_E2E_IRCD");
    if (!s) return Ircd::Ngircd;
    for (Ircd k : {Ircd::Inspircd, Ircd::Ergo, Ircd::Hybrid, Ircd::Irc2, Ircd::Ircu})
        if (std::string(s) == ircd_name(k)) return k;
    return Ircd::Ngircd;
}

// Where scripts/fetch-ircds unpacked the Debian servers (VORN_IRCD_ROOT, or
// .ircds in the source tree), each under its package's name.
inline std::string ircd_root() {
    const char* s = std::getenv("VORN_IRCD_ROOT");
    return s && *s ? s : std::string(VORN_SOURCE_DIR) + "/.ircds";
}
inline std::string ircd_package(const std::string& package) { return ircd_root() + "/" + package; }
// Ergo, built for this machine beside the project (VORN_ERGO names another).
inline std::string ergo_program() {
    const char* s = std::getenv("VORN_ERGO");
    return s && *s ? s : std::string(VORN_SOURCE_DIR) + "/../shared/servers/ergo/ergo";
}

// ------------------------------------------------------------------ resolver

// A resolver on 127.53.x.y port 53 that answers every query with NXDOMAIN at
// once, so that a server which looks every client up lets it in without
// waiting for its resolver's time-out. Answers until it goes out of scope.
class NxdomainResolver {
public:
    NxdomainResolver() {
        std::random_device rd;
        for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            address_ =
                "127.53." + std::to_string(rd() % 250 + 1) + "." + std::to_string(rd() % 250 + 1);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(53);
            ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
                fd_ = fd;
            else
                ::close(fd);
        }
        if (fd_ < 0) {
            ADD_FAILURE() << "no loopback address for the stand-in resolver";
            return;
        }
        thread_ = std::thread([this]() { serve(); });
    }
    NxdomainResolver(const NxdomainResolver&) = delete;
    NxdomainResolver& operator=(const NxdomainResolver&) = delete;
    ~NxdomainResolver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    // A resolv.conf that names only this resolver.
    std::string resolv_conf() const {
        return "nameserver " + address_ + "\noptions timeout:1 attempts:1\n";
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 12) continue;
            // The header and the question, flagged as an answer: NXDOMAIN,
            // recursion available, nothing in the other sections.
            std::size_t end = 12;
            while (end < static_cast<std::size_t>(n) && q[end] != 0) end += q[end] + 1u;
            end = std::min<std::size_t>(end + 5, static_cast<std::size_t>(n));
            q[2] = static_cast<unsigned char>(0x80 | (q[2] & 0x01));
            q[3] = 0x83;
            for (int i = 6; i < 12; ++i) q[i] = 0;
            ::sendto(fd_, q, end, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    int fd_ = -1;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ------------------------------------------------------------------ mount namespace

// The words that run `argv` in a private mount namespace where each
// (source, target) of `binds` is bound over the target, as the bot's user
// when `unprivileged` (the servers that refuse the super-user), after the
// shell commands of `prelude` (run as root). Needs root.
inline std::vector<std::string> in_mount_namespace(
    const std::vector<std::pair<std::string, std::string>>& binds,
    const std::vector<std::string>& argv, bool unprivileged, const std::string& prelude = "") {
    std::string script = "set -e\n" + prelude + "\n";
    auto quote = [](const std::string& s) { return "'" + s + "'"; };
    for (const auto& [source, target] : binds)
        script += "mount --bind " + quote(source) + " " + quote(target) + "\n";
    script += "exec";
    if (unprivileged)
        for (const auto& w : test::as_bot_user()) script += " " + quote(w);
    for (const auto& w : argv) script += " " + quote(w);
    script += "\n";
    return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script};
}

}  // namespace vorn::e2e
