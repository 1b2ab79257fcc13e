// A second, independent reading of the test programs' number syntax, for the fuzz
// targets to hold testrun::ParseNumber against: an optional sign, then decimal digits
// within [-2147483648, 2147483647], or "$" and hexadecimal digits with at most 32
// significant bits, read as a signed number, which a minus sign negates (in 32 bits).
// The values come from the C library's strtoll and strtoull.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace kvizor::fuzz {

inline std::optional<std::int32_t> ReferenceParseNumber(std::string_view token)
{
    std::string sign;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        sign = token.substr(0, 1);
        token.remove_prefix(1);
    }
    if (token.empty()) return std::nullopt;

    if (token.front() == '$') {
        std::string_view digits = token.substr(1);
        if (digits.empty()) return std::nullopt;
        for (const char c : digits) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex) return std::nullopt;
        }
        while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
        if (digits.size() > 8) return std::nullopt;  // more than 32 significant bits
        const std::string text(digits);
        std::uint32_t bits = text.empty() ? 0u : static_cast<std::uint32_t>(std::strtoull(text.c_str(), nullptr, 16));
        if (sign == "-") bits = ~bits + 1u;
        return static_cast<std::int32_t>(bits);  // two's complement, as C++20 defines it
    }

    for (const char c : token)
        if (c < '0' || c > '9') return std::nullopt;
    const std::string text = sign + std::string(token);
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace kvizor::fuzz
