#include "cursor_report.hpp"

#include "keyboard.hpp"
#include "signals.hpp"
#include "terminal.hpp"

#include <chrono>
#include <sys/ioctl.h>

namespace kvizor::platform {
namespace {

constexpr char kEsc = 0x1B;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text is the start of "ESC [ digits ; digits R" (without the R), each number
// of at most five digits.
bool IsReportPrefix(const std::string& text)
{
    if (text.empty() || text[0] != kEsc) return false;
    if (text.size() == 1) return true;
    if (text[1] != '[') return false;
    int semicolons = 0;
    int digits = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (text[i] == ';') {
            if (++semicolons > 1 || digits == 0) return false;
            digits = 0;
        } else if (!IsDigit(text[i]) || ++digits > 5) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CursorReportScanner::Feed(std::uint8_t byte)
{
    const char c = static_cast<char>(byte);
    if (report_ || (candidate_.empty() && c != kEsc)) {
        other_ += c;
        return false;
    }
    if (c == 'R' && candidate_.size() > 2 && IsDigit(candidate_.back())) {
        const auto semicolon = candidate_.find(';');
        if (semicolon != std::string::npos) {
            report_ = CursorPosition{std::stoi(candidate_.substr(2, semicolon - 2)),
                                     std::stoi(candidate_.substr(semicolon + 1))};
            candidate_.clear();
            return true;
        }
    }
    candidate_ += c;
    if (IsReportPrefix(candidate_)) return false;
    // Not a report: typed keys. An Esc may begin the report afresh.
    if (c == kEsc) {
        candidate_.pop_back();
        other_ += candidate_;
        candidate_ = kEsc;
    } else {
        other_ += candidate_;
        candidate_.clear();
    }
    return false;
}

void CursorReportScanner::Finish()
{
    other_ += candidate_;
    candidate_.clear();
}

bool KeysWaiting(const Terminal& terminal)
{
    int waiting = 0;
    return ioctl(terminal.Fd(), FIONREAD, &waiting) == 0 && waiting > 0;
}

std::optional<CursorPosition> QueryCursorPosition(Terminal& terminal, TerminalKeyboard& keyboard, int timeoutMs)
{
    // The answer would come behind the keys already typed: reading them to reach it
    // would take them from whichever program is to read them next.
    if (KeysWaiting(terminal)) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    terminal.Write("\x1b[6n");
    CursorReportScanner scanner;
    for (bool done = false; !done;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        std::uint8_t byte = 0;
        switch (terminal.ReadByte(byte, static_cast<int>(left))) {
        case Terminal::ReadStatus::Byte: done = scanner.Feed(byte); break;
        case Terminal::ReadStatus::Interrupted: CheckTermination(); break;
        case Terminal::ReadStatus::TimedOut:
        case Terminal::ReadStatus::Closed: done = true; break;
        }
    }
    scanner.Finish();
    for (const char c : scanner.Other()) keyboard.Unread(static_cast<std::uint8_t>(c));
    return scanner.Report();
}

}  // namespace kvizor::platform
