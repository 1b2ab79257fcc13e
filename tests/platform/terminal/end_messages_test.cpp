// The lines kept for the program's end: each said once, one line each, whole lines
// only, written to standard error or handed to the launcher through the display block.
#include "terminal/end_messages.hpp"

#include "terminal/display_state.hpp"
#include "terminal/display_state_layout.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvizor::platform {
namespace {

// What `run` writes to standard error.
std::string StandardErrorOf(const std::function<void()>& run)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return "(no pipe)";
    const int saved = dup(STDERR_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[1]);
    run();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    return written;
}

// Whatever an earlier test of this process left unsaid is said out of the way first.
class EndMessages : public testing::Test {
protected:
    void SetUp() override
    {
        HandEndMessagesToStandardError();
        StandardErrorOf(WriteEndMessages);
    }
    void TearDown() override { HandEndMessagesToStandardError(); }
};

TEST_F(EndMessages, AreSaidOnceAtTheEndEachOnOneLine)
{
    const std::string written = StandardErrorOf([] {
        SayAtEnd("kvz1: a setting\nwith a line end, a tab\tand an escape \x1b[2J in it");
        SayAtEnd("kvz1: another line");
        SayAtEnd("kvz1: a setting\nwith a line end, a tab\tand an escape \x1b[2J in it");  // the same once more
    });
    EXPECT_EQ(written, "") << "nothing before the end";
    EXPECT_EQ(StandardErrorOf(WriteEndMessages),
              "kvz1: a setting?with a line end, a tab?and an escape ?[2J in it\nkvz1: another line\n");
    EXPECT_EQ(StandardErrorOf(WriteEndMessages), "") << "written once";
    SayAtEnd("kvz1: said after the first end");
    EXPECT_EQ(StandardErrorOf(WriteEndMessages), "kvz1: said after the first end\n");
}

// The speaker's writer thread says a line while the main thread does.
TEST_F(EndMessages, FromSeveralThreadsEachLineIsKeptWholeAndOnce)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 40; ++i) SayAtEnd("line " + std::to_string(i) + std::string(40, '.'));
        });
    }
    for (auto& thread : threads) thread.join();
    std::string expected;
    const std::string written = StandardErrorOf(WriteEndMessages);
    for (int i = 0; i < 40; ++i) {
        const std::string line = "line " + std::to_string(i) + std::string(40, '.') + "\n";
        const auto at = written.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_EQ(written.find(line, at + 1), std::string::npos) << "twice: " << line;
        expected += line;
    }
    EXPECT_EQ(written.size(), expected.size());
}

// A test started from the launcher hands its lines over through the display block;
// the launcher takes them, whole lines only, after the test has ended.
TEST_F(EndMessages, HandedToTheLauncherTheyGoToTheDisplayBlockNotToStandardError)
{
    unsetenv(DisplayStateBlock::kVariable);
    auto launcher = DisplayStateBlock::Create();
    ASSERT_TRUE(launcher);
    auto test = DisplayStateBlock::FromEnvironment();
    ASSERT_TRUE(test);
    HandEndMessagesTo(test->MessageArea());
    SayAtEnd("kvz3: what went wrong");
    EXPECT_EQ(StandardErrorOf(WriteEndMessages), "");
    HandEndMessagesToStandardError();
    EXPECT_EQ(launcher->TakeMessages(), "kvz3: what went wrong\n");
    EXPECT_EQ(launcher->TakeMessages(), "") << "emptied as taken";

    // An area that is nearly full takes the lines that fit whole.
    HandEndMessagesTo(test->MessageArea());
    const std::string filler(display_block::kMessageBytes - 20, 'f');
    SayAtEnd(filler);
    SayAtEnd("fits in 15");
    SayAtEnd("does not fit in what is left");
    StandardErrorOf(WriteEndMessages);
    HandEndMessagesToStandardError();
    EXPECT_EQ(launcher->TakeMessages(), filler + "\nfits in 15\n");
    unsetenv(DisplayStateBlock::kVariable);
}

// Any program holding the block may have written anything into it.
TEST_F(EndMessages, AForgedMessageSectionIsReadAsWholeLinesWithinIt)
{
    unsetenv(DisplayStateBlock::kVariable);
    auto launcher = DisplayStateBlock::Create();
    ASSERT_TRUE(launcher);
    const int fd = std::atoi(std::getenv(DisplayStateBlock::kVariable));
    void* p = mmap(nullptr, sizeof(display_block::Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* raw = static_cast<display_block::Layout*>(p);
    std::memcpy(raw->messages.text, "one\ntwo", 7);
    raw->messages.used = 7;
    EXPECT_EQ(launcher->TakeMessages(), "one\n");
    std::memset(raw->messages.text, 'z', display_block::kMessageBytes);
    raw->messages.text[10] = '\n';
    raw->messages.used = 0xFFFFFFFFu;
    EXPECT_EQ(launcher->TakeMessages(), std::string(10, 'z') + "\n");
    EXPECT_EQ(raw->messages.used, 0u);
    munmap(p, sizeof(display_block::Layout));
    unsetenv(DisplayStateBlock::kVariable);
}

// Last of the file: it fills the store for the rest of the process.
TEST_F(EndMessages, ALineTooLongForWhatIsLeftIsCutAndStillEndsAsALine)
{
    SayAtEnd(std::string(20000, 'x'));
    const std::string written = StandardErrorOf(WriteEndMessages);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(written.find('\n'), written.size() - 1) << "one line";
}

}  // namespace
}  // namespace kvizor::platform
