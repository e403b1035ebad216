// A UDP socket on 127.0.0.1 standing in for a server that receives
// datagrams (the uptime server), without GoogleTest.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::test {

class UdpReceiver {
public:
    // Binds 127.0.0.1:port (0: a free one); bound() tells whether it could.
    explicit UdpReceiver(int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        socklen_t len = sizeof sa;
        if (bound_) ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = bound_ ? ntohs(sa.sin_port) : 0;
    }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;
    ~UdpReceiver() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    int port() const { return port_; }

    // The next datagram, waiting at most `ms`; empty when none came. The
    // sender's address is kept for answer().
    std::string next(int ms = 1000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return "";
        char buf[2048];
        socklen_t len = sizeof from_;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from_), &len);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    }
    // Sends bytes back to the last sender; true when all of them went.
    bool answer(const std::string& bytes) {
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from_),
                        sizeof from_) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
    sockaddr_in from_{};
};

}  // namespace vorn::test
