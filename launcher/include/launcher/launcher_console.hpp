// The launcher's console: the PC's 40 x 25 menu screen with its output rules (the
// break after the 40th character, rows 1 to 24 scrolling, row 25 left alone), palette
// entry 0 as the background, the number entry with its line editor, the start of a
// program through the command interpreter, and the launcher's three ways out.
//
// The console keeps the PC's rules itself and draws through the Display interface; what
// belongs to the system (the display mode, the command interpreter, standard output,
// the end of the process) it asks of a LauncherHost.
#pragma once

#include "launcher/entry_line.hpp"

#include "jobs/process.hpp"
#include "terminal/display.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/program_stop.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvizor::launcher {

enum class RunTimeError : std::uint8_t {
    IllegalFunctionCall = 5,
    Overflow = 6,
    OutOfMemory = 7,
    TypeMismatch = 13,
};
std::string_view MessageOf(RunTimeError error);

// The operation that failed, printed as the offset after " at address ".
enum class ErrorSite : std::uint16_t {
    OpenMenuScreen = 0x0014,
    SetMenuColours = 0x0052,
    RunProgram = 0x00B6,
};

// The report of a run-time error, as written to standard output.
std::string FatalReport(RunTimeError error, ErrorSite site);

struct CursorPlace {
    int row;     // 1-based
    int column;  // 1-based
};

class LauncherHost {
public:
    virtual ~LauncherHost() = default;

    // Sets the menu mode. False when the display was in it already, so nothing changed.
    virtual bool SetMenuMode() = 0;
    // Palette entry 0 as every program of the collection sees it.
    virtual void RecordBackground(platform::ColourCode background) = 0;
    // Runs the command through the command interpreter and waits for its end, the
    // break-checking setting and the signal handlers given back meanwhile.
    virtual platform::StartFailure RunCommandInterpreter(std::string_view command) = 0;
    // Where the display's cursor is, when the display can tell.
    virtual std::optional<CursorPlace> ReadCursor() = 0;
    virtual void WriteStandardOutput(std::string_view bytes) = 0;
    virtual bool StandardStreamsRedirected() const = 0;
    // True when standard output is the terminal that shows the menu screen.
    virtual bool StandardOutputOnDisplay() const = 0;
    virtual void PauseBeforeKeyWait() = 0;
};

class LauncherConsole {
public:
    static constexpr int kLineWidth = 40;
    static constexpr int kMinRows = 24;  // the text window and the function-key line
    static constexpr std::size_t kMaxCommand = 124;

    // Whether a display of that size has the menu mode; OpenMenuScreen stops without it.
    static constexpr bool MenuScreenFits(int rows, int columns) { return rows >= kMinRows && columns >= kLineWidth; }

    LauncherConsole(platform::Display& display, platform::Keyboard& keyboard, LauncherHost& host);

    void OpenMenuScreen();
    void SetMenuColours(int text, std::optional<int> background = std::nullopt);
    void PrintLine(std::string_view cp866);
    void RunProgram(std::string_view command);
    // The launcher's ends: each throws a ProgramStop with exit status 0, and whoever
    // runs the console gives back the start-up display state and the break-checking
    // setting when it has caught it.
    [[noreturn]] void EndProgram();
    [[noreturn]] void FatalStop(RunTimeError error, ErrorSite site);
    float InputNumber(std::string_view prompt);

    int CursorRow() const { return row_; }
    int CursorColumn() const { return col_; }
    platform::ColourCode TextColour() const { return text_; }
    bool KeyLineShown() const { return keyLine_; }

private:
    void Emit(char c);
    void EmitText(std::string_view cp866);
    void NewLine();
    void Show();
    void WriteOut(std::string_view bytes);
    void TakeCursor(std::optional<CursorPlace> place);
    platform::Attribute Pen() const { return platform::MakeAttribute(text_, 0); }

    void EditEntry();
    void DrawEntry();
    CursorPlace PlaceOf(std::size_t index) const;
    CursorPlace EntryCursor() const;
    void ShowEntryCursor();
    void DrawKeyLine();
    [[noreturn]] void Break();
    [[noreturn]] void StopAfterReport();

    platform::Display& display_;
    platform::Keyboard& keyboard_;
    LauncherHost& host_;
    bool open_ = false;
    int rows_ = 25;          // the menu screen's rows; the last one is the function-key line
    int windowBottom_ = 24;  // the text window's last row
    int row_ = 1;
    int col_ = 1;  // 41: the row is full
    platform::ColourCode text_ = 15;

    EntryLine entry_;
    std::string shown_;  // the entry as drawn
    int entryRow_ = 1;   // where the entry starts
    int entryCol_ = 1;
    bool keyLine_ = false;
};

}  // namespace kvizor::launcher
