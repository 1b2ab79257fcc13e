// The entries the launcher's prompts take, and the value or message each gives.
#include "launcher/number_syntax.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <map>
#include <string>
#include <string_view>

namespace kvizor::launcher {
namespace {

using Kind = NumberResult::Kind;

// value counts only when kind is Kind::Value, so the rows that expect a refusal leave it at its
// default.
struct Case {
    std::string entry;
    Kind kind;
    float value = 0;
};

// The entry with its blanks and marks spelled out, as a test's name: " 1 0 " is
// Blank_1_Blank_0_Blank, "&HA" Amp_HA, "" Empty.
std::string NameOf(std::string_view entry)
{
    // Google Test takes only letters, digits and underscores in a test's name, so each blank or
    // mark an entry may hold needs a word here. A character without one still gets a usable name
    // through its code.
    static const std::map<char, std::string_view> kWords = {
        {' ', "Blank"}, {'\t', "Tab"}, {'\n', "LF"},     {'+', "Plus"}, {'-', "Minus"}, {'.', "Point"},
        {',', "Comma"}, {'&', "Amp"},  {'%', "Percent"}, {'!', "Bang"}, {'#', "Hash"},  {'$', "Dollar"},
    };
    std::string name;
    bool inWord = false;
    for (const char c : entry) {
        // isalnum is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast.
        const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
        // An underscore goes before every piece but the first, except between two letters or
        // digits that stand side by side. "1 0 %" gives 1_Blank_0_Blank_Percent, while "10!!"
        // gives 10_Bang_Bang.
        if (!name.empty() && !(alnum && inWord)) name += '_';
        if (alnum) {
            name += c;
        } else {
            const auto word = kWords.find(c);
            name += word != kWords.end() ? std::string(word->second)
                                         : "Char" + std::to_string(static_cast<unsigned char>(c));
        }
        inWord = alnum;
    }
    return name.empty() ? "Empty" : name;
}

// Google Test prints a parameter through this operator when a test fails; without it the message
// would show the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << NameOf(c.entry); }
// Names must differ within one suite, and spelling out blanks and keeping the case of letters does
// that: "10!" and "10 !" become 10_Bang and 10_Blank_Bang, "&HA" and "&ha" become Amp_HA and
// Amp_ha.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return NameOf(info.param.entry); }

class ConvertEntryTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertEntryTest, GivesItsValueOrMessage)
{
    const Case& c = GetParam();
    const NumberResult result = ConvertEntry(c.entry);
    EXPECT_EQ(result.kind, c.kind);
    if (c.kind == Kind::Value) {
        // The comparison is exact, so a value must round to the very float that the literal in the
        // table gives.
        EXPECT_EQ(result.value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Empty, ConvertEntryTest,
                         ::testing::Values(Case{"", Kind::Value, 0}, Case{"   ", Kind::Value, 0},
                                           Case{"\t\n ", Kind::Value, 0}),
                         CaseName);

// Every one of these is 10, so each starts test 10 from the menu.
INSTANTIATE_TEST_SUITE_P(
    Ten, ConvertEntryTest,
    ::testing::Values(Case{"10", Kind::Value, 10}, Case{" 1 0 ", Kind::Value, 10}, Case{"1\t0", Kind::Value, 10},
                      Case{"+10", Kind::Value, 10}, Case{"10.0", Kind::Value, 10}, Case{"1E1", Kind::Value, 10},
                      Case{"1d1", Kind::Value, 10}, Case{"100e-1", Kind::Value, 10}, Case{"1 E 1", Kind::Value, 10},
                      Case{"&HA", Kind::Value, 10}, Case{"&ha", Kind::Value, 10}, Case{"&o12", Kind::Value, 10},
                      Case{"&O12", Kind::Value, 10}, Case{"&12", Kind::Value, 10}, Case{"&HA  ", Kind::Value, 10},
                      Case{"10!", Kind::Value, 10}, Case{"10 !", Kind::Value, 10}, Case{"10#", Kind::Value, 10},
                      Case{"10%", Kind::Value, 10}, Case{"1 0 %", Kind::Value, 10}, Case{"10&", Kind::Value, 10},
                      Case{"&HA%", Kind::Value, 10}),
    CaseName);

// Numbers after & are 16-bit two's complement, octal when no letter follows: &HFFFF is 65535 -
// 65536 = -1, and &100000 is 8^5 = 32768, which wraps to -32768. 16777217 is 2^24 + 1, halfway
// between two floats, and goes to the even one, 16777216. A number too small for a float gives 0
// and no message.
INSTANTIATE_TEST_SUITE_P(OtherValues, ConvertEntryTest,
                         ::testing::Values(Case{"&HFFFF", Kind::Value, -1}, Case{"&H8000", Kind::Value, -32768},
                                           Case{"&H7FFF", Kind::Value, 32767}, Case{"&O177777", Kind::Value, -1},
                                           Case{"&100000", Kind::Value, -32768}, Case{"-32768%", Kind::Value, -32768},
                                           Case{"40000&", Kind::Value, 40000}, Case{"- 5", Kind::Value, -5},
                                           Case{"2.5", Kind::Value, 2.5f}, Case{".5", Kind::Value, 0.5f},
                                           Case{"10.5", Kind::Value, 10.5f}, Case{"0.1", Kind::Value, 0.1f},
                                           Case{"16777217", Kind::Value, 16777216.0f},  // rounded to single precision
                                           Case{"3.4028235E38", Kind::Value, FLT_MAX}, Case{"1E-50", Kind::Value, 0}),
                         CaseName);

// Blanks are skipped inside a decimal number but not inside one that starts with &: "1 0" is 10,
// yet "&H 1" is refused, and so is "&HA !", although "10 !" and "&HA  " pass. A number takes one
// type mark at most, and & takes no sign before it.
INSTANTIATE_TEST_SUITE_P(RedoFromStart, ConvertEntryTest,
                         ::testing::Values(Case{"2,5", Kind::Invalid}, Case{"abc", Kind::Invalid},
                                           Case{"5 x", Kind::Invalid}, Case{"1..5", Kind::Invalid},
                                           Case{"1E", Kind::Invalid}, Case{"1E+", Kind::Invalid},
                                           Case{"10!!", Kind::Invalid}, Case{"+", Kind::Invalid},
                                           Case{".", Kind::Invalid}, Case{"&H", Kind::Invalid},
                                           Case{"&H 1", Kind::Invalid}, Case{"& H1", Kind::Invalid},
                                           Case{"&H1G", Kind::Invalid}, Case{"&8", Kind::Invalid},
                                           Case{"&HA !", Kind::Invalid}, Case{"-&H1", Kind::Invalid}),
                         CaseName);

// Overflow is for numbers beyond single precision, even when marked #, and for & numbers over 16
// bits. A type mismatch is a number its mark can't hold: % ends at -32768 and 32767, and & at
// 2147483647. A point or an exponent is refused with % even when the value is whole, as in "10.0%"
// and "1E1%".
INSTANTIATE_TEST_SUITE_P(Messages, ConvertEntryTest,
                         ::testing::Values(Case{"1E39", Kind::Overflow}, Case{"1E400", Kind::Overflow},
                                           Case{"-1E39", Kind::Overflow}, Case{"1D39#", Kind::Overflow},
                                           Case{"&H10000", Kind::Overflow}, Case{"10.0%", Kind::TypeMismatch},
                                           Case{"1E1%", Kind::TypeMismatch}, Case{"40000%", Kind::TypeMismatch},
                                           Case{"32768%", Kind::TypeMismatch}, Case{"-32769%", Kind::TypeMismatch},
                                           Case{"2147483648&", Kind::TypeMismatch}, Case{"1.5&", Kind::TypeMismatch}),
                         CaseName);

}  // namespace
}  // namespace kvizor::launcher
