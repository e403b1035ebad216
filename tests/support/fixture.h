// The shared test fixture: every test starts from the start-up process state
// and is also a leak test (live tracked blocks back to the baseline).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include "app/reset.h"
#include "core/tracked.h"
#include "files.h"
#include "global.h"

namespace vorn::test {

class VornTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program records SIGPIPE and goes on; so do the tests, where a
        // chat whose far end is gone gets a departure line on tear-down.
        ::signal(SIGPIPE, SIG_IGN);
        reset_process_state();
        baseline_ = live_blocks();
    }
    void TearDown() override {
        reset_process_state();
        EXPECT_EQ(live_blocks(), baseline_) << "tracked blocks leaked by the test";
    }

private:
    std::size_t baseline_ = 0;
};

}  // namespace vorn::test
