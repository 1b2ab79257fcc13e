// Picking the terminal's cursor report out of the bytes typed around it.
#include "platform/cursor_report.hpp"

#include <gtest/gtest.h>

namespace kvizor::platform {
namespace {

struct Case {
    std::string bytes;
    std::optional<CursorPosition> report;
    std::string other;  // what goes back to the keyboard
};

TEST(CursorReportScanner, FindsTheReportAndGivesBackEverythingElseInOrder)
{
    const std::vector<Case> cases = {
        {"\x1b[24;1R", CursorPosition{24, 1}, ""},
        {"ab\x1b[3;41Rcd", CursorPosition{3, 41}, "abcd"},
        {"\x1b[A\x1b[2;2R", CursorPosition{2, 2}, "\x1b[A"},     // an arrow key typed before it
        {"\x1b\x1b[5;6R", CursorPosition{5, 6}, "\x1b"},         // Esc typed before it
        {"7\r\x1b[1;1R\x1b[B", CursorPosition{1, 1}, "7\r\x1b[B"},
        {"\x1b[12", std::nullopt, "\x1b[12"},                    // no answer in time
        {"\x1b[;1R", std::nullopt, "\x1b[;1R"},
        {"\x1b[1;2;3R", std::nullopt, "\x1b[1;2;3R"},
        {"\x1b[123456;1R", std::nullopt, "\x1b[123456;1R"},
        {"\x1b[2~", std::nullopt, "\x1b[2~"},
    };
    for (const auto& c : cases) {
        CursorReportScanner scanner;
        bool complete = false;
        for (const char b : c.bytes) complete = scanner.Feed(static_cast<std::uint8_t>(b)) || complete;
        scanner.Finish();
        EXPECT_EQ(complete, c.report.has_value()) << c.bytes.substr(1);
        EXPECT_EQ(scanner.Report(), c.report) << c.bytes.substr(1);
        EXPECT_EQ(scanner.Other(), c.other) << c.bytes.substr(1);
    }
}

}  // namespace
}  // namespace kvizor::platform
