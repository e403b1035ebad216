// The far end of a connection accepted on the link port, on a socketpair:
// a peer bot, a telnet user or an IRC client, as the test makes it speak.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "bot_fixture.h"
#include "global.h"
#include "line_buffer.h"
#include "link/link.h"

namespace vorn::test {

class LinkPeer {
public:
    // `eol` ends every line that send() writes.
    explicit LinkPeer(std::string eol = "\n") : eol_(std::move(eol)) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
        fd_ = sv[1];
        newlinksock(sv[0]);
        ident_ = botlinkident - 1;
    }
    LinkPeer(const LinkPeer&) = delete;
    LinkPeer& operator=(const LinkPeer&) = delete;
    ~LinkPeer() { close(); }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Raw bytes in one write.
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void send(const std::string& line) { write(line + eol_); }
    // The whole lines received since the last call.
    Lines lines() {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) data_.append(buf, static_cast<size_t>(n));
        eof_ = eof_ || n == 0;
        return data_.take_all();
    }
    // True once the bot has closed its end.
    bool closed() {
        lines();
        return eof_;
    }
    // The bot's record of this connection, or null once it is gone.
    aBotLink* record() const { return find_link(ident_); }
    // The test's end of the connection.
    int fd() const { return fd_; }

private:
    std::string eol_;
    int fd_ = -1;
    int ident_ = 0;
    LineBuffer data_{LineBuffer::Cr::Keep};
    bool eof_ = false;
};

}  // namespace vorn::test
