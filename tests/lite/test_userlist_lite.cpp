// The reduced build's two lookup differences: no "$" link prefix is skipped,
// and the highest level treats telnet addresses like any other address.
#include <gtest/gtest.h>

#include "fixture.h"
#include "global.h"
#include "irc/combot.h"
#include "users/userlist.h"

namespace vorn::test {
namespace {

class UserlistLiteTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        current = add_bot("Quill");
        aUser* u = add_to_userlist("joe", 60, 0, 0, "*", "");
        addmasktouser(u, "joe!*@*.example.com");
        shell_cmd = 1;
        telnet_cmd = 1;
    }
};

TEST_F(UserlistLiteTest, LinkPrefixIsNotSkipped) {
    EXPECT_EQ(get_userlevel("joe!joe@host.example.com", "#a"), 60);
    EXPECT_EQ(get_userlevel("$Other@joe!joe@host.example.com", "#a"), 0);
    EXPECT_EQ(max_userlevel("$Other@joe!joe@host.example.com"), 0);
    EXPECT_EQ(get_userlevel("$Other", "#a"), 0);
    EXPECT_EQ(get_userlevel("s!shell@quillvorn", "#a"), 100);
}

TEST_F(UserlistLiteTest, TelnetAddressGoesThroughTheMasksForTheHighestLevel) {
    EXPECT_EQ(get_userlevel("joe!telnet@quillvorn", "#a"), 60);  // still found by handle here
    EXPECT_EQ(max_userlevel("joe!telnet@quillvorn"), 0);
    addmasktouser(find_handle("joe"), "*!telnet@quillvorn");
    EXPECT_EQ(max_userlevel("anyone!telnet@quillvorn"), 60);
}

}  // namespace
}  // namespace vorn::test
