/*
 * Turns a typed line into a single-precision number or the reason it is refused: Invalid, Overflow
 * or TypeMismatch. ConvertEntry sends entries starting with "&" to ConvertBased and rebuilds the
 * others without blanks for strtod. Both end in Value, which narrows the result to float.
 */
#include "launcher/number_syntax.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kvizor::launcher {
namespace {

using Kind = NumberResult::Kind;

bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsBlank(char c) { return IsLeadingBlank(c) || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsTypeMark(char c) { return c == '!' || c == '#' || c == '%' || c == '&'; }

int DigitValue(char c)
{
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Larger than either base, so the digit loop in ConvertBased stops at such a character.
    return 99;
}

bool OnlyBlanksFrom(std::string_view s, std::size_t i)
{
    for (; i < s.size(); ++i)
        if (!IsBlank(s[i])) return false;
    return true;
}

// The narrowing can overflow on its own: 1e39 fits a double but not a float.
NumberResult Value(double value)
{
    const auto single = static_cast<float>(value);
    if (std::isinf(single)) return {Kind::Overflow, 0};
    return {Kind::Value, single};
}

// "&H" hexadecimal, "&O" or "&" octal digits: 16 bits, two's complement.
NumberResult ConvertBased(std::string_view s, std::size_t i)
{
    int base = 8;
    if (i < s.size() && (s[i] == 'H' || s[i] == 'h')) {
        base = 16;
        ++i;
    } else if (i < s.size() && (s[i] == 'O' || s[i] == 'o')) {
        ++i;
    }
    std::uint32_t value = 0;
    bool tooLarge = false;
    const std::size_t first = i;
    for (; i < s.size() && DigitValue(s[i]) < base; ++i) {
        // Cannot wrap: value is at most 0xFFFF before each step, so 32 bits hold the product and
        // the digit.
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(DigitValue(s[i]));
        if (value > 0xFFFF) {
            // Scanning goes on after an overflow, so that a bad character further on still makes
            // the entry Invalid.
            tooLarge = true;
            value &= 0xFFFF;
        }
    }
    // "&" or "&H" with no digit after it.
    if (i == first) return {Kind::Invalid, 0};
    if (i < s.size() && IsTypeMark(s[i])) ++i;
    if (!OnlyBlanksFrom(s, i)) return {Kind::Invalid, 0};
    if (tooLarge) return {Kind::Overflow, 0};
    // The top bit is the sign: "&H7FFF" gives 32767, "&HFFFF" gives -1.
    return Value(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
}

}  // namespace

NumberResult ConvertEntry(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && IsLeadingBlank(s[i])) ++i;
    // An empty or blank entry counts as 0, not as an error.
    if (i == s.size()) return {Kind::Value, 0};
    if (s[i] == '&') return ConvertBased(s, i + 1);

    // A decimal number, its blanks dropped: the text strtod reads.
    const auto next = [&]() -> char {
        while (i < s.size() && IsBlank(s[i])) ++i;
        // i now stands on the returned character, so callers take it with ++i. The '\0' at the end
        // matches none of their tests.
        return i < s.size() ? s[i] : '\0';
    };
    std::string number;
    if (s[i] == '+' || s[i] == '-') number += s[i++];
    bool point = false;
    int digits = 0;
    // "1 2.5D1" is collected as "12.5e1", which is 125. A second point ends the loop and is
    // refused as a leftover below.
    for (char c = next(); IsDigit(c) || (c == '.' && !point); c = next()) {
        if (c == '.') point = true;
        else ++digits;
        number += c;
        ++i;
    }
    if (digits == 0) return {Kind::Invalid, 0};
    bool exponent = false;
    if (const char c = next(); c == 'E' || c == 'e' || c == 'D' || c == 'd') {
        exponent = true;
        // strtod does not know the exponent letter D, so each form is written as 'e'.
        number += 'e';
        ++i;
        if (const char sign = next(); sign == '+' || sign == '-') {
            number += sign;
            ++i;
        }
        int exponentDigits = 0;
        for (char d = next(); IsDigit(d); d = next()) {
            number += d;
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0) return {Kind::Invalid, 0};
    }
    char mark = '\0';
    if (const char c = next(); IsTypeMark(c)) {
        mark = c;
        ++i;
    }
    if (!OnlyBlanksFrom(s, i)) return {Kind::Invalid, 0};

    // strtod sets errno only on failure, so an old ERANGE has to be cleared first.
    errno = 0;
    const double value = std::strtod(number.c_str(), nullptr);
    // ERANGE also reports underflow; only an infinite result is out of range here, and 1e-400
    // passes as a tiny value or zero.
    const bool outOfRange = errno == ERANGE && std::isinf(value);
    if (mark == '%' || mark == '&') {
        const double low = mark == '%' ? -32768.0 : -2147483648.0;
        const double high = mark == '%' ? 32767.0 : 2147483647.0;
        // Integer marks take whole numbers in range only: "32767%" passes, while "32768%", "1.0%"
        // and "1E2%" are mismatches.
        if (point || exponent || outOfRange || value < low || value > high) return {Kind::TypeMismatch, 0};
    }
    if (outOfRange) return {Kind::Overflow, 0};
    return Value(value);
}

}  // namespace kvizor::launcher
