// The undo list on a pseudo-terminal of the test's own: what giving the terminal back
// and taking it again write, in which order, and which termios modes they leave.
#include "terminal/terminal_undo.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace kvizor::platform {
namespace {

class UndoList : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        ASSERT_EQ(tcgetattr(slave_, &found_), 0);
        found_.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes reach the master as written
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &found_), 0);
        inUse_ = found_;
        inUse_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        AttachUndoTerminal(slave_, found_);
    }
    void TearDown() override
    {
        DetachUndoTerminal();
        close(slave_);
        close(master_);
    }

    // What the list writes for one step: everything up to a marker written after it.
    template <typename Step>
    std::string Written(Step step)
    {
        step();
        const char marker = '#';
        EXPECT_EQ(write(slave_, &marker, 1), 1);
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.empty() || out.back() != marker) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no marker: " + out);
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
        }
        out.pop_back();
        return out;
    }
    tcflag_t LocalModes() const
    {
        termios now{};
        tcgetattr(slave_, &now);
        return now.c_lflag & (ECHO | ICANON);
    }
    // The modes a program sets: what they set is written by the program itself.
    void SetModes()
    {
        NoteModesInUse(inUse_, false);
        tcsetattr(slave_, TCSANOW, &inUse_);
        PushUndo({"<alt>", "</alt>", "<alt again>"});
        PushUndo({"<nowrap>", "</nowrap>"});
        PushUndo({"", "</colours>"});
    }

    int master_ = -1;
    int slave_ = -1;
    termios found_{};
    termios inUse_{};
    const tcflag_t cooked_ = ECHO | ICANON;
};

TEST_F(UndoList, GivesBackNewestFirstAndTakesAgainOldestFirstAsOftenAsStopped)
{
    SetModes();
    NoteCursor(4, 11);
    for (int stop = 0; stop < 2; ++stop) {
        EXPECT_EQ(Written(GiveTerminalBack), "</colours></nowrap></alt>");
        EXPECT_TRUE(TerminalGivenBack());
        EXPECT_EQ(LocalModes(), cooked_ & found_.c_lflag);
        EXPECT_EQ(Written(GiveTerminalBack), "");  // a second stop signal gives nothing more

        EXPECT_EQ(Written(TakeTerminalAgain), "<alt again><nowrap>\x1b[5;12H");
        EXPECT_FALSE(TerminalGivenBack());
        EXPECT_EQ(LocalModes(), 0u);
    }
    EXPECT_EQ(Written(RestoreTerminal), "</colours></nowrap></alt>");
    EXPECT_EQ(LocalModes(), cooked_ & found_.c_lflag);
    EXPECT_EQ(Written(RestoreTerminal), "");  // emptied by the last way out
    EXPECT_EQ(Written(GiveTerminalBack), "");
}

// A reset that homes the cursor is followed by its place, known from the last update;
// one that only ever matters inside the display's own writes is left out without it.
TEST_F(UndoList, AResetThatHomesTheCursorPutsItBackByItsPlace)
{
    SetModes();
    PushUndo({"", "<region>", {}, CursorAfterReset::PutBackOrLeftOut});
    PushUndo({"", "<others>", {}, CursorAfterReset::PutBack});
    EXPECT_EQ(Written(GiveTerminalBack), "<others></colours></nowrap></alt>") << "no place known yet";
    EXPECT_EQ(Written(TakeTerminalAgain), "<alt again><nowrap>");
    NoteCursor(4, 11);
    EXPECT_EQ(Written(GiveTerminalBack), "<others>\x1b[5;12H<region>\x1b[5;12H</colours></nowrap></alt>");
    EXPECT_EQ(Written(TakeTerminalAgain), "<alt again><nowrap>\x1b[5;12H");
    ForgetCursor();
    EXPECT_EQ(Written(RestoreTerminal), "<others></colours></nowrap></alt>") << "moved by another writer";
}

TEST_F(UndoList, AContinueAfterAStopNotCaughtTakesOnlyTheModes)
{
    SetModes();
    tcsetattr(slave_, TCSANOW, &found_);  // what a shell does while the program is stopped
    EXPECT_EQ(Written(TakeTerminalAgain), "");
    EXPECT_EQ(LocalModes(), 0u);
}

TEST_F(UndoList, AReplacedEntryIsPlayedAsItNowIs)
{
    SetModes();
    const UndoSlot palette = PushUndo({"", "<palette reset>"});
    ReplaceUndo(palette, {"", "<palette reset>", "<colours 1 2 3>"});
    EXPECT_EQ(Written(GiveTerminalBack), "<palette reset></colours></nowrap></alt>");
    EXPECT_EQ(Written(TakeTerminalAgain), "<alt again><nowrap><colours 1 2 3>");
    ReplaceUndo(palette, {"", "<other reset>"});
    EXPECT_EQ(Written(RestoreTerminal), "<other reset></colours></nowrap></alt>");
}

TEST_F(UndoList, ATerminalLentToAnotherProgramIsLeftToItOnAStopAndAContinue)
{
    SetModes();
    NoteModesInUse(inUse_, true);
    EXPECT_EQ(Written(GiveTerminalBack), "");
    EXPECT_FALSE(TerminalGivenBack());
    tcsetattr(slave_, TCSANOW, &found_);  // the other program's modes
    EXPECT_EQ(Written(TakeTerminalAgain), "");
    EXPECT_EQ(LocalModes(), cooked_ & found_.c_lflag);
    // The last way out gives everything back all the same.
    EXPECT_EQ(Written(RestoreTerminal), "</colours></nowrap></alt>");
}

}  // namespace
}  // namespace kvizor::platform
