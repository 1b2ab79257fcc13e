// What the launcher's end-to-end tests share: kvizor started under a pseudo-terminal,
// its prompts, the terminal given back, fixture scripts in a folder of their own.
#pragma once

#include "harness/processes.hpp"
#include "harness/pty_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kvizor::launcher_e2e {

namespace fs = std::filesystem;
using harness::ExitStatus;
using harness::Named;
using harness::Position;
using harness::Processes;
using harness::ProcessStat;
using harness::PtySession;
using harness::SessionOptions;
using namespace std::chrono_literals;

inline const std::string kTestPrompt = "Для вызова теста введите его номер N=";
inline const std::string kExitPrompt = "Для выхода из программы нажмите Enter.";
inline const std::string kKvz10Prompt = "Введите номер правильного ответа: N=";
inline const std::string kBlueEntry0 = "4;0;#0000AA";
inline const std::string kBlackEntry0 = "4;0;#000000";

inline SessionOptions Kvizor(std::vector<std::pair<std::string, std::string>> env = {})
{
    SessionOptions options;
    options.argv = {harness::BuiltProgram("kvizor").string()};
    options.env = std::move(env);
    options.env.emplace_back("KVIZOR_SPEAKER", "off");
    options.unset_env = {"KVIZOR_DISPLAY", "COMSPEC"};
    for (const auto& [name, value] : options.env)
        if (name == "COMSPEC") options.unset_env = {"KVIZOR_DISPLAY"};
    return options;
}

inline std::string Tail(const std::string& raw)
{
    return harness::VisibleEscapes(raw.substr(raw.size() > 120 ? raw.size() - 120 : 0));
}

// The launcher is back at a test prompt with the cursor after it.
inline bool AtTestPrompt(const PtySession& s)
{
    const Position at = s.Cursor();
    return at.col == 37 && s.RowText(at.row) == kTestPrompt;
}

// The terminal as the launcher found it: main screen, modes, palette, cursor.
inline void ExpectTerminalGivenBack(const PtySession& s)
{
    EXPECT_FALSE(s.AltScreen()) << s.Dump();
    EXPECT_TRUE(s.CursorVisible());
    EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << harness::DescribeTermios(s.Termios());
    const std::string& raw = s.RawOutput();
    // The cursor put back by its place after the scroll region's reset where the launcher
    // knows it, never by a saved cursor: the alternate screen may share the one slot with
    // the main screen. The last scroll region set is none.
    static const std::regex kEnd(
        "(\x1b\\[r\x1b\\[[0-9]+;[0-9]+H)?\x1b\\[0m\x1b\\[\\?25h\x1b\\[\\?7h\x1b\\[\\?1049l\x1b\\[\\?25h$");
    EXPECT_TRUE(std::regex_search(raw.substr(raw.size() > 60 ? raw.size() - 60 : 0), kEnd)) << Tail(raw);
    static const std::regex kRegion("\x1b\\[[0-9;]*r");
    std::string lastRegion;
    for (auto it = std::sregex_iterator(raw.begin(), raw.end(), kRegion); it != std::sregex_iterator(); ++it)
        lastRegion = it->str();
    EXPECT_EQ(harness::VisibleEscapes(lastRegion), "\\e[r");
    EXPECT_TRUE(s.PaletteAsFound()) << Tail(raw);
}

class TempDir {
public:
    TempDir()
        : path_(fs::temp_directory_path() / ("kvizor-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++count_)))
    {
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& Path() const { return path_; }
    fs::path Script(const std::string& name, const std::string& body) const
    {
        const fs::path path = path_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }

private:
    static inline int count_ = 0;
    fs::path path_;
};

// Ends the entry with `keys` (0 and Enter at the test prompt), then the exit prompt with
// Enter; false when the exit prompt did not come.
inline bool AnswerTheExitPrompt(PtySession& s, const std::string& keys = "0\r")
{
    s.Send(keys);
    if (!s.WaitForText(kExitPrompt)) return false;
    s.Send("\r");
    return true;
}

// The same, and kvizor ends with status 0 and gives the terminal back.
inline void LeaveByTheExitPrompt(PtySession& s, const std::string& keys = "0\r")
{
    ASSERT_TRUE(AnswerTheExitPrompt(s, keys)) << s.Dump();
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    ExpectTerminalGivenBack(s);
}

// The key wait throws away keys pressed during its short pause, as the PC did: press
// a key until the launcher ends.
inline std::optional<ExitStatus> PressAKey(PtySession& s)
{
    for (int i = 0; i < 50 && s.Running(); ++i) {
        s.Send("x");
        if (auto status = s.WaitForExit(100ms)) return status;
    }
    return s.Exit();
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kvizor::launcher_e2e
