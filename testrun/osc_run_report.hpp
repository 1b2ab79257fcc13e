// The test run reported to kvizor-web through the terminal (terminal/osc_report.hpp):
//
//   ESC ] 5379 ; test ; SECRET ; N BEL                              before the title
//   ESC ] 5379 ; question ; SECRET ; Q BEL                          before each question's lines
//   ESC ] 5379 ; answer ; SECRET ; Q ; ANSWER ; RIGHT BEL           before the feedback line
//   ESC ] 5379 ; result ; SECRET ; N ; A1,...,A5 ; SCORE ; GRADE BEL  before the score line
//   ESC ] 5379 ; stopped ; SECRET ; N ; REASON ; A1,... BEL         before "^C" or the error line
//
// ANSWER a signed 32-bit decimal, RIGHT 1 or 0, GRADE the grade's word in UTF-8, REASON
// "break" or "error106", the answers those given so far (an empty field for none).
#pragma once

#include "terminal/osc_report.hpp"
#include "testrun/run_report.hpp"

#include <string>

namespace kvizor::testrun {

// The answers as one field: decimals joined by commas.
std::string AnswersField(std::span<const std::int32_t> answers);

class OscRunReport final : public RunReport {
public:
    explicit OscRunReport(platform::OscReporter& reporter) : reporter_(reporter) {}

    void TestStarted(int test) override;
    void QuestionShown(int question) override;
    void Answered(int question, std::int32_t answer, bool right) override;
    void Finished(int test, std::span<const std::int32_t> answers, int score, Grade grade) override;
    void Stopped(int test, StopReason reason, std::span<const std::int32_t> answers) override;

private:
    platform::OscReporter& reporter_;
};

}  // namespace kvizor::testrun
