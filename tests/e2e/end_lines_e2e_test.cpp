// What went wrong with the speaker's setting is said in one line on standard error once
// the terminal is given back, on every way out: never on the test's screens, where the
// first one would wipe it at once, and never more than once. The exit statuses stay.
#include "harness/another_user.hpp"
#include "harness/pty_session.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>

namespace kvizor {
namespace {

namespace fs = std::filesystem;
using harness::ExitStatus;
using harness::PtySession;
using harness::SessionOptions;
using namespace std::chrono_literals;

constexpr std::string_view kPrompt = "Введите номер правильного ответа: N=";
// Stands before kCases because the table keeps pointers into this string, and objects in one
// source file are initialised from top to bottom.
const std::string kNoSuchSpeaker =
    "silent: no such speaker; the speakers are auto, off, pulse, alsa, alsa:PCM, wav:PATH and osc";

// Read in binary so that line ends are compared byte for byte. A file that cannot be opened reads
// as empty.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts overlapping matches too, since each search starts one character after the last match.
std::size_t Count(std::string_view text, std::string_view part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A folder for one test, removed with everything in it when the test ends. The process number in
// its name keeps cases that run side by side apart. It cannot be copied, as the first copy
// destroyed would remove the folder under the other.
class Folder {
public:
    Folder() : path_(fs::path(testing::TempDir()) / ("kvizor-end-lines-" + std::to_string(::getpid())))
    {
        // An earlier process with the same number may have left a folder behind.
        fs::remove_all(path_);
        fs::create_directories(path_);
        // Set explicitly because the umask may have taken bits away: another user has to pass
        // through this folder to reach the one inside it, but must not write here.
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~Folder() { fs::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// From the first question to the end.
void CtrlBreak(PtySession& s) { s.Send("\x1c"); }
void MalformedNumber(PtySession& s) { s.Send("x\r"); }
// All five answers are sent at once, so the later ones wait as typed-ahead input. A failed
// assertion leaves only this function, and the caller still goes on to wait for the exit.
void ToTheEnd(PtySession& s)
{
    s.Send("2 1\r3 1\r5 1\r1 1\r4\r");  // kvz10's keys; the last prompt is answered after the tune
    ASSERT_TRUE(s.WaitForText("Для выхода из программы введите число 1.", 15s)) << s.Dump();
    s.Send("1\r");
}
// The signal number is captured by value because the returned function is kept in the table and
// called long after this one has returned.
std::function<void(PtySession&)> Sending(int sig)
{
    return [sig](PtySession& s) { s.Signal(sig); };
}

// One row gives a setting that cannot work, a way of leaving the program, and the status and
// message expected from the pair.
struct LineCase {
    const char* name;
    const char* program;
    bool plantedByAnother;
    // Sets up the folder and gives KVIZOR_SPEAKER; "" when planting failed.
    std::function<std::string(const fs::path&)> setting;
    std::function<void(PtySession&)> wayOut;
    ExitStatus status;
    const char* said;  // after "PROGRAM: KVIZOR_SPEAKER=SETTING: "; DIR stands for the folder
};

enum class StandardError { OnTheTerminal, ToAFile };

// Prints just the row's name. GoogleTest's own printing of a tuple would go into the row's
// members, and the function objects have no readable form.
void PrintTo(const std::tuple<LineCase, StandardError>& c, std::ostream* out) { *out << std::get<0>(c).name; }

std::string Replaced(std::string text, const fs::path& dir)
{
    // Each search starts again from the front, so the loop ends only if the folder's path does not
    // itself contain DIR.
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir.string());
    return text;
}

class EndLine : public testing::TestWithParam<std::tuple<LineCase, StandardError>> {};

TEST_P(EndLine, IsSaidOnceOnStandardErrorAfterTheTerminalIsGivenBack)
{
    const auto& [c, stderrGoes] = GetParam();
    if (c.plantedByAnother && !harness::CanPlantAsAnotherUser())
        GTEST_SKIP() << "planting as another user needs root and a user nobody";
    const Folder folder;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the program starts.
    std::ofstream(folder.Path() / "victim") << "kept\n";
    const std::string setting = c.setting(folder.Path());
    ASSERT_FALSE(setting.empty()) << "could not plant";
    // For the first row this gives "kvz10: KVIZOR_SPEAKER=beep: silent: no such speaker; ..." up
    // to the end of the list of speakers.
    const std::string line =
        std::string(c.program) + ": KVIZOR_SPEAKER=" + setting + ": " + Replaced(c.said, folder.Path());

    SessionOptions options;
    options.argv = {harness::BuiltProgram(c.program).string()};
    options.env = {{"KVIZOR_SPEAKER", setting}};
    options.unset_env = {"KVIZOR_DISPLAY"};
    const fs::path errors = folder.Path() / "stderr";
    // Without a path, standard error stays on the terminal and its text arrives in the raw output
    // with everything else.
    if (stderrGoes == StandardError::ToAFile) options.stderr_path = errors;
    PtySession s(options);
    // The way out is taken only once the program waits at its first question and so has the
    // terminal to give back.
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    c.wayOut(s);
    ASSERT_EQ(s.WaitForExit(20s), c.status) << s.Dump();

    const std::string& raw = s.RawOutput();
    if (stderrGoes == StandardError::ToAFile) {
        // Comparing the whole file rules out a second line or any other output. The line ends in a
        // bare LF here, as no terminal driver handles it.
        EXPECT_EQ(ReadText(errors), line + "\n");
        // The raw bytes are searched as well as the screen, since text that was drawn and then
        // wiped would show only in them.
        EXPECT_EQ(raw.find("KVIZOR_SPEAKER"), std::string::npos) << harness::VisibleEscapes(raw);
        EXPECT_FALSE(s.ScreenContains("KVIZOR_SPEAKER")) << s.Dump();
    } else {
        // Once, and last: after the resets that give the terminal back, and with the
        // driver's own output processing back, which turns the line end into CR LF.
        EXPECT_EQ(Count(raw, "KVIZOR_SPEAKER"), 1u) << harness::VisibleEscapes(raw);
        // The two sequences show the cursor and turn automatic wrapping on again. On failure only
        // the last 400 bytes are printed, or all of them if there are fewer.
        EXPECT_TRUE(raw.ends_with("\x1b[?25h\x1b[?7h" + line + "\r\n"))
            << harness::VisibleEscapes(raw.substr(raw.size() > 400 ? raw.size() - 400 : 0));
    }
    // In the row with the planted link the setting leads to this very file, so its text shows
    // whether a recording was written through the link.
    EXPECT_EQ(ReadText(folder.Path() / "victim"), "kept\n");
}

// The bad settings are spread over the ways out. The first five-answer run ends with 0, while the
// two signal rows expect death by the signal itself, not an ordinary exit with a number.
const std::vector<LineCase> kCases = {
    {"an_unknown_speaker_and_ctrl_break", "kvz10", false, [](const fs::path&) { return std::string("beep"); },
     CtrlBreak, ExitStatus::Exited(255), kNoSuchSpeaker.c_str()},
    {"wav_without_a_path_and_a_malformed_number", "kvz10", false, [](const fs::path&) { return std::string("wav"); },
     MalformedNumber, ExitStatus::Exited(106), "not recorded: no file named (wav:PATH)"},
    {"a_path_that_cannot_be_written_to_the_end", "kvz10", false,
     [](const fs::path& dir) { return "wav:" + (dir / "missing" / "tune.wav").string(); }, ToTheEnd,
     ExitStatus::Exited(0), "not recorded: No such file or directory"},
    // Another user's link to a folder of the user's, planted in a folder like /tmp.
    {"another_users_link_and_ctrl_break", "kvz5", true,
     [](const fs::path& dir) {
         fs::create_directories(dir / "shared");
         // Writable by everyone and sticky, which is how /tmp is set up. It is done after the
         // creation because the umask would cut the mode.
         fs::permissions(dir / "shared", fs::perms::all | fs::perms::sticky_bit);
         // The link rec points back to the test's folder, so shared/rec/victim is the victim file
         // above. It is made as the other user so that the link belongs to them.
         const bool planted =
             harness::AsAnotherUser([&] { return symlink(dir.c_str(), (dir / "shared" / "rec").c_str()) == 0; });
         return planted ? "wav:" + (dir / "shared" / "rec" / "victim").string() : std::string();
     },
     CtrlBreak, ExitStatus::Exited(255),
     "not recorded: DIR/shared/rec is a symbolic link of another user's in a folder that others can write to"},
    {"an_unknown_speaker_and_sigterm", "kvz10", false, [](const fs::path&) { return std::string("beep"); },
     Sending(SIGTERM), ExitStatus::KilledBy(SIGTERM), kNoSuchSpeaker.c_str()},
    {"an_unknown_speaker_and_sighup", "kvz10", false, [](const fs::path&) { return std::string("beep"); },
     Sending(SIGHUP), ExitStatus::KilledBy(SIGHUP), kNoSuchSpeaker.c_str()},
};

// Every row runs with both destinations, so six rows make twelve tests.
INSTANTIATE_TEST_SUITE_P(WaysOut, EndLine,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(StandardError::OnTheTerminal, StandardError::ToAFile)),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a row apart, as in
                             // an_unknown_speaker_and_sigterm_stderr_to_a_file.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == StandardError::ToAFile ? "_stderr_to_a_file"
                                                                                       : "_stderr_on_the_terminal");
                         });

// A setting that works says nothing at all.
TEST(EndLine, AWorkingSettingSaysNothing)
{
    const Folder folder;
    SessionOptions options;
    options.argv = {harness::BuiltProgram("kvz10").string()};
    options.env = {{"KVIZOR_SPEAKER", "wav:" + (folder.Path() / "tune.wav").string()}};
    options.unset_env = {"KVIZOR_DISPLAY"};
    options.stderr_path = folder.Path() / "stderr";
    PtySession s(options);
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    CtrlBreak(s);
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(255)) << s.Dump();
    EXPECT_EQ(ReadText(folder.Path() / "stderr"), "");
    // The recording exists although the program was left at its first question, so the silence
    // does not come from a setting that was ignored.
    EXPECT_TRUE(fs::exists(folder.Path() / "tune.wav"));
}

}  // namespace
}  // namespace kvizor
