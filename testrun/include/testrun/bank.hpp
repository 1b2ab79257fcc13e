// The content of one test: its colours, its title line and five questions.
//
// Banks are fixed data, made at compile time. A text line is code page 866, 0 to 79
// characters, with no control character; the test run writes each one unchanged and
// ends it with a line end, adding no numbering or blank lines of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace kvizor::testrun {

struct Question {
    static constexpr std::size_t kMaxLines = 12;

    constexpr Question(int rightKey, std::initializer_list<std::string_view> questionLines)
        : key(rightKey), lineCount(questionLines.size())
    {
        if (questionLines.size() == 0 || questionLines.size() > kMaxLines) throw "a question holds 1 to 12 lines";
        std::size_t i = 0;
        for (const auto line : questionLines) storage[i++] = line;
    }

    constexpr std::span<const std::string_view> lines() const { return {storage.data(), lineCount}; }

    int key;  // the number of the right option, 1 to 5
    std::size_t lineCount;
    std::array<std::string_view, kMaxLines> storage{};
};

struct TestBank {
    std::uint8_t background;  // SetBackground keeps only its low three bits
    std::uint8_t textColour;  // 0 to 15
    std::string_view title;
    std::array<Question, 5> questions;
};

}  // namespace kvizor::testrun
