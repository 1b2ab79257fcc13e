// The terminfo reader: compiled entries made here byte by byte, the folders it looks in,
// and every entry installed on this machine read as ncurses' libtinfo reads it.
#include "terminal/capabilities.hpp"
#include "terminal/terminfo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <term.h>
#include <unistd.h>

namespace kvizor::platform {
namespace {

// A compiled entry as tic writes it (term(5)), with the capabilities wanted set.
struct EntryBuilder {
    bool wideNumbers = false;  // magic 01036: numbers of 32 bits
    std::string names = "test|a terminal made by the test";
    // The last of the 29 bytes, index 28, is bce, so a test turns it on with booleans[28] = 1 and
    // a shorter list has no bce at all.
    std::vector<std::uint8_t> booleans = std::vector<std::uint8_t>(29, 0);
    std::vector<int> numbers = {80, 24};
    std::vector<std::string> strings = {"\x1b[H"};
    // Extended capabilities: name and value; a string value of "" means absent (-1).
    std::vector<std::pair<std::string, std::uint8_t>> extBooleans;
    std::vector<std::pair<std::string, int>> extNumbers;
    std::vector<std::pair<std::string, std::string>> extStrings;

    // Lays the entry out in file order: a header of six 16-bit fields, names, booleans, numbers,
    // string offsets and string table, then the extension if a test asks for one. The defaults
    // give 12 + 33 + 29 + 4 + 2 + 4 = 84 bytes, a sum the test that cuts entries short relies on.
    std::vector<std::uint8_t> Build() const
    {
        std::vector<std::uint8_t> out;
        // Low byte first, whatever the machine's own byte order. A value of -1 becomes FF FF, the
        // mark of an absent string.
        const auto put16 = [&out](int v) {
            out.push_back(static_cast<std::uint8_t>(v & 0xFF));
            out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        };
        // The wide format adds the upper half after the lower one. Offsets and counts go through
        // put16 in both formats, so only the capability numbers grow.
        const auto putNumber = [&](int v) {
            put16(v);
            if (wideNumbers) put16(v >> 16);
        };
        // Pads by the length of the whole entry so far, not of the last section, so what follows
        // starts at an even offset from the entry's first byte.
        const auto even = [&out] {
            if (out.size() % 2 != 0) out.push_back(0);
        };
        std::string table;
        std::vector<int> offsets;
        // The offset is taken before the string is added, so it points at the string's first byte;
        // each string keeps its own terminating zero.
        for (const auto& s : strings) {
            offsets.push_back(static_cast<int>(table.size()));
            table += s;
            table += '\0';
        }
        // Octal, as term(5) gives them: 0432 is 0x011A and is written 1A 01, 01036 is 0x021E and
        // is written 1E 02.
        put16(wideNumbers ? 01036 : 0432);
        // The size counts the zero that ends the names, which is pushed separately below.
        put16(static_cast<int>(names.size() + 1));
        put16(static_cast<int>(booleans.size()));
        put16(static_cast<int>(numbers.size()));
        put16(static_cast<int>(strings.size()));
        put16(static_cast<int>(table.size()));
        out.insert(out.end(), names.begin(), names.end());
        out.push_back(0);
        out.insert(out.end(), booleans.begin(), booleans.end());
        even();
        for (const int n : numbers) putNumber(n);
        for (const int o : offsets) put16(o);
        out.insert(out.end(), table.begin(), table.end());
        // Without extended capabilities the entry ends with its string table, with no empty
        // extension header after it.
        if (extBooleans.empty() && extNumbers.empty() && extStrings.empty()) return out;

        even();
        std::string values;
        std::vector<int> valueOffsets;
        int valuesPresent = 0;
        // An absent string still takes an offset, -1, and keeps its name, but adds nothing to the
        // table. Values and names therefore stay paired by position.
        for (const auto& [name, value] : extStrings) {
            if (value.empty()) {
                valueOffsets.push_back(-1);
                continue;
            }
            valueOffsets.push_back(static_cast<int>(values.size()));
            values += value;
            values += '\0';
            ++valuesPresent;
        }
        std::string extNames;
        std::vector<int> nameOffsets;
        // Name offsets count from the start of the names, not of the shared table, so the first
        // name is at 0 even when values stand before it.
        const auto addName = [&](const std::string& name) {
            nameOffsets.push_back(static_cast<int>(extNames.size()));
            extNames += name;
            extNames += '\0';
        };
        // The names must come in the order booleans, numbers, strings, because a name is matched
        // to its value by position alone.
        for (const auto& b : extBooleans) addName(b.first);
        for (const auto& n : extNumbers) addName(n.first);
        for (const auto& s : extStrings) addName(s.first);
        put16(static_cast<int>(extBooleans.size()));
        put16(static_cast<int>(extNumbers.size()));
        put16(static_cast<int>(extStrings.size()));
        // Counts the strings really in the table, so absent values are left out. With Cs, Ms, RGB
        // and XM and no value for Ms this is 3 + 4 = 7, while 8 offsets follow.
        put16(valuesPresent + static_cast<int>(nameOffsets.size()));
        put16(static_cast<int>(values.size() + extNames.size()));
        for (const auto& b : extBooleans) out.push_back(b.second);
        // One extended boolean after the ten-byte header leaves an odd length, and a zero is added
        // before the numbers or offsets.
        even();
        for (const auto& n : extNumbers) putNumber(n.second);
        for (const int o : valueOffsets) put16(o);
        for (const int o : nameOffsets) put16(o);
        // Values before names: the name offsets are only right if the names follow the last value
        // directly.
        out.insert(out.end(), values.begin(), values.end());
        out.insert(out.end(), extNames.begin(), extNames.end());
        return out;
    }
};

// The expected flags use 1 for set, 0 for false or cancelled and -1 for an extended name the entry
// lacks. A missing bce is expected as 0, since it is a standard capability.
struct EntryCase {
    const char* name;
    EntryBuilder entry;
    int bce, rgb, tc;
};

// Each entry is built in both number formats and must give the same flags, so a reader that took
// the wrong width for numbers would lose its place before the extension.
TEST(Terminfo, CompiledEntriesGiveTheirFlagsInBothFormats)
{
    EntryBuilder withBce;
    withBce.booleans[28] = 1;
    EntryBuilder shortBooleans;  // an old entry that stops before bce
    // Shrinks the list from 29 bytes to 5, so index 28 lies beyond it and bce has to come out as 0
    // instead of being read from the next section.
    shortBooleans.booleans.resize(5, 1);
    EntryBuilder rgbBoolean = withBce;
    rgbBoolean.extBooleans = {{"AX", 1}, {"RGB", 1}, {"XT", 1}};
    EntryBuilder rgbNumber;
    rgbNumber.extBooleans = {{"AX", 1}};
    // RGB is the second number, so its name is the third in the table, after AX and U8; the reader
    // has to count across the kinds to pair it with 8.
    rgbNumber.extNumbers = {{"U8", 1}, {"RGB", 8}};
    EntryBuilder rgbString;
    rgbString.extStrings = {
        {"Cs", "\x1b]12;%p1%s\x07"}, {"Ms", ""}, {"RGB", "8/8/8"}, {"XM", "\x1b[?1006;1000%?%p1%{1}%=%th%el%;"}};
    EntryBuilder rgbAbsentString;
    rgbAbsentString.extStrings = {{"Cs", "\x1b]12;%p1%s\x07"}, {"RGB", ""}};
    EntryBuilder tc;
    tc.extBooleans = {{"Tc", 1}};
    tc.extStrings = {{"Ss", "\x1b[%p1%d q"}};
    EntryBuilder cancelled;
    // 0xFE marks a cancelled boolean. It is not zero, yet it must not be taken for a set flag.
    cancelled.extBooleans = {{"RGB", 0xFE}, {"Tc", 0}};
    // The copy keeps the numbers U8 and RGB but gets new booleans, so rgb is 1 through the number
    // 8 while tc is 1 through a boolean.
    EntryBuilder oddNames = rgbNumber;  // the padding after an odd number of booleans and names
    oddNames.names = "test2|x";
    oddNames.booleans.resize(30, 0);
    oddNames.booleans[28] = 1;
    oddNames.extBooleans = {{"AX", 1}, {"Tc", 1}, {"XT", 1}};

    std::vector<EntryCase> cases = {
        {"no bce", EntryBuilder{}, 0, -1, -1},
        {"bce", withBce, 1, -1, -1},
        {"booleans that stop before bce", shortBooleans, 0, -1, -1},
        {"RGB as a boolean", rgbBoolean, 1, 1, -1},
        {"RGB as a number", rgbNumber, 0, 1, -1},
        {"RGB as a string among others", rgbString, 0, 1, -1},
        {"RGB as an absent string", rgbAbsentString, 0, -1, -1},
        {"Tc", tc, 0, -1, 1},
        {"RGB cancelled, Tc false", cancelled, 0, 0, 0},
        {"odd sizes padded", oddNames, 1, 1, 1},
    };
    for (const bool wide : {false, true}) {
        // Taken by value, as the format is set on the copy and the table stays as written.
        for (auto c : cases) {
            c.entry.wideNumbers = wide;
            const auto bytes = c.entry.Build();
            const auto flags = ParseTerminfoEntry(bytes);
            ASSERT_TRUE(flags) << c.name << (wide ? " (32-bit numbers)" : "");
            EXPECT_TRUE(flags->found);
            EXPECT_EQ(flags->bce, c.bce) << c.name << (wide ? " (32-bit numbers)" : "");
            EXPECT_EQ(flags->rgb, c.rgb) << c.name << (wide ? " (32-bit numbers)" : "");
            EXPECT_EQ(flags->tc, c.tc) << c.name << (wide ? " (32-bit numbers)" : "");
        }
    }
}

TEST(Terminfo, WhatIsNoEntryIsNotReadAsOne)
{
    EXPECT_FALSE(ParseTerminfoEntry({}));
    // Read low byte first, 'x' and 't' give 0x7478, which is neither magic number; the eight bytes
    // are also fewer than the twelve of a header.
    const std::vector<std::uint8_t> text = {'x', 't', 'e', 'r', 'm', '|', 'X', '\n'};
    EXPECT_FALSE(ParseTerminfoEntry(text)) << "a source entry, not a compiled one";
    EntryBuilder rgb;
    rgb.booleans[28] = 1;
    rgb.extBooleans = {{"RGB", 1}};
    const auto whole = rgb.Build();
    // Cut anywhere in the standard part: no entry; in the extension: the standard part alone.
    const std::size_t standardEnd = EntryBuilder{}.Build().size();
    // The entry differs from a default one in a flag's value, not in a size, so its standard part
    // also ends at 84 of 102 bytes. Cuts at 0 to 83 give no entry; cuts at 84 to 101 keep bce and
    // drop RGB.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const auto flags = ParseTerminfoEntry(std::span(whole).first(size));
        if (size < standardEnd) {
            EXPECT_FALSE(flags) << "cut at " << size;
        } else {
            ASSERT_TRUE(flags) << "cut at " << size;
            EXPECT_EQ(flags->bce, 1);
            EXPECT_EQ(flags->rgb, -1) << "cut at " << size;
        }
    }
    // Offsets that point past the table are read as no name, never out of bounds.
    auto broken = whole;
    broken[broken.size() - 8] = 0xFF;
    broken[broken.size() - 7] = 0x7F;
    EXPECT_TRUE(ParseTerminfoEntry(broken));
}

class TerminfoFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = std::filesystem::temp_directory_path() / ("kvizor-terminfo-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Writes folder/letter/name but returns only the folder, which is what the search list takes.
    // The letter is given by the caller, so a test can also use the hexadecimal form.
    std::string Put(const std::string& folder, const std::string& letter, const std::string& name,
                    const std::vector<std::uint8_t>& bytes)
    {
        const auto path = dir_ / folder / letter;
        std::filesystem::create_directories(path);
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before a search opens it.
        std::ofstream(path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (dir_ / folder).string();
    }
    std::filesystem::path dir_;
};

TEST_F(TerminfoFolder, TheFirstFolderThatHasTheEntryGivesIt)
{
    EntryBuilder plain;
    EntryBuilder bce;
    bce.booleans[28] = 1;
    const std::string first = Put("first", "k", "kvz-term", plain.Build());
    const std::string second = Put("second", "k", "kvz-term", bce.Build());
    const std::string hex = Put("hex", "6b", "kvz-hex", bce.Build());  // 'k' as macOS names its folders
    // The first folder does not exist, which must not end the search. The two versions of kvz-term
    // differ in bce, so the bytes found tell which folder they came from.
    const std::vector<std::string> folders = {(dir_ / "none").string(), first, second, hex};
    EXPECT_EQ(FindTerminfoEntry("kvz-term", folders), plain.Build());
    EXPECT_EQ(FindTerminfoEntry("kvz-term", std::span(folders).subspan(2)), bce.Build());
    // Only the hexadecimal folder is left, and it holds kvz-hex but not kvz-term.
    EXPECT_EQ(FindTerminfoEntry("kvz-term", std::span(folders).subspan(3)), std::nullopt);
    EXPECT_EQ(FindTerminfoEntry("kvz-hex", folders), bce.Build());
    EXPECT_EQ(FindTerminfoEntry("kvz-none", folders), std::nullopt);
    // Names that would leave the folder are no terminal's.
    Put("first", "k", "kvz-secret", plain.Build());
    // Joining folder, first letter and name for "../first/k/kvz-term" gives
    // first/./../first/k/kvz-term, a file that is there. A search that just joined the parts would
    // find it.
    for (const char* name : {"", "k/kvz-secret", "../first/k/kvz-term", ".", ".hidden"})
        EXPECT_EQ(FindTerminfoEntry(name, folders), std::nullopt) << name;
}

TEST(Terminfo, FoldersAreLookedInAsNcursesLooks)
{
    // The empty item between the two colons stands for the default folder, /usr/share/terminfo, at
    // its own place between /a and /b.
    const auto folders = TerminfoFolders("/my/terminfo", "/home/pupil", "/a::/b");
    const std::vector<std::string> start = {"/my/terminfo", "/home/pupil/.terminfo", "/a", "/usr/share/terminfo", "/b"};
    // Stops here if the list is too short, since begin() + 5 below would otherwise pass its end.
    ASSERT_GT(folders.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.begin() + 5), start);
    const auto system = TerminfoFolders(nullptr, nullptr, nullptr);
    EXPECT_EQ(system.front(), "/etc/terminfo");
    // What the variables name only goes in front: the rest equals the list made with none of them
    // set.
    EXPECT_EQ(std::vector<std::string>(folders.begin() + 5, folders.end()), system);
}

// What ncurses reads of an entry, as the programs once asked it.
std::optional<TerminfoFlags> ThroughLibtinfo(const std::string& name)
{
    int status = 0;
    // With a status pointer given, setupterm returns an error for an unknown terminal; with a null
    // one it would print a message and exit the test program.
    if (setupterm(name.c_str(), -1, &status) != 0) return std::nullopt;
    TerminfoFlags flags;
    flags.found = true;
    flags.bce = tigetflag("bce");
    flags.rgb = tigetflag("RGB");
    // tigetflag gives -1 when the name is no boolean, so RGB is then asked for as a number and as
    // a string. Either form counts as set.
    if (flags.rgb < 0) {
        const int bits = tigetnum("RGB");
        const char* string = tigetstr("RGB");
        // tigetstr has two ways to say no: null for an absent string and (char*)-1 for a name that
        // is no string capability.
        flags.rgb = bits > 0 || (string != nullptr && string != reinterpret_cast<char*>(-1)) ? 1 : -1;
    }
    flags.tc = tigetflag("Tc");
    // Frees the terminal setupterm made, once per entry, and only after the string pointer has
    // been looked at.
    del_curterm(cur_term);
    return flags;
}

TEST(Terminfo, EveryEntryInstalledReadsAsNcursesReadsIt)
{
    // Only the system's folders, for ncurses and for the reader alike.
    const std::map<std::string, const char*> saved = {{"TERMINFO", std::getenv("TERMINFO")},
                                                      {"TERMINFO_DIRS", std::getenv("TERMINFO_DIRS")},
                                                      {"HOME", std::getenv("HOME")}};
    // Copies of the text, because the pointers from getenv may no longer hold it once the
    // environment is changed.
    std::map<std::string, std::string> copies;
    for (const auto& [name, value] : saved)
        if (value) copies[name] = value;
    unsetenv("TERMINFO");
    unsetenv("TERMINFO_DIRS");
    // The home folder's .terminfo is searched as well, so HOME points to a place that is not
    // there.
    setenv("HOME", "/nonexistent-kvizor-home", 1);

    const auto folders = TerminfoFolders(nullptr, nullptr, nullptr);
    // A map, so that a name found in several folders is compared once.
    std::map<std::string, bool> names;
    for (const auto& folder : folders) {
        // With an error code a folder that cannot be opened gives an empty walk instead of an
        // exception.
        std::error_code error;
        for (const auto& letter : std::filesystem::directory_iterator(folder, error))
            for (const auto& file : std::filesystem::directory_iterator(letter.path(), error))
                if (file.is_regular_file()) names[file.path().filename().string()] = true;
    }
    int compared = 0, withBce = 0, withRgb = 0, withTc = 0;
    for (const auto& [name, unused] : names) {
        const auto expected = ThroughLibtinfo(name);
        const auto entry = FindTerminfoEntry(name, folders);
        const auto parsed = entry ? ParseTerminfoEntry(*entry) : std::nullopt;
        // Both must agree on whether the entry can be read at all; past the next line, parsed is
        // known to hold a value.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << name;
        if (!expected) continue;
        const TerminfoFlags got = parsed.value_or(TerminfoFlags{});
        ++compared;
        // Only set or not set is compared: 0 and -1 count alike.
        EXPECT_EQ(got.bce == 1, expected->bce == 1) << name;
        EXPECT_EQ(got.rgb == 1, expected->rgb == 1) << name;
        EXPECT_EQ(got.tc == 1, expected->tc == 1) << name;
        withBce += got.bce == 1;
        withRgb += got.rgb == 1;
        withTc += got.tc == 1;
    }
    for (const auto& [name, value] : saved) {
        // The old pointer only tells whether the variable was set; its text comes from the copy.
        if (value) setenv(name.c_str(), copies[name].c_str(), 1);
        else unsetenv(name.c_str());
    }
    // Without these floors an empty database would pass with nothing compared. Tc is counted for
    // the printed line but not required.
    EXPECT_GT(compared, 20) << "the terminfo database holds too few entries to tell";
    EXPECT_GT(withBce, 0);
    EXPECT_GT(withRgb, 0) << "no entry with RGB: xterm-direct (ncurses-term) is missing";
    std::cout << compared << " entries, " << withBce << " with bce, " << withRgb << " with RGB, " << withTc
              << " with Tc\n";
}

}  // namespace
}  // namespace kvizor::platform
