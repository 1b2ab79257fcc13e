// UTF-8 as the server reads it from pages and programs: whole, shortest-form sequences
// of Unicode scalar values only.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvizor::web {

// The length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t Utf8SequenceLength(std::string_view text);

// Whether all of text is valid UTF-8 with no NUL.
bool ValidUtf8(std::string_view text);

}  // namespace kvizor::web
