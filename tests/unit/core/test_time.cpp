// The time and idle formats, at fixed times in a fixed zone.
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/function.h"
#include "fixture.h"

namespace vorn::test {
namespace {

class TimeTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) old_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz_) {
            setenv("TZ", old_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        VornTest::TearDown();
    }
    // Seconds since the epoch of a UTC date and time.
    static time_t at(int y, int mon, int d, int h, int mi, int s) {
        struct tm t = {};
        t.tm_year = y - 1900;
        t.tm_mon = mon - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        return timegm(&t);
    }

private:
    bool had_tz_ = false;
    std::string old_tz_;
};

TEST_F(TimeTest, DateFormats) {
    time_t t = at(2004, 3, 4, 9, 5, 7);  // a Thursday
    EXPECT_STREQ(time2str(t), "09:05:07 Mar 04 2004");
    EXPECT_STREQ(time2medium(t), "09:05");
    EXPECT_STREQ(time2small(t), "Mar 04");
    EXPECT_STREQ(time2away(at(2004, 3, 4, 21, 5, 0)), "9:05 pm Thu Mar 4");
    EXPECT_STREQ(time2str(at(2026, 12, 31, 23, 59, 59)), "23:59:59 Dec 31 2026");
    for (char* (*f)(time_t) : {time2str, time2away, time2medium, time2small}) {
        EXPECT_EQ(f(0), nullptr);
    }
}

TEST_F(TimeTest, AwayClockIsTwelveHour) {
    const std::pair<int, const char*> rows[] = {
        {0 * 60 + 30, "12:30 am Sun Jan 4"}, {11 * 60 + 59, "11:59 am Sun Jan 4"},
        {12 * 60 + 5, "12:05 pm Sun Jan 4"}, {13 * 60 + 0, "1:00 pm Sun Jan 4"},
        {23 * 60 + 1, "11:01 pm Sun Jan 4"},
    };
    for (const auto& [minutes, want] : rows) {
        EXPECT_STREQ(time2away(at(2004, 1, 4, minutes / 60, minutes % 60, 0)), want);
    }
}

TEST_F(TimeTest, FormatsShareOneBuffer) {
    time_t t = at(2004, 3, 4, 9, 5, 7);
    char* a = time2str(t);
    char* b = time2small(t);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "Mar 04");
}

TEST_F(TimeTest, IdleDurations) {
    const std::tuple<time_t, int, const char*> rows[] = {
        {90061, 0, "1 day 01:01:01"},
        {90061, 1, "1 d, 1 h, 1 m, 1 s"},
        {5, 0, "0 days 00:00:05"},
        {0, 1, "0 d, 0 h, 0 m, 0 s"},
        {2 * 86400 + 3599, 0, "2 days 00:59:59"},
        {93784, 0, "1 day 02:03:04"},
    };
    for (const auto& [secs, small, want] : rows) EXPECT_STREQ(idle2str(secs, small), want);
}

}  // namespace
}  // namespace vorn::test
