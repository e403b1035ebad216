// The load benchmark's run with the default connect class: known users
// joining at once, flooders, a mass deop, each repeated.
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

// ------------------------------------------------------------------ default classes

struct CaseResult {
    Stats seconds;
    int failures = 0;
    int max_kicks = 0;
    int lines = 0;
    int disconnects = 0;
};

// Fresh clients for one case, connected in waves and registered.
std::vector<int> fresh(Fleet& f, const std::string& base, int n, int& serial, bool known = false) {
    std::vector<int> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(f.add(base + std::to_string(serial) + "x" + std::to_string(i),
                            known ? "kn" + std::to_string(i) : "c" + std::to_string(i)));
    ++serial;
    f.pump_until(now_ms() + 60000, [&] { return f.pending_registrations() == 0; });
    return ids;
}

// The configuration lines of the channels of `runs` repetitions.
std::vector<std::string> channel_lines(int runs) {
    std::vector<std::string> chans;
    for (int k = 0; k < runs; ++k) {
        std::string s = std::to_string(k);
        // the per-member rules are measured here: without the wave lock,
        // which would stop the flooders' lines at the server
        chans.insert(chans.end(),
                     {"CHANNEL #k" + s, "TOG WAVE 0", "CHANNEL #f" + s, "TOG WAVE 0", "SET FL 5",
                      "SET FPL 1", "CHANNEL #g" + s, "TOG WAVE 0", "SET FL 5", "SET FPL 1",
                      "CHANNEL #d" + s, "TOG WAVE 0", "SET MDL 3", "SET MPL 2", "TOG PROT 1"});
    }
    return chans;
}

// The cases of the default-class run and their results over the repetitions.
class DefaultCases {
public:
    DefaultCases(const Options& o, Run& r) : o_(o), r_(r), fleet_(r.fleet) {}

    // One repetition of every case asked for, on the channels numbered `k`.
    void repetition(int k) {
        std::string s = std::to_string(k);
        // The owner's own joins are paced: he is a client of the default class too.
        for (const char* c : {"#k", "#f", "#g", "#d"}) r_.owner_join(c + s);
        settle();
        if (wanted('k')) known_joins(k, "#k" + s);
        if (wanted('f')) flooders(k, "#f" + s, 0);
        if (wanted('g')) flooders(k, "#g" + s, 1);
        if (wanted('d')) mass_deop(k, "#d" + s);
    }
    void show_results();

private:
    void settle() { fleet_.pump_for(o_.settle_ms); }
    // After a case: the bot's QUITs the owner sees still count, into `into`.
    void count_quits(int& into) {
        fleet_.on_line = [this, &into](int i, const Msg& m) {
            if (i == r_.owner && m.command == "QUIT" && m.nick == "Vorn") ++into;
        };
    }
    bool wanted(char c) const { return o_.cases.find(c) != std::string::npos; }
    void known_joins(int k, const std::string& ch);
    void flooders(int k, const std::string& ch, int which);
    void mass_deop(int k, const std::string& ch);
    void watch_deop(const std::string& ch, const std::string& rn);
    void show(const std::string& what, CaseResult& c, const std::string& extra,
              const std::string& goal);

    const Options& o_;
    Run& r_;
    Fleet& fleet_;
    int serial_ = 0;
    int bot_quits_ = 0;
    CaseResult known50_, flood8_, flood20_, deop40_;
    // The mass deop's view of the channel: who holds ops, who lost them,
    // and the bot's answer.
    std::map<std::string, bool> op_, lost_;
    int deop_lines_ = 0, ban_lines_ = 0;
    bool rogue_out_ = false;
};

// 50 known users joining at once.
void DefaultCases::known_joins(int k, const std::string& ch) {
    auto ids = fresh(fleet_, "K", kKnown, serial_, true);
    std::map<std::string, double> opped;
    int lines = 0;
    fleet_.on_line = [&](int i, const Msg& m) {
        if (i != r_.owner) return;
        if (m.command == "QUIT" && m.nick == "Vorn") ++bot_quits_;
        if (m.command == "MODE" && m.nick == "Vorn" && ieq(m.param(0), ch)) {
            ++lines;
            for (int p = 2; p < m.count; ++p) opped.emplace(std::string(m.params[p]), now_ms());
        }
    };
    double t0 = now_ms();
    for (int i : ids) fleet_.send(i, "JOIN " + ch);
    bool ok = fleet_.pump_until(now_ms() + 120000, [&] { return opped.size() >= ids.size(); });
    double last = 0;
    for (auto& [n, t] : opped) last = std::max(last, t - t0);
    if (ok)
        known50_.seconds.add(last / 1000);
    else
        ++known50_.failures;
    known50_.lines += lines;
    std::fprintf(stderr, "run %d k: %s, last opped %.3f s, %d MODE lines\n", k,
                 ok ? "done" : "incomplete", last / 1000, lines);
    count_quits(bot_quits_);
    for (int i : ids) fleet_.drop(i);
}

// Flooders: 30 × 8 (which 0) or 30 × 20 (which 1) lines.
void DefaultCases::flooders(int k, const std::string& ch, int which) {
    settle();
    CaseResult& cr = which == 0 ? flood8_ : flood20_;
    int per = which == 0 ? 8 : 20;
    // Deaf (+d): a flooder that took in the others' lines would find its
    // own lines held by InspIRCd while its send queue is over softsendq,
    // until it next sends (they never reached the channel in some runs).
    fleet_.modes_on_connect = {"+d"};
    auto ids = fresh(fleet_, which == 0 ? "F" : "G", 30, serial_);
    fleet_.modes_on_connect.clear();
    r_.join_all(ids, ch);
    settle();
    std::map<std::string, int> kicks;
    std::map<std::string, double> out;
    const int lines_before = cr.lines, quits_before = cr.disconnects;
    fleet_.on_line = [&](int i, const Msg& m) {
        if (i != r_.owner) return;
        if (m.command == "QUIT" && m.nick == "Vorn") ++cr.disconnects;
        if (m.command == "KICK" && m.nick == "Vorn" && ieq(m.param(0), ch)) {
            for (std::string_view v = m.param(1); !v.empty();) {
                std::size_t c = v.find(',');
                std::string who(v.substr(0, c));
                ++kicks[who];
                out.emplace(who, now_ms());
                v = c == std::string_view::npos ? std::string_view{} : v.substr(c + 1);
            }
            ++cr.lines;
        }
    };
    double t0 = now_ms();
    for (int i : ids) {
        std::string batch;
        for (int n = 0; n < per; ++n)
            batch += "PRIVMSG " + ch + " :flood line " + std::to_string(n) + "\r\n";
        fleet_.send_raw(i, batch);
    }
    bool ok = fleet_.pump_until(now_ms() + 180000, [&] { return out.size() >= ids.size(); });
    fleet_.pump_for(2000);  // kicks still in flight count too
    double last = 0;
    for (auto& [n, t] : out) last = std::max(last, t - t0);
    if (ok)
        cr.seconds.add(last / 1000);
    else
        ++cr.failures;
    int most = 0;
    for (auto& [n, c] : kicks) most = std::max(most, c);
    cr.max_kicks = std::max(cr.max_kicks, most);
    std::fprintf(
        stderr,
        "run %d %c: %s, %zu kicked, last %.3f s, %d KICK lines, at most %d a flooder, %d disconnects\n",
        k, which == 0 ? 'f' : 'g', ok ? "done" : "incomplete", out.size(), last / 1000,
        cr.lines - lines_before, most, cr.disconnects - quits_before);
    count_quits(cr.disconnects);
    for (int i : ids) fleet_.drop(i);
}

// Follows the owner's view of `ch` during the mass deop by `rn`: every op
// and deop, the bot's lines that deop him and ban him, and his kick.
void DefaultCases::watch_deop(const std::string& ch, const std::string& rn) {
    op_.clear();
    lost_.clear();
    deop_lines_ = ban_lines_ = 0;
    rogue_out_ = false;
    fleet_.on_line = [this, ch, rn](int i, const Msg& m) {
        if (i != r_.owner) return;
        if (m.command == "QUIT" && m.nick == "Vorn") ++deop40_.disconnects;
        if (m.command == "KICK" && m.param(1) == rn) rogue_out_ = true;
        if (m.command != "MODE" || !ieq(m.param(0), ch)) return;
        bool plus = true;
        int arg = 2;
        bool deops_rogue = false, bans = false;  // in this line
        for (char c : m.param(1)) {
            if (c == '+' || c == '-') {
                plus = c == '+';
                continue;
            }
            std::string a(m.param(arg++));
            if (c == 'o') op_[a] = plus;
            if (c == 'o' && !plus) lost_[a] = true;
            if (c == 'o' && !plus && a == rn && m.nick == "Vorn") deops_rogue = true;
            if (c == 'b' && plus && m.nick == "Vorn") bans = true;
        }
        deop_lines_ += deops_rogue;
        ban_lines_ += bans;
    };
}

// A mass deop of 40 by an unknown operator.
void DefaultCases::mass_deop(int k, const std::string& ch) {
    settle();
    auto victims = fresh(fleet_, "V", 40, serial_, true);
    auto rogue = fresh(fleet_, "R", 1, serial_)[0];
    std::string rn = fleet_.conn(rogue).nick;
    watch_deop(ch, rn);
    r_.join_all(victims, ch, 300000, true);
    r_.join_all({rogue}, ch, 300000, true);
    // The victims were auto-opped; the owner ops the rogue.
    fleet_.send(r_.owner, "MODE " + ch + " +o " + rn);
    bool ready = fleet_.pump_until(now_ms() + 120000, [&] {
        if (!op_[rn]) return false;
        for (int v : victims)
            if (!op_[fleet_.conn(v).nick]) return false;
        return true;
    });
    settle();
    double t0 = now_ms();
    for (std::size_t v = 0; v < victims.size(); v += 20) {
        std::string modes = "-", nicks;
        for (std::size_t w = v; w < std::min(victims.size(), v + 20); ++w) {
            modes += 'o';
            nicks += " " + fleet_.conn(victims[w]).nick;
        }
        fleet_.send(rogue, "MODE " + ch + " " + modes + nicks);
    }
    bool ok = ready && fleet_.pump_until(now_ms() + 180000, [&] {
        if (!rogue_out_ && op_[rn]) return false;
        for (int v : victims)
            if (!lost_[fleet_.conn(v).nick] || !op_[fleet_.conn(v).nick]) return false;
        return true;
    });
    double t1 = now_ms();
    fleet_.pump_for(2000);  // a second deop-ban would come now
    if (ok)
        deop40_.seconds.add((t1 - t0) / 1000);
    else
        ++deop40_.failures;
    deop40_.max_kicks = std::max(deop40_.max_kicks, deop_lines_);
    deop40_.lines = std::max(deop40_.lines, ban_lines_);
    std::fprintf(stderr, "run %d d: %s, %.3f s, %d lines deopping the attacker, %d banning him\n",
                 k, ok ? "done" : "incomplete", (t1 - t0) / 1000, deop_lines_, ban_lines_);
    count_quits(deop40_.disconnects);
    for (int v : victims) fleet_.drop(v);
    fleet_.drop(rogue);
}

void DefaultCases::show(const std::string& what, CaseResult& c, const std::string& extra,
                        const std::string& goal) {
    row(what + " (s, median / max of " + std::to_string(o_.runs) + ")",
        (c.seconds.v.empty() ? std::string("-")
                             : fmt(3, c.seconds.median()) + " / " + fmt(3, c.seconds.max())) +
            (c.failures ? "  " + std::to_string(c.failures) + " incomplete" : "") + extra,
        goal);
}

void DefaultCases::show_results() {
    bot_quits_ += flood8_.disconnects + flood20_.disconnects + deop40_.disconnects;
    show("50 known users joining: last opped", known50_,
         "  (" + std::to_string(known50_.lines / o_.runs) + " MODE lines per run)", "<= 4 s");
    show("30 flooders x 8 lines: all kicked", flood8_,
         "  (" + std::to_string(flood8_.lines / o_.runs) + " KICK lines per run, at most " +
             std::to_string(flood8_.max_kicks) + " per flooder)",
         "<= 25 s, 1 kick each");
    show("30 flooders x 20 lines: all kicked", flood20_,
         "  (" + std::to_string(flood20_.max_kicks) + " kicks per flooder at most)",
         "every flooder kicked");
    show("mass deop of 40: victims opped again", deop40_,
         "  (at most " + std::to_string(deop40_.max_kicks) + " lines deopping the attacker, " +
             std::to_string(deop40_.lines) + " banning him)",
         "one deop-ban");
    row("bot disconnects (all cases)", std::to_string(bot_quits_), "0");
}

}  // namespace

void default_run(const Options& o, const std::string& program) {
    std::printf("== default connect class (threshold 10, 1 line/s, fakelag, 8 KiB recvq) ==\n");
    Server ircd(false);
    Bot bot(program, ircd.port(), channel_lines(o.runs),
            o.kick_targets > 0 ? "KICKTARGETS " + std::to_string(o.kick_targets) + "\n" : "");
    Fleet fleet(ircd.port());
    int owner = fleet.add("Owner", "owner");
    fleet.pump_until(now_ms() + 10000, [&] { return fleet.conn(owner).registered; });
    Run r{fleet, bot.pid(), owner};
    wait_until_up(fleet, owner, "#d" + std::to_string(o.runs - 1));
    fleet.pump_for(o.settle_ms);
    DefaultCases cases(o, r);
    for (int k = 0; k < o.runs; ++k) cases.repetition(k);
    cases.show_results();
}

}  // namespace vorn::load
