/*
 * Finds the compiled terminfo entry for a terminal type and draws from it the few facts kept in
 * TerminfoFlags. TerminfoFolders lists folders in order of preference, FindTerminfoEntry reads the
 * first file that opens under such a list, and ParseTerminfoEntry interprets an entry's bytes.
 * Parsing moves a Reader forward through the sections, so each must be taken or skipped in file
 * order with its exact size. The standard part must be whole to give a result, while the extended
 * part only adds to it.
 */
#include "terminal/terminfo.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kvizor::platform {
namespace {

constexpr int kLegacyMagic = 0432;        // numbers of 16 bits
constexpr int kWideNumbersMagic = 01036;  // numbers of 32 bits
// Among the standard booleans: a generic entry (gn), a hardcopy terminal (hc), and bce.
constexpr std::size_t kGeneric = 6;
constexpr std::size_t kHardcopy = 7;
constexpr std::size_t kBackColourErase = 28;
constexpr std::size_t kMaxEntry = 32768;

// Reads the entry's sections in order; every read past its end fails.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Takes the low byte first and sign-extends: 1A 01 gives 0x011A, which is 0432, and FF FF
    // gives -1. The checks for negative counts and offsets rely on that sign.
    bool Short(int& value)
    {
        if (at_ + 2 > bytes_.size()) return false;
        value = static_cast<std::int16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Number(int size, int& value)
    {
        if (size == 2) return Short(value);
        if (at_ + 4 > bytes_.size()) return false;
        value =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes_[at_]) | (bytes_[at_ + 1] << 8) |
                                      (bytes_[at_ + 2] << 16) | (static_cast<std::uint32_t>(bytes_[at_ + 3]) << 24));
        at_ += 4;
        return true;
    }
    bool Section(std::size_t size, std::span<const std::uint8_t>& section)
    {
        // at_ never passes the end, so this subtraction cannot wrap, whereas at_ + size could for
        // a huge size.
        if (size > bytes_.size() - at_) return false;
        section = bytes_.subspan(at_, size);
        at_ += size;
        return true;
    }
    bool Skip(std::size_t size)
    {
        std::span<const std::uint8_t> skipped;
        return Section(size, skipped);
    }
    void EvenUp()
    {
        // Numbers start at an even offset from the start of the entry, so an odd position has one
        // padding byte to pass.
        if (at_ % 2 != 0 && at_ < bytes_.size()) ++at_;
    }
    bool AtEnd() const { return at_ >= bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The NUL-ended string at `offset` of a string table; nothing past the table's end.
std::optional<std::string_view> StringAt(std::span<const std::uint8_t> table, std::size_t offset)
{
    for (std::size_t end = offset; end < table.size(); ++end)
        if (table[end] == 0)
            return std::string_view(reinterpret_cast<const char*>(table.data() + offset), end - offset);
    return std::nullopt;
}

// The extended capabilities: only their names and whether each is set are read.
bool ReadExtended(Reader& in, int numberSize, TerminfoFlags& flags)
{
    int booleans = 0, numbers = 0, strings = 0, items = 0, tableSize = 0;
    if (!in.Short(booleans) || !in.Short(numbers) || !in.Short(strings) || !in.Short(items) || !in.Short(tableSize) ||
        booleans < 0 || numbers < 0 || strings < 0 || tableSize < 0)
        return false;
    std::span<const std::uint8_t> booleanValues;
    if (!in.Section(static_cast<std::size_t>(booleans), booleanValues)) return false;
    in.EvenUp();
    std::vector<int> numberValues(static_cast<std::size_t>(numbers));
    for (int& value : numberValues)
        if (!in.Number(numberSize, value)) return false;
    std::vector<int> stringOffsets(static_cast<std::size_t>(strings));
    for (int& offset : stringOffsets)
        if (!in.Short(offset)) return false;
    // One name per capability, booleans first, then numbers, then strings; the index below runs on
    // through all three loops to stay in step.
    std::vector<int> nameOffsets(static_cast<std::size_t>(booleans + numbers + strings));
    for (int& offset : nameOffsets)
        if (!in.Short(offset)) return false;
    std::span<const std::uint8_t> table;
    if (!in.Section(static_cast<std::size_t>(tableSize), table)) return false;

    // The names follow the values in the table: they count from the end of the last value.
    std::size_t namesAt = 0;
    // Values "ab" and "c" take 3 + 2 bytes with their NULs, so namesAt becomes 5 and a name offset
    // of 0 means table[5]. Negative offsets have no value and take no room.
    for (const int offset : stringOffsets) {
        if (offset < 0) continue;
        const auto value = StringAt(table, static_cast<std::size_t>(offset));
        if (!value) return false;
        namesAt += value->size() + 1;
    }
    // A name that is absent or outside the table comes back empty, so it matches nothing instead
    // of failing the whole extension.
    const auto name = [&](std::size_t index) -> std::string_view {
        const int offset = nameOffsets[index];
        if (offset < 0 || namesAt + static_cast<std::size_t>(offset) >= table.size()) return {};
        return StringAt(table, namesAt + static_cast<std::size_t>(offset)).value_or(std::string_view{});
    };

    std::size_t index = 0;
    for (int i = 0; i < booleans; ++i, ++index) {
        const int set = booleanValues[static_cast<std::size_t>(i)] == 1 ? 1 : 0;
        if (name(index) == "RGB") flags.rgb = set;
        if (name(index) == "Tc") flags.tc = set;
    }
    // RGB given as the bits of each colour, or as their split, is direct colour too.
    for (int i = 0; i < numbers; ++i, ++index)
        if (name(index) == "RGB" && numberValues[static_cast<std::size_t>(i)] > 0) flags.rgb = 1;
    for (int i = 0; i < strings; ++i, ++index)
        if (name(index) == "RGB" && stringOffsets[static_cast<std::size_t>(i)] >= 0) flags.rgb = 1;
    return true;
}

}  // namespace

std::optional<TerminfoFlags> ParseTerminfoEntry(std::span<const std::uint8_t> entry)
{
    Reader in(entry);
    int magic = 0, namesSize = 0, booleans = 0, numbers = 0, strings = 0, tableSize = 0;
    if (!in.Short(magic) || (magic != kLegacyMagic && magic != kWideNumbersMagic)) return std::nullopt;
    if (!in.Short(namesSize) || !in.Short(booleans) || !in.Short(numbers) || !in.Short(strings) ||
        !in.Short(tableSize) || namesSize < 0 || booleans < 0 || numbers < 0 || strings < 0 || tableSize < 0)
        return std::nullopt;
    const int numberSize = magic == kWideNumbersMagic ? 4 : 2;
    std::span<const std::uint8_t> booleanValues;
    if (!in.Skip(static_cast<std::size_t>(namesSize)) || !in.Section(static_cast<std::size_t>(booleans), booleanValues))
        return std::nullopt;
    // The header takes 12 bytes, so names of 5 bytes and 38 booleans bring the position to 55, and
    // one byte is passed to reach 56.
    in.EvenUp();
    if (!in.Skip(static_cast<std::size_t>(numbers) * static_cast<std::size_t>(numberSize) +
                 static_cast<std::size_t>(strings) * 2 + static_cast<std::size_t>(tableSize)))
        return std::nullopt;

    // An entry for no screen to draw on is none, as setupterm refuses it.
    const auto set = [&booleanValues](std::size_t index) {
        // An entry may store fewer booleans than the index asks for; those beyond its end count as
        // not set.
        return booleanValues.size() > index && booleanValues[index] == 1;
    };
    if (set(kGeneric) || set(kHardcopy)) return std::nullopt;
    TerminfoFlags flags;
    flags.found = true;
    flags.bce = set(kBackColourErase) ? 1 : 0;
    in.EvenUp();
    // An entry without extended capabilities ends here; a torn extension is read as none.
    if (!in.AtEnd()) {
        // The flags are replaced only on success, so a torn extension still leaves found and bce
        // as read above.
        TerminfoFlags extended = flags;
        if (ReadExtended(in, numberSize, extended)) flags = extended;
    }
    return flags;
}

// Null or empty terminfo and home add nothing. The system folders come last, so a folder named by
// the caller wins over them; one listed twice costs only another failed open.
std::vector<std::string> TerminfoFolders(const char* terminfo, const char* home, const char* terminfoDirs)
{
    static constexpr const char* kSystem[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                              "/usr/lib/terminfo", "/usr/local/share/terminfo"};
    std::vector<std::string> folders;
    if (terminfo != nullptr && *terminfo != '\0') folders.emplace_back(terminfo);
    if (home != nullptr && *home != '\0') folders.push_back(std::string(home) + "/.terminfo");
    if (terminfoDirs != nullptr) {
        // An empty element stands for the system's own folder.
        std::string_view dirs = terminfoDirs;
        // The end is checked after adding an element, so a trailing colon yields one more, empty
        // element: "a:" gives a and /usr/share/terminfo.
        for (;;) {
            const std::size_t colon = dirs.find(':');
            const std::string_view dir = dirs.substr(0, colon);
            folders.emplace_back(dir.empty() ? std::string_view("/usr/share/terminfo") : dir);
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
    }
    folders.insert(folders.end(), std::begin(kSystem), std::end(kSystem));
    return folders;
}

std::optional<std::vector<std::uint8_t>> FindTerminfoEntry(std::string_view term, std::span<const std::string> folders)
{
    // The name becomes part of a path: a slash would lead into other folders, a leading dot would
    // admit "." and "..", and a NUL would cut the path short in open.
    if (term.empty() || term.front() == '.' || term.find('/') != std::string_view::npos ||
        term.find('\0') != std::string_view::npos)
        return std::nullopt;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term.front()));
    std::string path;
    for (const std::string& folder : folders) {
        // Entries are filed under their first character or its hexadecimal code, so "xterm" is
        // tried as x/xterm and then 78/xterm in each folder.
        for (const std::string_view letter : {std::string_view(term.data(), 1), std::string_view(hex, 2)}) {
            path.assign(folder).append("/").append(letter).append("/").append(term);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxEntry);
            std::size_t got = 0;
            while (got < kMaxEntry) {
                const ssize_t n = ::read(fd, buffer.get() + got, kMaxEntry - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            ::close(fd);
            // The first file that opens ends the search, even if nothing could be read from it;
            // ParseTerminfoEntry then refuses the empty result at the magic number.
            return std::vector<std::uint8_t>(buffer.get(), buffer.get() + got);
        }
    }
    return std::nullopt;
}

}  // namespace kvizor::platform
