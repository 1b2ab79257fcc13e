#include "launcher/launcher_console.hpp"

#include "launcher/number_syntax.hpp"

#include <algorithm>
#include <cstdio>

namespace kvizor::launcher {

using platform::Key;
using platform::KeyCode;

namespace {

constexpr std::uint16_t kCodeSegment = 0x0B7E;
constexpr int kFullRow = LauncherConsole::kLineWidth + 1;

}  // namespace

std::string_view MessageOf(RunTimeError error)
{
    switch (error) {
    case RunTimeError::IllegalFunctionCall: return "Illegal function call";
    case RunTimeError::Overflow: return "Overflow";
    case RunTimeError::OutOfMemory: return "Out of memory";
    case RunTimeError::TypeMismatch: return "Type mismatch";
    }
    return "Internal error";
}

std::string FatalReport(RunTimeError error, ErrorSite site)
{
    char place[16];
    std::snprintf(place, sizeof place, "%04X:%04X", kCodeSegment, static_cast<unsigned>(site));
    return "\r\n" + std::string(MessageOf(error)) + " in module KVIZOR   at address " + place + "\r\n";
}

LauncherConsole::LauncherConsole(platform::Display& display, platform::Keyboard& keyboard, LauncherHost& host)
    : display_(display), keyboard_(keyboard), host_(host)
{}

// --- the menu screen and its output rules

void LauncherConsole::OpenMenuScreen()
{
    if (!MenuScreenFits(display_.Rows(), display_.Columns()))
        FatalStop(RunTimeError::IllegalFunctionCall, ErrorSite::OpenMenuScreen);
    rows_ = display_.Rows() >= 25 ? 25 : 24;
    windowBottom_ = rows_ - 1;
    text_ = 15;
    open_ = true;
    if (host_.SetMenuMode()) {
        // Setting the mode clears the whole display to colour 0.
        display_.ClearRows(0, display_.Rows() - 1, Pen());
        display_.SetPaletteEntry0(0);
        row_ = col_ = 1;
    } else {
        TakeCursor(host_.ReadCursor());
    }
    Show();
}

void LauncherConsole::SetMenuColours(int text, std::optional<int> background)
{
    if (text < 0 || text > 15 || (background && (*background < 0 || *background > 15)))
        FatalStop(RunTimeError::IllegalFunctionCall, ErrorSite::SetMenuColours);
    text_ = static_cast<platform::ColourCode>(text);
    if (background) {
        const auto c = static_cast<platform::ColourCode>(*background);
        display_.SetPaletteEntry0(c);
        host_.RecordBackground(c);
        display_.Flush();
    }
}

void LauncherConsole::PrintLine(std::string_view cp866)
{
    EmitText(cp866);
    NewLine();
    Show();
}

void LauncherConsole::Emit(char c)
{
    if (col_ == kFullRow) NewLine();
    display_.Put(row_ - 1, col_ - 1, std::string_view(&c, 1), Pen());
    ++col_;
}

void LauncherConsole::EmitText(std::string_view cp866)
{
    for (const char c : cp866) Emit(c);
}

void LauncherConsole::NewLine()
{
    if (row_ >= windowBottom_) {
        display_.ScrollUp(0, windowBottom_ - 1, Pen());
        row_ = windowBottom_;
    } else {
        ++row_;
    }
    col_ = 1;
}

// Before the menu screen is set up nothing of the display is the launcher's, not even
// the cursor: the user's own screen stays as it is.
void LauncherConsole::Show()
{
    if (!open_) return;
    display_.MoveCursor(row_ - 1, col_ - 1);
    display_.Flush();
}

// Standard output. Where it is the terminal that shows the menu screen, its characters
// take the screen's output rules like all else written there, so that they wrap at
// column 40 and scroll only the text window; elsewhere they go out as they are.
void LauncherConsole::WriteOut(std::string_view bytes)
{
    if (!open_ || !host_.StandardOutputOnDisplay()) {
        host_.WriteStandardOutput(bytes);
        return;
    }
    for (const char c : bytes) {
        if (c == '\r') {
            col_ = 1;
        } else if (c == '\n') {
            const int col = col_;
            NewLine();
            col_ = col;
        } else {
            Emit(c);
        }
    }
    Show();
}

// The cursor another program left; on the last row (the function-key line) a new line.
void LauncherConsole::TakeCursor(std::optional<CursorPlace> place)
{
    if (!place) {
        NewLine();  // not known: at least below whatever the program wrote
        return;
    }
    row_ = std::clamp(place->row, 1, rows_);
    col_ = std::clamp(place->column, 1, kFullRow);
    if (row_ == rows_) NewLine();
}

// --- starting a program and the ways out

void LauncherConsole::RunProgram(std::string_view command)
{
    if (command.size() > kMaxCommand) FatalStop(RunTimeError::IllegalFunctionCall, ErrorSite::RunProgram);
    Show();
    switch (host_.RunCommandInterpreter(command)) {
    case platform::StartFailure::None: break;
    case platform::StartFailure::OutOfMemory: FatalStop(RunTimeError::OutOfMemory, ErrorSite::RunProgram);
    case platform::StartFailure::Other: FatalStop(RunTimeError::IllegalFunctionCall, ErrorSite::RunProgram);
    }
    TakeCursor(host_.ReadCursor());
    Show();
}

void LauncherConsole::EndProgram()
{
    Show();
    throw platform::ProgramStop{0};
}

void LauncherConsole::FatalStop(RunTimeError error, ErrorSite site)
{
    Show();
    WriteOut(FatalReport(error, site));
    StopAfterReport();
}

void LauncherConsole::StopAfterReport()
{
    if (!host_.StandardStreamsRedirected()) {
        WriteOut("\r\nHit any key to return to system");
        host_.PauseBeforeKeyWait();
        keyboard_.Discard();
        keyboard_.ClearBreak();
        keyboard_.Read();
        WriteOut("\r\n");
    }
    throw platform::ProgramStop{0};
}

void LauncherConsole::Break()
{
    entry_.Apply(Key::Special(KeyCode::End));
    const CursorPlace end = EntryCursor();
    row_ = end.row;
    col_ = end.column;
    Show();
    keyboard_.Discard();
    keyboard_.ClearBreak();
    WriteOut("*Break*");
    StopAfterReport();
}

// --- the number entry

float LauncherConsole::InputNumber(std::string_view prompt)
{
    for (;;) {
        EmitText(prompt);
        entry_.Clear();
        shown_.clear();
        entryRow_ = row_;
        entryCol_ = col_;
        ShowEntryCursor();
        EditEntry();

        const CursorPlace at = EntryCursor();
        row_ = at.row;
        col_ = at.column;
        NewLine();
        const NumberResult result = ConvertEntry(entry_.Text());
        if (result.kind == NumberResult::Kind::Value) {
            Show();
            return result.value;
        }
        NewLine();
        if (result.kind != NumberResult::Kind::Invalid) {
            EmitText(MessageOf(result.kind == NumberResult::Kind::Overflow ? RunTimeError::Overflow
                                                                           : RunTimeError::TypeMismatch));
            NewLine();
        }
        EmitText("Redo from start");
        NewLine();
    }
}

void LauncherConsole::EditEntry()
{
    for (;;) {
        const Key key = keyboard_.Read();
        if (key.code == KeyCode::Hangup) throw platform::ProgramStop{0};
        switch (entry_.Apply(key)) {
        case EntryLine::Outcome::None: break;
        case EntryLine::Outcome::Edited: DrawEntry(); break;
        case EntryLine::Outcome::Beep: display_.Bell(); break;
        case EntryLine::Outcome::Enter: return;
        case EntryLine::Outcome::Break: Break();
        case EntryLine::Outcome::ToggleKeyLine:
            keyLine_ = !keyLine_;
            DrawKeyLine();
            break;
        }
        ShowEntryCursor();
    }
}

CursorPlace LauncherConsole::PlaceOf(std::size_t index) const
{
    const int linear = entryCol_ - 1 + static_cast<int>(index);
    return {entryRow_ + linear / kLineWidth, linear % kLineWidth + 1};
}

// At the end of an entry that fills its last row exactly, the cursor stays in column 41
// of that row, as after printing 40 characters.
CursorPlace LauncherConsole::EntryCursor() const
{
    const std::size_t p = entry_.Position();
    const int linear = entryCol_ - 1 + static_cast<int>(p);
    if (p == entry_.Text().size() && linear > 0 && linear % kLineWidth == 0)
        return {entryRow_ + linear / kLineWidth - 1, kFullRow};
    return PlaceOf(p);
}

void LauncherConsole::ShowEntryCursor()
{
    const CursorPlace at = EntryCursor();
    display_.MoveCursor(at.row - 1, at.column - 1);
    display_.Flush();
}

// Draws what changed since the entry was last drawn: from the first changed character
// to the end of the longer of the two, blanks where the entry got shorter.
void LauncherConsole::DrawEntry()
{
    const std::string_view text = entry_.Text();
    const std::size_t first = static_cast<std::size_t>(
        std::mismatch(text.begin(), text.end(), shown_.begin(), shown_.end()).first - text.begin());
    const std::size_t end = std::max(text.size(), shown_.size());
    if (first < end) {
        // An entry growing past the bottom row scrolls the window and itself with it.
        for (int last = PlaceOf(end - 1).row; last > windowBottom_; --last) {
            display_.ScrollUp(0, windowBottom_ - 1, Pen());
            --entryRow_;
        }
        for (std::size_t i = first; i < end;) {
            const CursorPlace at = PlaceOf(i);
            const std::size_t n = std::min(end - i, static_cast<std::size_t>(kFullRow - at.column));
            std::string cells;
            for (std::size_t k = i; k < i + n; ++k) cells += k < text.size() ? text[k] : ' ';
            display_.Put(at.row - 1, at.column - 1, cells, Pen());
            i += n;
        }
    }
    shown_ = text;
}

// The function-key line: the soft keys F1 to F5, each a number and a six-character
// label in reverse, as the PC showed them; none has a text here.
void LauncherConsole::DrawKeyLine()
{
    const int row = rows_ - 1;
    if (!keyLine_) {
        display_.Put(row, 0, std::string(kLineWidth, ' '), Pen());
        return;
    }
    const platform::Attribute reverse = platform::MakeAttribute(0, text_ & 7);
    for (int key = 1; key <= 5; ++key) {
        const int col = (key - 1) * 8;
        display_.Put(row, col, std::string(1, static_cast<char>('0' + key)), Pen());
        display_.Put(row, col + 1, std::string(6, ' '), reverse);
        display_.Put(row, col + 7, " ", Pen());
    }
}

}  // namespace kvizor::launcher
