// What a test program needs of the PC: the 80-column colour text screen with the PC's
// writing rules, the keyboard through a small line editor that reads numbers, the
// speaker, and the two early stops, a malformed number and Ctrl-Break.
#pragma once

#include "speaker/speaker.hpp"
#include "terminal/display.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/program_stop.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace kvizor::testrun {

// Where the message of a malformed number goes: the program's standard output.
class ProgramHost {
public:
    virtual ~ProgramHost() = default;
    virtual void WriteStandardOutput(std::string_view bytes) = 0;
};

inline constexpr int kExitMalformedNumber = 106;
inline constexpr int kExitBreak = 255;

// The number syntax of a read: an optional sign, then decimal digits or "$" and
// hexadecimal digits, within 32 bits. Nothing for anything else.
std::optional<std::int32_t> ParseNumber(std::string_view token);

class TestConsole {
public:
    static constexpr std::size_t kLineCapacity = 128;  // 126 characters, CR and LF
    static constexpr std::size_t kMaxTyped = 126;
    static constexpr std::size_t kMaxToken = 32;

    TestConsole(platform::Display& display, platform::Keyboard& keyboard, platform::Speaker& speaker,
                ProgramHost& host);

    void SetTextColour(std::uint8_t colour);
    void SetBackground(std::uint8_t colour);
    void ClearScreen();
    void WriteText(std::string_view cp866);
    void WriteLine(std::string_view cp866);
    void WriteNumber(std::int32_t number);
    std::int32_t ReadNumber();
    std::int32_t ReadNumberLine();
    void Tone(std::uint16_t frequency) { speaker_.Tone(frequency); }
    void Pause(std::uint16_t milliseconds) { speaker_.Pause(milliseconds); }
    void Silence() { speaker_.Silence(); }

    // Called before a stop's text is shown, with the stop's exit status.
    void BeforeStop(std::function<void(int status)> hook) { beforeStop_ = std::move(hook); }

    platform::Attribute TextAttribute() const { return attribute_; }
    int CursorRow() const { return row_; }
    int CursorColumn() const { return col_; }

private:
    void Emit(std::string_view cp866);
    void LineFeed();
    void Show();        // the visible cursor follows, and the update goes out
    void AfterWrite();  // a pending Ctrl-Break stops the program here
    [[noreturn]] void StopOnBreak();
    [[noreturn]] void StopOnMalformedNumber();
    void EditLine();
    std::uint8_t Peek();  // the next character of the input line, editing a new one when all is taken

    platform::Display& display_;
    platform::Keyboard& keyboard_;
    platform::Speaker& speaker_;
    ProgramHost& host_;
    int rows_;
    int columns_;
    int row_ = 0;
    int col_ = 0;
    platform::Attribute attribute_ = 0x07;

    std::array<std::uint8_t, kLineCapacity> line_{};
    std::size_t lineEnd_ = 0;  // bytes of the line, CR and LF included
    std::size_t readPos_ = 0;
    std::size_t previousReached_ = 0;  // the farthest length the previous line reached
    int reads_ = 0;                    // reads so far, for the location of a malformed number
    std::function<void(int)> beforeStop_;
};

}  // namespace kvizor::testrun
