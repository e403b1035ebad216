// The end-to-end harness, clients: IRC lines and predicates over them, and a
// scripted IRC client that sees what a person on IRC would see.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "line_buffer.h"
#include "process.h"

namespace vorn::e2e {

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
inline Received receive_some(int fd, test::LineBuffer& buffer, Clock::time_point deadline) {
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

// Takes the next complete line that is not empty out of `buffer` into
// `raw`, without its line end; false when no complete line is left.
inline bool take_line(test::LineBuffer& buffer, std::string& raw) {
    while (buffer.next(raw))
        if (!raw.empty()) return true;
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
    test::LineBuffer buffer_;
    std::deque<Line> pending_;
    std::deque<std::string> history_;
};

}  // namespace vorn::e2e
