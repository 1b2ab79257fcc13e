#include "terminal/cursor_report.hpp"

#include "terminal/keyboard.hpp"

namespace kvizor::platform {

std::optional<CursorPosition> QueryCursorPosition(TerminalKeyboard& keyboard, int timeoutMs)
{
    // The answer would come behind the keys already typed: reading them to reach it
    // would take them from whichever program is to read them next.
    if (keyboard.InputWaiting()) return std::nullopt;
    std::optional<CursorPosition> position;
    keyboard.ExpectCursorReport();
    keyboard.Ask("\x1b[6n", 'R', timeoutMs, [&position](const InputEvent& event) {
        if (const auto* report = std::get_if<CursorPosition>(&event)) position = *report;
        return position.has_value();
    });
    return position;
}

}  // namespace kvizor::platform
