// A launcher host for the unit tests: it records what the console asks of the system
// and runs "programs" as callbacks on the in-memory display. The console's ends throw
// the program's stop, which a test catches.
#pragma once

#include "launcher/launcher_console.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/memory_display.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kvizor::launcher::testing {

using Ended = platform::ProgramStop;

class FakeHost final : public LauncherHost {
public:
    bool SetMenuMode() override
    {
        ++menuModeSets;
        return menuModeWasOff;
    }
    void RecordBackground(platform::ColourCode background) override { backgrounds.push_back(background); }
    platform::StartFailure RunCommandInterpreter(std::string_view command) override
    {
        commands.emplace_back(command);
        if (program) program();
        return failure;
    }
    std::optional<CursorPlace> ReadCursor() override { return cursor; }
    void WriteStandardOutput(std::string_view bytes) override { out += bytes; }
    bool StandardStreamsRedirected() const override { return redirected; }
    bool StandardOutputOnDisplay() const override { return outputOnDisplay; }
    void PauseBeforeKeyWait() override { ++pauses; }

    bool menuModeWasOff = true;
    int menuModeSets = 0;
    std::vector<int> backgrounds;
    std::vector<std::string> commands;
    std::function<void()> program;  // what the started program does
    platform::StartFailure failure = platform::StartFailure::None;
    std::optional<CursorPlace> cursor = CursorPlace{1, 1};
    std::string out;
    bool redirected = false;
    bool outputOnDisplay = false;  // standard output is some other terminal
    int pauses = 0;
};

// A scripted keyboard that also counts the reads and the keys thrown away.
class CountingKeyboard final : public platform::Keyboard {
public:
    platform::Key Read() override
    {
        ++reads;
        return keys.Read();
    }
    bool BreakPending() const override { return keys.BreakPending(); }
    void ClearBreak() override { keys.ClearBreak(); }
    void Discard() override
    {
        ++discards;
        keys.Discard();
    }

    platform::ScriptedKeyboard keys;
    int reads = 0;
    int discards = 0;
};

}  // namespace kvizor::launcher::testing
