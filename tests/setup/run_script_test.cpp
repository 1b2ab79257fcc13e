// scripts/run under a pseudo-terminal, its package and build steps stood in for by small
// scripts: what a user sees while the programs build, and then the launcher on a clean
// screen.
#include "harness/pty_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvizor {
namespace {

namespace fs = std::filesystem;
using harness::ExitStatus;
using harness::PtySession;
using harness::SessionOptions;

// A `cmake` that configures nothing and builds in two lines, leaving a launcher in
// build/bin that shows one line and waits for Enter; with STUB_BUILD_FAILS set the build
// fails after its first line. The arguments of each call go to the file cmake-calls.
constexpr const char* kCmake = R"(#!/bin/sh
echo "$*" >>"$(dirname "$0")/../cmake-calls"
[ "$1" = --build ] || { echo "-- Configuring done"; exit 0; }
echo "[ 50%] Building CXX object launcher/CMakeFiles/kvizor_launcher.dir/menu.cpp.o"
[ -z "${STUB_BUILD_FAILS:-}" ] || { echo "menu.cpp:1:1: error: the build failed here" >&2; exit 2; }
echo "[100%] Built target kvizor"
mkdir -p "$2/bin"
printf '#!/bin/sh\nprintf "the launcher"\nread line\n' >"$2/bin/kvizor"
chmod +x "$2/bin/kvizor"
)";

class RunScript : public ::testing::Test {
protected:
    RunScript() : top_(fs::temp_directory_path() / ("kvizor-run-script-" + std::to_string(getpid())))
    {
        fs::create_directories(top_ / "scripts");
        fs::create_directories(top_ / "stubs");
        fs::copy_file(fs::path(KVIZOR_SOURCE_DIR) / "scripts" / "run", top_ / "scripts" / "run");
        Script(top_ / "scripts" / "install-packages", "#!/bin/sh\n");
        Script(top_ / "stubs" / "cmake", kCmake);
    }
    ~RunScript() override { fs::remove_all(top_); }

    // The arguments of each call of cmake, one line each.
    std::vector<std::string> CmakeCalls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(top_ / "cmake-calls");
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }

    SessionOptions Options() const
    {
        SessionOptions options;
        options.argv = {(top_ / "scripts" / "run").string()};
        const char* path = std::getenv("PATH");
        options.env = {{"PATH", (top_ / "stubs").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
        return options;
    }

private:
    static void Script(const fs::path& path, const std::string& body)
    {
        std::ofstream(path) << body;
        chmod(path.c_str(), 0755);
    }

    fs::path top_;
};

TEST_F(RunScript, ShowsTheBuildAndThenStartsTheLauncherOnACleanScreen)
{
    PtySession s(Options());
    ASSERT_TRUE(s.WaitForText("the launcher")) << s.Dump();
    const std::string& raw = s.RawOutput();
    const auto progress = raw.find("Building CXX object");
    ASSERT_NE(progress, std::string::npos) << harness::VisibleEscapes(raw);
    EXPECT_LT(progress, raw.find("the launcher"));
    EXPECT_EQ(s.RowText(0), "the launcher") << s.Dump();
    EXPECT_FALSE(s.ScreenContains("Building")) << s.Dump();
    s.Send("\r");
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
}

// A pupil needs the launcher and the tests only: the server, which takes most of a first
// build, is left to its own command.
TEST_F(RunScript, BuildsTheLauncherAndTheTestsAlone)
{
    PtySession s(Options());
    ASSERT_TRUE(s.WaitForText("the launcher")) << s.Dump();
    s.Send("\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    const std::vector<std::string> calls = CmakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("-S ")) << calls[0];
    EXPECT_TRUE(calls[1].starts_with("--build ")) << calls[1];
    EXPECT_TRUE(calls[1].ends_with(" --target kvizor kvz")) << calls[1];
}

TEST_F(RunScript, AFailedBuildLeavesItsErrorsOnTheScreenAndStartsNothing)
{
    SessionOptions options = Options();
    options.env.emplace_back("STUB_BUILD_FAILS", "1");
    PtySession s(options);
    const auto status = s.WaitForExit();
    ASSERT_TRUE(status) << s.Dump();
    EXPECT_NE(*status, ExitStatus::Exited(0));
    EXPECT_TRUE(s.ScreenContains("Building CXX object")) << s.Dump();
    EXPECT_TRUE(s.ScreenContains("error: the build failed here")) << s.Dump();
    EXPECT_FALSE(s.ScreenContains("the launcher"));
}

}  // namespace
}  // namespace kvizor
