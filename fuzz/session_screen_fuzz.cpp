// Fuzz target: web::SessionScreen, the server's copy of a session's screen. Whatever
// bytes the programs write, torn anywhere, it neither crashes nor hangs (libvterm, below
// it, does both on some), and its replay is whole: a screen drawn by a replay replays
// as the same, onto a fresh copy and onto one that was showing something else entirely.
// (That a replay rebuilds the very first screen is the unit tests' check, on what the
// programs write: garbage can leave libvterm in states no sequence of bytes rebuilds,
// such as a character cut from its invalid UTF-8 or a wide one overwritten by halves.)
#include "check.hpp"
#include "web/session_screen.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using kvizor::web::SessionScreen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    // The first byte tears the rest into writes of up to that many bytes.
    const std::size_t piece = data[0] == 0 ? size : data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    SessionScreen original(80, 25);
    std::string answers;
    for (std::size_t at = 0; at < bytes.size(); at += piece) original.Write(bytes.substr(at, piece), answers);
    for (std::size_t at = 0; at < answers.size(); ++at)
        FUZZ_CHECK(answers[at] != '\0', "an answer holds a NUL at %zu", at);

    std::string ignored;
    SessionScreen drawn(80, 25);
    drawn.Write(original.Replay(), ignored);
    const std::string replay = drawn.Replay();
    SessionScreen fresh(80, 25);
    fresh.Write(replay, ignored);
    FUZZ_CHECK(fresh.Replay() == replay, "a replay does not bring a fresh screen to the same one (of %zu bytes)",
               bytes.size());
    FUZZ_CHECK(fresh.SnapshotJson() == drawn.SnapshotJson(), "the teacher's view differs after the replay");

    SessionScreen used(80, 25);
    used.Write("\x1b[?1049h\x1b]4;3;rgb:12/34/56\x07\x1b[45;1mjunk\x1b[?25l\x1b[?7h", ignored);
    used.Write(replay, ignored);
    FUZZ_CHECK(used.Replay() == replay, "the replay does not bring a used screen to the same one");
    FUZZ_CHECK(used.SnapshotJson() == drawn.SnapshotJson(), "the teacher's view of a used screen differs after the replay");
    return 0;
}
