// What the end-to-end harness and the load benchmark both ask of the system,
// without GoogleTest: the unprivileged user that runs the bot, a scratch
// directory that user may write, child processes in their own process group,
// and loopback ports. A call that can fail takes the caller's Report, through
// which the harness adds a test failure and the benchmark dies with a
// message, and then returns its failure value.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test::sys {

// Turns an error text into the caller's own failure; it may not return.
using Report = void (*)(const std::string& what);

// The unprivileged user that runs the bot when the caller is root.
inline constexpr uid_t kBotUid = 65534;
inline constexpr gid_t kBotGid = 65534;

// The words that put the bot's user in front of a command when the caller is
// root (the programs refuse the super-user); none otherwise.
inline std::vector<std::string> as_bot_user() {
    if (::geteuid() != 0) return {};
    return {"/usr/bin/setpriv", std::string("--reuid=") + std::to_string(kBotUid),
            std::string("--regid=") + std::to_string(kBotGid), "--clear-groups", "--"};
}

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    ::chmod(path.c_str(), mode);
}

// Gives a file or directory to the bot's user when the caller is root;
// false when that fails.
inline bool give_to_bot(const std::string& path) {
    return ::geteuid() != 0 || ::chown(path.c_str(), kBotUid, kBotGid) == 0;
}

// A fresh directory /tmp/<prefix>-<tag>-XXXXXX, writable by the bot's user,
// removed with everything in it at scope exit unless the environment
// variable named `keep` is set.
class TempDir {
public:
    TempDir(const std::string& prefix, const std::string& tag, const char* keep, Report fail)
        : keep_(keep), fail_(fail) {
        std::string tmpl = "/tmp/";
        tmpl += prefix;
        tmpl += '-';
        tmpl += tag;
        tmpl += "-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) {
            fail_(std::string("mkdtemp: ") + std::strerror(errno));
            return;
        }
        path_ = buf.data();
        ::chmod(path_.c_str(), 0755);
        if (!give_to_bot(path_)) fail_(std::string("chown ") + path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        if (path_.empty() || std::getenv(keep_) != nullptr) return;
        ::nftw(
            path_.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file the bot's user owns (the bot rewrites its userlist).
    void put(const std::string& name, const std::string& text) const {
        std::string p = *this / name;
        write_file(p, text, 0644);
        if (!give_to_bot(p)) fail_(std::string("chown ") + p);
    }

private:
    std::string path_;
    const char* keep_;
    Report fail_;
};

// ------------------------------------------------------------------ processes

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::string cwd;                // empty: this process's
    std::string log;                // stdout and stderr (and stdin, opened read-write)
    bool die_with_parent = true;    // PR_SET_PDEATHSIG (lost when the uid changes)
    std::vector<std::string> env;   // extra NAME=value entries
    int close_below = 1024;         // the child closes descriptors 3 to close_below - 1
};

// Starts a child in its own process group with what `o` names; its pid, or
// -1 when it could not fork. The caller owns the child: it stops and reaps it.
inline pid_t spawn(const SpawnOptions& o, Report fail) {
    // Everything the child needs is built here: after fork it only calls the system.
    std::vector<std::string> words = o.argv;
    std::vector<char*> args;
    for (auto& a : words) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& e : o.env) {
        // An extra entry replaces the inherited one of the same name.
        std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(envs, [&](const std::string& x) { return x.rfind(name, 0) == 0; });
        envs.push_back(e);
    }
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        fail(std::string("fork: ") + std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        if (o.die_with_parent) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
        }
        if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
        if (!o.log.empty()) {
            int fd = ::open(o.log.c_str(), O_RDWR | O_CREAT | O_APPEND, 0666);
            if (fd >= 0) {
                ::dup2(fd, 0);
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                if (fd > 2) ::close(fd);
            }
        }
        // Descriptors of the starting process stay out of the child.
        for (int fd = 3; fd < o.close_below; ++fd) ::close(fd);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

// ------------------------------------------------------------------ ports

// 127.0.0.1:port.
inline sockaddr_in loopback4(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// A loopback TCP port that is free right now, or -1. Random start so that
// parallel processes rarely race for the same one.
inline int free_port(Report fail) {
    static std::mt19937 rng(
        static_cast<unsigned>(::getpid()) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int tries = 0; tries < 200; ++tries) {
        int port = 20000 + static_cast<int>(rng() % 40000);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) continue;
        sockaddr_in sa = loopback4(port);
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok) return port;
    }
    fail("no free loopback port");
    return -1;
}

// Connects `fd` to the address `sa` and turns off Nagle's delay; the
// descriptor, or -1 (with `fd` closed) when nothing listens there.
template <class Address>
inline int connect_nodelay(int fd, const Address& sa) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Connects to 127.0.0.1:port, from the loopback address `from` when given
// (another address of 127/8: a peer of its own); -1 when nothing listens.
inline int connect_loopback(int port, const char* from = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from != nullptr) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &src.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return connect_nodelay(fd, loopback4(port));
}

// Connects to [::1]:port; -1 when nothing listens there.
inline int connect_loopback6(int port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    sa.sin6_addr = in6addr_loopback;
    return connect_nodelay(fd, sa);
}

// Waits until something accepts on 127.0.0.1:port; false at the deadline.
inline bool wait_for_port(int port, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = connect_loopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace vorn::test::sys
