// The reduced build: ESAY has no $links variable and CORE no link lines.
#include <algorithm>

#include "commands/esay.h"
#include "usercmds_fixture.h"

namespace vorn::test {
namespace {

class AdminLiteTest : public UserCmdsTest {};

TEST_F(AdminLiteTest, EsayCopiesLinksAsItStands) {
    // $ver in the same string must still expand, which shows that expansion ran and left only
    // $links alone.
    EXPECT_EQ(esay_expand("$links $ver", OWNER, "#c"), "$links WinVorn 1.0.0");
}

TEST_F(AdminLiteTest, CoreHasNoLinkLines) {
    Chat chat(bot, OWNER);
    // Entity and port are both set, so the missing lines can't be put down to empty settings.
    mstrset(&my_entity, "entity1");
    linkport = 4000;
    cmd(OWNER, "-core");
    const Lines lines = chat.lines();
    // Without output the loop below would pass unchecked.
    ASSERT_GT(lines.size(), 10u);
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("Entity Name"), std::string::npos) << l;
        EXPECT_EQ(l.find("Linkport"), std::string::npos) << l;
    }
    // Compares the whole line, so an extra tag such as LNK or changed spacing fails.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Features            DBG, SDB, DYN, NEW, ALS, TLS, IPv6"),
              lines.end());
}

}  // namespace
}  // namespace vorn::test
