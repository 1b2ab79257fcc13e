// kvz10 run for real under a pseudo-terminal, its tune recorded from a WAV file and from
// a PulseAudio server of the test's own, and run with no sound at all.
#include "harness/another_user.hpp"
#include "harness/pty_session.hpp"
#include "pulse_server.hpp"
#include "speaker/audio_devices.hpp"
#include "tone_analysis.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace kvizor {
namespace {

using namespace std::chrono_literals;
using audio_test::MeasureTune;
using harness::ExitStatus;
using harness::PtySession;
using harness::SessionOptions;

constexpr std::uint32_t kTimerClock = 1193181;

struct TestRun {
    const char* name;
    const char* answers;  // every answer with the 1 that goes on; the last 1 ends the test after the tune
    const char* grade;
    std::vector<std::uint16_t> hz;
    int ms;

    int TuneMs() const { return ms * static_cast<int>(hz.size()); }
};

const TestRun kScore5{
    "score_5", "2 1\r3 1\r5 1\r1 1\r4 1\r", "Ваша оценка ОТЛИЧНО.", {1000, 1500, 2000, 2500, 2000}, 1000};
const TestRun kScore1{"score_1",
                      "1 1\r1 1\r1 1\r1 1\r1 1\r",
                      "Ваша оценка НЕУДОВЛЕТВОРИТЕЛЬНО.",
                      {2000, 1500, 2000, 1500, 2000, 1500},
                      800};

void PrintTo(const TestRun& run, std::ostream* out) { *out << run.name; }

std::string NameOf(const testing::TestParamInfo<TestRun>& info) { return info.param.name; }

// A path in the temporary folder, removed with all under it when the test ends.
class Scratch {
public:
    explicit Scratch(const std::string& what)
        : path_(std::filesystem::path(testing::TempDir()) / ("kvizor-" + what + "-" + std::to_string(::getpid())))
    {}
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& operator*() const { return path_; }
    const std::filesystem::path* operator->() const { return &path_; }

private:
    std::filesystem::path path_;
};

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SessionOptions Kvz10(std::vector<std::pair<std::string, std::string>> env, const std::filesystem::path& stderrPath)
{
    SessionOptions options;
    options.argv = {harness::BuiltProgram("kvz10").string()};
    options.env = std::move(env);
    options.unset_env = {"KVIZOR_DISPLAY"};
    options.stderr_path = stderrPath;
    return options;
}

// Answers the five questions and sees the tune through: from the grade line on the
// screen to the end of the program it takes at least the tune's length.
void RunThroughTheTune(PtySession& s, const TestRun& run)
{
    ASSERT_TRUE(s.WaitForText("N=")) << s.Dump();
    s.Send(run.answers);
    ASSERT_TRUE(s.WaitForText(run.grade)) << s.Dump();
    const auto graded = std::chrono::steady_clock::now();
    const auto status = s.WaitForExit(std::chrono::milliseconds(run.TuneMs()) + 10s);
    const auto tuneTook = std::chrono::steady_clock::now() - graded;
    ASSERT_EQ(status, ExitStatus::Exited(0)) << s.Dump();
    EXPECT_GE(tuneTook, std::chrono::milliseconds(run.TuneMs() - 50)) << "the tune was cut short";
}

void ExpectTune(const std::vector<std::int16_t>& samples, const TestRun& run)
{
    const auto measured = MeasureTune(samples);
    testing::Test::RecordProperty("measured", testing::PrintToString(measured));
    EXPECT_EQ(measured.silentInside, 0) << measured;
    ASSERT_EQ(measured.tones.size(), run.hz.size()) << measured;
    for (std::size_t i = 0; i < run.hz.size(); ++i) {
        const double hz = static_cast<double>(kTimerClock) / (kTimerClock / run.hz[i]);
        EXPECT_NEAR(measured.tones[i].hz, hz, 0.3) << "tone " << i << ": " << measured;
        // Each tone starts when the program wakes from the previous pause: on a busy
        // machine that is some milliseconds late now and then.
        EXPECT_NEAR(measured.tones[i].ms, run.ms, 15) << "tone " << i << ": " << measured;
    }
    EXPECT_NEAR(measured.Ms(), run.TuneMs(), 15) << measured;
}

class Kvz10Tune : public testing::TestWithParam<TestRun> {};

TEST_P(Kvz10Tune, IsRecordedToAWavFile)
{
    const Scratch wav(std::string(GetParam().name) + ".wav");
    const Scratch err("stderr");
    {
        PtySession s(Kvz10({{"KVIZOR_SPEAKER", "wav:" + wav->string()}}, *err));
        RunThroughTheTune(s, GetParam());
    }
    EXPECT_EQ(ReadText(*err), "");
    const auto samples = audio_test::ReadWav(*wav);
    ASSERT_FALSE(samples.empty()) << "no recording at " << *wav;
    ExpectTune(samples, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Runs, Kvz10Tune, testing::Values(kScore5, kScore1), NameOf);

// The live device, left to its default (unset) or chosen by name, against PulseAudio and
// against PipeWire's pulse server: ALSA's default goes there through ALSA's PulseAudio
// plugin where that is installed.
struct LiveRun {
    TestRun run;
    audio_test::ServerKind server;
    const char* speaker;  // null: KVIZOR_SPEAKER unset
};

void PrintTo(const LiveRun& live, std::ostream* out)
{
    *out << live.run.name << " " << audio_test::NameOf(live.server) << " " << (live.speaker ? live.speaker : "unset");
}

class Kvz10LiveTune : public testing::TestWithParam<LiveRun> {};

TEST_P(Kvz10LiveTune, IsPlayedThroughPulseAudio)
{
    const auto& [run, kind, speaker] = GetParam();
    if (const auto missing = audio_test::MissingPulseTools(kind); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    if (!platform::PulseBuilt()) GTEST_SKIP() << "built without live sound (-DKVIZOR_AUDIO=OFF)";
    const bool viaAlsa = speaker && std::string_view(speaker) == "alsa";
    if (viaAlsa && (!platform::AlsaBuilt() || !audio_test::AlsaPulsePluginInstalled()))
        GTEST_SKIP() << "ALSA's pulse plugin is not installed (Debian package libasound2-plugins)";
    audio_test::PulseServer server(kind);
    audio_test::MonitorRecording recording(server);
    const Scratch err("stderr");
    {
        std::vector<std::pair<std::string, std::string>> env{{"PULSE_SERVER", server.Address()}};
        if (speaker) env.emplace_back("KVIZOR_SPEAKER", speaker);
        auto options = Kvz10(env, *err);
        if (!speaker) options.unset_env.push_back("KVIZOR_SPEAKER");
        PtySession s(options);
        RunThroughTheTune(s, run);
    }
    std::this_thread::sleep_for(200ms);
    ExpectTune(recording.Stop(), run);
    EXPECT_EQ(ReadText(*err), "");
}

constexpr auto kPulseAudio = audio_test::ServerKind::kPulseAudio;
constexpr auto kPipeWire = audio_test::ServerKind::kPipeWire;

INSTANTIATE_TEST_SUITE_P(Runs, Kvz10LiveTune,
                         testing::Values(LiveRun{kScore5, kPulseAudio, nullptr}, LiveRun{kScore1, kPulseAudio, nullptr},
                                         LiveRun{kScore5, kPipeWire, nullptr}, LiveRun{kScore1, kPipeWire, "pulse"},
                                         LiveRun{kScore1, kPulseAudio, "alsa"}, LiveRun{kScore5, kPipeWire, "alsa"}),
                         [](const testing::TestParamInfo<LiveRun>& info) {
                             return std::string(info.param.run.name) + "_" + audio_test::NameOf(info.param.server) +
                                    (info.param.speaker ? std::string("_") + info.param.speaker : "");
                         });

// A recording path planted in a folder like /tmp by another user, as a link to a folder
// of the user's: the link is not followed, the test plays silent, taking the tune's
// time, and says why in one line at its end.
TEST(Kvz10Recording, ThroughAnotherUsersLinkInASharedFolderIsRefusedInOneLineAndTheTestRunsSilent)
{
    if (!harness::CanPlantAsAnotherUser()) GTEST_SKIP() << "planting as another user needs root and a user nobody";
    const Scratch dir("shared-folder");
    std::filesystem::create_directories(*dir / "shared");
    std::filesystem::permissions(*dir, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    std::filesystem::permissions(*dir / "shared", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::ofstream(*dir / "own-file") << "kept\n";
    const auto folderLink = *dir / "shared" / "rec";
    ASSERT_TRUE(harness::AsAnotherUser([&] { return symlink(dir->c_str(), folderLink.c_str()) == 0; }));
    const auto path = folderLink / "own-file";
    {
        PtySession s(Kvz10({{"KVIZOR_SPEAKER", "wav:" + path.string()}}, *dir / "stderr"));
        RunThroughTheTune(s, kScore1);
    }
    EXPECT_EQ(ReadText(*dir / "stderr"), "kvz10: KVIZOR_SPEAKER=wav:" + path.string() +
                                             ": not recorded: " + folderLink.string() +
                                             " is a symbolic link of another user's in a folder that others can "
                                             "write to\n");
    EXPECT_EQ(ReadText(*dir / "own-file"), "kept\n");
}

// Where there is no sound at all, or it goes away, the program goes on as before: the
// tune takes its time. Left to "auto", standard error stays empty; a device named that
// does not open is told of in one line at the end.
struct Silent {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    std::string told;  // on standard error, after "kvz10: KVIZOR_SPEAKER=SETTING: "
};

std::string ToldOfAlsa(const char* pcm)
{
    return platform::AlsaBuilt() ? std::string("silent: ALSA could not open the PCM \"") + pcm + "\""
                                 : "silent: built without ALSA";
}

std::string ToldOfPulse()
{
    return platform::PulseBuilt() ? "silent: no PulseAudio server took the tune" : "silent: built without PulseAudio";
}

// The line a test says at its end about its setting, or nothing.
std::string EndLine(const std::vector<std::pair<std::string, std::string>>& env, const std::string& told)
{
    if (told.empty()) return "";
    for (const auto& [name, value] : env)
        if (name == "KVIZOR_SPEAKER") return "kvz10: KVIZOR_SPEAKER=" + value + ": " + told + "\n";
    return "kvz10: KVIZOR_SPEAKER=: " + told + "\n";
}

void PrintTo(const Silent& silent, std::ostream* out) { *out << silent.name; }

class Kvz10Silent : public testing::TestWithParam<Silent> {};

TEST_P(Kvz10Silent, TheTuneTakesItsTimeAndOnlyANamedDeviceIsToldOf)
{
    const Scratch dir(GetParam().name);
    std::filesystem::create_directory(*dir);
    std::ofstream(*dir / "empty.conf").close();
    std::ofstream(*dir / "a-file").close();
    auto env = GetParam().env;
    for (auto& [name, value] : env) {
        for (std::size_t at; (at = value.find("DIR")) != std::string::npos;) value.replace(at, 3, dir->string());
    }
    auto options = Kvz10(env, *dir / "stderr");
    options.unset_env.insert(options.unset_env.end(), GetParam().unset.begin(), GetParam().unset.end());
    {
        PtySession s(options);
        RunThroughTheTune(s, kScore1);
    }
    EXPECT_EQ(ReadText(*dir / "stderr"), EndLine(env, GetParam().told));
}

// ALSA given an empty configuration has no PCM at all; without its error handler it
// would say so on standard error. PulseAudio's client, looking for its socket in a
// runtime folder that cannot be made, would say that there too.
INSTANTIATE_TEST_SUITE_P(
    NoSound, Kvz10Silent,
    testing::Values(Silent{"no_server_no_card",
                           {{"PULSE_SERVER", "unix:DIR/no-such-socket"}, {"ALSA_CONFIG_PATH", "DIR/empty.conf"}},
                           {"KVIZOR_SPEAKER"},
                           ""},
                    Silent{"unusable_runtime_folder",
                           {{"XDG_RUNTIME_DIR", "DIR/a-file/run"},
                            {"PULSE_RUNTIME_PATH", "DIR/a-file/pulse"},
                            {"PULSE_CLIENTCONFIG", "DIR/empty.conf"},
                            {"HOME", "DIR/a-file"},
                            {"ALSA_CONFIG_PATH", "DIR/empty.conf"}},
                           {"KVIZOR_SPEAKER", "PULSE_SERVER"},
                           ""},
                    Silent{"alsa_only_no_card",
                           {{"KVIZOR_SPEAKER", "alsa"}, {"ALSA_CONFIG_PATH", "DIR/empty.conf"}},
                           {},
                           ToldOfAlsa("default")},
                    Silent{"alsa_pcm_named_no_card",
                           {{"KVIZOR_SPEAKER", "alsa:hw:9"}, {"ALSA_CONFIG_PATH", "DIR/empty.conf"}},
                           {},
                           ToldOfAlsa("hw:9")},
                    Silent{"pulse_only_no_server",
                           {{"KVIZOR_SPEAKER", "pulse"}, {"PULSE_SERVER", "unix:DIR/no-such-socket"}},
                           {},
                           ToldOfPulse()}),
    [](const auto& info) { return std::string(info.param.name); });

struct Trouble {
    const char* name;
    int signal;
    int afterMs;  // into the tune; -1: before the test starts
    bool toldOf;  // the device did not open for the tune: said at the end
};

void PrintTo(const Trouble& trouble, std::ostream* out) { *out << trouble.name; }

class Kvz10ServerTrouble : public testing::TestWithParam<Trouble> {};

TEST_P(Kvz10ServerTrouble, TheTuneTakesItsTimeAndOnlyAnOpeningThatFailedIsToldOf)
{
    if (const auto missing = audio_test::MissingPulseTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    audio_test::PulseServer server;
    const Scratch err("stderr");
    const TestRun& run = kScore5;
    {
        auto options = Kvz10({{"PULSE_SERVER", server.Address()}, {"KVIZOR_SPEAKER", "pulse"}}, *err);
        if (GetParam().afterMs < 0) server.Signal(GetParam().signal);
        PtySession s(options);
        ASSERT_TRUE(s.WaitForText("N=")) << s.Dump();
        s.Send(run.answers);
        ASSERT_TRUE(s.WaitForText(run.grade)) << s.Dump();
        const auto graded = std::chrono::steady_clock::now();
        if (GetParam().afterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().afterMs));
            server.Signal(GetParam().signal);
        }
        const auto status = s.WaitForExit(std::chrono::milliseconds(run.TuneMs()) + 10s);
        const auto tuneTook = std::chrono::steady_clock::now() - graded;
        ASSERT_EQ(status, ExitStatus::Exited(0)) << s.Dump();
        EXPECT_GE(tuneTook, std::chrono::milliseconds(run.TuneMs() - 50));
    }
    EXPECT_EQ(ReadText(*err), GetParam().toldOf ? EndLine({{"KVIZOR_SPEAKER", "pulse"}}, ToldOfPulse()) : "");
}

// A server that hangs keeps the device's writes and its closing waiting for ever.
INSTANTIATE_TEST_SUITE_P(Server, Kvz10ServerTrouble,
                         testing::Values(Trouble{"goes_away_mid_tune", SIGKILL, 2100, false},
                                         Trouble{"hangs_mid_tune", SIGSTOP, 2100, false},
                                         Trouble{"hangs_from_the_start", SIGSTOP, -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvizor
