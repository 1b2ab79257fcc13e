/*
 * Plays whole runs of test 10 with keys typed in advance, then checks what the display, the
 * speaker and the exit status kept. As the keys are fixed beforehand, a screen midway is inspected
 * by stopping the run on it: a malformed number at a prompt ends it with kExitMalformedNumber, a
 * script that runs out with kExitBreak, and the screen is left standing. The scripts rely on the
 * right answers being 2, 3, 5, 1, 4.
 */
#include "banks/banks.hpp"
#include "console_fixture.hpp"
#include "kvz10_first_screen.hpp"
#include "testrun/run.hpp"

#include <string>

namespace kvizor::testrun {
namespace {

using platform::MakeAttribute;

// Expected for scores 3 to 5; kTwoTone goes with 0 to 2.
const std::vector<std::string> kRising = {"tone 1000", "pause 1000", "tone 1500", "pause 1000",
                                          "tone 2000", "pause 1000", "tone 2500", "pause 1000",
                                          "tone 2000", "pause 1000", "silence"};
const std::vector<std::string> kTwoTone = {"tone 2000", "pause 800", "tone 1500", "pause 800", "tone 2000",
                                           "pause 800", "tone 1500", "pause 800", "tone 2000", "pause 800",
                                           "tone 1500", "pause 800", "silence"};

class TestRun : public ConsoleFixture {
protected:
    int Run(const std::string& keys)
    {
        keyboard.Type(keys);
        return RunTest(console, banks::kTest10);
    }

    // The rows of the screen as UTF-8, up to the last one written.
    std::vector<std::string> Rows() const
    {
        // Blank rows inside the screen stay, so an index counts real rows from the top; a blank
        // screen gives an empty vector.
        std::vector<std::string> rows;
        for (int r = 0; r < display.Rows(); ++r) rows.push_back(Row(r));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
};

TEST_F(TestRun, TheFirstScreenHoldsTheTitleAndQuestionOneInTheBanksColours)
{
    // 2 is right for question 1; x is then no number for the prompt to go on, so the run stops
    // with the first screen still up.
    EXPECT_EQ(Run("2\rx\r"), kExitMalformedNumber);
    std::vector<std::string> expected = test_screens::kKvz10FirstQuestion;
    expected.insert(expected.end(), {
                                        "Введите номер правильного ответа: N=2",
                                        "Вы совершенно правы!",
                                        "Для перехода к следующему вопросу введите число 1.",
                                        "x",
                                    });
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(display.At(0, 0).attribute, MakeAttribute(11, 4));
    EXPECT_EQ(display.At(24, 79).attribute, MakeAttribute(11, 4));
    // Ten rows of question and four more fill rows 0 to 13, and the Enter after x moves the cursor
    // to row 14.
    EXPECT_EQ(display.cursorRow, 14);
    EXPECT_TRUE(speaker.notes.empty());
}

struct ScoreCase {
    std::string answers;  // one per question
    int score;
    std::vector<std::string> gradeLines;
    const std::vector<std::string>* tune;
};

TEST_F(TestRun, EachScoreGivesItsGradeAndItsTune)
{
    // Scored against 2 3 5 1 4: 23525 has the first three right, 11111 just the fourth, 12345
    // none.
    const std::vector<ScoreCase> cases = {
        {"23514", 5, {"Ваша оценка ОТЛИЧНО."}, &kRising},
        {"23512", 4, {"Ваша оценка ХОРОШО."}, &kRising},
        {"23525", 3, {"Ваша оценка УДОВЛЕТВОРИТЕЛЬНО."}, &kRising},
        {"23222", 2, {"Ваша оценка НЕУДОВЛЕТВОРИТЕЛЬНО."}, &kTwoTone},
        {"11111", 1, {"Ваша оценка НЕУДОВЛЕТВОРИТЕЛЬНО."}, &kTwoTone},
        {"12345", 0, {"Ваша оценка НЕУДОВЛЕТВОРИТЕЛЬНО."}, &kTwoTone},
    };
    for (const auto& c : cases) {
        FreshConsole run;
        // For 23512 this types 2, 1, 3, 1, 5, 1, 1, 1, 2, one to a line: an answer, then a 1 to go
        // on, save after the fifth.
        for (std::size_t q = 0; q < 5; ++q) run.keys.Type(std::string(1, c.answers[q]) + (q < 4 ? "\r1\r" : "\r"));
        run.keys.Type("stop\r");  // a malformed number at the last prompt keeps the fifth screen
        EXPECT_EQ(RunTest(run.console, banks::kTest10), kExitMalformedNumber);
        std::vector<std::string> tail;
        for (int r = 0; r < 25; ++r) {
            const auto row = cp866::ToUtf8(run.screen.Row(r));
            if (!row.empty()) tail.push_back(row);
        }
        // expected below has five fixed lines plus the grade; with fewer rows here, tail.end()
        // minus its size would point before the start.
        ASSERT_GE(tail.size(), 5u + c.gradeLines.size());
        std::vector<std::string> expected = {
            std::string(c.answers[4] == '4' ? "Вы совершенно правы!" : "Вы ошиблись!"),
            "За каждый правильный вопрос Вы получаете 1 балл.",
            "Набранное Вами общее количество баллов равно: S=" + std::to_string(c.score),
        };
        expected.insert(expected.end(), c.gradeLines.begin(), c.gradeLines.end());
        expected.push_back("Для выхода из программы введите число 1.");
        expected.push_back("stop");
        const std::vector<std::string> got(tail.end() - static_cast<long>(expected.size()), tail.end());
        EXPECT_EQ(got, expected) << "answers " << c.answers;
        EXPECT_EQ(run.speaker.notes, *c.tune) << "answers " << c.answers;
    }
}

TEST_F(TestRun, AnOrdinaryEndLeavesAnEmptyLightGreyOnBlackScreen)
{
    // The 1 on an answer's line serves the prompt to go on; the last one leaves the program.
    EXPECT_EQ(Run("2 1\r3 1\r5 1\r1 1\r4 1\r"), 0);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(display.At(0, 0).attribute, MakeAttribute(7, 0));
    EXPECT_EQ(display.At(24, 79).attribute, MakeAttribute(7, 0));
    EXPECT_EQ(display.cursorRow, 0);
    EXPECT_EQ(display.cursorCol, 0);
    EXPECT_EQ(speaker.notes.back(), "silence");
}

// The answers typed are 6, -1, 123, 2 and 0; the numbers to go on are 0, 7, -5, 1 and, after two
// blank lines, $1.
TEST_F(TestRun, AnyNumberGoesOnAndWrongAnswersAreOnlyWrong)
{
    // 0, 7 and -5 go on like 1; 6, -1 and 123 are wrong answers; blank lines only wait.
    EXPECT_EQ(Run("6\r0\r-1\r\r7\r123\r-5 letters\r2\r1\r0\r\r  \r$1\r"), 0);
    EXPECT_EQ(speaker.notes.front(), "tone 2000");  // score 0: the two-tone tune
}

// The answer's read leaves the rest of its line for the prompt to go on, whose read
// throws away whatever follows its number: "1 1 2 1" answers question 1 and goes on,
// and question 2 waits for a line of its own.
TEST_F(TestRun, AfterTheNumberToGoOnTheRestOfTheLineIsThrownAway)
{
    EXPECT_EQ(Run("1 1 2 1\r"), kExitBreak);  // the script runs out: the terminal is gone
    const auto rows = Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows.front().starts_with("Вопрос №2.")) << rows.front();
    EXPECT_EQ(rows.back(), "Введите номер правильного ответа: N=");
}

TEST_F(TestRun, LettersAfterAnAnswerStopTheRunAtThePromptToGoOn)
{
    EXPECT_EQ(Run("2 abc\r"), kExitMalformedNumber);
    const auto rows = Rows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], "Вы совершенно правы!");
    EXPECT_EQ(rows.back(), "Для перехода к следующему вопросу введите число 1.");
    // Question, prompt, verdict and the line to go on take rows 0 to 12; abc was typed earlier, so
    // row 13 stays blank.
    EXPECT_EQ(display.cursorRow, 13);
}

}  // namespace
}  // namespace kvizor::testrun
