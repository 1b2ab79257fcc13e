// The little JSON the server writes for its pages: strings quoted and escaped.
#pragma once

#include <string>
#include <string_view>

namespace kvizor::web {

// The text as a JSON string, quotes included. Bytes that are not valid UTF-8 become
// U+FFFD, so that a page's JSON.parse never fails on what a pupil typed.
std::string JsonString(std::string_view text);

}  // namespace kvizor::web
