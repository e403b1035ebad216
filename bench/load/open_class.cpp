// The load benchmark's run with the server's flood penalties off: auto-op
// and flood reaction, memory per member, CPU per public line, join bursts.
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

#include "run.h"
#include "servers.h"

namespace vorn::load {
namespace {

// Auto-op latency: one known user joins and parts `samples` times; JOIN sent
// to the JOIN echo (the server's own speed) and to the bot's +o.
void measure_autoop(Run& r, int samples) {
    int who = r.fleet.add("Opme", "kn7");
    r.fleet.pump_until(r.deadline(10000), [&] { return r.fleet.conn(who).registered; });
    Stats echo, op;
    for (int s = 0; s < samples; ++s) {
        double sent = 0, t_echo = -1, t_op = -1;
        r.fleet.on_line = [&](int i, const Msg& m) {
            if (i != who) return;
            if (m.command == "JOIN" && m.nick == "Opme") t_echo = now_ms() - sent;
            if (m.command == "MODE" && m.nick == "Vorn" && m.last() == "Opme")
                t_op = now_ms() - sent;
        };
        sent = now_ms();
        r.fleet.send(who, "JOIN #aop");
        if (!r.fleet.pump_until(r.deadline(10000), [&] { return t_op >= 0 && t_echo >= 0; }))
            die("no auto-op after 10 s");
        echo.add(t_echo);
        op.add(t_op);
        bool parted = false;
        r.fleet.on_line = [&](int i, const Msg& m) {
            if (i == who && m.command == "PART") parted = true;
        };
        r.fleet.send(who, "PART #aop");
        r.fleet.pump_until(r.deadline(10000), [&] { return parted; });
        // A pause, so that the server's next line to the bot (the JOIN) does
        // not wait behind the PART for the bot's delayed ACK (Nagle's rule
        // on the server's side): each sample starts on a quiet connection.
        r.fleet.pump_for(60);
    }
    double e = echo.median();
    r.echo_ms = e;
    row("server JOIN echo, median / p95 (ms)", fmt(3, e) + " / " + fmt(3, echo.pct(0.95)));
    row("auto-op JOIN -> +o, median / p95 (ms), n=" + std::to_string(samples),
        fmt(3, op.median()) + " / " + fmt(3, op.pct(0.95)) + "  (" + fmt(2, op.median() / e) +
            "x echo)",
        "<= 2.2x echo");
    r.fleet.drop(who);
}

// Flood reaction: a fresh flooder in #flood (FL 5, FPL 1) says four lines,
// then the fifth, timed to the KICK it gets.
void measure_flood(Run& r, int samples) {
    Stats react;
    for (int s = 0; s < samples; ++s) {
        int f = r.fleet.add("Flooder" + std::to_string(s), "fl" + std::to_string(s));
        r.fleet.pump_until(r.deadline(10000), [&] { return r.fleet.conn(f).registered; });
        r.join_all({f}, "#flood");
        int seen = 0;
        double sent = 0, kicked = -1;
        std::string nick = r.fleet.conn(f).nick;
        r.fleet.on_line = [&](int i, const Msg& m) {
            if (i == r.owner && m.command == "PRIVMSG" && m.nick == nick) ++seen;
            if (i == f && m.command == "KICK" && m.param(1) == nick) kicked = now_ms() - sent;
        };
        for (int n = 0; n < 4; ++n) r.fleet.send(f, "PRIVMSG #flood :line " + std::to_string(n));
        r.fleet.pump_until(r.deadline(10000), [&] { return seen == 4; });
        sent = now_ms();
        r.fleet.send(f, "PRIVMSG #flood :the line too many");
        if (!r.fleet.pump_until(r.deadline(10000), [&] { return kicked >= 0; }))
            die("the flooder was not kicked");
        react.add(kicked);
        r.fleet.drop(f);
    }
    row("flood reaction: line over the limit -> KICK, median / p95 (ms)",
        fmt(3, react.median()) + " / " + fmt(3, react.pct(0.95)) +
            (r.echo_ms > 0 ? "  (" + fmt(2, react.median() / r.echo_ms) + "x echo)" : ""),
        "<= 2.2x echo");
}

// The join burst: 500 unknown and 50 known users join #burst at once (the
// known ones spread among them); from the first JOIN to the last +o.
void measure_burst(Run& r, const std::vector<int>& unknown, const std::vector<int>& known) {
    std::map<std::string, double> opped;
    int mode_lines = 0;
    r.fleet.on_line = [&](int i, const Msg& m) {
        if (i != r.owner || m.command != "MODE" || m.nick != "Vorn" || !ieq(m.param(0), "#burst"))
            return;
        ++mode_lines;
        for (int p = 2; p < m.count; ++p) opped.emplace(std::string(m.params[p]), now_ms());
    };
    double start = now_ms();
    std::size_t k = 0;
    for (std::size_t u = 0; u < unknown.size(); ++u) {
        r.fleet.send(unknown[u], "JOIN #burst");
        if (u % (unknown.size() / known.size()) == 0 && k < known.size())
            r.fleet.send(known[k++], "JOIN #burst");
    }
    while (k < known.size()) r.fleet.send(known[k++], "JOIN #burst");
    auto all = [&] {
        for (int i : known)
            if (!opped.count(r.fleet.conn(i).nick)) return false;
        return true;
    };
    bool ok = r.fleet.pump_until(r.deadline(120000), all);
    double last = 0;
    for (int i : known)
        if (opped.count(r.fleet.conn(i).nick))
            last = std::max(last, opped[r.fleet.conn(i).nick] - start);
    row("join burst " + std::to_string(unknown.size()) + "+" + std::to_string(known.size()) +
            ": last known user opped (ms)",
        ok ? fmt(1, last) + "  (" + std::to_string(mode_lines) + " MODE lines)" : "not all opped");
}

// CPU per public line: every member of #bench (deaf: the server gives the
// lines to the bot and the owner only) says its share; from before the
// first line to the +o of a known user who joins after the last one has
// reached the owner.
void measure_text(Run& r, const std::vector<int>& members, int lines, int sentinel) {
    std::size_t got = 0;
    bool opped = false;
    r.fleet.on_line = [&](int i, const Msg& m) {
        if (i != r.owner) return;
        if (m.command == "PRIVMSG") ++got;
        if (m.command == "MODE" && m.nick == "Vorn" && m.last() == r.fleet.conn(sentinel).nick)
            opped = true;
    };
    r.settle_cpu();
    double c0 = cpu_ms(r.bot);
    double t0 = now_ms();
    int per = lines / static_cast<int>(members.size());
    // In rounds, so that no client's lines wait long in the server's queue.
    for (int round = 0; round < per; round += 10) {
        for (int i : members) {
            std::string batch;
            for (int n = round; n < std::min(per, round + 10); ++n)
                batch += "PRIVMSG #bench :just some ordinary talk on the channel, line " +
                         std::to_string(n) + "\r\n";
            r.fleet.send_raw(i, batch);
        }
        std::size_t want = static_cast<std::size_t>(std::min(per, round + 10)) * members.size();
        if (!r.fleet.pump_until(r.deadline(120000), [&] { return got >= want; }))
            die("the lines did not arrive: " + std::to_string(got));
    }
    r.fleet.send(sentinel, "JOIN #bench");
    if (!r.fleet.pump_until(r.deadline(60000), [&] { return opped; })) die("no sentinel op");
    double c1 = cpu_ms(r.bot);
    double wall = now_ms() - t0;
    double per100k =
        (c1 - c0) / 1000.0 * 100000.0 / static_cast<double>(per * static_cast<int>(members.size()));
    row("text: bot CPU per 100k public lines, " + std::to_string(members.size()) + " members (s)",
        fmt(3, per100k) + "  (" +
            fmt(0, static_cast<double>(per) * static_cast<double>(members.size()) / wall * 1000) +
            " lines/s offered)",
        "<= 0.15 s");
    r.fleet.send(sentinel, "PART #bench");
}

// Growth: N members join #bigN (auditorium: they do not see each other, so
// the server's work stays linear) while the bot is on it; then the bot is
// kicked, rejoins and reads NAMES and the WHO reply of all N. The bot's CPU
// for each part.
std::pair<double, double> measure_big(Run& r, int n, const std::string& chan) {
    r.owner_join(chan);
    r.fleet.send(r.owner, "MODE " + chan + " +u");
    r.fleet.pump_for(300);
    auto ids = r.fleet.add_many("b" + std::to_string(n) + "x", "bu", n, 600000);
    r.settle_cpu();
    double c0 = cpu_ms(r.bot);
    r.join_all(ids, chan, 600000);
    double c1 = r.settle_cpu();
    std::printf("  (%d members on %s: the bot's RSS %ld KiB)\n", n, chan.c_str(), rss_kib(r.bot));
    // The bot back on a channel the members see it join: NAMES and WHO of all.
    r.fleet.send(r.owner, "MODE " + chan + " -u");
    r.fleet.pump_for(300);
    double c2 = cpu_ms(r.bot);
    r.fleet.send(r.owner, "KICK " + chan + " Vorn :cycle");
    double c3 = r.settle_cpu(1000);
    for (int i : ids) r.fleet.drop(i);
    r.fleet.pump_for(500);
    return {c1 - c0, c3 - c2};
}

}  // namespace

void open_run(const Options& o, const std::string& program) {
    std::printf("== fakelag off: the bot's own speed ==\n");
    Server ircd(true);
    // The server takes whatever the bot writes, so the bot's own send queue
    // does not pace it either.
    Bot bot(program, ircd.port(),
            // the bot's own speed on the per-member rules: no wave lock
            {"CHANNEL #aop", "TOG WAVE 0", "CHANNEL #flood", "TOG WAVE 0", "SET FL 5", "SET FPL 1",
             "CHANNEL #burst", "TOG WAVE 0", "CHANNEL #bench", "TOG WAVE 0", "CHANNEL #big1",
             "TOG WAVE 0", "CHANNEL #big2", "TOG WAVE 0"},
            "SENDQ 1000 1000 1048576\n");
    Fleet fleet(ircd.port());
    int owner = fleet.add("Owner", "owner");
    fleet.pump_until(now_ms() + 10000, [&] { return fleet.conn(owner).registered; });
    Run r{fleet, bot.pid(), owner};
    std::printf("  (bot pid %d)\n", static_cast<int>(r.bot));
    // The bot is up when it holds ops on its last channel.
    bool up = false;
    fleet.on_line = [&](int, const Msg& m) {
        if (m.command == "353" && m.last().find("@Vorn") != std::string_view::npos) up = true;
    };
    for (int t = 0; t < 300 && !up; ++t) {
        fleet.send(owner, "NAMES #big2");
        fleet.pump_until(now_ms() + 100, [&] { return up; });
    }
    if (!up) die("the bot did not come up");
    fleet.pump_for(1000);  // its WHO replies read: it knows it is an operator
    for (const char* ch : {"#aop", "#flood", "#burst", "#bench"}) r.owner_join(ch);
    r.settle_cpu(1000);
    long idle = rss_kib(r.bot);
    row("RSS idle (KiB)",
        std::to_string(idle) + "  (private " + std::to_string(rss_kib(r.bot, "RssAnon:")) + ")",
        "<= 2048");

    measure_autoop(r, o.aop_samples);
    measure_flood(r, 20);

    // #bench: members deaf (+d) and the channel an auditorium (+u).
    fleet.send(owner, "MODE #bench +u");
    fleet.modes_on_connect = {"+d"};
    auto members = fleet.add_many("m", "mem", o.members - 1, 300000);
    fleet.modes_on_connect.clear();
    r.settle_cpu(1000);
    long before = rss_kib(r.bot);
    r.join_all(members, "#bench");
    r.settle_cpu(1000);
    long full = rss_kib(r.bot);
    row("RSS with " + std::to_string(members.size() + 2) + " members (KiB)",
        std::to_string(full) + "  (" +
            fmt(3, static_cast<double>(full - before) / static_cast<double>(members.size())) +
            " KiB per member)",
        "<= 0.25 KiB/member");
    int sentinel = fleet.add("Sentinel", "kn3");
    fleet.pump_until(now_ms() + 10000, [&] { return fleet.conn(sentinel).registered; });
    measure_text(r, members, o.lines, sentinel);
    for (int i : members) fleet.drop(i);
    fleet.pump_for(500);

    auto unknown = fleet.add_many("u", "un", 500);
    std::vector<int> known;
    for (int i = 0; i < kKnown; ++i)
        known.push_back(fleet.add("Known" + std::to_string(i), "kn" + std::to_string(i)));
    fleet.pump_until(now_ms() + 30000, [&] { return fleet.pending_registrations() == 0; });
    measure_burst(r, unknown, known);
    for (int i : unknown) fleet.drop(i);
    for (int i : known) fleet.drop(i);

    if (o.big > 0) {
        int small = std::max(1, o.big / 10);
        auto [j1, w1] = measure_big(r, small, "#big1");
        auto [j2, w2] = measure_big(r, o.big, "#big2");
        row("join burst CPU, " + std::to_string(small) + " / " + std::to_string(o.big) +
                " members (ms)",
            fmt(1, j1) + " / " + fmt(1, j2) + "  (ratio " + fmt(1, j2 / j1) + ")", "ratio <= 12");
        row("rejoin NAMES+WHO CPU, " + std::to_string(small) + " / " + std::to_string(o.big) +
                " members (ms)",
            fmt(1, w1) + " / " + fmt(1, w2) + "  (ratio " + fmt(1, w2 / w1) + ")", "ratio <= 12");
    }
}

}  // namespace vorn::load
