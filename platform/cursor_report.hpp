// Asking the terminal where its cursor is (DSR, "ESC [ 6 n"), as a program reads the
// cursor that another one left. Keys typed meanwhile are no part of the answer: they
// go back to the keyboard's queue, in order. With keys already waiting in the
// terminal's queue the terminal is not asked at all, since its answer would come behind
// them: they stay there for whichever program reads next, and the cursor is not known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvizor::platform {

class Terminal;
class TerminalKeyboard;

struct CursorPosition {
    int row;     // 1-based, as the terminal reports it
    int column;  // 1-based
    friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// Picks the report "ESC [ row ; column R" out of the bytes read from the terminal.
class CursorReportScanner {
public:
    // Feeds one byte; true when it completes the report.
    bool Feed(std::uint8_t byte);
    // No more bytes: a report begun but not finished counts as typed keys.
    void Finish();

    const std::optional<CursorPosition>& Report() const { return report_; }
    // The bytes that were no part of the report.
    const std::string& Other() const { return other_; }

private:
    std::string candidate_;
    std::string other_;
    std::optional<CursorPosition> report_;
};

// Whether keys are waiting in the terminal's queue, not read yet.
bool KeysWaiting(const Terminal& terminal);

// Sends the query and waits at most timeoutMs for the answer; nothing when keys are
// waiting, when the terminal gives no answer in time, or when it has gone away.
std::optional<CursorPosition> QueryCursorPosition(Terminal& terminal, TerminalKeyboard& keyboard, int timeoutMs);

}  // namespace kvizor::platform
