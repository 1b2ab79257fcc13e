/*
 * Exercises a block of shared memory in which programs hand each other the display's mode, size,
 * palette entry 0 and cursor. Create names the block's descriptor in an environment variable, and
 * FromEnvironment takes the block from there after checking it. One process plays all the programs
 * here: it opens the block again through a duplicate descriptor, or writes to the mapped layout by
 * hand. The last test drives SetDisplayMode on a display in memory, with a block and without. The
 * variable belongs to the whole process, so tests clear it before and after.
 */
#include "terminal/display_state.hpp"

#include "terminal/display_state_layout.hpp"
#include "terminal/memory_display.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace kvizor::platform {
namespace {

// Each test starts and ends with no block named in the environment.
class Block : public ::testing::Test {
protected:
    void SetUp() override { unsetenv(DisplayStateBlock::kVariable); }
    void TearDown() override { unsetenv(DisplayStateBlock::kVariable); }

    // Only for use after a successful Create: with the variable unset, getenv gives null and atoi
    // must not get that.
    static int NamedFd() { return std::atoi(std::getenv(DisplayStateBlock::kVariable)); }
    // The block as any program holding its descriptor could write it.
    static display_block::Layout* Raw(int fd)
    {
        // MAP_SHARED makes what is written here visible through the block's other mappings; a
        // private mapping would keep the changes to itself.
        void* p = mmap(nullptr, sizeof(display_block::Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return p == MAP_FAILED ? nullptr : static_cast<display_block::Layout*>(p);
    }
    static void Unmap(display_block::Layout* raw) { munmap(raw, sizeof *raw); }
    // F_GETFD only asks for the descriptor's flags, so it fails on a closed one and changes
    // nothing on an open one.
    static bool FdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
    // The block as a program started later finds it: through a descriptor of its own,
    // which it lets go of in the end.
    static std::optional<DisplayStateBlock> SeenByAnotherProgram()
    {
        const std::string made = std::getenv(DisplayStateBlock::kVariable);
        // The block found closes its descriptor when destroyed. Without the duplicate it would
        // close the one that the first block still owns.
        setenv(DisplayStateBlock::kVariable, std::to_string(dup(std::stoi(made))).c_str(), 1);
        auto found = DisplayStateBlock::FromEnvironment();
        // Names the original again, so that a later call duplicates a descriptor that is still
        // open.
        setenv(DisplayStateBlock::kVariable, made.c_str(), 1);
        return found;
    }
};

TEST_F(Block, StartsOnTheStartUpModeWithNothingRecorded)
{
    auto made = DisplayStateBlock::Create();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Mode(), DisplayMode::Startup);
    EXPECT_EQ(made->PaletteEntry0(), 0);
    // Size and cursor come back as absent, not as zeroes, until somebody records them.
    EXPECT_FALSE(made->ModeSize());
    EXPECT_FALSE(made->TakeCursor());
}

TEST_F(Block, AProgramStartedLaterSeesWhatTheOtherRecorded)
{
    auto made = DisplayStateBlock::Create();
    ASSERT_TRUE(made);
    made->EnterMode(DisplayMode::Menu, {0, 0});
    made->RecordPaletteEntry0(1);

    auto found = SeenByAnotherProgram();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Mode(), DisplayMode::Menu);
    EXPECT_EQ(found->PaletteEntry0(), 1);
    found->EnterMode(DisplayMode::Text, {25, 80});
    found->RecordCursor({3, 17});

    // Nothing was written through this object since; the values arrive through the memory both
    // share.
    EXPECT_EQ(made->Mode(), DisplayMode::Text);
    EXPECT_EQ(made->PaletteEntry0(), 0);  // setting a mode puts entry 0 back to black
    ASSERT_TRUE(made->ModeSize());
    EXPECT_EQ(made->ModeSize()->rows, 25);
    EXPECT_EQ(made->ModeSize()->columns, 80);
    const auto cursor = made->TakeCursor();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->row, 3);
    EXPECT_EQ(cursor->column, 17);
    EXPECT_FALSE(found->TakeCursor());  // taken once, by whoever reads it first

    // Forgetting through one object takes the cursor from the other as well.
    found->RecordCursor({0, 0});
    made->ForgetCursor();
    EXPECT_FALSE(found->TakeCursor());
}

TEST_F(Block, LetsGoOfItsDescriptorWhenDestroyedAndOnlyThen)
{
    int fd = -1;
    {
        auto made = DisplayStateBlock::Create();
        ASSERT_TRUE(made);
        fd = NamedFd();
        // Ownership passes on here. If the source kept the descriptor too, the reset below would
        // close it under the new owner.
        auto moved = std::move(*made);
        made.reset();  // the moved-from block owns nothing
        EXPECT_TRUE(FdOpen(fd));
        EXPECT_EQ(moved.Mode(), DisplayMode::Startup);

        auto other = DisplayStateBlock::Create();
        ASSERT_TRUE(other);
        // Differs from fd, which is still open, so the two checks after the assignment can tell
        // the old descriptor from the new.
        const int otherFd = NamedFd();
        moved = std::move(*other);  // the block assigned over is let go of
        EXPECT_FALSE(FdOpen(fd));
        EXPECT_TRUE(FdOpen(otherFd));
        fd = otherFd;
    }
    EXPECT_FALSE(FdOpen(fd));
}

TEST_F(Block, TakesNothingButAValidBlock)
{
    char path[] = "/tmp/kvizor-state-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "not a display state block", 25), 25);
    // The file lives on through its descriptor, and nothing stays in the folder even if a later
    // assertion ends the test.
    unlink(path);
    // Among these are a number with a letter after it, which must not be read as the number alone,
    // and at the end an open descriptor of an ordinary file.
    for (const std::string& value : {std::string("abc"), std::string("-1"), std::string("0"), std::string(""),
                                     std::string("99999"), std::to_string(file) + "x", std::to_string(file)}) {
        setenv(DisplayStateBlock::kVariable, value.c_str(), 1);
        EXPECT_FALSE(DisplayStateBlock::FromEnvironment()) << "KVIZOR_DISPLAY=" << value;
    }
    close(file);

    // A shared-memory file that looks right but is not sealed at its size could be
    // shrunk under the programs that map it; one of another layout is not taken either.
    auto made = DisplayStateBlock::Create();
    ASSERT_TRUE(made);
    auto* raw = Raw(NamedFd());
    ASSERT_TRUE(raw);
    // With the same bytes and the same size as a valid block, the look-alike can only be refused
    // for its missing seals.
    const display_block::Layout copy = *raw;
    const int unsealed = memfd_create("look-alike", 0);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(write(unsealed, &copy, sizeof copy), static_cast<ssize_t>(sizeof copy));
    // Kept as a string of its own, because the setenv that follows may invalidate the pointer
    // getenv gave.
    const std::string madeFd = std::getenv(DisplayStateBlock::kVariable);
    setenv(DisplayStateBlock::kVariable, std::to_string(unsealed).c_str(), 1);
    EXPECT_FALSE(DisplayStateBlock::FromEnvironment());
    close(unsealed);

    setenv(DisplayStateBlock::kVariable, madeFd.c_str(), 1);
    // Flips the lowest bit, and the same operation later flips it back. The block is then taken
    // again, so the changed magic alone caused the refusal.
    raw->magic ^= 1;
    EXPECT_FALSE(SeenByAnotherProgram());
    raw->magic ^= 1;
    EXPECT_TRUE(SeenByAnotherProgram());
    Unmap(raw);
}

// A block written by hand reads as values the programs can use.
TEST_F(Block, ReadsAForgedBlockAsValuesInRange)
{
    struct Case {
        const char* what;
        std::function<void(display_block::Adapter&)> forge;
        std::function<void(DisplayStateBlock&)> check;
    };
    // Each case spoils the fields it names and checks how they read. A palette entry keeps its low
    // four bits, so 0xF9 reads as 9; a zero in either half of the size, or a negative half of the
    // cursor, makes the whole value absent.
    const Case cases[] = {
        {"an unknown mode", [](auto& a) { a.mode = 0x13; }, [](auto& b) { EXPECT_EQ(b.Mode(), DisplayMode::Startup); }},
        {"a palette entry beyond 15", [](auto& a) { a.paletteEntry0 = 0xF9; },
         [](auto& b) { EXPECT_EQ(b.PaletteEntry0(), 9); }},
        {"a size with no rows",
         [](auto& a) {
             a.rows = 0;
             a.columns = 80;
         },
         [](auto& b) { EXPECT_FALSE(b.ModeSize()); }},
        {"a size with no columns",
         [](auto& a) {
             a.rows = 25;
             a.columns = 0;
         },
         [](auto& b) { EXPECT_FALSE(b.ModeSize()); }},
        {"a huge size",
         [](auto& a) {
             a.rows = 0xFFFF;
             a.columns = 0xFFFF;
         },
         [](auto& b) {
             // A fatal assertion leaves only this lambda, so the loop goes on to the next case.
             ASSERT_TRUE(b.ModeSize());
             // The largest 16-bit count must come back as 65535; held in a signed 16-bit number it
             // would read as -1.
             EXPECT_EQ(b.ModeSize()->rows, 0xFFFF);
         }},
        {"a negative cursor row",
         [](auto& a) {
             a.cursorRow = -7;
             a.cursorColumn = 3;
         },
         [](auto& b) { EXPECT_FALSE(b.TakeCursor()); }},
        {"a negative cursor column",
         [](auto& a) {
             a.cursorRow = 3;
             a.cursorColumn = -32768;
         },
         [](auto& b) { EXPECT_FALSE(b.TakeCursor()); }},
    };
    auto made = DisplayStateBlock::Create();
    ASSERT_TRUE(made);
    auto* raw = Raw(NamedFd());
    ASSERT_TRUE(raw);
    for (const Case& c : cases) {
        // Adds the case's name to failures, including those reported inside the check lambdas.
        SCOPED_TRACE(c.what);
        // Starts each case from usable values, so that nothing forged by the case before, and no
        // cursor already taken, carries over.
        raw->adapter = {static_cast<std::uint8_t>(DisplayMode::Text), 1, 25, 80, 2, 2};
        c.forge(raw->adapter);
        auto found = SeenByAnotherProgram();
        ASSERT_TRUE(found);
        c.check(*found);
    }
    Unmap(raw);
}

TEST(SetDisplayMode, ClearsInLightGreyOnBlackHomesAndRecordsTheMode)
{
    // This test has no fixture to clear the variable, so it does so itself here and at its end.
    unsetenv(DisplayStateBlock::kVariable);
    auto block = DisplayStateBlock::Create();
    ASSERT_TRUE(block);
    // Block and display both start with entry 0 at 1, so that the return to 0 shows in each.
    block->RecordPaletteEntry0(1);
    for (const DisplayMode mode : {DisplayMode::Text, DisplayMode::Menu}) {
        MemoryDisplay display(25, 80);
        display.Put(4, 10, "old", MakeAttribute(14, 1));
        display.MoveCursor(4, 13);
        display.SetPaletteEntry0(1);
        SetDisplayMode(display, &*block, mode);
        EXPECT_EQ(display.Row(4), "");
        // The last cell of the screen shows that clearing reaches the far corner and leaves colour
        // 7 on 0 there.
        EXPECT_EQ(display.At(24, 79).attribute, MakeAttribute(7, 0));
        EXPECT_EQ(display.cursorRow, 0);
        EXPECT_EQ(display.cursorCol, 0);
        EXPECT_EQ(display.paletteEntry0, 0);
        EXPECT_GE(display.flushes, 1);
        EXPECT_EQ(block->Mode(), mode);
        EXPECT_EQ(block->PaletteEntry0(), 0);
        // The size recorded is the display's own, 80 columns here; the caller passes none.
        ASSERT_TRUE(block->ModeSize());
        EXPECT_EQ(block->ModeSize()->columns, 80);
    }
    MemoryDisplay alone(24, 40);
    SetDisplayMode(alone, nullptr, DisplayMode::Text);  // no block: the display alone
    EXPECT_EQ(alone.paletteEntry0, 0);
    unsetenv(DisplayStateBlock::kVariable);
}

}  // namespace
}  // namespace kvizor::platform
