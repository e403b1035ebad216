// reset_process_state: every global of global.h goes back to its start-up
// value, so that no test hands state to the next.
#include <arpa/inet.h>

#include <regex>
#include <set>
#include <string>

#include "app/reset.h"
#include "files.h"
#include "fixture.h"
#include "global.h"

namespace vorn::test {
namespace {

// The variables global.h declares: every `inline` definition that is not a
// constant or a function.
std::set<std::string> declared_globals(const std::string& header) {
    std::set<std::string> names;
    const std::regex row(
        R"(^inline\s+(?!constexpr)[^(=;\[{]*?[\s*&](\w+)\s*(\[[^\]]*\])?\s*(=|;|\{))");
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find('\n', pos);
        if (end == std::string::npos) end = header.size();
        std::smatch m;
        const std::string line = header.substr(pos, end - pos);
        if (std::regex_search(line, m, row)) names.insert(m[1].str());
        pos = end + 1;
    }
    return names;
}

// The code of app/reset.cpp (reset_process_state and its steps) after its
// includes, without comments.
std::string reset_body(const std::string& source) {
    const std::size_t start = source.find("namespace vorn {");
    if (start == std::string::npos) return {};
    return std::regex_replace(source.substr(start), std::regex("//[^\n]*"), "");
}

TEST(ResetProcessState, NamesEveryGlobalOfTheHeader) {
    const std::string header = read_file(VORN_SOURCE_DIR "/src/global.h");
    const std::string body = reset_body(read_file(VORN_SOURCE_DIR "/src/app/reset.cpp"));
    ASSERT_FALSE(body.empty());
    const std::set<std::string> names = declared_globals(header);
    ASSERT_GT(names.size(), 50u) << "the declarations were not found";
    // Reset by the helper that owns them, which the reset calls.
    const std::set<std::string> by_helper = {"tls_ctx", "tls_cafile", "tls_link_ctx",
                                             "tls_linkcert", "tls_socks"};
    ASSERT_NE(body.find("tls_reset_process();"), std::string::npos);
    for (const std::string& name : names) {
        if (name == "mrrec" || by_helper.count(name) != 0) continue;  // the allocator's own table
        const std::regex use("\\b" + name + "\\b");
        EXPECT_TRUE(std::regex_search(body, use))
            << name << " is declared in global.h but app/reset.cpp does not reset it";
    }
}

class ResetTest : public VornTest {};

// What the reset gives back: values a test (or a run) left behind are gone.
TEST_F(ResetTest, GivesBackTheStartUpValues) {
    uptime_so.sin.sin_family = AF_INET;
    uptime_so.sin.sin_port = htons(1234);
    uptimeport = 1;
    killsock_limit = 1;
    dodebug = 1;
    CurrentNick[0] = 'x';
    reset_process_state();
    EXPECT_EQ(uptime_so.sin.sin_family, 0);
    EXPECT_EQ(uptime_so.sin.sin_port, 0);
    EXPECT_EQ(uptimeport, DEFAULT_UPTIMEPORT);
    EXPECT_EQ(killsock_limit, KILLSOCK_LIMIT);
    EXPECT_EQ(dodebug, 0);
    EXPECT_EQ(CurrentNick[0], '\0');
}

}  // namespace
}  // namespace vorn::test
