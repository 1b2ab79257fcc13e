#include "web/log.hpp"

#include <unistd.h>

namespace kvizor::web {

void Log(const std::string& line)
{
    // One write per line, so that lines of a busy server never mix.
    const std::string text = "kvizor-web: " + line + "\n";
    [[maybe_unused]] const auto n = ::write(2, text.data(), text.size());
}

std::string Printable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, 80)) out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

}  // namespace kvizor::web
