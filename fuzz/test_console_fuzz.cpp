// Fuzz target: the test programs' console, its line editor and its number reader, on a
// display in memory, driven by an arbitrary key script; beside it runs a model of the
// console written from its documented rules, and the two must agree at every step.
//
// Input: six header bytes, then the keys.
//   0 rows (1 + b % 30), 1 columns (1 + b % 132), 2 text colour, 3 background,
//   4 the reads: bit i % 8 set makes read i a ReadNumberLine, else a ReadNumber,
//   5 the prompt written before each read (b % 8, from kPrompts).
// Each further byte is a character key of that code page 866 code, except 0xFF, which
// starts a command: 0xFF 0xFF the key 0xFF; 0xFF 'B' Ctrl-Break pressed (a key);
// 0xFF 'W' Ctrl-Break pressed while the program writes its next text; 0xFF 'H' the
// terminal gone; 0xFF 'A' c Alt with character c; 0xFF 'S' k a key without a character
// (Up + k % 23, modifiers k / 23 % 8). Any other command byte is no key. When the
// script runs out, the keyboard reports the terminal gone.
//
// The program: colours, a cleared screen, then up to kMaxReads times the prompt, a
// read, the number and a line end (every write is where a pending Ctrl-Break acts).
//
// Invariants:
// - the display is only asked for what is on it: every Put within one row, every row
//   range and cursor position on the screen; the console's cursor is the display's;
// - at every key the console reads, the cursor stands where the model says (so each
//   echo, rub-out, wrap, scroll and the 126-character limit of a line are the model's);
// - every number read is the model's, the program ends as the model's does (106 for a
//   malformed number, 255 for a break or a lost terminal, or the end of the program),
//   and the screen at the end, every cell with its attribute, and the bells are the model's;
// - the run-time error message is "Runtime error 106 at XXXX:XXXX.\r\n", the same for
//   the same read and different for different reads; nothing else goes to standard output.
#include "check.hpp"
#include "checking_display.hpp"
#include "reference_number.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/memory_display.hpp"
#include "testrun/console.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kvizor::fuzz::CheckingDisplay;
using kvizor::fuzz::Visible;
using kvizor::platform::Attribute;
using kvizor::platform::Key;
using kvizor::platform::KeyCode;
using kvizor::testrun::TestConsole;

constexpr int kMaxReads = 64;  // a test program makes ten

using namespace std::string_view_literals;
constexpr std::array<std::string_view, 8> kPrompts = {
    "N="sv,
    ""sv,
    "\x82\xa2\xa5\xa4\xa8\xe2\xa5 \xad\xae\xac\xa5\xe0: N="sv,                            // Cyrillic, code page 866
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"sv,  // 79
    "ab\a\bc\rd\n"sv,
    "\x01\x1b\t\x00\x7f\xff"sv,  // control codes that are characters
    "\r\nN="sv,
    "The question, long enough to wrap over more than one row of a narrow screen, and of a wide one too: "
    "it goes on past the hundred and thirty-second column, so that N="sv,
};

// ---- The script -------------------------------------------------------------------

struct Item {
    enum Kind { Press, BreakWhileWriting } kind = Press;
    Key key{};
};

struct Script {
    int rows = 25;
    int columns = 80;
    std::uint8_t textColour = 7;
    std::uint8_t background = 0;
    std::uint8_t reads = 0;
    std::string_view prompt;
    std::deque<Item> items;
};

Script Decode(const std::uint8_t* data, std::size_t size)
{
    Script script;
    std::uint8_t header[6] = {24, 79, 14, 1, 0, 0};
    for (std::size_t i = 0; i < 6 && i < size; ++i) header[i] = data[i];
    script.rows = 1 + header[0] % 30;
    script.columns = 1 + header[1] % 132;
    script.textColour = header[2];
    script.background = header[3];
    script.reads = header[4];
    script.prompt = kPrompts[header[5] % kPrompts.size()];
    for (std::size_t i = 6; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b != 0xFF) {
            script.items.push_back({Item::Press, Key::Character(b)});
            continue;
        }
        if (++i >= size) break;
        const std::uint8_t command = data[i];
        const auto argument = [&]() -> int { return i + 1 < size ? data[++i] : -1; };
        switch (command) {
        case 0xFF: script.items.push_back({Item::Press, Key::Character(0xFF)}); break;
        case 'B': script.items.push_back({Item::Press, Key::Special(KeyCode::Break)}); break;
        case 'W': script.items.push_back({Item::BreakWhileWriting, {}}); break;
        case 'H': script.items.push_back({Item::Press, Key::Special(KeyCode::Hangup)}); break;
        case 'A':
            if (const int c = argument(); c >= 0)
                script.items.push_back({Item::Press, Key::Character(static_cast<char32_t>(c), kvizor::platform::kAlt)});
            break;
        case 'S':
            if (const int k = argument(); k >= 0) {
                const auto code = static_cast<KeyCode>(static_cast<int>(KeyCode::Up) + k % 23);
                script.items.push_back({Item::Press, Key::Special(code, static_cast<std::uint8_t>(k / 23 % 8))});
            }
            break;
        default: break;
        }
    }
    return script;
}

// The keys of the script, as both the console and the model take them.
struct KeyQueue {
    std::deque<Item> items;
    bool breakPending = false;

    Key Next()
    {
        if (breakPending) return Key::Special(KeyCode::Break);
        if (items.empty()) return Key::Special(KeyCode::Hangup);
        const Item item = items.front();
        items.pop_front();
        if (item.kind == Item::BreakWhileWriting || item.key.code == KeyCode::Break) {
            breakPending = true;
            return Key::Special(KeyCode::Break);
        }
        return item.key;
    }
    // Before each write: a Ctrl-Break the script presses while the program writes.
    void BeforeWrite()
    {
        if (!items.empty() && items.front().kind == Item::BreakWhileWriting) {
            items.pop_front();
            breakPending = true;
        }
    }
};

struct Position {
    int row;
    int col;
    friend bool operator==(const Position&, const Position&) = default;
};

// ---- The console under test, on its display and keyboard ---------------------------

class RecordingHost final : public kvizor::testrun::ProgramHost {
public:
    void WriteStandardOutput(std::string_view bytes) override { standardOutput += bytes; }
    std::string standardOutput;
};

class QuietSpeaker final : public kvizor::platform::Speaker {
public:
    void Tone(std::uint16_t) override {}
    void Pause(std::uint16_t) override {}
    void Silence() override {}
};

class ScriptKeyboard final : public kvizor::platform::Keyboard {
public:
    ScriptKeyboard(KeyQueue queue, const CheckingDisplay& display) : queue_(std::move(queue)), display_(display) {}

    Key Read() override
    {
        FUZZ_CHECK(console_ && console_->CursorRow() == display_.cells.cursorRow &&
                       console_->CursorColumn() == display_.cells.cursorCol,
                   "the visible cursor (%d, %d) is not the console's", display_.cells.cursorRow,
                   display_.cells.cursorCol);
        trace.push_back({display_.cells.cursorRow, display_.cells.cursorCol});
        return queue_.Next();
    }
    bool BreakPending() const override { return queue_.breakPending; }
    void ClearBreak() override { queue_.breakPending = false; }
    void Discard() override { queue_.items.clear(); }
    void BeforeWrite() { queue_.BeforeWrite(); }

    const TestConsole* console_ = nullptr;
    std::vector<Position> trace;  // the cursor at each key read

private:
    KeyQueue queue_;
    const CheckingDisplay& display_;
};

// ---- The model --------------------------------------------------------------------

class Model {
public:
    struct Ended {
        int status;
    };

    Model(int rows, int columns, KeyQueue queue)
        : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)), keys_(std::move(queue))
    {}

    void SetTextColour(std::uint8_t c)
    {
        attribute_ = static_cast<Attribute>((attribute_ & 0x70) | (c & 0x0F) | (c > 15 ? 0x80 : 0));
    }
    void SetBackground(std::uint8_t c) { attribute_ = static_cast<Attribute>((attribute_ & 0x8F) | ((c & 7) << 4)); }
    void ClearScreen()
    {
        for (auto& cell : cells_) cell = {' ', attribute_};
        row_ = col_ = 0;
    }
    void WriteText(std::string_view text)
    {
        Write(text);
        if (keys_.breakPending) StopOnBreak();
    }
    void WriteLine(std::string_view text)
    {
        Write(text);
        Write("\r\n");
        if (keys_.breakPending) StopOnBreak();
    }
    void WriteNumber(std::int32_t n) { WriteText(std::to_string(n)); }

    std::int32_t ReadNumber()
    {
        ++reads_;
        while (Peek() <= 32) ++readPos_;
        std::string token;
        while (token.size() < 32 && Peek() > 32) token += static_cast<char>(line_[readPos_++]);
        const auto number = kvizor::fuzz::ReferenceParseNumber(token);
        if (!number) throw Ended{106};
        return *number;
    }
    std::int32_t ReadNumberLine()
    {
        const std::int32_t n = ReadNumber();
        while (line_[readPos_] != 13) ++readPos_;
        readPos_ += 2;
        return n;
    }
    void BeforeWrite() { keys_.BeforeWrite(); }

    struct Cell {
        char ch;
        Attribute attribute;
    };
    const Cell& At(int row, int col) const { return cells_[static_cast<std::size_t>(row * columns_ + col)]; }
    Position Cursor() const { return {row_, col_}; }
    int Reads() const { return reads_; }

    std::vector<Position> trace;
    int bells = 0;

private:
    // The writing rules: bell, backspace, carriage return, line feed, and characters.
    void Write(std::string_view text)
    {
        for (const char c : text) {
            switch (static_cast<std::uint8_t>(c)) {
            case 7: ++bells; break;
            case 8: col_ = col_ > 0 ? col_ - 1 : 0; break;
            case 13: col_ = 0; break;
            case 10: LineFeed(); break;
            default:
                cells_[static_cast<std::size_t>(row_ * columns_ + col_)] = {c, attribute_};
                if (++col_ == columns_) {
                    col_ = 0;
                    LineFeed();
                }
            }
        }
    }
    void LineFeed()
    {
        if (row_ + 1 < rows_) {
            ++row_;
            return;
        }
        cells_.erase(cells_.begin(), cells_.begin() + columns_);
        cells_.insert(cells_.end(), static_cast<std::size_t>(columns_), Cell{' ', attribute_});
    }
    [[noreturn]] void StopOnBreak()
    {
        keys_.items.clear();
        keys_.breakPending = false;
        Write("^C\r\n");
        throw Ended{255};
    }

    std::uint8_t Peek()
    {
        if (readPos_ >= lineEnd_) EditLine();
        return line_[readPos_];
    }

    // The line editor: the characters typed stay in the line beyond its end, so that
    // the next line can bring them back, up to a control character or the farthest
    // length that the previous line or this one has reached, Backspace or not.
    void EditLine()
    {
        std::size_t length = 0;
        std::size_t reached = 0;
        const auto bringBack = [&] {
            if (length >= std::max(previousReached_, reached) || length >= 126 || line_[length] < 32) return false;
            Write(std::string_view(reinterpret_cast<const char*>(&line_[length]), 1));
            reached = std::max(reached, ++length);
            return true;
        };
        const auto rubOut = [&] {
            if (length == 0) return false;
            --length;
            Write("\b \b");
            return true;
        };
        for (;;) {
            trace.push_back(Cursor());
            const Key key = keys_.Next();
            if (key.code == KeyCode::Break) StopOnBreak();
            if (key.code == KeyCode::Hangup) throw Ended{255};
            if (key.code != KeyCode::Char || key.modifiers != 0) continue;
            const auto c = static_cast<std::uint8_t>(key.ch);
            if (c == 13) {
                line_[length] = 13;
                line_[length + 1] = 10;
                lineEnd_ = length + 2;
                readPos_ = 0;
                previousReached_ = reached;
                Write("\r\n");
                return;
            }
            if (c >= 32) {
                if (length < 126) {
                    line_[length++] = c;
                    reached = std::max(reached, length);
                    Write(std::string_view(reinterpret_cast<const char*>(&c), 1));
                }
            } else if (c == 8 || c == 19) {
                rubOut();
            } else if (c == 27 || c == 1) {
                while (rubOut()) {}
            } else if (c == 4) {
                bringBack();
            } else if (c == 6) {
                while (bringBack()) {}
            }
        }
    }

    int rows_;
    int columns_;
    std::vector<Cell> cells_;
    int row_ = 0;
    int col_ = 0;
    Attribute attribute_ = 0x07;
    KeyQueue keys_;
    std::array<std::uint8_t, 128> line_{};
    std::size_t lineEnd_ = 0;
    std::size_t readPos_ = 0;
    std::size_t previousReached_ = 0;
    int reads_ = 0;
};

// ---- The program, the same for both -------------------------------------------------

template <typename Console, typename BeforeWrite>
void Program(Console& console, BeforeWrite beforeWrite, const Script& script, std::vector<std::int32_t>& numbers)
{
    console.SetBackground(script.background);
    console.SetTextColour(script.textColour);
    console.ClearScreen();
    for (int i = 0; i < kMaxReads; ++i) {
        beforeWrite();
        console.WriteText(script.prompt);
        const bool wholeLine = (script.reads >> (i % 8)) & 1;
        const std::int32_t n = wholeLine ? console.ReadNumberLine() : console.ReadNumber();
        numbers.push_back(n);
        beforeWrite();
        console.WriteNumber(n);
        beforeWrite();
        console.WriteLine("");
    }
}

constexpr int kProgramDone = 0;

// The run-time error's location for each read seen so far, across inputs.
std::map<int, std::string>& Locations()
{
    static std::map<int, std::string> locations;
    return locations;
}

void CheckRuntimeErrorMessage(const std::string& message, int read)
{
    constexpr std::string_view kStart = "Runtime error 106 at ";
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    bool wellFormed = message.size() == kStart.size() + 12 && message.starts_with(kStart) &&
                      message.ends_with(".\r\n") && message[kStart.size() + 4] == ':';
    for (std::size_t i = 0; wellFormed && i < 9; ++i)
        if (i != 4) wellFormed = isHex(message[kStart.size() + i]);
    FUZZ_CHECK(wellFormed, "run-time error message \"%s\"", Visible(message).c_str());
    const std::string location = message.substr(kStart.size(), 9);
    auto& locations = Locations();
    const auto [at, added] = locations.emplace(read, location);
    FUZZ_CHECK(at->second == location, "read %d failed at %s and at %s", read, at->second.c_str(), location.c_str());
    if (added)
        for (const auto& [other, where] : locations)
            FUZZ_CHECK(other == read || where != location, "reads %d and %d both fail at %s", other, read,
                       location.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Script script = Decode(data, size);
    KeyQueue queue{script.items, false};

    // The console under test.
    CheckingDisplay display(script.rows, script.columns);
    ScriptKeyboard keyboard(queue, display);
    QuietSpeaker speaker;
    RecordingHost host;
    TestConsole console(display, keyboard, speaker, host);
    keyboard.console_ = &console;
    std::vector<std::int32_t> numbers;
    int status = kProgramDone;
    try {
        Program(
            console, [&] { keyboard.BeforeWrite(); }, script, numbers);
    } catch (const kvizor::platform::ProgramStop& stop) {
        status = stop.status;
    }

    // The model.
    Model model(script.rows, script.columns, queue);
    std::vector<std::int32_t> modelNumbers;
    int modelStatus = kProgramDone;
    try {
        Program(
            model, [&] { model.BeforeWrite(); }, script, modelNumbers);
    } catch (const Model::Ended& ended) {
        modelStatus = ended.status;
    }

    FUZZ_CHECK(status == 106 || status == 255 || status == kProgramDone, "exit status %d", status);
    FUZZ_CHECK(numbers == modelNumbers, "read %zu numbers, the model %zu; the first difference decides", numbers.size(),
               modelNumbers.size());
    for (std::size_t i = 0; i < keyboard.trace.size() && i < model.trace.size(); ++i)
        FUZZ_CHECK(keyboard.trace[i] == model.trace[i],
                   "at key read %zu the cursor is at (%d, %d), the model's at (%d, %d)", i, keyboard.trace[i].row,
                   keyboard.trace[i].col, model.trace[i].row, model.trace[i].col);
    FUZZ_CHECK(keyboard.trace.size() == model.trace.size(), "%zu key reads, the model %zu", keyboard.trace.size(),
               model.trace.size());
    FUZZ_CHECK(status == modelStatus, "ended with %d, the model with %d", status, modelStatus);

    const auto& cells = display.cells;
    for (int r = 0; r < script.rows; ++r)
        for (int c = 0; c < script.columns; ++c) {
            const auto& got = cells.At(r, c);
            const auto& want = model.At(r, c);
            FUZZ_CHECK(got.ch == want.ch && got.attribute == want.attribute,
                       "cell (%d, %d) holds 0x%02X in 0x%02X, the model's 0x%02X in 0x%02X; row %d is \"%s\"", r, c,
                       static_cast<unsigned char>(got.ch), got.attribute, static_cast<unsigned char>(want.ch),
                       want.attribute, r, Visible(cells.Row(r)).c_str());
        }
    FUZZ_CHECK((Position{cells.cursorRow, cells.cursorCol} == model.Cursor()),
               "the cursor ends at (%d, %d), the model's at (%d, %d)", cells.cursorRow, cells.cursorCol,
               model.Cursor().row, model.Cursor().col);
    FUZZ_CHECK(cells.bells == model.bells, "%d bells, the model %d", cells.bells, model.bells);

    if (status == 106) CheckRuntimeErrorMessage(host.standardOutput, model.Reads());
    else FUZZ_CHECK(host.standardOutput.empty(), "standard output \"%s\"", Visible(host.standardOutput).c_str());
    return 0;
}
