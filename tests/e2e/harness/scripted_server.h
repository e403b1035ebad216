// The end-to-end harness, the scripted server: exact server lines a real
// server would not send, on a loopback port of its own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "line_buffer.h"
#include "process.h"

namespace vorn::e2e {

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
    test::LineBuffer buffer_;
    std::deque<Line> pending_;
    std::vector<std::string> received_;
};

}  // namespace vorn::e2e
