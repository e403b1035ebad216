// The load benchmark: a real InspIRCd on loopback, the Release bot on it as
// a separate (unprivileged) process, and a fleet of IRC clients driven by one
// epoll loop in this thread. It measures what users of a busy network feel
// (auto-op and flood reaction against the server's own JOIN echo, join
// bursts) and what the bot costs (CPU per public line, memory per member),
// once with the server's flood penalties off and once with its default
// connect class. A manual tool: bench/load/run builds and starts it.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files.h"
#include "sys.h"

namespace {

namespace sys = vorn::test::sys;
using vorn::test::read_file;
using Clock = std::chrono::steady_clock;

double now_ms() {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// The bot detaches and runs as another user, so it outlives this process
// unless stopped: a run that gives up stops it by its pid.
pid_t running_bot = -1;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "vorn_load: %s\n", why.c_str());
    if (running_bot > 0) ::kill(running_bot, SIGTERM);
    std::exit(2);
}

// ------------------------------------------------------------------ files and processes

// A fresh directory /tmp/vorn-load-<tag>-XXXXXX that the bot's user may
// write; removed at exit unless VORN_LOAD_KEEP is set.
struct TempDir : sys::TempDir {
    explicit TempDir(const std::string& tag)
        : sys::TempDir("vorn-load", tag, "VORN_LOAD_KEEP", die) {}
};

// A child in its own process group, output to a log file; stopped (SIGTERM,
// then SIGKILL) by its pid when it goes out of scope.
class Process {
public:
    // The fleet's descriptors run far above 1024: the child closes all below 65536.
    Process(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log)
        : pid_(sys::spawn({argv, cwd, log, true, {}, 65536}, die)) {}
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 150 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running()) ::kill(-pid_, SIGKILL);
        if (running()) ::kill(pid_, SIGKILL);
        int st = 0;
        if (!done_) ::waitpid(pid_, &st, 0);
    }
    pid_t pid() const { return pid_; }
    bool running() {
        if (done_) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) done_ = true;
        return !done_;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

int start_connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa = sys::loopback4(port);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ------------------------------------------------------------------ the bot's cost

// CPU time of a process in milliseconds: the scheduler's nanosecond count
// where the kernel keeps one, else utime+stime of /proc/<pid>/stat.
double cpu_ms(pid_t pid) {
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
long rss_kib(pid_t pid, const std::string& field = "VmRSS:") {
    std::string s = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t p = s.find(field);
    return p == std::string::npos ? -1 : std::atol(s.c_str() + p + field.size());
}

// ------------------------------------------------------------------ the client fleet

// One line from the server, split in place (views into the read buffer).
struct Msg {
    std::string_view prefix, nick, command;
    std::string_view params[64];  // InspIRCd sends up to 20 mode parameters and more
    int count = 0;
    std::string_view param(int n) const { return n < count ? params[n] : std::string_view{}; }
    std::string_view last() const { return count > 0 ? params[count - 1] : std::string_view{}; }
};

void split(std::string_view s, Msg& m) {
    m = Msg{};
    std::size_t i = 0;
    auto word = [&]() {
        std::size_t j = s.find(' ', i);
        if (j == std::string_view::npos) j = s.size();
        std::string_view w = s.substr(i, j - i);
        i = j;
        while (i < s.size() && s[i] == ' ') ++i;
        return w;
    };
    if (!s.empty() && s[0] == ':') {
        m.prefix = word().substr(1);
        m.nick = m.prefix.substr(0, m.prefix.find('!'));
    }
    m.command = word();
    while (i < s.size() && m.count < 64) {
        if (s[i] == ':') {
            m.params[m.count++] = s.substr(i + 1);
            break;
        }
        m.params[m.count++] = word();
    }
}

bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Many client connections on one epoll set. Every line reaches `on_line`
// (after the fleet's own handling of PING and the welcome); scenarios set it
// and pump until their condition holds or their deadline passes.
class Fleet {
public:
    struct Conn {
        int fd = -1;
        std::string nick, user;
        std::string in, out;
        bool registered = false, closed = false, want_out = false;
    };

    Fleet(int port) : port_(port) {
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (ep_ < 0) die("epoll_create1");
    }
    ~Fleet() {
        for (auto& c : conns_)
            if (c.fd >= 0) ::close(c.fd);
        ::close(ep_);
    }
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    std::function<void(int, const Msg&)> on_line;
    std::vector<std::string> modes_on_connect;  // e.g. "+d": sent once registered

    // Connects a client and sends its registration; its index.
    int add(const std::string& nick, const std::string& user) {
        int fd = start_connect(port_);
        if (fd < 0) die("connect: " + std::string(std::strerror(errno)));
        conns_.push_back(Conn{});
        Conn& c = conns_.back();
        c.fd = fd;
        c.nick = nick;
        c.user = user;
        int idx = static_cast<int>(conns_.size()) - 1;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u32 = static_cast<uint32_t>(idx);
        c.want_out = true;
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
        c.out = "NICK " + nick + "\r\nUSER " + user + " 0 * :load client\r\n";
        return idx;
    }
    // Connects `n` clients in waves and waits until all are registered.
    std::vector<int> add_many(const std::string& nick_base, const std::string& user_base, int n,
                              double timeout_ms = 120000) {
        std::vector<int> ids;
        double end = now_ms() + timeout_ms;
        for (int i = 0; i < n; ++i) {
            ids.push_back(add(nick_base + std::to_string(i), user_base + std::to_string(i)));
            if (ids.size() % 100 == 0)
                pump_until(end, [&] { return pending_registrations() < 100; });
        }
        if (!pump_until(end, [&] { return pending_registrations() == 0; }))
            die("clients did not register in time");
        return ids;
    }
    int pending_registrations() const {
        int n = 0;
        for (const auto& c : conns_)
            if (!c.registered && !c.closed) ++n;
        return n;
    }

    void send(int i, std::string_view line) {
        Conn& c = conns_[static_cast<std::size_t>(i)];
        if (c.closed) return;
        c.out.append(line);
        c.out.append("\r\n");
        flush(i);
    }
    // A batch of lines written with one system call where they fit.
    void send_raw(int i, std::string_view text) {
        Conn& c = conns_[static_cast<std::size_t>(i)];
        if (c.closed) return;
        c.out.append(text);
        flush(i);
    }
    Conn& conn(int i) { return conns_[static_cast<std::size_t>(i)]; }
    bool all_sent() const {
        for (const auto& c : conns_)
            if (!c.out.empty() && !c.closed) return false;
        return true;
    }
    // Drops a client (its socket closed: the server sees it quit).
    void drop(int i) {
        Conn& c = conns_[static_cast<std::size_t>(i)];
        if (c.fd >= 0) {
            ::epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
            ::close(c.fd);
        }
        c.fd = -1;
        c.closed = true;
    }

    // Runs the loop until done() or the deadline (now_ms() clock); done()'s result.
    bool pump_until(double deadline, const std::function<bool()>& done) {
        epoll_event evs[256];
        while (!done()) {
            double left = deadline - now_ms();
            if (left <= 0) return false;
            int n = ::epoll_wait(ep_, evs, 256, static_cast<int>(std::min(left, 20.0)) + 1);
            for (int k = 0; k < n; ++k) {
                int i = static_cast<int>(evs[k].data.u32);
                if (evs[k].events & EPOLLOUT) flush(i);
                if (evs[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) receive(i);
            }
        }
        return true;
    }
    void pump_for(double ms) {
        double end = now_ms() + ms;
        pump_until(end, [] { return false; });
    }

private:
    void flush(int i) {
        Conn& c = conns_[static_cast<std::size_t>(i)];
        while (!c.out.empty() && !c.closed) {
            ssize_t n = ::write(c.fd, c.out.data(), c.out.size());
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN) break;
                drop(i);
                return;
            }
            c.out.erase(0, static_cast<std::size_t>(n));
        }
        bool want = !c.out.empty();
        if (want != c.want_out && !c.closed) {
            epoll_event ev{};
            ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
            ev.data.u32 = static_cast<uint32_t>(i);
            ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
            c.want_out = want;
        }
    }
    void receive(int i) {
        char buf[65536];
        for (;;) {
            Conn& c = conns_[static_cast<std::size_t>(i)];
            if (c.closed) return;
            ssize_t n = ::read(c.fd, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                drop(i);
                return;
            }
            if (n < 0) return;
            // An ACK at once: a delayed one would hold the server's next line
            // to this client behind Nagle's rule, and time the client, not the bot.
            int one = 1;
            ::setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            c.in.append(buf, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (;;) {
                std::size_t e = c.in.find('\n', start);
                if (e == std::string::npos) break;
                std::size_t len = e - start;
                if (len > 0 && c.in[e - 1] == '\r') --len;
                handle(i, std::string_view(c.in).substr(start, len));
                start = e + 1;
                if (conns_[static_cast<std::size_t>(i)].closed) return;
            }
            conns_[static_cast<std::size_t>(i)].in.erase(0, start);
            if (static_cast<std::size_t>(n) < sizeof buf) return;
        }
    }
    void handle(int i, std::string_view raw) {
        Msg m;
        split(raw, m);
        Conn& c = conns_[static_cast<std::size_t>(i)];
        if (m.command == "PING") {
            send(i, "PONG :" + std::string(m.last()));
            return;
        }
        if (m.command == "001") {
            c.registered = true;
            for (const auto& md : modes_on_connect) send(i, "MODE " + c.nick + " " + md);
        }
        if (m.command == "433" || m.command == "432") die("nick refused: " + std::string(raw));
        if (trace_ && i == 0)
            std::fprintf(stderr, "[%d] %.*s\n", i, static_cast<int>(raw.size()), raw.data());
        if (on_line) on_line(i, m);
    }
    // VORN_LOAD_TRACE: every line the first client (the owner) reads, on stderr.
    bool trace_ = std::getenv("VORN_LOAD_TRACE") != nullptr;

    int port_;
    int ep_ = -1;
    std::vector<Conn> conns_;
};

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
};

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--vorn")
            o.vorn = val();
        else if (a == "--class")
            o.klass = val();
        else if (a == "--runs")
            o.runs = std::atoi(val().c_str());
        else if (a == "--members")
            o.members = std::atoi(val().c_str());
        else if (a == "--lines")
            o.lines = std::atoi(val().c_str());
        else if (a == "--aop-samples")
            o.aop_samples = std::atoi(val().c_str());
        else if (a == "--big")
            o.big = std::atoi(val().c_str());
        else if (a == "--cases")
            o.cases = val();
        else if (a == "--kicktargets")
            o.kick_targets = std::atoi(val().c_str());
        else if (a == "--settle")
            o.settle_ms = std::atof(val().c_str()) * 1000;
        else if (a == "--quick") {
            o.members = 200;
            o.lines = 20000;
            o.aop_samples = 50;
            o.big = 0;
            o.settle_ms = 6000;
        } else {
            std::printf(
                "usage: vorn_load --vorn PATH [--class open|default|both] [--runs N] [--cases kfgd]\n"
                "       [--members N] [--lines N] [--aop-samples N] [--big N] [--settle S] "
                "[--kicktargets N] [--quick]\n");
            std::exit(a == "--help" ? 0 : 2);
        }
    }
    if (o.vorn.empty()) die("--vorn PATH is required");
    if (o.klass != "open" && o.klass != "default" && o.klass != "both")
        die("--class open|default|both");
    return o;
}

// ------------------------------------------------------------------ the server and the bot

// InspIRCd on 127.0.0.1 with a generated configuration. `open`: no flood
// penalty at all (the bot's own speed); else the connect class of Debian's
// configuration (threshold 10, 8 KiB receive and soft send queues; the
// defaults of 1 command per second and fakelag), with only the per-address
// limits raised so that the whole fleet may connect from loopback.
class Server {
public:
    Server(bool open) : dir_("ircd") {
        port_ = sys::free_port(die);
        std::ostringstream c;
        c << "<server name=\"irc.load.test\" description=\"load\" network=\"LoadNet\">\n"
          << "<admin name=\"Load\" nick=\"Load\" email=\"load@localhost\">\n"
          << "<bind address=\"127.0.0.1\" port=\"" << port_ << "\" type=\"clients\">\n"
          << "<module name=\"deaf\">\n<module name=\"auditorium\">\n"
          << "<auditorium opvisible=\"no\" opcansee=\"yes\" opercansee=\"yes\">\n"
          << "<connect allow=\"*\" timeout=\"60\" pingfreq=\"600\" localmax=\"30000\" "
             "globalmax=\"30000\" limit=\"30000\" maxchans=\"500\" resolvehostnames=\"no\" "
             "useident=\"no\" ";
        if (open)
            c << "threshold=\"100000000\" commandrate=\"100000000\" fakelag=\"no\" "
                 "hardsendq=\"268435456\" softsendq=\"16777216\" recvq=\"16777216\">\n";
        else
            c << "threshold=\"10\" hardsendq=\"262144\" softsendq=\"8192\" recvq=\"8192\">\n";
        c << "<cidr ipv4clone=\"32\" ipv6clone=\"128\">\n"
          << "<files motd=\"" << (dir_ / "motd") << "\">\n"
          << "<dns server=\"127.0.0.1\" timeout=\"1\">\n"
          << "<pid file=\"" << (dir_ / "inspircd.pid") << "\">\n"
          << "<limits maxnick=\"30\" maxchan=\"64\">\n"
          << "<options syntaxhints=\"no\" announcets=\"yes\" pingwarning=\"0\">\n"
          << "<security hideserver=\"\" userstats=\"Pu\" flatlinks=\"no\" hidebans=\"no\" "
             "maxtargets=\"20\">\n"
          << "<performance quietbursts=\"yes\" softlimit=\"30000\" somaxconn=\"4096\" "
             "netbuffersize=\"65536\">\n"
          << "<whowas groupsize=\"10\" maxgroups=\"1000\" maxkeep=\"3d\">\n";
        dir_.put("motd", "load\n");
        dir_.put("inspircd.conf", c.str());
        proc_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/inspircd", "--nofork", "--nopid", "--runasroot",
                                     "--config", dir_ / "inspircd.conf"},
            dir_.path(), dir_ / "ircd.log");
        if (!sys::wait_for_port(port_, Clock::now() + std::chrono::seconds(10)))
            die("inspircd did not listen:\n" + read_file(dir_ / "ircd.log"));
    }
    int port() const { return port_; }
    pid_t pid() const { return proc_->pid(); }

private:
    TempDir dir_;
    int port_ = -1;
    std::unique_ptr<Process> proc_;
};

std::string user_entry(const std::string& handle, const std::string& mask, int level, bool aop) {
    std::string s = "\nhandle\t\t" + handle + "\nmask\t\t" + mask + "\n";
    if (aop) s += "aop\n";
    return s + "channel\t\t*\naccess\t\t" + std::to_string(level) + "\n";
}

constexpr int kKnown = 50;  // users on the bot's userlist (known0 .. known49)

// The bot with its configuration and userlist: the owner and kKnown auto-op
// users; every channel of `channels` with the settings of its line.
class Bot {
public:
    // `server` holds the lines under the SERVER line (SENDQ, KICKTARGETS).
    Bot(const std::string& program, int port, const std::vector<std::string>& channels,
        const std::string& server = "")
        : dir_("bot") {
        std::ostringstream c;
        c << "SERVER 127.0.0.1 " << port << "\n"
          << server << "NICK Vorn\nLOGIN qvorn\nIRCNAME load\n"
          << "CMDCHAR !\nUSERFILE users\nSET CDELAY 1\n";
        for (const auto& ch : channels) c << ch << "\n";
        dir_.put("vorn.set", c.str());
        std::string users = user_entry("owner", "*!*owner@*", 100, true);
        for (int i = 0; i < kKnown; ++i)
            users += user_entry("known" + std::to_string(i), "*!*kn" + std::to_string(i) + "@*", 50,
                                true) +
                     "prot\t\t2\n";
        dir_.put("users", users);
        dir_.put("bot.log", "");
        std::vector<std::string> argv = sys::as_bot_user();
        // Without -d: the debug log stays off, as in use; -r is a safety net.
        for (const char* a : {"-r", "7200", "-f", "vorn.set"}) argv.emplace_back(a);
        argv.insert(argv.end() - 4, program);
        proc_ = std::make_unique<Process>(argv, dir_.path(), dir_ / "bot.log");
    }
    // The bot's own pid (setpriv executes it in place, and the bot, without
    // -d, detaches: its pid file names the process that runs).
    pid_t pid() {
        if (pid_ > 0) return pid_;
        for (int i = 0; i < 200 && pid_ <= 0; ++i) {
            std::string s = read_file(dir_ / "vorn.pid");
            pid_ = s.empty() ? -1 : std::atoi(s.c_str());
            if (pid_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (pid_ <= 0) die("the bot wrote no pid file:\n" + read_file(dir_ / "bot.log"));
        running_bot = pid_;
        return pid_;
    }
    ~Bot() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && pid_ > 0 && ::kill(pid_, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (pid_ > 0 && ::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
        running_bot = -1;
    }

private:
    TempDir dir_;
    std::unique_ptr<Process> proc_;
    pid_t pid_ = -1;
};

// ------------------------------------------------------------------ the table

struct Row {
    std::string what, value, goal;
};
std::vector<Row> table;

// A figure with `decimals` places.
std::string fmt(int decimals, double a) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, a);
    return b;
}
void row(const std::string& what, const std::string& value, const std::string& goal = "") {
    table.push_back({what, value, goal});
    std::printf("  %-52s %s\n", what.c_str(), value.c_str());
    std::fflush(stdout);
}

// ------------------------------------------------------------------ one run

// What the scenarios share: the fleet, the owner's client (level 100, opped by
// the bot on every channel) and who is on which channel.
struct Run {
    Fleet& fleet;
    pid_t bot;
    int owner;
    double echo_ms = 0;  // the server's median JOIN echo, once measured
    double deadline(double ms) const { return now_ms() + ms; }

    // The owner joins `chan` and waits for the bot's +o on him.
    void owner_join(const std::string& chan) {
        bool opped = false;
        fleet.on_line = [&](int i, const Msg& m) {
            if (i == owner && m.command == "MODE" && m.nick == "Vorn" && ieq(m.param(0), chan) &&
                ieq(m.last(), fleet.conn(owner).nick))
                opped = true;
        };
        // A bot still waiting for its WHO reply (its own lines delayed by
        // the server) does not know yet that it may op: join again.
        for (int attempt = 0; attempt < 4 && !opped; ++attempt) {
            if (attempt > 0) fleet.send(owner, "PART " + chan);
            fleet.send(owner, "JOIN " + chan);
            fleet.pump_until(deadline(15000), [&] { return opped; });
        }
        if (!opped) die("the owner was not opped on " + chan);
    }
    // Joins the clients to `chan`, all at once; waits for every JOIN echo.
    // With `keep_watch` the handler set before goes on seeing every line.
    void join_all(const std::vector<int>& ids, const std::string& chan, double timeout = 300000,
                  bool keep_watch = false) {
        std::size_t joined = 0;
        std::vector<char> seen(static_cast<std::size_t>(ids.back() + 1), 0);
        std::function<void(int, const Msg&)> outer;
        if (keep_watch) outer = fleet.on_line;
        fleet.on_line = [&](int i, const Msg& m) {
            if (outer) outer(i, m);
            if (m.command == "JOIN" && m.nick == fleet.conn(i).nick &&
                !seen[static_cast<std::size_t>(i)]) {
                seen[static_cast<std::size_t>(i)] = 1;
                ++joined;
            }
        };
        for (int i : ids) fleet.send(i, "JOIN " + chan);
        if (!fleet.pump_until(deadline(timeout), [&] { return joined == ids.size(); }))
            die("not every client joined " + chan);
        fleet.on_line = outer;
    }
    // Waits until the bot's CPU time has not moved for `quiet_ms`.
    double settle_cpu(double quiet_ms = 600, double timeout = 120000) {
        double end = now_ms() + timeout;
        double last = cpu_ms(bot), since = now_ms();
        while (now_ms() < end) {
            fleet.pump_for(50);
            double c = cpu_ms(bot);
            if (c - last > 0.5) {
                last = c;
                since = now_ms();
            } else if (now_ms() - since >= quiet_ms) {
                break;
            }
        }
        return last;
    }
};

// Auto-op latency: one known user joins and parts `samples` times; JOIN sent
// to the JOIN echo (the server's own speed) and to the bot's +o.
void measure_autoop(Run& r, int samples) {
    int who = r.fleet.add("Opme", "kn7");
    r.fleet.pump_until(r.deadline(10000), [&] { return r.fleet.conn(who).registered; });
    Stats echo, op;
    for (int s = 0; s < samples; ++s) {
        double sent = 0, t_echo = -1, t_op = -1;
        r.fleet.on_line = [&](int i, const Msg& m) {
            if (i != who) return;
            if (m.command == "JOIN" && m.nick == "Opme") t_echo = now_ms() - sent;
            if (m.command == "MODE" && m.nick == "Vorn" && m.last() == "Opme")
                t_op = now_ms() - sent;
        };
        sent = now_ms();
        r.fleet.send(who, "JOIN #aop");
        if (!r.fleet.pump_until(r.deadline(10000), [&] { return t_op >= 0 && t_echo >= 0; }))
            die("no auto-op after 10 s");
        echo.add(t_echo);
        op.add(t_op);
        bool parted = false;
        r.fleet.on_line = [&](int i, const Msg& m) {
            if (i == who && m.command == "PART") parted = true;
        };
        r.fleet.send(who, "PART #aop");
        r.fleet.pump_until(r.deadline(10000), [&] { return parted; });
        // A pause, so that the server's next line to the bot (the JOIN) does
        // not wait behind the PART for the bot's delayed ACK (Nagle's rule
        // on the server's side): each sample starts on a quiet connection.
        r.fleet.pump_for(60);
    }
    double e = echo.median();
    r.echo_ms = e;
    row("server JOIN echo, median / p95 (ms)", fmt(3, e) + " / " + fmt(3, echo.pct(0.95)));
    row("auto-op JOIN -> +o, median / p95 (ms), n=" + std::to_string(samples),
        fmt(3, op.median()) + " / " + fmt(3, op.pct(0.95)) + "  (" + fmt(2, op.median() / e) +
            "x echo)",
        "<= 2.2x echo");
    r.fleet.drop(who);
}

// Flood reaction: a fresh flooder in #flood (FL 5, FPL 1) says four lines,
// then the fifth, timed to the KICK it gets.
void measure_flood(Run& r, int samples) {
    Stats react;
    for (int s = 0; s < samples; ++s) {
        int f = r.fleet.add("Flooder" + std::to_string(s), "fl" + std::to_string(s));
        r.fleet.pump_until(r.deadline(10000), [&] { return r.fleet.conn(f).registered; });
        r.join_all({f}, "#flood");
        int seen = 0;
        double sent = 0, kicked = -1;
        std::string nick = r.fleet.conn(f).nick;
        r.fleet.on_line = [&](int i, const Msg& m) {
            if (i == r.owner && m.command == "PRIVMSG" && m.nick == nick) ++seen;
            if (i == f && m.command == "KICK" && m.param(1) == nick) kicked = now_ms() - sent;
        };
        for (int n = 0; n < 4; ++n) r.fleet.send(f, "PRIVMSG #flood :line " + std::to_string(n));
        r.fleet.pump_until(r.deadline(10000), [&] { return seen == 4; });
        sent = now_ms();
        r.fleet.send(f, "PRIVMSG #flood :the line too many");
        if (!r.fleet.pump_until(r.deadline(10000), [&] { return kicked >= 0; }))
            die("the flooder was not kicked");
        react.add(kicked);
        r.fleet.drop(f);
    }
    row("flood reaction: line over the limit -> KICK, median / p95 (ms)",
        fmt(3, react.median()) + " / " + fmt(3, react.pct(0.95)) +
            (r.echo_ms > 0 ? "  (" + fmt(2, react.median() / r.echo_ms) + "x echo)" : ""),
        "<= 2.2x echo");
}

// The join burst: 500 unknown and 50 known users join #burst at once (the
// known ones spread among them); from the first JOIN to the last +o.
void measure_burst(Run& r, const std::vector<int>& unknown, const std::vector<int>& known) {
    std::map<std::string, double> opped;
    int mode_lines = 0;
    r.fleet.on_line = [&](int i, const Msg& m) {
        if (i != r.owner || m.command != "MODE" || m.nick != "Vorn" || !ieq(m.param(0), "#burst"))
            return;
        ++mode_lines;
        for (int p = 2; p < m.count; ++p) opped.emplace(std::string(m.params[p]), now_ms());
    };
    double start = now_ms();
    std::size_t k = 0;
    for (std::size_t u = 0; u < unknown.size(); ++u) {
        r.fleet.send(unknown[u], "JOIN #burst");
        if (u % (unknown.size() / known.size()) == 0 && k < known.size())
            r.fleet.send(known[k++], "JOIN #burst");
    }
    while (k < known.size()) r.fleet.send(known[k++], "JOIN #burst");
    auto all = [&] {
        for (int i : known)
            if (!opped.count(r.fleet.conn(i).nick)) return false;
        return true;
    };
    bool ok = r.fleet.pump_until(r.deadline(120000), all);
    double last = 0;
    for (int i : known)
        if (opped.count(r.fleet.conn(i).nick))
            last = std::max(last, opped[r.fleet.conn(i).nick] - start);
    row("join burst " + std::to_string(unknown.size()) + "+" + std::to_string(known.size()) +
            ": last known user opped (ms)",
        ok ? fmt(1, last) + "  (" + std::to_string(mode_lines) + " MODE lines)" : "not all opped");
}

// CPU per public line: every member of #bench (deaf: the server gives the
// lines to the bot and the owner only) says its share; from before the
// first line to the +o of a known user who joins after the last one has
// reached the owner.
void measure_text(Run& r, const std::vector<int>& members, int lines, int sentinel) {
    std::size_t got = 0;
    bool opped = false;
    r.fleet.on_line = [&](int i, const Msg& m) {
        if (i != r.owner) return;
        if (m.command == "PRIVMSG") ++got;
        if (m.command == "MODE" && m.nick == "Vorn" && m.last() == r.fleet.conn(sentinel).nick)
            opped = true;
    };
    r.settle_cpu();
    double c0 = cpu_ms(r.bot);
    double t0 = now_ms();
    int per = lines / static_cast<int>(members.size());
    // In rounds, so that no client's lines wait long in the server's queue.
    for (int round = 0; round < per; round += 10) {
        for (int i : members) {
            std::string batch;
            for (int n = round; n < std::min(per, round + 10); ++n)
                batch += "PRIVMSG #bench :just some ordinary talk on the channel, line " +
                         std::to_string(n) + "\r\n";
            r.fleet.send_raw(i, batch);
        }
        std::size_t want = static_cast<std::size_t>(std::min(per, round + 10)) * members.size();
        if (!r.fleet.pump_until(r.deadline(120000), [&] { return got >= want; }))
            die("the lines did not arrive: " + std::to_string(got));
    }
    r.fleet.send(sentinel, "JOIN #bench");
    if (!r.fleet.pump_until(r.deadline(60000), [&] { return opped; })) die("no sentinel op");
    double c1 = cpu_ms(r.bot);
    double wall = now_ms() - t0;
    double per100k =
        (c1 - c0) / 1000.0 * 100000.0 / static_cast<double>(per * static_cast<int>(members.size()));
    row("text: bot CPU per 100k public lines, " + std::to_string(members.size()) + " members (s)",
        fmt(3, per100k) + "  (" +
            fmt(0, static_cast<double>(per) * static_cast<double>(members.size()) / wall * 1000) +
            " lines/s offered)",
        "<= 0.15 s");
    r.fleet.send(sentinel, "PART #bench");
}

// Growth: N members join #bigN (auditorium: they do not see each other, so
// the server's work stays linear) while the bot is on it; then the bot is
// kicked, rejoins and reads NAMES and the WHO reply of all N. The bot's CPU
// for each part.
std::pair<double, double> measure_big(Run& r, int n, const std::string& chan) {
    r.owner_join(chan);
    r.fleet.send(r.owner, "MODE " + chan + " +u");
    r.fleet.pump_for(300);
    auto ids = r.fleet.add_many("b" + std::to_string(n) + "x", "bu", n, 600000);
    r.settle_cpu();
    double c0 = cpu_ms(r.bot);
    r.join_all(ids, chan, 600000);
    double c1 = r.settle_cpu();
    std::printf("  (%d members on %s: the bot's RSS %ld KiB)\n", n, chan.c_str(), rss_kib(r.bot));
    // The bot back on a channel the members see it join: NAMES and WHO of all.
    r.fleet.send(r.owner, "MODE " + chan + " -u");
    r.fleet.pump_for(300);
    double c2 = cpu_ms(r.bot);
    r.fleet.send(r.owner, "KICK " + chan + " Vorn :cycle");
    double c3 = r.settle_cpu(1000);
    for (int i : ids) r.fleet.drop(i);
    r.fleet.pump_for(500);
    return {c1 - c0, c3 - c2};
}

void open_run(const Options& o, const std::string& program) {
    std::printf("== fakelag off: the bot's own speed ==\n");
    Server ircd(true);
    // The server takes whatever the bot writes, so the bot's own send queue
    // does not pace it either.
    Bot bot(program, ircd.port(),
            {"CHANNEL #aop", "CHANNEL #flood", "SET FL 5", "SET FPL 1", "CHANNEL #burst",
             "CHANNEL #bench", "CHANNEL #big1", "CHANNEL #big2"},
            "SENDQ 1000 1000 1048576\n");
    Fleet fleet(ircd.port());
    int owner = fleet.add("Owner", "owner");
    fleet.pump_until(now_ms() + 10000, [&] { return fleet.conn(owner).registered; });
    Run r{fleet, bot.pid(), owner};
    std::printf("  (bot pid %d)\n", static_cast<int>(r.bot));
    // The bot is up when it holds ops on its last channel.
    bool up = false;
    fleet.on_line = [&](int, const Msg& m) {
        if (m.command == "353" && m.last().find("@Vorn") != std::string_view::npos) up = true;
    };
    for (int t = 0; t < 300 && !up; ++t) {
        fleet.send(owner, "NAMES #big2");
        fleet.pump_until(now_ms() + 100, [&] { return up; });
    }
    if (!up) die("the bot did not come up");
    fleet.pump_for(1000);  // its WHO replies read: it knows it is an operator
    for (const char* ch : {"#aop", "#flood", "#burst", "#bench"}) r.owner_join(ch);
    r.settle_cpu(1000);
    long idle = rss_kib(r.bot);
    row("RSS idle (KiB)",
        std::to_string(idle) + "  (private " + std::to_string(rss_kib(r.bot, "RssAnon:")) + ")",
        "<= 2048");

    measure_autoop(r, o.aop_samples);
    measure_flood(r, 20);

    // #bench: members deaf (+d) and the channel an auditorium (+u).
    fleet.send(owner, "MODE #bench +u");
    fleet.modes_on_connect = {"+d"};
    auto members = fleet.add_many("m", "mem", o.members - 1, 300000);
    fleet.modes_on_connect.clear();
    r.settle_cpu(1000);
    long before = rss_kib(r.bot);
    r.join_all(members, "#bench");
    r.settle_cpu(1000);
    long full = rss_kib(r.bot);
    row("RSS with " + std::to_string(members.size() + 2) + " members (KiB)",
        std::to_string(full) + "  (" +
            fmt(3, static_cast<double>(full - before) / static_cast<double>(members.size())) +
            " KiB per member)",
        "<= 0.25 KiB/member");
    int sentinel = fleet.add("Sentinel", "kn3");
    fleet.pump_until(now_ms() + 10000, [&] { return fleet.conn(sentinel).registered; });
    measure_text(r, members, o.lines, sentinel);
    for (int i : members) fleet.drop(i);
    fleet.pump_for(500);

    auto unknown = fleet.add_many("u", "un", 500);
    std::vector<int> known;
    for (int i = 0; i < kKnown; ++i)
        known.push_back(fleet.add("Known" + std::to_string(i), "kn" + std::to_string(i)));
    fleet.pump_until(now_ms() + 30000, [&] { return fleet.pending_registrations() == 0; });
    measure_burst(r, unknown, known);
    for (int i : unknown) fleet.drop(i);
    for (int i : known) fleet.drop(i);

    if (o.big > 0) {
        int small = std::max(1, o.big / 10);
        auto [j1, w1] = measure_big(r, small, "#big1");
        auto [j2, w2] = measure_big(r, o.big, "#big2");
        row("join burst CPU, " + std::to_string(small) + " / " + std::to_string(o.big) +
                " members (ms)",
            fmt(1, j1) + " / " + fmt(1, j2) + "  (ratio " + fmt(1, j2 / j1) + ")", "ratio <= 12");
        row("rejoin NAMES+WHO CPU, " + std::to_string(small) + " / " + std::to_string(o.big) +
                " members (ms)",
            fmt(1, w1) + " / " + fmt(1, w2) + "  (ratio " + fmt(1, w2 / w1) + ")", "ratio <= 12");
    }
}

// ------------------------------------------------------------------ default classes

struct CaseResult {
    Stats seconds;
    int failures = 0;
    int max_kicks = 0;
    int lines = 0;
    int disconnects = 0;
};

// Fresh clients for one case, connected in waves and registered.
std::vector<int> fresh(Fleet& f, const std::string& base, int n, int& serial, bool known = false) {
    std::vector<int> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(f.add(base + std::to_string(serial) + "x" + std::to_string(i),
                            known ? "kn" + std::to_string(i) : "c" + std::to_string(i)));
    ++serial;
    f.pump_until(now_ms() + 60000, [&] { return f.pending_registrations() == 0; });
    return ids;
}

void default_run(const Options& o, const std::string& program) {
    std::printf("== default connect class (threshold 10, 1 line/s, fakelag, 8 KiB recvq) ==\n");
    Server ircd(false);
    std::vector<std::string> chans;
    for (int k = 0; k < o.runs; ++k) {
        std::string s = std::to_string(k);
        chans.insert(chans.end(), {"CHANNEL #k" + s, "CHANNEL #f" + s, "SET FL 5", "SET FPL 1",
                                   "CHANNEL #g" + s, "SET FL 5", "SET FPL 1", "CHANNEL #d" + s,
                                   "SET MDL 3", "SET MPL 2", "TOG PROT 1"});
    }
    Bot bot(program, ircd.port(), chans,
            o.kick_targets > 0 ? "KICKTARGETS " + std::to_string(o.kick_targets) + "\n" : "");
    Fleet fleet(ircd.port());
    int owner = fleet.add("Owner", "owner");
    fleet.pump_until(now_ms() + 10000, [&] { return fleet.conn(owner).registered; });
    Run r{fleet, bot.pid(), owner};
    bool up = false;
    int bot_quits = 0;
    fleet.on_line = [&](int, const Msg& m) {
        if (m.command == "353" && m.last().find("@Vorn") != std::string_view::npos) up = true;
    };
    std::string lastchan = "#d" + std::to_string(o.runs - 1);
    for (int t = 0; t < 600 && !up; ++t) {
        fleet.send(owner, "NAMES " + lastchan);
        fleet.pump_until(now_ms() + 200, [&] { return up; });
    }
    if (!up) die("the bot did not come up");
    // Its own lines of the start (a JOIN and a WHO a channel, paced by its
    // queue and the server) are out when it answers a CTCP PING: replies
    // leave after every mode and command line queued before them.
    bool answered = false;
    fleet.on_line = [&](int i, const Msg& m) {
        if (i == owner && m.command == "NOTICE" && m.nick == "Vorn" &&
            m.last().find("PING drained") != std::string_view::npos)
            answered = true;
    };
    fleet.send(owner, "PRIVMSG Vorn :\x01PING drained\x01");
    if (!fleet.pump_until(now_ms() + 600000, [&] { return answered; }))
        die("the bot did not answer a CTCP PING");
    fleet.pump_for(o.settle_ms);
    CaseResult known50, flood8, flood20, deop40;
    int serial = 0;
    auto settle = [&] { fleet.pump_for(o.settle_ms); };
    for (int k = 0; k < o.runs; ++k) {
        std::string s = std::to_string(k);
        // The owner's own joins are paced: he is a client of the default class too.
        for (const char* c : {"#k", "#f", "#g", "#d"}) r.owner_join(c + s);
        settle();
        auto wanted = [&](char c) { return o.cases.find(c) != std::string::npos; };
        // 50 known users joining at once.
        if (wanted('k')) {
            auto ids = fresh(fleet, "K", kKnown, serial, true);
            std::map<std::string, double> opped;
            int lines = 0;
            std::string ch = "#k" + s;
            fleet.on_line = [&](int i, const Msg& m) {
                if (i != owner) return;
                if (m.command == "QUIT" && m.nick == "Vorn") ++bot_quits;
                if (m.command == "MODE" && m.nick == "Vorn" && ieq(m.param(0), ch)) {
                    ++lines;
                    for (int p = 2; p < m.count; ++p)
                        opped.emplace(std::string(m.params[p]), now_ms());
                }
            };
            double t0 = now_ms();
            for (int i : ids) fleet.send(i, "JOIN " + ch);
            bool ok =
                fleet.pump_until(now_ms() + 120000, [&] { return opped.size() >= ids.size(); });
            double last = 0;
            for (auto& [n, t] : opped) last = std::max(last, t - t0);
            if (ok)
                known50.seconds.add(last / 1000);
            else
                ++known50.failures;
            known50.lines += lines;
            std::fprintf(stderr, "run %d k: %s, last opped %.3f s, %d MODE lines\n", k,
                         ok ? "done" : "incomplete", last / 1000, lines);
            for (int i : ids) fleet.drop(i);
        }
        // Flooders: 30 × 8 and 30 × 20 lines.
        for (int which = 0; which < 2; ++which) {
            if (!wanted(which == 0 ? 'f' : 'g')) continue;
            settle();
            CaseResult& cr = which == 0 ? flood8 : flood20;
            int per = which == 0 ? 8 : 20;
            std::string ch = (which == 0 ? "#f" : "#g") + s;
            // Deaf (+d): a flooder that took in the others' lines would find its
            // own lines held by InspIRCd while its send queue is over softsendq,
            // until it next sends (they never reached the channel in some runs).
            fleet.modes_on_connect = {"+d"};
            auto ids = fresh(fleet, which == 0 ? "F" : "G", 30, serial);
            fleet.modes_on_connect.clear();
            r.join_all(ids, ch);
            settle();
            std::map<std::string, int> kicks;
            std::map<std::string, double> out;
            const int lines_before = cr.lines, quits_before = cr.disconnects;
            fleet.on_line = [&](int i, const Msg& m) {
                if (i != owner) return;
                if (m.command == "QUIT" && m.nick == "Vorn") ++cr.disconnects;
                if (m.command == "KICK" && m.nick == "Vorn" && ieq(m.param(0), ch)) {
                    for (std::string_view v = m.param(1); !v.empty();) {
                        std::size_t c = v.find(',');
                        std::string who(v.substr(0, c));
                        ++kicks[who];
                        out.emplace(who, now_ms());
                        v = c == std::string_view::npos ? std::string_view{} : v.substr(c + 1);
                    }
                    ++cr.lines;
                }
            };
            double t0 = now_ms();
            for (int i : ids) {
                std::string batch;
                for (int n = 0; n < per; ++n)
                    batch += "PRIVMSG " + ch + " :flood line " + std::to_string(n) + "\r\n";
                fleet.send_raw(i, batch);
            }
            bool ok = fleet.pump_until(now_ms() + 180000, [&] { return out.size() >= ids.size(); });
            fleet.pump_for(2000);  // kicks still in flight count too
            double last = 0;
            for (auto& [n, t] : out) last = std::max(last, t - t0);
            if (ok)
                cr.seconds.add(last / 1000);
            else
                ++cr.failures;
            int most = 0;
            for (auto& [n, c] : kicks) most = std::max(most, c);
            cr.max_kicks = std::max(cr.max_kicks, most);
            std::fprintf(
                stderr,
                "run %d %c: %s, %zu kicked, last %.3f s, %d KICK lines, at most %d a flooder, %d disconnects\n",
                k, which == 0 ? 'f' : 'g', ok ? "done" : "incomplete", out.size(), last / 1000,
                cr.lines - lines_before, most, cr.disconnects - quits_before);
            for (int i : ids) fleet.drop(i);
        }
        // A mass deop of 40 by an unknown operator.
        if (wanted('d')) {
            settle();
            std::string ch = "#d" + s;
            auto victims = fresh(fleet, "V", 40, serial, true);
            auto rogue = fresh(fleet, "R", 1, serial)[0];
            std::string rn = fleet.conn(rogue).nick;
            std::map<std::string, bool> op, lost;
            int deop_lines = 0, ban_lines = 0;
            bool rogue_out = false;
            fleet.on_line = [&](int i, const Msg& m) {
                if (i != owner) return;
                if (m.command == "QUIT" && m.nick == "Vorn") ++deop40.disconnects;
                if (m.command == "KICK" && m.param(1) == rn) rogue_out = true;
                if (m.command != "MODE" || !ieq(m.param(0), ch)) return;
                bool plus = true;
                int arg = 2;
                bool deops_rogue = false, bans = false;  // in this line
                for (char c : m.param(1)) {
                    if (c == '+' || c == '-') {
                        plus = c == '+';
                        continue;
                    }
                    std::string a(m.param(arg++));
                    if (c == 'o') op[a] = plus;
                    if (c == 'o' && !plus) lost[a] = true;
                    if (c == 'o' && !plus && a == rn && m.nick == "Vorn") deops_rogue = true;
                    if (c == 'b' && plus && m.nick == "Vorn") bans = true;
                }
                deop_lines += deops_rogue;
                ban_lines += bans;
            };
            r.join_all(victims, ch, 300000, true);
            r.join_all({rogue}, ch, 300000, true);
            // The victims were auto-opped; the owner ops the rogue.
            fleet.send(owner, "MODE " + ch + " +o " + rn);
            bool ready = fleet.pump_until(now_ms() + 120000, [&] {
                if (!op[rn]) return false;
                for (int v : victims)
                    if (!op[fleet.conn(v).nick]) return false;
                return true;
            });
            settle();
            double t0 = now_ms();
            for (std::size_t v = 0; v < victims.size(); v += 20) {
                std::string modes = "-", nicks;
                for (std::size_t w = v; w < std::min(victims.size(), v + 20); ++w) {
                    modes += 'o';
                    nicks += " " + fleet.conn(victims[w]).nick;
                }
                fleet.send(rogue, "MODE " + ch + " " + modes + nicks);
            }
            bool ok = ready && fleet.pump_until(now_ms() + 180000, [&] {
                if (!rogue_out && op[rn]) return false;
                for (int v : victims)
                    if (!lost[fleet.conn(v).nick] || !op[fleet.conn(v).nick]) return false;
                return true;
            });
            double t1 = now_ms();
            fleet.pump_for(2000);  // a second deop-ban would come now
            if (ok)
                deop40.seconds.add((t1 - t0) / 1000);
            else
                ++deop40.failures;
            deop40.max_kicks = std::max(deop40.max_kicks, deop_lines);
            deop40.lines = std::max(deop40.lines, ban_lines);
            std::fprintf(stderr,
                         "run %d d: %s, %.3f s, %d lines deopping the attacker, %d banning him\n",
                         k, ok ? "done" : "incomplete", (t1 - t0) / 1000, deop_lines, ban_lines);
            for (int v : victims) fleet.drop(v);
            fleet.drop(rogue);
        }
    }
    bot_quits += flood8.disconnects + flood20.disconnects + deop40.disconnects;
    auto show = [&](const std::string& what, CaseResult& c, const std::string& extra,
                    const std::string& goal) {
        row(what + " (s, median / max of " + std::to_string(o.runs) + ")",
            (c.seconds.v.empty() ? std::string("-")
                                 : fmt(3, c.seconds.median()) + " / " + fmt(3, c.seconds.max())) +
                (c.failures ? "  " + std::to_string(c.failures) + " incomplete" : "") + extra,
            goal);
    };
    show("50 known users joining: last opped", known50,
         "  (" + std::to_string(known50.lines / o.runs) + " MODE lines per run)", "<= 4 s");
    show("30 flooders x 8 lines: all kicked", flood8,
         "  (" + std::to_string(flood8.lines / o.runs) + " KICK lines per run, at most " +
             std::to_string(flood8.max_kicks) + " per flooder)",
         "<= 25 s, 1 kick each");
    show("30 flooders x 20 lines: all kicked", flood20,
         "  (" + std::to_string(flood20.max_kicks) + " kicks per flooder at most)",
         "every flooder kicked");
    show("mass deop of 40: victims opped again", deop40,
         "  (at most " + std::to_string(deop40.max_kicks) + " lines deopping the attacker, " +
             std::to_string(deop40.lines) + " banning him)",
         "one deop-ban");
    row("bot disconnects (all cases)", std::to_string(bot_quits), "0");
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    if (o.big > 0 && rl.rlim_cur < static_cast<rlim_t>(o.big) + 2000)
        die("the large channel needs " + std::to_string(o.big + 2000) + " descriptors (ulimit -n)");
    char real[PATH_MAX];
    if (::realpath(o.vorn.c_str(), real) == nullptr) die("no program " + o.vorn);
    if (o.klass != "default") open_run(o, real);
    if (o.klass != "open") default_run(o, real);
    std::printf("\n| Measure | Figure | Goal |\n|---|---|---|\n");
    for (const auto& r : table)
        std::printf("| %s | %s | %s |\n", r.what.c_str(), r.value.c_str(), r.goal.c_str());
    return 0;
}
