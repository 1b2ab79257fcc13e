// Fuzz target: the launcher's number syntax, ConvertEntry, against a second reading of
// it written another way: the blanks of a decimal number dropped first, the forms then
// matched on what is left, strtod and strtoul for the values. The input is the entry,
// any bytes (at most 300: an entry holds 255). A carriage return cannot stand in an
// entry (Enter ends it): where one does, only the result's soundness is checked.
//
// The second reading:
// - blanks at the start (space, tab, line feed) are skipped; nothing left gives 0;
// - "&" then H and hexadecimal digits, O and octal digits, or octal digits, no blanks
//   inside, one type mark, blanks to the end: 16 bits, two's complement; more is
//   "Overflow";
// - otherwise, with every blank (space, tab, line feed, carriage return) dropped: a
//   sign, digits with at most one point, an exponent E or D with a sign and digits, one
//   type mark, and nothing else; "%" and "&" take no point and no exponent and their
//   ranges (-32768 to 32767, -2147483648 to 2147483647), else "Type mismatch"; then a
//   value beyond single precision is "Overflow"; any other entry is invalid.
#include "check.hpp"
#include "launcher/number_syntax.hpp"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using kvizor::fuzz::Visible;
using kvizor::launcher::NumberResult;
using Kind = NumberResult::Kind;

namespace {

NumberResult Single(double value)
{
    const auto single = static_cast<float>(value);
    if (std::isinf(single)) return {Kind::Overflow, 0};
    return {Kind::Value, single};
}

NumberResult Reference(const std::string& entry)
{
    const std::size_t start = entry.find_first_not_of(std::string(" \t\n", 3));
    if (start == std::string::npos) return {Kind::Value, 0};

    if (entry[start] == '&') {
        std::size_t i = start + 1;
        int base = 8;
        if (i < entry.size() && (entry[i] == 'H' || entry[i] == 'h')) {
            base = 16;
            ++i;
        } else if (i < entry.size() && (entry[i] == 'O' || entry[i] == 'o')) {
            ++i;
        }
        const std::size_t first = i;
        const auto isDigit = [&](char c) {
            if (base == 8) return c >= '0' && c <= '7';
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        };
        while (i < entry.size() && isDigit(entry[i])) ++i;
        std::string digits = entry.substr(first, i - first);
        if (digits.empty()) return {Kind::Invalid, 0};
        if (i < entry.size() && std::string_view("!#%&").find(entry[i]) != std::string_view::npos) ++i;
        if (entry.find_first_not_of(std::string(" \t\n\r", 4), i) != std::string::npos) return {Kind::Invalid, 0};
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        // Beyond 16 bits: more than 4 hexadecimal or 6 octal digits, or 6 octal from 2 up.
        const bool tooLong =
            base == 16 ? digits.size() > 4 : (digits.size() > 6 || (digits.size() == 6 && digits[0] > '1'));
        if (tooLong) return {Kind::Overflow, 0};
        const unsigned long bits = digits.empty() ? 0 : std::strtoul(digits.c_str(), nullptr, base);
        return Single(static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)));
    }

    std::string packed;
    for (std::size_t i = start; i < entry.size(); ++i)
        if (entry[i] != ' ' && entry[i] != '\t' && entry[i] != '\n' && entry[i] != '\r') packed += entry[i];
    // sign? digits [. digits] | . digits, then [E|D sign? digits], then one mark.
    std::size_t i = 0;
    const auto digitsAt = [&](std::size_t& at) {
        const std::size_t from = at;
        while (at < packed.size() && packed[at] >= '0' && packed[at] <= '9') ++at;
        return at - from;
    };
    if (i < packed.size() && (packed[i] == '+' || packed[i] == '-')) ++i;
    std::size_t count = digitsAt(i);
    bool point = false;
    if (i < packed.size() && packed[i] == '.') {
        point = true;
        ++i;
        count += digitsAt(i);
    }
    if (count == 0) return {Kind::Invalid, 0};
    std::string text = packed.substr(0, i);
    bool exponent = false;
    if (i < packed.size() && std::string_view("EeDd").find(packed[i]) != std::string_view::npos) {
        exponent = true;
        std::size_t at = i + 1;
        if (at < packed.size() && (packed[at] == '+' || packed[at] == '-')) ++at;
        const std::size_t signEnd = at;
        if (digitsAt(at) == 0) return {Kind::Invalid, 0};
        text += "e" + packed.substr(i + 1, signEnd - i - 1) + packed.substr(signEnd, at - signEnd);
        i = at;
    }
    char mark = '\0';
    if (i < packed.size() && std::string_view("!#%&").find(packed[i]) != std::string_view::npos) mark = packed[i++];
    if (i != packed.size()) return {Kind::Invalid, 0};
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    if (mark == '%' || mark == '&') {
        const double low = mark == '%' ? -32768.0 : -2147483648.0;
        const double high = mark == '%' ? 32767.0 : 2147483647.0;
        if (point || exponent || std::isinf(value) || value < low || value > high) return {Kind::TypeMismatch, 0};
    }
    return Single(value);
}

const char* NameOf(Kind kind)
{
    switch (kind) {
    case Kind::Value: return "value";
    case Kind::Invalid: return "invalid";
    case Kind::Overflow: return "Overflow";
    case Kind::TypeMismatch: return "Type mismatch";
    }
    return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 300) return 0;
    const std::string entry(reinterpret_cast<const char*>(data), size);
    const NumberResult got = kvizor::launcher::ConvertEntry(entry);
    if (entry.find('\r') != std::string::npos) {
        if (got.kind == Kind::Value)
            FUZZ_CHECK(std::isfinite(got.value), "entry \"%s\" gave %g", Visible(entry).c_str(), got.value);
        return 0;
    }
    const NumberResult expected = Reference(entry);
    const bool same = got.kind == expected.kind &&
                      (got.kind != Kind::Value ||
                       std::bit_cast<std::uint32_t>(got.value) == std::bit_cast<std::uint32_t>(expected.value));
    FUZZ_CHECK(same, "entry \"%s\": ConvertEntry gave %s %.9g, the reference %s %.9g", Visible(entry).c_str(),
               NameOf(got.kind), static_cast<double>(got.value), NameOf(expected.kind),
               static_cast<double>(expected.value));
    if (got.kind == Kind::Value)
        FUZZ_CHECK(std::isfinite(got.value), "entry \"%s\" gave %g", Visible(entry).c_str(), got.value);
    return 0;
}
