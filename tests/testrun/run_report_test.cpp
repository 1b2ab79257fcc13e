/*
 * Runs test 10 on an in-memory screen with all its keys typed beforehand, and checks what the run
 * tells its report and when. The recorder turns each call into a line of text and, in the same
 * step, notes the lowest non-empty row of the screen, so the two lists match index by index. One
 * test compares both lists for a whole run; the other goes through a table of early ends and
 * compares only the last calls and the last row. Hooks in the recorder let a case press Ctrl-Break
 * from inside a call.
 */
#include "banks/banks.hpp"
#include "console_fixture.hpp"
#include "testrun/run.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kvizor::testrun {
namespace {

// Takes down each call with the screen's last written row at that moment, which shows
// that the report came before the screen that tells the same.
class RecordingReport final : public RunReport {
public:
    // Keeps a reference, so the console that owns the screen has to be declared before the report
    // and outlive it.
    explicit RecordingReport(const platform::MemoryDisplay& screen) : screen_(screen) {}

    void TestStarted(int test) override { Note("test " + std::to_string(test)); }
    void QuestionShown(int question) override { Note("question " + std::to_string(question)); }
    void Answered(int question, std::int32_t answer, bool right) override
    {
        Note("answer " + std::to_string(question) + " " + std::to_string(answer) + (right ? " right" : " wrong"));
        // The hook runs after the note, so a break it causes comes after the recorded answer.
        if (onAnswer) onAnswer(question);
    }
    void Finished(int test, std::span<const std::int32_t> answers, int score, Grade grade) override
    {
        Note("result " + std::to_string(test) + " " + List(answers) + " " + std::to_string(score) + " " +
             std::string(GradeWord(grade)));
        if (onResult) onResult();
    }
    void Stopped(int test, StopReason reason, std::span<const std::int32_t> answers) override
    {
        // Every reason other than Break is written as error106.
        Note("stopped " + std::to_string(test) + (reason == StopReason::Break ? " break " : " error106 ") +
             List(answers));
    }

    std::vector<std::string> calls;
    std::vector<std::string> lastRows;  // the last written row of the screen at each call
    std::function<void(int)> onAnswer;
    std::function<void()> onResult;

private:
    // Gives "[2,7]" for two answers and "[]" for none: a length above 1 means a number already
    // follows the bracket.
    static std::string List(std::span<const std::int32_t> answers)
    {
        std::string list = "[";
        for (const auto a : answers) {
            if (list.size() > 1) list += ',';
            list += std::to_string(a);
        }
        return list + "]";
    }
    // Later rows overwrite earlier ones in the loop, so the lowest non-empty row is kept, not the
    // one written most recently. A blank screen gives an empty string.
    void Note(std::string call)
    {
        calls.push_back(std::move(call));
        std::string last;
        for (int r = 0; r < screen_.Rows(); ++r)
            if (const auto row = cp866::ToUtf8(screen_.Row(r)); !row.empty()) last = row;
        lastRows.push_back(last);
    }
    const platform::MemoryDisplay& screen_;
};

TEST(RunReport, EachStepIsToldBeforeTheScreenShowsIt)
{
    FreshConsole run;
    RecordingReport report(run.screen);
    // The lines alternate between an answer and a 1 to go on: the answers are 2, 7, 5, 1 and 4.
    // Only the 7 is wrong, hence the score of 4.
    run.keys.Type("2\r1\r7\r1\r5\r1\r1\r1\r4\r1\r");
    EXPECT_EQ(RunTest(run.console, banks::kTest10, 10, &report), 0);
    const std::vector<std::string> calls = {
        "test 10",          "question 1", "answer 1 2 right", "question 2",
        "answer 2 7 wrong", "question 3", "answer 3 5 right", "question 4",
        "answer 4 1 right", "question 5", "answer 5 4 right", "result 10 [2,7,5,1,4] 4 ХОРОШО",
    };
    EXPECT_EQ(report.calls, calls);
    const std::string prompt = "Введите номер правильного ответа: N=";
    const std::vector<std::string> lastRows = {
        "",  // nothing drawn yet: not even the test's colours
        "Тест по информатике. Алгоритмы.",
        prompt + "2",
        "",  // the screen cleared for question 2, its lines still to come
        prompt + "7",
        "",
        prompt + "5",
        "",
        prompt + "1",
        "",
        prompt + "4",
        "Вы совершенно правы!",  // the score line still to come
    };
    EXPECT_EQ(report.lastRows, lastRows);
}

// The keys are typed first, then arrange runs if there is one, then the test. Only the end of the
// list of calls is compared, so a case names just the calls that matter to it.
struct StopCase {
    const char* name;
    std::string keys;
    std::function<void(FreshConsole&, RecordingReport&)> arrange;
    int status;
    std::vector<std::string> lastCalls;
    std::string lastRowAtTheLastCall;
};

TEST(RunReport, AStopIsToldWithTheAnswersSoFarBeforeItsTextAndOnlyBeforeTheResult)
{
    const std::string prompt = "Введите номер правильного ответа: N=";
    // Two numbers on one line serve two prompts: "2 1" answers 2 and goes on at once. In the
    // hang-up case the keys simply run out at question 2, which ends with the break status but no
    // stopped call.
    const std::vector<StopCase> cases = {
        {"a malformed first answer",
         "x\r",
         nullptr,
         kExitMalformedNumber,
         {"question 1", "stopped 10 error106 []"},
         prompt + "x"},
        {"a malformed number at the prompt to go on",
         "2 1\r3\r1.5\r",
         nullptr,
         kExitMalformedNumber,
         {"answer 2 3 right", "stopped 10 error106 [2,3]"},
         "1.5"},
        {"Ctrl-Break while a question waits",
         "2 1\r",
         [](FreshConsole& run, RecordingReport&) { run.keys.Press(platform::Key::Special(platform::KeyCode::Break)); },
         kExitBreak,
         {"question 2", "stopped 10 break [2]"},
         prompt},
        {"Ctrl-Break while the fifth answer's feedback is written",
         "2 1\r3 1\r5 1\r1 1\r4\r",
         [](FreshConsole& run, RecordingReport& report) {
             // Breaks within the report of the fifth answer, so the stop lists all five answers
             // and no result comes before it.
             report.onAnswer = [&run](int question) {
                 if (question == 5) run.keys.BreakNow();
             };
         },
         kExitBreak,
         {"answer 5 4 right", "stopped 10 break [2,3,5,1,4]"},
         "Вы совершенно правы!"},
        // After the result the run is over for whoever follows it: the stop is not told.
        {"Ctrl-Break during the tune",
         "2 1\r3 1\r5 1\r1 1\r4\r1\r",
         [](FreshConsole& run, RecordingReport& report) { report.onResult = [&run] { run.keys.BreakNow(); }; },
         kExitBreak,
         {"answer 5 4 right", "result 10 [2,3,5,1,4] 5 ОТЛИЧНО"},
         "Вы совершенно правы!"},
        {"a malformed number at the last prompt",
         "2 1\r3 1\r5 1\r1 1\r1\rx\r",
         nullptr,
         kExitMalformedNumber,
         {"answer 5 1 wrong", "result 10 [2,3,5,1,1] 4 ХОРОШО"},
         "Вы ошиблись!"},
        // The terminal gone: no one to tell, and nothing is told.
        {"a hang-up", "2 1\r", nullptr, kExitBreak, {"answer 1 2 right", "question 2"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new console for each case, so no keys, break or screen text carry over from the one
        // before.
        FreshConsole run;
        RecordingReport report(run.screen);
        run.keys.Type(c.keys);
        if (c.arrange) c.arrange(run, report);
        EXPECT_EQ(RunTest(run.console, banks::kTest10, 10, &report), c.status);
        // Guards the subtraction below, which would go before the start of a shorter list.
        ASSERT_GE(report.calls.size(), c.lastCalls.size());
        EXPECT_EQ(std::vector(report.calls.end() - static_cast<long>(c.lastCalls.size()), report.calls.end()),
                  c.lastCalls);
        EXPECT_EQ(report.lastRows.back(), c.lastRowAtTheLastCall);
    }
}

}  // namespace
}  // namespace kvizor::testrun
