// Each of the ten test programs run from start to end, once with its keys and once
// with a wrong set of answers. ctest runs the cases side by side, so the tunes overlap.
#include "harness/pty_session.hpp"
#include "terminal/terminal_display.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kvizor {
namespace {

using harness::ExitStatus;
using harness::PtySession;

// One run of one program. The title, both colours and the score are checked against the screen,
// while number picks the executable and answers is what gets typed.
struct ProgramCase {
    int number;
    std::string title;
    int background;  // as the screen shows it
    int textColour;
    // One digit per question, in question order. The test indexes it from 0 to 4, so it must hold
    // at least five characters.
    std::string answers;
    int score;
    std::string grade;
};

// GoogleTest prints the parameter through this when a case fails: kvz1 43152 is enough to find the
// row in the table.
std::ostream& operator<<(std::ostream& out, const ProgramCase& c)
{
    return out << "kvz" << c.number << " " << c.answers;
}

const std::string kPcBasics = "Тест по информатике. Общие понятия и устройство IBM PC.";
const std::string kExcellent = "Ваша оценка ОТЛИЧНО.";
const std::string kFail = "Ваша оценка НЕУДОВЛЕТВОРИТЕЛЬНО.";

class EveryProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(EveryProgram, RunsFromStartToEndAndScoresAsItsBankSays)
{
    const ProgramCase& c = GetParam();
    harness::SessionOptions options;
    options.argv = {harness::BuiltProgram("kvz" + std::to_string(c.number)).string()};
    // Both variables are fixed here so that a setting in the caller's own environment cannot
    // change the run.
    options.env = {{"KVIZOR_SPEAKER", "off"}};
    options.unset_env = {"KVIZOR_DISPLAY"};
    PtySession s(options);

    // The prompt is waited for first, since the rows and cells read below may not be drawn before
    // it appears.
    ASSERT_TRUE(s.WaitForText("N=")) << s.Dump();
    EXPECT_EQ(s.RowText(0), c.title);
    EXPECT_TRUE(s.RowText(1).starts_with("Вопрос №1.")) << s.Dump();
    // Opposite corners of the 25 by 80 screen: if both have the colours, the program has coloured
    // more than the text it wrote.
    for (const auto& [row, col] : {std::pair{0, 0}, std::pair{24, 79}}) {
        const auto cell = s.CellAt(row, col);
        // The table holds the program's own colour codes, while the emulator reports terminal
        // colours, so the code goes through TerminalColourOf before the two are compared.
        EXPECT_EQ(cell.bg, platform::TerminalColourOf(static_cast<platform::ColourCode>(c.background))) << cell;
        EXPECT_EQ(cell.fg, platform::TerminalColourOf(static_cast<platform::ColourCode>(c.textColour))) << cell;
    }

    for (std::size_t q = 0; q < 5; ++q) {
        // The first question is already on the screen. For the later ones the heading must appear
        // before the next answer is sent.
        if (q > 0) {
            ASSERT_TRUE(s.WaitForText("Вопрос №" + std::to_string(q + 1) + ".")) << s.Dump();
        }
        // The first four answers carry a second number on the same line and the fifth goes alone:
        // 43152 is typed as "4 1", "3 1", "1 1", "5 1" and "2", each ended by a carriage return.
        s.Send(std::string(1, c.answers[q]) + (q < 4 ? " 1\r" : "\r"));
    }
    ASSERT_TRUE(s.WaitForText(c.grade)) << s.Dump();
    // The score is the number of digits that agree with the key in their place. For kvz1 the key
    // is 43152, so 43221 agrees only in its first two digits and scores 2.
    EXPECT_TRUE(s.ScreenContains("Набранное Вами общее количество баллов равно: S=" + std::to_string(c.score)))
        << s.Dump();
    // This prompt comes only after the tune, hence the longer wait.
    ASSERT_TRUE(s.WaitForText("Для выхода из программы введите число 1.", std::chrono::seconds(15))) << s.Dump();
    s.Send("1\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    // After the exit the corner must be back to colour 7 on 0, whatever colours the program had
    // set.
    EXPECT_EQ(s.CellAt(0, 0).bg, 0);
    EXPECT_EQ(s.CellAt(0, 0).fg, 7);
}

// Each program has two rows, the first with its full key. The answers are part of the test name
// because the number alone would give both rows the same one.
INSTANTIATE_TEST_SUITE_P(
    Banks, EveryProgram,
    ::testing::Values(
        ProgramCase{1, kPcBasics, 5, 14, "43152", 5, kExcellent}, ProgramCase{1, kPcBasics, 5, 14, "43221", 2, kFail},
        ProgramCase{2, kPcBasics, 1, 14, "32451", 5, kExcellent}, ProgramCase{2, kPcBasics, 1, 14, "32112", 2, kFail},
        ProgramCase{3, "Тест по информатике. Понятие файла и каталога.", 2, 15, "31524", 5, kExcellent},
        ProgramCase{3, "Тест по информатике. Понятие файла и каталога.", 2, 15, "31111", 2, kFail},
        ProgramCase{4, "Тест по информатике. Norton Commander.", 6, 14, "24135", 5, kExcellent},
        ProgramCase{4, "Тест по информатике. Norton Commander.", 6, 14, "24211", 2, kFail},
        ProgramCase{5, "Тест по информатике. Дисковая операционная система (DOS).", 3, 11, "42153", 5, kExcellent},
        ProgramCase{5, "Тест по информатике. Дисковая операционная система (DOS).", 3, 11, "42211", 2, kFail},
        ProgramCase{6, "Тест по информатике. Norton Utilities.", 7, 0, "14352", 5, kExcellent},
        ProgramCase{6, "Тест по информатике. Norton Utilities.", 7, 0, "14111", 2, kFail},
        ProgramCase{7, "Тест по информатике. Борьба с компьютерными вирусами.", 0, 10, "21435", 5, kExcellent},
        ProgramCase{7, "Тест по информатике. Борьба с компьютерными вирусами.", 0, 10, "21111", 2, kFail},
        ProgramCase{8, "Тест по информатике. Turbo Pascal.", 1, 15, "43425", 5, kExcellent},
        ProgramCase{8, "Тест по информатике. Turbo Pascal.", 1, 15, "43111", 2, kFail},
        ProgramCase{9, "Тест по информатике. Текстовый редактор Лексикон.", 2, 11, "31243", 5, kExcellent},
        ProgramCase{9, "Тест по информатике. Текстовый редактор Лексикон.", 2, 11, "31111", 2, kFail},
        ProgramCase{10, "Тест по информатике. Алгоритмы.", 4, 11, "23514", 5, kExcellent},
        ProgramCase{10, "Тест по информатике. Алгоритмы.", 4, 11, "11111", 1, kFail}),
    [](const auto& info) { return "kvz" + std::to_string(info.param.number) + "_answers_" + info.param.answers; });

}  // namespace
}  // namespace kvizor
