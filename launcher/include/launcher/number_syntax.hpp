// The numbers the launcher's entry takes: decimal with blanks inside, "&H", "&O" and
// "&" forms of 16 bits, E and D exponents and one type mark, converted to single
// precision. A pure function, so that every entry can be checked as data.
#pragma once

#include <string_view>

namespace kvizor::launcher {

struct NumberResult {
    enum class Kind {
        Value,
        Invalid,       // "Redo from start" alone
        Overflow,      // "Overflow", then "Redo from start"
        TypeMismatch,  // "Type mismatch", then "Redo from start"
    };
    Kind kind = Kind::Value;
    float value = 0;
};

NumberResult ConvertEntry(std::string_view entry);

}  // namespace kvizor::launcher
