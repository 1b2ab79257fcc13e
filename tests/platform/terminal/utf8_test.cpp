// The one UTF-8 encoder: each length at both of its ends, against the compiler's own
// UTF-8 literals.
#include "terminal/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kvizor::utf8 {
namespace {

// The view points into a literal, which lasts as long as the program.
struct EncodeCase {
    char32_t c;
    std::u8string_view expected;
};

TEST(Utf8, EncodesEachLengthAtBothOfItsEnds)
{
    // The zero character is given its length, since a view made from the bare literal would stop
    // at the zero and be empty.
    const std::vector<EncodeCase> cases = {
        {U'\0', std::u8string_view(u8"\0", 1)},
        {U'\x7F', u8"\x7F"},
        {U'\u0080', u8"\u0080"},
        {U'\u07FF', u8"\u07FF"},
        {U'\u0800', u8"\u0800"},
        {U'\uFFFF', u8"\uFFFF"},
        {U'\u263A', u8"\u263A"},
        {U'\U00010000', u8"\U00010000"},
        {U'\U0010FFFF', u8"\U0010FFFF"},
    };
    for (const EncodeCase& c : cases) {
        // The size is passed along so that the zero byte survives the change from char8_t to char.
        const std::string expected(reinterpret_cast<const char*>(c.expected.data()), c.expected.size());
        EXPECT_EQ(Encode(c.c).view(), expected) << "U+" << std::hex << static_cast<unsigned>(c.c);
        // The leading x shows that Append adds to the text and does not replace it.
        std::string appended = "x";
        Append(appended, c.c);
        EXPECT_EQ(appended, std::string("x").append(expected));
    }
    static_assert(Encode(U'\u0416').size == 2, "usable at compile time");
}

}  // namespace
}  // namespace kvizor::utf8
