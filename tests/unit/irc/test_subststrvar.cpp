// The service-message substitution.
#include <string>

#include "commands/esay.h"
#include "core/function.h"
#include "fixture.h"
#include "irc/combot.h"

namespace vorn::test {
namespace {

// Checks subststrvar, which replaces $nick, in the letter cases tried here, with the nick of the
// bot in `current`. Each test therefore sets `current` before its first call.
class XvornTest : public VornTest {};

TEST_F(XvornTest, NickIsReplacedEverythingElseKept) {
    current = add_bot("Quill");
    struct Row {
        const char* text;
        const char* want;
    } rows[] = {
        {"IDENTIFY $nick secret", "IDENTIFY Quill secret"},
        {"$NICK/$Nick$nick", "Quill/QuillQuill"},
        {"$nic $ $foo $nickname", "$nic $ $foo Quillname"},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_STREQ(subststrvar(r.text), r.want) << r.text;
    EXPECT_STREQ(subststrvar(nullptr), "");
}

TEST_F(XvornTest, LongTextIsCutAtTheBuffer) {
    current = add_bot("Quill");
    std::string text(2000, 'x');
    EXPECT_EQ(std::string(subststrvar(text.c_str())), std::string(1023, 'x'));
    std::string many;
    // 300 copies are 1500 characters before and after substitution, as Quill is as long as $nick.
    // The 1023 limit thus falls inside the 205th nick.
    for (int i = 0; i < 300; i++) many += "$nick";
    std::string got = subststrvar(many.c_str());
    EXPECT_LE(got.size(), 1023u);
    EXPECT_EQ(got.size() % 5, 0u);  // whole nicks only
}

}  // namespace
}  // namespace vorn::test
