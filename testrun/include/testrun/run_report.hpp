// What the test run tells whoever follows it from outside (kvizor-web's results): each
// call comes before the screen that shows what it tells, so that a follower has heard
// of everything the user has seen. The default follower hears nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kvizor::testrun {

enum class Grade : std::uint8_t { Excellent, Good, Satisfactory, Unsatisfactory };

// The grade's word as the score line's grade shows it, in UTF-8: "ОТЛИЧНО" and so on.
std::string_view GradeWord(Grade grade);
Grade GradeOf(int score);

enum class StopReason : std::uint8_t {
    Break,            // Ctrl-Break, exit status 255
    MalformedNumber,  // run-time error 106
};

class RunReport {
public:
    virtual ~RunReport() = default;

    virtual void TestStarted(int /*test*/) {}
    virtual void QuestionShown(int /*question*/) {}  // 1 to 5
    virtual void Answered(int /*question*/, std::int32_t /*answer*/, bool /*right*/) {}
    // Before the score line; a stop after it is not reported.
    virtual void Finished(int /*test*/, std::span<const std::int32_t> /*answers*/, int /*score*/, Grade /*grade*/) {}
    // Before the stop's text; the answers given so far, possibly none.
    virtual void Stopped(int /*test*/, StopReason /*reason*/, std::span<const std::int32_t> /*answers*/) {}
};

}  // namespace kvizor::testrun
