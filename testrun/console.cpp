/*
 * Emulates a PC text screen and line input for a test program on top of a display and a keyboard.
 * Output passes through Emit, which keeps row_ and col_ in step with what is drawn, and Show then
 * makes it visible. Number reads take characters from line_ through Peek, which calls EditLine for
 * a new line once readPos_ reaches lineEnd_. A break, a hangup or a malformed number leaves by
 * throwing ProgramStop, so callers get no value back in those cases.
 */
#include "testrun/console.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kvizor::testrun {

using platform::Key;
using platform::KeyCode;

namespace {

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kReturn = 13;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::int32_t> ParseNumber(std::string_view token)
{
    bool negative = false;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    if (token.empty()) return std::nullopt;

    if (token.front() == '$') {
        token.remove_prefix(1);
        if (token.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : token) {
            const int digit = HexDigit(c);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(digit);
            if (value > 0xFFFFFFFFu) return std::nullopt;  // more than 32 significant bits
        }
        // Hexadecimal digits give a bit pattern, not a magnitude: $FFFFFFFF is -1, and -$1 is the
        // same.
        auto bits = static_cast<std::uint32_t>(value);
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }

    std::int64_t value = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // 2147483648 passes here because it is valid after a minus sign; the check below refuses
        // it without one. Stopping at once also keeps value from overflowing on long input.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

TestConsole::TestConsole(platform::Display& display, platform::Keyboard& keyboard, platform::Speaker& speaker,
                         ProgramHost& host)
    : display_(display), keyboard_(keyboard), speaker_(speaker), host_(host), rows_(display.Rows()),
      columns_(display.Columns())
{}

void TestConsole::SetTextColour(std::uint8_t colour)
{
    // The attribute holds the text colour in bits 0 to 3, the background in 4 to 6 and blinking in
    // 7. Colour 20 on background 0 gives 0x84, that is colour 4, blinking.
    const bool blink = colour > 15;
    attribute_ = static_cast<platform::Attribute>((attribute_ & 0x70) | (colour & 0x0F) | (blink ? 0x80 : 0));
}

void TestConsole::SetBackground(std::uint8_t colour)
{
    attribute_ = static_cast<platform::Attribute>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

void TestConsole::ClearScreen()
{
    display_.ClearRows(0, rows_ - 1, attribute_);
    row_ = col_ = 0;
    Show();
}

void TestConsole::LineFeed()
{
    if (row_ == rows_ - 1) display_.ScrollUp(0, rows_ - 1, attribute_);
    else ++row_;
}

void TestConsole::Emit(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        switch (byte) {
        case kBell:
            display_.Bell();
            ++i;
            continue;
        case kBackspace:
            // Moves only the cursor and stops at the left edge, never going up a row; erasing
            // takes "\b \b".
            col_ = std::max(col_ - 1, 0);
            ++i;
            continue;
        case kReturn:
            col_ = 0;
            ++i;
            continue;
        case kLineFeed:
            LineFeed();
            ++i;
            continue;
        default: break;
        }
        // A run of characters up to the end of the row or the next of the four codes above.
        std::size_t end = i;
        // The wrap below comes as soon as a row is full, so col_ is below columns_ here and each
        // run has at least one character. With 80 columns and col_ 78, "abcde" puts "ab" at the
        // end of the row and "cde" on the next. A text that just fills the row has already moved
        // down before any line end after it.
        const std::size_t room = static_cast<std::size_t>(columns_ - col_);
        while (end < text.size() && end - i < room) {
            const auto b = static_cast<std::uint8_t>(text[end]);
            if (b == kBell || b == kBackspace || b == kReturn || b == kLineFeed) break;
            ++end;
        }
        display_.Put(row_, col_, text.substr(i, end - i), attribute_);
        col_ += static_cast<int>(end - i);
        if (col_ >= columns_) {
            col_ = 0;
            LineFeed();
        }
        i = end;
    }
}

void TestConsole::Show()
{
    display_.MoveCursor(row_, col_);
    display_.Flush();
}

void TestConsole::AfterWrite()
{
    Show();
    if (keyboard_.BreakPending()) StopOnBreak();
}

void TestConsole::WriteText(std::string_view cp866)
{
    Emit(cp866);
    AfterWrite();
}

void TestConsole::WriteLine(std::string_view cp866)
{
    Emit(cp866);
    Emit("\r\n");
    AfterWrite();
}

void TestConsole::WriteNumber(std::int32_t number) { WriteText(std::to_string(number)); }

void TestConsole::StopOnBreak()
{
    // Pending keys and the break itself are cleared first, so that neither remains once the
    // program stops.
    keyboard_.Discard();
    keyboard_.ClearBreak();
    if (beforeStop_) beforeStop_(kExitBreak);
    Emit("^C\r\n");
    Show();
    throw platform::ProgramStop{kExitBreak};
}

void TestConsole::StopOnMalformedNumber()
{
    Show();
    if (beforeStop_) beforeStop_(kExitMalformedNumber);
    char message[48];
    // The location is made up from the count of reads: the third read gives 0000:0130.
    std::snprintf(message, sizeof message, "Runtime error %d at %04X:%04X.\r\n", kExitMalformedNumber, 0x0000,
                  0x0100 + 0x10 * reads_);
    host_.WriteStandardOutput(message);
    throw platform::ProgramStop{kExitMalformedNumber};
}

void TestConsole::EditLine()
{
    // The buffer keeps what earlier lines left in it beyond what is typed now, its
    // carriage return overwritten or not, so that Ctrl-D and Ctrl-F can bring it back:
    // up to a control character, and no farther than the previous line or this one
    // has reached (Backspace shortens a line but not its reach).
    std::size_t typed = 0;
    std::size_t reached = 0;
    const auto echo = [this](std::string_view text) {
        Emit(text);
        Show();
    };
    // After a line "123", typing 9 and pressing Ctrl-F gives "923": the 9 replaced the 1, and the
    // rest is still in the buffer.
    const auto bringBack = [&] {
        if (typed >= std::max(previousReached_, reached) || typed >= kMaxTyped || line_[typed] < 32) return false;
        echo(std::string_view(reinterpret_cast<const char*>(&line_[typed]), 1));
        reached = std::max(reached, ++typed);
        return true;
    };
    const auto rubOut = [&] {
        if (typed == 0) return false;
        --typed;
        echo("\b \b");
        return true;
    };

    for (;;) {
        const Key key = keyboard_.Read();
        if (key.code == KeyCode::Break) StopOnBreak();
        if (key.code == KeyCode::Hangup) throw platform::ProgramStop{kExitBreak};
        if (key.code != KeyCode::Char || (key.modifiers & platform::kAlt)) continue;

        const auto c = static_cast<std::uint8_t>(key.ch);
        if (c == kReturn) {
            // typed is at most 126, so CR and LF fit in the 128 bytes.
            line_[typed] = kReturn;
            line_[typed + 1] = kLineFeed;
            lineEnd_ = typed + 2;
            readPos_ = 0;
            previousReached_ = reached;
            echo("\r\n");
            return;
        }
        if (c >= 32) {
            // A full line drops further characters without an echo, but can still be rubbed out or
            // entered.
            if (typed < kMaxTyped) {
                line_[typed++] = c;
                reached = std::max(reached, typed);
                echo(std::string_view(reinterpret_cast<const char*>(&c), 1));
            }
            continue;
        }
        switch (c) {
        case 8:   // Backspace
        case 19:  // Ctrl-S
            rubOut();
            break;
        case 27:  // Esc
        case 1:   // Ctrl-A
            while (rubOut()) {}
            break;
        case 4:  // Ctrl-D
            bringBack();
            break;
        case 6:  // Ctrl-F
            while (bringBack()) {}
            break;
        default: break;
        }
    }
}

std::uint8_t TestConsole::Peek()
{
    if (readPos_ >= lineEnd_) EditLine();
    return line_[readPos_];
}

std::int32_t TestConsole::ReadNumber()
{
    // Counted before parsing, so that a malformed number reports its own read.
    ++reads_;
    while (Peek() <= 32) ++readPos_;
    std::string token;
    while (token.size() < kMaxToken && Peek() > 32) token += static_cast<char>(line_[readPos_++]);
    const auto number = ParseNumber(token);
    if (!number) StopOnMalformedNumber();
    return *number;
}

std::int32_t TestConsole::ReadNumberLine()
{
    const std::int32_t number = ReadNumber();
    // The line always ends in CR and LF, so this stays within it.
    while (line_[readPos_] != kReturn) ++readPos_;
    // Passing CR and LF brings readPos_ to lineEnd_, so the next read asks for a new line and
    // anything typed after the number is dropped.
    readPos_ += 2;
    return number;
}

}  // namespace kvizor::testrun
