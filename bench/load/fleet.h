// The load benchmark's client fleet: IRC clients driven by one epoll loop in
// this thread.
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

#include "common.h"
#include "line_buffer.h"

namespace vorn::load {

// ------------------------------------------------------------------ the client fleet

// One line from the server, split in place (views into the read buffer).
struct Msg {
    std::string_view prefix, nick, command;
    std::string_view params[64];  // InspIRCd sends up to 20 mode parameters and more
    int count = 0;
    std::string_view param(int n) const { return n < count ? params[n] : std::string_view{}; }
    std::string_view last() const { return count > 0 ? params[count - 1] : std::string_view{}; }
};

inline void split(std::string_view s, Msg& m) {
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

inline bool ieq(std::string_view a, std::string_view b) {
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
        test::LineBuffer in;
        std::string out;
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
    int add(const std::string& nick, const std::string& user, const char* from = nullptr) {
        int fd = start_connect(port_, from);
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
            while (conns_[static_cast<std::size_t>(i)].in.next(line_)) {
                handle(i, line_);
                if (conns_[static_cast<std::size_t>(i)].closed) return;
            }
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
    std::string line_;  // the line receive() hands on, its buffer kept
};

}  // namespace vorn::load
