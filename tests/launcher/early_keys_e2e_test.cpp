// Keys typed while a program starts, before it has set its modes: the terminal driver
// met them in cooked mode, where Enter became LF. Each such LF is still the Enter the
// user pressed; an LF typed once the program has its modes is no key of its own.
#include "kvizor_e2e.hpp"

namespace kvizor::launcher_e2e {
namespace {

const std::string kRight = "Вы совершенно правы!";
const std::string kWrong = "Вы ошиблись!";

bool AtQuestion(const PtySession& s, int n)
{
    const std::string heading = "Вопрос №" + std::to_string(n) + ".";
    return s.RowText(0).starts_with(heading) || (n == 1 && s.RowText(1).starts_with(heading));
}

bool Shows(const PtySession& s, const std::string& text) { return s.ScreenContains(text); }

TEST(EarlyKeys, AnEnterTypedAsATestStartsAnswersItsQuestion)
{
    SessionOptions options;
    options.argv = {harness::BuiltProgram("kvz5").string()};
    options.env = {{"KVIZOR_SPEAKER", "off"}};
    options.unset_env = {"KVIZOR_DISPLAY"};
    options.typed_before_start = "1\r1\r2\r";
    PtySession s(options);
    // 1 for the first question (wrong), 1 to go on, 2 for the second (right).
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtQuestion(p, 2) && Shows(p, kRight); })) << s.Dump();
    EXPECT_TRUE(s.ScreenContains("Введите номер правильного ответа: N=2")) << s.Dump();
    // Typed now, under the program's own modes, an LF is no Enter: the answer is 1 alone.
    s.Send("1\r");
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtQuestion(p, 3); })) << s.Dump();
    s.Send("\n1\r");
    ASSERT_TRUE(s.WaitForText(kRight)) << s.Dump();
    EXPECT_TRUE(s.ScreenContains("Введите номер правильного ответа: N=1")) << s.Dump();
    EXPECT_FALSE(s.ScreenContains("Redo from start")) << s.Dump();
    s.Send("1\r5\r1\r3\r");
    ASSERT_TRUE(s.WaitForText("Набранное Вами общее количество баллов равно: S=4")) << s.Dump();
    ASSERT_TRUE(s.WaitForText("Для выхода из программы введите число 1.", 15s)) << s.Dump();
    s.Send("1\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << harness::DescribeTermios(s.Termios());
}

TEST(EarlyKeys, AnEnterTypedAsTheLauncherStartsStartsTheTest)
{
    SessionOptions options = Kvizor();
    options.typed_before_start = "5\r";
    PtySession s(options);
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtQuestion(p, 1); }, 10s)) << s.Dump();
    s.Send("4\r");
    ASSERT_TRUE(s.WaitForText(kRight)) << s.Dump();
    s.Send("\x1c");
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    // Under the launcher's own modes an LF does not end the entry.
    s.Send("0\n");
    ASSERT_TRUE(s.WaitForText(kTestPrompt + "0")) << s.Dump();
    LeaveByTheExitPrompt(s, "\r");
}

TEST(EarlyKeys, KeysTypedAsTheTerminalAnswersTheLauncherPassToTheTestItStarts)
{
    // The launcher reads the terminal's answers in blocks, but none past the last answer:
    // the keys right behind it stay queued, and what the launcher does not read itself
    // reaches kvz10, which asks the terminal nothing.
    SessionOptions options = Kvizor();
    options.unset_env.push_back("COLORTERM");  // one round trip, whose answer the keys follow
    options.typed_after_answers = "10\r2\r";
    PtySession s(options);
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtQuestion(p, 1) && Shows(p, kRight); }, 10s)) << s.Dump();
    EXPECT_TRUE(s.ScreenContains(kKvz10Prompt + "2")) << s.Dump();
    s.Send("\x1c");
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    LeaveByTheExitPrompt(s, "\r");
}

}  // namespace
}  // namespace kvizor::launcher_e2e
