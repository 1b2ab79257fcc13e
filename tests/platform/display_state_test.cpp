/*
 * Checks how programs share the display state through a block that is announced in an environment
 * variable. Create makes the block and sets the variable, and FromEnvironment maps the same memory
 * again or yields nothing if the variable does not lead to a valid block. The variable belongs to
 * the whole process, so each test removes it at its end.
 */
#include "platform/display_state.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <string>
#include <unistd.h>

namespace kvizor::platform {
namespace {

TEST(DisplayStateBlock, AProgramStartedLaterSeesTheSameBlock)
{
    auto made = DisplayStateBlock::Create();
    ASSERT_TRUE(made);
    made->State().mode = DisplayMode::Menu;
    made->State().paletteEntry0 = 1;

    auto found = DisplayStateBlock::FromEnvironment();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->State().mode, DisplayMode::Menu);
    // Written through the second mapping and read through the first: both are one memory, not
    // copies.
    found->State().mode = DisplayMode::Text;
    EXPECT_EQ(made->State().mode, DisplayMode::Text);
    unsetenv(DisplayStateBlock::kVariable);
}

TEST(DisplayStateBlock, TakesNothingButAValidBlock)
{
    char path[] = "/tmp/kvizor-state-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "not a display state block", 25), 25);
    unlink(path);
    // The variable holds a descriptor number in decimal. The last two values differ only in the
    // trailing x: one is no number, the other is an open file with the wrong contents.
    for (const std::string& value : {std::string("abc"), std::string("-1"), std::string("0"), std::string(""),
                                    std::string("99999"), std::to_string(file) + "x", std::to_string(file)}) {
        setenv(DisplayStateBlock::kVariable, value.c_str(), 1);
        EXPECT_FALSE(DisplayStateBlock::FromEnvironment()) << "KVIZOR_DISPLAY=" << value;
    }
    // A shared-memory file that looks right but is not sealed at its size could be
    // shrunk under the programs that map it.
    auto made = DisplayStateBlock::Create();
    ASSERT_TRUE(made);
    // The bytes come from a valid block, so only the missing seals can be the reason for the
    // refusal.
    const DisplayState copy = made->State();
    const int unsealed = memfd_create("look-alike", 0);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(write(unsealed, &copy, sizeof copy), static_cast<ssize_t>(sizeof copy));
    setenv(DisplayStateBlock::kVariable, std::to_string(unsealed).c_str(), 1);
    EXPECT_FALSE(DisplayStateBlock::FromEnvironment());
    close(unsealed);

    unsetenv(DisplayStateBlock::kVariable);
    EXPECT_FALSE(DisplayStateBlock::FromEnvironment());
    close(file);
}

}  // namespace
}  // namespace kvizor::platform
