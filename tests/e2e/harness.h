// The end-to-end harness: a real IRC server (ngircd, or InspIRCd with
// VORN_E2E_IRCD=inspircd) on a free loopback port, the bot started as an
// unprivileged user in a fresh working directory, scripted IRC clients that
// see what a person on IRC would see, and a small scripted server for exact
// server lines. Every wait has a deadline and every process started here is
// stopped by its pid (process group) when its owner goes out of scope.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files.h"
#include "sys.h"

namespace vorn::e2e {

using test::read_file;
using test::sys::connect_loopback;
using test::sys::connect_loopback6;
using test::sys::wait_for_port;
using test::sys::write_file;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ------------------------------------------------------------------ deadline

// The scenario's own time limit: every wait below ends at the earlier of its
// own deadline and this one, so a scenario can never run past its limit by
// more than one bounded step.
inline Clock::time_point& scenario_deadline() {
    static Clock::time_point d = Clock::now() + 60s;
    return d;
}
inline Clock::time_point clamp(Clock::time_point d) { return std::min(d, scenario_deadline()); }
inline Clock::time_point after(std::chrono::milliseconds ms) { return clamp(Clock::now() + ms); }

// ------------------------------------------------------------------ files

// A system call's failure as the scenario's.
inline void add_failure(const std::string& what) { ADD_FAILURE() << what; }

// The last `n` lines of a text.
inline std::string tail_lines(const std::string& text, int n) {
    if (text.empty()) return text;
    std::size_t pos = text.size();
    int count = 0;
    while (pos > 0 && count <= n) {
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string::npos) return text;
        ++count;
    }
    return text.substr(pos + 1);
}

inline bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A fresh directory /tmp/vorn-e2e-<tag>-XXXXXX, writable by the bot's user,
// removed with everything in it at scope exit (kept when VORN_E2E_KEEP is set).
class TempDir : public test::sys::TempDir {
public:
    explicit TempDir(const std::string& tag)
        : test::sys::TempDir("vorn-e2e", tag, "VORN_E2E_KEEP", add_failure) {}
};

// ------------------------------------------------------------------ ports

// A loopback TCP port that is free right now (-1, reported, when none is).
inline int free_port() { return test::sys::free_port(add_failure); }

// ------------------------------------------------------------------ processes

// Every process group started by the harness, so that a watchdog can still
// stop them when a scenario hangs past its limit.
inline std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
inline std::set<pid_t>& registry() {
    static std::set<pid_t> r;
    return r;
}

// One child process in its own process group, output appended to a log file.
// The destructor stops it (SIGTERM, then SIGKILL) and reaps it.
class Process {
public:
    using Options = test::sys::SpawnOptions;

    Process() = default;
    explicit Process(Options o) { start(std::move(o)); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& other) noexcept { *this = std::move(other); }
    Process& operator=(Process&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, -1);
            status_ = other.status_;
            opts_ = std::move(other.opts_);
        }
        return *this;
    }
    ~Process() { stop(); }

    bool start(Options o) {
        opts_ = std::move(o);
        pid_t pid = test::sys::spawn(opts_, add_failure);
        if (pid < 0) return false;
        pid_ = pid;
        status_ = -1;
        std::lock_guard<std::mutex> lock(registry_mutex());
        registry().insert(pid_);
        return true;
    }

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ < 0) return false;
        reap(false);
        return status_ == -1;
    }
    // Exit status (WEXITSTATUS) once it has exited, -1 while running, -2 for a signal.
    int exit_code() const {
        if (status_ == -1) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -2;
    }
    void signal(int sig) {
        if (pid_ > 0 && status_ == -1) ::kill(pid_, sig);
    }
    // Waits for the process to exit on its own.
    bool wait_exit(Clock::time_point deadline) {
        while (running()) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Stops the whole process group: SIGTERM, a grace period, then SIGKILL.
    void stop(std::chrono::milliseconds grace = 3000ms) {
        if (pid_ < 0) return;
        if (running()) {
            ::kill(-pid_, SIGTERM);
            ::kill(pid_, SIGTERM);
            auto until = Clock::now() + grace;
            while (running() && Clock::now() < until) std::this_thread::sleep_for(20ms);
        }
        ::kill(-pid_, SIGKILL);  // also whatever the child left in its group
        if (status_ == -1) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
        std::lock_guard<std::mutex> lock(registry_mutex());
        registry().erase(pid_);
        pid_ = -1;
    }
    std::string log_text() const { return opts_.log.empty() ? "" : read_file(opts_.log); }
    const std::string& log_path() const { return opts_.log; }

private:
    void reap(bool block) {
        if (pid_ < 0 || status_ != -1) return;
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
        if (r == pid_) status_ = st;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    Options opts_;
};

// ------------------------------------------------------------------ IRC lines

// One IRC line split into prefix, command and parameters (the trailing
// parameter without its ":"), so predicates do not care whether a server
// sends the last MODE parameter with a leading ":" (InspIRCd) or not (ngircd).
struct Line {
    std::string raw;
    std::string prefix;
    std::string command;
    std::vector<std::string> params;

    static Line parse(const std::string& s) {
        Line l;
        l.raw = s;
        std::size_t i = 0;
        auto word = [&]() {
            std::size_t j = s.find(' ', i);
            std::string w = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
            i = j == std::string::npos ? s.size() : j + 1;
            while (i < s.size() && s[i] == ' ') ++i;
            return w;
        };
        if (!s.empty() && s[0] == ':') {
            l.prefix = word().substr(1);
        }
        l.command = word();
        while (i < s.size()) {
            if (s[i] == ':') {
                l.params.push_back(s.substr(i + 1));
                break;
            }
            l.params.push_back(word());
        }
        return l;
    }
    std::string nick() const { return prefix.substr(0, prefix.find('!')); }
    std::string param(std::size_t n) const { return n < params.size() ? params[n] : ""; }
    std::string last() const { return params.empty() ? "" : params.back(); }
    // All parameters after the first `from`, joined by blanks.
    std::string params_from(std::size_t from) const {
        std::string r;
        for (std::size_t n = from; n < params.size(); ++n) {
            if (!r.empty()) r += ' ';
            r += params[n];
        }
        return r;
    }
};

inline bool iequal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

using Pred = std::function<bool(const Line&)>;

// Predicates for the lines a client sees.
inline Pred notice_from(const std::string& nick, const std::string& text) {
    return [=](const Line& l) {
        return l.command == "NOTICE" && iequal(l.nick(), nick) && l.last() == text;
    };
}
inline Pred notice_from_starting(const std::string& nick, const std::string& start) {
    return [=](const Line& l) {
        return l.command == "NOTICE" && iequal(l.nick(), nick) && l.last().rfind(start, 0) == 0;
    };
}
// A MODE on `chan` by `by` whose mode word and arguments contain `modes` and `args`.
inline Pred mode_by(const std::string& by, const std::string& chan, const std::string& modes,
                    const std::string& arg = "") {
    return [=](const Line& l) {
        if (l.command != "MODE" || !iequal(l.nick(), by) || !iequal(l.param(0), chan)) return false;
        if (l.param(1).find(modes) == std::string::npos) return false;
        if (arg.empty()) return true;
        for (std::size_t n = 2; n < l.params.size(); ++n)
            if (iequal(l.params[n], arg)) return true;
        return false;
    };
}
inline Pred kick_by(const std::string& by, const std::string& chan, const std::string& victim) {
    return [=](const Line& l) {
        return l.command == "KICK" && iequal(l.nick(), by) && iequal(l.param(0), chan) &&
               iequal(l.param(1), victim);
    };
}
inline Pred join_of(const std::string& nick, const std::string& chan) {
    return [=](const Line& l) {
        return l.command == "JOIN" && iequal(l.nick(), nick) && iequal(l.param(0), chan);
    };
}
inline Pred quit_of(const std::string& nick) {
    return [=](const Line& l) { return l.command == "QUIT" && iequal(l.nick(), nick); };
}
inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
inline Pred numeric(const std::string& num) {
    return [=](const Line& l) { return l.command == num; };
}

// One bounded wait for bytes on `fd` (at most 200 ms of it, never past
// `deadline`), appended to `buffer`.
enum class Received { Data, Nothing, TimedOut, Closed };
inline Received receive_some(int fd, std::string& buffer, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Received::TimedOut;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200)));
    if (r < 0 && errno != EINTR) return Received::TimedOut;
    if (r <= 0) return Clock::now() < deadline ? Received::Nothing : Received::TimedOut;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return Received::Closed;
    buffer.append(buf, static_cast<std::size_t>(n));
    return Received::Data;
}

// Takes the next complete line out of `buffer` into `raw`, without its line
// end ("\r\n" or "\n"); empty lines are dropped. False when no complete
// line is left.
inline bool take_line(std::string& buffer, std::string& raw) {
    std::size_t pos;
    while ((pos = buffer.find('\n')) != std::string::npos) {
        raw = buffer.substr(0, pos);
        buffer.erase(0, pos + 1);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (!raw.empty()) return true;
    }
    return false;
}

// ------------------------------------------------------------------ IRC client

// A scripted IRC client: connects, registers, sends lines and waits for a
// line that matches a predicate, with a deadline. PINGs are answered as they
// arrive. Lines that no wait has taken stay pending, in order, so a scenario
// may wait for a later line first and an earlier one next.
class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { close(); }

    // Connects and registers; waits for the end of the message of the day.
    bool connect(int port, const std::string& nick, const std::string& user,
                 std::chrono::milliseconds within = 10000ms) {
        nick_ = nick;
        fd_ = connect_loopback(port);
        if (fd_ < 0) {
            ADD_FAILURE() << nick << ": cannot connect to port " << port;
            return false;
        }
        send("NICK " + nick);
        send("USER " + user + " 0 * :Quillvorn test client " + nick);
        auto welcome = wait_for(
            [](const Line& l) { return l.command == "001" || l.command == "433"; }, within);
        if (!welcome || welcome->command != "001") {
            ADD_FAILURE() << nick << ": not registered" << (welcome ? " (nick in use)" : "");
            return false;
        }
        auto motd = wait_for([](const Line& l) { return l.command == "376" || l.command == "422"; },
                             within);
        if (!motd) ADD_FAILURE() << nick << ": no end of MOTD";
        return motd.has_value();
    }
    // Connects without registering: the scenario writes its own
    // registration with write_raw (a pipe user on a link port).
    bool open(int port, const std::string& nick, const char* from = nullptr) {
        close();
        nick_ = nick;
        buffer_.clear();
        pending_.clear();
        fd_ = connect_loopback(port, from);
        if (fd_ < 0) ADD_FAILURE() << nick << ": cannot connect to port " << port;
        return fd_ >= 0;
    }
    // Bytes as they are, in one write.
    void write_raw(const std::string& bytes) {
        if (fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) close();
    }
    // True when the other end closes the connection in time; the lines
    // before it stay pending.
    bool closed_by_peer(std::chrono::milliseconds within = 5000ms) {
        auto deadline = after(within);
        while (fd_ >= 0 && read_some(deadline)) {
        }
        return fd_ < 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return fd_ >= 0; }
    const std::string& nick() const { return nick_; }

    void send(const std::string& line) {
        if (fd_ < 0) return;
        std::string out = line + "\r\n";
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                close();
                return;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    void privmsg(const std::string& to, const std::string& text) {
        send("PRIVMSG " + to + " :" + text);
    }
    void join(const std::string& chan) {
        send("JOIN " + chan);
        if (!wait_for(join_of(nick_, chan), 5000ms))
            ADD_FAILURE() << nick_ << " could not join " << chan;
    }
    // Connects and registers, then joins `chan`; false only when the
    // connection or the registration failed (a failed join is reported).
    bool connect_and_join(int port, const std::string& nick, const std::string& user,
                          const std::string& chan = "#vorn") {
        if (!connect(port, nick, user)) return false;
        join(chan);
        return true;
    }

    // The first pending or arriving line that matches, taken out of the
    // pending lines; nothing once the deadline has passed.
    std::optional<Line> wait_for(const Pred& pred, std::chrono::milliseconds within = 8000ms) {
        auto deadline = after(within);
        for (;;) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (pred(*it)) {
                    Line l = *it;
                    pending_.erase(it);
                    return l;
                }
            }
            if (!read_some(deadline)) return std::nullopt;
        }
    }
    // True when a matching line arrives (or is pending); fails the scenario
    // otherwise, naming what was awaited and what was seen.
    bool expect(const Pred& pred, const std::string& what,
                std::chrono::milliseconds within = 8000ms) {
        if (wait_for(pred, within)) return true;
        ADD_FAILURE() << nick_ << " did not see " << what << "\n  lines seen:\n" << recent();
        return false;
    }
    // True when no matching line arrives for the whole period.
    bool quiet_for(const Pred& pred, std::chrono::milliseconds period) {
        return !wait_for(pred, period).has_value();
    }
    // Drops every pending line.
    void drain(std::chrono::milliseconds settle = 200ms) {
        wait_for([](const Line&) { return false; }, settle);
        pending_.clear();
    }
    // Waits until the server has answered everything sent so far (a PING
    // of our own comes back after it), then drops the pending lines that
    // match `stale`: replies to earlier queries cannot be taken for new ones.
    bool sync(const Pred& stale, std::chrono::milliseconds within = 3000ms) {
        std::string token = "sync-" + std::to_string(++syncs_);
        send("PING :" + token);
        bool ok = wait_for([&](const Line& l) { return l.command == "PONG" && l.last() == token; },
                           within)
                      .has_value();
        std::erase_if(pending_, stale);
        return ok;
    }
    // The members of a channel as NAMES shows them ("@nick", "+nick", "nick").
    std::vector<std::string> names(const std::string& chan,
                                   std::chrono::milliseconds within = 3000ms) {
        auto reply = [chan](const Line& x) {
            return (x.command == "353" && iequal(x.param(2), chan)) ||
                   (x.command == "366" && iequal(x.param(1), chan));
        };
        std::vector<std::string> out;
        if (!sync(reply, within)) return out;
        send("NAMES " + chan);
        auto deadline = Clock::now() + within;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            auto l = wait_for(reply, left);
            if (!l || l->command == "366") break;
            std::istringstream ss(l->last());
            std::string w;
            while (ss >> w) out.push_back(w);
        }
        return out;
    }
    // Everything received lately, for failure messages.
    std::string recent() const {
        std::string r;
        for (auto& l : history_) r += "    " + l + "\n";
        return r;
    }

private:
    bool read_some(Clock::time_point deadline) {
        if (fd_ < 0) return false;
        switch (receive_some(fd_, buffer_, deadline)) {
            case Received::TimedOut:
                return false;
            case Received::Nothing:
                return true;
            case Received::Closed:
                history_.push_back("<connection closed>");
                close();
                return false;
            case Received::Data:
                break;
        }
        std::string raw;
        while (take_line(buffer_, raw)) {
            Line l = Line::parse(raw);
            if (l.command == "PING") {
                send("PONG :" + l.last());
                continue;
            }
            if (!registration_noise(l)) {
                history_.push_back(raw);
                if (history_.size() > 40) history_.pop_front();
            }
            pending_.push_back(std::move(l));
        }
        return true;
    }

    // Welcome, MOTD and statistics numerics: left out of failure messages.
    static bool registration_noise(const Line& l) {
        static const std::set<std::string> noise = {"002", "003", "004", "005", "250",
                                                    "251", "252", "253", "254", "255",
                                                    "265", "266", "372", "375"};
        return noise.count(l.command) > 0;
    }

    int fd_ = -1;
    int syncs_ = 0;
    std::string nick_;
    std::string buffer_;
    std::deque<Line> pending_;
    std::deque<std::string> history_;
};

// ------------------------------------------------------------------ IRC servers

// Which real server the suite runs against: ngircd unless VORN_E2E_IRCD says
// inspircd.
inline bool use_inspircd() {
    const char* s = std::getenv("VORN_E2E_IRCD");
    return s && std::string(s) == "inspircd";
}

struct ServerOptions {
    int ping_timeout = 120;  // seconds between the server's PINGs
    int pong_timeout = 20;
    // A TLS port beside the plain one with this certificate and key (PEM
    // files), and the DH parameters that spare ngircd making its own.
    std::string tls_cert, tls_key, tls_dh;
    std::string listen = "127.0.0.1";  // the addresses listened on ("127.0.0.1,::1")
    bool inspircd = false;             // InspIRCd whatever VORN_E2E_IRCD says
};

// A real IRC server on 127.0.0.1 with a generated configuration, in the
// foreground, stopped at scope exit.
class IrcServer {
public:
    explicit IrcServer(ServerOptions o = {}) : dir_("ircd"), opts_(o) {
        port_ = free_port();
        if (!o.tls_cert.empty()) {
            do tls_port_ = free_port();
            while (tls_port_ == port_);
        }
        if (inspircd())
            start_inspircd();
        else
            start_ngircd();
        if (!wait_for_port(port_, after(10000ms)))
            ADD_FAILURE() << name() << " did not open port " << port_ << "\n"
                          << tail_lines(proc_.log_text(), 30);
    }
    int port() const { return port_; }
    int tls_port() const { return tls_port_; }  // -1 without ServerOptions::tls_cert
    bool inspircd() const { return opts_.inspircd || use_inspircd(); }
    std::string name() const { return inspircd() ? "inspircd" : "ngircd"; }
    void stop() { proc_.stop(); }
    // Kills the server (no grace: its clients just lose the connection) and
    // starts it again on the same port with the same configuration; false
    // when it does not listen again in time.
    bool restart() {
        proc_.stop(0ms);
        if (inspircd())
            start_inspircd();
        else
            start_ngircd();
        if (wait_for_port(port_, after(10000ms))) return true;
        ADD_FAILURE() << name() << " did not listen again on port " << port_ << "\n"
                      << tail_lines(proc_.log_text(), 30);
        return false;
    }
    std::string log_text() const { return proc_.log_text(); }

private:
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
    int port_ = -1;
    int tls_port_ = -1;
    Process proc_;
};

// ------------------------------------------------------------------ the bot

// One bot identity of a generated configuration file.
struct BotSpec {
    std::string nick = "Vorn";
    std::string userfile = "userlist.vorn";
    std::vector<std::string> channels = {"#vorn"};
    char cmdchar = '!';
    std::vector<std::string> extra;  // further lines under the bot (SET, TOG, ...)
    std::string userlist;            // the userlist file's text
};

// A userlist entry in the format the bot writes.
inline std::string user_entry(const std::string& handle, const std::string& mask,
                              const std::string& chan, int level, bool aop,
                              const std::string& passhash = "") {
    std::string s = "\nhandle\t\t" + handle + "\nmask\t\t" + mask + "\n";
    if (!passhash.empty()) s += "pass\t\t" + passhash + "\n";
    if (aop) s += "aop\n";
    s += "channel\t\t" + chan + "\naccess\t\t" + std::to_string(level) + "\n";
    return s;
}
inline std::string shit_entry(const std::string& mask, const std::string& chan, int level,
                              const std::string& reason) {
    long t = static_cast<long>(::time(nullptr));
    return "\nshit\t\t" + mask + "\ntime\t\t" + std::to_string(t) + "\nexpire\t\t" +
           std::to_string(t + 86400) + "\nchannel\t\t" + chan + "\naccess\t\t" +
           std::to_string(level) + "\nwho\t\tOwner!owner@test\nreason\t\t" + reason + "\n";
}

// The owner every scenario's userlist holds: level 100 on all channels,
// auto-opped, recognised by the user name "owner".
inline std::string owner_entry() { return user_entry("owner", "*!*owner@*", "*", 100, true); }

inline std::string program_path(bool lite) { return lite ? VORN_LITE_BIN : VORN_BIN; }

// The bot process: a working directory with vorn.set, the userlists, the help
// file and the random-reply files; the program run with -d as the
// unprivileged user; its debug log and start-up output in bot.log.
class Bot {
public:
    Bot(std::vector<int> ports, std::vector<BotSpec> bots, bool lite = false)
        : dir_("bot"), ports_(std::move(ports)), bots_(std::move(bots)), lite_(lite) {
        write_config();
        for (auto& b : bots_) dir_.put(b.userfile, b.userlist);
        copy_examples();
    }
    Bot(int port, BotSpec bot, bool lite = false)
        : Bot(std::vector<int>{port}, std::vector<BotSpec>{std::move(bot)}, lite) {}
    // A bot with its own SERVER lines (and further process-wide lines)
    // instead of plain loopback ports; files the lines name are put into
    // its directory with put() before start().
    Bot(std::vector<std::string> server_lines, BotSpec bot)
        : dir_("bot"), server_lines_(std::move(server_lines)), bots_{std::move(bot)}, lite_(false) {
        write_config();
        for (auto& b : bots_) dir_.put(b.userfile, b.userlist);
        copy_examples();
    }
    Bot(const Bot&) = delete;
    Bot& operator=(const Bot&) = delete;
    // A failed scenario shows the end of the bot's debug log.
    ~Bot() {
        bool was_running = proc_.running();
        int code = proc_.exit_code();
        proc_.stop();
        if (::testing::Test::HasFailure()) {
            std::fprintf(
                stderr, "----- end of the debug log of %s in %s (%s) -----\n%s\n-----\n",
                program_path(lite_).c_str(), dir_.path().c_str(),
                was_running ? "was running" : ("had exited: " + std::to_string(code)).c_str(),
                tail_lines(log_text(), 60).c_str());
        }
    }

    // Starts (or starts again) the program in the same working directory.
    void start(int run_seconds = 300) {
        std::vector<std::string> argv = test::sys::as_bot_user();
        argv.push_back(program_path(lite_));
        argv.push_back("-d");
        argv.push_back("-r");
        argv.push_back(std::to_string(run_seconds));  // a safety net: the bot ends itself
        argv.push_back("-f");
        argv.push_back("vorn.set");
        if (!file_exists(dir_ / "bot.log")) dir_.put("bot.log", "");
        proc_.start({argv, dir_.path(), dir_ / "bot.log", true, env_});
    }
    // Extra NAME=value environment entries for the next start().
    void set_env(std::vector<std::string> env) { env_ = std::move(env); }
    void put(const std::string& name, const std::string& text) const { dir_.put(name, text); }
    void stop() { proc_.stop(); }
    Process& process() { return proc_; }
    const TempDir& dir() const { return dir_; }
    std::string log_text() const { return read_file(dir_ / "bot.log"); }
    std::string file(const std::string& name) const { return read_file(dir_ / name); }
    const BotSpec& spec(std::size_t n = 0) const { return bots_[n]; }

private:
    void write_config() {
        std::ostringstream c;
        c << "# generated by the end-to-end harness\n";
        for (int p : ports_) c << "SERVER 127.0.0.1 " << p << "\n";
        for (auto& l : server_lines_) c << l << "\n";
        for (auto& b : bots_) {
            c << "NICK " << b.nick << "\n"
              << "LOGIN qvorn\n"
              << "IRCNAME Quillvorn under test\n"
              << "CMDCHAR " << b.cmdchar << "\n"
              << "USERFILE " << b.userfile << "\n"
              << "SET CDELAY 1\n";
            for (auto& ch : b.channels) c << "CHANNEL " << ch << "\n";
            for (auto& e : b.extra) c << e << "\n";
        }
        dir_.put("vorn.set", c.str());
    }
    void copy_examples() {
        std::string src = std::string(VORN_SOURCE_DIR) + "/examples";
        if (file_exists(src + "/vorn.help")) dir_.put("vorn.help", read_file(src + "/vorn.help"));
        std::string rd = dir_ / "randfiles";
        ::mkdir(rd.c_str(), 0755);
        if (!test::sys::give_to_bot(rd)) ADD_FAILURE() << "chown";
        for (const char* f : {"randkicks.q", "randsignoff.q", "randaway.q", "randversions.q",
                              "randinsult.q", "randpickup.q", "randsay.q"}) {
            std::string p = src + "/randfiles/" + f;
            if (file_exists(p)) dir_.put(std::string("randfiles/") + f, read_file(p));
        }
    }

    TempDir dir_;
    std::vector<int> ports_;
    std::vector<std::string> server_lines_;
    std::vector<BotSpec> bots_;
    bool lite_;
    std::vector<std::string> env_;
    Process proc_;
};

// A client to bring onto a channel, with the nick and user name it registers.
struct Joiner {
    Client& client;
    std::string nick;
    std::string user;
};

// Connects every client in turn, then joins them all to `chan` in the same
// order (everyone is registered before the first join); false when a
// connection failed.
inline bool connect_all_and_join(int port, std::initializer_list<Joiner> who,
                                 const std::string& chan = "#vorn") {
    for (const auto& j : who)
        if (!j.client.connect(port, j.nick, j.user)) return false;
    for (const auto& j : who) j.client.join(chan);
    return true;
}

// The start most scenarios share: a server, the bot on it, and the owner's
// client. Members are built in this order and stopped in the reverse one.
struct StandardRun {
    explicit StandardRun(BotSpec spec, ServerOptions o = {})
        : ircd(std::move(o)), bot(ircd.port(), std::move(spec)) {}
    IrcServer ircd;
    Bot bot;
    Client owner;
};

// The bot most scenarios run: Vorn on #vorn with the owner and `users` in
// its userlist and `extra` lines (SET, TOG, ALIAS, ...) under it.
inline BotSpec standard_spec(const std::string& users = "", std::vector<std::string> extra = {}) {
    BotSpec b;
    b.userlist = owner_entry() + users;
    b.extra = std::move(extra);
    return b;
}

// ------------------------------------------------------------------ scripted server

// A small scripted IRC server for exact server lines that a real server never
// sends (overlong lines, NUL bytes, garbage): accepts one connection and lets
// the scenario read the bot's lines and write raw bytes.
class ScriptedServer {
public:
    ScriptedServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = 0;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 4) != 0) {
            ADD_FAILURE() << "scripted server: " << std::strerror(errno);
            return;
        }
        socklen_t len = sizeof sa;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer() {
        if (conn_ >= 0) ::close(conn_);
        if (listen_ >= 0) ::close(listen_);
    }
    int port() const { return port_; }

    // Takes the next connection (dropping the one before, if any).
    bool accept(std::chrono::milliseconds within = 10000ms) {
        hang_up();
        auto deadline = after(within);
        while (Clock::now() < deadline) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                return conn_ >= 0;
            }
        }
        return false;
    }
    // Closes the connection, as a server that drops its client; what the
    // client had sent and no wait had taken is forgotten.
    void hang_up() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
        buffer_.clear();
        pending_.clear();
    }
    void write_raw(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(conn_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    void send(const std::string& line) { write_raw(line + "\r\n"); }
    // Every write its own TCP segment from now on (a server that writes
    // each line on its own, as ircd-hybrid does).
    void set_nodelay() {
        int one = 1;
        if (conn_ >= 0) ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // The next line from the bot that matches; earlier lines are kept.
    std::optional<Line> wait_for(const Pred& pred, std::chrono::milliseconds within = 8000ms) {
        auto deadline = after(within);
        for (;;) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it)
                if (pred(*it)) {
                    Line l = *it;
                    pending_.erase(it);
                    return l;
                }
            if (conn_ < 0 || Clock::now() >= deadline) return std::nullopt;
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(conn_);
                conn_ = -1;
                continue;
            }
            buffer_.append(buf, static_cast<std::size_t>(n));
            std::string raw;
            while (take_line(buffer_, raw)) {
                received_.push_back(raw);
                pending_.push_back(Line::parse(raw));
            }
        }
    }
    bool expect(const Pred& pred, const std::string& what,
                std::chrono::milliseconds within = 8000ms) {
        if (wait_for(pred, within)) return true;
        std::string seen;
        for (auto& r : received_) seen += "    " + r + "\n";
        ADD_FAILURE() << "scripted server did not receive " << what << "\n  received:\n" << seen;
        return false;
    }
    bool connected() const { return conn_ >= 0; }

private:
    int listen_ = -1;
    int conn_ = -1;
    int port_ = -1;
    std::string buffer_;
    std::deque<Line> pending_;
    std::vector<std::string> received_;
};

// ------------------------------------------------------------------ fixture

// The scenario fixture: sets the scenario's time limit and arms a watchdog that stops every started
// process and ends the test program if a scenario hangs past its limit.
class Scenario : public ::testing::Test {
protected:
    // The scenario's time limit; call first.
    void limit(std::chrono::seconds s) {
        scenario_deadline() = Clock::now() + s;
        arm_watchdog(s + 15s);
    }
    void SetUp() override { limit(60s); }
    ~Scenario() override { disarm_watchdog(); }
    void TearDown() override {
        run_.reset();
        disarm_watchdog();
    }
    // Waits until `nick` is on `chan` (and opped there when `op`), asking the
    // server through `who` every half second.
    bool bot_on_channel(Client& who, const std::string& nick, const std::string& chan, bool op,
                        std::chrono::milliseconds within = 20000ms) {
        auto deadline = after(within);
        while (Clock::now() < deadline) {
            for (auto& n : who.names(chan, 1500ms)) {
                std::string bare = n;
                bool has_op = false;
                while (!bare.empty() && (bare[0] == '@' || bare[0] == '+' || bare[0] == '%' ||
                                         bare[0] == '~' || bare[0] == '&')) {
                    has_op = has_op || bare[0] == '@';
                    bare.erase(0, 1);
                }
                if (iequal(bare, nick) && (!op || has_op)) {
                    // The bot learns its members, modes and bans (WHO, MODE,
                    // MODE b) right after joining; a user who joins before
                    // those replies are in is not yet judged. Let it finish.
                    std::this_thread::sleep_for(1000ms);
                    return true;
                }
            }
            std::this_thread::sleep_for(300ms);
        }
        ADD_FAILURE() << nick << " is not " << (op ? "an operator " : "") << "on " << chan;
        return false;
    }

    // Waits until the bot is op on `chan`, then joins `who` to it; false
    // when the bot never got there (a failed join is reported).
    bool join_once_bot_is_op(Client& who, const std::string& chan = "#vorn",
                             const std::string& bot = "Vorn") {
        if (!bot_on_channel(who, bot, chan, true)) return false;
        who.join(chan);
        return true;
    }

    // Connects the owner once the bot is op on `chan`, joins it and waits
    // for the bot to op the owner.
    bool owner_joins(Client& owner, int port, const std::string& chan = "#vorn",
                     const std::string& bot = "Vorn") {
        if (!owner.connect(port, "Owner", "owner")) return false;
        if (!join_once_bot_is_op(owner, chan, bot)) return false;
        return owner.expect(mode_by(bot, chan, "+o", "Owner"), "the owner opped on join");
    }

    // Starts the server and the bot of `spec` and brings the owner onto
    // #vorn, opped by the bot; false when a step failed (each failure is
    // reported). The run is torn down after the scenario's own clients,
    // still under the watchdog.
    bool start_standard_bot(BotSpec spec, ServerOptions o = {}) {
        run_ = std::make_unique<StandardRun>(std::move(spec), std::move(o));
        run_->bot.start();
        return owner_joins(run_->owner, run_->ircd.port());
    }
    // The run start_standard_bot made: auto& [ircd, bot, owner] = run();
    StandardRun& run() { return *run_; }

private:
    void arm_watchdog(std::chrono::seconds s) {
        disarm_watchdog();
        stop_ = std::make_shared<std::atomic<bool>>(false);
        auto stop = stop_;
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()
                               ? ::testing::UnitTest::GetInstance()->current_test_info()->name()
                               : "?";
        watchdog_ = std::thread([stop, s, name]() {
            auto until = Clock::now() + s;
            while (!*stop && Clock::now() < until) std::this_thread::sleep_for(100ms);
            if (*stop) return;
            std::fprintf(stderr, "scenario %s ran past its time limit; stopping its processes\n",
                         name.c_str());
            std::lock_guard<std::mutex> lock(registry_mutex());
            for (pid_t p : registry()) {
                ::kill(-p, SIGKILL);
                ::kill(p, SIGKILL);
            }
            std::_Exit(1);
        });
    }
    void disarm_watchdog() {
        if (stop_) *stop_ = true;
        if (watchdog_.joinable()) watchdog_.join();
    }

    std::unique_ptr<StandardRun> run_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread watchdog_;
};

}  // namespace vorn::e2e
