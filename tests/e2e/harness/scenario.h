// The end-to-end harness, the scenario fixture: the time limit, the
// watchdog that stops every started process past it, and the waits for the
// bot on a channel.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bot.h"
#include "client.h"
#include "process.h"
#include "server.h"

namespace vorn::e2e {

// ------------------------------------------------------------------ fixture

// The scenario fixture: sets the scenario's time limit and arms a watchdog that stops every started
// process and ends the test program if a scenario hangs past its limit.
class Scenario : public ::testing::Test {
protected:
    // The scenario's time limit; call first.
    void limit(std::chrono::seconds s) {
        scenario_deadline() = Clock::now() + s;
        arm_watchdog(s + 15s);
    }
    void SetUp() override { limit(60s); }
    ~Scenario() override { disarm_watchdog(); }
    void TearDown() override {
        run_.reset();
        disarm_watchdog();
    }
    // Waits until `nick` is on `chan` (and opped there when `op`), asking the
    // server through `who` every half second.
    bool bot_on_channel(Client& who, const std::string& nick, const std::string& chan, bool op,
                        std::chrono::milliseconds within = 20000ms) {
        auto deadline = after(within);
        while (Clock::now() < deadline) {
            for (auto& n : who.names(chan, 1500ms)) {
                std::string bare = n;
                bool has_op = false;
                while (!bare.empty() && (bare[0] == '@' || bare[0] == '+' || bare[0] == '%' ||
                                         bare[0] == '~' || bare[0] == '&')) {
                    has_op = has_op || bare[0] == '@';
                    bare.erase(0, 1);
                }
                if (iequal(bare, nick) && (!op || has_op)) {
                    // The bot learns its members, modes and bans (WHO, MODE,
                    // MODE b) right after joining; a user who joins before
                    // those replies are in is not yet judged. Let it finish.
                    std::this_thread::sleep_for(1000ms);
                    return true;
                }
            }
            std::this_thread::sleep_for(300ms);
        }
        ADD_FAILURE() << nick << " is not " << (op ? "an operator " : "") << "on " << chan;
        return false;
    }

    // Waits until the bot is op on `chan`, then joins `who` to it; false
    // when the bot never got there (a failed join is reported).
    bool join_once_bot_is_op(Client& who, const std::string& chan = "#vorn",
                             const std::string& bot = "Vorn") {
        if (!bot_on_channel(who, bot, chan, true)) return false;
        who.join(chan);
        return true;
    }

    // Connects the owner once the bot is op on `chan`, joins it and waits
    // for the bot to op the owner.
    bool owner_joins(Client& owner, int port, const std::string& chan = "#vorn",
                     const std::string& bot = "Vorn") {
        if (!owner.connect(port, "Owner", "owner")) return false;
        if (!join_once_bot_is_op(owner, chan, bot)) return false;
        return owner.expect(mode_by(bot, chan, "+o", "Owner"), "the owner opped on join");
    }

    // Starts the server and the bot of `spec` and brings the owner onto
    // #vorn, opped by the bot; false when a step failed (each failure is
    // reported). The run is torn down after the scenario's own clients,
    // still under the watchdog.
    bool start_standard_bot(BotSpec spec, ServerOptions o = {}) {
        run_ = std::make_unique<StandardRun>(std::move(spec), std::move(o));
        run_->bot.start();
        return owner_joins(run_->owner, run_->ircd.port());
    }
    // The run start_standard_bot made: auto& [ircd, bot, owner] = run();
    StandardRun& run() { return *run_; }

private:
    void arm_watchdog(std::chrono::seconds s) {
        disarm_watchdog();
        stop_ = std::make_shared<std::atomic<bool>>(false);
        auto stop = stop_;
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()
                               ? ::testing::UnitTest::GetInstance()->current_test_info()->name()
                               : "?";
        watchdog_ = std::thread([stop, s, name]() {
            auto until = Clock::now() + s;
            while (!*stop && Clock::now() < until) std::this_thread::sleep_for(100ms);
            if (*stop) return;
            std::fprintf(stderr, "scenario %s ran past its time limit; stopping its processes\n",
                         name.c_str());
            std::lock_guard<std::mutex> lock(test::registry_mutex());
            for (pid_t p : test::registry()) {
                ::kill(-p, SIGKILL);
                ::kill(p, SIGKILL);
            }
            std::_Exit(1);
        });
    }
    void disarm_watchdog() {
        if (stop_) *stop_ = true;
        if (watchdog_.joinable()) watchdog_.join();
    }

    std::unique_ptr<StandardRun> run_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread watchdog_;
};

}  // namespace vorn::e2e
