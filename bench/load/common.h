// The load benchmark, what its parts share: the clock, the way out, the
// scratch directories and processes of the test kit, the bot's CPU time and
// memory, statistics, the options and the table of figures.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "scratch_dir.h"
#include "sys.h"

namespace vorn::load {

namespace sys = vorn::test::sys;
using vorn::test::read_file;
using Clock = std::chrono::steady_clock;

inline double now_ms() {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// The bot detaches and runs as another user, so it outlives this process
// unless stopped: a run that gives up stops it by its pid.
inline pid_t running_bot = -1;

[[noreturn]] inline void die(const std::string& why) {
    std::fprintf(stderr, "vorn_load: %s\n", why.c_str());
    if (running_bot > 0) ::kill(running_bot, SIGTERM);
    std::exit(2);
}

// ------------------------------------------------------------------ files and processes

// A fresh directory /tmp/vorn-load-<tag>-XXXXXX that the bot's user may
// write; removed at exit unless VORN_LOAD_KEEP is set.
struct TempDir : test::ScratchDir {
    explicit TempDir(const std::string& tag)
        : ScratchDir("vorn-load-" + tag, Owner::Bot, die, "VORN_LOAD_KEEP") {}
};

// The kit's child process in its own process group, output to a log file;
// stopped (SIGTERM, then SIGKILL) by its pid when it goes out of scope. The
// fleet's descriptors run far above 1024: the child closes all below 65536.
struct Process : test::Process {
    Process(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log)
        : test::Process({argv, cwd, log, true, {}, 65536}, die) {}
};

// A connection to the loopback `port`, from the loopback address `from`
// (127.0.0.x) when given.
inline int start_connect(int port, const char* from = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa = sys::loopback4(port);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (from != nullptr) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &src.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ------------------------------------------------------------------ the bot's cost

// CPU time of a process in milliseconds: the scheduler's nanosecond count
// where the kernel keeps one, else utime+stime of /proc/<pid>/stat.
inline double cpu_ms(pid_t pid) {
    std::string sched = read_file("/proc/" + std::to_string(pid) + "/schedstat");
    if (!sched.empty()) return std::strtod(sched.c_str(), nullptr) / 1e6;
    std::string st = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t p = st.rfind(')');
    if (p == std::string::npos) return 0;
    std::istringstream in(st.substr(p + 2));
    std::string f;
    long ut = 0, stime = 0;
    for (int field = 3; in >> f; ++field) {
        if (field == 14) ut = std::atol(f.c_str());
        if (field == 15) {
            stime = std::atol(f.c_str());
            break;
        }
    }
    return static_cast<double>(ut + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// VmRSS in KiB.
// A figure of /proc/<pid>/status in KiB: VmRSS (the resident set) or
// RssAnon (its private part: heap, stacks, written data; the rest is pages
// of the program and its shared libraries).
inline long rss_kib(pid_t pid, const std::string& field = "VmRSS:") {
    std::string s = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t p = s.find(field);
    return p == std::string::npos ? -1 : std::atol(s.c_str() + p + field.size());
}

// ------------------------------------------------------------------ statistics

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double pct(double p) {
        if (v.empty()) return -1;
        std::sort(v.begin(), v.end());
        std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
        return v[std::min(k, v.size() - 1)];
    }
    double median() { return pct(0.5); }
    double max() { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }
};

// ------------------------------------------------------------------ options

struct Options {
    std::string vorn;
    std::string klass = "both";  // open, default or both
    int runs = 1;                // repetitions of each case of the default-class run
    int members = 1000;          // members of the text channel
    int lines = 100000;          // public lines for the CPU figure
    int aop_samples = 200;
    int big = 10000;             // the large channel of the growth figure (0: none)
    double settle_ms = 12000;    // pause between default-class cases (server penalties decay)
    std::string cases = "kfgd";  // default-class cases: known joins, flood 8, flood 20, deop
    int kick_targets = 0;        // the default-class run's KICKTARGETS (0: none, one nick a KICK)
    int busy = 300;              // seconds of the busy channel of the wave run (0: none)
};

// ------------------------------------------------------------------ the table

struct Row {
    std::string what, value, goal;
};
inline std::vector<Row> table;

// A figure with `decimals` places.
inline std::string fmt(int decimals, double a) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, a);
    return b;
}
inline void row(const std::string& what, const std::string& value, const std::string& goal = "") {
    table.push_back({what, value, goal});
    std::printf("  %-52s %s\n", what.c_str(), value.c_str());
    std::fflush(stdout);
}

}  // namespace vorn::load
