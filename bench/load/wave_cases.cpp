// The load benchmark's wave cases, on the default connect class: a floodnet
// of 200 clients from many loopback addresses, and a busy channel that must
// never look like a wave.
#include <random>

#include "run.h"
#include "servers.h"

namespace vorn::load {
namespace {

constexpr int kWave = 200;  // floodnet clients
constexpr int kJwl = 12;    // the bot's default JWL: the 13th new join crosses it
constexpr int kTwl = 8;     // the bot's default TWL: the 8th sender of one line crosses it
constexpr int kRegulars = 5;

// The loopback address of client `i` of repetition `k`: a new one for every
// client of every repetition, so that no server remembers one of them.
std::string addr_of(int k, int i) {
    return "127." + std::to_string(10 + k % 200) + "." + std::to_string(i / 200) + "." +
           std::to_string(10 + i % 200);
}

struct WaveResults {
    Stats lock_s;          // the threshold (as the owner sees it) to the lock, seconds
    int lock_first = 0;    // runs where the lock was the bot's first line after the threshold
    int locked = 0;        // runs with a lock at all
    int spam_after = 0;    // wave lines the owner saw after the lock
    int punished = 0;      // kicks, bans or devoices of the regulars and the owner
    int lifted_exact = 0;  // runs whose lift took back exactly the lock's modes
    int disconnects = 0;
    int busy_incidents = 0;
    int joins_before_lock = 0;  // wave JOINs the owner saw before the lock, most of any run
};

class WaveCases {
public:
    WaveCases(const Options& o, Run& r) : o_(o), r_(r), fleet_(r.fleet) {}
    void floodnet(int k);
    void busy(int seconds);
    void show();

private:
    // The state of one floodnet as the owner sees it.
    struct View {
        std::string ch;
        std::map<std::string, bool> wave, regular;
        int joins = 0, lines = 0;
        double t_thr = 0, t_lock = 0;
        std::string first_after, set, lifted;
    };
    void watch(View& v, WaveResults& w);

    const Options& o_;
    Run& r_;
    Fleet& fleet_;
    int serial_ = 0;
    WaveResults res_;
};

void WaveCases::watch(View& v, WaveResults& w) {
    fleet_.on_line = [this, &v, &w](int i, const Msg& m) {
        if (i != r_.owner) return;
        if (m.command == "QUIT" && m.nick == "Vorn") ++w.disconnects;
        // the threshold: the 13th join or the 8th spam line, whichever comes first
        if (m.command == "JOIN" && v.wave.count(std::string(m.nick)) && ++v.joins == kJwl + 1 &&
            v.t_thr == 0)
            v.t_thr = now_ms();
        if (m.command == "PRIVMSG" && v.t_lock == 0 && v.wave.count(std::string(m.nick)) &&
            ++v.lines == kTwl && v.t_thr == 0)
            v.t_thr = now_ms();
        if (m.command == "PRIVMSG" && v.t_lock > 0 && v.wave.count(std::string(m.nick)))
            ++w.spam_after;
        if (m.nick != "Vorn" || !ieq(m.param(0), v.ch)) return;
        std::string what(m.param(1));
        if (v.t_thr > 0 && v.first_after.empty())
            v.first_after = std::string(m.command) + " " + what;
        if (m.command == "MODE" && v.t_lock == 0 && what.find('+') == 0 &&
            what.find_first_of("imR") != std::string::npos) {
            v.t_lock = now_ms();
            w.joins_before_lock = std::max(w.joins_before_lock, v.joins);
            v.set = what;
        } else if (m.command == "MODE" && what.find('-') == 0 &&
                   what.find_first_of("imR") != std::string::npos) {
            v.lifted += what;
        }
        if (m.command == "KICK" && v.regular.count(std::string(m.param(1)))) ++w.punished;
        if (m.command == "MODE" && what.find_first_of("b") != std::string::npos) {
            for (int p = 2; p < m.count; ++p)
                if (std::string(m.params[p]).find("127.0.0.1") != std::string::npos) ++w.punished;
        }
    };
}

// 200 clients from 127.0.0.10 up join within a moment, each says the same
// spam line with a random suffix, every 25th a line naming many members.
void WaveCases::floodnet(int k) {
    View v;
    v.ch = "#w" + std::to_string(k);
    r_.owner_join(v.ch);
    v.regular[fleet_.conn(r_.owner).nick] = true;
    std::vector<int> regs;
    for (int i = 0; i < kRegulars; ++i)
        regs.push_back(fleet_.add("R" + std::to_string(serial_) + "x" + std::to_string(i), "r"));
    fleet_.pump_until(now_ms() + 60000, [&] { return fleet_.pending_registrations() == 0; });
    for (int id : regs) v.regular[fleet_.conn(id).nick] = true;
    r_.join_all(regs, v.ch);
    fleet_.pump_for(8000);  // out of the join window
    std::vector<int> wave;
    for (int i = 0; i < kWave; ++i) {
        const std::string nick =
            std::string("W").append(std::to_string(serial_)).append("x").append(std::to_string(i));
        const std::string user = std::string("w").append(std::to_string(i));
        wave.push_back(fleet_.add(nick, user, addr_of(k, i).c_str()));
        if (wave.size() % 50 == 0)
            fleet_.pump_until(now_ms() + 60000,
                              [&] { return fleet_.pending_registrations() == 0; });
    }
    fleet_.pump_until(now_ms() + 120000, [&] { return fleet_.pending_registrations() == 0; });
    ++serial_;
    int registered = 0;
    for (int id : wave) {
        v.wave[fleet_.conn(id).nick] = true;
        if (fleet_.conn(id).registered) ++registered;
    }
    watch(v, res_);
    std::mt19937 rng(static_cast<unsigned>(k) * 7919u + 1u);
    std::string names;
    for (auto& [n, known] : v.regular) names += n + " ";
    for (int i = 0; i < 6; ++i) names += fleet_.conn(wave[static_cast<std::size_t>(i)]).nick + " ";
    for (std::size_t n = 0; n < wave.size(); ++n) {
        std::string batch = "JOIN " + v.ch + "\r\nPRIVMSG " + v.ch +
                            " :cheap watches and more at spam.example " + std::to_string(rng()) +
                            "\r\n";
        if (n % 25 == 0) batch += "PRIVMSG " + v.ch + " :" + names + "\r\n";
        fleet_.send_raw(wave[n], batch);
    }
    bool done = fleet_.pump_until(now_ms() + 120000, [&] {
        return v.t_lock > 0 && v.lifted.find('i') != std::string::npos &&
               v.lifted.find('m') != std::string::npos;
    });
    fleet_.pump_for(1000);
    if (v.t_lock > 0 && v.t_thr > 0) {
        ++res_.locked;
        res_.lock_s.add((v.t_lock - v.t_thr) / 1000);
        if (v.first_after.rfind("MODE " + v.set, 0) == 0) ++res_.lock_first;
    }
    std::string set_letters, lifted_letters;
    for (char c : v.set)
        if (c != '+') set_letters += c;
    for (char c : v.lifted)
        if (c != '-' && lifted_letters.find(c) == std::string::npos) lifted_letters += c;
    std::sort(set_letters.begin(), set_letters.end());
    std::sort(lifted_letters.begin(), lifted_letters.end());
    if (done && !set_letters.empty() && set_letters == lifted_letters) ++res_.lifted_exact;
    std::fprintf(
        stderr,
        "run %d w: %d of %d registered, %d joins seen; lock %s %.3f s after the threshold, "
        "first line after it \"%s\", lifted \"%s\", %d wave lines after the lock\n",
        k, registered, kWave, v.joins, v.set.c_str(),
        v.t_lock > 0 ? (v.t_lock - v.t_thr) / 1000 : -1.0, v.first_after.c_str(), v.lifted.c_str(),
        res_.spam_after);
    fleet_.on_line = nullptr;
    for (int id : wave) fleet_.drop(id);
    for (int id : regs) fleet_.drop(id);
}

// One join a second and ordinary talk, a line a second, a shared greeting
// among it.
void WaveCases::busy(int seconds) {
    const std::string ch = "#busy";
    r_.owner_join(ch);
    int incidents = 0;
    fleet_.on_line = [&](int i, const Msg& m) {
        if (i != r_.owner) return;
        if (m.command == "QUIT" && m.nick == "Vorn") ++res_.disconnects;
        if (m.command == "MODE" && m.nick == "Vorn" && ieq(m.param(0), ch) &&
            std::string(m.param(1)).find_first_of("imR") != std::string::npos)
            ++incidents;
    };
    // varied talk, a shared greeting in one line of ten, a line a second
    const char* words[] = {"the",    "build", "release", "failed", "works", "for",    "me",   "now",
                           "anyone", "tried", "patch",   "server", "later", "thanks", "nice", "why",
                           "does",   "it",    "crash",   "on",     "start", "lol",    "brb",  "ok"};
    std::mt19937 rng(4242);
    auto line = [&]() -> std::string {
        if (rng() % 10 == 0) return "good morning everyone!";
        std::string l;
        for (unsigned n = 0, len = 2 + rng() % 7; n < len; ++n)
            l += std::string(n ? " " : "") + words[rng() % (sizeof words / sizeof *words)];
        return l;
    };
    std::vector<int> members;
    double end = now_ms() + seconds * 1000.0;
    for (int t = 0; now_ms() < end; ++t) {
        int id =
            fleet_.add("B" + std::to_string(t), "b" + std::to_string(t), addr_of(250, t).c_str());
        members.push_back(id);
        fleet_.pump_until(now_ms() + 5000, [&] { return fleet_.conn(id).registered; });
        fleet_.send(id, "JOIN " + ch);
        int who = members[rng() % members.size()];
        fleet_.send(who, "PRIVMSG " + ch + " :" + line());
        fleet_.pump_for(1000);
    }
    res_.busy_incidents += incidents;
    std::fprintf(stderr, "busy: %zu joins in %d s, %d lock lines\n", members.size(), seconds,
                 incidents);
    fleet_.on_line = nullptr;
    for (int id : members) fleet_.drop(id);
}

void WaveCases::show() {
    const std::string of = " of " + std::to_string(o_.runs);
    row("floodnet of 200: lock after the threshold (13th join or 8th spam line; s, median / max" +
            of + ")",
        res_.lock_s.v.empty() ? "-"
                              : fmt(3, res_.lock_s.median()) + " / " + fmt(3, res_.lock_s.max()),
        "<= 1 s");
    row("floodnet: wave JOINs seen before the lock (most of any run)",
        std::to_string(res_.joins_before_lock), "a few past " + std::to_string(kJwl + 1));
    row("floodnet: the lock the bot's first line after the threshold",
        std::to_string(res_.lock_first) + of, "every run");
    row("floodnet: wave lines seen after the lock", std::to_string(res_.spam_after), "0");
    row("floodnet: regulars and owner punished", std::to_string(res_.punished), "0");
    row("floodnet: lifted with exactly the modes set", std::to_string(res_.lifted_exact) + of,
        "every run");
    if (o_.busy > 0)
        row("busy channel (" + std::to_string(o_.busy) + " s): lock lines",
            std::to_string(res_.busy_incidents), "0");
    row("bot disconnects (wave cases)", std::to_string(res_.disconnects), "0");
}

}  // namespace

void wave_run(const Options& o, const std::string& program) {
    std::printf("== waves, default connect class ==\n");
    Server ircd(false);
    std::vector<std::string> chans;
    for (int k = 0; k < o.runs; ++k)
        chans.insert(chans.end(), {"CHANNEL #w" + std::to_string(k), "SET WAVEQT 10"});
    chans.push_back("CHANNEL #busy");
    Bot bot(program, ircd.port(), chans);
    Fleet fleet(ircd.port());
    int owner = fleet.add("Owner", "owner");
    fleet.pump_until(now_ms() + 10000, [&] { return fleet.conn(owner).registered; });
    Run r{fleet, bot.pid(), owner};
    wait_until_up(fleet, owner, "#w0");  // the first configured channel is joined last
    fleet.pump_for(o.settle_ms);
    WaveCases cases(o, r);
    for (int k = 0; k < o.runs; ++k) {
        cases.floodnet(k);
        fleet.pump_for(o.settle_ms);
    }
    if (o.busy > 0) cases.busy(o.busy);
    cases.show();
}

}  // namespace vorn::load
