// The load benchmark, one run: the fleet, the owner's client and the waits
// the cases share; the two runs, one per connect class.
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
#include "fleet.h"

namespace vorn::load {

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

// Waits until the bot holds ops on `lastchan` and has sent its own lines of
// the start (a JOIN and a WHO a channel, paced by its queue and the server):
// they are out when it answers a CTCP PING, as replies leave after every
// mode and command line queued before them.
inline void wait_until_up(Fleet& fleet, int owner, const std::string& lastchan) {
    bool up = false;
    fleet.on_line = [&](int, const Msg& m) {
        if (m.command == "353" && m.last().find("@Vorn") != std::string_view::npos) up = true;
    };
    for (int t = 0; t < 600 && !up; ++t) {
        fleet.send(owner, "NAMES " + lastchan);
        fleet.pump_until(now_ms() + 200, [&] { return up; });
    }
    if (!up) die("the bot did not come up");
    bool answered = false;
    fleet.on_line = [&](int i, const Msg& m) {
        if (i == owner && m.command == "NOTICE" && m.nick == "Vorn" &&
            m.last().find("PING drained") != std::string_view::npos)
            answered = true;
    };
    fleet.send(owner, "PRIVMSG Vorn :\x01PING drained\x01");
    if (!fleet.pump_until(now_ms() + 600000, [&] { return answered; }))
        die("the bot did not answer a CTCP PING");
    fleet.on_line = nullptr;
}

// The run with the server's flood penalties off: the bot's own speed.
void open_run(const Options& o, const std::string& program);

// The run with the connect class of Debian's configuration.
void default_run(const Options& o, const std::string& program);

// The wave cases on that class: a floodnet, a busy channel.
void wave_run(const Options& o, const std::string& program);

}  // namespace vorn::load
