// DCC chat peers for the end-to-end scenarios: the person's side of a chat,
// either offered by the person (a loopback listener that the bot connects
// to) or offered by the bot (a connection to the port of its CTCP offer).
// Every wait has a deadline.
#pragma once

#include "harness.h"

namespace vorn::e2e {

// A loopback listener for a chat that a person offers: on 127.0.0.1, or on
// ::1 when `v6`.
class DccListener {
public:
    explicit DccListener(bool v6 = false) : v6_(v6) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (v6) {
            auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
            sa->sin6_family = AF_INET6;
            sa->sin6_addr = in6addr_loopback;
            len = sizeof *sa;
        } else {
            auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
            sa->sin_family = AF_INET;
            sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *sa;
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
            ADD_FAILURE() << "DCC listener: " << std::strerror(errno);
        }
        port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    DccListener(const DccListener&) = delete;
    DccListener& operator=(const DccListener&) = delete;
    ~DccListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // The CTCP text of the offer: "DCC CHAT chat <127.0.0.1 as a number> <port>",
    // or with the literal "::1" for an IPv6 listener, as clients send it.
    std::string offer() const {
        return std::string("\001DCC CHAT chat ") + (v6_ ? "::1 " : "2130706433 ") +
               std::to_string(port_) + "\001";
    }
    // The bot's connection, or -1 when none comes in time.
    int accept(std::chrono::milliseconds within) {
        auto deadline = after(within);
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return -1;
    }

private:
    bool v6_;
    int fd_ = -1;
    int port_ = -1;
};

// The port of the bot's chat offer "\001DCC CHAT CHAT <address> <port>\001"
// in a PRIVMSG line, or -1.
inline int offered_port(const Line& l) {
    const std::string t = l.last();
    if (l.command != "PRIVMSG" || t.rfind("\001DCC CHAT CHAT ", 0) != 0) return -1;
    std::istringstream ss(t.substr(15));
    unsigned long addr = 0;
    int port = -1;
    ss >> addr >> port;
    return addr == 2130706433ul ? port : -1;
}
// The port of the bot's chat offer naming its IPv6 loopback address
// ("\001DCC CHAT CHAT ::1 <port>\001"), or -1.
inline int offered_port6(const Line& l) {
    const std::string t = l.last();
    const std::string head = "\001DCC CHAT CHAT ::1 ";
    if (l.command != "PRIVMSG" || t.rfind(head, 0) != 0) return -1;
    std::istringstream ss(t.substr(head.size()));
    int port = -1;
    ss >> port;
    return port;
}
inline Pred dcc_offer_from(const std::string& nick) {
    return [=](const Line& l) { return iequal(l.nick(), nick) && offered_port(l) > 0; };
}

// One end of a DCC chat: the lines the bot writes into it, and lines typed.
class DccChat {
public:
    DccChat() = default;
    DccChat(const DccChat&) = delete;
    DccChat& operator=(const DccChat&) = delete;
    ~DccChat() { close(); }

    // Takes the bot's connection to a listener.
    bool accept_from(DccListener& l, std::chrono::milliseconds within = 5000ms) {
        fd_ = l.accept(within);
        if (fd_ < 0) return false;
        int one = 1;  // every line typed leaves at once, as a person types it
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    // Connects to the port of the bot's offer (on ::1 when `v6`).
    bool connect(int port, bool v6 = false) {
        fd_ = v6 ? connect_loopback6(port) : connect_loopback(port);
        return fd_ >= 0;
    }
    bool connected() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(const std::string& line) {
        std::string out = line + "\n";
        if (fd_ >= 0) (void)::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
    }

    // The first pending or arriving line that satisfies `pred`.
    std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& pred,
                                        std::chrono::milliseconds within = 8000ms) {
        auto deadline = after(within);
        for (;;) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (pred(*it)) {
                    std::string l = *it;
                    pending_.erase(it);
                    return l;
                }
            }
            if (!read_some(deadline)) return std::nullopt;
        }
    }
    // A line that ends with `tail` (status lines begin with the time).
    bool expect(const std::string& tail, std::chrono::milliseconds within = 8000ms) {
        if (wait_for([&](const std::string& l) { return ends_with(l, tail); }, within)) return true;
        ADD_FAILURE() << "the chat did not show \"" << tail << "\"\n  lines seen:\n" << recent();
        return false;
    }
    // A line that holds `part` anywhere.
    bool expect_has(const std::string& part, std::chrono::milliseconds within = 8000ms) {
        if (wait_for([&](const std::string& l) { return l.find(part) != std::string::npos; },
                     within)) {
            return true;
        }
        ADD_FAILURE() << "the chat did not show a line with \"" << part << "\"\n  lines seen:\n"
                      << recent();
        return false;
    }
    // True when no line ending with `tail` comes for the whole period.
    bool quiet_for(const std::string& tail, std::chrono::milliseconds period) {
        return !wait_for([&](const std::string& l) { return ends_with(l, tail); }, period);
    }
    // True once the bot has closed the chat (within the period).
    bool closed_by_bot(std::chrono::milliseconds within) {
        auto deadline = after(within);
        while (!eof_ && read_some(deadline)) {
        }
        return eof_;
    }
    // Every line seen, for failure messages.
    std::string recent() const {
        std::string r;
        for (auto& l : history_) r += "    " + l + "\n";
        return r;
    }
    // How many lines have arrived in all.
    std::size_t seen() const { return history_.size(); }

private:
    bool read_some(Clock::time_point deadline) {
        if (fd_ < 0 || eof_) return false;
        switch (receive_some(fd_, buffer_, deadline)) {
            case Received::TimedOut:
                return false;
            case Received::Nothing:
                return true;
            case Received::Closed:
                eof_ = true;
                return false;
            case Received::Data:
                break;
        }
        std::string raw;
        while (take_line(buffer_, raw)) {
            history_.push_back(raw);
            pending_.push_back(raw);
        }
        return true;
    }

    int fd_ = -1;
    bool eof_ = false;
    test::LineBuffer buffer_;
    std::deque<std::string> pending_;
    std::vector<std::string> history_;
};

}  // namespace vorn::e2e
