// The process runner of the tests and the load benchmark, and loopback
// ports, without GoogleTest: child processes (by default in their own
// process group), a free loopback port, loopback connects and the wait for a
// listening port. A call that can fail takes the caller's Report (report.h)
// and then returns its failure value.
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

#include "bot_user.h"
#include "report.h"

namespace vorn::test::sys {

using test::Report;

// ------------------------------------------------------------------ processes

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path unless `path` is given
    std::string cwd;                // empty: this process's
    std::string log;                // stdout and stderr (and stdin, opened read-write)
    bool die_with_parent = true;    // PR_SET_PDEATHSIG (lost when the uid changes)
    std::vector<std::string> env;   // extra NAME=value entries
    int close_below = 1024;         // the child closes descriptors 3 to close_below - 1
    std::string path{};             // the program to run; empty: argv[0]
    int in_fd = -1;                 // without a log: standard input; -1: /dev/null, writable
    int out_fd = -1;                // without a log: standard output (and error unless err_fd)
    int err_fd = -1;                // without a log: standard error
    int keep_fd = -1;               // one descriptor (3 or above) the child keeps open
    bool own_group = true;          // the child leads a process group of its own
    bool new_session = false;       // ... and a session: no controlling terminal
    bool as_bot = false;            // the child becomes the bot's user (when the caller is root)
};

// In the child of spawn(): its descriptors, directory, signals and user as
// `o` names them, then the program; never returns.
[[noreturn]] inline void child_exec(const SpawnOptions& o, std::vector<char*>& args,
                                    std::vector<char*>& envp, pid_t parent) {
    if (o.new_session)
        ::setsid();
    else if (o.own_group)
        ::setpgid(0, 0);
    if (o.die_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
    }
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
    if (!o.log.empty() || o.out_fd >= 0) {
        int in = !o.log.empty() ? ::open(o.log.c_str(), O_RDWR | O_CREAT | O_APPEND, 0666)
                 : o.in_fd >= 0 ? o.in_fd
                                : ::open("/dev/null", O_RDWR);
        int out = o.log.empty() ? o.out_fd : in;
        int err = o.log.empty() && o.err_fd >= 0 ? o.err_fd : out;
        if (in >= 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
        }
    }
    // Descriptors of the starting process stay out of the child.
    for (int fd = 3; fd < o.close_below; ++fd)
        if (fd != o.keep_fd) ::close(fd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < 32; s++) ::signal(s, SIG_DFL);
    if (o.as_bot && !become_bot_user()) ::_exit(126);
    ::execve(o.path.empty() ? args[0] : o.path.c_str(), args.data(), envp.data());
    ::_exit(127);
}

// Starts a child with what `o` names; its pid, or -1 (reported) when it
// could not fork. The caller owns the child: it stops and reaps it.
inline pid_t spawn(const SpawnOptions& o, Report fail = nullptr) {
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
        report(fail, std::string("fork: ") + std::strerror(errno));
        return -1;
    }
    if (pid == 0) child_exec(o, args, envp, parent);
    if (o.own_group && !o.new_session) ::setpgid(pid, pid);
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
inline int free_port(Report fail = nullptr) {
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
    report(fail, "no free loopback port");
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
