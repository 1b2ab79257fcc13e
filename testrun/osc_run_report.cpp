/*
 * Turns each call of the run into one message for the reporter, with the values written out as
 * text fields. Nothing is kept between calls, so the messages go out in the order in which the run
 * makes its calls.
 */
#include "osc_run_report.hpp"

namespace kvizor::testrun {

std::string AnswersField(std::span<const std::int32_t> answers)
{
    std::string field;
    for (const std::int32_t answer : answers) {
        // std::to_string never gives an empty string, so the field is empty only before the first
        // answer: 2 and -3 give "2,-3".
        if (!field.empty()) field += ',';
        field += std::to_string(answer);
    }
    return field;
}

void OscRunReport::TestStarted(int test) { reporter_.Send("test", {std::to_string(test)}); }

void OscRunReport::QuestionShown(int question) { reporter_.Send("question", {std::to_string(question)}); }

void OscRunReport::Answered(int question, std::int32_t answer, bool right)
{
    reporter_.Send("answer", {std::to_string(question), std::to_string(answer), right ? "1" : "0"});
}

void OscRunReport::Finished(int test, std::span<const std::int32_t> answers, int score, Grade grade)
{
    reporter_.Send("result", {std::to_string(test), AnswersField(answers), std::to_string(score), GradeWord(grade)});
}

void OscRunReport::Stopped(int test, StopReason reason, std::span<const std::int32_t> answers)
{
    reporter_.Send("stopped",
                   {std::to_string(test), reason == StopReason::Break ? "break" : "error106", AnswersField(answers)});
}

}  // namespace kvizor::testrun
