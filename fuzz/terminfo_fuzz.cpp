// Fuzz target: the terminfo reader, fed arbitrary bytes as a compiled entry.
//
// Input: the bytes of the file, as read from the terminfo folder.
//
// Invariants:
// - nothing is read outside the bytes (the sanitizers and the bounds checks tell);
// - an entry read is found, and each of its flags is 1, 0 or -1; bce is 1 or 0, since
//   every entry has its standard booleans;
// - a second reading of the same bytes gives the same flags;
// - an entry read stays the same entry when any bytes are added after it: its standard
//   part (found, bce) always, and its extended capabilities when they were read (RGB or
//   Tc set or cleared; a torn extension, read as none, may be completed by what follows);
// - bytes that do not start with either magic number are no entry.
#include "check.hpp"
#include "terminal/terminfo.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using kvizor::platform::ParseTerminfoEntry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto flags = ParseTerminfoEntry(bytes);
    const bool magic = size >= 2 && ((data[0] == 0x1A && data[1] == 0x01) || (data[0] == 0x1E && data[1] == 0x02));
    if (!magic) FUZZ_CHECK(!flags, "an entry without a magic number: %zu bytes", size);
    if (!flags) return 0;
    FUZZ_CHECK(flags->found, "an entry read is not found");
    FUZZ_CHECK(flags->bce == 0 || flags->bce == 1, "bce %d", flags->bce);
    FUZZ_CHECK(flags->rgb >= -1 && flags->rgb <= 1, "RGB %d", flags->rgb);
    FUZZ_CHECK(flags->tc >= -1 && flags->tc <= 1, "Tc %d", flags->tc);
    const auto again = ParseTerminfoEntry(bytes);
    FUZZ_CHECK(again && again->bce == flags->bce && again->rgb == flags->rgb && again->tc == flags->tc,
               "a second reading differs");

    // The input again after itself: bytes past the entry, of any kind.
    std::vector<std::uint8_t> longer(data, data + size);
    longer.insert(longer.end(), data, data + size);
    const auto followed = ParseTerminfoEntry(longer);
    FUZZ_CHECK(followed && followed->found && followed->bce == flags->bce, "bytes after the entry change its bce");
    if (flags->rgb != -1 || flags->tc != -1)
        FUZZ_CHECK(followed->rgb == flags->rgb && followed->tc == flags->tc,
                   "bytes after the extended capabilities change them: RGB %d, Tc %d; followed: RGB %d, Tc %d",
                   flags->rgb, flags->tc, followed->rgb, followed->tc);
    return 0;
}
