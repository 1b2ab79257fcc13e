/*
 * Takes one user through a test on a console and tells a follower how it goes. RunTest puts a hook
 * on the console and calls RunToTheEnd, which asks the questions, counts the right answers, shows
 * the grade and plays a tune. The two share one Progress: the question loop fills it in as answers
 * arrive, and the hook reads it when the console stops the program. Such a stop arrives here as a
 * ProgramStop exception, whose status RunTest returns, while an ordinary end gives 0.
 */
#include "testrun/run.hpp"

#include "terminal/cp866.hpp"

#include <array>
#include <span>

namespace kvizor::testrun {

using namespace cp866_literals;

namespace {

struct Note {
    std::uint16_t frequency;
    std::uint16_t milliseconds;
};

constexpr std::array<Note, 5> kRisingTune{{{1000, 1000}, {1500, 1000}, {2000, 1000}, {2500, 1000}, {2000, 1000}}};
constexpr std::array<Note, 6> kTwoToneTune{
    {{2000, 800}, {1500, 800}, {2000, 800}, {1500, 800}, {2000, 800}, {1500, 800}}};

template <std::size_t N>
void Play(TestConsole& console, const std::array<Note, N>& tune)
{
    for (const Note& note : tune) {
        console.Tone(note.frequency);
        console.Pause(note.milliseconds);
    }
    // The pauses only give the notes their length, so the last note needs an end of its own.
    console.Silence();
}

// What a stop reports: the answers given so far, and whether the result has been told.
struct Progress {
    std::array<std::int32_t, 5> answers{};
    std::size_t given = 0;
    bool finished = false;

    // Places not yet answered hold 0, which could pass for an answer, so they are left out.
    std::span<const std::int32_t> Given() const { return std::span(answers).first(given); }
};

// An ordinary end returns; the stops leave from wherever they are.
void RunToTheEnd(TestConsole& console, const TestBank& bank, int test, RunReport& report, Progress& progress)
{
    report.TestStarted(test);
    console.SetBackground(bank.background);
    console.SetTextColour(bank.textColour);
    console.ClearScreen();
    console.WriteLine(bank.title);

    auto& answers = progress.answers;
    for (std::size_t q = 0; q < bank.questions.size(); ++q) {
        const Question& question = bank.questions[q];
        const int number = static_cast<int>(q) + 1;
        // The first question stays under the title, which clearing the screen here would wipe.
        if (q > 0) console.ClearScreen();
        report.QuestionShown(number);
        for (const auto line : question.lines()) console.WriteLine(line);
        console.WriteText("Введите номер правильного ответа: N="_cp866);
        answers[q] = console.ReadNumber();
        // Counted after the read: a stop while question 3 is being answered leaves this at 2, and
        // two answers are reported.
        progress.given = q + 1;
        report.Answered(number, answers[q], answers[q] == question.key);
        console.WriteLine(answers[q] == question.key ? "Вы совершенно правы!"_cp866 : "Вы ошиблись!"_cp866);
        if (q + 1 < bank.questions.size()) {
            console.WriteLine("Для перехода к следующему вопросу введите число 1."_cp866);
            console.ReadNumberLine();
        }
    }

    int score = 0;
    for (std::size_t q = 0; q < bank.questions.size(); ++q) score += answers[q] == bank.questions[q].key ? 1 : 0;
    report.Finished(test, answers, score, GradeOf(score));
    // Set before the score is shown, so that a stop at the last prompt does not tell the follower
    // of a second ending.
    progress.finished = true;

    console.WriteLine("За каждый правильный вопрос Вы получаете 1 балл."_cp866);
    console.WriteText("Набранное Вами общее количество баллов равно: S="_cp866);
    console.WriteNumber(score);
    console.WriteLine("");
    switch (score) {
    case 5: console.WriteLine("Ваша оценка ОТЛИЧНО."_cp866); break;
    case 4: console.WriteLine("Ваша оценка ХОРОШО."_cp866); break;
    case 3: console.WriteLine("Ваша оценка УДОВЛЕТВОРИТЕЛЬНО."_cp866); break;
    // Scores of 0 to 2 get their grade line in the else branch below, together with their tune.
    default: break;
    }
    if (score >= 3) {
        Play(console, kRisingTune);
    } else {
        console.WriteLine("Ваша оценка НЕУДОВЛЕТВОРИТЕЛЬНО."_cp866);
        Play(console, kTwoToneTune);
    }

    console.WriteLine("Для выхода из программы введите число 1."_cp866);
    console.ReadNumberLine();

    console.Silence();
    console.SetBackground(0);
    console.SetTextColour(7);
    console.ClearScreen();
}

}  // namespace

std::string_view GradeWord(Grade grade)
{
    switch (grade) {
    case Grade::Excellent: return "ОТЛИЧНО";
    case Grade::Good: return "ХОРОШО";
    case Grade::Satisfactory: return "УДОВЛЕТВОРИТЕЛЬНО";
    case Grade::Unsatisfactory: break;
    }
    return "НЕУДОВЛЕТВОРИТЕЛЬНО";
}

Grade GradeOf(int score)
{
    switch (score) {
    case 5: return Grade::Excellent;
    case 4: return Grade::Good;
    case 3: return Grade::Satisfactory;
    default: return Grade::Unsatisfactory;
    }
}

int RunTest(TestConsole& console, const TestBank& bank, int test, RunReport* report)
{
    // With no follower given the calls go to this one, whose methods do nothing, so the run needs
    // no test for null.
    RunReport silent;
    RunReport& told = report != nullptr ? *report : silent;
    Progress progress;
    // The console's stops report through the run, which knows the answers; the hook
    // goes with the run.
    console.BeforeStop([&](int status) {
        if (progress.finished) return;
        told.Stopped(test, status == kExitBreak ? StopReason::Break : StopReason::MalformedNumber, progress.Given());
    });
    // The hook refers to told and progress, so it must go before they do: declared after them,
    // this is destroyed first, on a return as on an exception.
    struct HookGone {
        TestConsole& console;
        ~HookGone() { console.BeforeStop({}); }
    } hookGone{console};
    try {
        RunToTheEnd(console, bank, test, told, progress);
    } catch (const platform::ProgramStop& stop) {
        // A stop skips the rest of RunToTheEnd, the resetting of the colours included.
        return stop.status;
    }
    return 0;
}

}  // namespace kvizor::testrun
