// The launcher's menu: the title screen, the test prompt, the table of the test
// programs, the exit prompt.
#pragma once

#include "launcher/launcher_console.hpp"
#include "launcher/test_programs.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace kvizor::launcher {

struct TitleLine {
    std::optional<int> textColour;  // no SetMenuColours before the line when empty
    std::optional<int> background;
    std::string_view text;  // code page 866
};

struct ProgramRow {
    float number;
    std::string_view command;
};

extern const std::array<TitleLine, 20> kTitle;
// Row N - 1 starts test N, in the order of the list of tests.
extern const std::array<ProgramRow, kTestCount> ProgramTable;

extern const std::string_view kTestPrompt;
extern const std::string_view kNoSuchTest;
extern const std::string_view kExitPrompt;

// The command of the first row equal to n, if any.
std::optional<std::string_view> CommandFor(float n);

// The whole menu, from the title screen to the launcher's end or stop; gives the exit
// status. `atTestPrompt` is called each time before the test prompt: after the title
// and after each program started has ended.
int RunMenu(LauncherConsole& console, const std::function<void()>& atTestPrompt = {});

}  // namespace kvizor::launcher
