// The programs as the package installed them, run under a pseudo-terminal: the
// launcher starts an installed test from its menu, every test's name (a symbolic link
// to the one program kvz) shows that test's own first question and stops on
// Ctrl-Break, and kvz under a name of no test says so.
//
// run-package-test runs this after `dpkg -i`, with two variables:
//   KVIZOR_INSTALLED_BINDIR   the folder of the installed programs, such as /usr/bin
//   KVIZOR_INSTALLED_PROGRAMS the programs the package holds, such as "kvizor kvz kvz1 kvz10"
#include "harness/processes.hpp"
#include "harness/pty_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

namespace kvizor {
namespace {

using namespace std::chrono_literals;
using harness::ExitStatus;
using harness::PtySession;
using harness::SessionOptions;

namespace fs = std::filesystem;

constexpr harness::Timeout kTimeout = 10s;
const std::string kTestPrompt = "Для вызова теста введите его номер N=";
const std::string kExitPrompt = "Для выхода из программы нажмите Enter.";
const std::string kBreak = "\x1c";  // Ctrl+\, the terminal's QUIT character: Ctrl-Break

// The first line of each test's first screen.
const std::map<std::string, std::string> kTitles = {
    {"kvz1", "Тест по информатике. Общие понятия и устройство IBM PC."},
    {"kvz2", "Тест по информатике. Общие понятия и устройство IBM PC."},
    {"kvz3", "Тест по информатике. Понятие файла и каталога."},
    {"kvz4", "Тест по информатике. Norton Commander."},
    {"kvz5", "Тест по информатике. Дисковая операционная система (DOS)."},
    {"kvz6", "Тест по информатике. Norton Utilities."},
    {"kvz7", "Тест по информатике. Борьба с компьютерными вирусами."},
    {"kvz8", "Тест по информатике. Turbo Pascal."},
    {"kvz9", "Тест по информатике. Текстовый редактор Лексикон."},
    {"kvz10", "Тест по информатике. Алгоритмы."},
};

fs::path InstalledBinDir()
{
    const char* dir = std::getenv("KVIZOR_INSTALLED_BINDIR");
    if (dir == nullptr || *dir == '\0') return {};
    return dir;
}

std::set<std::string> InstalledPrograms()
{
    std::set<std::string> programs;
    const char* list = std::getenv("KVIZOR_INSTALLED_PROGRAMS");
    std::istringstream words(list ? list : "");
    for (std::string word; words >> word;) programs.insert(word);
    return programs;
}

// The processes below `root`.
std::set<pid_t> Descendants(pid_t root)
{
    std::map<pid_t, pid_t> parents;
    for (const harness::ProcessStat& p : harness::Processes()) parents[p.pid] = p.parent;
    std::set<pid_t> below = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (below.contains(parent) && below.insert(pid).second) grew = true;
        }
    }
    below.erase(root);
    return below;
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        bindir_ = InstalledBinDir();
        ASSERT_FALSE(bindir_.empty()) << "KVIZOR_INSTALLED_BINDIR names no folder";
        programs_ = InstalledPrograms();
        ASSERT_FALSE(programs_.empty()) << "KVIZOR_INSTALLED_PROGRAMS names no program";
    }

    fs::path bindir_;
    std::set<std::string> programs_;
};

TEST_F(Installed, LauncherStartsAnInstalledTestFromItsMenu)
{
    if (!programs_.contains("kvizor")) GTEST_SKIP() << "the package holds no launcher";
    ASSERT_TRUE(programs_.contains("kvz10"));

    SessionOptions options;
    options.argv = {(bindir_ / "kvizor").string()};
    // A PATH that holds no test program: the launcher must find kvz10 beside itself.
    options.env = {{"PATH", "/nonexistent-kvizor-path"}, {"KVIZOR_SPEAKER", "off"}};
    options.unset_env = {"COMSPEC", "KVIZOR_DISPLAY"};
    options.working_dir = "/";
    PtySession s(options);

    ASSERT_TRUE(s.WaitForText(kTestPrompt, kTimeout)) << s.Dump();
    s.Send("10\r");
    ASSERT_TRUE(s.WaitForText(kTitles.at("kvz10"), kTimeout)) << s.Dump();
    ASSERT_TRUE(s.WaitForText("Введите номер правильного ответа: N=", kTimeout)) << s.Dump();
    EXPECT_EQ(s.RowText(0), kTitles.at("kvz10")) << s.Dump();
    EXPECT_TRUE(s.RowText(1).starts_with("Вопрос №1.")) << s.Dump();

    // The test runs as the installed kvz, under the name kvz10 that the launcher gave it.
    const fs::path installed = fs::canonical(bindir_ / "kvz10");
    bool found = false;
    std::string seen;
    for (const pid_t pid : Descendants(s.Pid())) {
        std::error_code error;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (error) continue;
        seen += ' ';
        seen += exe.string();
        if (exe == installed && harness::Named(pid, "kvz10")) found = true;
    }
    EXPECT_TRUE(found) << "no process named kvz10 under the launcher runs " << installed << "; seen:" << seen;

    // Ctrl-Break ends the test; the launcher asks again, and Enter twice ends it.
    s.Send(kBreak);
    ASSERT_TRUE(s.WaitForText("^C", kTimeout)) << s.Dump();
    ASSERT_TRUE(s.WaitForText(kTestPrompt, kTimeout)) << s.Dump();
    s.Send("\r");
    ASSERT_TRUE(s.WaitForText(kExitPrompt, kTimeout)) << s.Dump();
    s.Send("\r");
    const auto status = s.WaitForExit(kTimeout);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, ExitStatus::Exited(0)) << s.Dump();
}

TEST_F(Installed, EachTestProgramShowsItsOwnFirstQuestionAndStopsOnBreak)
{
    int tests = 0;
    for (const auto& [program, title] : kTitles) {
        if (!programs_.contains(program)) continue;
        ++tests;
        SCOPED_TRACE(program);
        SessionOptions options;
        options.argv = {(bindir_ / program).string()};
        options.env = {{"KVIZOR_SPEAKER", "off"}};
        options.unset_env = {"KVIZOR_DISPLAY"};
        PtySession s(options);

        ASSERT_TRUE(s.WaitForText("N=", kTimeout)) << s.Dump();
        EXPECT_EQ(s.RowText(0), title) << s.Dump();
        EXPECT_TRUE(s.RowText(1).starts_with("Вопрос №1.")) << s.Dump();
        s.Send(kBreak);
        const auto status = s.WaitForExit(kTimeout);
        ASSERT_TRUE(status.has_value()) << s.Dump();
        EXPECT_EQ(*status, ExitStatus::Exited(255)) << s.Dump();
        EXPECT_TRUE(s.ScreenContains("^C")) << s.Dump();
    }
    EXPECT_GT(tests, 0) << "the package holds no test program";
    for (const std::string& program : programs_) {
        EXPECT_TRUE(program == "kvizor" || program == "kvz" || kTitles.contains(program))
            << "unknown program " << program;
    }
}

TEST_F(Installed, EachTestIsANameOfTheOneProgramKvz)
{
    ASSERT_TRUE(programs_.contains("kvz"));
    for (const auto& [program, title] : kTitles) {
        if (!programs_.contains(program)) continue;
        SCOPED_TRACE(program);
        const fs::path name = bindir_ / program;
        EXPECT_TRUE(fs::is_symlink(name));
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(name, error), "kvz") << error.message();
    }
}

TEST_F(Installed, KvzUnderANameOfNoTestSaysSoAndEnds)
{
    ASSERT_TRUE(programs_.contains("kvz"));
    SessionOptions options;
    options.argv = {(bindir_ / "kvz").string()};
    options.env = {{"KVIZOR_SPEAKER", "off"}};
    PtySession s(options);
    const auto status = s.WaitForExit(kTimeout);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, ExitStatus::Exited(1)) << s.Dump();
    EXPECT_TRUE(s.ScreenContains("kvz: start me as kvz1 to kvz10, the test's name; I was started as kvz")) << s.Dump();
}

}  // namespace
}  // namespace kvizor
