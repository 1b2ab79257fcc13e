// Fuzz target: the launcher's number entry, LauncherConsole::InputNumber, on a display
// in memory, driven by an arbitrary key script, with its screen followed key by key.
//
// Input: three header bytes, then the keys.
//   0 the display: rows 24 + b % 3, columns 40, 41 or 80 (b / 3 % 3); bit 7 set: the
//     standard streams are redirected (no key wait after a break); bit 6 set: standard
//     output is the terminal of the menu screen;
//   1 the text colour (b % 16) and the background (b / 16);
//   2 the prompt (b % 8, from kPrompts).
// The keys are coded as for fuzz_entry_line (0xFF 'S' k for special keys, 0xFF 'A' c
// for Alt, 0xFF 'U' h l beyond the code page), and 0xFF 'B' is Ctrl-Break, 0xFF 'H' the
// terminal gone. When the script runs out, the keyboard reports the terminal gone.
//
// The program: the menu screen, its colours, then up to 32 times InputNumber with the
// prompt and an empty line after it.
//
// Beside the console runs the line (an EntryLine fed the same keys) and the cursor of
// the output rules: 40 columns, column 41 for a full row, rows 1 to 24 (23 on a display
// of 24 rows) scrolling, the last row left to the function-key line. At every key read:
// - the display's cursor is on the screen and stands at the edit position of the entry,
//   counted from where the prompt ended (column 41 at the end of an entry that fills
//   its last row), and the entry's characters stand in their cells in the text colour;
// - the window has scrolled, and the bell has rung, as often as the rules say;
// - the last row holds the function-key line exactly when Ctrl+T has shown it;
// - after a failed entry, "Redo from start" (and "Overflow" or "Type mismatch" above it)
//   stand on the rows above the prompt.
// Every number returned is what ConvertEntry makes of the line; the launcher ends only
// by a break (the cursor at the end of the entry, "*Break*" and the key wait on standard
// output, or on the screen by the output rules where standard output is its terminal)
// or by the lost terminal; the display is only asked for what is on it (but
// for the cursor in column 41 of a full row, which may lie beyond a 40-column display).
#include "check.hpp"
#include "checking_display.hpp"
#include "launcher/entry_line.hpp"
#include "launcher/launcher_console.hpp"
#include "launcher/number_syntax.hpp"
#include "terminal/cp866.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/memory_display.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kvizor::cp866_literals;
using kvizor::fuzz::CheckingDisplay;
using kvizor::fuzz::Visible;
using kvizor::launcher::CursorPlace;
using kvizor::launcher::EntryLine;
using kvizor::launcher::LauncherConsole;
using kvizor::launcher::NumberResult;
using kvizor::platform::Attribute;
using kvizor::platform::Key;
using kvizor::platform::KeyCode;

constexpr int kWidth = 40;
constexpr int kMaxEntries = 32;

constexpr std::array<std::string_view, 8> kPrompts = {
    "Для вызова теста введите его номер N="_cp866,
    "Для выхода из программы нажмите Enter."_cp866,
    "",
    "N=",
    "0123456789012345678901234567890123456789",   // 40: the entry starts on a full row
    "012345678901234567890123456789012345678",    // 39
    "01234567890123456789012345678901234567890",  // 41
    "A prompt of more than two rows of the menu screen, so that it wraps twice: N=",
};

// ---- The host ------------------------------------------------------------------------

class Host final : public kvizor::launcher::LauncherHost {
public:
    bool SetMenuMode() override { return true; }
    void RecordBackground(kvizor::platform::ColourCode) override {}
    kvizor::platform::StartFailure RunCommandInterpreter(std::string_view) override
    {
        return kvizor::platform::StartFailure::None;
    }
    std::optional<CursorPlace> ReadCursor() override { return std::nullopt; }
    void WriteStandardOutput(std::string_view bytes) override { out += bytes; }
    bool StandardStreamsRedirected() const override { return redirected; }
    bool StandardOutputOnDisplay() const override { return onDisplay; }
    void PauseBeforeKeyWait() override {}

    std::string out;
    bool redirected = false;
    bool onDisplay = false;
};

// ---- What the rules say ---------------------------------------------------------------

// The cursor of the output rules and the entry, as the rules place them.
class Rules {
public:
    Rules(int displayRows, std::string_view prompt) : prompt_(prompt)
    {
        rows_ = displayRows >= 25 ? 25 : 24;
        windowBottom_ = rows_ - 1;
    }

    // 1-based places; column 41: the row is full.
    int row = 1;
    int col = 1;
    int scrolls = 0;
    int bells = 0;
    bool keyLine = false;
    EntryLine line;
    std::string shown;  // the entry as the console has drawn it
    int entryRow = 1;
    int entryCol = 1;
    int redoRow = 0;      // where "Redo from start" went, 0: none since the last entry
    std::string message;  // the message above it, if any
    int scrollsAtRedo = 0;

    int Rows() const { return rows_; }

    void NewLine()
    {
        if (row >= windowBottom_) {
            ++scrolls;
            row = windowBottom_;
        } else {
            ++row;
        }
        col = 1;
    }
    void Emit(std::string_view text)
    {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (col == kWidth + 1) NewLine();
            ++col;
        }
    }
    void BeginEntry()
    {
        Emit(prompt_);
        line.Clear();
        shown.clear();
        entryRow = row;
        entryCol = col;
    }
    CursorPlace PlaceOf(std::size_t index) const
    {
        const int linear = entryCol - 1 + static_cast<int>(index);
        return {entryRow + linear / kWidth, linear % kWidth + 1};
    }
    CursorPlace EntryCursor(std::size_t position) const
    {
        const int linear = entryCol - 1 + static_cast<int>(position);
        if (position == line.Text().size() && linear > 0 && linear % kWidth == 0)
            return {entryRow + linear / kWidth - 1, kWidth + 1};
        return PlaceOf(position);
    }
    // The line changed: an entry growing past the window's last row scrolls it.
    void Redrawn()
    {
        const std::string_view text = line.Text();
        if (text != shown) {
            const std::size_t end = std::max(text.size(), shown.size());
            while (PlaceOf(end - 1).row > windowBottom_) {
                ++scrolls;
                --entryRow;
            }
        }
        shown = text;
    }
    // Enter: the entry's result, and the lines after a failed one.
    NumberResult Entered()
    {
        const CursorPlace at = EntryCursor(line.Position());
        row = at.row;
        col = at.column;
        NewLine();
        const NumberResult result = kvizor::launcher::ConvertEntry(line.Text());
        if (result.kind == NumberResult::Kind::Value) return result;
        NewLine();
        message.clear();
        if (result.kind == NumberResult::Kind::Overflow) message = "Overflow";
        if (result.kind == NumberResult::Kind::TypeMismatch) message = "Type mismatch";
        if (!message.empty()) {
            Emit(message);
            NewLine();
        }
        Emit("Redo from start");
        redoRow = row;
        scrollsAtRedo = scrolls;
        NewLine();
        BeginEntry();
        return result;
    }

private:
    std::string_view prompt_;
    int rows_;
    int windowBottom_;
};

// ---- The keyboard, and the checks at each key read ------------------------------------

class ScriptKeyboard final : public kvizor::platform::Keyboard {
public:
    enum class Phase { Entry, Returned, KeyWait };

    ScriptKeyboard(std::deque<Key> keys, CheckingDisplay& display, Rules& rules, Attribute pen)
        : keys_(std::move(keys)), display_(display), rules_(rules), pen_(pen)
    {}

    Key Read() override
    {
        if (phase == Phase::Entry) CheckEntry();
        const Key key = Next();
        if (phase != Phase::Entry || key.code == KeyCode::Hangup) return key;
        switch (rules_.line.Apply(key)) {
        case EntryLine::Outcome::None: break;
        case EntryLine::Outcome::Edited: rules_.Redrawn(); break;
        case EntryLine::Outcome::Beep: ++rules_.bells; break;
        case EntryLine::Outcome::Enter:
            if (const NumberResult result = rules_.Entered(); result.kind == NumberResult::Kind::Value) {
                expected = result.value;
                phase = Phase::Returned;
            }
            break;
        case EntryLine::Outcome::Break:
            phase = Phase::KeyWait;
            broke = true;
            break;
        case EntryLine::Outcome::ToggleKeyLine: rules_.keyLine = !rules_.keyLine; break;
        }
        return key;
    }
    bool BreakPending() const override { return breakPending_; }
    void ClearBreak() override { breakPending_ = false; }
    void Discard() override { keys_.clear(); }

    Phase phase = Phase::Entry;
    float expected = 0;
    bool broke = false;

private:
    Key Next()
    {
        if (breakPending_) return Key::Special(KeyCode::Break);
        if (keys_.empty()) return Key::Special(KeyCode::Hangup);
        const Key key = keys_.front();
        keys_.pop_front();
        if (key.code == KeyCode::Break) breakPending_ = true;
        return key;
    }

    void CheckEntry()
    {
        const auto& cells = display_.cells;
        FUZZ_CHECK(rules_.line.Text().size() <= EntryLine::kCapacity, "%zu bytes in the entry",
                   rules_.line.Text().size());
        const CursorPlace at = rules_.EntryCursor(rules_.line.Position());
        FUZZ_CHECK(cells.cursorRow == at.row - 1 && cells.cursorCol == at.column - 1,
                   "the cursor is at row %d column %d, the edit position %zu of \"%s\" at row %d column %d",
                   cells.cursorRow + 1, cells.cursorCol + 1, rules_.line.Position(),
                   Visible(rules_.line.Text()).c_str(), at.row, at.column);
        FUZZ_CHECK(cells.scrolls == rules_.scrolls, "%d scrolls, the rules say %d", cells.scrolls, rules_.scrolls);
        FUZZ_CHECK(display_.lastScrollBottom < rules_.Rows() - 1, "a scroll reached row %d, the function-key line's",
                   display_.lastScrollBottom + 1);
        FUZZ_CHECK(cells.bells == rules_.bells, "%d bells, the rules say %d", cells.bells, rules_.bells);

        const std::string_view text = rules_.line.Text();
        for (std::size_t i = 0; i < text.size(); ++i) {
            const CursorPlace place = rules_.PlaceOf(i);
            const auto& cell = cells.At(place.row - 1, place.column - 1);
            FUZZ_CHECK(cell.ch == text[i] && cell.attribute == pen_,
                       "character %zu of \"%s\" at row %d column %d shows 0x%02X in 0x%02X", i, Visible(text).c_str(),
                       place.row, place.column, static_cast<unsigned char>(cell.ch), cell.attribute);
        }

        std::string keyLine;
        if (rules_.keyLine)
            for (int key = 1; key <= 5; ++key)
                keyLine += std::string(1, static_cast<char>('0' + key)) + (key < 5 ? "       " : "");
        FUZZ_CHECK(cells.Row(rules_.Rows() - 1) == keyLine, "the last row reads \"%s\", the key line %s",
                   Visible(cells.Row(rules_.Rows() - 1)).c_str(), rules_.keyLine ? "shown" : "hidden");

        if (rules_.redoRow > 0) {
            const int redo = rules_.redoRow - (rules_.scrolls - rules_.scrollsAtRedo);
            if (redo >= 1) {
                FUZZ_CHECK(cells.Row(redo - 1).starts_with("Redo from start"), "row %d reads \"%s\"", redo,
                           Visible(cells.Row(redo - 1)).c_str());
            }
            if (!rules_.message.empty() && redo >= 2) {
                FUZZ_CHECK(cells.Row(redo - 2).starts_with(rules_.message), "row %d reads \"%s\", not %s", redo - 1,
                           Visible(cells.Row(redo - 2)).c_str(), rules_.message.c_str());
            }
        }
    }

    std::deque<Key> keys_;
    bool breakPending_ = false;
    CheckingDisplay& display_;
    Rules& rules_;
    Attribute pen_;
};

std::deque<Key> DecodeKeys(const std::uint8_t* data, std::size_t size)
{
    std::deque<Key> keys;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b != 0xFF) {
            keys.push_back(Key::Character(b));
            continue;
        }
        if (++i >= size) break;
        const auto argument = [&]() -> int { return i + 1 < size ? data[++i] : -1; };
        switch (data[i]) {
        case 0xFF: keys.push_back(Key::Character(0xFF)); break;
        case 'B': keys.push_back(Key::Special(KeyCode::Break)); break;
        case 'H': keys.push_back(Key::Special(KeyCode::Hangup)); break;
        case 'A':
            if (const int c = argument(); c >= 0)
                keys.push_back(Key::Character(static_cast<char32_t>(c), kvizor::platform::kAlt));
            break;
        case 'S':
            if (const int k = argument(); k >= 0)
                keys.push_back(Key::Special(static_cast<KeyCode>(static_cast<int>(KeyCode::Up) + k % 23),
                                            static_cast<std::uint8_t>(k / 23 % 8)));
            break;
        case 'U': {
            const int high = argument();
            const int low = argument();
            if (high >= 1 && low >= 0) keys.push_back(Key::Character(static_cast<char32_t>(high * 256 + low)));
            break;
        }
        default: break;
        }
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t header[3] = {1, 0x1F, 0};
    for (std::size_t i = 0; i < 3 && i < size; ++i) header[i] = data[i];
    const int rows = 24 + header[0] % 3;
    constexpr std::array<int, 3> kColumns = {40, 41, 80};
    const int columns = kColumns[header[0] / 3 % 3];
    const int textColour = header[1] % 16;
    const int background = header[1] / 16;
    const std::string_view prompt = kPrompts[header[2] % kPrompts.size()];

    // Column 41 of the menu screen (index 40), the place of a full row, is a place for
    // the cursor even on a display of 40 columns, where the terminal shows it in column 40.
    CheckingDisplay display(rows, columns, kWidth);
    Host host;
    host.redirected = (header[0] & 0x80) != 0;
    host.onDisplay = (header[0] & 0x40) != 0;
    Rules rules(rows, prompt);
    const Attribute pen = kvizor::platform::MakeAttribute(static_cast<kvizor::platform::ColourCode>(textColour), 0);
    ScriptKeyboard keyboard(DecodeKeys(data + std::min<std::size_t>(size, 3), size - std::min<std::size_t>(size, 3)),
                            display, rules, pen);
    LauncherConsole console(display, keyboard, host);

    bool ended = false;
    try {
        console.OpenMenuScreen();
        console.SetMenuColours(textColour, background);
        for (int n = 0; n < kMaxEntries; ++n) {
            keyboard.phase = ScriptKeyboard::Phase::Entry;
            rules.BeginEntry();
            rules.redoRow = 0;
            const float value = console.InputNumber(prompt);
            FUZZ_CHECK(keyboard.phase == ScriptKeyboard::Phase::Returned,
                       "InputNumber returned in the middle of an entry");
            FUZZ_CHECK(std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(keyboard.expected),
                       "InputNumber gave %.9g for \"%s\", ConvertEntry %.9g", static_cast<double>(value),
                       Visible(rules.line.Text()).c_str(), static_cast<double>(keyboard.expected));
            FUZZ_CHECK(console.CursorRow() == rules.row && console.CursorColumn() == rules.col,
                       "after the entry the cursor is at row %d column %d, the rules say row %d column %d",
                       console.CursorRow(), console.CursorColumn(), rules.row, rules.col);
            console.PrintLine("");
            rules.NewLine();
        }
    } catch (const kvizor::platform::ProgramStop&) {
        ended = true;
    }
    if (!ended) return 0;

    if (keyboard.broke) {
        const CursorPlace end = rules.EntryCursor(rules.line.Text().size());
        const std::string expected = host.redirected ? "*Break*" : "*Break*\r\nHit any key to return to system\r\n";
        if (!host.onDisplay) {
            FUZZ_CHECK(console.CursorRow() == end.row && console.CursorColumn() == end.column,
                       "after the break the cursor is at row %d column %d, the end of the entry at row %d column %d",
                       console.CursorRow(), console.CursorColumn(), end.row, end.column);
            FUZZ_CHECK(host.out == expected, "standard output \"%s\" after a break", Visible(host.out).c_str());
            return 0;
        }
        // From the end of the entry by the output rules: CR to column 1, LF a row down.
        FUZZ_CHECK(host.out.empty(), "standard output \"%s\" beside the screen", Visible(host.out).c_str());
        rules.row = end.row;
        rules.col = end.column;
        struct Placed {
            int row, col, scrolls;
            char c;
        };
        std::vector<Placed> placed;
        for (const char c : expected) {
            if (c == '\r') {
                rules.col = 1;
            } else if (c == '\n') {
                const int col = rules.col;
                rules.NewLine();
                rules.col = col;
            } else {
                if (rules.col == kWidth + 1) rules.NewLine();
                placed.push_back({rules.row, rules.col, rules.scrolls, c});
                ++rules.col;
            }
        }
        FUZZ_CHECK(console.CursorRow() == rules.row && console.CursorColumn() == rules.col,
                   "after the break and its words the cursor is at row %d column %d, the rules say row %d column %d",
                   console.CursorRow(), console.CursorColumn(), rules.row, rules.col);
        FUZZ_CHECK(display.cells.scrolls == rules.scrolls, "%d scrolls, the rules say %d", display.cells.scrolls,
                   rules.scrolls);
        for (const Placed& p : placed) {
            const int row = p.row - (rules.scrolls - p.scrolls);
            if (row < 1) continue;
            const char shown = display.cells.At(row - 1, p.col - 1).ch;
            FUZZ_CHECK(shown == p.c, "row %d column %d shows 0x%02X, not '%c'", row, p.col,
                       static_cast<unsigned char>(shown), p.c);
        }
    } else {
        FUZZ_CHECK(host.out.empty(), "standard output \"%s\" after the terminal went away", Visible(host.out).c_str());
    }
    return 0;
}
