// The tracked allocator.
#include "fixture.h"
#include "structs.h"

namespace vorn::test {
namespace {

class MemoryTest : public VornTest {};

TEST_F(MemoryTest, BlocksAreCountedAndReleased) {
    std::size_t before = live_blocks();
    char* s = nullptr;
    mstrcpy(&s, "hello");
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(live_blocks(), before + 1);
    MyFree(&s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(live_blocks(), before);
    MyFree(&s);  // a null pointer does nothing
}

}  // namespace
}  // namespace vorn::test
