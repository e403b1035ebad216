// A socketpair standing in for a bot's server connection: the bot's `sock`
// is one end, the test holds the other. Real bytes, no mocks. Where the kind
// of connection matters (the DCC address rule looks at its addresses), it
// can be a TCP connection on loopback instead.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "global.h"
#include "irc/combot.h"
#include "line_buffer.h"
#include "net/sendq.h"
#include "net/socket.h"

namespace vorn::test {

class ServerPipe {
public:
    // Connects `bot` to the pipe in the given state (CN_ONLINE by default).
    // With `tcp`, the connection runs over loopback TCP and the bot's local
    // address is filled in as the main loop does.
    explicit ServerPipe(aBot* bot, int state = CN_ONLINE, bool tcp = false) : bot_(bot) {
        int sv[2] = {-1, -1};
        if (tcp) {
            tcp_pair(sv);
        } else if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
            ADD_FAILURE() << "socketpair";
        }
        ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
        ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
        bot_->sock = sv[0];
        bot_->connect = state;
        // The protocol tests read every line at once; the send queue's
        // pacing has tests of its own, which set the bucket they need.
        sendq_start(bot_->sendq, UNPACED_BURST, SENDQ_RATE, UNPACED_BUDGET, now);
        peer_ = sv[1];
        if (tcp) {
            socklen_t len = sizeof bot_->ip.sin;
            ::getsockname(sv[0], &bot_->ip.sa, &len);
        }
    }
    ServerPipe(const ServerPipe&) = delete;
    ServerPipe& operator=(const ServerPipe&) = delete;
    ~ServerPipe() { close_peer(); }

    // A bucket no protocol test empties.
    static constexpr int UNPACED_BURST = 1 << 20;
    static constexpr int UNPACED_BUDGET = 1 << 28;

    int peer() const { return peer_; }
    void close_peer() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }

    // Writes raw bytes towards the bot.
    void write_raw(const std::string& bytes) {
        ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Sends one server line (CR LF added) and lets the bot handle its input.
    void feed(const std::string& line) {
        write_raw(line + "\r\n");
        handle_input();
    }

    // Lets the bot read what is waiting on its socket, as the main loop would.
    void handle_input() {
        aBot* saved = current;
        current = bot_;
        fd_zero(&read_fds);
        fd_zero(&write_fds);
        if (bot_->sock >= 0) fd_add(bot_->sock, &read_fds);
        parse_server_input();
        current = saved;
    }

    // Every line the bot has written since the last call, without line ends.
    std::vector<std::string> sent() {
        std::string data;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(peer_, buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
        }
        pending_.append(data);
        return pending_.take_all();
    }

    // The bot wrote exactly these lines (in order) since the last check.
    void expect_sent(const std::vector<std::string>& want) { EXPECT_EQ(sent(), want); }
    void expect_nothing() { EXPECT_EQ(sent(), std::vector<std::string>{}); }

private:
    // A connected loopback TCP pair, both ends without write delays.
    static void tcp_pair(int sv[2]) {
        int l = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(l, 1) != 0 ||
            ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            ADD_FAILURE() << "loopback listener";
        }
        sv[0] = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(sv[0], reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            ADD_FAILURE() << "loopback connect";
        sv[1] = ::accept(l, nullptr, nullptr);
        ::close(l);
        int one = 1;
        for (int i = 0; i < 2; i++) ::setsockopt(sv[i], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    aBot* bot_;
    int peer_ = -1;
    LineBuffer pending_;
};

}  // namespace vorn::test
