// The load benchmark's processes: InspIRCd with a generated configuration
// and the Release bot with its configuration and userlist.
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

namespace vorn::load {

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

inline std::string user_entry(const std::string& handle, const std::string& mask, int level,
                              bool aop) {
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
        std::vector<std::string> argv = test::as_bot_user();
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

}  // namespace vorn::load
