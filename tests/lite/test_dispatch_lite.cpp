// The reduced build's command table and usage table: no link commands.
#include <gtest/gtest.h>

#include <string>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "commands/help.h"
#include "fixture.h"
#include "structs.h"

namespace vorn::test {
namespace {

class DispatchLiteTest : public VornTest {};

TEST_F(DispatchLiteTest, TableLacksTheLinkCommands) {
    ASSERT_EQ(mcmd_count(), 111);
    EXPECT_EQ(mcmd[111].name, nullptr);
    EXPECT_STREQ(mcmd[14].name, "CLVL");
    EXPECT_STREQ(mcmd[15].name, "CMDCHAR");  // CMD left out between them
    for (const char* name : {"CMD", "LINK"}) {
        EXPECT_EQ(find_command(name, 0), nullptr) << name;
        EXPECT_EQ(level_needed(name), -1) << name;
    }
    EXPECT_EQ(level_needed("LOAD"), 80);
    int rows = 0;
    for (const aUsageList* row = ulist; row->command != nullptr; row++) {
        rows++;
        const std::string key = row->command;
        EXPECT_TRUE(key != "CMD" && key.rfind("LINK", 0) != 0) << key;
    }
    EXPECT_EQ(rows, 110);  // every command but CLEARSHIT
}

}  // namespace
}  // namespace vorn::test
