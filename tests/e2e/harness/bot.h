// The end-to-end harness, the bot: generated configurations and userlists,
// the program run as the unprivileged user in a fresh working directory, and
// the start most scenarios share.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "bot_user.h"
#include "client.h"
#include "process.h"
#include "server.h"

namespace vorn::e2e {

// ------------------------------------------------------------------ the bot

// One bot identity of a generated configuration file.
struct BotSpec {
    std::string nick = "Vorn";
    std::string userfile = "userlist.vorn";
    std::vector<std::string> channels = {"#vorn"};
    char cmdchar = '!';
    std::vector<std::string> extra;  // further lines under the bot (SET, TOG, ...)
    std::string userlist;            // the userlist file's text
};

// A userlist entry in the format the bot writes.
inline std::string user_entry(const std::string& handle, const std::string& mask,
                              const std::string& chan, int level, bool aop,
                              const std::string& passhash = "") {
    std::string s = "\nhandle\t\t" + handle + "\nmask\t\t" + mask + "\n";
    if (!passhash.empty()) s += "pass\t\t" + passhash + "\n";
    if (aop) s += "aop\n";
    s += "channel\t\t" + chan + "\naccess\t\t" + std::to_string(level) + "\n";
    return s;
}
inline std::string shit_entry(const std::string& mask, const std::string& chan, int level,
                              const std::string& reason) {
    long t = static_cast<long>(::time(nullptr));
    return "\nshit\t\t" + mask + "\ntime\t\t" + std::to_string(t) + "\nexpire\t\t" +
           std::to_string(t + 86400) + "\nchannel\t\t" + chan + "\naccess\t\t" +
           std::to_string(level) + "\nwho\t\tOwner!owner@test\nreason\t\t" + reason + "\n";
}

// The owner every scenario's userlist holds: level 100 on all channels,
// auto-opped, recognised by the user name "owner".
inline std::string owner_entry() { return user_entry("owner", "*!*owner@*", "*", 100, true); }

inline std::string program_path(bool lite) { return lite ? VORN_LITE_BIN : VORN_BIN; }

// The bot process: a working directory with vorn.set, the userlists, the help
// file and the random-reply files; the program run with -d as the
// unprivileged user; its debug log and start-up output in bot.log.
class Bot {
public:
    Bot(std::vector<int> ports, std::vector<BotSpec> bots, bool lite = false)
        : dir_("bot"), ports_(std::move(ports)), bots_(std::move(bots)), lite_(lite) {
        write_config();
        for (auto& b : bots_) dir_.put(b.userfile, b.userlist);
        copy_examples();
    }
    Bot(int port, BotSpec bot, bool lite = false)
        : Bot(std::vector<int>{port}, std::vector<BotSpec>{std::move(bot)}, lite) {}
    // A bot with its own SERVER lines (and further process-wide lines)
    // instead of plain loopback ports; files the lines name are put into
    // its directory with put() before start().
    Bot(std::vector<std::string> server_lines, BotSpec bot)
        : dir_("bot"), server_lines_(std::move(server_lines)), bots_{std::move(bot)}, lite_(false) {
        write_config();
        for (auto& b : bots_) dir_.put(b.userfile, b.userlist);
        copy_examples();
    }
    Bot(const Bot&) = delete;
    Bot& operator=(const Bot&) = delete;
    // A failed scenario shows the end of the bot's debug log.
    ~Bot() {
        bool was_running = proc_.running();
        int code = proc_.exit_code();
        proc_.stop();
        if (::testing::Test::HasFailure()) {
            std::fprintf(
                stderr, "----- end of the debug log of %s in %s (%s) -----\n%s\n-----\n",
                program_path(lite_).c_str(), dir_.path().c_str(),
                was_running ? "was running" : ("had exited: " + std::to_string(code)).c_str(),
                tail_lines(log_text(), 60).c_str());
        }
    }

    // Starts (or starts again) the program in the same working directory.
    void start(int run_seconds = 300) {
        std::vector<std::string> argv = test::as_bot_user();
        argv.push_back(program_path(lite_));
        argv.push_back("-d");
        argv.push_back("-r");
        argv.push_back(std::to_string(run_seconds));  // a safety net: the bot ends itself
        argv.push_back("-f");
        argv.push_back("vorn.set");
        if (!file_exists(dir_ / "bot.log")) dir_.put("bot.log", "");
        proc_.start({argv, dir_.path(), dir_ / "bot.log", true, env_});
    }
    // Extra NAME=value environment entries for the next start().
    void set_env(std::vector<std::string> env) { env_ = std::move(env); }
    void put(const std::string& name, const std::string& text) const { dir_.put(name, text); }
    void stop() { proc_.stop(); }
    Process& process() { return proc_; }
    const TempDir& dir() const { return dir_; }
    std::string log_text() const { return read_file(dir_ / "bot.log"); }
    std::string file(const std::string& name) const { return read_file(dir_ / name); }
    const BotSpec& spec(std::size_t n = 0) const { return bots_[n]; }

private:
    void write_config() {
        std::ostringstream c;
        c << "# generated by the end-to-end harness\n";
        for (int p : ports_) c << "SERVER 127.0.0.1 " << p << "\n";
        for (auto& l : server_lines_) c << l << "\n";
        for (auto& b : bots_) {
            c << "NICK " << b.nick << "\n"
              << "LOGIN qvorn\n"
              << "IRCNAME Quillvorn under test\n"
              << "CMDCHAR " << b.cmdchar << "\n"
              << "USERFILE " << b.userfile << "\n"
              << "SET CDELAY 1\n";
            for (auto& ch : b.channels) c << "CHANNEL " << ch << "\n";
            for (auto& e : b.extra) c << e << "\n";
        }
        dir_.put("vorn.set", c.str());
    }
    void copy_examples() {
        std::string src = std::string(VORN_SOURCE_DIR) + "/examples";
        if (file_exists(src + "/vorn.help")) dir_.put("vorn.help", read_file(src + "/vorn.help"));
        dir_.subdir("randfiles");
        for (const char* f : {"randkicks.q", "randsignoff.q", "randaway.q", "randversions.q",
                              "randinsult.q", "randpickup.q", "randsay.q"}) {
            std::string p = src + "/randfiles/" + f;
            if (file_exists(p)) dir_.put(std::string("randfiles/") + f, read_file(p));
        }
    }

    TempDir dir_;
    std::vector<int> ports_;
    std::vector<std::string> server_lines_;
    std::vector<BotSpec> bots_;
    bool lite_;
    std::vector<std::string> env_;
    Process proc_;
};

// A client to bring onto a channel, with the nick and user name it registers.
struct Joiner {
    Client& client;
    std::string nick;
    std::string user;
};

// Connects every client in turn, then joins them all to `chan` in the same
// order (everyone is registered before the first join); false when a
// connection failed.
inline bool connect_all_and_join(int port, std::initializer_list<Joiner> who,
                                 const std::string& chan = "#vorn") {
    for (const auto& j : who)
        if (!j.client.connect(port, j.nick, j.user)) return false;
    for (const auto& j : who) j.client.join(chan);
    return true;
}

// The start most scenarios share: a server, the bot on it, and the owner's
// client. Members are built in this order and stopped in the reverse one.
struct StandardRun {
    explicit StandardRun(BotSpec spec, ServerOptions o = {})
        : ircd(std::move(o)), bot(ircd.port(), std::move(spec)) {}
    IrcServer ircd;
    Bot bot;
    Client owner;
};

// The bot most scenarios run: Vorn on #vorn with the owner and `users` in
// its userlist and `extra` lines (SET, TOG, ALIAS, ...) under it.
inline BotSpec standard_spec(const std::string& users = "", std::vector<std::string> extra = {}) {
    BotSpec b;
    b.userlist = owner_entry() + users;
    b.extra = std::move(extra);
    return b;
}

}  // namespace vorn::e2e
