// Fuzz target: web::ReportFilter, which takes the programs' reports out of a session's
// terminal stream. The input's first 8 bytes choose where the stream is torn, the rest
// is the stream. Fed whole, byte by byte and torn at those points, it must give the same
// page and the same reports; the page never holds a sequence of the family other than a
// tone; a stream without one passes unchanged; what is held stays within the bound; and
// every report taken is one that the stream carried.
#include "check.hpp"
#include "web/report_filter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace kvizor::web;

const std::string kSecret = "0123456789abcdef0123456789abcdef";
const std::string kOsc = "\x1b]5379;";

struct Filtered {
    std::string page;
    std::vector<TakenOut> taken;
};

std::uint64_t SplitMix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Pieces of 1 to `longest` bytes (0: the whole stream at once), the lengths from `seed`.
Filtered Feed(const std::string& stream, std::uint64_t seed, std::size_t longest)
{
    ReportFilter filter(kSecret);
    Filtered out;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t length = longest == 0 ? stream.size() : 1 + SplitMix(seed) % longest;
        const std::string_view piece = std::string_view(stream).substr(at, length);
        filter.Feed(piece, out.page, out.taken);
        at += piece.size();
        FUZZ_CHECK(filter.Held() <= kMaxSequence, "held %zu bytes", filter.Held());
    }
    filter.Finish(out.page, out.taken);
    FUZZ_CHECK(filter.Held() == 0, "held %zu bytes after the end", filter.Held());
    return out;
}

// The report as the programs write it, to be found in the stream.
std::string Written(const Report& report)
{
    const auto list = [](const std::vector<std::int32_t>& answers) {
        std::string text;
        for (const auto a : answers) text += (text.empty() ? "" : ",") + std::to_string(a);
        return text;
    };
    const std::string head = ";" + kSecret;
    if (const auto* r = std::get_if<TestStarted>(&report)) return "test" + head + ";" + std::to_string(r->test);
    if (const auto* r = std::get_if<QuestionShown>(&report))
        return "question" + head + ";" + std::to_string(r->question);
    if (const auto* r = std::get_if<AnswerGiven>(&report))
        return "answer" + head + ";" + std::to_string(r->question) + ";" + std::to_string(r->answer) + ";" +
               (r->right ? "1" : "0");
    if (const auto* r = std::get_if<TestFinished>(&report))
        return "result" + head + ";" + std::to_string(r->test) + ";" + list(r->answers) + ";" +
               std::to_string(r->score) + ";" + std::string(GradeWord(r->grade));
    if (const auto* r = std::get_if<TestStopped>(&report))
        return "stopped" + head + ";" + std::to_string(r->test) + ";" + std::string(StopReasonName(r->reason)) + ";" +
               list(r->answers);
    if (const auto* r = std::get_if<ModeShown>(&report)) return "mode" + head + ";" + std::to_string(r->columns);
    return "menu" + head;
}
// A kind added to Report needs its line above.
static_assert(std::variant_size_v<Report> == 7);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t seed = 0;
    const std::size_t seedBytes = size < 8 ? size : 8;
    std::memcpy(&seed, data, seedBytes);
    const std::string stream(reinterpret_cast<const char*>(data) + seedBytes, size - seedBytes);
    const std::string shown = kvizor::fuzz::Visible(stream);

    const Filtered whole = Feed(stream, seed, 0);
    for (const std::size_t longest : {std::size_t{1}, std::size_t{3}, std::size_t{40}}) {
        const Filtered torn = Feed(stream, seed, longest);
        FUZZ_CHECK(torn.page == whole.page, "stream \"%s\" torn into pieces up to %zu: page \"%s\", whole \"%s\"",
                   shown.c_str(), longest, kvizor::fuzz::Visible(torn.page).c_str(),
                   kvizor::fuzz::Visible(whole.page).c_str());
        FUZZ_CHECK(torn.taken == whole.taken, "stream \"%s\" torn into pieces up to %zu: %zu taken out, whole %zu",
                   shown.c_str(), longest, torn.taken.size(), whole.taken.size());
    }

    for (auto at = whole.page.find(kOsc); at != std::string::npos; at = whole.page.find(kOsc, at + 1)) {
        const std::string_view rest = std::string_view(whole.page).substr(at + kOsc.size());
        // A tone, its kind ended by ';', BEL, ESC, or the CAN that cut it short.
        const bool tone = rest.size() > 4 && rest.starts_with("tone") &&
                          std::string_view(";\x07\x1b\x18").find(rest[4]) != std::string_view::npos;
        FUZZ_CHECK(tone, "stream \"%s\": a report on the page \"%s\"", shown.c_str(),
                   kvizor::fuzz::Visible(whole.page).c_str());
    }
    if (stream.find(kOsc) == std::string::npos)
        FUZZ_CHECK(whole.page == stream && whole.taken.empty(), "stream \"%s\" changed: \"%s\"", shown.c_str(),
                   kvizor::fuzz::Visible(whole.page).c_str());
    // Nothing added but a CAN for each sequence taken out at most.
    FUZZ_CHECK(whole.page.size() <= stream.size() + whole.taken.size(), "stream \"%s\": page of %zu bytes",
               shown.c_str(), whole.page.size());
    for (const auto& taken : whole.taken)
        if (const auto* report = std::get_if<Report>(&taken)) {
            const std::string text = Written(*report);
            FUZZ_CHECK(stream.find(kOsc + text + "\x07") != std::string::npos ||
                           stream.find(kOsc + text + "\x1b\\") != std::string::npos,
                       "stream \"%s\": a report it did not carry: \"%s\"", shown.c_str(),
                       kvizor::fuzz::Visible(text).c_str());
        }
    return 0;
}
