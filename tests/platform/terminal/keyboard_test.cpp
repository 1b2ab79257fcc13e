// The keyboard over a scripted terminal: its waits for the rest of a sequence, signals
// and hang-ups in the middle of one, answers that nobody waits for, and the cursor query.
#include "terminal/cursor_report.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/scripted_bytes.hpp"
#include "terminal/signals.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace kvizor::platform {
namespace {

class KeyboardTest : public testing::Test {
protected:
    void SetUp() override
    {
        InstallSignalHandlers();
        ClearBreak();
    }
    void TearDown() override { ClearBreak(); }

    // Every key read until the script runs out (the terminal hangs up).
    std::string ReadAll()
    {
        std::string out;
        for (int i = 0; i < 100; ++i) {
            const Key key = keyboard.Read();
            if (key.code == KeyCode::Hangup) return out;
            out += Describe(key) + " ";
            if (key.code == KeyCode::Break) ClearBreak();
        }
        return out + "...";
    }

    ScriptedBytes terminal;
    TerminalKeyboard keyboard{terminal};
};

constexpr int kEsc = TerminalKeyboard::kEscapeWaitMs;
constexpr int kSeq = TerminalKeyboard::kSequenceWaitMs;

TEST_F(KeyboardTest, AnEscAloneIsTheEscKeyOnceTheShortWaitRunsOut)
{
    terminal.Arrive("\x1b").Delay(kEsc + 10).Arrive("x\x1b").Delay(kEsc - 10).Arrive("x");
    EXPECT_EQ(ReadAll(), "^[ U+0078 Alt+U+0078 ");
    // No limit while nothing is begun, the short wait after an Esc (twice: it ran out once).
    EXPECT_EQ(terminal.waits, (std::vector<int>{-1, kEsc, -1, -1, kEsc, -1}));
}

TEST_F(KeyboardTest, ASequencePastItsIntroducerGetsTheLongWait)
{
    terminal.Arrive("\x1b[1;").Delay(kEsc * 3).Arrive("5D").Arrive("\x1b[").Delay(kEsc + 1).Arrive("A");
    EXPECT_EQ(ReadAll(), "Ctrl+Left Alt+U+005B U+0041 ");
    EXPECT_EQ(terminal.waits, (std::vector<int>{-1, kEsc, kEsc, kSeq, kSeq, kSeq, -1, kEsc, kEsc, -1, -1}));
}

TEST_F(KeyboardTest, ASignalInTheMiddleOfASequenceKeepsWhatWasBegun)
{
    // A break: reported at once, and the arrow key still comes whole after it.
    terminal.Arrive("\x1b[").Signal(SIGINT).Arrive("A");
    // A signal that is no break (a resize) only wakes the wait.
    terminal.Arrive("\x1b[1;").Signal(SIGWINCH).Arrive("5B");
    // An Esc alone stays the Esc key after a signal.
    terminal.Arrive("\x1b").Signal(SIGWINCH).Delay(kEsc + 1).Arrive("z");
    EXPECT_EQ(ReadAll(), "Break Up Ctrl+Down ^[ U+007A ");
    EXPECT_TRUE(TakeResize());
}

TEST_F(KeyboardTest, AHangUpInTheMiddleOfASequenceEndsTheInput)
{
    terminal.Arrive("a\x1b[1;").HangUp();
    EXPECT_EQ(keyboard.Read(), Key::Character('a'));
    EXPECT_EQ(keyboard.Read(), Key::Special(KeyCode::Hangup));
    EXPECT_EQ(keyboard.Read(), Key::Special(KeyCode::Hangup));
}

// Answers that come when nobody asks, or after the query gave up, late and torn: no
// key, and nothing of them typed.
TEST_F(KeyboardTest, AnswersNobodyWaitsForTypeNothing)
{
    terminal.Arrive("1\x1b[?64;1;2;6;9;15;18;21;22c2\x1b]4;1;rgb:cdcd/0000/0000\x07"
                    "3");
    terminal.Arrive("\x1b]4;2;rgb:00").Delay(kEsc * 4).Arrive("00/cdcd/0000\x1b\\4");
    terminal.Arrive("\x1b[24;1R5\x1b[M !!6\x1b[<0;3;4M7\x1b[<0;3;4m8\x1b[?1;2").Delay(kEsc * 2).Arrive("c9");
    EXPECT_EQ(ReadAll(), "U+0031 U+0032 U+0033 U+0034 U+0035 U+0036 U+0037 U+0038 U+0039 ");
}

TEST_F(KeyboardTest, DiscardForgetsTheKeysQueuedAndTheSequenceBegun)
{
    terminal.AfterQuery().Arrive("ab\x1b[3;41Rcd\x1b[");
    ASSERT_EQ(QueryCursorPosition(keyboard, 500), (CursorPosition{3, 41}));
    keyboard.Discard();
    EXPECT_EQ(terminal.discards, 1);
    terminal.Arrive("A");
    EXPECT_EQ(ReadAll(), "U+0041 ");
}

struct CursorCase {
    std::string answer;  // what the terminal sends once asked
    std::optional<CursorPosition> report;
    std::string keys;  // the keys read after the query, in order
};

TEST_F(KeyboardTest, TheCursorQueryKeepsTheKeysTypedMeanwhileInOrder)
{
    const std::vector<CursorCase> cases = {
        {"\x1b[24;1R", CursorPosition{24, 1}, ""},
        {"ab\x1b[3;41Rcd", CursorPosition{3, 41}, "U+0061 U+0062 U+0063 U+0064 "},
        {"\x1b[A\x1b[2;2R", CursorPosition{2, 2}, "Up "},  // an arrow key typed before it
        {"\x1b\x1b[5;6R", CursorPosition{5, 6}, "^[ "},    // Esc typed before it
        {"7\r\x1b[1;1R\x1b[B", CursorPosition{1, 1}, "U+0037 ^M Down "},
        {"\x1b[1;2R", CursorPosition{1, 2}, ""},  // row 1, not Shift+F3
        {"\x1b[1;2Rx\x1b[1;2R", CursorPosition{1, 2}, "U+0078 Shift+F3 "},
        {"\x1b[2~\x1b[6;7R", CursorPosition{6, 7}, "Ins "},
        {"\x1b[12", std::nullopt, ""},         // torn, no answer in time
        {"\x1b[3;", std::nullopt, "U+0071 "},  // and its end comes late: q only
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        ScriptedBytes tty;
        TerminalKeyboard keys(tty);
        tty.AfterQuery().Arrive(c.answer);
        EXPECT_EQ(QueryCursorPosition(keys, 500), c.report) << c.answer.substr(1);
        ASSERT_EQ(tty.queries, std::vector<std::string>{"\x1b[6n"});
        if (c.answer == "\x1b[3;") tty.Arrive("41Rq");
        std::string read;
        for (Key key = keys.Read(); key.code != KeyCode::Hangup; key = keys.Read()) read += Describe(key) + " ";
        EXPECT_EQ(read, c.keys) << c.answer.substr(1);
    }
}

TEST_F(KeyboardTest, WithKeysWaitingTheTerminalIsNotAsked)
{
    terminal.Arrive("5\r").AfterQuery().Arrive("\x1b[3;3R");
    EXPECT_EQ(QueryCursorPosition(keyboard, 500), std::nullopt);
    EXPECT_TRUE(terminal.queries.empty());
    EXPECT_EQ(ReadAll(), "U+0035 ^M ");
}

}  // namespace
}  // namespace kvizor::platform
