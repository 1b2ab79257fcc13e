// Where KVIZOR_SPEAKER=wav:PATH may record: every path a user names, and every one that
// another user could have planted for them, as a link at any part of the path, a chain
// of links, a hard link, a FIFO or a file of their own. Planting as another user needs
// root (the tests run as root in CI): those cases plant as `nobody`, and are skipped
// elsewhere.
#include "harness/another_user.hpp"
#include "speaker/speaker.hpp"
#include "speaker/tone_outputs.hpp"
#include "tone_analysis.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace kvizor {
namespace {

namespace fs = std::filesystem;

const std::string kKept = "the user's own file\n";

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder for one case: "own" the user's, "shared" sticky and writable by everyone as
// /tmp is, "open" writable by everyone without the sticky bit, "others" another user's;
// "own/victim" a file of the user's that a planted path would aim at.
class Fixture {
public:
    Fixture() : root_(fs::path(testing::TempDir()) / ("kvizor-recording-" + std::to_string(::getpid())))
    {
        fs::remove_all(root_);
        for (const char* folder : {"own", "shared", "open", "others"}) fs::create_directories(root_ / folder);
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(root_ / "own", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(root_ / "shared", fs::perms::all | fs::perms::sticky_bit);
        fs::permissions(root_ / "open", fs::perms::all);
        std::ofstream(root_ / "own" / "victim") << kKept;
        if (const auto nobody = harness::Nobody(); nobody && geteuid() == 0)
            chown((root_ / "others").c_str(), nobody->uid, nobody->gid);
    }
    ~Fixture() { fs::remove_all(root_); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    fs::path operator/(const char* part) const { return root_ / part; }
    const fs::path& Root() const { return root_; }

    bool AsAnotherUser(const std::function<bool()>& plant) const { return harness::AsAnotherUser(plant); }

private:
    fs::path root_;
};

bool Link(const fs::path& target, const fs::path& link) { return symlink(target.c_str(), link.c_str()) == 0; }

struct PathCase {
    const char* name;
    bool plantedByAnother;  // needs root, to plant as `nobody`
    // Plants what the case needs, and gives the path to record to; "" when planting failed.
    std::function<std::string(const Fixture&)> plant;
    const char* recordedAt;  // the file the recording goes to; null: it is refused
    const char* problem;     // when refused, after "not recorded: "; ROOT stands for the fixture's folder
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

std::string Rooted(std::string text, const Fixture& fixture)
{
    for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, fixture.Root().string());
    return text;
}

class RecordingPath : public testing::TestWithParam<PathCase> {};

TEST_P(RecordingPath, IsRecordedToOnlyWhereNobodyElseCouldHaveAimedIt)
{
    const auto& c = GetParam();
    if (c.plantedByAnother && !harness::CanPlantAsAnotherUser())
        GTEST_SKIP() << "planting as another user needs root and a user nobody";
    const Fixture fixture;
    const std::string path = c.plant(fixture);
    ASSERT_FALSE(path.empty()) << "could not plant " << c.name;
    // What the planted entries held, to see that nothing of theirs was written.
    std::vector<std::pair<fs::path, std::string>> before;
    for (const auto& entry : fs::recursive_directory_iterator(fixture.Root()))
        if (entry.is_regular_file() && !entry.is_symlink()) before.emplace_back(entry.path(), ReadText(entry.path()));

    auto opened = platform::OpenToneOutput("wav:" + path);
    {
        platform::TimerSpeaker speaker(std::move(opened.output));
        speaker.Tone(1000);
        speaker.Pause(20);
        speaker.Silence();
    }

    const fs::path recordedAt = c.recordedAt ? fixture.Root() / c.recordedAt : fs::path();
    if (c.recordedAt) {
        EXPECT_EQ(opened.problem, "");
        EXPECT_FALSE(audio_test::ReadWav(recordedAt).empty()) << "no recording at " << recordedAt;
    } else {
        EXPECT_EQ(opened.problem, "not recorded: " + Rooted(c.problem, fixture));
    }
    for (const auto& [file, text] : before)
        if (file != recordedAt) {
            EXPECT_EQ(ReadText(file), text) << file << " was written";
        }
}

const std::vector<PathCase> kPathCases = {
    // Planted by another user: never followed, never written.
    {"another_users_link_as_the_last_part", true,
     [](const Fixture& f) {
         return f.AsAnotherUser([&] { return Link(f / "own/victim", f / "shared/tune.wav"); })
                    ? (f / "shared/tune.wav").string()
                    : "";
     },
     nullptr, "ROOT/shared/tune.wav is a symbolic link of another user's in a folder that others can write to"},
    {"another_users_link_as_a_middle_part", true,
     [](const Fixture& f) {
         return f.AsAnotherUser([&] { return Link(f / "own", f / "shared/rec"); }) ? (f / "shared/rec/victim").string()
                                                                                   : "";
     },
     nullptr, "ROOT/shared/rec is a symbolic link of another user's in a folder that others can write to"},
    {"a_chain_of_another_users_links", true,
     [](const Fixture& f) {
         return f.AsAnotherUser([&] {
             return Link(f / "others", f / "shared/rec") && Link(f / "own/victim", f / "others/important.txt");
         })
                    ? (f / "shared/rec/important.txt").string()
                    : "";
     },
     nullptr, "ROOT/shared/rec is a symbolic link of another user's in a folder that others can write to"},
    // The kernel's protected_symlinks would follow the second link: its owner owns its folder.
    {"the_users_own_link_to_another_users_folder_and_their_link_there", true,
     [](const Fixture& f) {
         return Link(f / "others", f / "shared/mine") &&
                        f.AsAnotherUser([&] { return Link(f / "own/victim", f / "others/important.txt"); })
                    ? (f / "shared/mine/important.txt").string()
                    : "";
     },
     nullptr, "ROOT/others/important.txt is a symbolic link of another user's in a folder that others can write to"},
    {"another_users_link_in_a_folder_everyone_may_write_without_the_sticky_bit", true,
     [](const Fixture& f) {
         return f.AsAnotherUser([&] { return Link(f / "own/victim", f / "open/tune.wav"); })
                    ? (f / "open/tune.wav").string()
                    : "";
     },
     nullptr, "ROOT/open/tune.wav is a symbolic link of another user's in a folder that others can write to"},
    // Made by root here, as fs.protected_hardlinks would stop `nobody`; where it is 0, anyone can.
    {"a_hard_link_to_the_users_file", false,
     [](const Fixture& f) {
         return link((f / "own/victim").c_str(), (f / "shared/tune.wav").c_str()) == 0
                    ? (f / "shared/tune.wav").string()
                    : "";
     },
     nullptr, "the file has other names (hard links) that would lose their contents too"},
    {"a_fifo", true,
     [](const Fixture& f) {
         return f.AsAnotherUser([&] { return mkfifo((f / "shared/tune.wav").c_str(), 0666) == 0; })
                    ? (f / "shared/tune.wav").string()
                    : "";
     },
     nullptr, "it is not a regular file"},
    {"another_users_file", true,
     [](const Fixture& f) {
         return f.AsAnotherUser([&] { return static_cast<bool>(std::ofstream(f / "shared/tune.wav") << "theirs\n"); })
                    ? (f / "shared/tune.wav").string()
                    : "";
     },
     nullptr, "it is another user's file"},
    // Named by mistake: no file to record to.
    {"a_device", false,
     [](const Fixture& f) { return Link("/dev/null", f / "own/null") ? (f / "own/null").string() : ""; }, nullptr,
     "it is not a regular file"},
    {"a_folder", false, [](const Fixture& f) { return (f / "own").string() + "/"; }, nullptr, "it is a folder"},
    {"a_missing_folder", false, [](const Fixture& f) { return (f / "own/missing/tune.wav").string(); }, nullptr,
     "No such file or directory"},
    {"a_file_as_a_folder", false, [](const Fixture& f) { return (f / "own/victim/tune.wav").string(); }, nullptr,
     "Not a directory"},
    // The user's own paths.
    {"a_new_file_in_a_sticky_folder", false, [](const Fixture& f) { return (f / "shared/tune.wav").string(); },
     "shared/tune.wav", nullptr},
    {"the_users_own_file_replaced", false, [](const Fixture& f) { return (f / "own/victim").string(); }, "own/victim",
     nullptr},
    {"the_users_link_in_their_own_folder", false,
     [](const Fixture& f) { return Link(f / "own/victim", f / "own/tune.wav") ? (f / "own/tune.wav").string() : ""; },
     "own/victim", nullptr},
    {"the_users_dangling_link_in_their_own_folder", false,
     [](const Fixture& f) { return Link("new.wav", f / "own/tune.wav") ? (f / "own/tune.wav").string() : ""; },
     "own/new.wav", nullptr},
    {"the_users_link_in_a_sticky_folder", false,
     [](const Fixture& f) {
         return Link(f / "own/victim", f / "shared/mine.wav") ? (f / "shared/mine.wav").string() : "";
     },
     "own/victim", nullptr},
    {"the_users_link_as_a_middle_part_in_a_sticky_folder", false,
     [](const Fixture& f) { return Link(f / "own", f / "shared/mine") ? (f / "shared/mine/new.wav").string() : ""; },
     "own/new.wav", nullptr},
    {"a_path_through_dot_and_dot_dot", false, [](const Fixture& f) { return (f / "shared/../own/./new.wav").string(); },
     "own/new.wav", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Paths, RecordingPath, testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A relative path is walked from the current folder.
TEST(RecordingPathRelative, IsWalkedFromTheCurrentFolder)
{
    const Fixture fixture;
    const int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back, 0);
    ASSERT_EQ(chdir((fixture / "own").c_str()), 0);
    ASSERT_TRUE(Link("victim", fixture / "own/tune.wav"));
    auto opened = platform::OpenToneOutput("wav:tune.wav");
    {
        platform::TimerSpeaker speaker(std::move(opened.output));
        speaker.Tone(1000);
        speaker.Pause(20);
    }
    auto refused = platform::OpenToneOutput("wav:../own");
    EXPECT_EQ(fchdir(back), 0);
    close(back);
    EXPECT_EQ(opened.problem, "");
    EXPECT_FALSE(audio_test::ReadWav(fixture / "own/victim").empty());
    EXPECT_EQ(refused.problem, "not recorded: it is a folder");
}

}  // namespace
}  // namespace kvizor
